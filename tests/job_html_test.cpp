// The job on forms pages read as web pages: names, pages, Last-Modified, second runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "job/getdoc.h"
#include "job/html_pages.h"
#include "tests/support/completion_line.h"
#include "tests/support/fixtures.h"
#include "tests/support/scripted_server.h"
#include "text/utf8_path.h"

namespace kestrova {
namespace {

using testing::HttpOk;
using testing::HttpStatus;
using testing::IsCompletionLine;
using testing::ListingEntry;
using testing::ListingPage;
using testing::RawRequest;
using testing::ReadFile;
using testing::Reply;
using testing::ScriptedServer;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// The third value is how long one second of waiting between attempts lasts, so waits of one and
// four seconds shrink to 10 ms and 40 ms.
constexpr HttpTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(2),
                              std::chrono::milliseconds(10)};

// Header text given to HttpOk carries its own CRLF, as the Last-Modified header in TwoPageSite
// does too.
constexpr std::string_view kUtf8Page = "Content-Type: text/html; charset=utf-8\r\n";

Reply Page(std::string_view body) { return Reply{HttpOk(body, kUtf8Page)}; }

// A UTF-8 list over two pages: dated forms, one dated by its document's Last-Modified, one
// without any date.
std::map<std::string, Reply> TwoPageSite() {
    // The first page names its forms in two ways: by the link text, and by the title attribute
    // where the link says only 下载. The second page names them in a table cell beside the link.
    // "../files/sms.pdf" resolves against /forms/list_2.html to /files/sms.pdf. The link back to
    // /forms/ must not count as a further page, or the expected two pages would not hold.
    return {
        {"/forms/",
         Page("<ul class=\"list\">"
              "<li><a href=\"/files/fm.docx\">发明专利请求书</a><span>2021-03-15</span></li>"
              "<li><a href=\"/files/fy.DOC\" title=\"费用减缓请求书\">下载</a></li>"
              "</ul><div class=\"pager\"><a href=\"/forms/list_2.html\">下一页</a></div>")},
        {"/forms/list_2.html",
         Page("<table><tr><td>说明书</td><td>2019年7月1日</td>"
              "<td><a href=\"../files/sms.pdf\">下载</a></td></tr>"
              "<tr><td>撤回专利申请声明</td><td><a href=\"/files/ch.pdf\">PDF</a></td></tr>"
              "</table><a href=\"/forms/\">上一页</a>")},
        {"/files/fm.docx", Reply{HttpOk("docx one")}},
        {"/files/fy.DOC",
         Reply{HttpOk("doc two", "Last-Modified: Thu, 02 Jan 2020 10:00:00 GMT\r\n")}},
        {"/files/sms.pdf", Reply{HttpOk("pdf three")}},
        {"/files/ch.pdf", Reply{HttpOk("pdf four")}},
    };
}

// Lists what was asked for in the order the server recorded it, so that a test can compare the
// path of a whole run at once.
std::vector<std::string> Targets(const ScriptedServer& server) {
    std::vector<std::string> targets;
    for (const RawRequest& request : server.requests()) targets.push_back(request.Target());
    return targets;
}

TEST(JobWebLayout, FormsOfEveryPageKeepTheirExtensionsAndDates) {
    ScriptedServer server(TwoPageSite());
    TempFolder tmp;
    const testing::JobRun run = testing::RunJob(server.Url("/forms/"), tmp.str(), kQuick);
    // One summary line, four start lines and the completion line. This assertion stops the test
    // early because `end() - 1` and `back()` below need at least one line.
    ASSERT_EQ(run.lines.size(), 6u);
    EXPECT_EQ(
        Lines(run.lines.begin(), run.lines.end() - 1),
        (Lines{"按网页读取列表,共2页,4个文件", "开始下载发明专利请求书...",
               "开始下载费用减缓请求书...", "开始下载说明书...", "开始下载撤回专利申请声明..."}));
    EXPECT_TRUE(IsCompletionLine(run.lines.back()));
    // The names are compared in the byte order of their UTF-8, not in listing order. A date goes
    // in as eight digits, so 2021-03-15 gives 20210315 and 2019年7月1日 gives 20190701. ".DOC" is
    // saved as ".doc", and the form without a date gets no parentheses.
    EXPECT_EQ(tmp.Names(), (Lines{"发明专利请求书(20210315).docx", "撤回专利申请声明.pdf",
                                  "说明书(20190701).pdf", "费用减缓请求书(20200102).doc"}));
    EXPECT_EQ(ReadFile(tmp.path() / Utf8Path("费用减缓请求书(20200102).doc")), "doc two");
    EXPECT_EQ(ReadFile(tmp.path() / Utf8Path("撤回专利申请声明.pdf")), "pdf four");
    EXPECT_EQ(run.report.layout, ListingLayout::kHtml);
    EXPECT_EQ(run.report.pages, 2);
    EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
    ASSERT_EQ(run.report.forms.size(), 4u);
    // Records keep the listing's order, so index 1 is the form the page gives no date for. Its
    // stamp comes from "Thu, 02 Jan 2020" in the document's own head.
    EXPECT_EQ(run.report.forms[1].stamp, "20200102");
    EXPECT_EQ(run.report.forms[0].address, server.Url("/files/fm.docx"));
}

TEST(JobWebLayout, ASecondRunFetchesNoDocumentAgain) {
    ScriptedServer server(TwoPageSite());
    TempFolder tmp;
    (void)testing::RunJob(server.Url("/forms/"), tmp.str(), kQuick);
    // Requests of both runs pile up on the one server, so this count marks where those of the
    // second run begin.
    const std::size_t first_run = server.requests().size();
    const testing::JobRun again = testing::RunJob(server.Url("/forms/"), tmp.str(), kQuick);
    EXPECT_EQ(again.report.Count().skipped, 4u);
    EXPECT_EQ(again.report.Count().bytes, 0u);
    const std::vector<std::string> targets = Targets(server);
    // The dated forms are not asked for; the undated ones only until their heads name them.
    EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(first_run),
                                       targets.end()),
              (Lines{"/forms/", "/forms/list_2.html", "/files/fy.DOC", "/files/ch.pdf"}));
    // The skipped form still has its stamp: the head was needed to build the dated name that is
    // then found on disk.
    EXPECT_EQ(again.report.forms[1].stamp, "20200102");
}

TEST(JobWebLayout, PagesAreReadOnceEachOnTheSameSiteAndAtMostAHundred) {
    struct Case {
        const char* name;
        ScriptedServer::Handler site;
        int pages;
    };
    // The document number is the page number modulo two, so however long the chain grows, only
    // /doc/0.pdf and /doc/1.pdf are linked. Page 7, for example, links /doc/1.pdf under the name
    // 表1.
    const auto pager = [](int page, const std::string& next) {
        return Page("<a href=\"/doc/" + std::to_string(page % 2) + ".pdf\">表" +
                    std::to_string(page % 2) + "</a><a href=\"" + next + "\">下一页</a>");
    };
    const std::vector<Case> cases{
        {"A leads to B, B back to A",
         [&](const RawRequest& request) {
             if (request.Target() == "/a") return pager(0, "/b");
             if (request.Target() == "/b") return pager(1, "/a");
             return Reply{HttpOk("pdf")};
         },
         2},
        {"an endless pager",
         [&](const RawRequest& request) {
             const std::string target = request.Target();
             if (target.starts_with("/doc/")) return Reply{HttpOk("pdf")};
             // "/a" is page 0. After it the number follows the three characters of "/p/", so
             // "/p/37" gives 37 and leads on to "/p/38".
             const int page = target == "/a" ? 0 : std::stoi(target.substr(3));
             return pager(page, "/p/" + std::to_string(page + 1));
         },
         kMostListingPages},
        {"a next page on another site",
         [&](const RawRequest& request) {
             // The next link has another host and port, so the list ends after one page and the
             // run still completes with the form found there.
             if (request.Target() == "/a") return pager(0, "http://localhost:1/b");
             return Reply{HttpOk("pdf")};
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.site);
        TempFolder tmp;
        const testing::JobRun run = testing::RunJob(server.Url("/a"), tmp.str(), kQuick);
        EXPECT_EQ(run.report.pages, c.pages);
        const std::vector<std::string> targets = Targets(server);
        // Whatever is not a document is a listing page. Counting at the server catches a page
        // asked for twice, which the report's own count could hide.
        const auto page_requests = std::count_if(targets.begin(), targets.end(),
                                                 [](auto& t) { return !t.starts_with("/doc/"); });
        EXPECT_EQ(page_requests, c.pages);
        EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
    }
}

TEST(JobWebLayout, APageThatFailsEndsTheRunLikeTheListing) {
    // Page one stays good, so its forms are known before page two fails. That no start line and no
    // file appear shows that downloads wait until the whole list has been read.
    auto site = TwoPageSite();
    site["/forms/list_2.html"] = Reply{HttpStatus(404, "Not Found")};
    ScriptedServer server(site);
    TempFolder tmp;
    const testing::JobRun run = testing::RunJob(server.Url("/forms/"), tmp.str(), kQuick);
    EXPECT_EQ(run.lines, Lines{"网络访问出错！"});
    EXPECT_EQ(run.report.end, JobReport::End::kListingFailed);
    ASSERT_TRUE(run.report.listing_failure);
    EXPECT_EQ(run.report.listing_failure->detail,
              "page 2 " + server.Url("/forms/list_2.html") + ": HTTP status 404");
    EXPECT_TRUE(tmp.Names().empty());
}

TEST(JobWebLayout, TheOldPageKeepsItsMarkersUnlessTheWebLayoutIsAsked) {
    const std::string page = ListingPage(ListingEntry("08-01-15", "/doc/1.doc", "发明专利请求书") +
                                         ListingEntry("09-12-01", "/doc/2.doc", "权利要求书"));
    for (const ListingLayout layout : {ListingLayout::kAuto, ListingLayout::kHtml}) {
        SCOPED_TRACE(static_cast<int>(layout));
        ScriptedServer server({{"/bgxz/", Reply{HttpOk(page)}},
                               {"/doc/1.doc", Reply{HttpOk("one")}},
                               {"/doc/2.doc", Reply{HttpOk("two")}}});
        TempFolder tmp;
        const testing::JobRun run =
            testing::RunJob(server.Url("/bgxz/"), tmp.str(), kQuick, layout);
        const bool web = layout == ListingLayout::kHtml;
        // With kAuto the old markers win; the same bytes are read as a web page only when kHtml is
        // asked for.
        EXPECT_EQ(run.report.layout, web ? ListingLayout::kHtml : ListingLayout::kMarkers);
        EXPECT_EQ(run.lines.front(),
                  web ? "按网页读取列表,共1页,2个文件" : "开始下载发明专利请求书...");
        // The web layout puts its summary line before the two start lines and the completion line,
        // which makes four lines against three.
        EXPECT_EQ(run.lines.size(), web ? 4u : 3u);
        // The same names either way.
        EXPECT_EQ(tmp.Names(), (Lines{"发明专利请求书(20080115).doc", "权利要求书(20091201).doc"}));
    }
}

}  // namespace
}  // namespace kestrova
