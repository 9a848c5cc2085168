// Fuzzes the parsing service's page understanding: the input's first line is a Content-Type,
// the rest a fetched body (or a probed response's first bytes).
//
// Checked: decoding always gives valid UTF-8 and names an encoding; ExaminePage's candidates
// are capped, ranked by score, http(s), printable ASCII (as a browser requests them), never the
// page itself and never a known non-media format; hops are capped, http(s) and ASCII;
// ExtractMediaAddress agrees with ExaminePage; the configuration readers stay within their caps
// and only report what looks like an address; the markup bound only grows the page by the end
// tags it adds; quality hints are 0 or a plausible height; BrowserAddress gives "" or ASCII;
// the sniffer never calls an HTML body media.

#include "FuzzCheck.h"
#include "base/Utf8.h"
#include "page/Charset.h"
#include "page/MarkupBound.h"
#include "page/MediaExtract.h"
#include "page/MediaSniff.h"
#include "page/PlayerConfig.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPage = "http://127.0.0.1:8080/pages/p.html";

bool PrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

void CheckConfig(const page::ConfigFindings& findings) {
    FUZZ_CHECK(findings.entries.size() <= page::ConfigFindings::kMaxEntries);
    FUZZ_CHECK(findings.hops.size() <= page::ConfigFindings::kMaxHops);
    FUZZ_CHECK(findings.scriptStrings.size() <= page::ConfigFindings::kMaxScriptStrings);
    for (const auto& entry : findings.entries) {
        FUZZ_CHECK(page::LooksLikeAddress(entry.address), entry.address);
        FUZZ_CHECK(entry.format != page::MediaFormat::NotMedia, entry.address);
        FUZZ_CHECK(entry.hints.height == 0 || (entry.hints.height >= 56 && entry.hints.height <= 4320),
                   entry.hints.label);
    }
    for (const auto& text : findings.scriptStrings) {
        FUZZ_CHECK(page::LooksLikeAddress(text), text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view contentType =
        newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? input : input.substr(newline + 1);

    // Decoding.
    const page::DecodedPage decoded = page::DecodePage(body, contentType);
    FUZZ_CHECK(base::IsWellFormedUtf8(decoded.text), decoded.text);
    FUZZ_CHECK(!decoded.encoding.empty());
    FUZZ_CHECK(base::IsWellFormedUtf8(page::DecodeToUtf8(body, "shift_jis")));
    FUZZ_CHECK(base::IsWellFormedUtf8(page::DecodeToUtf8(body, "big5")));
    (void)page::EncodeFromUtf8(body, "gbk");

    // The page.
    const page::ExamineLimits limits;
    const page::PageFindings findings = page::ExaminePage(decoded.text, kPage, decoded.encoding, limits);
    FUZZ_CHECK(findings.candidates.size() <= limits.maxCandidates);
    FUZZ_CHECK(findings.hops.size() <= limits.maxHops);
    for (std::size_t i = 0; i < findings.candidates.size(); ++i) {
        const page::MediaCandidate& candidate = findings.candidates[i];
        FUZZ_CHECK(page::IsWebAddress(candidate.address), candidate.address);
        FUZZ_CHECK(PrintableAscii(candidate.address), candidate.address);
        FUZZ_CHECK(candidate.address.substr(0, candidate.address.find('#')) != kPage, candidate.address);
        FUZZ_CHECK(candidate.evidence.format != page::MediaFormat::NotMedia, candidate.address);
        FUZZ_CHECK(candidate.foundIn != 0, candidate.address);
        if (i > 0) {
            FUZZ_CHECK(findings.candidates[i - 1].score >= candidate.score, candidate.address);
        }
    }
    for (const page::PageHop& hop : findings.hops) {
        FUZZ_CHECK(page::IsWebAddress(hop.address), hop.address);
        FUZZ_CHECK(PrintableAscii(hop.address), hop.address);
    }
    const auto best = page::ExtractMediaAddress(body, kPage, contentType);
    FUZZ_CHECK(best.has_value() == !findings.candidates.empty());
    if (best) {
        FUZZ_CHECK(*best == findings.candidates.front().address, *best);
    }

    // The readers on their own, on the raw text.
    {
        page::ConfigFindings config;
        page::ReadScript(decoded.text, config);
        CheckConfig(config);
    }
    {
        page::ConfigFindings config;
        page::ReadJsonText(decoded.text, config);
        page::ReadJsonLd(decoded.text, config);
        page::ReadAttributeConfig(decoded.text, config);
        CheckConfig(config);
    }

    // The markup bound.
    page::MarkupBoundStats stats;
    if (const auto bounded = page::BoundMarkup(decoded.text, {}, &stats)) {
        FUZZ_CHECK(bounded->size() <= decoded.text.size() + stats.closedEarly * (3 + 64));
    } else {
        FUZZ_CHECK(stats.closedEarly == 0 && stats.droppedTags == 0 && stats.droppedAttributes == 0);
    }

    // Small helpers.
    const int label = page::HeightFromLabel(body);
    FUZZ_CHECK(label == 0 || (label >= 100 && label <= 4320));
    const int fromAddress = page::HeightFromAddress(body);
    FUZZ_CHECK(fromAddress == 0 || (fromAddress >= 100 && fromAddress <= 4320));
    const std::string address = page::BrowserAddress(decoded.text, decoded.encoding);
    FUZZ_CHECK(std::all_of(address.begin(), address.end(), [](char c) { return c > 0x20 && c < 0x7F; }),
               address);

    // The sniffer.
    const page::SniffResult sniffed = page::SniffMedia(contentType, body);
    std::string_view start = body;
    if (start.starts_with("\xEF\xBB\xBF")) {
        start.remove_prefix(3);
    }
    if (start.starts_with("<!DOCTYPE html") || start.starts_with("<html")) {
        FUZZ_CHECK(sniffed.kind == page::SniffedKind::NotMedia, sniffed.container);
    }
    return 0;
}
