#include "job/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "job/address.h"

#include "tests/support/environment.h"
#include "tests/support/printers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/timeouts.h"

namespace kestrova {
namespace {

using testing::HttpOk;
using testing::HttpStatus;
using testing::kForStallingServers;
using testing::kQuick;
using testing::RawRequest;
using testing::Reply;
using testing::ScriptedServer;

FetchResult Fetch(HttpClient& client, const std::string& url, std::string& body) {
    return client.GetText(url, body, HttpClient::kDefaultTextLimit);
}

// The outcome succeeded when `failure` is none, else failed with that kind.
void ExpectOutcome(const Status& outcome, std::optional<Failure::Kind> failure) {
    if (!failure) {
        EXPECT_TRUE(outcome.ok()) << outcome.failure().detail;
        return;
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().kind, *failure) << outcome.failure().detail;
}

TEST(HttpClient, SendsExactlyTheExpectedRequest) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("x")}; });
    HttpClient client(kQuick);
    std::string body;
    // Raw GBK bytes in the path and query go out as they are; the fragment does not.
    const std::string url = server.Url("/forms/\xB1\xED\xB8\xF1.doc?a=1&b=\xC3\xFB#frag");
    ASSERT_TRUE(Fetch(client, url, body).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head,
              "GET /forms/\xB1\xED\xB8\xF1.doc?a=1&b=\xC3\xFB HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "Accept: text/html, */*\r\n"
                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
    EXPECT_EQ(body, "x");
}

TEST(HttpClient, ControlBytesInALinkCannotAddHeaderLines) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("x")}; });
    HttpClient client(kQuick);
    std::string body;
    ASSERT_TRUE(Fetch(client, server.Url("/a b\r\nX-Injected: 1.doc"), body).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target(), "/a%20b%0D%0AX-Injected:%201.doc");
    EXPECT_EQ(requests[0].HeaderLines().size(), 3u);
}

TEST(HttpClient, OnlyACompleteSuccessfulBodyIsHandedOn) {
    using Kind = Failure::Kind;
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Kind> failure;  // how the fetch must fail; none: it succeeds
        std::string body;
    };
    const std::vector<Case> cases{
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", std::nullopt,
         "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         std::nullopt, "hello"},
        {"read until close", "HTTP/1.1 200 OK\r\n\r\nhello", std::nullopt, "hello"},
        {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", std::nullopt, "hi"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt, ""},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", std::nullopt, ""},
        {"compressed body kept raw",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x01",
         std::nullopt, "\x1f\x8b\x08\x01"},
        {"interim 100 skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", std::nullopt,
         "z"},
        {"short of its content-length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
         Kind::kConnection, ""},
        {"unfinished chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         Kind::kConnection, ""},
        {"redirect without Location", "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n",
         Kind::kHttpStatus, ""},
        {"300 is not followed", "HTTP/1.1 300 Choices\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n",
         Kind::kRedirect, ""},
        {"2xx carrying Location", "HTTP/1.1 200 OK\r\nLocation: /b\r\nContent-Length: 2\r\n\r\nhi",
         Kind::kRedirect, ""},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", Kind::kHttpStatus, ""},
        {"404 body never handed on", HttpStatus(404, "Not Found", "missing"), Kind::kHttpStatus,
         ""},
        {"401", HttpStatus(401, "Unauthorized", "no"), Kind::kHttpStatus, ""},
        {"407", HttpStatus(407, "Proxy Authentication Required", "no"), Kind::kHttpStatus, ""},
        {"500", HttpStatus(500, "Oops", "no"), Kind::kHttpStatus, ""},
        // libcurl takes it for HTTP/0.9 and refuses it before the head reaches us.
        {"unreadable status line", "HTPT/1.1 200 OK\r\n\r\nhello", Kind::kNetwork, ""},
        {"header line over 16384 bytes",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(16400, 'a') + "\r\nContent-Length: 1\r\n\r\nz",
         Kind::kRefusedAnswer, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const RawRequest&) { return Reply{c.answer, {}, true}; });
        HttpClient client(kQuick);
        std::string received;
        const FetchResult result = client.Get(server.Url("/a"), [&](std::string_view chunk) {
            received.append(chunk);
            return true;
        });
        ExpectOutcome(result.outcome, c.failure);
        // A failed answer hands nothing on that a caller could mistake for the document.
        if (!c.failure || result.status >= 300) {
            EXPECT_EQ(received, c.body);
        }
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(HttpClient, OnlyTheFirstLineOfAnAnswerIsItsStatusLine) {
    struct Case {
        const char* name;
        std::string answer;
        long status;
    };
    const std::vector<Case> cases{
        {"a 404 holding a line like a 200 status line",
         "HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 4\r\n\r\nform", 404},
        {"after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\nHTTP/1.1 200 OK: x\r\n"
         "Content-Length: 4\r\n\r\nform",
         503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const RawRequest&) { return Reply{c.answer}; });
        HttpClient client(kQuick);
        std::string received;
        const FetchResult result = client.Get(server.Url("/a"), [&](std::string_view chunk) {
            received.append(chunk);
            return true;
        });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.outcome.failure().kind, Failure::Kind::kHttpStatus)
            << result.outcome.failure().detail;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(received, "");
    }
}

// A caller that learns from the head that it has the document already stops before any of
// its body; the head it hears is the final answer's, never a redirect's.
TEST(HttpClient, TheDocumentsHeadComesBeforeItsBodyAndCanStopIt) {
    ScriptedServer server(
        {{"/old.doc", Reply{HttpStatus(302, "Found", "",
                                       "Location: /new.doc\r\n"
                                       "Last-Modified: Mon, 01 Jan 2001 00:00:00 GMT\r\n")}},
         {"/new.doc", Reply{HttpOk("body",
                                   "Content-Type: application/msword\r\n"
                                   "Last-Modified: Thu, 02 Jan 2020 10:00:00 GMT\r\n")}}});
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        HttpClient client(kQuick);
        std::vector<std::string> heads;
        std::string body;
        const FetchResult result = client.Get(
            server.Url("/old.doc"),
            [&](std::string_view chunk) {
                body.append(chunk);
                return true;
            },
            [&](const HttpClient::DocumentHead& head) {
                heads.push_back(std::string(head.content_type) + "|" +
                                std::string(head.last_modified));
                return wanted;
            });
        EXPECT_EQ(heads,
                  std::vector<std::string>{"application/msword|Thu, 02 Jan 2020 10:00:00 GMT"});
        EXPECT_EQ(result.ok(), wanted);
        EXPECT_EQ(body, wanted ? "body" : "");
    }
}

TEST(HttpClient, CookiesComeBackOnMatchingRequestsOnly) {
    ScriptedServer server([](const RawRequest& request) {
        if (request.Target() == "/shop/login") {
            return Reply{HttpOk("",
                                "Set-Cookie: sid=42; Path=/shop\r\n"
                                "Set-Cookie: lang=zh\r\n"
                                "Set-Cookie: safe=1; Secure\r\n")};
        }
        return Reply{HttpOk("")};
    });
    HttpClient client(kQuick);
    std::string body;
    ASSERT_TRUE(Fetch(client, server.Url("/shop/login"), body).ok());
    ASSERT_TRUE(Fetch(client, server.Url("/shop/form.doc"), body).ok());
    ASSERT_TRUE(Fetch(client, server.Url("/other"), body).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].HeaderLines().back(), "Cookie: sid=42; lang=zh");
    EXPECT_EQ(requests[2].HeaderLines().size(), 3u) << requests[2].head;

    // Another client, as another job: it shares no cookies.
    HttpClient other(kQuick);
    ASSERT_TRUE(Fetch(other, server.Url("/shop/form.doc"), body).ok());
    EXPECT_EQ(server.requests()[3].HeaderLines().size(), 3u);
}

// Through the scripted server as a proxy, so that hosts can be names: the first answer sets
// the cookies, the second request's head is checked byte for byte.
TEST(HttpClient, CookiesThatCouldBreakTheHeadOrReachOtherSitesAreNotSent) {
    struct Case {
        const char* name;
        std::string first_url;
        std::string set_cookie_lines;
        std::string second_url;
        std::string cookie;    // the second request's Cookie value, "" for no Cookie line
        bool first_ok = true;  // whether the first answer is accepted at all
    };
    const std::vector<Case> cases{
        // The whole answer is refused for its bare CR; its cookies with it.
        {"a bare CR cannot add a header line", "http://forms.example/a",
         "Set-Cookie: ok=1\r\nSet-Cookie: a=b\rX-Injected: 1\r\n", "http://forms.example/b", "",
         false},
        {"Expires in 2015 deletes", "http://forms.example/a",
         "Set-Cookie: sid=1\r\nSet-Cookie: sid=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT\r\n"
         "Set-Cookie: old=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT\r\n",
         "http://forms.example/b", ""},
        {"Max-Age beats Expires in either order", "http://forms.example/a",
         "Set-Cookie: kept=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT; Max-Age=600\r\n"
         "Set-Cookie: gone=1; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT\r\n",
         "http://forms.example/b", "kept=1"},
        {"Domain=com is refused", "http://www.example.com/a", "Set-Cookie: a=1; Domain=com\r\n",
         "http://www.example.com/b", ""},
        {"Domain=co.uk is refused", "http://shop.example.co.uk/a",
         "Set-Cookie: a=1; Domain=co.uk\r\n", "http://www.example.co.uk/b", ""},
        {"Domain=example.co.uk reaches a sibling", "http://shop.example.co.uk/a",
         "Set-Cookie: a=1; Domain=example.co.uk\r\n", "http://www.example.co.uk/b", "a=1"},
        {"a Domain on an IP host is refused", "http://127.0.0.1/a",
         "Set-Cookie: a=1; Domain=0.0.1\r\n", "http://127.0.0.1/b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer proxy([&](const RawRequest& request) {
            return Reply{request.Target().ends_with("/a") ? HttpOk("", c.set_cookie_lines)
                                                          : HttpOk("")};
        });
        HttpClient client(kQuick);
        client.SetProxy({"127.0.0.1", proxy.port(), "", ""});
        std::string body;
        ASSERT_EQ(Fetch(client, c.first_url, body).ok(), c.first_ok);
        ASSERT_TRUE(Fetch(client, c.second_url, body).ok());
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), 2u);
        const std::string host = c.second_url.substr(7, c.second_url.find('/', 7) - 7);
        std::string expected = "GET http://";
        expected.append(host).append(":80/b HTTP/1.1\r\nHost: ").append(host);
        expected +=
            "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (!c.cookie.empty()) expected.append("Cookie: ").append(c.cookie).append("\r\n");
        EXPECT_EQ(requests[1].head, expected + "\r\n");
    }
}

TEST(HttpClient, RelativeLinksFollowThePreviousRequestOnOneConnection) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("ok")}; });
    HttpClient client(kQuick);
    std::string body;
    for (const std::string& address :
         {server.Url("/sipo/bgxz/index.html"), std::string("a.doc"), std::string("sub/b.doc"),
          std::string("../c.doc"), std::string("/root.doc"), std::string("./d.doc?x=1")}) {
        ASSERT_TRUE(Fetch(client, address, body).ok()) << address;
    }
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.Target());
    EXPECT_EQ(targets, (std::vector<std::string>{"/sipo/bgxz/index.html", "/sipo/bgxz/a.doc",
                                                 "/sipo/bgxz/sub/b.doc", "/sipo/bgxz/c.doc",
                                                 "/root.doc", "/d.doc?x=1"}));
    EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, AnAbsoluteAddressGoesOutAsWrittenARelativeOneFolded) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("ok")}; });
    HttpClient client(kQuick);
    std::string body;
    ASSERT_TRUE(Fetch(client, server.Url("/a/./b/../c.doc"), body).ok());
    ASSERT_TRUE(Fetch(client, "./d/../e.doc", body).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Target(), "/a/./b/../c.doc");
    EXPECT_EQ(requests[1].Target(), "/a/e.doc");  // joined with the base, then folded
}

TEST(HttpClient, AnErrorAnswerWithASmallBodyKeepsTheConnection) {
    const std::string small(1000, 'e');
    const std::string large(std::size_t{100} * 1024, 'E');
    ScriptedServer server([&](const RawRequest& request) {
        if (request.Target() == "/small") return Reply{HttpStatus(404, "Not Found", small)};
        if (request.Target() == "/large") return Reply{HttpStatus(404, "Not Found", large)};
        return Reply{HttpOk("ok")};
    });
    HttpClient client(kQuick);
    std::string body;
    EXPECT_FALSE(Fetch(client, server.Url("/small"), body).ok());
    EXPECT_TRUE(Fetch(client, server.Url("/next"), body).ok());
    EXPECT_EQ(server.connections(), 1);
    // Past 64 KiB, dropping the connection is cheaper than reading on.
    EXPECT_FALSE(Fetch(client, server.Url("/large"), body).ok());
    EXPECT_TRUE(Fetch(client, server.Url("/next"), body).ok());
    EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, ConnectionCloseOpensANewConnection) {
    ScriptedServer server([](const RawRequest&) {
        return Reply{HttpOk("ok", "Connection: close\r\n"), {}, true};
    });
    HttpClient client(kQuick);
    std::string body;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Fetch(client, server.Url("/x"), body).ok());
    EXPECT_EQ(server.connections(), 3);
}

TEST(HttpClient, ServerClosingAKeptConnectionIsRetriedOnce) {
    // Some proxies close after every answer without saying so: each request still reaches
    // the server exactly once, on a connection of its own.
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("ok"), {}, true}; });
    HttpClient client(kQuick);
    std::string body;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Fetch(client, server.Url("/x"), body).ok());
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections(), 3);

    // When the fresh connection fails too, the request has had its one retry: it fails
    // after reaching the server once more, never again.
    ScriptedServer failing([](const RawRequest& request) {
        return request.connection == 1 ? Reply{HttpOk("ok"), {}, true} : Reply{"", {}, true};
    });
    HttpClient second(kQuick);
    EXPECT_TRUE(Fetch(second, failing.Url("/x"), body).ok());
    EXPECT_FALSE(Fetch(second, failing.Url("/x"), body).ok());
    EXPECT_EQ(failing.requests().size(), 2u);
}

TEST(HttpClient, RedirectsAreFollowedWithinBounds) {
    constexpr auto kRefused = Failure::Kind::kRedirect;
    struct Case {
        const char* name;
        std::string location;  // of the answer to /start
        int status;
        std::optional<Failure::Kind> failure;  // how the fetch must fail; none: it succeeds
        std::size_t requests;                  // /start included
        std::string body = "moved";            // of the redirect
    };
    const std::string large(std::size_t{120} * 1024, 'm');
    const std::vector<Case> cases{
        {"301 relative", "doc/final", 301, std::nullopt, 2},
        {"302 absolute path", "/bgxz/doc/final", 302, std::nullopt, 2},
        {"303 through a second hop", "/hop", 303, std::nullopt, 3},
        {"307", "doc/final", 307, std::nullopt, 2},
        {"308", "doc/final", 308, std::nullopt, 2},
        {"a loop ends after 10 hops", "/start", 302, kRefused, 1 + HttpClient::kMaxRedirects},
        {"another scheme", "ftp://127.0.0.1/doc/final", 302, kRefused, 1},
        {"javascript", "javascript:alert(1)", 301, kRefused, 1},
        {"an empty Location", "", 302, kRefused, 1},
        // Its body is never needed: too large to drain, the connection goes instead.
        {"301 with a 120 KiB body", "doc/final", 301, std::nullopt, 2, large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const RawRequest& request) {
            const std::string target = request.Target();
            if (target == "/bgxz/start") {
                return Reply{
                    HttpStatus(c.status, "Moved", c.body,
                               "Location: " + c.location + "\r\nSet-Cookie: hop=1; Path=/\r\n")};
            }
            if (target == "/start") {
                return Reply{HttpStatus(c.status, "Moved", "", "Location: /start\r\n")};
            }
            if (target == "/hop")
                return Reply{HttpStatus(301, "Moved", "", "Location: /bgxz/doc/final\r\n")};
            return Reply{HttpOk("final")};
        });
        HttpClient client(kQuick);
        std::string body;
        const FetchResult result = Fetch(client, server.Url("/bgxz/start"), body);
        ExpectOutcome(result.outcome, c.failure);
        EXPECT_EQ(body, c.failure ? "" : "final");
        EXPECT_EQ(server.requests().size(), c.requests);
        if (c.failure) continue;
        // The cookie of the redirecting answer is kept; the hops move no base: the next
        // relative link resolves against the address asked for.
        EXPECT_EQ(server.requests()[1].HeaderLines().back(), "Cookie: hop=1");
        ASSERT_TRUE(Fetch(client, "next", body).ok());
        EXPECT_EQ(server.requests().back().Target(), "/bgxz/next");
        EXPECT_EQ(server.connections(), c.body == large ? 2 : 1);
    }
}

// Requests in flight at once through one client: each body reaches its own sink and each
// result its own caller, no more go to the host at once than allowed, and a cancelled one is
// neither asked for nor told.
TEST(HttpClient, RequestsInFlightAtOnceKeepToTheirOwnSinksAndTheBound) {
    constexpr int kBound = 3;
    ScriptedServer server([](const RawRequest& request) {
        Reply reply{HttpOk("body of " + request.Target())};
        reply.delay_before = std::chrono::milliseconds(50);
        return reply;
    });
    HttpClient client(kQuick);
    client.SetConcurrency(HttpConcurrency::AtMost(kBound));
    std::map<std::string, std::string> bodies;
    std::map<std::string, FetchResult> results;
    std::vector<HttpClient::RequestId> requests;
    for (int i = 0; i < 8; ++i) {
        const std::string target = "/" + std::to_string(i) + ".doc";
        const auto address = ResolveAddress(nullptr, server.Url(target));
        ASSERT_TRUE(address);
        requests.push_back(client.Start(
            *address,
            [&bodies, target](std::string_view chunk) {
                bodies[target] += chunk;
                return true;
            },
            [&results, target](FetchResult result) { results[target] = std::move(result); }));
    }
    client.Cancel(requests[5]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (results.size() < 7 && std::chrono::steady_clock::now() < until) client.Run(until);
    ASSERT_EQ(results.size(), 7u);
    for (const auto& [target, result] : results) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(bodies[target], "body of " + target);
    }
    EXPECT_FALSE(results.contains("/5.doc"));
    for (const RawRequest& request : server.requests()) EXPECT_NE(request.Target(), "/5.doc");
    EXPECT_EQ(server.connections(), kBound);  // started together, each on its own
}

TEST(HttpClient, ATrickleUnderTheSlowestRateTimesOut) {
    // Ten bytes a second is never idle for long, yet under the 50 bytes a second asked.
    Reply trickle{HttpOk(std::string(400, 't'))};
    trickle.byte_interval = std::chrono::milliseconds(100);
    ScriptedServer server([&](const RawRequest&) { return trickle; });
    HttpTimeouts slow_rate{std::chrono::seconds(5), std::chrono::seconds(30)};
    slow_rate.rate_window = std::chrono::seconds(2);
    slow_rate.slowest_rate = 50;
    HttpClient client(slow_rate);
    std::string body;
    const FetchResult result = Fetch(client, server.Url("/x"), body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.outcome.failure().kind, Failure::Kind::kTimedOut);
    EXPECT_EQ(result.outcome.failure().detail, "received too slowly");
}

TEST(HttpClient, ANameThatDoesNotResolveIsAPassingConnectionFailure) {
    HttpClient client(kQuick);
    std::string body;
    const FetchResult result = Fetch(client, "http://kestrova-test.invalid/a.doc", body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.outcome.failure().kind, Failure::Kind::kConnection);
}

TEST(HttpClient, AHeaderLineOverLibcurlsCapIsCalledTooLarge) {
    const std::string location(std::size_t{1} << 20, 'l');
    ScriptedServer server([&](const RawRequest&) {
        return Reply{HttpStatus(302, "Found", "", "Location: /" + location + "\r\n")};
    });
    HttpClient client(kQuick);
    std::string body;
    const FetchResult result = Fetch(client, server.Url("/x"), body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.outcome.failure().kind, Failure::Kind::kRefusedAnswer);
    EXPECT_EQ(result.outcome.failure().detail.find("memory"), std::string::npos)
        << result.outcome.failure().detail;
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("ok")}; });
    HttpClient client(kQuick);
    std::string body;
    ASSERT_TRUE(Fetch(client, server.Url("/list"), body).ok());
    const std::string port = std::to_string(server.port());
    for (const std::string& address :
         {std::string("file:///etc/passwd"), "ftp://127.0.0.1:" + port + "/a",
          std::string("javascript:alert(1)"), std::string("mailto:x@y")}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(Fetch(client, address, body).ok());
        EXPECT_EQ(body, "");
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, AStalledServerTimesOut) {
    ScriptedServer before_answer([](const RawRequest&) { return Reply{"", {}, false, true}; });
    ScriptedServer mid_body([](const RawRequest&) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", {}, false, true};
    });
    for (ScriptedServer* server : {&before_answer, &mid_body}) {
        HttpClient client(kForStallingServers);
        std::string body;
        const FetchResult result = Fetch(client, server->Url("/x"), body);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.outcome.failure().kind, Failure::Kind::kTimedOut);
    }
}

TEST(HttpClient, ALostConnectionAndABusyServerAreToldApart) {
    struct Case {
        const char* name;
        Reply reply;
        Failure::Kind kind;
        long status = 0;
        std::string retry_after;
    };
    const std::vector<Case> cases{
        {"closed without an answer", Reply{"", {}, true}, Failure::Kind::kConnection, 0, ""},
        {"reset in the head", Reply{"HTTP/1.1 200 OK\r\n", {}, false, false, true},
         Failure::Kind::kConnection, 200, ""},
        {"reset in the body",
         Reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", {}, false, false, true},
         Failure::Kind::kConnection, 200, ""},
        {"busy, back in 7 s", Reply{HttpStatus(503, "Busy", "", "Retry-After: 7\r\n")},
         Failure::Kind::kHttpStatus, 503, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const RawRequest&) { return c.reply; });
        HttpClient client(kQuick);
        std::string body;
        const FetchResult result = Fetch(client, server.Url("/x"), body);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.outcome.failure().kind, c.kind);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.retry_after, c.retry_after);
    }
    HttpClient client(kQuick);
    std::string body;
    EXPECT_EQ(Fetch(client, "http://127.0.0.1:1/x", body).outcome.failure().kind,
              Failure::Kind::kConnection);  // refused
}

TEST(HttpClient, AProxyRefusingATunnelGivesItsStatus) {
    ScriptedServer proxy([](const RawRequest&) {
        return Reply{HttpStatus(502, "Bad Gateway", "", "Retry-After: 3\r\n")};
    });
    HttpClient client(kQuick, TlsTrust{});
    client.SetProxy({"127.0.0.1", proxy.port(), "", ""});
    std::string body;
    const FetchResult result = Fetch(client, "https://127.0.0.1:1/x", body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.outcome.failure().kind, Failure::Kind::kHttpStatus);
    EXPECT_EQ(result.status, 502);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests()[0].head.starts_with("CONNECT 127.0.0.1:1 HTTP/1.1\r\n"));
}

TEST(HttpClient, ATextOverItsLimitFails) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk(std::string(5000, 'x'))}; });
    HttpClient client(kQuick);
    std::string body;
    EXPECT_FALSE(client.GetText(server.Url("/big"), body, 4096).ok());
    EXPECT_TRUE(client.GetText(server.Url("/big"), body, 5000).ok());
}

TEST(HttpClient, IgnoresProxiesFromTheEnvironment) {
    ScriptedServer server([](const RawRequest&) { return Reply{HttpOk("direct")}; });
    ScriptedServer trap([](const RawRequest&) { return Reply{HttpOk("via env proxy")}; });
    bool ok = false;
    std::string body;
    {
        // One variable on Windows, whose names ignore case.
        const testing::ScopedEnvironment lower("http_proxy", trap.Url(""));
        const testing::ScopedEnvironment upper("HTTP_PROXY", trap.Url(""));
        HttpClient client(kQuick);
        ok = Fetch(client, server.Url("/x"), body).ok();
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(body, "direct");
    EXPECT_EQ(trap.requests().size(), 0u);
}

TEST(HttpClient, ThroughAProxyTheRequestLineIsAbsoluteAndCredentialsAreSentAsGiven) {
    ScriptedServer proxy([](const RawRequest&) { return Reply{HttpOk("proxied")}; });
    HttpClient client(kQuick);
    client.SetProxy({"127.0.0.1", proxy.port(), "us:er", "p@ss%:w"});
    std::string body;
    ASSERT_TRUE(Fetch(client, "http://forms.example/bgxz/a.doc", body).ok());
    ASSERT_TRUE(Fetch(client, "b.doc", body).ok());
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    // base64("us:er:p@ss%:w")
    EXPECT_EQ(requests[0].head,
              "GET http://forms.example:80/bgxz/a.doc HTTP/1.1\r\n"
              "Host: forms.example\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "Proxy-Authorization: Basic dXM6ZXI6cEBzcyU6dw==\r\n\r\n");
    EXPECT_EQ(requests[1].Target(), "http://forms.example:80/bgxz/b.doc");
}

TEST(HttpClient, AProxyServerTextCannotChooseAnotherProxyType) {
    ScriptedServer proxy([](const RawRequest&) { return Reply{HttpOk("x")}; });
    HttpClient client(kQuick);
    client.SetProxy({"socks5://127.0.0.1", proxy.port(), "", ""});
    std::string body;
    EXPECT_FALSE(Fetch(client, "http://forms.example/a", body).ok());
    EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace kestrova
