#pragma once
// What video-resolver-service is told on its command line:
//
//   video-resolver-service [--listen HOST:PORT] [--timeout SECONDS] [--refuse-internal]
//                          [--max-connections N] [--max-per-client N] [--parse-threads N]
//                          [--page-memory MB] [--yt-dlp PATH | --no-yt-dlp]
//                          [--yt-dlp-processes N] [--yt-dlp-first HOST]...
//                          [--trusted-proxy ADDR]... [--stop-when-unlocked FILE] [-h | --help]

#include "service/ResolverService.h"

#include <string>
#include <vector>

namespace vrs {

struct ListenEndpoint {
    std::string host; // an IPv6 address without its brackets
    int port = 0;     // 0: a free one
};

struct CommandLine {
    ListenEndpoint listen{"127.0.0.1", 8765};
    // The service's options as given; limits.refuseInternal is set when the service refuses
    // internal addresses: told to, or listening on anything but loopback.
    ServiceOptions service;
    // False with --no-yt-dlp. When it is used and no --yt-dlp was given, service.ytDlp.program
    // is empty: the program looks for yt-dlp on PATH.
    bool useYtDlp = true;
    // Not empty: stop once nobody holds a lock on this file (video-resolver holds a shared
    // flock on it while it runs).
    std::string stopWhenUnlocked;
    bool showHelp = false;
    // Not empty: what is wrong with the command line (the program then says so with the usage
    // and ends with exit code 2).
    std::string error;
};

// Reads the program's arguments (without the program name). The first error ends reading;
// --help ends it too, whatever follows.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText();

} // namespace vrs
