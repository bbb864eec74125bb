/*
 * Checks conversion between GBK and UTF-8 in both directions. The strict functions give
 * std::nullopt for input they cannot convert, the lossy decoder puts a replacement character
 * there, and AddressToGbk falls back to the typed bytes.
 */
#include "text/gbk.h"

#include <gtest/gtest.h>

#include "job/texts.h"

namespace kestrova {
namespace {

TEST(Gbk, FixedTextsMatchTheirUtf8Form) {
    const std::pair<ByteView, std::string_view> texts[] = {
        {texts::kValidityMarker, "权利要求书"},
        {texts::kEnterSaveFolder, "请输入保存目录！"},
        {texts::kNetworkError, "网络访问出错！"},
        {texts::kStartDownload, "开始下载"},
        {texts::kDownload, "下载"},
        {texts::kFailed, "出错！"},
        {texts::kFinishedIn, "下载完毕,共费时"},
        {texts::kSeconds, "秒！"},
    };
    for (const auto& [gbk, utf8] : texts) {
        SCOPED_TRACE(std::string(utf8));
        // Checking both directions ties each constant to its readable form byte for byte.
        EXPECT_EQ(Utf8ToGbk(utf8), ByteText(gbk));
        EXPECT_EQ(GbkToUtf8(gbk), std::string(utf8));
    }
}

TEST(Gbk, StrictConversionsRefuseWhatLossyDecodingReplaces) {
    EXPECT_EQ(GbkToUtf8(""), "");
    EXPECT_EQ(GbkToUtf8("abc"), "abc");
    EXPECT_EQ(GbkToUtf8("\xFF"), std::nullopt);
    EXPECT_EQ(GbkToUtf8("\xB0"), std::nullopt);  // first byte without its second
    // Each undecodable byte here becomes U+FFFD, which is EF BF BD in UTF-8. The literals are
    // split because a hex escape would take the following b as another digit.
    EXPECT_EQ(GbkToUtf8Lossy("a\xFF"
                             "b\xB0"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToGbk("\xC3"), std::nullopt);              // broken UTF-8
    EXPECT_EQ(Utf8ToGbk("\xF0\x9F\x98\x80"), std::nullopt);  // emoji has no GBK form

    // Long inputs cross the converter's buffer boundary.
    std::string long_utf8;
    // 5000 rounds of two characters make 30,000 bytes of UTF-8 and 20,000 of GBK.
    for (int i = 0; i < 5000; ++i) long_utf8 += "专利";
    EXPECT_EQ(GbkToUtf8(Utf8ToGbk(long_utf8).value()), long_utf8);
}

TEST(Gbk, TypedAddressGoesOutAsThePageWritesIt) {
    const struct {
        const char* name;
        std::string_view typed;
        // The bytes expected back: E8 A1 A8 goes out as B1 ED, while one unconvertible character
        // leaves the whole address unchanged.
        std::string_view sent;
    } cases[] = {
        {"ASCII as it is", "http://a.example/b?c=d", "http://a.example/b?c=d"},
        {"Chinese in GBK", "http://a.example/\xE8\xA1\xA8.htm", "http://a.example/\xB1\xED.htm"},
        {"no GBK form: as typed", "http://a.example/\xF0\x9F\x98\x80",
         "http://a.example/\xF0\x9F\x98\x80"},
        {"broken UTF-8: as typed", "http://a.example/\xC3", "http://a.example/\xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddressToGbk(c.typed), ByteText(c.sent));
    }
}

}  // namespace
}  // namespace kestrova
