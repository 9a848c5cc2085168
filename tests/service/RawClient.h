#pragma once
// A raw TCP client for the server tests: sends exactly the bytes a test gives (broken,
// oversized, trickled or pipelined requests), from a chosen loopback source address, and reads
// answers one at a time.

#include "base/Ascii.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace vrs::testing {

struct RawAnswer {
    int status = 0;
    std::string head; // status line and header lines
    std::string body;
};

class RawClient {
public:
    // Connects to 127.0.0.1:port from `source` (any 127.0.0.0/8 address works on Linux).
    explicit RawClient(int port, const std::string& source = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            if (m_fd >= 0) {
                ::close(m_fd);
            }
            throw std::runtime_error("cannot connect to the service");
        }
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False once the peer has closed or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits up to `timeout` for the peer to end the connection (end of data or a reset);
    // whatever arrives before is kept for ReadAnswer.
    bool WaitClosed(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!m_closed && std::chrono::steady_clock::now() < end) {
            Fill(end);
        }
        return m_closed;
    }

    // Reads one answer (head and a Content-Length body, none for an answer to HEAD); nullopt
    // when none came in `timeout`.
    std::optional<RawAnswer> ReadAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                        bool toHead = false) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        auto headEnd = m_buffer.find("\r\n\r\n");
        while (headEnd == std::string::npos) {
            if (m_closed || !Fill(end)) {
                return std::nullopt;
            }
            headEnd = m_buffer.find("\r\n\r\n");
        }
        RawAnswer answer;
        answer.head = m_buffer.substr(0, headEnd + 2);
        if (answer.head.size() < 12 || answer.head.compare(0, 5, "HTTP/") != 0) {
            return std::nullopt;
        }
        answer.status = std::stoi(answer.head.substr(9, 3));
        std::size_t length = 0;
        const std::string lower = base::ToLowerAscii(answer.head);
        const auto field = lower.find("\r\ncontent-length:");
        if (field != std::string::npos && !toHead) {
            length = std::stoul(lower.substr(field + 17));
        }
        while (m_buffer.size() < headEnd + 4 + length) {
            if (m_closed || !Fill(end)) {
                return std::nullopt;
            }
        }
        answer.body = m_buffer.substr(headEnd + 4, length);
        m_buffer.erase(0, headEnd + 4 + length);
        return answer;
    }

private:
    // Reads what is there, waiting until `end`; false on time-out.
    bool Fill(std::chrono::steady_clock::time_point end) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
        } else {
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_closed = false;
};

} // namespace vrs::testing
