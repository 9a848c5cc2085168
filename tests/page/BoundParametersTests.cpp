// Functions called at once with constant arguments: which parameters get which values, and
// what is not such a call.

#include "page/config/BoundParameters.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace page::config {
namespace {

// ReadInvocation on the text after "function".
std::optional<Invocation> Read(std::string_view script) {
    const auto at = script.find("function");
    return ReadInvocation(script, at + 8);
}

TEST(BoundParameters, BindsConstantArguments) {
    const std::string_view script =
        R"((function(a,b,c,d,e,f){return {src:a}}("\u002Fv.mp4", 720, !0, null, g(), 'x' + y)))";
    const auto call = Read(script);
    ASSERT_TRUE(call);
    EXPECT_EQ(script.substr(call->body.begin, call->body.end - call->body.begin), "return {src:a}");
    EXPECT_EQ(script[call->arguments], '(');
    ASSERT_EQ(call->bindings.size(), 4u); // e and f are expressions
    EXPECT_EQ(call->bindings.at("a").text, "/v.mp4");
    EXPECT_TRUE(call->bindings.at("a").isString);
    EXPECT_EQ(call->bindings.at("b").text, "720");
    EXPECT_FALSE(call->bindings.at("b").isString);
    EXPECT_EQ(call->bindings.at("c").text, "true");
    EXPECT_EQ(call->bindings.at("d").text, "null");
}

TEST(BoundParameters, CallAfterTheParenthesisAndNamedFunctions) {
    const auto wrapped = Read("(function named(a){return a})('/w.mp4')");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->bindings.at("a").text, "/w.mp4");
    const auto extra = Read("(function(a){}(1, 2, 3))"); // more arguments than parameters
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->bindings.size(), 1u);
}

TEST(BoundParameters, WhatIsNoInvocation) {
    for (const std::string_view script : {
             "function(a){return a}",            // not called
             "function f(a){return a}; f(1)",    // called later, by name
             "function(){return {}}()",          // no parameters
             "function(a){return a}(x)",         // no constant argument
             "function(a, 1){return a}(1)",      // not a parameter list
             "function(a){return a",             // cut short
             "function(a){return a}(\"unclosed", // an argument cut short
         }) {
        EXPECT_FALSE(Read(script)) << script;
    }
}

} // namespace
} // namespace page::config
