/*
 * Recognises a function expression called at once and binds its parameters to the constant
 * arguments of the call. ReadInvocation drives the scan over a script string: ReadParameters
 * collects the parameter names, SkipBalanced steps over the body, and BindArguments walks the
 * argument list. Each argument goes to the parameter at the same position, and is kept only when
 * ConstantArgument recognises a literal. The result records where the body and the call sit in the
 * text, so the body can be read later with the bindings in hand.
 */
#include "page/config/BoundParameters.h"

#include "base/Ascii.h"
#include "page/config/Limits.h"

#include <vector>

namespace page::config {

namespace {

// The parameter list "(a, b, c)" at `i`; `i` is left after its ")". Nothing when it is not a
// list of plain names.
std::optional<std::vector<std::string>> ReadParameters(std::string_view s, std::size_t& i) {
    // Commas between names are optional, so "(a b)" reads as two parameters. A non-name such as a
    // default value or "...rest" rejects the list, and so does an unterminated one.
    if (i >= s.size() || s[i] != '(') {
        return std::nullopt;
    }
    std::vector<std::string> parameters;
    ++i;
    while (true) {
        i = SkipSpaceAndComments(s, i);
        if (i >= s.size()) {
            return std::nullopt;
        }
        if (s[i] == ')') {
            ++i;
            return parameters;
        }
        // A list longer than kMaxBindings names is rejected too.
        if (!IsIdentifierStart(s[i]) || parameters.size() >= kMaxBindings) {
            return std::nullopt;
        }
        const std::size_t start = i;
        while (i < s.size() && IsIdentifierPart(s[i])) {
            ++i;
        }
        parameters.emplace_back(s.substr(start, i - start));
        i = SkipSpaceAndComments(s, i);
        if (i < s.size() && s[i] == ',') {
            ++i;
        }
    }
}

// The constant an argument is, when it is one: a string literal (up to an address's length), a
// number, true, false, null, !0 or !1.
std::optional<BoundValue> ConstantArgument(std::string_view argument) {
    // The caller passes only non-empty, trimmed arguments, so front() has a byte to read.
    const char c = argument.front();
    if (c == '"' || c == '\'') {
        StringLiteral literal;
        // The literal must span the whole argument, so "'a'+b" is no constant; bodies longer than
        // kMaxAddressLength are refused.
        if (ReadStringLiteral(argument, 0, literal) != argument.size() ||
            literal.body.size() > kMaxAddressLength) {
            return std::nullopt;
        }
        return BoundValue{UnescapeScriptString(literal.body), true};
    }
    if (argument == "!0" || argument == "!1") {
        // !0 evaluates to true and !1 to false in script; both become non-string values.
        return BoundValue{argument == "!0" ? "true" : "false", false};
    }
    // A number is recognised by its first character alone and only up to 32 bytes; the text is
    // kept as written.
    if (argument.size() <= 32 && (base::IsAsciiDigit(c) || c == '-' || c == '.' || argument == "true" ||
                                  argument == "false" || argument == "null")) {
        return BoundValue{std::string(argument), false};
    }
    return std::nullopt;
}

// Binds the arguments of the call whose "(" is at `i` to `parameters`, in order.
void BindArguments(std::string_view s, std::size_t i, const std::vector<std::string>& parameters,
                   Bindings& bindings) {
    ++i;
    std::size_t index = 0;
    while (i < s.size()) {
        i = SkipSpaceAndComments(s, i);
        if (i >= s.size() || s[i] == ')') {
            break;
        }
        const std::size_t end = SkipExpression(s, i);
        const std::string_view argument = base::Trim(s.substr(i, end - i), base::kAsciiWhitespace);
        // A non-constant argument leaves its parameter unbound but still advances the index, so
        // later arguments stay aligned with their parameters. Arguments beyond the parameter list
        // are skipped.
        if (index < parameters.size() && !argument.empty()) {
            if (auto value = ConstantArgument(argument)) {
                // emplace keeps the first binding when a parameter name repeats.
                bindings.emplace(parameters[index], std::move(*value));
            }
        }
        ++index;
        i = end < s.size() && s[end] == ',' ? end + 1 : end;
        // A ';', '}' or ']' where an argument ends means the argument list is over.
        if (end < s.size() && (s[end] == ';' || s[end] == '}' || s[end] == ']')) {
            break;
        }
    }
}

} // namespace

std::optional<Invocation> ReadInvocation(std::string_view s, std::size_t pos) {
    std::size_t i = SkipSpaceAndComments(s, pos);
    // The name of a named function expression is skipped and not kept.
    if (i < s.size() && IsIdentifierStart(s[i])) { // a named function expression
        while (i < s.size() && IsIdentifierPart(s[i])) {
            ++i;
        }
        i = SkipSpaceAndComments(s, i);
    }
    const auto parameters = ReadParameters(s, i);
    if (!parameters) {
        return std::nullopt;
    }
    i = SkipSpaceAndComments(s, i);
    // A function without parameters has nothing to bind.
    if (i >= s.size() || s[i] != '{' || parameters->empty()) {
        return std::nullopt;
    }
    Invocation invocation;
    invocation.body.begin = i + 1;
    const std::size_t afterBody = SkipBalanced(s, i);
    // The body ends one before where SkipBalanced stops, and requiring at least i + 2 keeps that
    // end no smaller than begin. A body reaching the end of the text leaves no room for a call.
    if (afterBody >= s.size() || afterBody < i + 2) {
        return std::nullopt;
    }
    invocation.body.end = afterBody - 1;
    i = SkipSpaceAndComments(s, afterBody);
    // In the wrapped form, the ')' closing the parenthesised function comes before the call's '('.
    if (i < s.size() && s[i] == ')') { // (function(){...})(args)
        i = SkipSpaceAndComments(s, i + 1);
    }
    if (i >= s.size() || s[i] != '(') {
        return std::nullopt;
    }
    invocation.arguments = i;
    BindArguments(s, i, *parameters, invocation.bindings);
    // An invocation with no constant argument is dropped.
    if (invocation.bindings.empty()) {
        return std::nullopt;
    }
    return invocation;
}

} // namespace page::config
