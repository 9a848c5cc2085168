#pragma once
// One resolution: from a page address to the media address behind it, or the reason why not,
// within one overall deadline.
//
// A resolution runs as a coroutine on the service's event loop with a ResolutionContext: the
// fetcher for every request it makes (page, probes, hops), the CPU pool for parsing, the
// deadline that bounds it all, the limits, the address policy and the log. Each step awaits
// without holding a thread, and each is bounded by ctx.deadline: a fetch ends by then (its
// FetchRequest carries the deadline), a parse is abandoned then (ParsePage). Resolve() thus
// answers by the deadline, whatever the page.
//
// Adding a step (a probe of a candidate, a hop to a player page) means one more awaited call
// with the same context:
//   FetchResult probe = co_await ctx.fetcher.Fetch(FetchRequest::Probe(candidate, ctx.deadline));
//   FetchRequest hop{.address = playerPage, .deadline = ctx.deadline, .referer = page};
//   FetchResult player = co_await ctx.fetcher.Fetch(hop);
//   ParseOutcome found = co_await ParsePage(ctx, std::move(player));

#include "service/AddressPolicy.h"
#include "service/Async.h"
#include "service/CpuPool.h"
#include "service/Fetcher.h"
#include "service/PageFetch.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vrs {

struct Resolution {
    bool found = false;
    std::string mediaAddress; // when found
    std::string info;         // a short message for the user, in Chinese
};

// The service's log: one line per write, so lines of concurrent requests never interleave.
// Safe from any thread.
class ServiceLog {
public:
    explicit ServiceLog(std::FILE* file = nullptr) : m_file(file) {}
    void Line(std::string_view text) const;
    bool Enabled() const { return m_file != nullptr; }

private:
    std::FILE* m_file;
};

// Finds the media address in a fetched page (html, the page's final address). Runs on a pool
// thread. The default is ExtractMediaAddress.
using PageParser =
    std::function<std::optional<std::string>(std::string_view html, std::string_view pageAddress)>;

struct ResolutionContext {
    Fetcher& fetcher;
    CpuPool& cpu;
    const FetchLimits& limits;
    const AddressPolicy& policy; // the service's own endpoints and, in public mode, internal ranges
    Clock::time_point deadline;  // covers every fetch, parse and check of the resolution
    const ServiceLog& log;
    PageParser parser; // empty: ExtractMediaAddress

    std::chrono::milliseconds Remaining() const { return vrs::Remaining(deadline); }
};

enum class ParseStatus {
    Found,    // address holds the media address
    NotFound, // the page names no media
    TimedOut, // the deadline passed while parsing (the parse is abandoned)
    Busy,     // the deadline passed before a parsing thread was free
    Failed,   // the parser failed (out of memory)
};

struct ParseOutcome {
    ParseStatus status = ParseStatus::Failed;
    std::string address;
};

// Parses a fetched page on the CPU pool, bounded by ctx.deadline: at the deadline the caller
// resumes with TimedOut (or Busy) while an overrunning parse finishes on its thread unseen.
asio::awaitable<ParseOutcome> ParsePage(ResolutionContext& ctx, FetchResult page);

// Fetches the page and finds its media address; a response that is itself media resolves to
// its own final address. Every failure is a Resolution with a Chinese message.
asio::awaitable<Resolution> Resolve(ResolutionContext& ctx, std::string pageAddress);

} // namespace vrs
