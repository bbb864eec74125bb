// What kestrova-get tells of a run besides the log, called in-process: the lines after the
// run, the report file, and the change lines read back from it.
#include "cli/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/address.h"
#include "job/listing.h"
#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::G;
using testing::TempFolder;

// Builds a record whose stamp and address are the same for every test, so the expected texts can
// be written out by hand. The title goes through G because a record holds it in GBK as the page
// does, while the lines and the report file give it in UTF-8.
FormRecord Form(std::string_view title, FormRecord::Outcome outcome,
                std::optional<Failure> failure = std::nullopt, int attempts = 1) {
    FormRecord form;
    form.title = G(title);
    form.stamp = "20080115";
    form.address = "http://forms.example:80/bgxz/a.doc";
    form.outcome = outcome;
    form.failure = std::move(failure);
    form.attempts = attempts;
    return form;
}

// Shared by several tests; the detail is the text they expect after the title, and the kind never
// shows in a line.
const Failure kBusy{Failure::Kind::kHttpStatus, "HTTP status 503"};

// A failed form gives a "failed:" line, and a run that stopped gives one "ended:" line after
// those. A completed run without failures gives an empty text.
TEST(RunReport, SaysWhyEveryKindOfEndHappened) {
    struct Case {
        const char* name;
        JobReport report;
        std::string lines;
    };
    // Lets each row of the table be a single expression: the lambda changes only the fields the
    // row is about, and the rest keep their defaults.
    const auto with = [](auto change) {
        JobReport report;
        change(report);
        return report;
    };
    using End = JobReport::End;
    using Outcome = FormRecord::Outcome;
    // The number of attempts is told only when there was more than one: kBusy with 3 gives "(3
    // attempts)", while records left at the default of 1 give no count.
    const std::vector<Case> cases{
        {"completed", JobReport{}, ""},
        {"completed with a failed form",
         with([](JobReport& r) { r.forms.push_back(Form("说明书", Outcome::kFailed, kBusy, 3)); }),
         "failed: 说明书: HTTP status 503 (3 attempts)\n"},
        {"not a forms page", with([](JobReport& r) { r.end = End::kNotFormsPage; }),
         "ended: not a forms page: http://h/bgxz/\n"},
        {"listing failed", with([](JobReport& r) {
             // No form exists yet, so the reason and the count come from the listing's own fields.
             r.end = End::kListingFailed;
             r.listing_failure = Failure{Failure::Kind::kConnection, "Connection refused"};
             r.listing_attempts = 3;
         }),
         "ended: the listing http://h/bgxz/: Connection refused (3 attempts)\n"},
        {"folder unusable", with([](JobReport& r) {
             // Failure::Disk takes an errno value, and its system text follows the given words:
             // ENOTDIR adds "Not a directory".
             r.end = End::kFolderUnusable;
             r.end_failure = Failure::Disk("cannot make the folder", ENOTDIR);
         }),
         "ended: unusable save folder: /forms: cannot make the folder: Not a directory\n"},
        {"ended at a form", with([](JobReport& r) {
             // end_failure stays unset here: the reason comes from the failure of the last form,
             // the one not reached. The downloaded form before it gets no line.
             r.end = End::kEndedEarly;
             r.forms.push_back(Form("说明书", Outcome::kDownloaded));
             r.forms.push_back(Form("权利要求书", Outcome::kNotReached,
                                    Failure::Disk("a folder holds the form's name", EISDIR)));
         }),
         "ended: 权利要求书: a folder holds the form's name: Is a directory\n"},
        {"the site down", with([](JobReport& r) {
             // With end_failure set, the last form appears twice: once for its own failure after
             // three attempts, and once as the place where the run ended, with the reason of the
             // end.
             r.end = End::kEndedEarly;
             r.forms.push_back(Form("说明书", Outcome::kFailed, kBusy, 3));
             r.end_failure = Failure{Failure::Kind::kHttpStatus, "the site is down"};
         }),
         "failed: 说明书: HTTP status 503 (3 attempts)\nended: 说明书: the site is down\n"},
        // Titles and reasons come from the server: no byte of them reaches a terminal raw.
        {"control bytes masked", with([](JobReport& r) {
             // Each of the bytes 1B, 07, 0A, 0D and 7F becomes one '?'. Masking the line feed also
             // keeps a title from starting a second line that would read like a genuine "failed:"
             // line.
             r.forms.push_back(Form("a\x1b]0;owned\x07\nfailed: b", Outcome::kFailed,
                                    Failure{Failure::Kind::kHttpStatus, "x\ry\x7F"}));
         }),
         "failed: a?]0;owned??failed: b: x?y?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report::FailureLines(c.report, "http://h/bgxz/", "/forms"), c.lines);
    }
    // With an empty folder name its part of the line is left out altogether, rather than leaving
    // an empty place between two colons.
    JobReport no_folder;
    no_folder.end = End::kFolderUnusable;
    no_folder.end_failure = Failure{Failure::Kind::kDisk, "no folder given"};
    EXPECT_EQ(report::FailureLines(no_folder, "u", ""),
              "ended: unusable save folder: no folder given\n");
}

// One form of each outcome, so a count put under the wrong name would still read 1; the listed
// total of 3 is their sum.
TEST(RunReport, TheSummaryCountsEveryListedFormWithAFullStop) {
    JobReport report;
    report.forms.push_back(Form("说明书", FormRecord::Outcome::kDownloaded));
    // Must come before the next push_back, after which back() would be the skipped form.
    report.forms.back().bytes = 1200;
    report.forms.push_back(Form("权利要求书", FormRecord::Outcome::kSkipped));
    report.forms.push_back(Form("摘要", FormRecord::Outcome::kFailed, kBusy));
    // 1.5 is exact in binary, so the expected "1.50" tests the two decimals and does not hang on
    // rounding.
    report.seconds = 1.5;
    EXPECT_EQ(report::SummaryLine(report),
              "forms listed 3, downloaded 1, skipped 1, failed 1, bytes 1200, seconds 1.50");
}

// Writes a report to disk and parses it again, so the tests check what a reader of the JSON gets
// and not its layout. GoogleTest builds a new fixture, and so a new folder, for each test.
class ReportFile : public ::testing::Test {
  protected:
    json WriteAndRead(const JobReport& report, std::string_view listing = "http://h/bgxz/") {
        const std::string path = PathUtf8(folder_.path() / "report.json");
        const report::RunTimes times{std::chrono::system_clock::now(),
                                     std::chrono::system_clock::now()};
        const Status written = report::Write(path, listing, times, report);
        // EXPECT and not ASSERT: an ASSERT macro returns without a value, which a function
        // returning json does not allow.
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.failure().detail);
        // parse throws on malformed JSON, on text after the first value and on invalid UTF-8, so
        // each call also checks these.
        return json::parse(testing::ReadFile(folder_.path() / "report.json"));
    }
    std::string Path() const { return PathUtf8(folder_.path() / "report.json"); }

    TempFolder folder_;
};

TEST_F(ReportFile, NamesEveryEndAndOutcome) {
    using End = JobReport::End;
    using Outcome = FormRecord::Outcome;
    const std::vector<std::pair<End, const char*>> ends{{End::kCompleted, "completed"},
                                                        {End::kNotFormsPage, "not a forms page"},
                                                        {End::kListingFailed, "listing failed"},
                                                        {End::kFolderUnusable, "folder unusable"},
                                                        {End::kEndedEarly, "ended early"}};
    for (const auto& [end, name] : ends) {
        SCOPED_TRACE(name);
        JobReport report;
        report.end = end;
        report.forms.push_back(Form("说明书", Outcome::kDownloaded));
        // Every pass writes to the same path, so a write has to replace the earlier report: two
        // documents in one file would not parse.
        EXPECT_EQ(WriteAndRead(report)["end"], name);
    }
    JobReport report;
    const std::vector<std::pair<Outcome, const char*>> outcomes{
        {Outcome::kDownloaded, "downloaded"},
        {Outcome::kSkipped, "skipped"},
        {Outcome::kFailed, "failed"},
        {Outcome::kNotReached, "not reached"}};
    // Form i gets outcome i. The checks below for index 0 (downloaded) and index 2 (failed) rely
    // on this order of the list.
    for (const auto& [outcome, name] : outcomes) {
        report.forms.push_back(
            Form("说明书", outcome,
                 outcome == Outcome::kFailed ? std::optional<Failure>(kBusy) : std::nullopt));
    }
    const json got = WriteAndRead(report);
    // ASSERT, because indexing a const json array past its end is undefined.
    ASSERT_EQ(got["forms"].size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(got["forms"][i]["outcome"], outcomes[i].second) << i;
        // Only a downloaded form has earlier editions to name; only a failed one a reason.
        EXPECT_EQ(got["forms"][i].contains("previous_stamps"), i == 0) << i;
        EXPECT_EQ(got["forms"][i].contains("reason"), i == 2) << i;
    }
    EXPECT_EQ(got["counts"]["listed"], 4);
}

// A quote, a backslash and the control byte 01 have to come back unchanged. The byte FF can start
// no UTF-8 character, so it comes back as U+FFFD, which is EF BF BD.
TEST_F(ReportFile, EscapesWhatJsonMustAndReplacesWhatIsNoUtf8) {
    JobReport report;
    report.forms.push_back(Form("a\"b\\c\x01", FormRecord::Outcome::kDownloaded));
    const json got = WriteAndRead(report, "http://h/\xFF?q=\"x\"");
    EXPECT_EQ(got["forms"][0]["title"], "a\"b\\c\x01");
    EXPECT_EQ(got["listing"], "http://h/\xEF\xBF\xBD?q=\"x\"");
}

// The first form has a record of its own; the other 19,999 come only from the rest of the page,
// and the file must list both as one run of forms.
TEST_F(ReportFile, ListsEveryUnreachedFormInPageOrder) {
    std::string entries = testing::ListingEntry("08-01-15", "0.doc", "权利要求书");
    constexpr int kForms = 20'000;
    for (int i = 1; i < kForms; ++i) {
        entries += testing::ListingEntry("08-01-15", std::to_string(i) + ".doc", "表");
    }
    JobReport report;
    report.end = JobReport::End::kEndedEarly;
    report.forms.push_back(Form("权利要求书", FormRecord::Outcome::kNotReached,
                                Failure::Disk("cannot create the form's file", EACCES)));
    const HttpAddress base{"h", 80, "/bgxz/0.doc"};
    // The 1 is the number of entries at the front that already have a record. Links are resolved
    // against the base, whose last part is replaced: "1.doc" with /bgxz/0.doc gives /bgxz/1.doc.
    report.unreached = UnreachedForms(FormsRegion(testing::ListingPage(entries)), 1, base);
    const json got = WriteAndRead(report);
    ASSERT_EQ(got["forms"].size(), static_cast<std::size_t>(kForms));
    EXPECT_EQ(got["counts"]["listed"], kForms);
    // The first, a middle and the last unreached form. Starting one entry too early or too late
    // would show at index 1 as 0.doc or 2.doc.
    for (const int i : {1, kForms / 2, kForms - 1}) {
        EXPECT_EQ(got["forms"][i]["outcome"], "not reached");
        EXPECT_EQ(got["forms"][i]["address"], "http://h:80/bgxz/" + std::to_string(i) + ".doc");
    }
}

// What kestrova-nightly relies on: the latest earlier edition, read from the key written.
TEST_F(ReportFile, ChangesReadBackAreTheLinesOfTheRun) {
    JobReport report;
    report.forms.push_back(Form("说明书", FormRecord::Outcome::kDownloaded));
    // Of the two earlier stamps the later, 20070615, is the one the line names. A downloaded form
    // without earlier stamps counts as new, and a skipped one gives no line.
    report.forms.back().previous_stamps = {"20050101", "20070615"};
    report.forms.push_back(Form("权利要求书", FormRecord::Outcome::kDownloaded));
    report.forms.push_back(Form("摘要", FormRecord::Outcome::kSkipped));
    report.forms.push_back(Form("附图", FormRecord::Outcome::kDownloaded));
    report.forms.back().stamp.clear();  // a web page's form without a date
    const std::string expected =
        "updated: 说明书 20070615 -> 20080115\nnew: 权利要求书 (20080115)\nnew: 附图\n";
    EXPECT_EQ(report::ChangeLines(report), expected);
    WriteAndRead(report);
    // ChangesIn reads the file by itself, so equal lines show that the keys written and the keys
    // read agree.
    const report::Changes changes = report::ChangesIn(Path());
    ASSERT_TRUE(changes.lines);
    EXPECT_EQ(*changes.lines, expected);
}

}  // namespace
}  // namespace kestrova
