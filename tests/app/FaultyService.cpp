/*
 * Runs a local HTTP service for tests whose behaviour on each request is chosen by the request
 * path. BaseAddress builds "<tag>/<fault>/" addresses, or unreachable and unresolvable ones for
 * Refused and UnknownHost. Serve splits the path and records the tag as a probe or an API call
 * under m_mutex. It then answers normally or with the named fault. API bodies come from a
 * ReplyMaker that is copied out under the lock, so SetReplyMaker may swap it while requests are in
 * flight. Fault names map both ways through one table.
 */
#include "FaultyService.h"

#include "app/ServiceContract.h"
#include "support/ParsingServiceFixture.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

using app::kProbeTimeoutSeconds;

namespace apptest {

namespace {

using web::fixture::HeaderList;
using web::fixture::ReceivedRequest;

// The single table for both NameOf and FaultNamed; it lists all twelve Fault values, and every
// name is free of "/" so it fits one path segment.
constexpr std::array<std::pair<Fault, std::string_view>, 12> kFaultNames = {{
    {Fault::None, "none"},
    {Fault::Refused, "refused"},
    {Fault::UnknownHost, "unknown-host"},
    {Fault::Untrusted, "untrusted"},
    {Fault::ProbeStall, "probe-stall"},
    {Fault::ProbeReset, "probe-reset"},
    {Fault::ProbeLoop, "probe-loop"},
    {Fault::ApiStall, "api-stall"},
    {Fault::ApiReset, "api-reset"},
    {Fault::ApiHuge, "api-huge"},
    {Fault::ApiBigHeaders, "api-big-headers"},
    {Fault::ApiLoop, "api-loop"},
}};

// Linear search; a value missing from the table falls back to "none".
std::string_view NameOf(Fault fault) {
    for (const auto& [value, name] : kFaultNames) {
        if (value == fault) {
            return name;
        }
    }
    return "none";
}

// Unknown text, e.g. "bogus", gives Fault::None, so such a request is answered normally rather
// than refused.
Fault FaultNamed(std::string_view name) {
    for (const auto& [value, text] : kFaultNames) {
        if (text == name) {
            return value;
        }
    }
    return Fault::None;
}

// The path's segments without the empty ones: "/a/b/go.php" gives a, b, go.php.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // find's npos is clamped to size, and "<=" lets the last segment through; "/a//b" gives start
    // 0 end 0 (skipped), 1..2 "a", 3..3 (skipped), 4..5 "b", then start 6 ends the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// Header set for every API reply sent through SendResponse.
const HeaderList kJson = {{"Content-Type", "application/json; charset=utf-8"}};

// Streams the ApiHuge reply without holding it whole: a JSON object whose "pad" member fills
// it up to kHugeReplySize.
void SendHugeReply(web::fixture::Reply& reply) {
    // head leaves the "pad" string open and tail closes it and the object, so the padding lands
    // inside valid JSON.
    const std::string head = std::string(R"({"status":"1","data":")") + kHugeData + R"(","pad":")";
    const std::string tail = "\"}";
    // Subtracting head and tail makes the bytes sent equal the advertised Content-Length exactly;
    // kHugeReplySize (64 MiB) is far larger than both, so this cannot wrap.
    std::size_t pad = kHugeReplySize - head.size() - tail.size();
    // Status line, headers and head go out in one Send; a failed Send means the client is gone, so
    // streaming stops.
    if (!reply.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(kHugeReplySize) + "\r\nConnection: close\r\n\r\n" + head)) {
        return;
    }
    // One reused 1 MiB block: the padding goes out as 63 full chunks and a last chunk shorter by
    // head plus tail.
    const std::string chunk(std::size_t{1} << 20, 'p');
    while (pad > 0) {
        const std::size_t n = std::min(pad, chunk.size());
        if (!reply.Send(std::string_view(chunk).substr(0, n))) {
            return;
        }
        pad -= n;
    }
    reply.Send(tail);
}

} // namespace

FaultyService::FaultyService(Mode mode) : m_server(mode) {
    // The default "{}" is set before the handler is registered, so Serve never copies an empty
    // maker.
    SetReply("{}");
    m_server.Handle(
        "/", [this](const ReceivedRequest& request, web::fixture::Reply& reply) { Serve(request, reply); });
}

// BaseAddress(Fault::ApiStall, "r1") gives m_server.Url("/r1/api-stall/"); Refused and UnknownHost
// never reach m_server, so they record no tags.
std::string FaultyService::BaseAddress(Fault fault, const std::string& tag) const {
    const std::string path = tag + "/" + std::string(NameOf(fault)) + "/";
    switch (fault) {
    case Fault::Refused:
        return fixture::ParsingServiceFixture::UnreachableBaseAddress() + path;
    case Fault::UnknownHost:
        return "http://" + web::fixture::kUnresolvableHost + "/" + path;
    default:
        return m_server.Url("/" + path);
    }
}

void FaultyService::SetReply(std::string body) {
    // The body is moved into the lambda, which ignores both the tag and the page address.
    SetReplyMaker([body = std::move(body)](const std::string&, const std::string&) { return body; });
}

void FaultyService::SetReplyMaker(ReplyMaker replyMaker) {
    // Serve copies m_maker on connection threads, so the swap takes the same lock.
    std::lock_guard lock(m_mutex);
    m_maker = std::move(replyMaker);
}

std::vector<std::string> FaultyService::ProbeTags() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, a snapshot that later requests do not change.
    return m_probeTags;
}

std::vector<std::string> FaultyService::ApiTags() const {
    std::lock_guard lock(m_mutex);
    return m_apiTags;
}

void FaultyService::Serve(const ReceivedRequest& request, web::fixture::Reply& reply) {
    // "/r1/api-huge/go.php" gives [r1, api-huge, go.php]: an API call, and after popping, [r1,
    // api-huge].
    std::vector<std::string> parts = Segments(request.Path());
    const bool api = !parts.empty() && parts.back() == "go.php";
    if (api) {
        parts.pop_back();
    }
    // Paths without exactly a tag and a fault, e.g. "/go.php" or "/a/b/c/", get 404 and record no
    // tag.
    if (parts.size() != 2) {
        reply.SendResponse(404, {}, "no such base address");
        return;
    }
    const std::string& tag = parts[0];
    const Fault fault = FaultNamed(parts[1]);
    ReplyMaker replyMaker;
    {
        // The tag is recorded and the maker copied in one locked step; the maker then runs
        // unlocked, so a slow maker blocks neither other connections nor SetReplyMaker.
        std::lock_guard lock(m_mutex);
        (api ? m_apiTags : m_probeTags).push_back(tag);
        replyMaker = m_maker;
    }

    if (!api) {
        switch (fault) {
        case Fault::ProbeStall:
            // Waits three seconds past the probe time-out, converted to milliseconds, before a
            // normal reply.
            reply.Stall((kProbeTimeoutSeconds + 3) * 1000);
            reply.SendResponse(200, {}, kProbeBody);
            break;
        case Fault::ProbeReset:
            // Advertises 100 bytes but sends only the 7 of "service" before the reset, so the
            // client sees a truncated body.
            reply.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nservice");
            reply.Reset();
            break;
        case Fault::ProbeLoop:
            // Location is the request's own target, so each follow returns here and records the
            // tag once more.
            reply.SendResponse(302, {{"Location", request.target}}, "moved");
            break;
        default:
            reply.SendResponse(200, {}, kProbeBody);
            break;
        }
        return;
    }

    switch (fault) {
    // These two faults are answered before the maker is called, so the maker never sees them,
    // though their tags are recorded.
    case Fault::ApiHuge:
        SendHugeReply(reply);
        return;
    case Fault::ApiLoop:
        reply.SendResponse(302, {{"Location", request.target}}, "moved");
        return;
    default:
        break;
    }
    // The maker gets the tag and the "url" query value, or "" when that is absent.
    const std::string body = replyMaker(tag, request.Query("url").value_or(""));
    switch (fault) {
    case Fault::ApiStall:
        reply.Stall(kApiStallMs);
        reply.SendResponse(200, kJson, body);
        break;
    case Fault::ApiReset:
        // Content-Length states the full size but only the first half goes out (integer division:
        // the default "{}" sends 1 of 2 bytes).
        reply.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body.substr(0, body.size() / 2));
        reply.Reset();
        break;
    case Fault::ApiBigHeaders: {
        HeaderList headers = kJson;
        // Sixty extra headers with 100-byte values give well over 6000 bytes of header block.
        for (int i = 0; i < 60; ++i) {
            headers.emplace_back("X-Fill-" + std::to_string(i), std::string(100, 'f'));
        }
        reply.SendResponse(200, headers, body);
        break;
    }
    default:
        reply.SendResponse(200, kJson, body);
        break;
    }
}

} // namespace apptest
