#pragma once

// Percent encoding (RFC 3986, section 2.1) of byte strings. Escapes are written with upper-case
// hexadecimal digits and read in either case.
//
// These functions may throw std::bad_alloc; nothing else throws.

#include <string>
#include <string_view>

namespace base {

// Every byte but the unreserved ones (ASCII letters, digits, "-", ".", "_", "~") as "%XX":
// a query value, a path segment or any other component taken as plain data.
std::string PercentEncode(std::string_view bytes);

// Every "%XX" escape (two hexadecimal digits) turned back into its byte, "%00" included; a "%"
// that starts no escape, and every other byte, stays as it is.
std::string PercentDecode(std::string_view text);

// What EncodeRequestTarget does with a "%" that starts no "%XX" escape.
enum class LonePercent {
    Encode, // "%25": the server reads back the "%" that was written
    Keep,   // as it is, the way browsers send it
};

// `target` as an HTTP request line can carry it: control bytes, blanks, bytes from 0x7F up and
// the bytes '"', '<', '>', '\\', '^', '`', '{', '|', '}' are percent-encoded, and so is a "%"
// that starts no escape unless `lonePercent` keeps it; existing "%XX" escapes and every other
// byte (the delimiters "/?#&=;:@+" and the like) stay as they are, so the address keeps its
// meaning.
std::string EncodeRequestTarget(std::string_view target, LonePercent lonePercent = LonePercent::Encode);

} // namespace base
