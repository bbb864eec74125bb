#include "job/html_listing.h"
#include "job/html_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "text/charset.h"

namespace kestrova {
namespace {

using testing::G;

HttpAddress At(std::string_view address) { return ResolveAddress(nullptr, address).value(); }

const HttpAddress kPage = At("http://forms.example.gov.cn/zlsq/bgxz/index.html");

// A form as the tests write it: the address without the page's "http://host:80".
struct Expected {
    std::string title;
    std::string stamp;
    std::string path;
    std::string extension;
};

std::vector<Expected> Read(std::string_view page, std::string_view content_type,
                           const HttpAddress& address = kPage) {
    std::vector<Expected> forms;
    for (const HtmlForm& form : ReadHtmlListing(page, address, content_type).forms) {
        const std::string origin = "http://" + address.host + ":" + std::to_string(address.port);
        std::string path = form.address;
        if (path.starts_with(origin)) path.erase(0, origin.size());
        forms.push_back({form.title, form.stamp, path, form.extension});
    }
    return forms;
}

void ExpectForms(const std::vector<Expected>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].title, want[i].title);
        EXPECT_EQ(got[i].stamp, want[i].stamp);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].extension, want[i].extension);
    }
}

// The kinds of forms pages office sites have, each with the names it must give.
TEST(HtmlListing, LayoutsOfferTheirDocumentsAsAReaderSeesThem) {
    struct Case {
        const char* name;
        std::string page;
        std::string content_type;
        std::vector<Expected> forms;
    };
    const std::vector<Case> cases{
        {"a UTF-8 list, dates beside the links, a menu and a footer of pages",
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>表格下载</title></head><body>"
         "<nav><a href=\"/\">首页</a><a href=\"/zlsq/\">专利申请</a></nav>"
         "<ul class=\"list\">"
         "<li><a href=\"/files/2021/fmqqs.docx\" target=\"_blank\">发明专利请求书</a>"
         "<span class=\"date\">2021-03-15</span></li>\n"
         "<li><a href=\"files/qlyqs.DOC\">权利要求书</a><span>2020-11-02</span></li>\n"
         "<li><a href=\"../sms.pdf\">说明书</a> <span>[2019-07-01]</span></li>"
         "</ul><div class=\"footer\"><a href=\"about.html\">关于我们</a> 2008-2024</div>"
         "</body></html>",
         "text/html; charset=UTF-8",
         {{"发明专利请求书", "20210315", "/files/2021/fmqqs.docx", "docx"},
          {"权利要求书", "20201102", "/zlsq/bgxz/files/qlyqs.DOC", "doc"},
          {"说明书", "20190701", "/zlsq/sms.pdf", "pdf"}}},
        {"a table whose links say only 下载, two formats in one row",
         "<html><body><table class=\"forms\">"
         "<tr><th>序号</th><th>表格名称</th><th>发布日期</th><th>下载</th></tr>"
         "<tr><td>1</td><td>实用新型专利请求书</td><td>2020/7/1</td>"
         "<td><a href=\"dl/101.doc\">下载</a> <a href=\"dl/101.pdf\">PDF</a></td></tr>"
         "<tr><td>2</td><td>  外观设计专利请求书\n</td><td>2020/12/31</td>"
         "<td><a href=\"dl/102.doc\"><img src=\"word.gif\" alt=\"word\"></a></td></tr>"
         "</table></body></html>",
         "text/html; charset=utf-8",
         {{"实用新型专利请求书", "20200701", "/zlsq/bgxz/dl/101.doc", "doc"},
          {"实用新型专利请求书", "20200701", "/zlsq/bgxz/dl/101.pdf", "pdf"},
          {"外观设计专利请求书", "20201231", "/zlsq/bgxz/dl/102.doc", "doc"}}},
        {"titles in title attributes, dates written 2019年7月1日",
         "<div class=\"news\"><p>· <a href=\"/upload/a1.wps\" "
         "title=\"意见陈述书（发明）\">意见陈述书"
         "（发...</a>（2019年7月1日）</p>"
         "<p>· <a href=\"/upload/a2.wps\" title=\"补正书\">补正...</a> 2019 年 12 月 3 "
         "日</p></div>",
         "text/html; charset=utf-8",
         {{"意见陈述书（发明）", "20190701", "/upload/a1.wps", "wps"},
          {"补正书", "20191203", "/upload/a2.wps", "wps"}}},
        {"a GBK page that says so only in its meta",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
         "</head><body><ul><li><a href=\"zldl.doc\">" +
             G("专利代理委托书") + "</a> 09-07-01</li><li><a href=\"fyjh.xls\">" +
             G("费用减缓请求书") + "</a> 2009.7.1</li></ul></body></html>",
         "text/html",
         {{"专利代理委托书", "20090701", "/zlsq/bgxz/zldl.doc", "doc"},
          {"费用减缓请求书", "20090701", "/zlsq/bgxz/fyjh.xls", "xls"}}},
        {"a list without dates, a document listed twice, pages and scripts that are no forms",
         "<ul><li><a href=\"a.pdf\">撤回专利申请声明</a></li>"
         "<li><a href=\"list.jsp?id=3\">更多</a></li><li><a href=\"sub/\">子目录</a></li>"
         "<li><a href=\"download.php?f=b.doc\">b</a></li>"
         "<li><a href=\"A.PDF#page=2\">again</a></li><li><a href=\"a.pdf\">again</a></li>"
         "<li><a href=\"mailto:x@example.gov.cn\">x.doc</a></li></ul>",
         "text/html; charset=utf-8",
         {{"撤回专利申请声明", "", "/zlsq/bgxz/a.pdf", "pdf"},
          {"again", "", "/zlsq/bgxz/A.PDF", "pdf"}}},
        {"icon links, entities, NBSP and <base href>",
         "<html><head><base href=\"http://files.example.gov.cn/forms/2018/\"></head><body>"
         "<p><a href=\"x&amp;y.rtf\"><img src=\"doc.png\"></a>&nbsp;&nbsp;著录项目&#x53D8;更"
         "申报书&#12288;<span>更新时间：2018-12-05</span></p>"
         "<p><a href=\"/forms/z.odt\" title=\"  专利&nbsp;&nbsp;权评价报告\t请求书 \">z</a></p>"
         "<p>3. <a href=\"%E4%B8%AD.ods\">中.ods</a>&lt;2018-01-02&gt;</p>"
         "</body></html>",
         "text/html; charset=utf-8",
         {{"著录项目变更申报书", "20181205", "http://files.example.gov.cn:80/forms/2018/x&y.rtf",
           "rtf"},
          {"专利 权评价报告 请求书", "", "http://files.example.gov.cn:80/forms/z.odt", "odt"},
          {"中", "20180102", "http://files.example.gov.cn:80/forms/2018/%E4%B8%AD.ods", "ods"}}},
        {"a definition list whose descriptions offer the documents",
         "<dl><dt>1、恢复权利请求书</dt><dd><a href=\"hf.zip\">点击下载</a> "
         "更新日期：2017-05-04</dd>"
         "<dt>2、延长期限请求书</dt><dd><a href=\"yc.rar\">附件</a> 12KB</dd></dl>",
         "text/html; charset=utf-8",
         {{"恢复权利请求书", "20170504", "/zlsq/bgxz/hf.zip", "zip"},
          {"延长期限请求书", "", "/zlsq/bgxz/yc.rar", "rar"}}},
        {"cards of divs: the link's nearest block, else the file's name",
         "<div class=\"item\"><div class=\"t\">中止程序请求书</div><div "
         "class=\"d\">2022-02-22</div>"
         "<div class=\"b\"><a href=\"zz.7z\">下载文件</a></div></div>"
         "<a href=\"loose/%E8%A1%A8%E6%A0%BC.et\">表格.et</a>",
         "text/html; charset=utf-8",
         {{"中止程序请求书", "20220222", "/zlsq/bgxz/zz.7z", "7z"},
          {"表格", "", "/zlsq/bgxz/loose/%E8%A1%A8%E6%A0%BC.et", "et"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectForms(Read(c.page, c.content_type), c.forms);
    }
}

TEST(HtmlListing, NoControlCharacterOrBidiOverrideReachesATitle) {
    const std::string page =
        "<ul><li><a href=\"1.doc\">申请&#x202E;书\x01\x1F&#x7;&#x85;甲\xE2\x80\x8F</a></li>"
        "<li><a href=\"2.doc\" title=\"&#x2066;乙&#x2069;\r\n\x7F丙\">x</a></li></ul>";
    ExpectForms(
        Read(page, "text/html; charset=utf-8"),
        {{"申请书 甲", "", "/zlsq/bgxz/1.doc", "doc"}, {"乙 丙", "", "/zlsq/bgxz/2.doc", "doc"}});
}

TEST(HtmlListing, TheCharsetComesFromTheAnswerThenMetaThenBomThenTheBytes) {
    const std::string body = "<ul><li><a href=\"a.doc\">说明书</a></li></ul>";
    const std::string gbk_body = G(body);
    struct Case {
        const char* name;
        std::string page;
        std::string content_type;
        std::string charset;
    };
    const std::vector<Case> cases{
        {"the answer's charset wins over the meta", "<meta charset=\"utf-8\">" + gbk_body,
         "text/html; Charset=\"GBK\"", "GB18030"},
        {"x-gbk names the same family", gbk_body, "text/html;charset=x-gbk", "GB18030"},
        {"meta charset, no answer charset", "<meta charset=gb2312>" + gbk_body, "text/html",
         "GB18030"},
        {"an unknown answer charset gives way to the meta", "<meta charset=gbk>" + gbk_body,
         "text/html; charset=no-such-charset", "GB18030"},
        {"a byte order mark", "\xEF\xBB\xBF" + body, "", "UTF-8"},
        {"UTF-16 with its byte order mark",
         testing::Utf16WithBom(u"<ul><li><a href=\"a.doc\">说明书</a></li></ul>"), "", "UTF-16LE"},
        {"valid UTF-8 without a word", body, "text/html", "UTF-8"},
        {"anything else is GBK", gbk_body, "", "GB18030"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HtmlListingPage read = ReadHtmlListing(c.page, kPage, c.content_type);
        EXPECT_EQ(read.charset, c.charset);
        ASSERT_EQ(read.forms.size(), 1u);
        EXPECT_EQ(read.forms[0].title, "说明书");
    }
}

TEST(HtmlListing, TheNextPageLink) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases{
        {"rel=next on a link element wins over a later 下一页",
         "<head><link rel=\"prev next\" href=\"?page=3\"></head><a href=\"p4.html\">下一页</a>",
         "http://forms.example.gov.cn:80/zlsq/bgxz/index.html?page=3"},
        {"the words a list's pager says",
         "<div class=\"pager\"><a href=\"index_1.html\">上一页</a><a href=\"javascript:go(3)\">"
         "下一页</a><a href=\"index_3.html\">[下一页&gt;]</a><a "
         "href=\"index_9.html\">尾页</a></div>",
         "http://forms.example.gov.cn:80/zlsq/bgxz/index_3.html"},
        {"Next and an arrow", "<a href=\"/p/2\">Next &raquo;</a>",
         "http://forms.example.gov.cn:80/p/2"},
        {"a lone ›", "<a href=\"n.htm\">&rsaquo;</a>",
         "http://forms.example.gov.cn:80/zlsq/bgxz/n.htm"},
        {"no pager", "<a href=\"a.html\">下载中心</a><a href=\"last.html\">&raquo;&raquo;</a>",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = ReadHtmlListing(c.page, kPage, "text/html; charset=utf-8").next;
        ASSERT_EQ(next.has_value(), c.next.has_value());
        if (next) {
            EXPECT_EQ(AbsoluteForm(*next), *c.next);
        }
    }
}

TEST(HtmlListing, FirstDateStamp) {
    struct Case {
        std::string text;
        std::optional<std::string> stamp;
    };
    const std::vector<Case> cases{
        {"发布于2021-03-05 10:00", "20210305"},
        {"2021/3/5", "20210305"},
        {"2021.03.5", "20210305"},
        {"2019年7月1日", "20190701"},
        {"2019 年 7 月 1", "20190701"},
        {"08-01-15", "20080115"},
        {"第12021-03-05号 then 2020-01-02", "20200102"},
        {"2021-03-051", std::nullopt},
        {"2021-13-01 2021-02-32 2021-3/5 1850-01-01", std::nullopt},
        {"2021年度 8-1-15", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirstDateStamp(c.text), c.stamp);
    }
}

TEST(HtmlListing, APageWithoutDocumentsOffersNone) {
    for (const std::string& page : {std::string(), std::string("\0\0\xFF<", 4),
                                    std::string("<a href=\"x.html\">x</a><a>y.doc</a>")}) {
        EXPECT_TRUE(ReadHtmlListing(page, kPage, "text/html").forms.empty());
    }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// The job's titles are GBK: a character GBK lacks becomes "_" rather than losing the form.
TEST(HtmlPages, TitlesBecomeGbkAndCharactersGbkLacksBecomeUnderscores) {
    const std::string page =
        "<ul><li><a href=\"a.doc\">说明书\xF0\x9F\x98\x80附图</a> 2020-01-02</li></ul>";
    const auto no_more_pages = [](ByteView, ByteText&, int&) { return FetchResult{}; };
    const HtmlPages read = ReadHtmlPages(page, kPage, "text/html; charset=utf-8", no_more_pages);
    ASSERT_EQ(read.forms.size(), 1u);
    EXPECT_EQ(read.forms[0].title, G("说明书") + "_" + G("附图"));
    EXPECT_EQ(read.forms[0].stamp, "20200102");
    EXPECT_EQ(read.forms[0].extension, "doc");
    EXPECT_EQ(read.pages, 1);
}

TEST(HtmlPages, LastModifiedGivesTheDateInUtc) {
    EXPECT_EQ(StampFromHttpDate("Thu, 02 Jan 2020 23:59:59 GMT"), "20200102");
    EXPECT_EQ(StampFromHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), "19941106");
    EXPECT_EQ(StampFromHttpDate("Sun Nov  6 08:49:37 1994"), "19941106");
    EXPECT_EQ(StampFromHttpDate(""), std::nullopt);
    EXPECT_EQ(StampFromHttpDate("20200102"), std::nullopt);
    EXPECT_EQ(StampFromHttpDate("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
