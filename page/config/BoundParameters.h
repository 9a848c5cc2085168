#pragma once
// State blobs minified as a function called at once, "(function(a,b){return {...}}(1,'x'))":
// the parameters bound to the constant arguments of the call, so that the object the body
// returns can be read with its values.

#include "page/config/ScriptLexer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace page::config {

// The value a parameter is bound to: a string's text (escapes undone), or the text of a number,
// true, false or null.
struct BoundValue {
    std::string text;
    bool isString = false;
};
using Bindings = std::unordered_map<std::string, BoundValue>;

// Functions called with bound parameters, nested in one another, read at the most.
inline constexpr int kMaxBindingDepth = 8;
// Parameters of one function.
inline constexpr std::size_t kMaxBindings = 4096;

// A function expression called at once.
struct Invocation {
    Region body;               // between the braces of the function's body
    std::size_t arguments = 0; // the "(" of the call
    Bindings bindings;         // the parameters whose arguments are constants
};

// Reads "function(a,b,c){ ... }" followed by its call "(1,'x',null)" (or "(function(){...})(...)")
// from `pos`, which is after the word "function". Nothing when it is not one, or when no
// argument is a constant.
std::optional<Invocation> ReadInvocation(std::string_view s, std::size_t pos);

} // namespace page::config
