/*
 * Checks how the proxy settings are found, decoded and parsed, from single numbers up to the whole
 * lookup. Most rules are tested in memory, by passing ini texts to ParseProxySettings;
 * ReadProxySettings adds the file itself and the problem text that names it. Numbers and encodings
 * have tables of their own, through ProfileInt and DecodeIniFile. The last tests set environment
 * variables to steer ProxySettingsFile, and they are skipped when a setproxy.ini beside the test
 * program would be found first.
 */
#include "settings/ini_text.h"
#include "settings/platform.h"
#include "settings/profile_int.h"
#include "settings/proxy_settings.h"
#include "tests/support/bytes.h"
#include "tests/support/environment.h"
#include "tests/support/platform.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_path.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::string_view_literals;

using testing::RandomBytes;
using testing::Repeat;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::Utf16WithBom;

// The password is compared without ever being printed.
void ExpectSettings(const ProxySettings& actual, const ProxySettings& expected) {
    // EXPECT throughout, so one run shows every field that differs. The problem text is not
    // compared here; the test about it looks at it directly.
    EXPECT_EQ(actual.proxysvr, expected.proxysvr);
    EXPECT_EQ(actual.proxyport, expected.proxyport);
    EXPECT_EQ(actual.proxyuser, expected.proxyuser);
    // EXPECT_EQ would print both values on a mismatch. Here the macro sees only the result of the
    // comparison.
    EXPECT_TRUE(actual.proxypass == expected.proxypass) << "password differs";
    EXPECT_EQ(actual.proxyon, expected.proxyon);
}

// The view carries its length, so a std::string holding NUL bytes arrives whole. A bare literal
// passed here would end at its first NUL.
ProxySettings ReadFromText(std::string_view bytes) {
    return ParseProxySettings(std::string(bytes));
}

// Well past the limit of 2047 bytes, so that the cut shows.
const std::string kLong(3000, 'a');
// What is left of kLong after the cut. It also serves as an input of exactly 2047 bytes, which
// must be kept whole.
const std::string kCut(2047, 'a');

// "不" is 0D 4E in UTF-16LE and "上" is 0A 4E: split on bytes, either would break its line.
constexpr std::u16string_view kUtf16Ini =
    u"[proxyinf]\r\nsvr=proxy.example\r\nport=8080\r\nuser=张三\r\npass=不上网\r\nflag=1\r\n";
// The user of kUtf16Ini in GBK: two characters of two bytes each.
constexpr std::string_view kZhangSanGbk = "\xD5\xC5\xC8\xFD";
// The password of kUtf16Ini in GBK: three characters, six bytes.
constexpr std::string_view kBuShangWangGbk = "\xB2\xBB\xC9\xCF\xCD\xF8";
// "密码" (password) in GBK.
constexpr std::string_view kMiMaGbk = "\xC3\xDC\xC2\xEB";

// The text is a std::string so that rows can hold NUL bytes. The expected settings are filled by
// position: server, port, user, password, on. A new field placed among these in ProxySettings
// would shift every row.
struct IniCase {
    const char* name;
    std::string text;
    ProxySettings expected;
};

// The settings are on only when the flag is a non-zero number, the server is not empty and the
// port is not 0. The other fields are filled either way: an empty server with port=80 is off but
// still has port 80. Many rows leave the flag out, and their false means no more than that.
TEST(ReadProxySettings, ReadsTheFiveKeysOfTheFirstProxyinfSection) {
    // Some literals need care when edited. An octal escape takes at most three digits, so
    // "80\0009" is 80, a NUL and a 9. A hexadecimal escape takes every digit that follows, so the
    // literal with \xD800 is split before the b. The s suffix keeps the text after a NUL.
    const std::array cases{
        IniCase{"all five keys, flag on",
                "[proxyinf]\nsvr=proxy.example\nport=80\nuser=alice\npass=s3cret:@%\nflag=1\n",
                {"proxy.example", 80, "alice", "s3cret:@%", true}},
        IniCase{"flag=true is not a number: off",
                "[proxyinf]\nsvr=proxy\nport=80\nflag=true\n",
                {"proxy", 80, "", "", false}},
        IniCase{"negative flag counts as on",
                "[proxyinf]\nsvr=p\nport=80\nflag=-1\n",
                {"p", 80, "", "", true}},
        IniCase{"missing flag: off", "[proxyinf]\nsvr=p\nport=80\n", {"p", 80, "", "", false}},
        IniCase{
            "hexadecimal port", "[proxyinf]\nsvr=p\nport=0x50\nflag=1\n", {"p", 80, "", "", true}},
        IniCase{
            "empty server: off", "[proxyinf]\nsvr=\nport=80\nflag=1\n", {"", 80, "", "", false}},
        IniCase{"port 0: off", "[proxyinf]\nsvr=p\nport=0\nflag=1\n", {"p", 0, "", "", false}},
        IniCase{"port not a number: 0 and off",
                "[proxyinf]\nsvr=p\nport=80a\nflag=1\n",
                {"p", 0, "", "", false}},
        IniCase{"names without regard to case",
                "[ProxyINF]\nSVR=p\nPort=80\nFLAG=1\n",
                {"p", 80, "", "", true}},
        IniCase{"blanks around and inside the header",
                " \t[ \tproxyinf\t ] \nsvr=p\nport=80\nflag=1\n",
                {"p", 80, "", "", true}},
        IniCase{"blanks around keys and values kept out",
                "[proxyinf]\n \tsvr \t= \t p q \t\n port = 80 \nflag\t=\t1\t\n",
                {"p q", 80, "", "", true}},
        IniCase{"comment lines, also indented",
                "; svr=a\n[proxyinf]\n;svr=b\n  \t; port=1\nsvr=p\nport=80\n",
                {"p", 80, "", "", false}},
        IniCase{"semicolon inside a value is no comment",
                "[proxyinf]\nuser=a ; b\n",
                {"", 0, "a ; b", "", false}},
        IniCase{"first of duplicate keys wins",
                "[proxyinf]\nsvr=first\nSVR=second\nport=80\n",
                {"first", 80, "", "", false}},
        IniCase{"only the first section of that name is read",
                "[proxyinf]\nsvr=p\n[other]\nport=1\n[PROXYINF]\nsvr=q\nport=80\nflag=1\n",
                {"p", 0, "", "", false}},
        IniCase{"keys outside the section are ignored",
                "svr=a\nport=1\n[other]\nflag=1\n[proxyinf]\nuser=u\n[next]\nsvr=b\n",
                {"", 0, "u", "", false}},
        IniCase{"value is everything after the first '='",
                "[proxyinf]\npass=a=b==\nsvr = = x\n",
                {"= x", 0, "", "a=b==", false}},
        IniCase{
            "line without '=' holds no value", "[proxyinf]\nsvr\nsvr=p\n", {"p", 0, "", "", false}},
        IniCase{"matching quotes removed, also around numbers; blanks inside kept",
                "[proxyinf]\nsvr=\"p\"\nuser=' a b '\npass=\"\"\nport='80'\n",
                {"p", 80, " a b ", "", false}},
        IniCase{"unmatched or lone quotes stay",
                "[proxyinf]\nsvr=\"p'\nuser=\"\npass='x\n",
                {"\"p'", 0, "\"", "'x", false}},
        IniCase{"texts cut to 2047 bytes, quotes removed first",
                "[proxyinf]\nsvr=" + kLong + "\nuser=\"" + kLong + "\"\npass=" + kCut + "\n",
                {kCut, 0, kCut, kCut, false}},
        IniCase{"CRLF line ends",
                "[proxyinf]\r\nsvr=p\r\nport=80\r\nuser= u \r\nflag=1\r\n",
                {"p", 80, "u", "", true}},
        IniCase{"no line end after the last line",
                "[proxyinf]\nsvr=p\nport=80\nflag=1",
                {"p", 80, "", "", true}},
        IniCase{"UTF-8 byte-order mark before the first header",
                "\xEF\xBB\xBF[proxyinf]\r\nsvr=p\r\nport=80\r\nflag=1\r\n",
                {"p", 80, "", "", true}},
        IniCase{"NUL ends the line's text",
                "[proxyinf]\nsvr=p\0q\nport=80\0009\nuser=\0u\nflag=1\n"s,
                {"p", 80, "", "", true}},
        IniCase{"CR-only line ends",
                "[proxyinf]\rsvr=p\rport=80\ruser=u\rpass=x\rflag=1\r",
                {"p", 80, "u", "x", true}},
        IniCase{"CR CR LF line ends",
                "[proxyinf]\r\r\nsvr=p\r\r\nport=80\r\r\nuser=u\r\r\nflag=1\r\r\n",
                {"p", 80, "u", "", true}},
        IniCase{"a CR inside a line ends it",
                "[proxyinf]\nsvr=p\nport=80\nuser=al\rice\npass=x\r=y\nflag=1\n",
                {"p", 80, "al", "x", true}},
        IniCase{"form feed trimmed around headers, names and values",
                "\f[proxyinf]\f\n\fsvr\f=\fp\f\nport=80\f\nflag\f=1\f\n",
                {"p", 80, "", "", true}},
        IniCase{"vertical tab trimmed around headers, names and values",
                "\v[proxyinf]\v\nsvr=p\nport\v=\v80\v\nuser=\vu\v\nflag=1\v\n",
                {"p", 80, "u", "", true}},
        IniCase{"^Z (0x1A) trimmed, also after the last value",
                "[proxyinf]\r\nsvr=\x1Ap\x1A\r\nport=80\r\npass=\x1A x\r\nflag=1\x1A",
                {"p", 80, "", "x", true}},
        IniCase{
            "UTF-16LE with byte-order mark, values in GBK",
            Utf16WithBom(kUtf16Ini, false),
            {"proxy.example", 8080, std::string(kZhangSanGbk), std::string(kBuShangWangGbk), true}},
        IniCase{
            "UTF-16BE with byte-order mark, values in GBK",
            Utf16WithBom(kUtf16Ini, true),
            {"proxy.example", 8080, std::string(kZhangSanGbk), std::string(kBuShangWangGbk), true}},
        IniCase{"UTF-16: no GBK form or an unpaired surrogate keeps UTF-8; odd last byte dropped",
                Utf16WithBom(u"[proxyinf]\nsvr=p\nport=80\nuser=张😀\npass=a\xD800"
                             u"b\nflag=1",
                             false) +
                    "\x31",
                {"p", 80, "张😀", "a\uFFFDb", true}},
        IniCase{"UTF-8 byte-order mark: Chinese password in GBK",
                "\xEF\xBB\xBF[proxyinf]\r\nsvr=p\r\nport=80\r\nuser=u\r\npass=密码\r\nflag=1\r\n",
                {"p", 80, "u", std::string(kMiMaGbk), true}},
        IniCase{"UTF-8 byte-order mark: values with no GBK form keep their bytes",
                "\xEF\xBB\xBF[proxyinf]\nsvr=p\nport=80\nuser=密😀\npass=" +
                    std::string(kZhangSanGbk) + "\nflag=1\n",
                {"p", 80, "密😀", std::string(kZhangSanGbk), true}},
        IniCase{"UTF-8 byte-order mark: cut to 2047 bytes after the conversion",
                "\xEF\xBB\xBF[proxyinf]\nuser=" + Repeat("密", 1000) +
                    "\npass=" + Repeat("密", 1100) + "\n",
                {"", 0, Repeat(kMiMaGbk.substr(0, 2), 1000),
                 Repeat(kMiMaGbk.substr(0, 2), 1100).substr(0, 2047), false}},
        IniCase{"password bytes kept as written",
                "[proxyinf]\npass=s3cret:@%\xA3\xA4/#\\;\"x\n",
                {"", 0, "", "s3cret:@%\xA3\xA4/#\\;\"x", false}},
    };
    // The rows with long Chinese values fix the order of converting and cutting. 1000 characters
    // are 3000 bytes in UTF-8 but 2000 in GBK, so the user survives whole only if it is converted
    // first. 1100 characters give 2200 bytes in GBK, and the cut at 2047 leaves 1023 characters
    // and half of another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSettings(ReadFromText(c.text), c.expected);
    }
}

// Whatever stands in the way of reading, the result is the default settings: empty texts, port 0
// and off. No case may throw.
TEST(ReadProxySettings, NothingToReadGivesDefaults) {
    const TempFolder folder;
    // A folder can exist under the file's name, so a check that the path exists is not enough to
    // tell that there is something to read.
    fs::create_directory(folder.path() / "dir.ini");
    const struct {
        const char* name;
        fs::path file;
    } cases[] = {
        {"missing file", folder.path() / "setproxy.ini"},
        {"a folder in its place", folder.path() / "dir.ini"},
        {"empty file", folder.Write("empty.ini", "")},
        {"empty path", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSettings(ReadProxySettings(c.file), {});
    }
}

// The same text goes through a real file, with and without a UTF-8 mark. A mark left in place
// would become part of the first line, and the section would not be found.
TEST(ReadProxySettings, ReadsTheFileItIsGiven) {
    const TempFolder folder;
    const std::string text = "[proxyinf]\r\nsvr=p\r\nport=80\r\nflag=1\r\n";
    ExpectSettings(ReadProxySettings(folder.Write("setproxy.ini", text)), {"p", 80, "", "", true});
    ExpectSettings(ReadProxySettings(folder.Write("bom.ini", "\xEF\xBB\xBF" + text)),
                   {"p", 80, "", "", true});
}

TEST(ReadProxySettings, AServerHoldingAPortIsAProblemNamingTheFile) {
    const TempFolder folder;
    struct Case {
        const char* svr;
        bool problem;
    };
    // A colon alone does not make a port. One colon after a name or an IPv4 address does, and so
    // does one after a closing bracket. Without brackets, several colons are an IPv6 address, so
    // "fe80::1:2" is accepted although it ends like a port.
    const std::vector<Case> cases{
        {"127.0.0.1:18301", true},
        {"proxy.office:8080", true},
        {"[::1]:3128", true},
        {"127.0.0.1", false},
        {"::1", false},
        {"[::1]", false},
        {"fe80::1:2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.svr);
        // The flag is on and the port is valid, so the server text is the only thing that can
        // raise a problem.
        const auto file = folder.Write(
            "setproxy.ini", std::string("[proxyinf]\nsvr=") + c.svr + "\nport=3128\nflag=1\n");
        const ProxySettings settings = ReadProxySettings(file);
        if (!c.problem) {
            EXPECT_EQ(settings.problem, "");
            continue;
        }
        // The message starts with the path of the file and repeats the entry as written, for
        // example svr=proxy.office:8080, so the user can find the line to change.
        EXPECT_TRUE(settings.problem.starts_with(PathUtf8(file) + ": ")) << settings.problem;
        EXPECT_NE(settings.problem.find(std::string("svr=") + c.svr), std::string::npos);
    }
    // Settings that are off are not used, and so have no problem.
    EXPECT_EQ(
        ReadProxySettings(folder.Write("off.ini", "[proxyinf]\nsvr=h:1\nport=3\nflag=0\n")).problem,
        "");
}

// Input that holds no section must give the defaults, and bytes after a good section must not
// change what was read from it.
TEST(ReadProxySettings, BinaryJunkIsHarmless) {
    // All five keys are present, so junk can add none that was missing. The last line end matters
    // too: without it the junk would run on from "flag=1" and alter that value.
    const std::string good = "[proxyinf]\nsvr=p\nport=80\nuser=u\npass=x\nflag=1\n";
    for (unsigned salt = 1; salt <= 4; ++salt) {
        SCOPED_TRACE(salt);
        // The defaults are expected because the ten bytes of the header will not turn up by
        // chance: at any one place the odds are about 1 in 2^72, with either case of the letters
        // counted.
        const std::string junk = RandomBytes(std::size_t{64} * 1024, salt);
        ExpectSettings(ReadFromText(junk), {});
        ExpectSettings(ReadFromText(std::string(4096, '\0')), {});
        // Junk after the keys cannot replace them: the first of each key wins.
        ExpectSettings(ReadFromText(good + junk), {"p", 80, "u", "x", true});
    }
}

TEST(ReadProxySettings, HugeLineIsCutAndLaterKeysStillRead) {
    // 1.5 MiB, used for two lines: one as the value of svr, and one without '=', which holds no
    // value.
    const std::string huge(std::size_t{1536} * 1024, 'h');
    const auto settings =
        ReadFromText("[proxyinf]\nsvr=" + huge + "\njunk" + huge + "\nport=80\nflag=1\n");
    EXPECT_EQ(settings.proxysvr, huge.substr(0, 2047));
    EXPECT_EQ(settings.proxyport, 80);
    // The flag stands on the last line, so this holds only if reading went on past both long
    // lines.
    EXPECT_TRUE(settings.proxyon);
}

// The whole text has to be a number. Leading spaces are allowed, but a leading tab, a trailing
// space, or a blank after the sign gives 0. A decimal number outside the signed 32-bit range also
// gives 0 and is not clamped: 2147483647 is kept, 2147483648 is not.
TEST(ProfileInt, ReadsNumbersThatFitIn32BitsAndAnythingElseAsZero) {
    struct Case {
        // A view and not a C string: in the last row the NUL after the 8 is part of the text,
        // which makes it no number.
        std::string_view text;
        int expected;
    };
    // Hexadecimal digits fill 32 bits that are then read as signed, so $FFFFFFFF is -1, and
    // $100000000, which needs a 33rd bit, is 0. A sign may stand before '$' but not after it.
    // Negating $80000000 gives the same bits again, hence INT_MIN with or without the minus. The
    // 0x form counts only at the very start: " 0x50" and "-0x10" are 0.
    const std::array cases{
        Case{"", 0},
        Case{"80", 80},
        Case{"  80", 80},
        Case{"+80", 80},
        Case{"-80", -80},
        Case{"0x50", 80},
        Case{"0X1f", 31},
        Case{"$50", 80},
        Case{"x50", 80},
        Case{"X50", 80},
        Case{"+$10", 16},
        Case{"-$10", -16},
        Case{"$0000000000FF", 255},
        Case{"$7FFFFFFF", INT_MAX},
        Case{"$FFFFFFFF", -1},
        Case{"$80000000", INT_MIN},
        Case{"-$80000000", INT_MIN},
        Case{"$100000000", 0},
        Case{"2147483647", INT_MAX},
        Case{"2147483648", 0},
        Case{"-2147483648", INT_MIN},
        Case{"-2147483649", 0},
        Case{"99999999999", 0},
        Case{"true", 0},
        Case{"80a", 0},
        Case{"1e3", 0},
        Case{"80 ", 0},
        Case{"\t80", 0},
        Case{"- 5", 0},
        Case{"-", 0},
        Case{"+", 0},
        Case{"$", 0},
        Case{"x", 0},
        Case{"0x", 0},
        Case{"0x-5", 0},
        Case{"$-5", 0},
        Case{"-0x10", 0},
        Case{" 0x50", 0},
        Case{"$g", 0},
        Case{"8\0"sv, 0},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE(::testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(ProfileInt(c.text), c.expected);
    }
}

// The file's text as the reader sees it: UTF-16 of either order comes out as UTF-8 whatever it
// holds; any other file is kept byte for byte.
TEST(DecodeIniFile, ByteOrderMarksChooseTheEncodingAndAreDropped) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        // True whenever a mark was found. It is no promise of valid text: after a UTF-8 mark the
        // bytes are passed on unchecked, so a lone FF comes out as it is.
        bool utf8;
    };
    // The pair D83D DE00 shows the arithmetic: 3D times 400 plus 200 is F600, and adding 10000
    // gives U+1F600, four bytes in UTF-8. A surrogate without its partner becomes U+FFFD and the
    // letter after it is kept. Some literals are split in two because a following a or b would be
    // read as one more hexadecimal digit.
    const std::vector<Case> cases{
        {"no mark: the bytes as they are", "a=\xC3\xDC\r\n", "a=\xC3\xDC\r\n", false},
        {"empty", "", "", false},
        {"half a UTF-8 mark is text",
         "\xEF\xBB"
         "a",
         "\xEF\xBB"
         "a",
         false},
        {"a mark later in the file is text", "a\xFF\xFE", "a\xFF\xFE", false},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "a=\xE5\xBC\xA0",
         "a=\xE5\xBC\xA0", true},
        {"UTF-8 mark, rest unchecked", "\xEF\xBB\xBF\xFF", "\xFF", true},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", "", true},
        {"UTF-16LE",
         "\xFF\xFE"
         "a\0=\0"s,
         "a=", true},
        {"UTF-16BE",
         "\xFE\xFF"
         "\0a\0="s,
         "a=", true},
        {"UTF-16 mark alone", "\xFE\xFF", "", true},
        {"two-byte forms: U+00E9, U+07FF", "\xFF\xFE\xE9\0\xFF\x07"s, "\xC3\xA9\xDF\xBF", true},
        {"three-byte forms: U+0800, U+5F20", "\xFF\xFE\0\x08\x20\x5F"s, "\xE0\xA0\x80\xE5\xBC\xA0",
         true},
        {"a surrogate pair: U+1F600", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", true},
        {"a surrogate pair, big-endian", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80", true},
        {"a high surrogate at the end",
         "\xFF\xFE"
         "a\0\x3D\xD8"s,
         "a\xEF\xBF\xBD", true},
        {"a high surrogate before a letter",
         "\xFF\xFE\x3D\xD8"
         "b\0"s,
         "\xEF\xBF\xBD"
         "b",
         true},
        {"a low surrogate alone",
         "\xFF\xFE\x00\xDE"
         "b\0"s,
         "\xEF\xBF\xBD"
         "b",
         true},
        {"an odd last byte is dropped",
         "\xFF\xFE"
         "a\0b"s,
         "a", true},
        {"a NUL unit stays",
         "\xFF\xFE\0\0"
         "a\0"s,
         "\0a"s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IniText decoded = DecodeIniFile(c.bytes);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.utf8, c.utf8);
    }
}

// The name must match that of the test program as built; renaming the program means changing it
// here as well.
TEST(ExecutableDirectory, HoldsThisProgram) {
    EXPECT_TRUE(fs::is_regular_file(ExecutableDirectory() /
                                    (testing::kWindows ? "settings_tests.exe" : "settings_tests")));
}

// Gives each test its own folder to use as a configuration place, and leaves a test out when its
// result would depend on a file outside that folder.
class ProxySettingsFileTest : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test's body from running, so the tests need no check of their
    // own.
    void SetUp() override {
        if (fs::exists(ExecutableDirectory() / "setproxy.ini")) {
            GTEST_SKIP() << "a setproxy.ini beside the test program takes precedence";
        }
    }
    TempFolder folder_;
};

TEST_F(ProxySettingsFileTest, LoadsFromXdgConfigHome) {
    if (testing::kWindows) GTEST_SKIP() << "XDG_CONFIG_HOME is a Linux place";
    // The variable names the folder above; the kestrova part is added by the lookup and so has to
    // be in the path written here.
    const fs::path file =
        folder_.Write("kestrova/setproxy.ini", "[proxyinf]\nsvr=xdg.proxy\nport=3128\nflag=1\n");
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", folder_.str());
    EXPECT_EQ(ProxySettingsFile(), file);
    // The path alone would not show that the file is read: this goes through the lookup and the
    // parser together.
    ExpectSettings(LoadProxySettings(), {"xdg.proxy", 3128, "", "", true});
}

TEST_F(ProxySettingsFileTest, FallsBackToHomeConfigWhenXdgIsUnsetOrRelative) {
    if (testing::kWindows) GTEST_SKIP() << "HOME/.config is a Linux place";
    // Left empty because only the path is compared, never the contents.
    const fs::path file = folder_.Write(".config/kestrova/setproxy.ini", "");
    // Set outside the loop, since all three passes need the same HOME, while XDG_CONFIG_HOME gets
    // a new value in each.
    const ScopedEnvironment home("HOME", folder_.str());
    // Unset, relative and empty all have to lead to the same file under HOME.
    for (const std::optional<std::string>& xdg_value :
         {std::optional<std::string>(), std::optional<std::string>("relative/config"),
          std::optional<std::string>("")}) {
        SCOPED_TRACE(xdg_value.value_or("unset"));
        const ScopedEnvironment xdg("XDG_CONFIG_HOME", xdg_value);
        EXPECT_EQ(ProxySettingsFile(), file);
    }
}

// Windows keeps a user's settings under %APPDATA%, in a folder named after the program. Only
// the name is checked: a file there would be the user's own (the Wine tests read one).
TEST_F(ProxySettingsFileTest, IsInAppDataOnWindows) {
    if (!testing::kWindows) GTEST_SKIP() << "%APPDATA% is a Windows place";
    const std::optional<std::string> app_data = testing::GetEnvironment("APPDATA");
    // ASSERT, because the value is dereferenced next. The path is built from the variable as it
    // stands, so the test holds for any user.
    ASSERT_TRUE(app_data.has_value());
    EXPECT_EQ(ProxySettingsFile(), Utf8Path(*app_data) / "Kestrova" / "setproxy.ini");
}

}  // namespace
}  // namespace kestrova
