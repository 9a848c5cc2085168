#pragma once
// Every message the service gives its user, in Chinese, in one table keyed by the reason
// (Messages.cpp): why a page has no answer, or what to know of the answer it has. The resolution
// (Resolver.cpp) names reasons; the reply's "info" is made from them here.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vrs {

enum class Reason {
    Found, // the answer

    // What to know of an answer that a "not this page's video" rule marked: the page had nothing
    // better that plays.
    OnlyAdvert,
    OnlyPreview,
    OnlyDecorative,
    OnlyRelated,
    FirstOfList,
    OnlySmall,
    NothingBetter,

    // The request.
    NoAddress,
    NotWebAddress,
    NoUrlParameter,
    UnsafeAddress,    // control bytes, or a character no URL carries
    MalformedAddress, // a host or port that is not valid
    AddressFromText,  // a note: the address was taken out of a longer text

    // The page itself.
    PageHttpError, // the detail is the status: "HTTP 404"
    PageRefused,
    PageTooLarge, // the detail is the bound: "16 MB"
    PageTimedOut,
    PageTooManyRedirects,
    PageCertificateError,
    PageHostNotFound,
    PageConnectFailed,
    PageUnreachable,
    Busy,
    NotPlayable,   // the address claimed media and was none
    ParseTimedOut, // the detail is the time allowed: "15 秒"
    PageUnparsable,

    // A player page one step away.
    HopHttpError, // the detail is the status
    HopRefused,
    HopTimedOut,
    HopUnreachable,
    HopNotPlayable,
    HopUnparsable,
    HopNothingFound,
    HopCandidatesFailed,

    // The candidates of the page.
    NothingFound,
    CheckTimedOut, // the detail is the time allowed
    CandidatesRefused,
    CandidatesFailed, // the detail is how many were checked

    // yt-dlp.
    YtDlpNothingFound,
    YtDlpTimedOut,
    YtDlpTooLarge,
    YtDlpBusy,
    YtDlpFailed,
    YtDlpAddressRefused,
    YtDlpNotPlayable, // the last: Messages.cpp counts on it
};

// The message for `reason`, its blank filled with `detail` (see Reason).
std::string Message(Reason reason, std::string_view detail = {});

// The message of an answer: "解析成功", with what to know of it in brackets when there is a
// caveat.
std::string FoundMessage(std::optional<Reason> caveat);

// A message with the note that the address was taken out of a longer text (a share text).
std::string WithTextNote(std::string_view message);

// Two messages as one: the page's failure, then what yt-dlp said of it.
std::string JoinedMessages(std::string_view first, std::string_view second);

// The details: "HTTP 404", "16 MB" (rounded up), "15 秒" (rounded up).
std::string HttpStatusText(long status);
std::string MegabytesText(std::size_t bytes);
std::string SecondsText(std::chrono::milliseconds time);

} // namespace vrs
