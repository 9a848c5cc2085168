#include "support/ParsingServiceFixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fixture {

ParsingServiceFixture::ParsingServiceFixture() : server(std::make_unique<httplib::Server>()) {
    // Enough threads that many overlapping slow calls are all in progress at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        Reply reply;
        {
            std::lock_guard lock(mutex);
            ++probes;
            reply = probeReply;
        }
        if (!Sleep(reply.delayMs)) {
            return;
        }
        response.status = reply.status;
        response.set_content(reply.body, "text/html; charset=utf-8");
    });
    server->Get("/go.php", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string page = request.has_param("url") ? request.get_param_value("url") : std::string();
        Reply reply;
        {
            std::lock_guard lock(mutex);
            pageAddresses.push_back(page);
            apiTargets.push_back(request.target);
            const int sequence = int(apiTargets.size());
            reply = apiHandler ? apiHandler(page, sequence) : apiReply;
        }
        if (!Sleep(reply.delayMs)) {
            return;
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json; charset=utf-8");
    });
    int listening = -1;
    server->set_socket_options([&listening](socket_t sock) {
        listening = sock;
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    port = server->bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5: a burst of simultaneous connections would see
    // some dropped and retried a second later. Listening again only enlarges the backlog.
    if (listening >= 0) {
        ::listen(listening, 256);
    }
    listener = std::thread([this] { server->listen_after_bind(); });
    // The socket already listens; wait until the accept loop runs too.
    while (!server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ParsingServiceFixture::~ParsingServiceFixture() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    server->stop();
    listener.join();
}

std::string ParsingServiceFixture::BaseAddress() const {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

bool ParsingServiceFixture::Sleep(int delayMs) {
    std::unique_lock lock(mutex);
    if (delayMs > 0) {
        wake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping; });
    }
    return !stopping;
}

void ParsingServiceFixture::SetProbeReply(Reply reply) {
    std::lock_guard lock(mutex);
    probeReply = std::move(reply);
}

void ParsingServiceFixture::SetApiReply(Reply reply) {
    std::lock_guard lock(mutex);
    apiReply = std::move(reply);
    apiHandler = nullptr;
}

void ParsingServiceFixture::SetApiHandler(ApiHandler handler) {
    std::lock_guard lock(mutex);
    apiHandler = std::move(handler);
}

int ParsingServiceFixture::ProbeCount() const {
    std::lock_guard lock(mutex);
    return probes;
}

int ParsingServiceFixture::ApiCount() const {
    std::lock_guard lock(mutex);
    return int(apiTargets.size());
}

std::vector<std::string> ParsingServiceFixture::PageAddresses() const {
    std::lock_guard lock(mutex);
    return pageAddresses;
}

std::vector<std::string> ParsingServiceFixture::ApiTargets() const {
    std::lock_guard lock(mutex);
    return apiTargets;
}

std::string ParsingServiceFixture::UnreachableBaseAddress() {
    // Bind a socket to a free port and close it without ever listening: connections to that
    // port are refused at once.
    int freePort = 1;
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            freePort = ntohs(address.sin_port);
        }
        ::close(sock);
    }
    return "http://127.0.0.1:" + std::to_string(freePort) + "/";
}

} // namespace fixture
