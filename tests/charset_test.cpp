/*
 * Checks three text functions against tables of cases: CharsetName turns a label into a canonical
 * name of the kind DecodeToUtf8 is called with, IsValidUtf8 judges bytes, and DecodeToUtf8
 * converts them or gives nothing.
 */
#include "text/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

TEST(Charset, LabelsOfTheGbkFamilyAreAllReadAsGb18030) {
    // Outer blanks, quotes and letter case do not count. A label that is empty, or has a blank or
    // a semicolon inside, gives no name.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"gb2312", "GB18030"}, {" GBK ", "GB18030"},      {"\"x-gbk\"", "GB18030"},
        {"CP936", "GB18030"},  {"gb18030", "GB18030"},    {"utf8", "UTF-8"},
        {"UTF-8", "UTF-8"},    {"big5", "BIG5"},          {"iso-8859-1", "ISO-8859-1"},
        {"", std::nullopt},    {"utf-8;x", std::nullopt}, {"a b", std::nullopt},
    };
    for (const auto& [label, name] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(CharsetName(label), name);
    }
}

TEST(Charset, Utf8ValidityIsStrict) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"ascii \x7F", true},
        {"\xE8\xAF\xB4\xE6\x98\x8E\xE4\xB9\xA6", true},  // 说明书
        {"\xF0\x9F\x98\x80", true},                      // an emoji
        {"\xC0\xAF", false},                             // overlong "/"
        {"\xE0\x80\xAF", false},                         // overlong, three bytes
        {"\xED\xA0\x80", false},                         // a surrogate
        {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
        {"\xE8\xAF", false},                             // cut short
        {"\xB5\xB5", false},                             // GBK
    };
    for (const auto& [bytes, valid] : cases) {
        // PrintToString escapes the bytes; raw, the invalid ones would garble the failure message.
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(IsValidUtf8(bytes), valid);
    }
}

TEST(Charset, DecodingShowsBadBytesAndRefusesUnknownCharsets) {
    EXPECT_EQ(DecodeToUtf8("\xCB\xB5\xC3\xF7\xCA\xE9", "GB18030"), "说明书");
    // The literals are split because a hex escape swallows every hex digit after it, and "b" is
    // one. The bad byte becomes U+FFFD, EF BF BD, and decoding goes on.
    EXPECT_EQ(DecodeToUtf8("a\xFF"
                           "b",
                           "UTF-8"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(DecodeToUtf8("x", "NO-SUCH-CHARSET"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
