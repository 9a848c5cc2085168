#pragma once

// A loopback stand-in for the parsing service, for the application's tests and benchmarks.
// It binds 127.0.0.1 on an ephemeral port and answers
//   /            the probe of the base address (default: 200 "service up"),
//   /go.php      the API call; the page address is the query value "url" (default reply "{}"),
// with replies and delays the test configures, and records what it received. Delayed replies
// wake up at once when the fixture is destroyed, which stops the server by itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fixture {

class ParsingServiceFixture {
public:
    struct Reply {
        std::string body;
        int delayMs = 0;
        int status = 200;
    };
    // Decides the API reply from the decoded page address and the 1-based number of the call.
    using ApiHandler = std::function<Reply(const std::string& pageAddress, int sequence)>;

    ParsingServiceFixture();
    ~ParsingServiceFixture();
    ParsingServiceFixture(const ParsingServiceFixture&) = delete;
    ParsingServiceFixture& operator=(const ParsingServiceFixture&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string BaseAddress() const;
    int Port() const { return m_port; }

    void SetProbeReply(Reply reply);
    void SetApiReply(Reply reply);
    void SetApiHandler(ApiHandler handler);

    int ProbeCount() const;
    int ApiCount() const;
    // The decoded "url" values of the API calls, in arrival order.
    std::vector<std::string> PageAddresses() const;
    // The request targets of the API calls exactly as on the request line.
    std::vector<std::string> ApiTargets() const;

    // A base address on 127.0.0.1 where nothing listens (a port just bound and released).
    static std::string UnreachableBaseAddress();

private:
    bool Sleep(int delayMs);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_listener;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    Reply m_probeReply{"service up", 0, 200};
    Reply m_apiReply{"{}", 0, 200};
    ApiHandler m_apiHandler;
    int m_probes = 0;
    std::vector<std::string> m_pageAddresses;
    std::vector<std::string> m_apiTargets;
};

} // namespace fixture
