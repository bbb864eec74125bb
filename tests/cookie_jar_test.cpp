/*
 * Feeds Set-Cookie values to a CookieJar and compares the Cookie line it builds for a later
 * request. The jar reads the time from a function given to its constructor, so a test either fixes
 * the clock at a constant or moves a local variable that the function reads. Store and HeaderFor
 * both count as a use of the cookies they touch, so in the tests of the limits the order of calls,
 * even of mere checks, decides which cookie is pushed out. The small helpers build addresses and
 * cookies of an exact size and count the cookies in a line.
 */
#include "job/cookie_jar.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using namespace std::string_literals;

// Tue, 14 Nov 2023 22:13:20 GMT
constexpr std::time_t kNow = 1'700'000'000;

// "host/path" as the client would ask for it, over https when it starts with "https://".
HttpAddress At(std::string_view host_and_path) {
    constexpr std::string_view kHttps = "https://";
    const bool secure = host_and_path.starts_with(kHttps);
    if (secure) host_and_path.remove_prefix(kHttps.size());
    // Searched for only after the scheme is gone, whose own slashes would be found first. The
    // argument needs a path, at least "/": without a slash the second substr would throw
    // std::out_of_range.
    const auto slash = host_and_path.find('/');
    return {std::string(host_and_path.substr(0, slash)), secure ? 443 : 80,
            std::string(host_and_path.substr(slash)), secure};
}

// How many cookies a Cookie line holds.
std::size_t CountOf(std::string_view line) {
    // An empty line has no separator either and would otherwise count as one cookie.
    if (line.empty()) return 0;
    std::size_t count = 1;
    // One more cookie than separators: "a=1; b=2" has one "; " and counts 2.
    for (auto at = line.find("; "); at != std::string_view::npos; at = line.find("; ", at + 2)) {
        ++count;
    }
    return count;
}

// "name=value; Path=/" with the value padded so that the cookie counts `bytes` in all (name,
// value, "Path" and "/").
std::string CookieOfSize(std::string_view name, std::size_t bytes) {
    // The 5 stands for "Path" and "/"; the equals signs and the "; " do not count.
    // CookieOfSize("a", 4096) so gets a value of 4096 - 1 - 5 = 4090 letters. `bytes` must be no
    // less than the name's length plus 5, or the unsigned subtraction wraps to a huge number.
    return std::string(name) + "=" + std::string(bytes - name.size() - 5, 'v') + "; Path=/";
}

// The values of a case are stored in order as answers to one request, then a single line is
// compared whole, so that the order of the cookies and the absence of others are checked too.
TEST(CookieJar, WhatIsStoredAndSentBack) {
    struct Case {
        const char* name;
        std::string set_from;  // every Set-Cookie value below answers this request
        std::vector<std::string> set_cookies;
        // The later request, which may differ from `set_from` in host, path or scheme.
        std::string ask;
        // The whole Cookie line; empty when no cookie may be sent.
        std::string expected;
    };
    // The attribute cases of the size group are one byte over the limit: "a", "1", "X" and 4094
    // letters make 4097, and so do "a", "1" and a bare attribute of 4095. The NUL case needs its s
    // suffix, without which the string would end at the zero byte.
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

        // Order: longest path first, then first stored; a replaced cookie keeps its place.
        {"a longer path goes first",
         "a.example/forms/",
         {"foo=bar; Path=/", "foo=qux; Path=/forms"},
         "a.example/forms/a.doc",
         "foo=qux; foo=bar"},
        {"a replaced cookie keeps its place",
         "a.example/",
         {"a=1", "b=1", "a=2"},
         "a.example/",
         "a=2; b=1"},
        {"a deleted cookie set again is new",
         "a.example/",
         {"a=1", "b=1", "a=1; Max-Age=0", "a=2"},
         "a.example/",
         "b=1; a=2"},
        {"a Domain cookie and a host-only one of one name are two cookies",
         "www.example.com/",
         {"a=host", "a=domain; Domain=example.com", "a=host2"},
         "www.example.com/",
         "a=host2; a=domain"},

        // Secure: only from an https answer, only over https.
        {"Secure from https goes over https",
         "https://a.example/",
         {"s=1; Secure", "p=1"},
         "https://a.example/",
         "s=1; p=1"},
        {"Secure from https stays off http",
         "https://a.example/",
         {"s=1; secure", "p=1"},
         "a.example/",
         "p=1"},
        {"Secure from http is ignored", "a.example/", {"s=1; Secure"}, "https://a.example/", ""},
        {"Secure from http leaves the cookie it would have replaced",
         "a.example/",
         {"s=1", "s=2; Secure"},
         "https://a.example/",
         "s=1"},

        // Size: name, value and each attribute's name and value, 4096 bytes at most.
        {"4096 bytes are kept",
         "a.example/",
         {CookieOfSize("a", 4096)},
         "a.example/",
         "a=" + std::string(4090, 'v')},
        {"4097 bytes are dropped", "a.example/", {CookieOfSize("a", 4097)}, "a.example/", ""},
        {"attributes count too",
         "a.example/",
         {"a=1; X=" + std::string(4094, 'x')},
         "a.example/",
         ""},
        {"unknown attributes without a value count too",
         "a.example/",
         {"a=1; " + std::string(4095, 'x')},
         "a.example/",
         ""},
        {"an oversized cookie leaves the cookie it would have replaced",
         "a.example/",
         {"a=1", CookieOfSize("a", 4097)},
         "a.example/",
         "a=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new jar for each case, so that no cookie of an earlier one shows up in the line.
        CookieJar jar([] { return kNow; });
        for (const std::string& set_cookie : c.set_cookies) jar.Store(At(c.set_from), set_cookie);
        EXPECT_EQ(jar.HeaderFor(At(c.ask)), c.expected);
    }
}

TEST(CookieJar, ACookieExpiresWhileTheJobRuns) {
    std::time_t now = kNow;
    // Captured by reference: moving `now` later moves the jar's clock without a new jar.
    CookieJar jar([&now] { return now; });
    jar.Store(At("a.example/"), "short=1; Max-Age=60");
    // 22:15:20 is 120 seconds after kNow, which is 22:13:20.
    jar.Store(At("a.example/"), "dated=1; Expires=Tue, 14 Nov 2023 22:15:20 GMT");
    jar.Store(At("a.example/"), "session=1");
    now += 59;
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "short=1; dated=1; session=1");
    // 60 seconds in. A cookie is gone in the very second its lifetime ends, not one second later.
    now += 1;
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "dated=1; session=1");
    // 120 seconds in, the second named by Expires. The cookie with neither attribute has no end
    // and stays.
    now += 60;
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "session=1");
}

// The clock stands still throughout, so which cookie was used last can only come from the order of
// the calls, not from the time.
TEST(CookieJar, EachDomainKeepsItsFiftyMostRecentlyUsed) {
    std::time_t now = kNow;
    CookieJar jar([&now] { return now; });
    const HttpAddress from = At("a.example/");
    // Stored before all the others and never used until the end: it would be the first to go if
    // the limit of fifty ran across domains.
    jar.Store(At("b.example/"), "other=1");
    jar.Store(from, "keep=1; Path=/keep");
    // 49 more beside "keep" bring the domain to exactly 50, so nothing has been pushed out yet.
    // The paths differ so that a request under /keep uses that one cookie and none of the rest.
    for (int i = 1; i < 50; ++i) jar.Store(from, "c" + std::to_string(i) + "=1; Path=/c");
    // Sent after c1..c49 were stored: now the most recently used.
    EXPECT_EQ(jar.HeaderFor(At("a.example/keep/x")), "keep=1");
    // The 51st of the domain. "keep" is the oldest but was just sent, so c1 is now the least
    // recently used and goes.
    jar.Store(from, "c50=1; Path=/c");
    const std::string line = jar.HeaderFor(At("a.example/c/x"));
    // c2 to c50 make 49; "keep" still exists but its path does not match this request.
    EXPECT_EQ(CountOf(line), 49u) << line;
    EXPECT_TRUE(line.starts_with("c2=1; ")) << line;
    EXPECT_TRUE(line.ends_with("; c50=1")) << line;
    EXPECT_EQ(jar.HeaderFor(At("a.example/keep/x")), "keep=1");
    EXPECT_EQ(jar.HeaderFor(At("b.example/")), "other=1");

    // Storing again is a use too.
    jar.Store(from, "c2=2; Path=/c");
    // The domain is full again with "keep" and c2 to c50. c2 was just stored and "keep" was sent
    // after the rest, which leaves c3 to make room. In the line c2 still comes first, since a new
    // value does not change its place.
    jar.Store(from, "c51=1; Path=/c");
    EXPECT_TRUE(jar.HeaderFor(At("a.example/c/x")).starts_with("c2=2; c4=1; ")) << "c3 goes";
}

// The cookie with the shortest life is also the last one stored, so going by use alone would push
// out c0 instead.
TEST(CookieJar, AnExpiredCookieGoesBeforeTheLeastRecentlyUsed) {
    std::time_t now = kNow;
    CookieJar jar([&now] { return now; });
    // 49 cookies without an end, so that "late" is the 50th and fills the domain.
    for (int i = 0; i < 49; ++i) jar.Store(At("a.example/"), "c" + std::to_string(i) + "=1");
    jar.Store(At("a.example/"), "late=1; Max-Age=10");
    // One second past the end of "late"; the next Store would make 51.
    now += 11;
    jar.Store(At("a.example/"), "new=1");
    const std::string line = jar.HeaderFor(At("a.example/"));
    EXPECT_EQ(CountOf(line), 50u) << line;
    EXPECT_TRUE(line.starts_with("c0=1; ")) << line;
    // All of c0 to c48 and the new cookie are there: 49 + 1 = 50, and only the expired one has
    // gone.
    EXPECT_TRUE(line.ends_with("; c48=1; new=1")) << line;
}

TEST(CookieJar, TheStoreKeepsThreeThousandInAll) {
    CookieJar jar([] { return kNow; });
    const auto host = [](int h) { return At("h" + std::to_string(h) + ".example/"); };
    // 60 domains of 50: the store is full and no domain is over its share.
    for (int h = 0; h < 60; ++h) {
        // The names repeat from host to host, which is no replacement: each host has its own
        // fifty, 60 * 50 = 3000 in all.
        for (int i = 0; i < 50; ++i) jar.Store(host(h), "c" + std::to_string(i) + "=1");
    }
    // Must stay before the next Store: as a HeaderFor call it is a use of h0's cookies, and so
    // decides which host loses one.
    ASSERT_EQ(CountOf(jar.HeaderFor(host(0))), 50u);
    // The 3001st cookie, in a domain with plenty of room, so only the limit on the whole store can
    // push one out.
    jar.Store(host(60), "new=1");
    // h0's cookies were just used, so the least recently used is h1's first.
    EXPECT_EQ(CountOf(jar.HeaderFor(host(0))), 50u);
    const std::string h1 = jar.HeaderFor(host(1));
    EXPECT_EQ(CountOf(h1), 49u);
    EXPECT_TRUE(h1.starts_with("c1=1; ")) << h1;
    EXPECT_EQ(jar.HeaderFor(host(60)), "new=1");
    // Only one cookie made room for one: the next host in age has lost nothing.
    EXPECT_EQ(CountOf(jar.HeaderFor(host(2))), 50u);
}

// A host under many domains of one site gets the cookies of each: the line stops at its bound
// rather than grow past what libcurl sends.
TEST(CookieJar, ACookieLineStaysWithinItsBound) {
    CookieJar jar([] { return kNow; });
    const HttpAddress deep = At("a.b.c.d.e.f.example/");
    // One label short of the host. Each round then cuts the first label and its dot, from
    // "b.c.d.e.f.example" down to "f.example", five domains that all contain the host.
    std::string domain = "b.c.d.e.f.example";
    for (int level = 0; level < 5; ++level) {
        for (int i = 0; i < 50; ++i) {
            // The names run from c0 to c249, so none replaces another and each domain gets its
            // full 50. Together they hold about a million bytes. Domain adds at most 6 + 17 bytes
            // to the 4000, which stays under the 4096 a cookie may have.
            jar.Store(deep, CookieOfSize("c" + std::to_string(level * 50 + i), 4000) +
                                "; Domain=" + domain);
        }
        domain.erase(0, 2);
    }
    jar.Store(deep, "short=1; Path=/form");
    const std::string line = jar.HeaderFor(At("a.b.c.d.e.f.example/form"));
    EXPECT_LE(line.size(), CookieJar::kMaxHeaderBytes);
    // A lower bound as well, so that a line cut off far too early fails too. One of these cookies
    // takes 3998 bytes in the line: 3995 of name and value, "=" and "; ". A line more than 4000
    // short would have had room for another.
    EXPECT_GE(line.size(), CookieJar::kMaxHeaderBytes - 4000);
    // "short" was stored last, so its path alone puts it in front; among equal paths c0 was stored
    // first.
    EXPECT_TRUE(line.starts_with("short=1; c0=")) << "the longest path first";
}

// The clock stands 5 seconds before the largest time_t, so adding 9 does not fit. Wrapped to a
// negative time, the expiry would lie far in the past and the cookie would be dropped at once.
TEST(CookieJar, MaxAgeNearTheEndOfTimeDoesNotWrapIntoThePast) {
    CookieJar jar([] { return std::numeric_limits<std::time_t>::max() - 5; });
    jar.Store(At("a.example/"), "a=1; Max-Age=9");
    EXPECT_EQ(jar.HeaderFor(At("a.example/")), "a=1");
}

}  // namespace
}  // namespace kestrova
