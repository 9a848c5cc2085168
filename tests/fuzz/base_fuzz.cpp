// Fuzzes the shared helpers against the properties their callers rely on. The whole input is one
// text, given to every helper.
//
// Checked: percent encoding keeps only unreserved bytes and decodes back to the input; the
// request-target encoder leaves nothing a request line cannot carry, keeps existing escapes and
// changes nothing on a second pass; decoding UTF-8 step by step (either surrogate rule) covers
// the text exactly, agrees with IsWellFormedUtf8, and well-formed sequences re-encode to their
// own bytes; the case-insensitive search agrees with a search of the lower-cased texts; a proxy
// list that parses names only addresses with a scheme and no blank, control or "@"; numbers
// read back to the digits they were read from.

#include "FuzzCheck.h"
#include "base/Ascii.h"
#include "base/Http.h"
#include "base/Number.h"
#include "base/Percent.h"
#include "base/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool IsUnreserved(char c) {
    return base::IsAsciiAlpha(c) || base::IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void CheckPercent(std::string_view text) {
    const std::string encoded = base::PercentEncode(text);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            FUZZ_CHECK(i + 2 < encoded.size() && base::IsHexDigit(encoded[i + 1]) && base::IsHexDigit(encoded[i + 2]),
                       encoded);
            i += 2;
        } else {
            FUZZ_CHECK(IsUnreserved(encoded[i]), encoded);
        }
    }
    FUZZ_CHECK(base::PercentDecode(encoded) == text, encoded);
    FUZZ_CHECK(base::PercentDecode(text).size() <= text.size());

    const std::string target = base::EncodeRequestTarget(text);
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte > 0x20 && byte < 0x7F && std::strchr("\"<>\\^`{|}", c) == nullptr, target);
    }
    FUZZ_CHECK(base::EncodeRequestTarget(target) == target, target);
    // Only escapes of the bytes themselves were added: both decode to the same bytes.
    FUZZ_CHECK(base::PercentDecode(target) == base::PercentDecode(text), target);
}

void CheckUtf8(std::string_view text) {
    for (const base::Surrogates surrogates : {base::Surrogates::Refuse, base::Surrogates::Decode}) {
        bool wellFormed = true;
        for (std::size_t pos = 0; pos < text.size();) {
            const base::Utf8Sequence sequence = base::DecodeUtf8(text, pos, surrogates);
            if (sequence.length == 0) {
                FUZZ_CHECK(sequence.badLength >= 1 && sequence.badLength <= 3 && pos + sequence.badLength <= text.size());
                wellFormed = false;
                pos += sequence.badLength;
                continue;
            }
            FUZZ_CHECK(sequence.length <= 4 && pos + sequence.length <= text.size());
            FUZZ_CHECK(sequence.codePoint <= 0x10FFFF);
            std::string again;
            base::AppendUtf8(again, sequence.codePoint);
            FUZZ_CHECK(again == text.substr(pos, sequence.length), again);
            const bool surrogate = sequence.codePoint >= 0xD800 && sequence.codePoint <= 0xDFFF;
            FUZZ_CHECK(!surrogate || surrogates == base::Surrogates::Decode);
            wellFormed = wellFormed && !surrogate;
            pos += sequence.length;
        }
        FUZZ_CHECK(base::IsWellFormedUtf8(text) == wellFormed);
    }
}

void CheckSearch(std::string_view text) {
    // The needle is a piece of the text itself, from its middle, in any case.
    const std::string_view needle = text.substr(text.size() / 3, text.size() / 4);
    const std::string lowerText = base::ToLowerAscii(text);
    const std::string lowerNeedle = base::ToLowerAscii(needle);
    for (const std::size_t from : {std::size_t{0}, text.size() / 5, text.size(), text.size() + 1}) {
        const std::size_t want = from > text.size() ? std::string_view::npos : lowerText.find(lowerNeedle, from);
        FUZZ_CHECK(base::FindIgnoreCase(text, needle, from) == want, needle);
    }
    FUZZ_CHECK(base::EqualsIgnoreCase(text, lowerText));
    FUZZ_CHECK(base::Trim(text).size() <= text.size());
}

void CheckProxyList(std::string_view text) {
    const auto list = base::ParseProxyList(text);
    if (!list) {
        return;
    }
    for (const std::string& address : {list->forHttp, list->forHttps}) {
        if (address.empty()) {
            continue;
        }
        FUZZ_CHECK(address.find("://") != std::string::npos, address);
        for (const char c : address) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte > 0x20 && byte != 0x7F && c != '@' && c != ';' && c != '=', address);
        }
    }
}

void CheckNumbers(std::string_view text) {
    const std::string_view digits = text.substr(0, 24);
    if (const auto value = base::ParseInteger<std::uint64_t>(digits)) {
        const std::size_t first = digits.find_first_not_of('0');
        const std::string_view significant = first == std::string_view::npos ? "0" : digits.substr(first);
        FUZZ_CHECK(std::to_string(*value) == significant, digits);
    }
    std::size_t length = 0;
    if (base::ParseLeadingInteger<std::int32_t>(digits, &length)) {
        FUZZ_CHECK(length >= 1 && length <= digits.size(), digits);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPercent(text);
    CheckUtf8(text);
    CheckSearch(text);
    CheckProxyList(text);
    CheckNumbers(text);
    return 0;
}
