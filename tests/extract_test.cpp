/*
 * Checks how text is cut out between two markers. One table runs markers, text and expected result
 * through ExtractBetween, which also cleans the ends of what it finds; a second test feeds
 * RawBetween truncated copies of one text and compares the returned view's pointers with the
 * bounds of its input.
 */
#include "job/extract.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kestrova {
namespace {

using namespace std::string_view_literals;

struct Case {
    const char* name;
    ByteView start;
    ByteView end;
    // Some texts hold NUL bytes; those literals carry the sv suffix, which keeps the full length
    // where a plain char pointer would end at the first NUL.
    ByteView text;
    ByteView expected;
};

TEST(ExtractBetween, GivesTheCleanedTextFromTheStartMarkerToTheEndMarker) {
    // A missing start marker still yields text: "<li>" is 4 bytes, so "abcdefg</li>" is taken from
    // index 3, its fourth byte, giving "defg".
    const std::array cases{
        Case{"plain", "<li>", "</li>", "x<li> a </li>y", "a"},
        Case{"end marker on the last byte", "a01>", "<", "a01>Form<", "Form"},
        Case{"end marker absent", "<li>", "</li>", "<li>abc", ""},
        Case{"start marker absent: rest starts at byte len(start)", "<li>", "</li>", "abcdefg</li>",
             "defg"},
        Case{"start absent, text shorter than the marker", "<li>", "</li>", "ab", ""},
        Case{"empty text", "<li>", "</li>", "", ""},
        Case{"end directly after start", "<li>", "</li>", "<li></li>", ""},
        Case{"end before start is not seen", "<li>", "</li>", "</li><li>x", ""},
        Case{"leftmost start, first end after it", "<", ">", "a<b>c<d>", "b"},
        Case{"apostrophes dropped, then trimmed again", "<li>", "</li>", "<li>'It''s' </li>",
             "Its"},
        Case{"apostrophe uncovering blanks", "[", "]", "[ ' x ' ]", "x"},
        Case{"CR, LF and tab around a value go", "[", "]", "[\r\n\tvalue\t\r\n]", "value"},
        Case{"line break inside a value stays", "[", "]", "[ a\r\nb ]", "a\r\nb"},
        Case{"NUL and other control bytes trimmed at the ends", "[", "]", "[\x01\0 v\0w \x1f]"sv,
             "v\0w"sv},
        Case{"byte 0x80 and above is not blank", "[", "]", "[\xA1\xA1 x \xA1\xA1]",
             "\xA1\xA1 x \xA1\xA1"},
        Case{"marker matching from a GBK second byte", "a01>", "<", "\xB0\x61\x30\x31>x<", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractBetween(c.start, c.end, c.text), ByteText(c.expected));
    }
}

TEST(ExtractBetween, NeverReadsPastAnyText) {
    // Every prefix of a text with markers at its edges: the views must stay inside.
    const std::string text = "<li>a01>T</li>";
    // Includes the empty prefix and the whole 14 bytes, hence <=.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        const ByteView raw = RawBetween("<li>", "</li>", prefix);
        // An empty result has no bytes to read, so its pointer is not compared.
        if (!raw.empty()) {
            EXPECT_GE(raw.data(), prefix.data());
            EXPECT_LE(raw.data() + raw.size(), prefix.data() + prefix.size());
        }
    }
}

}  // namespace
}  // namespace kestrova
