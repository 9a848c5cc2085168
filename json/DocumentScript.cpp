#include "json/DocumentScript.h"

namespace json {
namespace {

// get__count(c) counts the names a for-in loop visits on c, starting from -2 to cancel the
// two enumerable methods that the compatibility part puts on Object.prototype.
//
// The compatibility part: the engine already has JSON and Date.prototype.toJSON, so all it
// adds is the pair of filter-taking methods toJSONString and parseJSON when they are
// missing. They are installed by plain assignment, hence enumerable: every for-in loop
// visits them last, which MemberNames shows and get__count cancels.
constexpr std::string_view kScript = "function get__count(c){\r\n"
                                     "\tvar i=-2;\r\n"
                                     "\tfor (v in c) i++;\r\n"
                                     "\treturn i;\r\n"
                                     "}\r\n"
                                     "\r\n"
                                     "if (typeof Object.prototype.toJSONString !== 'function') {\r\n"
                                     "\tObject.prototype.toJSONString = function (filter) {\r\n"
                                     "\t\treturn JSON.stringify(this, filter);\r\n"
                                     "\t};\r\n"
                                     "\tObject.prototype.parseJSON = function (filter) {\r\n"
                                     "\t\treturn JSON.parse(this, filter);\r\n"
                                     "\t};\r\n"
                                     "}";

} // namespace

std::string_view DocumentScript() {
    return kScript;
}

} // namespace json
