#pragma once
// The rows of the page set's table (tests/service/pages/expected.tsv), and the answer a whole
// resolution must give for each. Shared by the tests and bench/page_set_resolve.

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vrs::pageset {

struct Row {
    std::string page;
    std::string contentType; // as served
    std::string expect;      // "media", "hop:<kind>", "none"
    std::string answer;      // path and query, or "-"
    std::string set;         // tuned, unseen
    std::string needs;       // page, probe, hop
    std::string resolves;    // "-", a path and query, or "info:<message>"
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

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

inline std::vector<Row> LoadRows(const std::string& folder) {
    std::vector<Row> rows;
    std::istringstream lines(ReadText(folder + "/expected.tsv"));
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        auto fields = SplitTabs(line);
        if (fields.size() < 6) {
            continue;
        }
        fields.resize(7, "-");
        rows.push_back(Row{fields[0], fields[1] == "-" ? "text/html" : fields[1], fields[2], fields[3],
                           fields[4], fields[5], fields[6]});
    }
    return rows;
}

inline const std::string kNothingFound = "info:页面中没有找到视频地址";

// What resolving the row's page must give: the path and query of the media address, or
// "info:<message>". A hop row gives what the page it leads to gives.
inline std::string FinalAnswer(const std::vector<Row>& rows, const Row& row, int depth = 0) {
    if (row.resolves != "-") {
        return row.resolves;
    }
    if (row.expect == "media") {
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

// The answers that only a probe can tell are media (no extension).
inline std::vector<std::string> ExtensionlessAnswers(const std::vector<Row>& rows) {
    std::vector<std::string> answers;
    for (const Row& row : rows) {
        const std::string path = row.answer.substr(0, row.answer.find('?'));
        const std::string last = path.substr(path.rfind('/') + 1);
        if (row.needs == "probe" && row.expect == "media" && last.find('.') == std::string::npos &&
            !row.answer.starts_with("/not-video/") && !row.answer.starts_with("/gone/")) {
            answers.push_back(row.answer);
        }
    }
    return answers;
}

} // namespace vrs::pageset
