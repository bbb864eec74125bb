/*
 * Runs a table of date strings through ReadHttpDate and compares each result with the expected
 * Unix time, or with an empty optional where the text must be refused.
 */
#include "job/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

TEST(HttpDate, ReadsTheFormsServersSendAndNothingElse) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    constexpr std::time_t kExample = 784111777;
    constexpr std::time_t kHour = 3600;
    constexpr std::time_t kMinute = 60;
    struct Case {
        std::string text;
        // Empty means the text must be refused, which keeps a refusal distinct from the valid time
        // 0.
        std::optional<std::time_t> when;
    };
    // A zone offset is subtracted to reach GMT: 08:49:37 +0800 is 00:49:37 GMT, so 784111777 -
    // 28800 = 784082977. A date without a time counts from midnight: 784111777 - 31777 =
    // 784080000, exactly 9075 days.
    const std::vector<Case> cases{
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},   // IMF-fixdate
        {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},  // RFC 850
        {"Sun Nov  6 08:49:37 1994", kExample},        // asctime
        {"sun, 06 nov 1994 08:49:37 gmt", kExample},   // names in any case
        {"06 Nov 1994 08:49:37 GMT", kExample},        // a cookie's Expires without its day
        {"Sun, 06 Nov 1994 08:49:37 +0800", kExample - 8 * kHour},
        {"Sun, 06 Nov 1994", kExample - (8 * kHour + 49 * kMinute + 37)},  // midnight
        {"Wed, 09-Jun-2021 10:18:14 GMT", 1623233894},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", 0},           // -1 would read as no date
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},  // past 32-bit seconds
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"1994", std::nullopt},
        {"Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT rather than ASSERT, so one failing row doesn't hide those after it.
        EXPECT_EQ(ReadHttpDate(c.text), c.when);
    }
}

}  // namespace
}  // namespace kestrova
