#pragma once

// A parsing service on 127.0.0.1 that misbehaves on request, for the fault matrix and the soak.
// The misbehaviour is chosen by the base address a run is given: every base address this
// service hands out has the form
//   http(s)://127.0.0.1:<port>/<tag>/<fault>/
// so the probe arrives as GET /<tag>/<fault>/ and the API call as GET /<tag>/<fault>/go.php?url=...
// and each run, even among many overlapping ones, meets the fault of its own base address and
// carries its tag (any text without "/") to the reply handler.

#include "support/FixtureServer.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace apptest {

enum class Fault {
    None,          // the probe and the API call are answered at once
    Refused,       // nothing listens at the base address
    UnknownHost,   // the base address names a host that never resolves
    Untrusted,     // https with a certificate nobody trusts (needs a Tls service)
    ProbeStall,    // the probe is answered only after the probe time-out has passed
    ProbeReset,    // the probe's reply is cut by a connection reset
    ProbeLoop,     // the probe is redirected to itself, forever
    ApiStall,      // the API call is answered after kApiStallMs
    ApiReset,      // half of the API reply is sent, then the connection is reset
    ApiHuge,       // the API reply is 64 MiB of JSON whose "data" is kHugeData
    ApiBigHeaders, // the API reply's header block is over 5000 bytes
    ApiLoop,       // the API call is redirected to itself, forever
};

// How long an ApiStall holds the API reply back.
inline constexpr int kApiStallMs = 3000;
// The size of the ApiHuge reply, and its "data".
inline constexpr std::size_t kHugeReplySize = std::size_t{64} << 20;
inline constexpr char kHugeData[] = "http://media.example/huge.mp4";
// The probe's answer while the service is up.
inline constexpr char kProbeBody[] = "service up";

class FaultyService {
public:
    using Mode = web::fixture::FixtureServer::Mode;
    // The API reply body for a run with `tag` whose address box held `pageAddress`; called on
    // the connection's own thread, so it may take its time.
    using ReplyMaker = std::function<std::string(const std::string& tag, const std::string& pageAddress)>;

    explicit FaultyService(Mode mode = Mode::Plain);

    // The base address under which runs meet `fault`. Refused and UnknownHost need no server.
    std::string BaseAddress(Fault fault, const std::string& tag = "run") const;

    // The body of every API reply (default "{}"), or a maker that decides it per run.
    void SetReply(std::string body);
    void SetReplyMaker(ReplyMaker maker);

    // The tags of the probes and of the API calls received, in arrival order (a redirect loop
    // counts each request of the loop).
    std::vector<std::string> ProbeTags() const;
    std::vector<std::string> ApiTags() const;

private:
    void Serve(const web::fixture::ReceivedRequest& request, web::fixture::Reply& reply);

    web::fixture::FixtureServer m_server;
    mutable std::mutex m_mutex;
    ReplyMaker m_maker;
    std::vector<std::string> m_probeTags;
    std::vector<std::string> m_apiTags;
};

} // namespace apptest
