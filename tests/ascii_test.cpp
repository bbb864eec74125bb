/*
 * Checks byte classification, trimming, lowering, caseless comparison and decimal parsing on ASCII
 * text that may carry bytes of 0x80 and above. Each test walks its own table, one row per input
 * with the results expected of several functions, so related functions are held to the same input.
 * The checks are EXPECT ones under a SCOPED_TRACE, so a failing row is identified and the rows
 * after it still run. The tests share no state and can run in any order.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// Bytes of 0x80 and above are GBK and UTF-8 pieces: no class may claim them, or a title's
// second byte could be taken for a letter, digit or blank.
TEST(Ascii, ClassesClaimOnlyTheirAsciiBytes) {
    // The classes may overlap: a tab is both blank and control, while a space is blank only.
    // hex_value is -1 for a byte that is no hex digit, which keeps it apart from the 0 that '0'
    // gives.
    struct Case {
        char byte;
        bool digit;
        bool hex;
        int hex_value;
        bool alpha;
        bool blank;
        bool control;
        char lower;
    };
    // Where char is signed, '\x80' is -128, so a bare "below 0x20" test would take it for a
    // control byte; the last four rows catch that.
    const std::vector<Case> cases{
        {'0', true, true, 0, false, false, false, '0'},
        {'9', true, true, 9, false, false, false, '9'},
        {'a', false, true, 10, true, false, false, 'a'},
        {'F', false, true, 15, true, false, false, 'f'},
        {'g', false, false, -1, true, false, false, 'g'},
        {'Z', false, false, -1, true, false, false, 'z'},
        {'/', false, false, -1, false, false, false, '/'},  // just below '0'
        {':', false, false, -1, false, false, false, ':'},  // just above '9'
        {'@', false, false, -1, false, false, false, '@'},  // just below 'A'
        {'[', false, false, -1, false, false, false, '['},  // just above 'Z'
        {' ', false, false, -1, false, true, false, ' '},
        {'\t', false, false, -1, false, true, true, '\t'},
        {'\n', false, false, -1, false, false, true, '\n'},
        {'\0', false, false, -1, false, false, true, '\0'},
        {'\x1F', false, false, -1, false, false, true, '\x1F'},
        {'\x7F', false, false, -1, false, false, true, '\x7F'},  // DEL
        {'\x80', false, false, -1, false, false, false, '\x80'},
        {'\xC1', false, false, -1, false, false, false, '\xC1'},  // 'A' + 0x80
        {'\xB0', false, false, -1, false, false, false, '\xB0'},  // '0' + 0x80
        {'\xFF', false, false, -1, false, false, false, '\xFF'},
    };
    for (const Case& c : cases) {
        // Going through unsigned char shows '\xFF' as 255 rather than -1 where char is signed, and
        // a number stays readable for control bytes.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte)));
        EXPECT_EQ(ascii::IsDigit(c.byte), c.digit);
        EXPECT_EQ(ascii::IsHexDigit(c.byte), c.hex);
        EXPECT_EQ(ascii::HexValue(c.byte), c.hex_value);
        EXPECT_EQ(ascii::IsAlpha(c.byte), c.alpha);
        // Alphanumeric has no column of its own: it must equal the union of the two classes.
        EXPECT_EQ(ascii::IsAlnum(c.byte), c.alpha || c.digit);
        EXPECT_EQ(ascii::IsBlank(c.byte), c.blank);
        EXPECT_EQ(ascii::IsControl(c.byte), c.control);
        EXPECT_EQ(ascii::ToLower(c.byte), c.lower);
    }
}

TEST(Ascii, TrimmingAndCaseLeaveEveryOtherByteAlone) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;    // TrimBlanks
        std::string lower;      // Lower
        // Each control byte, tab included, becomes one '?', so the length stays the same: " \t \t"
        // gives " ? ?".
        std::string printable;  // Printable
    };
    const std::vector<Case> cases{
        {"empty", "", "", "", ""},
        {"only blanks", " \t \t", "", " \t \t", " ? ?"},
        {"blanks inside stay", "\t A b \t", "A b", "\t a b \t", "? A b ?"},
        {"other controls are no blanks", "\r\nX\f", "\r\nX\f", "\r\nx\f", "??X?"},
        {"GBK bytes pass unchanged", " \xC1\xD0\xB1\xED ", "\xC1\xD0\xB1\xED", " \xC1\xD0\xB1\xED ",
         " \xC1\xD0\xB1\xED "},
        {"ESC and DEL", "\x1B]0;t\x07\x7F", "\x1B]0;t\x07\x7F", "\x1B]0;t\x07\x7F", "?]0;t??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii::TrimBlanks(c.text), c.trimmed);
        EXPECT_EQ(ascii::Lower(c.text), c.lower);
        EXPECT_EQ(ascii::Printable(c.text), c.printable);
    }
    // The predicate alone decides what is trimmed: the form feeds go, and the spaces they enclosed
    // stay although they are now at the ends.
    EXPECT_EQ(ascii::TrimIf("\f a \f", [](char c) { return c == '\f'; }), " a ");
}

TEST(Ascii, ComparisonsIgnoreTheCaseOfAsciiLettersOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
        bool starts;  // a starts with b
    };
    // Both non-letter pairs differ by 0x20, just as 'A' and 'a' do, so folding case by setting
    // that bit without first checking for a letter would wrongly make them equal.
    const std::vector<Case> cases{
        {"Content-Length", "content-length", true, true},
        {"CONTENT-LENGTH: 5", "content-length:", false, true},
        {"", "", true, true},
        {"a", "", false, true},
        {"", "a", false, false},
        {"abc", "abd", false, false},
        // 0xC1 is 'A' + 0x80 and 0xE1 is 'a' + 0x80: bytes of a GBK text, not letters.
        {"\xC1", "\xE1", false, false},
        {"@", "`", false, false},  // one below 'A' and one below 'a'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(ascii::EqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(ascii::StartsWithNoCase(c.a, c.b), c.starts);
    }
}

TEST(Ascii, DecimalDigitsSaturateAtTheLimitAskedAndNeverWrap) {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string text;
        std::uint64_t most;
        // Empty when the text is not purely digits; a number above the limit still has a value,
        // the limit itself.
        std::optional<std::uint64_t> value;
    };
    // A result equal to the limit is ambiguous: with 100 as the limit, "100", "101" and "1000" all
    // give 100.
    const std::vector<Case> cases{
        {"0", kAll, 0},
        {"007", kAll, 7},
        {"86400", kAll, 86400},
        {"18446744073709551615", kAll, kAll},  // 2^64 - 1, the largest the type holds
        {"18446744073709551616", kAll, kAll},  // one more: stays at the largest
        {"99999999999999999999999999999999", kAll, kAll},
        {"100", 100, 100},
        {"101", 100, 100},
        {"1000", 100, 100},
        {"0000000000000000000000000000000042", 100, 42},  // leading zeros count for nothing
        {"5", 0, 0},
        {"", kAll, std::nullopt},
        {"-1", kAll, std::nullopt},
        {"+1", kAll, std::nullopt},
        {" 1", kAll, std::nullopt},
        {"1 ", kAll, std::nullopt},
        {"1a", kAll, std::nullopt},
        {"0x10", kAll, std::nullopt},
        {"99999999999999999999999x", 100, std::nullopt},  // read to the end, even when saturated
        {"\xB1", kAll, std::nullopt},                     // '1' + 0x80
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at most " + std::to_string(c.most));
        EXPECT_EQ(ascii::ParseDecimal(c.text, c.most), c.value);
        // AllDigits knows no limit, yet must agree with ParseDecimal on what counts as a number:
        // "1000" capped to 100 is still all digits, and empty text is not.
        EXPECT_EQ(ascii::AllDigits(c.text), c.value.has_value());
    }
    // Evaluated while compiling, so ParseDecimal has to stay usable in constant expressions. The
    // limit is one above the number, so 65535 here is the parsed value and not a capped one.
    static_assert(ascii::ParseDecimal("65535", 65536) == 65535);
}

}  // namespace
}  // namespace kestrova
