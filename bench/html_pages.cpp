/*
 * Builds listing pages in memory from nothing but the arguments, so equal calls give equal bytes.
 * The plain and hostile builders put their entries between one shared UTF-8 head and tail, while
 * the marker page carries its own GB2312 markup.
 */
#include "bench/html_pages.h"

namespace kestrova::bench {
namespace {

std::string Entry(int i) {
    // The day cycles through 10 to 29, so it stays two digits and a real date: i = 25 gives
    // 2021-03-15.
    return "<li><span class=\"date\">2021-03-" + std::to_string(10 + i % 20) +
           "</span><a href=\"/files/2021/" + std::to_string(i) +
           ".docx\" target=\"_blank\">\xE5\x8F\x91\xE6\x98\x8E\xE4\xB8\x93\xE5\x88\xA9\xE8\xAF\xB7"
           "\xE6\xB1\x82\xE4\xB9\xA6 " +  // 发明专利请求书
           std::to_string(i) +
           "</a></li>\n";
}

constexpr std::string_view kHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><ul class=\"list\">\n";
constexpr std::string_view kTail = "</ul></body></html>\n";

}  // namespace

std::string PlainHtmlPage(int entries) {
    std::string page(kHead);
    for (int i = 0; i < entries; ++i) page += Entry(i);
    page += kTail;
    return page;
}

std::string PlainHtmlPageOfSize(std::size_t bytes) {
    std::string page(kHead);
    // The tail is counted before it is added, so the page reaches `bytes` and overshoots by less
    // than one entry; a tiny target gives an empty list.
    for (int i = 0; page.size() + kTail.size() < bytes; ++i) page += Entry(i);
    page += kTail;
    return page;
}

std::string HostileHtmlPage(std::string_view kind) {
    std::string page(kHead);
    if (kind == "nested") {
        // Never closed, so the link sits a million levels deep.
        for (int i = 0; i < 1'000'000; ++i) page += "<div>";
        page += "<li><a href=\"/f/deep.doc\">x</a></li>";
    } else if (kind == "links") {
        for (int i = 0; i < 1'000'000; ++i) page += "<li><a href=\"/f/one.doc\">x</a></li>";
    } else {
        // Any other kind also gets this page.
        page += "<li><a href=\"/f/long.doc\" title=\"";
        page.append(std::size_t{1} << 20, 'x');
        page += "\">";
        // 349,525 characters of three bytes each: 1,048,575 bytes, with none cut short.
        for (int i = 0; i < (1 << 20) / 3; ++i) page += "\xE8\xA1\xA8";  // 表
        page += "</a></li>";
    }
    page += kTail;
    return page;
}

std::string MarkerPage(int entries) {
    std::string page =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
        "</head><body><div class=\"more3 a07\"></div>\r\n<ul>\r\n"
        "<li><span class=\"time2\">08-01-15</span><a href=\"/q.doc\" class=a01>"
        "\xC8\xA8\xC0\xFB\xD2\xAA\xC7\xF3\xCA\xE9</a></li>\r\n";  // 权利要求书
    // These follow the fixed entry above, so 0 still leaves one link.
    for (int i = 0; i < entries; ++i) {
        page += "<li><span class=\"time2\">08-01-" + std::to_string(10 + i % 20) +
                "</span><a href=\"/sipo2008/bgxz/" + std::to_string(i) +
                ".doc\" target=\"_blank\" class=a01>\xB1\xED\xB8\xF1" + std::to_string(i) +
                "</a></li>\r\n";
    }
    page += "</ul>\r\n<div class=\"clear\"></div></body></html>";
    return page;
}

}  // namespace kestrova::bench
