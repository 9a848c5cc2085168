#pragma once

// What the program is told at start: the parsing service's address from the command line
// (--service URL) or the environment (VIDEO_RESOLVER_SERVICE), in place of the built-in
// kServiceBaseAddress; --help.

#include <optional>
#include <string>
#include <vector>

namespace app {

// The environment variable that names the service address.
inline constexpr char kServiceEnvironmentVariable[] = "VIDEO_RESOLVER_SERVICE";

// `text` as a service base address: an http or https address with a host, an optional port
// and path, and neither user name, query nor fragment; a path that does not end in "/" gets
// one. nullopt for anything else.
std::optional<std::string> ServiceAddressFrom(const std::string& text);

struct StartOptions {
    // The service the program talks to.
    std::string serviceAddress;
    bool showHelp = false;
    // Not empty: what is wrong with the command line or the environment (the program then
    // says so and ends with exit code 2).
    std::string error;
};

// Reads the program's own arguments (without the program name): "--service URL",
// "--service=URL", "-h", "--help". The last --service wins over `environmentValue` (the
// environment variable's value, null or empty when it is not set), which wins over `builtIn`.
// With `strict`, an argument it does not know is an error; without, it is left alone (Qt's own
// options, before the application object has taken them out).
StartOptions ParseStartOptions(const std::vector<std::string>& arguments, const char* environmentValue,
                               const std::string& builtIn, bool strict);

// The text of --help.
std::string HelpText(const std::string& builtIn);

} // namespace app
