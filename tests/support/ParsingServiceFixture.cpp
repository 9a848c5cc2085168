/*
 * Runs an httplib server on a loopback port the system picks, serving it from a background thread,
 * with two routes whose replies come from fields the test sets under one mutex. Each handler
 * records the request and copies its reply while holding the mutex. It then releases the mutex and
 * waits out the reply's delay through Sleep, so a slow reply does not hold up setters, counters or
 * other handlers. The destructor raises the stopping flag and signals the condition variable
 * before stopping the server, so delayed handlers return without replying and the listener thread
 * can be joined.
 */
#include "support/ParsingServiceFixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fixture {

ParsingServiceFixture::ParsingServiceFixture() : m_server(std::make_unique<httplib::Server>()) {
    // Enough threads that many overlapping slow calls are all in progress at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Probe route: counts the call and copies the probe reply under the lock, so a later
    // SetProbeReply applies only to calls that arrive after it.
    m_server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        Reply reply;
        {
            std::lock_guard lock(m_mutex);
            ++m_probes;
            reply = m_probeReply;
        }
        // False means the fixture is being destroyed: the handler returns with the response left
        // as the library made it instead of sending the configured reply.
        if (!Sleep(reply.delayMs)) {
            return;
        }
        response.status = reply.status;
        response.set_content(reply.body, "text/html; charset=utf-8");
    });
    m_server->Get("/go.php", [this](const httplib::Request& request, httplib::Response& response) {
        // The library hands over the query value already decoded; a missing "url" is logged as an
        // empty string, so both logs keep one entry per call.
        const std::string page = request.has_param("url") ? request.get_param_value("url") : std::string();
        Reply reply;
        {
            std::lock_guard lock(m_mutex);
            m_pageAddresses.push_back(page);
            m_apiTargets.push_back(request.target);
            // The call's 1-based number is the target log's size right after this push, taken
            // under the same lock, so concurrent calls get distinct numbers: the third call gets
            // 3.
            const int sequence = int(m_apiTargets.size());
            // The handler, when set, overrides the fixed reply. It runs with m_mutex held, so
            // calling one of this fixture's locking methods from inside it would deadlock on the
            // non-recursive mutex.
            reply = m_apiHandler ? m_apiHandler(page, sequence) : m_apiReply;
        }
        if (!Sleep(reply.delayMs)) {
            return;
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json; charset=utf-8");
    });
    int listening = -1;
    // The callback receives the socket that httplib creates to bind, which lets the constructor
    // keep its descriptor and enlarge its backlog below.
    m_server->set_socket_options([&listening](socket_t sock) {
        listening = sock;
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Returns the port the system chose on 127.0.0.1.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5: a burst of simultaneous connections would see
    // some dropped and retried a second later. Listening again only enlarges the backlog.
    if (listening >= 0) {
        ::listen(listening, 256);
    }
    // listen_after_bind runs the accept loop until stop() is called, so it gets its own thread,
    // which the destructor joins.
    m_listener = std::thread([this] { m_server->listen_after_bind(); });
    // The socket already listens; wait until the accept loop runs too.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Order matters: m_stopping is set under the lock and waiters are notified first, so every
// sleeping handler's Sleep returns false; only then does stop() end the accept loop, so that
// join() can return.
ParsingServiceFixture::~ParsingServiceFixture() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server->stop();
    m_listener.join();
}

std::string ParsingServiceFixture::BaseAddress() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

// Waits up to delayMs and returns early once m_stopping is set; the predicate also absorbs
// spurious wakeups. A delay of zero or less only checks the flag. True means the reply may still
// be sent.
bool ParsingServiceFixture::Sleep(int delayMs) {
    std::unique_lock lock(m_mutex);
    if (delayMs > 0) {
        m_wake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return m_stopping; });
    }
    return !m_stopping;
}

void ParsingServiceFixture::SetProbeReply(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_probeReply = std::move(reply);
}

// A fixed reply discards any handler set earlier, so whichever of SetApiReply and SetApiHandler
// was called last decides the API reply.
void ParsingServiceFixture::SetApiReply(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_apiReply = std::move(reply);
    m_apiHandler = nullptr;
}

// m_apiReply is kept: an empty handler makes the route fall back to it, because the route tests
// the handler before calling it.
void ParsingServiceFixture::SetApiHandler(ApiHandler handler) {
    std::lock_guard lock(m_mutex);
    m_apiHandler = std::move(handler);
}

int ParsingServiceFixture::ProbeCount() const {
    std::lock_guard lock(m_mutex);
    return m_probes;
}

// Counted from the target log, which grows on arrival, so calls still sleeping through their delay
// are included.
int ParsingServiceFixture::ApiCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_apiTargets.size());
}

std::vector<std::string> ParsingServiceFixture::PageAddresses() const {
    std::lock_guard lock(m_mutex);
    return m_pageAddresses;
}

std::vector<std::string> ParsingServiceFixture::ApiTargets() const {
    std::lock_guard lock(m_mutex);
    return m_apiTargets;
}

std::string ParsingServiceFixture::UnreachableBaseAddress() {
    // Bind a socket to a free port and close it without ever listening: connections to that
    // port are refused at once.
    int freePort = 1;
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock >= 0) {
        // Value-initialisation leaves sin_port at zero, so bind asks the system for any free port,
        // which getsockname then reports.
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
    // freePort stays 1 when no socket could be made, bound or named.
    return "http://127.0.0.1:" + std::to_string(freePort) + "/";
}

} // namespace fixture
