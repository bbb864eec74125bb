#include "job/cookie_jar.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using namespace std::string_literals;

// Tue, 14 Nov 2023 22:13:20 GMT
constexpr std::time_t kNow = 1'700'000'000;

// "host/path" as the client would ask for it.
HttpAddress At(std::string_view host_and_path) {
    const auto slash = host_and_path.find('/');
    return {std::string(host_and_path.substr(0, slash)), 80,
            std::string(host_and_path.substr(slash))};
}

TEST(CookieJar, WhatIsStoredAndSentBack) {
    struct Case {
        const char* name;
        std::string set_from;  // every Set-Cookie value below answers this request
        std::vector<std::string> set_cookies;
        std::string ask;
        std::string expected;
    };
    const std::vector<Case> cases{
        // Control bytes: the whole line is dropped, whatever part holds them.
        {"bare CR in the value", "a.example/", {"a=b\rX-Injected: 1"}, "a.example/", ""},
        {"LF in the value", "a.example/", {"a=b\nX-Injected: 1"}, "a.example/", ""},
        {"NUL in the name", "a.example/", {"a\0b=c"s}, "a.example/", ""},
        {"DEL in the value", "a.example/", {"a=b\x7F"}, "a.example/", ""},
        {"ESC in an attribute", "a.example/", {"a=b; Path=/\x1B"}, "a.example/", ""},
        {"a dropped line leaves the cookie it would have replaced",
         "a.example/",
         {"a=1", "a=2\r"},
         "a.example/",
         "a=1"},
        {"tab and GBK bytes in a value are kept",
         "a.example/",
         {"a=b\tc\xB1\xED"},
         "a.example/",
         "a=b\tc\xB1\xED"},

        // Expiry against the jar's clock; Max-Age wins over Expires in either order.
        {"Expires in 2015 deletes",
         "a.example/",
         {"a=1", "a=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT"},
         "a.example/",
         ""},
        {"Expires a second ago",
         "a.example/",
         {"a=1; Expires=Tue, 14 Nov 2023 22:13:19 GMT"},
         "a.example/",
         ""},
        {"Expires a second ahead",
         "a.example/",
         {"a=1; Expires=Tue, 14 Nov 2023 22:13:21 GMT"},
         "a.example/",
         "a=1"},
        {"Expires as RFC 850",
         "a.example/",
         {"a=1; expires=Sunday, 06-Nov-94 08:49:37 GMT"},
         "a.example/",
         ""},
        {"Expires as asctime",
         "a.example/",
         {"a=1; Expires=Sun Nov  6 08:49:37 1994"},
         "a.example/",
         ""},
        {"an unreadable Expires counts for nothing",
         "a.example/",
         {"a=1; Expires=soon"},
         "a.example/",
         "a=1"},
        {"Max-Age after a past Expires keeps",
         "a.example/",
         {"a=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT; Max-Age=600"},
         "a.example/",
         "a=1"},
        {"Max-Age before a past Expires keeps",
         "a.example/",
         {"a=1; Max-Age=600; Expires=Thu, 01 Jan 2015 00:00:00 GMT"},
         "a.example/",
         "a=1"},
        {"Max-Age=0 before a future Expires deletes",
         "a.example/",
         {"a=1", "a=1; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT"},
         "a.example/",
         ""},
        {"Max-Age=00 deletes", "a.example/", {"a=1", "a=1; Max-Age=00"}, "a.example/", ""},
        {"negative Max-Age deletes", "a.example/", {"a=1", "a=1; Max-Age=-1"}, "a.example/", ""},
        {"a malformed Max-Age leaves Expires in charge",
         "a.example/",
         {"a=1; Max-Age=1h; Expires=Thu, 01 Jan 2015 00:00:00 GMT"},
         "a.example/",
         ""},
        {"a huge Max-Age saturates",
         "a.example/",
         {"a=1; Max-Age=999999999999999999999999"},
         "a.example/",
         "a=1"},

        // Domain: only a host name inside it, and never a public suffix.
        {"Domain=com", "www.example.com/", {"a=1; Domain=com"}, "www.example.com/", ""},
        {"Domain=.co.uk", "shop.example.co.uk/", {"a=1; Domain=.co.uk"}, "shop.example.co.uk/", ""},
        {"Domain=co.uk. with a fully qualified host",
         "shop.example.co.uk./",
         {"a=1; Domain=co.uk."},
         "shop.example.co.uk./",
         ""},
        {"Domain=github.io (a private suffix)",
         "a.github.io/",
         {"a=1; Domain=github.io"},
         "b.github.io/",
         ""},
        {"a Domain outside the host",
         "a.example.com/",
         {"a=1; Domain=other.com"},
         "a.other.com/",
         ""},
        {"Domain=example.co.uk reaches a sibling",
         "shop.example.co.uk/",
         {"a=1; Domain=example.co.uk"},
         "www.example.co.uk/",
         "a=1"},
        {"Domain in capitals",
         "www.example.com/",
         {"a=1; Domain=EXAMPLE.com"},
         "x.example.com/",
         "a=1"},
        {"the last Domain counts",
         "www.example.com/",
         {"a=1; Domain=com; Domain=example.com"},
         "x.example.com/",
         "a=1"},
        {"a suffix of an IP address", "127.0.0.1/", {"a=1; Domain=0.0.1"}, "127.0.0.1/", ""},
        {"a suffix of a hexadecimal IP address",
         "0x7f.0.0.1/",
         {"a=1; Domain=0.0.1"},
         "0x7f.0.0.1/",
         ""},
        {"an IP address naming itself stays host-only",
         "127.0.0.1/",
         {"a=1; Domain=127.0.0.1"},
         "127.0.0.1/",
         "a=1"},
        {"an IPv6 address naming itself stays host-only",
         "[::1]/",
         {"a=1; Domain=[::1]"},
         "[::1]/",
         "a=1"},
        {"localhost naming itself stays host-only",
         "localhost/",
         {"a=1; Domain=localhost"},
         "localhost/",
         "a=1"},
        {"Domain=localhost from below it",
         "a.localhost/",
         {"a=1; Domain=localhost"},
         "a.localhost/",
         ""},
        {"a host-only cookie stays with its host",
         "www.example.com/",
         {"a=1"},
         "x.www.example.com/",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CookieJar jar([] { return kNow; });
        for (const std::string& set_cookie : c.set_cookies) jar.Store(At(c.set_from), set_cookie);
        EXPECT_EQ(jar.HeaderFor(At(c.ask)), c.expected);
    }
}

TEST(CookieJar, ACookieExpiresWhileTheJobRuns) {
    std::time_t now = kNow;
    CookieJar jar([&now] { return now; });
    jar.Store(At("a.example/"), "short=1; Max-Age=60");
    jar.Store(At("a.example/"), "dated=1; Expires=Tue, 14 Nov 2023 22:15:20 GMT");
    jar.Store(At("a.example/"), "session=1");
    now += 59;
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "short=1; dated=1; session=1");
    now += 1;
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "dated=1; session=1");
    now += 60;
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "session=1");
}

TEST(CookieJar, MaxAgeNearTheEndOfTimeDoesNotWrapIntoThePast) {
    CookieJar jar([] { return std::numeric_limits<std::time_t>::max() - 5; });
    jar.Store(At("a.example/"), "a=1; Max-Age=9");
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "a=1");
}

}  // namespace
}  // namespace kestrova
