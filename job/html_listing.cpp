#include "job/html_listing.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "text/ascii.h"
#include "text/charset.h"

namespace kestrova {
namespace {

// ---- Characters ------------------------------------------------------------------------

// The code point that starts at `at` and its length in bytes. The text is UTF-8 (the parser
// gives nothing else); a stray byte is taken as one character of its own value.
std::pair<char32_t, std::size_t> CodePointAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t value = lead;
    if (lead >= 0xF0) {
        length = 4;
        value = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        value = lead & 0x1FU;
    }
    if (length == 1 || at + length > text.size()) return {lead, 1};
    for (std::size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3FU);
    }
    return {value, length};
}

// Blanks as a reader sees them: ASCII white space, every control character (C0, DEL, C1),
// the no-break and ideographic spaces and Unicode's other spaces. Runs of them are one space.
bool IsBlankLike(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters that are dropped: the bidirectional marks, embeddings, overrides and isolates
// (which could make a name read backwards), zero-width space and the byte order mark.
bool IsDropped(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// White space runs become one space, trimmed; dropped characters go.
std::string Normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = CodePointAt(text, at);
        if (IsBlankLike(c)) {
            blank = !out.empty();
        } else if (!IsDropped(c)) {
            if (blank) out += ' ';
            blank = false;
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::size_t CountCodePoints(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    }));
}

bool EqualsAnyNoCase(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return ascii::EqualsNoCase(text, word); });
}

// ---- Dates -----------------------------------------------------------------------------

struct DateHit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string stamp;
};

std::size_t DigitsFrom(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && ascii::IsDigit(text[end])) ++end;
    return end - at;
}

int Number(std::string_view digits) {
    int value = 0;
    for (const char d : digits) value = value * 10 + (d - '0');
    return value;
}

std::size_t SkipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
}

bool HasAt(std::string_view text, std::size_t at, std::string_view word) {
    return text.substr(at, word.size()) == word;
}

std::optional<std::string> StampOf(int year, int month, int day) {
    if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    char stamp[9];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", year, month, day);
    return std::string(stamp, 8);
}

// A date that starts at `at`, the first of a run of digits, whose year run is `year_digits`.
std::optional<DateHit> DateAt(std::string_view text, std::size_t at, std::size_t year_digits) {
    constexpr std::string_view kYear = "\xE5\xB9\xB4";   // 年
    constexpr std::string_view kMonth = "\xE6\x9C\x88";  // 月
    constexpr std::string_view kDay = "\xE6\x97\xA5";    // 日
    const std::size_t after_year = at + year_digits;
    if (after_year >= text.size()) return std::nullopt;
    const char separator = text[after_year];
    std::size_t month_at = 0;
    std::size_t month_digits = 0;
    std::size_t day_at = 0;
    std::size_t day_digits = 0;
    std::size_t end = 0;
    if (year_digits == 2 ||
        ((separator == '-' || separator == '/' || separator == '.') && year_digits == 4)) {
        // yyyy-m-d, yyyy/m/d, yyyy.m.d, or the old page's yy-mm-dd, one separator throughout.
        if (year_digits == 2 && separator != '-') return std::nullopt;
        month_at = after_year + 1;
        month_digits = DigitsFrom(text, month_at);
        if (month_at + month_digits >= text.size() || text[month_at + month_digits] != separator) {
            return std::nullopt;
        }
        day_at = month_at + month_digits + 1;
        day_digits = DigitsFrom(text, day_at);
        end = day_at + day_digits;
        if (year_digits == 2 && (month_digits != 2 || day_digits != 2)) return std::nullopt;
    } else if (year_digits == 4) {
        // yyyy年m月d日, spaces allowed around the numbers.
        std::size_t next = SkipSpaces(text, after_year);
        if (!HasAt(text, next, kYear)) return std::nullopt;
        month_at = SkipSpaces(text, next + kYear.size());
        month_digits = DigitsFrom(text, month_at);
        next = SkipSpaces(text, month_at + month_digits);
        if (!HasAt(text, next, kMonth)) return std::nullopt;
        day_at = SkipSpaces(text, next + kMonth.size());
        day_digits = DigitsFrom(text, day_at);
        end = day_at + day_digits;
        if (const std::size_t tail = SkipSpaces(text, end); HasAt(text, tail, kDay)) {
            end = tail + kDay.size();
        }
    } else {
        return std::nullopt;
    }
    if (month_digits < 1 || month_digits > 2 || day_digits < 1 || day_digits > 2) {
        return std::nullopt;
    }
    if (end < text.size() && ascii::IsDigit(text[end])) return std::nullopt;
    int year = Number(text.substr(at, year_digits));
    if (year_digits == 2) year += 2000;
    auto stamp = StampOf(year, Number(text.substr(month_at, month_digits)),
                         Number(text.substr(day_at, day_digits)));
    if (!stamp) return std::nullopt;
    return DateHit{at, end, std::move(*stamp)};
}

// The first date at or after `from`. Each run of digits is looked at once from its start, so
// the search is linear in the text.
std::optional<DateHit> FindDate(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size()) {
        if (!ascii::IsDigit(text[at])) {
            ++at;
            continue;
        }
        const std::size_t run = DigitsFrom(text, at);
        if (auto hit = DateAt(text, at, run)) return hit;
        at += run;
    }
    return std::nullopt;
}

std::string RemoveDates(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    while (auto hit = FindDate(text, from)) {
        out.append(text.substr(from, hit->begin - from));
        out += ' ';
        from = hit->end;
    }
    out.append(text.substr(from));
    return out;
}

// ---- Titles ----------------------------------------------------------------------------

constexpr std::array<std::string_view, 13> kDocumentExtensions{
    "doc", "docx", "pdf", "xls", "xlsx", "wps", "et", "rtf", "odt", "ods", "zip", "rar", "7z"};

constexpr std::pair<std::string_view, std::string_view> kBrackets[] = {
    {"(", ")"},
    {"[", "]"},
    {"<", ">"},
    {"\xEF\xBC\x88", "\xEF\xBC\x89"},  // （ ）
    {"\xE3\x80\x90", "\xE3\x80\x91"},  // 【 】
    {"\xE3\x80\x8A", "\xE3\x80\x8B"},  // 《 》
    {"\xE3\x80\x8C", "\xE3\x80\x8D"},  // 「 」
    {"\xE3\x80\x94", "\xE3\x80\x95"},  // 〔 〕
};

// One pair of brackets around the whole text goes: "【下载】" reads as 下载.
std::string_view Unbracketed(std::string_view text) {
    for (const auto& [open, close] : kBrackets) {
        if (text.size() > open.size() + close.size() && text.starts_with(open) &&
            text.ends_with(close)) {
            return ascii::TrimIf(text.substr(open.size(), text.size() - open.size() - close.size()),
                                 [](char c) { return c == ' '; });
        }
    }
    return text;
}

// Link texts that say what to do with a document, not which it is.
bool IsActionWord(std::string_view text) {
    return EqualsAnyNoCase(Unbracketed(text),
                           {"\xE4\xB8\x8B\xE8\xBD\xBD",                          // 下载
                            "\xE7\x82\xB9\xE5\x87\xBB\xE4\xB8\x8B\xE8\xBD\xBD",  // 点击下载
                            "\xE4\xB8\x8B\xE8\xBD\xBD\xE6\x96\x87\xE4\xBB\xB6",  // 下载文件
                            "\xE6\x96\x87\xE4\xBB\xB6\xE4\xB8\x8B\xE8\xBD\xBD",  // 文件下载
                            "\xE9\x99\x84\xE4\xBB\xB6",                          // 附件
                            "\xE9\x99\x84\xE4\xBB\xB6\xE4\xB8\x8B\xE8\xBD\xBD",  // 附件下载
                            "\xE4\xB8\x8B\xE8\xBD\xBD\xE9\x99\x84\xE4\xBB\xB6",  // 下载附件
                            "\xE7\x82\xB9\xE6\xAD\xA4\xE4\xB8\x8B\xE8\xBD\xBD",  // 点此下载
                            "\xE7\xAB\x8B\xE5\x8D\xB3\xE4\xB8\x8B\xE8\xBD\xBD",  // 立即下载
                            "\xE6\x9F\xA5\xE7\x9C\x8B",                          // 查看
                            "\xE7\x82\xB9\xE5\x87\xBB\xE6\x9F\xA5\xE7\x9C\x8B",  // 点击查看
                            "\xE8\xAF\xA6\xE6\x83\x85",                          // 详情
                            "\xE7\x82\xB9\xE5\x87\xBB",                          // 点击
                            "\xE8\xBF\x99\xE9\x87\x8C",                          // 这里
                            "\xE6\xAD\xA4\xE5\xA4\x84",                          // 此处
                            "download",
                            "click here",
                            "here",
                            "word",
                            "pdf",
                            "excel",
                            "word\xE7\x89\x88",
                            "pdf\xE7\x89\x88",
                            "excel\xE7\x89\x88"});  // word版 pdf版 excel版
}

bool IsDocumentExtensionText(std::string_view text) {
    text = Unbracketed(text);
    if (text.starts_with('.')) text.remove_prefix(1);
    return IsDocumentExtension(text);
}

// "12KB", "1.5 MB", "300字节": a file's size.
bool IsSize(std::string_view text) {
    std::size_t at = DigitsFrom(text, 0);
    if (at == 0) return false;
    if (at < text.size() && text[at] == '.') at += 1 + DigitsFrom(text, at + 1);
    const std::string_view unit = ascii::TrimBlanks(text.substr(at));
    return EqualsAnyNoCase(unit,
                           {"b", "k", "kb", "m", "mb", "g", "gb", "\xE5\xAD\x97\xE8\x8A\x82"});
}

// Nothing but digits, spaces and ASCII punctuation.
bool IsOnlyDigitsAndPunctuation(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !ascii::IsAlpha(c);
    });
}

// Drops brackets left holding nothing but spaces ("说明书（）" after its date went), in one
// pass, so that nested empty brackets cost no more than the text.
std::string DropEmptyBrackets(std::string_view text) {
    std::string out;
    std::vector<std::pair<std::size_t, std::size_t>> open;  // where in out, which pair
    for (std::size_t at = 0; at < text.size();) {
        bool matched = false;
        for (std::size_t pair = 0; pair < std::size(kBrackets) && !matched; ++pair) {
            const auto& [opening, closing] = kBrackets[pair];
            if (HasAt(text, at, opening)) {
                open.emplace_back(out.size(), pair);
                out.append(opening);
                at += opening.size();
                matched = true;
            } else if (HasAt(text, at, closing)) {
                const bool empty_inside =
                    !open.empty() && open.back().second == pair &&
                    out.find_first_not_of(' ', open.back().first + opening.size()) ==
                        std::string::npos;
                if (empty_inside) {
                    out.resize(open.back().first);
                    open.pop_back();
                } else {
                    if (!open.empty() && open.back().second == pair) open.pop_back();
                    out.append(closing);
                }
                at += closing.size();
                matched = true;
            }
        }
        if (!matched) out += text[at++];
    }
    return out;
}

// Separators that never end a title: spaces, dashes, colons, bars, commas, bullets.
bool IsEndSeparator(std::string_view text, std::size_t at, std::size_t length) {
    static constexpr std::array<std::string_view, 14> kSeparators{" ",
                                                                  "-",
                                                                  "_",
                                                                  ":",
                                                                  "|",
                                                                  ",",
                                                                  ";",
                                                                  "/",
                                                                  "\xEF\xBC\x9A",   // ：
                                                                  "\xEF\xBC\x8C",   // ，
                                                                  "\xEF\xBC\x9B",   // ；
                                                                  "\xE3\x80\x81",   // 、
                                                                  "\xC2\xB7",       // ·
                                                                  "\xE2\x80\x94"};  // —
    const std::string_view piece = text.substr(at, length);
    return std::find(kSeparators.begin(), kSeparators.end(), piece) != kSeparators.end();
}

std::string_view TrimSeparators(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = CodePointAt(text, 0);
        if (!IsEndSeparator(text, 0, length)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) --start;
        if (!IsEndSeparator(text, start, text.size() - start)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// "申请书.docx" is titled 申请书: the name's own extension says nothing a reader needs.
std::string_view WithoutDocumentExtension(std::string_view text) {
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return text;
    if (!IsDocumentExtension(text.substr(dot + 1))) return text;
    return text.substr(0, dot);
}

// A title as a name: no dates, no brackets left empty, no extension, no separators at its ends.
std::string CleanTitle(std::string_view text) {
    std::string clean = Normalize(DropEmptyBrackets(Normalize(RemoveDates(text))));
    clean = std::string(TrimSeparators(WithoutDocumentExtension(clean)));
    return std::string(TrimSeparators(clean));
}

// Labels of the columns a title is not: "发布日期：2020-01-01", "大小: 12KB".
std::string RemoveLabels(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kLabels{
        "\xE5\x8F\x91\xE5\xB8\x83\xE6\x97\xA5\xE6\x9C\x9F",  // 发布日期
        "\xE5\x8F\x91\xE5\xB8\x83\xE6\x97\xB6\xE9\x97\xB4",  // 发布时间
        "\xE6\x9B\xB4\xE6\x96\xB0\xE6\x97\xA5\xE6\x9C\x9F",  // 更新日期
        "\xE6\x9B\xB4\xE6\x96\xB0\xE6\x97\xB6\xE9\x97\xB4",  // 更新时间
        "\xE6\x97\xA5\xE6\x9C\x9F",                          // 日期
        "\xE6\x97\xB6\xE9\x97\xB4",                          // 时间
        "\xE5\xA4\xA7\xE5\xB0\x8F"};                         // 大小
    std::string out(text);
    for (const std::string_view label : kLabels) {
        for (const std::string_view colon :
             {std::string_view(":"), std::string_view("\xEF\xBC\x9A")}) {
            const std::string word = std::string(label) + std::string(colon);
            std::size_t at = 0;
            while ((at = out.find(word, at)) != std::string::npos)
                out.replace(at, word.size(), " ");
        }
    }
    return out;
}

// A leading serial number: "1.", "2、", "(3)", "（四）", "一、".
std::string_view WithoutSerial(std::string_view text) {
    static constexpr std::array<std::string_view, 10> kChineseNumerals{
        "\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89", "\xE5\x9B\x9B", "\xE4\xBA\x94",
        "\xE5\x85\xAD", "\xE4\xB8\x83", "\xE5\x85\xAB", "\xE4\xB9\x9D", "\xE5\x8D\x81"};
    const auto numeral_at = [&](std::size_t at) -> std::size_t {
        if (const std::size_t digits = DigitsFrom(text, at); digits > 0) return digits;
        std::size_t length = 0;
        for (bool more = true; more;) {
            more = false;
            for (const std::string_view numeral : kChineseNumerals) {
                if (HasAt(text, at + length, numeral)) {
                    length += numeral.size();
                    more = true;
                }
            }
        }
        return length;
    };
    for (const auto& [open, close] : kBrackets) {
        if (!text.starts_with(open)) continue;
        const std::size_t numeral = numeral_at(open.size());
        if (numeral > 0 && HasAt(text, open.size() + numeral, close)) {
            return text.substr(open.size() + numeral + close.size());
        }
    }
    const std::size_t numeral = numeral_at(0);
    if (numeral == 0) return text;
    for (const std::string_view mark :
         {std::string_view("."), std::string_view("\xE3\x80\x81"), std::string_view("\xEF\xBC\x8E"),
          std::string_view(")"), std::string_view("\xEF\xBC\x89"), std::string_view(" ")}) {
        // The mark must follow the number, and no digit the mark: "1.5倍" is no serial.
        const std::size_t rest = numeral + mark.size();
        if (HasAt(text, numeral, mark) && (rest >= text.size() || !ascii::IsDigit(text[rest]))) {
            return text.substr(rest);
        }
    }
    return text;
}

// ---- Addresses -------------------------------------------------------------------------

// A link as the request needs it: surrounding blanks and inner tabs and line breaks gone, as
// browsers do, and every byte past ASCII %-encoded from its UTF-8.
std::string LinkBytes(std::string_view href) {
    href = ascii::TrimIf(href, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    std::string out;
    out.reserve(href.size());
    for (const char c : href) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (byte >= 0x80 || byte == ' ') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[byte >> 4U];
            out += kHex[byte & 0x0FU];
        } else {
            out += c;
        }
    }
    return out;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size() && ascii::HexValue(text[at + 1]) >= 0 &&
            ascii::HexValue(text[at + 2]) >= 0) {
            out += static_cast<char>(ascii::HexValue(text[at + 1]) * 16 +
                                     ascii::HexValue(text[at + 2]));
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

// The last segment of an address's path, "a.doc" of "/x/a.doc?y".
std::string_view FileNameOf(std::string_view target) {
    target = target.substr(0, target.find('?'));
    const auto slash = target.rfind('/');
    return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

// The document extension of a path, lower case, or nullopt when it names no document (a
// page, a folder, a script).
std::optional<std::string> DocumentExtensionOf(std::string_view target) {
    const std::string_view name = FileNameOf(target);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension = ascii::Lower(name.substr(dot + 1));
    if (!IsDocumentExtension(extension)) return std::nullopt;
    return extension;
}

bool HasToken(std::string_view list, std::string_view token) {
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && ascii::IsBlank(list[at])) ++at;
        std::size_t end = at;
        while (end < list.size() && !ascii::IsBlank(list[end])) ++end;
        if (ascii::EqualsNoCase(list.substr(at, end - at), token)) return true;
        at = end;
    }
    return false;
}

// Words that lead to the next page of a list.
bool IsNextPageText(std::string_view text) {
    if (text == "\xE2\x80\xBA" || text == "\xC2\xBB") return true;  // › »
    // "下一页 >", "Next »", "[下一页]": the word with its arrows and brackets.
    static constexpr std::array<std::string_view, 5> kArrows{"\xE2\x80\xBA", "\xC2\xBB", ">", " ",
                                                             "\xE2\x86\x92"};
    std::string_view word = text;
    for (bool more = true; more;) {
        const std::size_t before = word.size();
        for (const std::string_view arrow : kArrows) {
            while (word.starts_with(arrow)) word.remove_prefix(arrow.size());
            while (word.ends_with(arrow)) word.remove_suffix(arrow.size());
        }
        word = Unbracketed(word);
        more = word.size() != before;
    }
    return EqualsAnyNoCase(word, {"\xE4\xB8\x8B\xE4\xB8\x80\xE9\xA1\xB5",  // 下一页
                                  "\xE4\xB8\x8B\xE9\xA1\xB5",              // 下页
                                  "\xE5\x90\x8E\xE9\xA1\xB5",              // 后页
                                  "next", "next page"});
}

// ---- Charsets --------------------------------------------------------------------------

// The charset parameter of a Content-Type value ("text/html; charset=gb2312").
std::optional<std::string> CharsetParameter(std::string_view type) {
    std::size_t at = type.find(';');
    while (at != std::string_view::npos) {
        const std::size_t next = type.find(';', at + 1);
        const std::string_view parameter = ascii::TrimBlanks(
            type.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        const auto equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            ascii::EqualsNoCase(ascii::TrimBlanks(parameter.substr(0, equals)), "charset")) {
            if (auto name = CharsetName(parameter.substr(equals + 1))) return name;
        }
        at = next;
    }
    return std::nullopt;
}

struct ParserFree {
    void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};
using ParserContext = std::unique_ptr<htmlParserCtxt, ParserFree>;

void InitialiseParser() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string_view Text(const xmlChar* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

std::optional<std::string_view> Attribute(const xmlChar** attributes, std::string_view name) {
    if (attributes == nullptr) return std::nullopt;
    for (const xmlChar** at = attributes; *at != nullptr; at += 2) {
        if (Text(at[0]) == name) return Text(at[1]);
    }
    return std::nullopt;
}

// A parser over `bytes` that calls `handler`'s element and text callbacks and builds no tree.
// `encoding` is the bytes' charset as the parser knows it; the page's own <meta> is ignored.
ParserContext SaxParser(std::string_view bytes, const htmlSAXHandler& handler, void* user,
                        xmlCharEncoding encoding) {
    InitialiseParser();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    ParserContext context(htmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!context || context->sax == nullptr) return nullptr;
    std::memcpy(context->sax, &handler, sizeof handler);
    context->userData = user;
    htmlCtxtUseOptions(context.get(), HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                          HTML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(context.get(), encoding);
    return context;
}

// The charset a page's <meta> declares, read by the parser from the page's head as Latin-1
// (every charset a page can declare itself in writes its markup in ASCII).
class MetaCharset {
  public:
    static std::optional<std::string> Of(std::string_view page) {
        // The declaration belongs in the first bytes of the head; the rest is not read.
        constexpr std::size_t kHeadBytes = std::size_t{16} * 1024;
        MetaCharset reader;
        htmlSAXHandler handler{};
        handler.startElement = &MetaCharset::OnStart;
        ParserContext context =
            SaxParser(page.substr(0, kHeadBytes), handler, &reader, XML_CHAR_ENCODING_8859_1);
        if (!context) return std::nullopt;
        reader.context_ = context.get();
        htmlParseDocument(context.get());
        return reader.found_;
    }

  private:
    static void OnStart(void* user, const xmlChar* name, const xmlChar** attributes) {
        auto& reader = *static_cast<MetaCharset*>(user);
        const std::string_view tag = Text(name);
        if (tag == "body") {
            xmlStopParser(reader.context_);
            return;
        }
        if (tag != "meta") return;
        std::optional<std::string> found;
        if (const auto charset = Attribute(attributes, "charset")) {
            found = CharsetName(*charset);
        } else if (const auto equiv = Attribute(attributes, "http-equiv");
                   equiv && ascii::EqualsNoCase(ascii::TrimBlanks(*equiv), "content-type")) {
            if (const auto content = Attribute(attributes, "content")) {
                found = CharsetParameter(*content);
            }
        }
        if (!found) return;
        // A page that could declare itself in ASCII is no UTF-16 page: browsers read it as UTF-8.
        if (found->starts_with("UTF-16")) found = "UTF-8";
        reader.found_ = std::move(found);
        xmlStopParser(reader.context_);
    }

    htmlParserCtxtPtr context_ = nullptr;
    std::optional<std::string> found_;
};

// A page's charset, and its text when it had to be converted to UTF-8: a UTF-8 page is read
// from its own bytes, without a copy.
struct DecodedPage {
    std::string charset;
    std::optional<std::string> converted;
};

DecodedPage DecodePage(ByteView page, std::string_view content_type) {
    const auto decode = [&](const std::optional<std::string>& name,
                            ByteView bytes) -> std::optional<DecodedPage> {
        if (!name) return std::nullopt;
        if (*name == "UTF-8" && IsValidUtf8(bytes)) return DecodedPage{*name, std::nullopt};
        auto text = DecodeToUtf8(bytes, *name);
        if (!text) return std::nullopt;
        return DecodedPage{*name, std::move(text)};
    };
    if (auto read = decode(CharsetParameter(content_type), page)) return std::move(*read);
    if (auto read = decode(MetaCharset::Of(page), page)) return std::move(*read);
    if (page.starts_with("\xEF\xBB\xBF")) {
        if (auto read = decode("UTF-8", page.substr(3))) return std::move(*read);
    }
    if (page.starts_with("\xFF\xFE")) {
        if (auto read = decode("UTF-16LE", page.substr(2))) return std::move(*read);
    }
    if (page.starts_with("\xFE\xFF")) {
        if (auto read = decode("UTF-16BE", page.substr(2))) return std::move(*read);
    }
    if (IsValidUtf8(page)) return {"UTF-8", std::nullopt};
    if (auto read = decode("GB18030", page)) return std::move(*read);
    // The parser must be given valid UTF-8: a bad byte would make it read the rest as Latin-1.
    if (auto read = decode("UTF-8", page)) return std::move(*read);
    return {"UTF-8", std::string()};
}

// ---- The reader ------------------------------------------------------------------------

// What an element is to the reader.
enum class Role : std::uint8_t {
    kOther,
    kEntry,   // li, tr, p, dd, dt: the entry of the links inside it
    kBlock,   // another block: the entry of links that have none of the above
    kAnchor,  // a
    kMute,    // script, style and the like: text nobody reads
};

enum class Tag : std::uint8_t { kOther, kDefinitionTerm, kDefinition };

struct ElementKind {
    Role role = Role::kOther;
    bool separates = false;  // a block boundary: its text and the next are different pieces
    Tag tag = Tag::kOther;
};

ElementKind KindOf(std::string_view tag) {
    // Looked up once per element of the page, so a table rather than a row of comparisons.
    static const std::unordered_map<std::string_view, ElementKind> kKinds = [] {
        std::unordered_map<std::string_view, ElementKind> kinds;
        for (const std::string_view entry : {"li", "tr", "p"}) kinds[entry] = {Role::kEntry, true};
        kinds["dt"] = {Role::kEntry, true, Tag::kDefinitionTerm};
        kinds["dd"] = {Role::kEntry, true, Tag::kDefinition};
        for (const std::string_view block :
             {"div",   "td",    "th",    "section",    "article", "header",     "footer",
              "main",  "aside", "nav",   "blockquote", "center",  "form",       "table",
              "tbody", "thead", "tfoot", "ul",         "ol",      "dl",         "h1",
              "h2",    "h3",    "h4",    "h5",         "h6",      "figcaption", "caption"}) {
            kinds[block] = {Role::kBlock, true};
        }
        kinds["a"] = {Role::kAnchor, false};
        for (const std::string_view muted :
             {"script", "style", "noscript", "template", "textarea", "select", "title", "iframe"}) {
            kinds[muted] = {Role::kMute, false};
        }
        for (const std::string_view line : {"br", "hr", "img"}) kinds[line] = {Role::kOther, true};
        return kinds;
    }();
    const auto found = kKinds.find(tag);
    return found == kKinds.end() ? ElementKind{} : found->second;
}

// Between the text of two blocks in the reader's text: never a character of a page's text,
// whose control characters are taken as spaces.
constexpr char kBoundary = '\x1F';

class ListingReader {
  public:
    ListingReader(const HttpAddress& address) : page_address_(address) {}

    // Reads the page; `owner`, the converted text `utf8` views if any, is freed once the
    // parser holds its own copy.
    void Read(std::string_view utf8, std::optional<std::string>& owner) {
        htmlSAXHandler handler{};
        handler.startElement = &ListingReader::OnStart;
        handler.endElement = &ListingReader::OnEnd;
        handler.characters = &ListingReader::OnText;
        handler.ignorableWhitespace = &ListingReader::OnText;
        handler.cdataBlock = &ListingReader::OnMutedText;
        ParserContext context = SaxParser(utf8, handler, this, XML_CHAR_ENCODING_UTF8);
        owner.reset();
        if (context) htmlParseDocument(context.get());
        // A reading cut short (elements nested too deep) leaves elements open: their links
        // still get their entries.
        while (!stack_.empty()) Close();
    }

    HtmlListingPage Result() && {
        HtmlListingPage page;
        std::erase_if(forms_, [](const HtmlForm& form) { return form.title.empty(); });
        page.forms = std::move(forms_);
        page.next = rel_next_ ? std::move(rel_next_) : std::move(text_next_);
        return page;
    }

  private:
    // What a form's title and stamp are still to be made of.
    struct Pending {
        std::string title_attribute;  // normalized
        std::string link_text;        // normalized, once the link has ended
        std::string file_name;        // the address's last segment, %-decoded
        bool in_entry = false;        // waits for an enclosing entry or block to end
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Frame {
        ElementKind kind;
        int nearest_entry = -1;  // the index in stack_ of the innermost entry open here
        int nearest_block = -1;
        std::size_t text_start = 0;
        std::size_t form = kNone;        // anchors: the form this link offers
        std::size_t page_link = kNone;   // anchors: where a page link leads, in page_links_
        std::vector<std::size_t> forms;  // entries and blocks: the forms waiting for their end
    };

    // Elements nested deeper than this are read as part of the one that holds them: a page
    // of a million nested elements costs no more than its bytes.
    static constexpr std::size_t kMostNested = 256;

    static void OnStart(void* user, const xmlChar* name, const xmlChar** attributes) {
        static_cast<ListingReader*>(user)->Open(Text(name), attributes);
    }
    static void OnEnd(void* user, const xmlChar*) { static_cast<ListingReader*>(user)->Close(); }
    static void OnText(void* user, const xmlChar* text, int length) {
        static_cast<ListingReader*>(user)->Append(std::string_view(
            reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
    }
    static void OnMutedText(void*, const xmlChar*, int) {}

    void Append(std::string_view text) {
        if (muted_ > 0 || holders_ == 0) return;
        const std::size_t from = text_.size();
        text_.append(text);
        // A control character of the page is a blank, never a boundary.
        std::replace_if(
            text_.begin() + static_cast<std::ptrdiff_t>(from), text_.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    }

    void Separate() {
        if (holders_ > 0 && (text_.empty() || text_.back() != kBoundary)) text_ += kBoundary;
    }

    void Open(std::string_view tag, const xmlChar** attributes) {
        const ElementKind kind = KindOf(tag);
        if (tag == "base" && !base_) {
            if (const auto href = Attribute(attributes, "href")) {
                base_ = ResolveAddress(&page_address_, LinkBytes(*href));
            }
        }
        if (tag == "link" && !rel_next_) {
            const auto rel = Attribute(attributes, "rel");
            const auto href = Attribute(attributes, "href");
            if (rel && href && HasToken(*rel, "next")) rel_next_ = Resolve(*href);
        }
        if (stack_.size() >= kMostNested) {
            ++untracked_;
            // Its link still counts, titled by its entry.
            if (kind.role == Role::kAnchor) {
                Frame link;
                link.nearest_entry = stack_.back().nearest_entry;
                link.nearest_block = stack_.back().nearest_block;
                OpenLink(link, attributes);
                if (link.form != kNone && !pending_.at(link.form).in_entry)
                    Finish(link.form, "", "");
                if (link.page_link != kNone) page_links_.pop_back();
            }
            return;
        }
        if (kind.separates) Separate();
        Frame frame;
        frame.kind = kind;
        frame.nearest_entry = stack_.empty() ? -1 : stack_.back().nearest_entry;
        frame.nearest_block = stack_.empty() ? -1 : stack_.back().nearest_block;
        const int index = static_cast<int>(stack_.size());
        if (kind.role == Role::kEntry) frame.nearest_entry = index;
        if (kind.role == Role::kBlock) frame.nearest_block = index;
        if (kind.role == Role::kMute) ++muted_;
        if (Holds(kind.role)) ++holders_;
        frame.text_start = text_.size();
        if (kind.role == Role::kAnchor) OpenLink(frame, attributes);
        stack_.push_back(std::move(frame));
    }

    void OpenLink(Frame& frame, const xmlChar** attributes) {
        const auto href = Attribute(attributes, "href");
        if (!href) return;
        auto target = Resolve(*href);
        if (!target) return;
        if (!rel_next_) {
            if (const auto rel = Attribute(attributes, "rel"); rel && HasToken(*rel, "next")) {
                rel_next_ = target;
            }
        }
        const auto extension = DocumentExtensionOf(target->target);
        if (!extension) {
            if (!text_next_) {
                frame.page_link = page_links_.size();
                page_links_.push_back(std::move(*target));
            }
            return;
        }
        // The same document however its host is written: the address names it in lower case.
        target->host = ascii::Lower(target->host);
        HtmlForm form;
        form.address = AbsoluteForm(*target);
        if (seen_.contains(form.address)) return;
        form.extension = *extension;
        Pending pending;
        pending.file_name = PercentDecoded(FileNameOf(target->target));
        if (const auto title = Attribute(attributes, "title")) {
            pending.title_attribute = Normalize(*title);
        }
        frame.form = forms_.size();
        forms_.push_back(std::move(form));
        seen_.insert(forms_.back().address);  // a deque's elements stay where they are
        const int entry = frame.nearest_entry >= 0 ? frame.nearest_entry : frame.nearest_block;
        if (entry >= 0) {
            pending.in_entry = true;
            stack_[static_cast<std::size_t>(entry)].forms.push_back(frame.form);
        }
        pending_.emplace(frame.form, std::move(pending));
    }

    std::optional<HttpAddress> Resolve(std::string_view href) const {
        // The same link again (a page that names one document a million times) resolves the
        // same.
        const std::string bytes = LinkBytes(href);
        if (last_link_ && last_link_->first == bytes) return last_link_->second;
        auto resolved = ResolveAddress(base_ ? &*base_ : &page_address_, bytes);
        last_link_ = std::pair{bytes, resolved};
        return resolved;
    }

    void Close() {
        if (untracked_ > 0) {
            --untracked_;
            return;
        }
        if (stack_.empty()) return;
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        const std::string_view text = std::string_view(text_).substr(frame.text_start);
        if (frame.kind.role == Role::kAnchor) CloseLink(frame, text);
        if (frame.kind.tag == Tag::kDefinitionTerm) last_term_ = TitleFromEntry(text);
        if (!frame.forms.empty()) CloseEntry(frame, text);
        if (frame.kind.role == Role::kMute) --muted_;
        if (Holds(frame.kind.role)) --holders_;
        if (frame.kind.separates) Separate();
        // Text no open element will ask for again.
        if (holders_ == 0) text_.clear();
    }

    void CloseLink(const Frame& frame, std::string_view raw) {
        std::string text = Normalize(raw);
        if (IsActionWord(text)) {
            // Not a title for the entry either: the words go, as one boundary.
            std::fill(text_.begin() + static_cast<std::ptrdiff_t>(frame.text_start), text_.end(),
                      kBoundary);
        }
        if (frame.page_link != kNone) {
            if (!text_next_ && IsNextPageText(text)) text_next_ = std::move(page_links_.back());
            page_links_.pop_back();
        }
        if (frame.form == kNone) return;
        Pending& pending = pending_.at(frame.form);
        pending.link_text = std::move(text);
        if (!pending.in_entry) Finish(frame.form, pending.link_text, "");
    }

    // Gives the waiting forms their stamps and titles from the entry's text. A form whose
    // entry names no title waits for the next enclosing entry or block.
    void CloseEntry(Frame& frame, std::string_view text) {
        std::optional<std::string> entry_title;
        // A definition's term names what its description offers.
        if (frame.kind.tag == Tag::kDefinition) {
            entry_title = TitleFromEntry(text);
            if (entry_title->empty()) entry_title = last_term_;
        }
        const int outer = stack_.empty()                     ? -1
                          : stack_.back().nearest_entry >= 0 ? stack_.back().nearest_entry
                                                             : stack_.back().nearest_block;
        for (const std::size_t form : frame.forms) {
            const Pending& pending = pending_.at(form);
            // The innermost entry with a date dates the form.
            if (forms_[form].stamp.empty()) {
                if (auto date = FindDate(text, 0)) forms_[form].stamp = std::move(date->stamp);
            }
            if (OwnTitle(pending)) {
                Finish(form, text, "");
                continue;
            }
            if (!entry_title) entry_title = TitleFromEntry(text);
            if (entry_title->empty() && outer >= 0) {
                stack_[static_cast<std::size_t>(outer)].forms.push_back(form);
                continue;
            }
            Finish(form, text, *entry_title);
        }
    }

    // The title the link gives itself: its title attribute, else its text.
    std::optional<std::string> OwnTitle(const Pending& pending) const {
        for (const std::string* own : {&pending.title_attribute, &pending.link_text}) {
            if (IsNoTitle(*own, pending.file_name)) continue;
            std::string title = CleanTitle(*own);
            if (!title.empty() && !IsNoTitle(title, pending.file_name)) return title;
        }
        return std::nullopt;
    }

    static bool IsNoTitle(std::string_view text, std::string_view file_name) {
        return text.empty() || IsActionWord(text) || IsDocumentExtensionText(text) ||
               ascii::EqualsNoCase(text, file_name) ||
               ascii::EqualsNoCase(text, WithoutDocumentExtension(file_name));
    }

    // The entry's text as a reader takes a title from it: its pieces (the text of each block)
    // less dates, labels, serial numbers, sizes and action words; the longest piece left.
    static std::string TitleFromEntry(std::string_view text) {
        std::string best;
        std::size_t best_length = 0;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t end = std::min(text.find(kBoundary, at), text.size());
            const std::string piece = CleanPiece(text.substr(at, end - at));
            if (const std::size_t length = CountCodePoints(piece); length > best_length) {
                best = piece;
                best_length = length;
            }
            at = end + 1;
        }
        return best;
    }

    static std::string CleanPiece(std::string_view raw) {
        const std::string normal = Normalize(RemoveLabels(RemoveDates(raw)));
        std::string piece = CleanTitle(WithoutSerial(normal));
        if (piece.empty() || IsActionWord(piece) || IsDocumentExtensionText(piece) ||
            IsSize(piece) || IsOnlyDigitsAndPunctuation(piece)) {
            return {};
        }
        return piece;
    }

    // Gives a form its stamp and title; what they were made of goes.
    void Finish(std::size_t index, std::string_view entry_text, std::string_view entry_title) {
        const Pending& pending = pending_.at(index);
        HtmlForm& form = forms_[index];
        if (form.stamp.empty()) {
            if (auto date = FindDate(entry_text, 0)) {
                form.stamp = std::move(date->stamp);
            } else if (auto own = FindDate(pending.title_attribute, 0)) {
                form.stamp = std::move(own->stamp);
            }
        }
        if (auto title = OwnTitle(pending)) {
            form.title = std::move(*title);
        } else if (!entry_title.empty()) {
            form.title = std::string(entry_title);
        } else {
            // Nothing on the page names it: its file's name is all a reader has.
            form.title = CleanTitle(Normalize(pending.file_name));
        }
        pending_.erase(index);
    }

    static bool Holds(Role role) {
        return role == Role::kEntry || role == Role::kBlock || role == Role::kAnchor;
    }

    const HttpAddress& page_address_;
    std::optional<HttpAddress> base_;
    std::vector<Frame> stack_;
    std::string text_;  // the text of the open entries, blocks and links
    int muted_ = 0;
    int holders_ = 0;                                   // open entries, blocks and links
    std::string last_term_;                             // the title of the last <dt>
    std::deque<HtmlForm> forms_;                        // in page order; a title once finished
    std::unordered_map<std::size_t, Pending> pending_;  // by index in forms_, until finished
    std::unordered_set<std::string_view> seen_;         // the addresses of forms_
    std::optional<HttpAddress> rel_next_;
    std::optional<HttpAddress> text_next_;
    std::vector<HttpAddress> page_links_;  // of the links open now that may lead to a page
    std::size_t untracked_ = 0;            // elements open past kMostNested
    mutable std::optional<std::pair<std::string, std::optional<HttpAddress>>> last_link_;
};

}  // namespace

bool IsDocumentExtension(std::string_view extension) noexcept {
    return std::any_of(
        kDocumentExtensions.begin(), kDocumentExtensions.end(),
        [&](std::string_view known) { return ascii::EqualsNoCase(extension, known); });
}

std::optional<std::string> FirstDateStamp(std::string_view utf8) {
    auto hit = FindDate(utf8, 0);
    if (!hit) return std::nullopt;
    return std::move(hit->stamp);
}

HtmlListingPage ReadHtmlListing(ByteView page, const HttpAddress& address,
                                std::string_view content_type) {
    DecodedPage decoded = DecodePage(page, content_type);
    std::string_view text = decoded.converted ? std::string_view(*decoded.converted) : page;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    ListingReader reader(address);
    reader.Read(text, decoded.converted);
    HtmlListingPage listing = std::move(reader).Result();
    listing.charset = std::move(decoded.charset);
    return listing;
}

}  // namespace kestrova
