/*
 * Feeds hand-written HTTP answer heads to ReadAnswerHead, or line by line to AnswerHead::Take, and
 * checks what is read out of them: status, body framing, redirect target, cookies and retry delay,
 * or a refusal. The larger tests are tables: a row holds raw bytes and the expected reading, and
 * one loop puts the rows through the same checks under a SCOPED_TRACE that names the failing row.
 * No socket is involved, so malformed bytes and exact sizes reach the reader unchanged.
 */
#include "job/answer_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

// A head of exactly `size` bytes: a status line, filler headers, a length, the blank line.
std::string HeadOfSize(std::size_t size) {
    const std::string start = "HTTP/1.1 200 OK\r\n";
    const std::string end = "Content-Length: 2\r\n\r\n";
    std::string head = start;
    // The closing part is counted from the start, so the filler stops where it still fits. For
    // 307200 bytes the two fixed parts take 38, then 38 fillers of 8005 bytes leave 2972, which
    // one last filler with a value of 2967 uses up.
    while (head.size() + end.size() < size) {
        const std::size_t room = size - head.size() - end.size();
        // "X: " + value + CRLF, the value never longer than a line may be.
        const std::size_t value = std::min<std::size_t>(room < 5 ? 0 : room - 5, 8000);
        head += "X: " + std::string(value, 'f') + "\r\n";
    }
    return head + end;
}

TEST(AnswerHead, ReadsStatusAndFramingOrRefuses) {
    // The defaults describe an answer read until close, so such rows can stop after the status,
    // and refused rows after the flag.
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
        int status = 0;
        Framing framing = Framing::kUntilClose;
        std::uint64_t length = 0;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The readable heads come first, the refused ones after them. Rows in pairs pin a limit from
    // both sides: "X: " plus 16381 characters makes 16384 bytes and passes, one more character is
    // refused, so the line end is not counted. For lengths the number of digits decides, not the
    // value: 19 digits are refused even when they spell 1.
    const std::vector<Case> cases{
        {"content-length", ok + "Content-Length: 5\r\n\r\nhello", false, 200, Framing::kLength, 5},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", false, 200, Framing::kChunked},
        {"until close", ok + "\r\n", false, 200},
        {"LF line ends", "HTTP/1.0 404 Not Found\nContent-Length: 2\n\n", false, 404,
         Framing::kLength, 2},
        {"no reason phrase", "HTTP/1.1 204\r\n\r\n", false, 204},
        // As libcurl hands on an HTTP/2 answer: no reason, names in lower case.
        {"HTTP/2", "HTTP/2 200 \r\ncontent-length: 3\r\n\r\n", false, 200, Framing::kLength, 3},
        {"HTTP/2 without the space libcurl adds", "HTTP/2 404\r\n\r\n", false, 404},
        {"interim answers skipped, their headers with them",
         "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n"
         "HTTP/1.1 103 Early Hints\r\n\r\n" +
             ok + "\r\n",
         false, 200},
        {"a later line like a status line is a header",
         "HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 2\r\n\r\n", false, 404,
         Framing::kLength, 2},
        {"a status-like line inside an interim answer is a header",
         "HTTP/1.1 100 Continue\r\nHTTP/1.1 200 OK\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", false,
         404},
        {"same length twice", ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n", false, 200,
         Framing::kLength, 2},
        {"length of 18 digits, the most taken", ok + "Content-Length: 999999999999999999\r\n\r\n",
         false, 200, Framing::kLength, 999'999'999'999'999'999},
        {"identity codings", ok + "Transfer-Encoding: identity, identity\r\n\r\n", false, 200},
        {"coding names in any case", ok + "Transfer-Encoding: Identity, CHUNKED\r\n\r\n", false,
         200, Framing::kChunked},
        {"folded line onto another header", ok + "X-A: 1\r\n 2\r\n\r\n", false, 200},
        {"line of exactly 16384 bytes", ok + "X: " + std::string(16381, 'a') + "\r\n\r\n", false,
         200},
        {"line over 16384 bytes", ok + "X: " + std::string(16382, 'a') + "\r\n\r\n", true},
        {"folded onto the status line", ok + " X: y\r\n\r\n", true},
        {"folded onto the status line, tab", "HTTP/1.1 200 OK\n\tX: y\n\n", true},
        {"folded onto Content-Length", ok + "Content-Length: 2\r\n 0\r\n\r\n", true},
        {"folded onto Transfer-Encoding", ok + "Transfer-Encoding: identity\r\n chunked\r\n\r\n",
         true},
        {"bare CR in a header", ok + "Server: a\rX-Evil: 1\r\n\r\n", true},
        {"bare CR in the status line", "HTTP/1.1 200\rOK\r\n\r\n", true},
        {"length and chunked", ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
         true},
        {"chunked and length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n",
         true},
        {"two lengths", ok + "Content-Length: 5\r\nContent-Length: 3\r\n\r\n", true},
        {"length not a number", ok + "Content-Length: crap\r\n\r\n", true},
        {"length negative", ok + "Content-Length: -6\r\n\r\n", true},
        {"length of 19 digits", ok + "Content-Length: 9223372036854775808\r\n\r\n", true},
        {"length of 19 digits, leading zeros", ok + "Content-Length: 0000000000000000001\r\n\r\n",
         true},
        {"coding after chunked", ok + "Transfer-Encoding: chunked, identity\r\n\r\n", true},
        {"chunked on two lines",
         ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"unknown coding", ok + "Transfer-Encoding: gzip\r\n\r\n", true},
        {"status line without a status", "HTTP/1.1 OK\r\n\r\n", true},
        {"not a status line", "HTPT/1.1 200 OK\r\n\r\n", true},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", true},
        {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", true},
        {"HTTP/0.9 body", "just the document\r\n", true},
        {"head without its blank line", ok + "Content-Length: 5\r\n", true},
        {"interim answer alone", "HTTP/1.1 100 Continue\r\n\r\n", true},
        {"two different Locations", "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AnswerHead head = ReadAnswerHead(c.bytes);
        // Checked for both kinds of row; the refusal text is printed on a mismatch, to tell which
        // rule turned a good head away.
        EXPECT_EQ(head.refused(), c.refused) << head.refusal();
        // Nothing is expected of the other getters after a refusal, so they are not looked at.
        if (c.refused) continue;
        EXPECT_TRUE(head.complete());
        EXPECT_EQ(head.status(), c.status);
        EXPECT_EQ(head.framing(), c.framing);
        // The length has a meaning only with this framing; the other rows leave it at 0 and it is
        // not compared.
        if (c.framing == Framing::kLength) {
            EXPECT_EQ(head.content_length(), c.length);
        }
    }
}

// libcurl has a head limit of its own, which hides ours in any test over a socket.
TEST(AnswerHead, TheWholeHeadIsBoundedAt300KiB) {
    const AnswerHead at_bound = ReadAnswerHead(HeadOfSize(kMaxAnswerHeadBytes));
    // Must hold before the next checks mean anything: it shows that the helper hit the exact size
    // and that the reader counted every byte of it.
    ASSERT_EQ(at_bound.bytes(), kMaxAnswerHeadBytes);
    EXPECT_FALSE(at_bound.refused()) << at_bound.refusal();
    EXPECT_TRUE(ReadAnswerHead(HeadOfSize(kMaxAnswerHeadBytes + 1)).refused());
    // Interim answers count toward the bound.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // The second head is 307176 bytes and would pass by itself; the 25 bytes of the interim answer
    // bring the total to 307201, one over.
    EXPECT_TRUE(
        ReadAnswerHead(interim + HeadOfSize(kMaxAnswerHeadBytes - interim.size() + 1)).refused());
    // The checks above move along with the constant, so this one pins its value.
    EXPECT_EQ(kMaxAnswerHeadBytes, 300u * 1024);
}

TEST(AnswerHead, OnlyA2xxWithoutLocationSucceeds) {
    struct Case {
        std::string bytes;
        bool succeeded;
        std::optional<std::string> location;
    };
    // A Location turns even a 200 into a failure, and a 3xx fails with or without one. The
    // expected values also show that blanks around the value are dropped and that the header name
    // matches in any case.
    const std::vector<Case> cases{
        {"HTTP/1.1 200 OK\r\n\r\n", true, std::nullopt},
        {"HTTP/1.1 299 Odd\r\n\r\n", true, std::nullopt},
        {"HTTP/1.1 200 OK\r\nLocation:  /b \r\n\r\n", false, "/b"},
        {"HTTP/1.1 301 Moved\r\nlocation: https://x/\r\n\r\n", false, "https://x/"},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", false, std::nullopt},
        {"HTTP/1.1 404 Not Found\r\n\r\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const AnswerHead head = ReadAnswerHead(c.bytes);
        // An unsuccessful answer is still a readable one: a 404 must fail in Succeeded, not by
        // being refused.
        ASSERT_FALSE(head.refused()) << head.refusal();
        EXPECT_EQ(head.Succeeded(), c.succeeded);
        EXPECT_EQ(head.location(), c.location);
    }
}

TEST(AnswerHead, KeepsSetCookieValuesAndIgnoresTrailers) {
    // Driven by hand instead of through ReadAnswerHead, so that lines can follow the blank line
    // that ends the final head.
    AnswerHead head;
    for (const char* line :
         {"HTTP/1.1 100 Continue\r\n", "Set-Cookie: a=1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
          "Set-Cookie: b=2\r\n", "Transfer-Encoding: chunked\r\n", "\r\n",
          // Trailers of the chunked body come through the same callback.
          "Content-Length: 9\r\n", "\r\n"}) {
        // The trailer lines must be accepted too. Read as a header, the Content-Length after
        // chunked would get the answer refused, as the first test's table shows.
        ASSERT_TRUE(head.Take(line)) << line << head.refusal();
    }
    EXPECT_TRUE(head.Succeeded());
    EXPECT_EQ(head.framing(), Framing::kChunked);
    // Cookies of the interim answer are kept along with the final one's, in order of arrival,
    // unlike its other headers. The values keep their leading blank, where location() and
    // retry_after() come back trimmed.
    EXPECT_EQ(head.set_cookies(), (std::vector<std::string>{" a=1", " b=2"}));
}

TEST(AnswerHead, KeepsTheFinalAnswersRetryAfterOnly) {
    // The value stays text, whether it is a number of seconds or a date. In the last row the
    // interim answer's 9 must not pass for the delay of the 503 that follows.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"HTTP/1.1 503 Busy\r\nRetry-After:  120 \r\n\r\n", "120"},
        {"HTTP/1.1 429 Slow\r\nretry-after: Fri, 31 Dec 1999 23:59:59 GMT\r\n\r\n",
         "Fri, 31 Dec 1999 23:59:59 GMT"},
        {"HTTP/1.1 503 Busy\r\n\r\n", std::nullopt},
        {"HTTP/1.1 100 Continue\r\nRetry-After: 9\r\n\r\nHTTP/1.1 503 Busy\r\n\r\n", std::nullopt},
    };
    for (const auto& [bytes, retry_after] : cases) {
        SCOPED_TRACE(bytes);
        const AnswerHead head = ReadAnswerHead(bytes);
        ASSERT_FALSE(head.refused()) << head.refusal();
        EXPECT_EQ(head.retry_after(), retry_after);
    }
}

}  // namespace
}  // namespace kestrova
