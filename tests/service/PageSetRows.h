#pragma once
// The rows of the page set's table (tests/service/pages/expected.tsv), the answer a whole
// resolution must give for each, and the rows the service is known to miss today
// (known-misses.tsv). Shared by the tests and both page-set benchmarks.

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vrs::pageset {

struct Row {
    std::string page;
    std::string contentType; // as served
    std::string expect;      // "media", "among", "beyond", "hop:<kind>", "none"
    std::string answer;      // path and query (alternatives split by '|'), or "-"
    std::string set;         // tuned, unseen
    std::string needs;       // page, probe, hop, media, player, redirect
    std::string resolves;    // "-", a path and query (alternatives split by '|'), or "info:<message>"
    std::string kind;        // what the page is an example of; "-" for the rows written before kinds
};

// Failure messages name the page, not the row's bytes.
inline void PrintTo(const Row& row, std::ostream* out) {
    *out << row.page;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
    return SplitOn(line, '\t');
}

// The lines of a tab-separated table split into fields, without its comment lines ("#") and its
// header line.
inline std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
    std::vector<std::vector<std::string>> table;
    std::istringstream lines(ReadText(path));
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        if (!std::exchange(header, false)) {
            table.push_back(SplitTabs(line));
        }
    }
    return table;
}

inline std::vector<Row> LoadRows(const std::string& folder) {
    std::vector<Row> rows;
    for (auto fields : ReadTable(folder + "/expected.tsv")) {
        if (fields.size() < 6) {
            continue;
        }
        fields.resize(8, "-");
        rows.push_back(Row{fields[0], fields[1] == "-" ? "text/html" : fields[1], fields[2], fields[3],
                           fields[4], fields[5], fields[6], fields[7]});
    }
    return rows;
}

inline const std::string kNothingFound = "info:页面中没有找到视频地址";
// A row whose right answer is a failure, whatever its message (a page whose only video is on a
// streaming server the tool cannot play).
inline const std::string kAnyFailure = "info:*";

// What resolving the row's page must give: the path and query of the media address, or
// "info:<message>". A hop row gives what the page it leads to gives.
inline std::string FinalAnswer(const std::vector<Row>& rows, const Row& row, int depth = 0) {
    if (row.resolves != "-") {
        return row.resolves;
    }
    if (row.expect == "media" || row.expect == "among" || row.expect == "beyond") {
        return row.answer;
    }
    if (row.expect.starts_with("hop:") && depth < 8) {
        std::string target = row.answer.substr(0, row.answer.find('?'));
        if (target.starts_with("/pages/")) {
            target = target.substr(7);
            for (const Row& other : rows) {
                if (other.page == target) {
                    return FinalAnswer(rows, other, depth + 1);
                }
            }
        }
        return "info:(no row for " + row.answer + ")";
    }
    return kNothingFound;
}

// The Content-Type of each page, by file name.
inline std::map<std::string, std::string> PageTypes(const std::vector<Row>& rows) {
    std::map<std::string, std::string> types;
    for (const Row& row : rows) {
        types[row.page] = row.contentType;
    }
    return types;
}

// Whether `address` (absolute, on `origin`) is an answer `expected` (FinalAnswer) accepts: one of
// its '|'-separated paths, where a page names an address that is as good as another (a
// relinker and the file it leads to).
inline bool Accepts(const std::string& expected, const std::string& origin, const std::string& address) {
    if (expected.starts_with("info:")) {
        return false;
    }
    for (const std::string& path : SplitOn(expected, '|')) {
        if (origin + path == address) {
            return true;
        }
    }
    return false;
}

// The group a row is counted in: the rows written before kinds were named ("old") apart from
// the ones written with them ("new"), each tuned or unseen.
inline std::string Group(const Row& row) {
    return std::string(row.kind == "-" ? "old " : "new ") + row.set;
}

// A row the service is known to get wrong or miss today, at one level: "page" (ExaminePage's
// best candidate) or "service" (a whole resolution). The tests skip it and report it, and fail
// once it passes, so that the list only shrinks.
struct KnownMiss {
    std::string page;
    std::string level;
    std::string today; // what it answers today
};

inline std::map<std::string, KnownMiss> LoadKnownMisses(const std::string& folder, const std::string& level) {
    std::map<std::string, KnownMiss> misses;
    for (auto fields : ReadTable(folder + "/known-misses.tsv")) {
        fields.resize(3, "-");
        if (fields[1] == level) {
            misses[fields[0]] = KnownMiss{fields[0], fields[1], fields[2]};
        }
    }
    return misses;
}

} // namespace vrs::pageset
