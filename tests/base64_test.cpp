#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesEveryByteWithPaddingToWholeQuads) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        // RFC 4648 section 10
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The last two letters of the alphabet, and bytes that are no text.
        {"\xFB\xFF", "+/8="},
        {"\xFF\xFF\xFF", "////"},
        {"\0"s, "AA=="},
        {"\0\0\0"s, "AAAA"},
        // A proxy's user and password as they go out: "user:password", GBK left as it is.
        {"us:er:p@ss%:w", "dXM6ZXI6cEBzcyU6dw=="},
        {"\xC3\xDC\xC2\xEB:@%", "w9zC6zpAJQ=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(Base64(c.in), c.out);
    }
}

}  // namespace
}  // namespace kestrova
