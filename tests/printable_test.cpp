// What reaches a person of text from a server: titles and dates on stdout, stderr and the
// window's log.
#include <gtest/gtest.h>

#include <string>

#include "text/ascii.h"

namespace kestrova {
namespace {

// Runs a table of byte strings through ascii::Printable and compares each result byte for byte. A
// control or directional formatting character from the table becomes a single '?' however many
// bytes encode it: E2 80 AE shrinks to one. Neighbouring code points and malformed or cut-off
// UTF-8 must come back unchanged.
TEST(Printable, EveryControlCharacterIsShownAsOneQuestionMark) {
    struct Case {
        const char* name;
        // Built from a plain literal, a row's text would end at its first NUL byte.
        std::string text;
        std::string shown;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9B"
    // joined to "31m" would read as \x9B31.
    const Case cases[] = {
        {"an ESC sequence that retitles a terminal", "a\x1b]0;x\x07", "a?]0;x?"},
        {"a line feed that forges a line", "a\nfailed: b", "a?failed: b"},
        {"DEL", "\x7f", "?"},
        {"the first C1 control, U+0080", "a\xC2\x80z", "a?z"},
        {"NEL, U+0085, a line break to some terminals", "a\xC2\x85z", "a?z"},
        {"CSI, U+009B, an ESC [ to some terminals",
         "\xC2\x9B"
         "31m",
         "?31m"},
        {"the last C1 control, U+009F", "\xC2\x9F", "?"},
        {"left-to-right embedding, U+202A", "\xE2\x80\xAA", "?"},
        {"a right-to-left override turning a title round, U+202E",
         "说明书\xE2\x80\xAE"
         "cod.exe",
         "说明书?cod.exe"},
        {"left-to-right isolate, U+2066", "\xE2\x81\xA6", "?"},
        {"pop directional isolate, U+2069", "a\xE2\x81\xA9z", "a?z"},
        {"no-break space, U+00A0, after the C1 range", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"narrow no-break space, U+202F, after the overrides", "\xE2\x80\xAF", "\xE2\x80\xAF"},
        {"U+2029 and U+2065, around the isolates", "\xE2\x80\xA9\xE2\x81\xA5",
         "\xE2\x80\xA9\xE2\x81\xA5"},
        {"U+206A, after the isolates", "\xE2\x81\xAA", "\xE2\x81\xAA"},
        {"Chinese and the replacement character", "权利要求书\xEF\xBF\xBD",
         "权利要求书\xEF\xBF\xBD"},
        {"a sequence cut short at the end", "ab\xC2", "ab\xC2"},
        {"an override cut short at the end", "ab\xE2\x80", "ab\xE2\x80"},
        {"bytes that are no UTF-8", "\x80\x9B\xFF", "\x80\x9B\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mismatch does not stop the loop, so the remaining rows still run.
        EXPECT_EQ(ascii::Printable(c.text), c.shown);
    }
}

}  // namespace
}  // namespace kestrova
