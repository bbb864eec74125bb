#include "job/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

using Kind = Failure::Kind;
using std::chrono::seconds;

TEST(Retry, OnlyPassingFailuresAreTriedAgain) {
    struct Case {
        Kind kind;
        long status;
        int attempts;
    };
    const std::vector<Case> cases{
        {Kind::kConnection, 0, 3},  // refused, reset, closed before the answer ended
        {Kind::kTimedOut, 0, 2},    // connect or idle time-out: once more only
        {Kind::kHttpStatus, 503, 3},
        {Kind::kHttpStatus, 429, 3},
        {Kind::kHttpStatus, 502, 3},
        {Kind::kHttpStatus, 504, 3},
        {Kind::kHttpStatus, 404, 1},
        {Kind::kHttpStatus, 401, 1},
        {Kind::kHttpStatus, 407, 1},
        {Kind::kHttpStatus, 500, 1},
        {Kind::kNetwork, 0, 1},          // name lookup, certificate, unusable proxy
        {Kind::kRefusedAnswer, 503, 1},  // framing that reads two ways, whatever the status
        {Kind::kRedirect, 302, 1},
        {Kind::kTooLarge, 0, 1},
        {Kind::kDisk, 0, 1},
        {Kind::kUnsupported, 0, 1},
        {Kind::kBadName, 0, 1},
        {Kind::kInternal, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.status);
        EXPECT_EQ(retry::AttemptsFor(c.kind, c.status), c.attempts);
    }
}

TEST(Retry, RetryAfterIsSecondsOrAnHttpDate) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    constexpr std::time_t kNow = 784111777;
    struct Case {
        std::string value;
        std::optional<seconds> parsed;
    };
    const std::vector<Case> cases{
        {"2", seconds(2)},
        {" 120 ", seconds(120)},
        {"0", seconds(0)},
        {"99999999999999999999999", seconds(24 * 3600)},  // no overflow: simply very long
        {"86401", seconds(24 * 3600)},
        {"0000000030", seconds(30)},                      // leading zeros count for nothing
        {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},   // IMF-fixdate
        {"Sunday, 06-Nov-94 08:49:47 GMT", seconds(10)},  // RFC 850
        {"Sun Nov  6 08:49:57 1994", seconds(20)},        // asctime
        {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},    // already past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(retry::ParseRetryAfter(c.value, kNow), c.parsed);
    }
}

TEST(Retry, WaitsOneThenFourSecondsOrWhatTheServerAsksUpToAMinute) {
    struct Case {
        int next;
        std::optional<seconds> retry_after;
        std::optional<seconds> wait;
    };
    const std::vector<Case> cases{
        {2, std::nullopt, seconds(1)},  {3, std::nullopt, seconds(4)},
        {2, seconds(0), seconds(1)},    {3, seconds(2), seconds(4)},  // shorter: ours
        {2, seconds(2), seconds(2)},    {3, seconds(60), seconds(60)},
        {2, seconds(61), std::nullopt},  // longer than a minute: not waited for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        EXPECT_EQ(retry::WaitBefore(c.next, c.retry_after), c.wait);
    }
}

}  // namespace
}  // namespace kestrova
