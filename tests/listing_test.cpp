/*
 * Checks how a listing page's bytes become form records, with no network or disk involved.
 * Hand-written pages go through FormsRegion to test the region check and page order; odd fragments
 * skip it and go straight to WalkEntries, each row pinning one result of the marker rules. The
 * last test compares WalkEntries with a slow reference walk on generated bytes, so the two must
 * agree even where no row says what the answer is. A change to the marker rules therefore has to
 * hold in the table and in the reference walk alike.
 */
#include "job/listing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "job/extract.h"
#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "text/gbk.h"

namespace kestrova {

// Stays outside the unnamed namespace because gtest finds it by argument-dependent lookup in
// FormEntry's own namespace. PrintToString escapes unprintable bytes, so a failure on GBK text or
// a NUL can still be read.
void PrintTo(const FormEntry& e, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(e.title) << ", " << ::testing::PrintToString(e.stamp)
        << ", " << ::testing::PrintToString(e.address) << "}";
}

namespace {

using namespace std::string_literals;

using testing::G;
using testing::ListingEntry;
using testing::ListingPage;

std::vector<FormEntry> Walk(ByteView region) {
    std::vector<FormEntry> out;
    // The visitor returns true each time, so the walk goes on to the end of the region.
    WalkEntries(region, [&](const FormEntry& e) {
        out.push_back(e);
        return true;
    });
    return out;
}

TEST(FormsRegion, ValidOnlyWithTheClaimsFormInsideTheRegion) {
    const std::string good = ListingPage(ListingEntry("08-01-15", "a.doc", "权利要求书"));
    EXPECT_TRUE(IsValidRegion(FormsRegion(good)));

    // Differs from the good page in the title alone, so the title must be what decides.
    const std::string other = ListingPage(ListingEntry("08-01-15", "a.doc", "说明书"));
    EXPECT_FALSE(IsValidRegion(FormsRegion(other)));

    // The marker outside the region does not count.
    EXPECT_FALSE(IsValidRegion(FormsRegion(other + G("权利要求书"))));
    // Nor does a page in another encoding.
    EXPECT_FALSE(IsValidRegion(FormsRegion(ListingPage("<li>权利要求书</li>"))));
}

TEST(WalkEntries, YieldsRecordsInPageOrder) {
    const std::string region =
        FormsRegion(ListingPage(ListingEntry("08-01-15", "/doc/1.doc", "发明专利请求书") +
                                ListingEntry("09-12-01", "2.doc", "权利要求书") +
                                ListingEntry("10-02-03", "../3.doc", "说明书")));
    // The stamp is "20" plus the date without its dashes (08-01-15 gives 20080115), and addresses
    // stay as the page writes them, unresolved.
    const std::vector<FormEntry> expected{
        {G("发明专利请求书"), "20080115", "/doc/1.doc"},
        {G("权利要求书"), "20091201", "2.doc"},
        {G("说明书"), "20100203", "../3.doc"},
    };
    EXPECT_EQ(Walk(region), expected);
}

TEST(WalkEntries, ReadsOddEntriesByTheSameMarkerRules) {
    struct Case {
        const char* name;
        // A std::string, not a C string, so the row with NUL bytes keeps what follows them.
        std::string region;
        std::vector<FormEntry> expected;
    };
    // The rows without a marker pin an offset: the cut then starts at the marker's length minus
    // one, as if npos had wrapped round. For the four bytes of a01> that is index 3, so <a
    // href="a">T yields the title href="a">T. For the 14 bytes of the date marker it is index 13,
    // just past the 13 digits in that row.
    const std::vector<Case> cases{
        {"no </li>: the body runs once and finds nothing",
         "<li><a href=\"a.doc\" class=a01>T</a>",
         {}},
        {"empty region", "", {}},
        {"no date marker: date from byte 14 of the entry to </span>",
         "<li>1234567890123"
         "08-01-15</span><a href=\"a.doc\" class=a01>T</a></li>",
         {{"T", "20080115", "a.doc"}}},
        {"a missing title marker is not an empty title (absent-marker rule)",
         "<li><a href=\"a\">T</a></li>",
         {{"href=\"a\">T", "20", "a"}}},
        {"no date at all gives the stamp 20",
         "<li><a href=\"a.doc\" class=a01>T</a></li>",
         {{"T", "20", "a.doc"}}},
        {"other date separators stay",
         "<li><span class=\"time2\">08.01.15</span><a href=\"a\" class=a01>T</a></li>",
         {{"T", "2008.01.15", "a"}}},
        {"apostrophe dropped from title and address",
         "<li><a href=\"it's.doc\" class=a01>It's</a></li>",
         {{"Its", "20", "its.doc"}}},
        {"relative and entity links unchanged",
         "<li><a href=\"../f?a=1&amp;b=2\" class=a01>T</a></li>",
         {{"T", "20", "../f?a=1&amp;b=2"}}},
        {"entry without title or address passed over",
         "<li><a href=\"a\" class=a01></a></li><li><a class=a01>U</a></li><li><a href=\"b\" "
         "class=a01>V</a></li>",
         {{"V", "20", "b"}}},
        {"two entries with one target are both handed on",
         "<li><a href=\"a\" class=a01>T</a></li><li><a href=\"b\" class=a01>T</a></li>",
         {{"T", "20", "a"}, {"T", "20", "b"}}},
        {"a stray </li> before an entry makes the walk cut it twice",
         "</li><li><a href=\"a\" class=a01>T</a></li>",
         {{"T", "20", "a"}, {"T", "20", "a"}}},
        {"strays before two entries: each cut as often as one cut per entry finds it",
         "</li></li><li><a class=a01>U</a></li></li><li><a href=\"b\" class=a01>V</a></li>"
         "</li><li><a href=\"c\" class=a01>W</a></li>",
         {{"V", "20", "b"}, {"V", "20", "b"}, {"W", "20", "c"}, {"W", "20", "c"}}},
        {"strays after the last entry add nothing",
         "<li><a href=\"a\" class=a01>T</a></li></li></li>",
         {{"T", "20", "a"}}},
        {"NUL bytes reach the record like any other byte",
         "<li>\0<a href=\"a\0b\" class=a01>T\0U</a></li>"s,
         {{"T\0U"s, "20", "a\0b"s}}},
        {"order of fields inside an entry does not matter",
         "<li><a class=a01>T</a><i href=\"a\"></i><b class=\"time2\">01-02-03</span></li>",
         {{"T", "20010203", "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.region), c.expected);
    }
}

TEST(WalkEntries, StopsWhenTheVisitorSaysSo) {
    const std::string region =
        "<li><a href=\"a\" class=a01>A</a></li><li><a href=\"b\" class=a01>B</a></li>";
    int calls = 0;
    // False on the very first call, since 1 < 1 fails; a walk that ignored the answer would count
    // 2.
    WalkEntries(region, [&](const FormEntry&) { return ++calls < 1; });
    EXPECT_EQ(calls, 1);
}

// The walk as the page's rules state it, one ExtractBetween per entry and a copy of the rest
// of the region per step: slow, and plainly right.
std::vector<FormEntry> ReferenceWalk(ByteView region) {
    constexpr std::string_view kEntryEnd = "</li>";
    std::vector<FormEntry> out;
    ByteText rest(region);
    // The body runs before any check for </li>, so a region without one still gets a single
    // attempt.
    do {
        if (auto entry = ParseEntry(ExtractBetween("<li>", kEntryEnd, rest))) out.push_back(*entry);
        // Looks for the first </li> in the rest, not the one that closed the entry just cut. With
        // a stray in front, as in </li><li>E</li>, the first pass cuts E but drops only the stray,
        // and the second pass cuts E again. The repeats are part of the expected result.
        const auto end = rest.find(kEntryEnd);
        // Can only happen on the first pass; later ones start with a </li> known to be there.
        if (end == ByteText::npos) break;
        rest = rest.substr(end + kEntryEnd.size());
    } while (rest.find(kEntryEnd) != ByteText::npos);
    return out;
}

// Random pages made of the markers, pieces of them and stray bytes, so that entries are cut
// again, nested, unterminated or empty in every way the markers allow.
std::string MarkerSoup(std::mt19937& engine, int pieces) {
    // Whole markers sit beside truncated ones, and neighbours can join up: "<" followed by "li>"
    // makes a marker no single piece supplied. The s suffix on "\0" matters, as without it the
    // piece would be an empty string.
    static const std::vector<std::string> kPieces{
        "<li>", "</li>", "</li", "<li", "class=\"time2\">", "</span>",  "a01>", "<",   "href=\"",
        "\"",   "'",     " ",    "-",   "08-01-15",         "\xC8\xA8", "x",    "\0"s, "\r\n",
        "<a",   "li>",
    };
    // The upper bound is inclusive, so size() itself can be drawn. That one value past the last
    // index stands for a random byte below.
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size());
    // Drawn as int because the standard does not allow char types in uniform_int_distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string page;
    for (int i = 0; i < pieces; ++i) {
        const std::size_t at = pick(engine);
        page += at < kPieces.size() ? kPieces[at] : std::string(1, static_cast<char>(byte(engine)));
    }
    return page;
}

// Safe means more than not crashing: whatever the bytes, the walk hands on exactly what a
// fresh cut of each entry gives.
TEST(WalkEntries, AnyBytesAreSafe) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + i / 7) & 0xFF);
    // Puts real markers with NULs between them after the patterned bytes, and ends on an <li> that
    // is never closed.
    junk += "<li>\0a01>\0<href=\"\0\"</li></li><li>"s;
    EXPECT_EQ(Walk(junk), ReferenceWalk(junk));

    // A fixed seed, so a failing page comes up again on the next run with the same standard
    // library.
    std::mt19937 engine(19);
    for (int round = 0; round < 2000; ++round) {
        // Lengths cycle from 1 to 120 pieces, so very short pages are tried as often as long ones.
        const std::string page = MarkerSoup(engine, 1 + round % 120);
        ASSERT_EQ(Walk(page), ReferenceWalk(page)) << ::testing::PrintToString(page);
    }
}

}  // namespace
}  // namespace kestrova
