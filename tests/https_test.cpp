// Whole runs of kestrova-get over HTTPS: a real nginx with the certificates of a test authority
// made at test time, and a real squid as the office proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/kestrova_get.h"
#include "tests/support/real_servers.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::ReadFile;
using testing::SiteForm;
using testing::SplitLines;
using testing::TempFolder;
using testing::TlsNginx;
using testing::TlsSite;
using testing::WithoutSeconds;
using Lines = std::vector<std::string>;

constexpr std::string_view kUser = "kestrova";
constexpr std::string_view kPassword = "Sq-s3cret.42";

// One nginx and one test authority for the whole suite: making keys takes seconds.
class Https : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (testing::NginxBinary().empty()) return;
        authority_ = new TempFolder;  // for the suite: TearDownTestSuite deletes it
        testing::MakeTestAuthority(authority_->path());
    }
    static void TearDownTestSuite() {
        delete authority_;
        authority_ = nullptr;
    }

    void SetUp() override {
        if (authority_ == nullptr) GTEST_SKIP() << "nginx is not installed (./test.sh installs it)";
        nginx_ = std::make_unique<TlsNginx>(www_.path(), authority_->path());
    }

    // kestrova-get trusting the test authority alone, or, with `trust_authority` false, the
    // system store alone.
    ProgramRun Run(const Lines& args, bool trust_authority = true) const {
        if (!trust_authority) return testing::RunGet(KESTROVA_GET_PATH, args, config_.path());
        return testing::RunGetTrusting(KESTROVA_GET_PATH, args, config_.path(),
                                       authority_->path() / "ca.crt");
    }

    // The access log's lines of one HTTPS site.
    [[nodiscard]] Lines LogOf(TlsSite site) const { return nginx_->AccessLogOf(site); }

    std::vector<SiteForm> WriteForms(int count) const {
        return testing::WriteNumberedForms(www_.path(), count);
    }

    static TempFolder* authority_;
    TempFolder www_;
    TempFolder config_;
    std::unique_ptr<TlsNginx> nginx_;
};

TempFolder* Https::authority_ = nullptr;

TEST_F(Https, TheWholeRunArrivesByteForByteOverOneHandshake) {
    const auto forms = WriteForms(20);
    TempFolder out;
    const ProgramRun run = Run({nginx_->HttpsUrl(TlsSite::kGood, "/bgxz/index.html"), out.str()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    testing::ExpectSavedForms(out, forms);
    const Lines log = LogOf(TlsSite::kGood);
    EXPECT_EQ(log.size(), 21u);
    EXPECT_EQ(testing::LoggedConnections(log).size(), 1u) << log.front();
}

// Where the site offers HTTP/2, the forms in flight are streams of the listing's connection,
// also where the server takes fewer streams at once than the run would make: the rest wait for
// a free stream. What the run says and saves is what a run one by one does.
TEST_F(Https, FormsInFlightAreStreamsOfOneHttp2Connection) {
    const auto forms = WriteForms(40);
    for (const TlsSite site : {TlsSite::kGood, TlsSite::kFewStreams}) {
        SCOPED_TRACE(site == TlsSite::kGood ? "nginx's default streams" : "8 streams");
        const std::string url = nginx_->HttpsUrl(site, "/bgxz/index.html");
        TempFolder reports;
        TempFolder one_by_one;
        const ProgramRun serial =
            Run({"--parallel", "1", "--report", (reports.path() / "1.json").string(), url,
                 one_by_one.str()});
        const std::size_t serial_requests = LogOf(site).size();
        TempFolder out;
        const ProgramRun run =
            Run({"--report", (reports.path() / "n.json").string(), url, out.str()});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(serial.exit_status, 0);
        EXPECT_EQ(WithoutSeconds(run.out), WithoutSeconds(serial.out));
        EXPECT_EQ(WithoutSeconds(run.err), WithoutSeconds(serial.err));
        EXPECT_EQ(testing::ReportFacts(reports.path() / "n.json"),
                  testing::ReportFacts(reports.path() / "1.json"));
        testing::ExpectSavedForms(out, forms);
        const Lines all = LogOf(site);
        const Lines log(all.begin() + static_cast<std::ptrdiff_t>(serial_requests), all.end());
        ASSERT_EQ(log.size(), 41u);
        EXPECT_EQ(testing::LoggedConnections(log).size(), 1u) << log.front();
        for (const std::string& line : log)
            EXPECT_NE(line.find(" HTTP/2.0\""), std::string::npos) << line;
    }
}

// The server's own count of requests open at once: as many forms as it takes are in flight,
// more than 16 where it takes 128 (nginx's default), and where it takes 8, never more than 8,
// on the one connection still. Its answers take a second each, so all that the run starts
// together are open together.
TEST_F(Https, AsManyFormsAreInFlightAsTheServerTakes) {
    struct Case {
        const char* name;
        TlsSite site;
        int fewest;  // the most open at once is at least this
        int most;    // and at most this
    };
    const auto forms = WriteForms(24);
    for (const Case& c : {Case{"nginx's default streams", TlsSite::kGood, 17, 24},
                          Case{"8 streams", TlsSite::kFewStreams, 8, 8}}) {
        SCOPED_TRACE(c.name);
        TempFolder out;
        const ProgramRun run = Run({nginx_->HttpsUrl(c.site, "/slow/bgxz/index.html"), out.str()});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        testing::ExpectSavedForms(out, forms);
        const Lines log = LogOf(c.site);
        int most_open = 0;
        for (const std::string& line : log) {
            const std::size_t open = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
            most_open = std::max(most_open, std::stoi(line.substr(open)) + 1);
        }
        EXPECT_GE(most_open, c.fewest);
        EXPECT_LE(most_open, c.most);
        EXPECT_EQ(testing::LoggedConnections(log).size(), 1u) << log.front();
    }
}

// A server that closes after every answer costs a connection per form, but the TLS session
// is resumed: one full handshake for a run one by one. (Connections opened at the same moment
// may not all resume: a TLS 1.3 ticket is good for one resumption, and OpenSSL drops it once
// used.)
TEST_F(Https, ASessionIsResumedOnEveryNewConnection) {
    const auto forms = WriteForms(5);
    TempFolder out;
    const ProgramRun run = Run(
        {"--parallel", "1", nginx_->HttpsUrl(TlsSite::kOneShot, "/bgxz/index.html"), out.str()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    testing::ExpectSavedForms(out, forms);
    const Lines log = LogOf(TlsSite::kOneShot);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(testing::LoggedConnections(log).size(), 6u);
    int full_handshakes = 0;
    for (const std::string& line : log) {
        const auto reused = line.substr(line.find(' ', line.find(' ') + 1) + 1, 1);
        if (reused != "r") ++full_handshakes;
    }
    EXPECT_EQ(full_handshakes, 1);
}

TEST_F(Https, CertificatesThatCannotBeTrustedFailWithTheirReason) {
    struct Case {
        TlsSite site;
        const char* title;
        const char* reason;  // OpenSSL's or libcurl's words, as they reach the failed: line
    };
    const std::vector<Case> cases{
        {TlsSite::kWrongHost, "主机名不符", "subject name matches target host name"},
        {TlsSite::kExpired, "已过期", "certificate has expired"},
        {TlsSite::kSelfSigned, "自签名", "self-signed certificate"},
    };
    std::vector<SiteForm> forms{{"08-01-15", "good.doc", "权利要求书", "bgxz/good.doc", "trusted"}};
    for (const Case& c : cases) {
        forms.push_back({"08-01-15", nginx_->HttpsUrl(c.site, "/bgxz/good.doc"), c.title, "", ""});
    }
    testing::WriteSite(www_.path(), "bgxz/index.html", forms);
    TempFolder out;
    const ProgramRun run = Run({nginx_->HttpsUrl(TlsSite::kGood, "/bgxz/index.html"), out.str()});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(out.Names(), Lines{"权利要求书(20080115).doc"});
    const Lines err = SplitLines(run.err);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string start = std::string("failed: ") + c.title + ": ";
        const auto line = std::find_if(err.begin(), err.end(),
                                       [&](const std::string& l) { return l.starts_with(start); });
        ASSERT_NE(line, err.end()) << run.err;
        EXPECT_NE(line->find(c.reason), std::string::npos) << *line;
    }
    for (const TlsSite site : {TlsSite::kWrongHost, TlsSite::kExpired, TlsSite::kSelfSigned}) {
        EXPECT_TRUE(LogOf(site).empty()) << "a request went to an untrusted server";
    }
}

TEST_F(Https, OnlyTheGivenAuthorityOrTheSystemStoreIsTrusted) {
    WriteForms(1);
    TempFolder out;
    const ProgramRun run =
        Run({nginx_->HttpsUrl(TlsSite::kGood, "/bgxz/index.html"), out.str()}, false);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(SplitLines(run.out), Lines{"网络访问出错！"});
    EXPECT_TRUE(out.Names().empty());
}

// An office's authority in a folder of hashed names, as `openssl rehash` makes it, is trusted
// through SSL_CERT_DIR alone: the bundle stays the system's, which does not hold it.
TEST_F(Https, AnAuthorityInAHashedFolderIsTrustedThroughSslCertDir) {
    const auto forms = WriteForms(2);
    TempFolder hashed;
    const ProgramRun hash = testing::RunToEnd({"/usr/bin/openssl", "x509", "-hash", "-noout", "-in",
                                               (authority_->path() / "ca.crt").string()},
                                              {});
    ASSERT_EQ(hash.exit_status, 0) << hash.err;
    const std::string name = hash.out.substr(0, hash.out.find('\n')) + ".0";
    std::filesystem::copy_file(authority_->path() / "ca.crt", hashed.path() / name);
    TempFolder out;
    const ProgramRun run = testing::RunToEnd(
        {KESTROVA_GET_PATH, nginx_->HttpsUrl(TlsSite::kGood, "/bgxz/index.html"), out.str()},
        {{"XDG_CONFIG_HOME", config_.str()}, {"LC_ALL", "C"}, {"SSL_CERT_DIR", hashed.str()}});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    testing::ExpectSavedForms(out, forms);
}

TEST_F(Https, RedirectsToHttpsAreFollowedBackToHttpNever) {
    std::vector<SiteForm> forms{
        {"08-01-15", "a.doc", "权利要求书", "bgxz/a.doc", "relative to the final address"},
        {"08-01-15", "/to-http/bgxz/b.doc", "降级", "bgxz/b.doc", "over plain http"},
        {"08-01-15", "/loop.doc", "循环", "", ""},
    };
    testing::WriteSite(www_.path(), "bgxz/index.html", forms);
    TempFolder out;
    const ProgramRun run = Run({nginx_->HttpUrl("/to-https/bgxz/index.html"), out.str()});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_EQ(out.Names(), Lines{"权利要求书(20080115).doc"});
    EXPECT_EQ(ReadFile(out.path() / "权利要求书(20080115).doc"), forms[0].bytes);
    EXPECT_NE(run.err.find("failed: 降级: redirect from https to http"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("failed: 循环: more than 10 redirects"), std::string::npos) << run.err;
    // The plain site saw the first request only: never the downgraded form.
    Lines plain;
    for (const std::string& line : nginx_->AccessLog()) {
        if (line.find("/to-https/") != std::string::npos ||
            line.find(" \"GET /bgxz/b.doc") != std::string::npos) {
            plain.push_back(line);
        }
    }
    EXPECT_EQ(plain.size(), 1u);
}

// A Secure cookie goes back over HTTPS only, and one that a plain answer sets is not kept.
// Cookies match a host whatever its port, so the plain and HTTPS sites of one nginx share
// them: only Secure keeps the cookie off the plain requests.
TEST_F(Https, SecureCookiesComeOnlyFromHttpsAndGoOnlyOverHttps) {
    struct Case {
        const char* name;
        bool set_over_https;  // the listing's answer sets the cookie; over https or plain http
    };
    for (const Case& c : {Case{"set over https", true}, Case{"set over plain http", false}}) {
        SCOPED_TRACE(c.name);
        nginx_ = std::make_unique<TlsNginx>(www_.path(), authority_->path());
        const std::vector<SiteForm> forms{
            {"08-01-15", nginx_->HttpsUrl(TlsSite::kGood, "/bgxz/a.doc"), "权利要求书",
             "bgxz/a.doc", "over https"},
            {"08-01-15", nginx_->HttpUrl("/bgxz/b.doc"), "明文", "bgxz/b.doc", "over http"},
            {"08-01-15", nginx_->HttpUrl("/to-https/bgxz/c.doc"), "转向", "bgxz/c.doc",
             "over http, then https"},
        };
        testing::WriteSite(www_.path(), "bgxz/index.html", forms);
        const std::string listing_path = "/secure-cookie/bgxz/index.html";
        const std::string listing = c.set_over_https
                                        ? nginx_->HttpsUrl(TlsSite::kGood, listing_path)
                                        : nginx_->HttpUrl(listing_path);
        TempFolder out;
        const ProgramRun run = Run({listing, out.str()});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(out.Names().size(), forms.size());

        const Lines https = LogOf(TlsSite::kGood);
        const Lines log = nginx_->AccessLog();
        EXPECT_EQ(log.size(), 5u);  // the listing, a, b, and c's two hops
        int sent = 0;
        for (const std::string& line : log) {
            const bool over_https = std::find(https.begin(), https.end(), line) != https.end();
            const bool after_listing = line.find(listing_path) == std::string::npos;
            const bool expected = c.set_over_https && over_https && after_listing;
            EXPECT_TRUE(line.ends_with(expected ? "\"s=1\"" : "\"-\"")) << line;
            if (expected) ++sent;
        }
        EXPECT_EQ(sent, c.set_over_https ? 2 : 0);
    }
}

// The office proxy sees CONNECT with the credentials, and nothing of the path or cookies.
TEST_F(Https, AProxyWithBasicCredentialsCarriesTheRunInACONNECTTunnel) {
    if (testing::SquidBinary().empty())
        GTEST_SKIP() << "squid is not installed (./test.sh installs it)";
    const auto forms = WriteForms(3);
    testing::Squid squid{std::string(kUser), std::string(kPassword)};
    fs::create_directories(config_.path() / "kestrova");
    testing::WriteFile(
        config_.path() / "kestrova" / "setproxy.ini",
        "[proxyinf]\r\nflag=1\r\nsvr=127.0.0.1\r\nport=" + std::to_string(squid.port()) +
            "\r\nuser=" + std::string(kUser) + "\r\npass=" + std::string(kPassword) + "\r\n");
    TempFolder out;
    const std::string listing = nginx_->HttpsUrl(TlsSite::kGood, "/bgxz/index.html");
    const ProgramRun run = Run({listing, out.str()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err << squid.LogTail();
    testing::ExpectSavedForms(out, forms);
    const Lines log = squid.AccessLog();
    ASSERT_FALSE(log.empty()) << squid.LogTail();
    const std::string authority = listing.substr(8, listing.find('/', 8) - 8);
    int tunnels = 0;
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("bgxz"), std::string::npos) << line;
        if (line.find("CONNECT") == std::string::npos) continue;  // the start-up probe
        ++tunnels;
        EXPECT_NE(line.find("CONNECT " + authority + " " + std::string(kUser)), std::string::npos)
            << line;
    }
    // Inside one tunnel the site's HTTP/2: every form a stream of the listing's connection.
    EXPECT_EQ(tunnels, 1) << squid.LogTail();
    const Lines site = LogOf(TlsSite::kGood);
    EXPECT_EQ(site.size(), 4u);
    EXPECT_EQ(testing::LoggedConnections(site).size(), 1u);
    for (const std::string& line : site) {
        EXPECT_NE(line.find(" HTTP/2.0\""), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace kestrova
