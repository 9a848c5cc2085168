#pragma once
// Pages the service benchmarks resolve, served from loopback.

#include <string>

namespace vrs::bench {

// A page of the usual shape: head metadata, navigation, article text, comments, a player
// configuration script, and the media address in a <video><source> half-way down.
inline std::string TypicalPage() {
    std::string page = R"(<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">
<title>一段视频 - 示例站</title><meta name="description" content="示例视频页面">
<meta property="og:title" content="一段视频"><meta property="og:image" content="/img/cover.jpg">
<link rel="stylesheet" href="/css/site.css"><script src="/js/vendor.js"></script></head><body>
<header><nav><ul>)";
    for (int i = 0; i < 40; ++i) {
        page += "<li class=\"nav-item\"><a href=\"/channel/" + std::to_string(i) + "\">频道 " +
                std::to_string(i) + "</a></li>";
    }
    page += "</ul></nav></header><main><article><h1>一段视频</h1>";
    int paragraph = 0;
    while (page.size() < std::size_t{28} * 1024) {
        ++paragraph;
        page += "<p class=\"text\">第 " + std::to_string(paragraph) +
                " 段：Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                "incididunt ut labore et dolore magna aliqua. <a href=\"/tag/" +
                std::to_string(paragraph) + "\">标签</a> <img src=\"/img/" + std::to_string(paragraph) +
                ".jpg\" alt=\"\"></p>\n";
    }
    page += R"(<div class="player"><video controls poster="/img/cover.jpg">
<source src="/media/clip-720p.mp4" type="video/mp4"></video></div></article><section class="comments">)";
    int comment = 0;
    while (page.size() < std::size_t{54} * 1024) {
        ++comment;
        page += "<div class=\"comment\"><span class=\"user\">用户" + std::to_string(comment) +
                "</span><p>评论内容，评论内容，评论内容。Nice video, thanks for sharing!</p>"
                "<button data-id=\"" +
                std::to_string(comment) + "\">回复</button></div>\n";
    }
    page += "</section></main><script>window.__config = {\"user\":null,\"items\":[";
    while (page.size() < 60 * 1024 - 64) {
        page +=
            "{\"id\":" + std::to_string(++comment) + ",\"title\":\"related\",\"cover\":\"\\/img\\/r.jpg\"},";
    }
    page += "{}]};</script></body></html>\n";
    return page;
}

// A small page: a title, a paragraph and the media address in a <video> tag.
inline std::string SmallPage() {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>短视频</title></head><body>
<h1>短视频</h1><p>一段很短的视频。</p><video controls src="/media/short.mp4"></video></body></html>
)";
}

// Nested markup just under the service's page limit (8 MB): every element opens inside the
// previous one and none closes. Costly for HTML parsers whose work grows with depth.
inline std::string NestedPage(std::size_t bytes = 8 * 1024 * 1024 - 4096) {
    std::string page = "<!DOCTYPE html><html><body>";
    page.reserve(bytes);
    while (page.size() + 5 <= bytes) {
        page += "<div>";
    }
    return page;
}

} // namespace vrs::bench
