// Fuzzes the connection-based request's handling of a raw HTTP response: status line, header
// block, body framing (length, chunked, until close), interim responses and redirects.
//
// The input is the raw response. A small TCP server on 127.0.0.1 (ephemeral port) answers
// every connection by reading the request head, writing the input and closing, so no call
// waits on a time-out. Each input is fetched twice with ConnectionRequest:
//   1. directly from http://127.0.0.1:PORT/ with redirects not followed, as the tool asks;
//   2. through the same server acting as the HTTP proxy, with redirects followed: whatever
//      a Location names, every hop lands on the loopback server (at most 10 hops).
//
// Checked: no crash; the response header block is empty or starts with "HTTP/", ends with
// "\r\n\r\n" (unless the response holds a zero byte) and fits the 5000-byte buffer; the new
// cookies hold no line break; the supplied cookie text comes back merged (blanks only after
// ";", new cookies without any); the body is never longer than the response.

#include "FuzzCheck.h"
#include "web/ConnectionRequest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRequestWaitMs = 2000;

class RawResponseServer {
public:
    RawResponseServer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("response_parse_fuzz: loopback server");
            std::abort();
        }
        m_port = ntohs(address.sin_port);
        // Runs for the life of the process; never joined.
        std::thread([this] { Run(); }).detach();
    }

    int Port() const { return m_port; }

    void SetResponse(std::string_view response) {
        std::lock_guard lock(m_mutex);
        m_response.assign(response);
    }

private:
    void Run() {
        for (;;) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                std::perror("response_parse_fuzz: accept");
                std::abort();
            }
            Serve(client);
            close(client);
        }
    }

    // Reads the request head (a GET has no body), so closing afterwards sends a plain FIN
    // and never a reset that could overtake the response; then writes the response.
    void Serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd waiting{client, POLLIN, 0};
            if (poll(&waiting, 1, kRequestWaitMs) <= 0) {
                return;
            }
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::string response;
        {
            std::lock_guard lock(m_mutex);
            response = m_response;
        }
        std::size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t wrote = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                if (wrote < 0 && errno == EINTR) {
                    continue;
                }
                return; // the client gave up on the response
            }
            sent += static_cast<std::size_t>(wrote);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_response;
};

RawResponseServer& Server() {
    static auto* server = new RawResponseServer; // outlives every request; never destroyed
    return *server;
}

void CheckExchange(const web::Bytes& body, const std::string& responseHeaders, const std::string& newCookies,
                   const std::string& cookies, std::size_t responseSize, bool holdsZero) {
    FUZZ_CHECK(body.size() <= responseSize);
    if (!responseHeaders.empty()) {
        FUZZ_CHECK(responseHeaders.starts_with("HTTP/"), responseHeaders);
        // The block is taken as a text up to its first zero byte, so a response that holds one
        // may end anywhere.
        if (!holdsZero) {
            FUZZ_CHECK(responseHeaders.ends_with("\r\n\r\n"), responseHeaders);
        }
        FUZZ_CHECK(responseHeaders.size() < 5000, responseHeaders);
    }
    FUZZ_CHECK(newCookies.find("\r\n") == std::string::npos, newCookies);
    // The cookie text was supplied, so both texts went through the merge.
    FUZZ_CHECK(newCookies.find_first_of(" \t") == std::string::npos, newCookies);
    FUZZ_CHECK(cookies.find('\t') == std::string::npos, cookies);
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (cookies[i] == ' ') {
            FUZZ_CHECK(i > 0 && cookies[i - 1] == ';', cookies);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RawResponseServer& server = Server();
    server.SetResponse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const std::string url = "http://" + address + "/";
    const bool holdsZero = std::memchr(data, 0, size) != nullptr;

    for (int viaProxy = 0; viaProxy < 2; ++viaProxy) {
        std::string cookies = "sid=old; keep=1";
        std::string newCookies;
        std::string headers;
        std::string responseHeaders;
        const web::Bytes body =
            web::ConnectionRequest(url, 0, {}, &cookies, &newCookies, &headers, &responseHeaders,
                                   /*noRedirect=*/viaProxy == 0, nullptr, viaProxy != 0 ? address : std::string());
        CheckExchange(body, responseHeaders, newCookies, cookies, size, holdsZero);
    }
    return 0;
}
