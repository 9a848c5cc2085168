// The cost of understanding a page, on realistic pages and on hostile ones, each case beside a
// memchr scan of the same bytes (the floor of any parser):
//   Gumbo          gumbo's HTML5 parser on the bytes as they are (the service before bounds)
//   GumboBounded   BoundMarkup (the depth/attribute/formatting bound) then gumbo: what ExaminePage parses
//   Libxml2        libxml2's HTML parser (htmlReadMemory, RECOVER|NOERROR|NOWARNING|NONET), what lxml uses
//   Examine        ExaminePage: bound, parse, walk, configurations, ranking
//   Legacy         the old ExtractMediaAddress (first of a fixed order, no bound)
// The counter "elements" is the number of elements in the resulting tree (libxml2 stops
// building past depth 256 and drops the rest of the page); "found" is 1 when the video placed at
// the very end of the page is among the candidates.
// Raw gumbo and the old extraction are quadratic on nested markup: their cases above 64 KB of
// nesting take minutes and run only with VRS_PARSE_BENCH_SLOW=1.
// At the end, every case is printed as milliseconds per megabyte beside its memchr baseline.
// VRS_PARSE_BENCH_QUICK=1 keeps to inputs up to 512 KiB (the CTest run).

#include "CaseTimes.h"
#include "bench/legacy/LegacyExtract.h"
#include "page/MarkupBound.h"
#include "page/MediaExtract.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gumbo.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = std::size_t{1024} * 1024;
constexpr const char* kPageAddress = "http://127.0.0.1:8080/watch/1.html";
constexpr const char* kTailVideo = "<video controls src=\"/media/the-end.mp4\"></video>";

// Appends whole copies of `unit` until the string reaches at least `bytes`, so it can run over by
// less than one unit. For example, "<div>" (5 bytes) with 16 KiB (16384) gives 3277 copies, 16385
// bytes. Reserving `bytes + unit.size()` covers that overshoot, so the string is allocated once.
std::string Repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) {
        out += unit;
    }
    return out;
}

// A video page of the usual shape: metadata, JSON-LD, navigation, a player with three qualities
// and its configuration, the description, a related list with hover previews, comments, and a
// state script; comments grow until the page has `bytes`.
std::string RealisticPage(std::size_t bytes) {
    std::string page = R"(<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">
<title>一段视频 - 示例站</title><meta name="description" content="示例视频页面">
<meta property="og:title" content="一段视频"><meta property="og:image" content="/img/cover.jpg">
<meta property="og:video" content="/media/clip-480.mp4"><meta property="og:video:type" content="video/mp4">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"VideoObject","name":"一段视频",
"thumbnailUrl":"/img/cover.jpg","uploadDate":"2024-01-01","contentUrl":"/media/clip-480.mp4","duration":"PT3M"}</script>
<link rel="stylesheet" href="/css/site.css"><script src="/js/vendor.js"></script></head><body>
<header><nav><ul>)";
    for (int i = 0; i < 40; ++i) {
        page += "<li class=\"nav-item\"><a href=\"/channel/" + std::to_string(i) + "\">频道 " +
                std::to_string(i) + "</a></li>";
    }
    page += R"(</ul></nav></header><main><div class="player-wrap"><video id="player" class="video-js" controls
poster="/img/cover.jpg" data-setup='{"fluid":true,"playbackRates":[1,1.5,2]}'>
<source src="/media/clip-480.mp4" type="video/mp4" label="480p"><source src="/media/clip-720.mp4" type="video/mp4" label="720p">
<source src="/media/clip-1080.mp4" type="video/mp4" label="1080p"></video></div><h1>一段视频</h1>
<p class="description">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p>
<aside class="related"><ul class="related-list">)";
    for (int i = 0; i < 12; ++i) {
        const std::string id = std::to_string(100 + i);
        page.append("<li class=\"card\"><a href=\"/watch/")
            .append(id)
            .append("\" class=\"thumb\" data-preview=\"/previews/")
            .append(id)
            .append(".mp4\"><img src=\"/img/")
            .append(id)
            .append(".jpg\" alt=\"\"><span class=\"title\">推荐视频 ")
            .append(id)
            .append("</span></a></li>");
    }
    page += "</ul></aside><section class=\"comments\">";
    int comment = 0;
    // Above 8 KiB, the last 6 KiB are left for the state script. At 60 KiB, comments stop at 54
    // KiB. At 8 KiB or less, comments fill the whole size and the state loop below adds nothing.
    const std::size_t commentsEnd = bytes > 8 * kKiB ? bytes - 6 * kKiB : bytes;
    while (page.size() < commentsEnd) {
        ++comment;
        page += "<div class=\"comment\" data-id=\"" + std::to_string(comment) +
                "\"><span class=\"user\">用户" + std::to_string(comment) +
                "</span><p>评论内容，评论内容。Nice video, thanks for sharing! <a href=\"/u/" +
                std::to_string(comment) + "\">@someone</a></p><button class=\"reply\">回复</button></div>\n";
    }
    // The related entries go on numbering from the last comment id. The loop stops 200 bytes short
    // of `bytes`, leaving room for the closing text and the tail video. The page therefore ends a
    // little under the requested size, unless the fixed head alone already exceeds it.
    page += "</section></main><script>window.__INITIAL_STATE__={\"user\":null,\"related\":[";
    while (page.size() + 200 < bytes) {
        page +=
            "{\"id\":" + std::to_string(++comment) + ",\"title\":\"related\",\"cover\":\"\\/img\\/r.jpg\"},";
    }
    page += "{}]};</script>";
    // The video comes last so the "found" counter shows whether examination reaches the very end
    // of the page.
    page += kTailVideo;
    page += "</body></html>\n";
    return page;
}

using Generator = std::function<std::string(std::size_t)>;

struct Input {
    std::string name;
    Generator make;
    std::vector<std::size_t> sizes;
    // The default of 16 MiB is above every size listed in Inputs(), so inputs that keep it run
    // Gumbo and Legacy at every size. Inputs that pass 32 KiB run those parsers only at 32 KiB or
    // less.
    std::size_t slowAbove = 16 * kMiB; // the quadratic parsers run only up to this size ...
    std::vector<std::string> quadratic{"Gumbo", "Legacy"}; // ... unless VRS_PARSE_BENCH_SLOW=1
};

std::vector<Input> Inputs() {
    // Every hostile input ends in the same tail video, so "found" means the same thing for each of
    // them.
    const auto withTail = [](const std::string& body) { return body + kTailVideo; };
    return {
        {"realistic", RealisticPage, {60 * kKiB, 8 * kMiB}},
        {"nested_div",
         [=](std::size_t n) { return withTail(Repeat("<div>", n)); },
         {16 * kKiB, 32 * kKiB, 256 * kKiB, 512 * kKiB, 8 * kMiB},
         32 * kKiB},
        {"nested_table",
         [=](std::size_t n) { return withTail(Repeat("<table><tr><td>", n)); },
         {32 * kKiB, 512 * kKiB, 8 * kMiB},
         32 * kKiB},
        {"formatting",
         [=](std::size_t n) { return withTail(Repeat("<b><i><u><s>", n)); },
         {32 * kKiB, 512 * kKiB, 8 * kMiB},
         32 * kKiB},
        {"adoption_agency",
         [=](std::size_t n) { return withTail(Repeat("<a><b><div>", n)); },
         {32 * kKiB, 512 * kKiB, 8 * kMiB},
         32 * kKiB},
        {"anchors",
         [=](std::size_t n) { return withTail(Repeat("<a href=x>y", n)); },
         {512 * kKiB, 8 * kMiB}},
        {"reopened_formatting",
         [=](std::size_t n) {
             // Each unit opens a div, opens 100 bold elements with distinct ids inside it, then
             // closes the div and adds text.
             std::string unit = "<div>";
             for (int i = 0; i < 100; ++i) {
                 unit += "<b id=" + std::to_string(i) + ">";
             }
             unit += "</div>x";
             return withTail(Repeat(unit, n));
         },
         {32 * kKiB, 512 * kKiB, 8 * kMiB},
         32 * kKiB},
        {"one_tag_many_attributes",
         [=](std::size_t n) {
             std::string tag = "<div";
             // Adds attributes " a0=x", " a1=x", and so on to a single tag until the tag reaches
             // `n` bytes.
             for (int i = 0; tag.size() < n; ++i) {
                 tag += " a" + std::to_string(i) + "=x";
             }
             // This input also lists Libxml2 among its quadratic parsers, so above 32 KiB only
             // Memchr, GumboBounded and Examine run on it.
             return withTail(tag + ">");
         },
         {32 * kKiB, 256 * kKiB, 8 * kMiB},
         32 * kKiB,
         {"Gumbo", "Libxml2", "Legacy"}},
        {"huge_comment",
         [=](std::size_t n) { return withTail("<!--" + Repeat("x", n) + "-->"); },
         {8 * kMiB}},
        {"script_braces",
         [=](std::size_t n) { return withTail("<script>var a = " + Repeat("{a:[", n) + "</script>"); },
         {512 * kKiB, 8 * kMiB}},
        // Strings that never close on one line, and templates nested in unclosed templates: the
        // lexer's restarts after them are bounded by its budget.
        {"script_unclosed_strings",
         [=](std::size_t n) { return withTail("<script>var q = " + Repeat("\"\\", n) + "</script>"); },
         {512 * kKiB, 8 * kMiB}},
        {"script_nested_templates",
         [=](std::size_t n) { return withTail("<script>" + Repeat("x=`${`${", n) + "</script>"); },
         {512 * kKiB, 8 * kMiB}},
    };
}

// VRS_PARSE_BENCH_QUICK=1 (the CTest run) keeps to inputs of at most 512 KiB.
bool QuickRun() {
    const char* quick = std::getenv("VRS_PARSE_BENCH_QUICK");
    // Only the exact value "1" turns this on; any other value, or none, leaves the full set of
    // sizes.
    return quick != nullptr && std::string(quick) == "1";
}

bool SlowCasesWanted() {
    // As with QuickRun, only the exact value "1" enables the slow cases.
    const char* slow = std::getenv("VRS_PARSE_BENCH_SLOW");
    return slow != nullptr && std::string(slow) == "1";
}

// Keyed by "name/size", so each input text is built once per process and shared by all parsers run
// on it. References into a std::map stay valid as more entries are added.
std::map<std::string, std::string>& Cache() {
    static std::map<std::string, std::string> cache;
    return cache;
}

// Called from the registered lambda before the benchmark's timing loop starts, so building the
// page is never timed.
const std::string& InputText(const Input& input, std::size_t size) {
    const std::string key = input.name + "/" + std::to_string(size);
    auto found = Cache().find(key);
    if (found == Cache().end()) {
        found = Cache().emplace(key, input.make(size)).first;
    }
    return found->second;
}

// Uses an explicit stack rather than recursion, because the nested inputs produce trees thousands
// of levels deep. Only element and template nodes are counted; the document node is walked but not
// counted.
std::size_t CountGumboElements(const GumboNode* root) {
    std::size_t count = 0;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            ++count;
            children = &node->v.element.children;
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        }
        for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
            stack.push_back(static_cast<const GumboNode*>(children->data[i]));
        }
    }
    return count;
}

// Starts from the document cast to a node. That node is not an XML_ELEMENT_NODE, so only real
// elements are counted. The explicit stack avoids recursing on deep trees.
std::size_t CountXmlElements(xmlNodePtr root) {
    std::size_t count = 0;
    std::vector<xmlNodePtr> stack{root};
    while (!stack.empty()) {
        xmlNodePtr node = stack.back();
        stack.pop_back();
        if (node->type == XML_ELEMENT_NODE) {
            ++count;
        }
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            stack.push_back(child);
        }
    }
    return count;
}

// Gumbo's memory from a few growing blocks released together, as the service parses (the old
// extraction did the same).
class Arena {
public:
    // max_errors 0 keeps gumbo from recording parse errors, so error lists cost neither time nor
    // arena memory.
    Arena() {
        m_options.allocator = &Arena::Allocate;
        m_options.deallocator = &Arena::Release;
        m_options.userdata = this;
        m_options.max_errors = 0;
    }
    const GumboOptions* Options() const { return &m_options; }

private:
    static void* Allocate(void* arena, std::size_t size) {
        auto& a = *static_cast<Arena*>(arena);
        // Rounds each request up to a multiple of 16, for example 40 to 48, so every pointer
        // handed out keeps 16-byte alignment from the block start.
        size = (size + 15) & ~std::size_t{15};
        // A request that does not fit opens a new block, and whatever was left in the old one is
        // abandoned. The first request makes a 64 KiB block. Later blocks double (128 KiB, 256
        // KiB, …) up to 4 MiB, and a single larger request gets a block of its own size.
        if (size > a.m_left) {
            const std::size_t block = std::max(size, a.m_nextBlock);
            a.m_nextBlock = std::min<std::size_t>(a.m_nextBlock * 2, 4 * kMiB);
            // The extra max_align_t ensures the array holds at least `block` bytes even when
            // `block` is not a multiple of its size.
            a.m_blocks.emplace_back(new std::max_align_t[block / sizeof(std::max_align_t) + 1]);
            a.m_next = reinterpret_cast<char*>(a.m_blocks.back().get());
            a.m_left = block;
        }
        void* memory = a.m_next;
        a.m_next += size;
        a.m_left -= size;
        return memory;
    }
    // Freeing does nothing; all blocks go together when the Arena is destroyed at the end of each
    // benchmark iteration.
    static void Release(void*, void*) {}

    GumboOptions m_options = kGumboDefaultOptions;
    std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextBlock = 64 * kKiB;
};

void Finish(benchmark::State& state, std::size_t bytes) {
    // Reports bytes per second from the input size per iteration. GumboBounded passes the original
    // size, not the bounded one.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Memchr(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // Counting every '<' gives the loop a result that DoNotOptimize can keep, so the scan is
        // not removed.
        std::size_t tags = 0;
        const char* at = text.data();
        const char* end = text.data() + text.size();
        while ((at = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)))) !=
               nullptr) {
            ++tags;
            ++at;
        }
        benchmark::DoNotOptimize(tags);
    }
    Finish(state, text.size());
}

void Gumbo(benchmark::State& state, const std::string& text) {
    std::size_t elements = 0;
    for (auto _ : state) {
        // The arena is built and dropped inside the loop, so the parser's allocation and the
        // release of its tree are part of the timed work.
        Arena arena;
        GumboOutput* output = gumbo_parse_with_options(arena.Options(), text.data(), text.size());
        // Counting is paused out of the timing, so the time is the parse alone. "elements" ends up
        // reporting the last iteration's tree.
        state.PauseTiming();
        elements = CountGumboElements(output->document);
        state.ResumeTiming();
    }
    state.counters["elements"] = static_cast<double>(elements);
    Finish(state, text.size());
}

void GumboBounded(benchmark::State& state, const std::string& text) {
    std::size_t elements = 0;
    for (auto _ : state) {
        // When BoundMarkup returns nothing, the text is parsed as it is; otherwise its bounded
        // copy is parsed. The bounding step is inside the timed region.
        const auto bounded = page::BoundMarkup(text);
        const std::string& parsed = bounded ? *bounded : text;
        Arena arena;
        GumboOutput* output = gumbo_parse_with_options(arena.Options(), parsed.data(), parsed.size());
        state.PauseTiming();
        elements = CountGumboElements(output->document);
        state.ResumeTiming();
    }
    state.counters["elements"] = static_cast<double>(elements);
    Finish(state, text.size());
}

void Libxml2(benchmark::State& state, const std::string& text) {
    std::size_t elements = 0;
    for (auto _ : state) {
        htmlDocPtr document =
            htmlReadMemory(text.data(), static_cast<int>(text.size()), kPageAddress, "UTF-8",
                           HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        state.PauseTiming();
        // A null document counts as zero elements. Freeing the document happens while timing is
        // paused, unlike the gumbo arena.
        elements = document != nullptr ? CountXmlElements(reinterpret_cast<xmlNodePtr>(document)) : 0;
        xmlFreeDoc(document);
        state.ResumeTiming();
    }
    state.counters["elements"] = static_cast<double>(elements);
    Finish(state, text.size());
}

bool HasTailVideo(const page::PageFindings& findings) {
    for (const auto& candidate : findings.candidates) {
        // Matches only the ending of the address, whatever comes before the path.
        if (candidate.address.ends_with("/media/the-end.mp4")) {
            return true;
        }
    }
    return false;
}

void Examine(benchmark::State& state, const std::string& text) {
    bool found = false;
    for (auto _ : state) {
        const page::PageFindings findings = page::ExaminePage(text, kPageAddress);
        found = HasTailVideo(findings);
        // Keeps the findings observably used, so the examination cannot be dropped as dead code.
        benchmark::DoNotOptimize(findings.candidates.data());
    }
    state.counters["found"] = found ? 1 : 0;
    Finish(state, text.size());
}

void Legacy(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        const auto address = vrs::legacy::ExtractMediaAddress(text, kPageAddress);
        benchmark::DoNotOptimize(address);
    }
    Finish(state, text.size());
}

std::string SizeName(std::size_t bytes) {
    // Integer division: 512 KiB shows as "512KiB" and 8 MiB as "8MiB". These names form part of
    // each benchmark name and each table row.
    return bytes >= kMiB ? std::to_string(bytes / kMiB) + "MiB" : std::to_string(bytes / kKiB) + "KiB";
}

struct Registered {
    std::string input;
    std::size_t size;
    std::string parser;
    std::string name;
};

std::vector<Registered>& AllCases() {
    static std::vector<Registered> cases;
    return cases;
}

void RegisterAll() {
    const bool slow = SlowCasesWanted();
    using Function = void (*)(benchmark::State&, const std::string&);
    const std::vector<std::pair<std::string, Function>> parsers{
        {"Memchr", Memchr},   {"Gumbo", Gumbo},     {"GumboBounded", GumboBounded},
        {"Libxml2", Libxml2}, {"Examine", Examine}, {"Legacy", Legacy}};
    for (const Input& input : Inputs()) {
        for (const std::size_t size : input.sizes) {
            // A quick run drops every size above 512 KiB, for every input and every parser.
            if (QuickRun() && size > 512 * kKiB) {
                continue;
            }
            for (const auto& [parser, function] : parsers) {
                const bool quadratic = std::find(input.quadratic.begin(), input.quadratic.end(), parser) !=
                                       input.quadratic.end();
                // A quadratic parser is skipped above its input's slowAbove unless
                // VRS_PARSE_BENCH_SLOW=1. Its cell then prints "-".
                if (quadratic && size > input.slowAbove && !slow) {
                    continue;
                }
                const std::string name = input.name + "/" + SizeName(size) + "/" + parser;
                // The lambda runs after Inputs() and its vector are gone, so it captures its own
                // copy of the Input. The structured binding is captured through an init-capture.
                const Input copy = input;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [copy, size, function = function](benchmark::State& state) {
                                                 function(state, InputText(copy, size));
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                // UseRealTime makes Google Benchmark report the case under its name with
                // "/real_time" appended. Storing that full name lets reporter.RealTime find the
                // case's time afterwards.
                AllCases().push_back(Registered{input.name, size, parser, name + "/real_time"});
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The libxml2 parser is initialised before any case runs and cleaned up only after Shutdown.
    xmlInitParser();
    RegisterAll();
    CaseTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Milliseconds per MiB of input, each parser beside the memchr scan of the same bytes.
    std::printf("\n%-26s %8s %9s %10s %13s %9s %9s %9s   (ms per MiB; - = not run)\n", "input", "size",
                "memchr", "gumbo", "gumbo+bound", "libxml2", "examine", "legacy");
    std::map<std::pair<std::string, std::size_t>, std::map<std::string, double>> table;
    // Rows are printed in the order their (input, size) pair was first registered, not in the
    // map's sorted order.
    std::vector<std::pair<std::string, std::size_t>> order;
    for (const Registered& c : AllCases()) {
        const double ms = reporter.RealTime(c.name);
        // A time of zero or less is left out of the table, so that case's cell shows "-".
        if (ms <= 0) {
            continue;
        }
        const auto key = std::make_pair(c.input, c.size);
        if (table.find(key) == table.end()) {
            order.push_back(key);
        }
        // Milliseconds divided by the input size in MiB. For example, 3 ms on 60 KiB (0.0586 MiB)
        // gives 51.2 ms per MiB.
        table[key][c.parser] = ms / (static_cast<double>(c.size) / static_cast<double>(kMiB));
    }
    for (const auto& key : order) {
        const auto& row = table[key];
        const auto cell = [&row](const char* parser) {
            const auto found = row.find(parser);
            char text[32];
            // A parser missing from this row, whether skipped or without a positive time, shows as
            // "-". Otherwise the value is printed with one decimal, which fits easily in the
            // 32-byte buffer.
            if (found == row.end()) {
                return std::string("-");
            }
            std::snprintf(text, sizeof text, "%.1f", found->second);
            return std::string(text);
        };
        std::printf("%-26s %8s %9s %10s %13s %9s %9s %9s\n", key.first.c_str(), SizeName(key.second).c_str(),
                    cell("Memchr").c_str(), cell("Gumbo").c_str(), cell("GumboBounded").c_str(),
                    cell("Libxml2").c_str(), cell("Examine").c_str(), cell("Legacy").c_str());
    }
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
