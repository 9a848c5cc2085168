#include "service/PageAddress.h"

#include "base/Ascii.h"
#include "base/Utf8.h"
#include "page/Uri.h"

#include <algorithm>
#include <array>

namespace vrs {

namespace {

constexpr std::array<std::string_view, 2> kSchemes{"http://", "https://"};

// A C0 control other than the tab and the line breaks (which browsers drop from an address
// and which separate words in a text), or DEL.
bool IsForbiddenControl(unsigned char byte) {
    return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
}

// A character that ends an address in a text: a blank of any script, CJK and full-width
// punctuation (brackets and quotes among them), general punctuation (curly quotes, the
// ellipsis), symbols and emoji. CJK letters do not: an address may carry them in its path.
bool EndsAddress(char32_t c) {
    return c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xBF) || // C1, no-break space, Latin-1 punctuation
           (c >= 0x2000 && c <= 0x2BFF) ||                       // punctuation, arrows, symbols, dingbats
           (c >= 0x3000 && c <= 0x303F) ||                       // CJK symbols and punctuation
           (c >= 0xFE10 && c <= 0xFE6F) ||                       // vertical, compatibility, small forms
           (c >= 0xFF00 && c <= 0xFF65) ||                       // full-width forms
           c == 0xFEFF || c >= 0x1F000;                          // byte order mark, emoji
}

// The start of the first http(s) address in `text`, or npos.
std::size_t FindAddressStart(std::string_view text) {
    std::size_t best = std::string_view::npos;
    for (const std::string_view scheme : kSchemes) {
        best = std::min(best, base::FindIgnoreCase(text, scheme));
    }
    return best;
}

// Cuts what a sentence puts after an address: ASCII punctuation, quotes, and closing brackets
// that the address does not open.
std::string_view CutTrailingPunctuation(std::string_view address) {
    while (!address.empty()) {
        const char last = address.back();
        if (std::string_view(".,;:!?'\"*").find(last) != std::string_view::npos) {
            address.remove_suffix(1);
            continue;
        }
        const std::string_view closers(")]}>");
        const auto closer = closers.find(last);
        if (closer == std::string_view::npos) {
            break;
        }
        const char opener = std::string_view("([{<")[closer];
        if (std::count(address.begin(), address.end(), opener) >=
            std::count(address.begin(), address.end(), last)) {
            break;
        }
        address.remove_suffix(1);
    }
    return address;
}

bool HasForbiddenControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return IsForbiddenControl(static_cast<unsigned char>(c)); });
}

// Where the address that starts at `start` ends: at the first character that ends an address.
std::size_t AddressEnd(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size()) {
        const base::Utf8Sequence sequence = base::DecodeUtf8(text, end);
        if (sequence.length == 0) {
            end += sequence.badLength; // not UTF-8: kept, and encoded when serialized
            continue;
        }
        if (EndsAddress(sequence.codePoint)) {
            break;
        }
        end += sequence.length;
    }
    return end;
}

// True when nothing in `text` but an ASCII blank would end an address.
bool EndsOnlyAtBlanks(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = AddressEnd(text, at);
        if (end < text.size() && text[end] != ' ') {
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace

std::string AddressInText(std::string_view text) {
    const std::size_t start = FindAddressStart(text);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = AddressEnd(text, start);
    const std::string_view address = CutTrailingPunctuation(text.substr(start, end - start));
    // The scheme alone ("http://，") is no address.
    return FindAddressStart(address) == 0 && !page::UriHost(page::SplitUri(address)).empty()
               ? std::string(address)
               : std::string();
}

PageAddress ReadPageAddress(std::string_view text) {
    PageAddress read;
    text = base::Trim(text, base::kAsciiWhitespace);
    if (text.empty()) {
        read.verdict = AddressVerdict::Empty;
        return read;
    }
    // A NUL or another control byte ends the address for some readers and not for others:
    // refused wherever it stands, never cut at.
    if (HasForbiddenControl(text)) {
        read.verdict = AddressVerdict::Unsafe;
        return read;
    }
    // An address alone (as the address box gives it, perhaps broken over lines) is taken whole;
    // anything else is a text that may hold one. Only an ASCII address is joined over a line
    // break: a line of Chinese after an address is the text going on.
    std::string address = page::CleanAddressText(text);
    const bool joined = address.size() != text.size();
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // A blank alone does not end an address that the text starts with: a typed query may hold
    // one ("?q=a b"), which the browser would encode; another address or CJK punctuation does.
    // An address in its query ("?url=http://…") is part of it; one after a blank is another.
    const bool another = base::FindIgnoreCase(address, " http://") != std::string::npos ||
                         base::FindIgnoreCase(address, " https://") != std::string::npos;
    const bool alone =
        FindAddressStart(address) == 0 && !another && EndsOnlyAtBlanks(address) && (!joined || ascii);
    if (!alone) {
        const std::string found = AddressInText(text);
        if (!found.empty()) {
            address = found;
            read.fromText = true;
        }
    }
    if (!page::IsWebAddress(address)) {
        read.verdict = AddressVerdict::NotWeb;
        return read;
    }
    // WHATWG readers take a backslash for a slash and RFC 3986 readers do not: the host would
    // differ between the policy and the fetch.
    if (address.find('\\') != std::string::npos) {
        read.verdict = AddressVerdict::Unsafe;
        return read;
    }
    std::string serialized = page::BrowserAddress(address);
    if (serialized.empty() || !page::IsWebAddress(serialized) || HasForbiddenControl(serialized)) {
        read.verdict = AddressVerdict::Malformed;
        return read;
    }
    read.verdict = AddressVerdict::Ok;
    read.address = std::move(serialized);
    return read;
}

std::string LogSafe(std::string_view text) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    escape(byte);
                } else {
                    out += static_cast<char>(byte);
                }
            }
            ++i;
            continue;
        }
        const base::Utf8Sequence sequence = base::DecodeUtf8(text, i);
        // C1 controls (CSI among them), and the line and paragraph separators.
        const bool control =
            sequence.length != 0 && ((sequence.codePoint >= 0x80 && sequence.codePoint <= 0x9F) ||
                                     sequence.codePoint == 0x2028 || sequence.codePoint == 0x2029);
        if (sequence.length == 0 || control) {
            const std::size_t length = sequence.length != 0 ? sequence.length : sequence.badLength;
            for (std::size_t k = 0; k < length; ++k) {
                escape(static_cast<unsigned char>(text[i + k]));
            }
            i += length;
            continue;
        }
        out.append(text.substr(i, sequence.length));
        i += sequence.length;
    }
    return out;
}

} // namespace vrs
