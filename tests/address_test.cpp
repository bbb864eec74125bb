/*
 * Pins down how a link found on a page becomes the host, port, target and scheme to request, and
 * how such an address is written out in full. Two tables run ResolveAddress against a fixed base,
 * one with the links and malformed addresses a listing may hold, the other with the standard's
 * examples; nullopt marks a refused address. Smaller tests cover https bases and AbsoluteForm.
 * Nothing here touches the network.
 */
#include "job/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrova {
namespace {

TEST(ResolveAddress, ResolvesHttpLinksAgainstTheBaseAndRefusesTheRest) {
    // Port 8080 shows which results inherit the base's port: "a.doc" does, while "//other/a.doc"
    // names its own host and gets 80. The folder is two levels deep, so "../../a.doc" just reaches
    // the root and "../../../../a.doc" tries to climb past it.
    const HttpAddress base{"forms.example", 8080, "/sipo2008/bgxz/index.html?page=2"};
    struct Case {
        const char* address;
        std::optional<HttpAddress> expected;
    };
    // Dot segments are resolved in the path but kept in a query, as "f.doc?a=../b" shows. Bytes
    // above 0x7F pass raw in a path yet make a host invalid, while control bytes in a path are
    // percent-encoded. Ports run from 1 to 65535, leading zeros allowed; the very long number
    // guards against a parser that wraps round into that range.
    const std::vector<Case> cases{
        {"http://h/a.doc", HttpAddress{"h", 80, "/a.doc"}},
        {"HTTP://h:81", HttpAddress{"h", 81, "/"}},
        {"http://h?x=1", HttpAddress{"h", 80, "/?x=1"}},
        {"http://user:pw@h/a", HttpAddress{"h", 80, "/a"}},
        {"http://[::1]:8000/a", HttpAddress{"[::1]", 8000, "/a"}},
        {"//other/a.doc", HttpAddress{"other", 80, "/a.doc"}},
        {"a.doc", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/a.doc"}},
        {"./a.doc", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/a.doc"}},
        {"../../a.doc", HttpAddress{"forms.example", 8080, "/a.doc"}},
        {"../../../../a.doc", HttpAddress{"forms.example", 8080, "/a.doc"}},
        {"/x/../y/", HttpAddress{"forms.example", 8080, "/y/"}},
        {"a.doc#part", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/a.doc"}},
        {"?q=1", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/index.html?q=1"}},
        {"f.doc?a=../b", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/f.doc?a=../b"}},
        {"\xB1\xED.doc", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/\xB1\xED.doc"}},
        {"a\tb\x7F.doc", HttpAddress{"forms.example", 8080, "/sipo2008/bgxz/a%09b%7F.doc"}},
        {"https://h/a", HttpAddress{"h", 443, "/a", true}},
        {"HTTPS://h:8443", HttpAddress{"h", 8443, "/", true}},
        {"file:///etc/passwd", std::nullopt},
        {"ftp://h/a", std::nullopt},
        {"javascript:void(0)", std::nullopt},
        {"http:/a", std::nullopt},
        {"http://h:0/", std::nullopt},
        {"http://h:0080/a", HttpAddress{"h", 80, "/a"}},
        {"http://h:65535/a", HttpAddress{"h", 65535, "/a"}},
        {"http://h:65536/", std::nullopt},
        {"http://h:99999/", std::nullopt},
        {"http://h:99999999999999999999999/", std::nullopt},
        {"http://h:-1/", std::nullopt},
        {"http://h:+80/", std::nullopt},
        {"http://h:8x/", std::nullopt},
        {"http://bad host/", std::nullopt},
        {"http://\xB1\xED/", std::nullopt},
        {"http:///a", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one expectation and the loop
        // goes on after a mismatch.
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ResolveAddress(&base, c.address), c.expected);
    }
    // Without a base there is no host for a relative address to take.
    EXPECT_EQ(ResolveAddress(nullptr, "a.doc"), std::nullopt);
    // The base's query is no part of its folder, slashes and all.
    const HttpAddress query_base{"h", 80, "/bgxz/list.jsp?dir=/a/b"};
    // Cutting the base at its last slash before dropping the query would give
    // "/bgxz/list.jsp?dir=/a/f.doc" instead.
    EXPECT_EQ(ResolveAddress(&query_base, "f.doc"), (HttpAddress{"h", 80, "/bgxz/f.doc"}));
}

// RFC 3986's own examples (5.4.1 normal, 5.4.2 abnormal) against its base
// "http://a/b/c/d;p?q"; the fragment is never sent, and an http address without a host is
// no address at all.
TEST(ResolveAddress, ResolvesTheExamplesOfRfc3986) {
    const HttpAddress base{"a", 80, "/b/c/d;p?q"};
    struct Case {
        const char* reference;
        const char* target;  // on host a, or nullptr when nothing is fetched
        // The default spares the rows a host; only "//g", which replaces the base's, sets one.
        const char* host = "a";
    };
    // The base's folder is "/b/c/", so "../g" drops "c" and gives "/b/g". An empty reference or a
    // bare fragment keeps the base's whole target, query included, while "." keeps just the
    // folder. Parameters belong to their segment: in "g;x=1/../y" the ".." removes "g;x=1" as a
    // whole.
    const std::vector<Case> cases{
        // 5.4.1
        {"g:h", nullptr},
        {"g", "/b/c/g"},
        {"./g", "/b/c/g"},
        {"g/", "/b/c/g/"},
        {"/g", "/g"},
        {"//g", "/", "g"},
        {"?y", "/b/c/d;p?y"},
        {"g?y", "/b/c/g?y"},
        {"#s", "/b/c/d;p?q"},
        {"g#s", "/b/c/g"},
        {"g?y#s", "/b/c/g?y"},
        {";x", "/b/c/;x"},
        {"g;x", "/b/c/g;x"},
        {"g;x?y#s", "/b/c/g;x?y"},
        {"", "/b/c/d;p?q"},
        {".", "/b/c/"},
        {"./", "/b/c/"},
        {"..", "/b/"},
        {"../", "/b/"},
        {"../g", "/b/g"},
        {"../..", "/"},
        {"../../", "/"},
        {"../../g", "/g"},
        // 5.4.2
        {"../../../g", "/g"},
        {"../../../../g", "/g"},
        {"/./g", "/g"},
        {"/../g", "/g"},
        {"g.", "/b/c/g."},
        {".g", "/b/c/.g"},
        {"g..", "/b/c/g.."},
        {"..g", "/b/c/..g"},
        {"./../g", "/b/g"},
        {"./g/.", "/b/c/g/"},
        {"g/./h", "/b/c/g/h"},
        {"g/../h", "/b/c/h"},
        {"g;x=1/./y", "/b/c/g;x=1/y"},
        {"g;x=1/../y", "/b/c/y"},
        {"g?y/./x", "/b/c/g?y/./x"},
        {"g?y/../x", "/b/c/g?y/../x"},
        {"g#s/./x", "/b/c/g"},
        {"g#s/../x", "/b/c/g"},
        {"http:g", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto resolved = ResolveAddress(&base, c.reference);
        // A null target has to be caught before it is used to build the expected address below.
        if (c.target == nullptr) {
            EXPECT_EQ(resolved, std::nullopt);
        } else {
            EXPECT_EQ(resolved, (HttpAddress{c.host, 80, c.target}));
        }
    }
}

// A relative address, a redirect's Location included, keeps the scheme of what it answers.
TEST(ResolveAddress, RelativeToAnHttpsBaseStaysHttps) {
    const HttpAddress base{"forms.example", 443, "/bgxz/index.html", true};
    EXPECT_EQ(ResolveAddress(&base, "a.doc"),
              (HttpAddress{"forms.example", 443, "/bgxz/a.doc", true}));
    // A new host without a scheme still takes https from the base, and with it port 443.
    EXPECT_EQ(ResolveAddress(&base, "//other/a"), (HttpAddress{"other", 443, "/a", true}));
    // An address with its own scheme owes the base nothing: it goes back to plain http and port
    // 80.
    EXPECT_EQ(ResolveAddress(&base, "http://other/a"), (HttpAddress{"other", 80, "/a"}));
}

// Ports 80 and 443 are the defaults of their schemes, yet they are written out like 8080. The
// target follows the port unchanged, query included.
TEST(AbsoluteForm, AlwaysWritesThePort) {
    EXPECT_EQ(AbsoluteForm({"h", 80, "/a.doc"}), "http://h:80/a.doc");
    EXPECT_EQ(AbsoluteForm({"h", 8080, "/a?b"}), "http://h:8080/a?b");
    EXPECT_EQ(AbsoluteForm({"h", 443, "/a", true}), "https://h:443/a");
}

}  // namespace
}  // namespace kestrova
