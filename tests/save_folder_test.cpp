#include "job/save_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/platform.h"
#include "text/gbk.h"

namespace kestrova {
namespace {

using testing::G;

TEST(TargetPath, IsTheFolderAndTheNameInUtf8UnlessTheTitleCannotBeAName) {
    struct Case {
        const char* name;
        std::string folder;
        FormEntry entry;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"Chinese title decoded to UTF-8",
         "/tmp/d",
         {G("权利要求书"), "20080115", "a"},
         "/tmp/d/权利要求书(20080115).doc"},
        {"0x5C second byte is not a separator", "d", {"\xD5\x5C", "20", "a"}, "d/誠(20).doc"},
        {"0x7C second byte kept", "d", {"\x81\x7C", "20", "a"}, "d/亅(20).doc"},
        {"folder used as given, trailing separator kept", "d/", {"T", "20", "a"}, "d//T(20).doc"},
        {"dots are just characters", "d", {"..", "20", "a"}, "d/..(20).doc"},
        {"slash in title", "d", {"a/b", "20", "a"}, std::nullopt},
        {"backslash in title", "d", {"a\\b", "20", "a"}, std::nullopt},
        {"slash in stamp", "d", {"T", "2008/01/15", "a"}, std::nullopt},
        {"invalid GBK title", "d", {"\xFF\xFE", "20", "a"}, std::nullopt},
        {"truncated GBK title", "d", {"T\xB0", "20", "a"}, std::nullopt},
        {"NUL inside the title", "d", {std::string("a\0b", 3), "20", "a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TargetPath(c.folder, c.entry), c.expected);
    }
}

// Names Windows cannot hold, or holds as something else: a colon names a stream of another
// file, and a device name before the first dot opens the device. Windows refuses them before
// any file is made; Linux holds them as they are.
TEST(TargetPath, NamesWindowsCannotHold) {
    for (const char* title : {"a:b", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "con.x", "NUL.x",
                              "aux .x", "prn.x", "com1.x", "LPT9.x", "conin$.x", "conout$.x"}) {
        SCOPED_TRACE(title);
        EXPECT_EQ(TargetPath("d", {title, "20", "a"}).has_value(), !testing::kWindows);
    }
    // A device's name with more before the first dot is just a name.
    for (const char* title : {"con", "con1.x", "com.x", "nul-x.x", "xcon.x"}) {
        SCOPED_TRACE(title);
        EXPECT_EQ(TargetPath("d", {title, "20", "a"}), "d/" + std::string(title) + "(20).doc");
    }
}

}  // namespace
}  // namespace kestrova
