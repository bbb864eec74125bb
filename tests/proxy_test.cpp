// Whole runs of kestrova-get through an HTTP proxy: a real tinyproxy in front of a real nginx,
// and the scripted server playing a proxy where exact bytes matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/kestrova_get.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "text/base64.h"
#include "text/gbk.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::HttpOk;
using testing::HttpStatus;
using testing::ListingEntry;
using testing::ListingPage;
using testing::Nginx;
using testing::PickFreePort;
using testing::ProgramRun;
using testing::RawRequest;
using testing::ReadFile;
using testing::Reply;
using testing::ScriptedServer;
using testing::SiteForm;
using testing::TempFolder;
using testing::Tinyproxy;
using Lines = std::vector<std::string>;

constexpr std::string_view kUser = "kestrova";
// Never printed: every check on text that could hold it compares without showing it.
constexpr std::string_view kPassword = "Tp-s3cret.42";
constexpr std::string_view kWrongPassword = "not-the-s3cret";

struct ProxyIni {
    std::string flag;
    int port = 0;
    std::string user;
    std::string pass;
};

std::u16string Ascii16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// Runs kestrova-get with setproxy.ini written under a config folder of the test's own:
// nothing may be written beside the shared binary. Secrets that turn up in the output
// fail the test and are masked before anything else looks at it.
class ProxyRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fs::exists(fs::path(KESTROVA_GET_PATH).parent_path() / "setproxy.ini")) {
            GTEST_SKIP() << "a setproxy.ini beside kestrova-get takes precedence over the "
                            "test's settings; remove it to run this test";
        }
    }

    static std::string SettingsFile(const ProxyIni& ini) {
        return "[proxyinf]\r\nflag=" + ini.flag +
               "\r\nsvr=127.0.0.1\r\nport=" + std::to_string(ini.port) + "\r\nuser=" + ini.user +
               "\r\npass=" + ini.pass + "\r\n";
    }

    void WriteSettingsFile(std::string_view bytes) const {
        fs::create_directories(config_.path() / "kestrova");
        testing::WriteFile(config_.path() / "kestrova" / "setproxy.ini", bytes);
    }

    void WriteSettings(const ProxyIni& ini) const { WriteSettingsFile(SettingsFile(ini)); }

    ProgramRun Run(const Lines& args, const std::vector<std::string>& secrets) const {
        return testing::RunGetHidingSecrets(KESTROVA_GET_PATH, args, config_.path(), secrets);
    }

    TempFolder config_;
};

// tinyproxy asking for kUser/kPassword in front of nginx serving two forms.
class ThroughTinyproxy : public ProxyRun {
  protected:
    void SetUp() override {
        ProxyRun::SetUp();
        if (IsSkipped()) return;
        if (testing::NginxBinary().empty() || testing::TinyproxyBinary().empty()) {
            GTEST_SKIP() << "nginx (/usr/sbin/nginx) or tinyproxy (/usr/bin/tinyproxy) is not "
                            "installed (./test.sh installs both)";
        }
        nginx_ = std::make_unique<Nginx>(www_.path());
        proxy_ = std::make_unique<Tinyproxy>(std::string(kUser), std::string(kPassword));
        forms_ = {{"08-01-15", "/doc/1.doc", "发明专利请求书", "doc/1.doc", "form one"},
                  {"09-12-01", "2.doc", "权利要求书", "doc/2.doc", std::string(100000, 'c')}};
        testing::WriteSite(www_.path(), "bgxz/index.html", forms_);
    }

    // The listing first, then both forms, which may be in flight at once.
    [[nodiscard]] bool AskedForTheSite() const {
        Lines requests = proxy_->Requests();
        if (requests.empty()) return false;
        std::sort(requests.begin() + 1, requests.end());
        return requests == Lines{"GET " + nginx_->Url("/bgxz/") + " HTTP/1.1",
                                 "GET " + nginx_->Url("/doc/1.doc") + " HTTP/1.1",
                                 "GET " + nginx_->Url("/doc/2.doc") + " HTTP/1.1"};
    }

    ProgramRun RunInto(const TempFolder& out) const {
        return Run({nginx_->Url("/bgxz/"), out.str()},
                   {std::string(kPassword), std::string(kWrongPassword)});
    }

    void ExpectEveryForm(const TempFolder& out) const {
        EXPECT_EQ(out.Names(), (Lines{"发明专利请求书(20080115).doc", "权利要求书(20091201).doc"}));
        EXPECT_TRUE(ReadFile(out.path() / "发明专利请求书(20080115).doc") == forms_[0].bytes);
        EXPECT_TRUE(ReadFile(out.path() / "权利要求书(20091201).doc") == forms_[1].bytes);
    }

    TempFolder www_;
    std::unique_ptr<Nginx> nginx_;
    std::unique_ptr<Tinyproxy> proxy_;
    std::vector<SiteForm> forms_;
};

TEST_F(ThroughTinyproxy, GoodCredentialsCarryEveryRequest) {
    WriteSettings({"1", proxy_->port(), std::string(kUser), std::string(kPassword)});
    TempFolder out;
    const ProgramRun run = RunInto(out);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err << proxy_->LogTail();
    ExpectEveryForm(out);
    EXPECT_TRUE(AskedForTheSite()) << proxy_->LogTail();
}

TEST_F(ThroughTinyproxy, AFailingProxyFailsTheRun) {
    struct Case {
        const char* name;
        ProxyIni ini;
        bool reaches_proxy;
    };
    // The site itself is up: a run that went round the proxy would succeed.
    const std::vector<Case> cases{
        {"wrong password",
         {"1", proxy_->port(), std::string(kUser), std::string(kWrongPassword)},
         true},
        {"proxy down", {"1", PickFreePort(), std::string(kUser), std::string(kPassword)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.ini);
        TempFolder out;
        const ProgramRun run = RunInto(out);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "网络访问出错！\n");
        EXPECT_TRUE(out.Names().empty());
        if (c.reaches_proxy) {
            EXPECT_EQ(proxy_->Requests(), Lines{"GET " + nginx_->Url("/bgxz/") + " HTTP/1.1"});
        }
    }
}

TEST_F(ThroughTinyproxy, AProxyThatIsOffIsNotUsed) {
    // "true" is no number and reads as 0.
    for (const char* flag : {"0", "true"}) {
        SCOPED_TRACE(flag);
        WriteSettings({flag, proxy_->port(), std::string(kUser), std::string(kPassword)});
        TempFolder out;
        const ProgramRun run = RunInto(out);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        ExpectEveryForm(out);
        EXPECT_EQ(proxy_->Requests(), Lines{});
    }
}

TEST_F(ThroughTinyproxy, ChangedSettingsCountFromTheNextRun) {
    WriteSettings({"0", proxy_->port(), std::string(kUser), std::string(kPassword)});
    TempFolder direct;
    EXPECT_EQ(RunInto(direct).exit_status, 0);
    ExpectEveryForm(direct);
    EXPECT_EQ(proxy_->Requests(), Lines{});

    WriteSettings({"1", proxy_->port(), std::string(kUser), std::string(kPassword)});
    TempFolder proxied;
    EXPECT_EQ(RunInto(proxied).exit_status, 0);
    ExpectEveryForm(proxied);
    EXPECT_TRUE(AskedForTheSite()) << proxy_->LogTail();
}

// Credentials with ':', '@' and '%', or in GBK, cannot be written in tinyproxy's config; the
// scripted server plays the proxy and shows what arrives on the wire.
class ThroughScriptedProxy : public ProxyRun {
  protected:
    static constexpr std::string_view kOddUser = "a:b@c";
    static constexpr std::string_view kOddPassword = "p%40:@ss";
    const std::string credentials_ = std::string(kOddUser) + ":" + std::string(kOddPassword);

    // The origin: nothing listens there, so a request that went round the proxy fails.
    const int origin_ = PickFreePort();
    const std::string origin_url_ = "http://127.0.0.1:" + std::to_string(origin_);

    ProgramRun RunThrough(const ScriptedServer& proxy, const TempFolder& out) {
        WriteSettings({"1", proxy.port(), std::string(kOddUser), std::string(kOddPassword)});
        return Run({origin_url_ + "/bgxz/", out.str()},
                   {std::string(kOddPassword), Base64(credentials_)});
    }
};

TEST_F(ThroughScriptedProxy, CredentialsGoOutByteForByte) {
    // "代理用户" (proxy user) and "密码" (password); the program sends GBK, as the office's
    // Windows machines do.
    const std::string chinese = Utf8ToGbk("代理用户:密码:@%").value();
    struct Case {
        const char* name;
        std::function<std::string(int proxy_port)> settings_file;
        std::string credentials;  // "user:password" as the proxy must receive them
        std::vector<std::string> secrets;
    };
    const std::vector<Case> cases{
        {"':', '@' and '%' in a plain file",
         [](int port) {
             return SettingsFile({"1", port, std::string(kOddUser), std::string(kOddPassword)});
         },
         credentials_,
         {std::string(kOddPassword), Base64(credentials_)}},
        {"Chinese user name and password in a UTF-16LE file",
         [](int port) {
             return testing::Utf16WithBom(u"[proxyinf]\r\nflag=1\r\nsvr=127.0.0.1\r\nport=" +
                                          Ascii16(std::to_string(port)) +
                                          u"\r\nuser=代理用户\r\npass=密码:@%\r\n");
         },
         chinese,
         {Utf8ToGbk("密码:@%").value(), "密码:@%", Base64(chinese)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer proxy(
            {{origin_url_ + "/bgxz/",
              Reply{HttpOk(ListingPage(ListingEntry("09-12-01", "1.doc", "权利要求书")))}},
             {origin_url_ + "/bgxz/1.doc", Reply{HttpOk("form one")}}});
        WriteSettingsFile(c.settings_file(proxy.port()));
        TempFolder out;
        const ProgramRun run = Run({origin_url_ + "/bgxz/", out.str()}, c.secrets);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(ReadFile(out.path() / "权利要求书(20091201).doc"), "form one");

        const std::string expected_auth = "Proxy-Authorization: Basic " + Base64(c.credentials);
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), 2u);
        const Lines paths{"/bgxz/", "/bgxz/1.doc"};
        for (std::size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            // Only the request line and header names are shown; the header values may hold
            // the credentials.
            const RawRequest& request = requests[i];
            EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")),
                      "GET " + origin_url_ + paths[i] + " HTTP/1.1");
            const Lines headers = request.HeaderLines();
            Lines names;
            for (const std::string& header : headers)
                names.push_back(header.substr(0, header.find(':')));
            ASSERT_EQ(names, (Lines{"Host", "Accept", "User-Agent", "Proxy-Authorization"}));
            EXPECT_EQ(headers[0], "Host: 127.0.0.1:" + std::to_string(origin_));
            EXPECT_TRUE(headers[3] == expected_auth)
                << "Proxy-Authorization is not the expected one";
        }
    }
}

TEST_F(ThroughScriptedProxy, AProxyAskingForOtherCredentialsFailsTheRun) {
    ScriptedServer proxy([](const RawRequest&) {
        return Reply{HttpStatus(407, "Proxy Authentication Required", "no",
                                "Proxy-Authenticate: Basic realm=\"office\"\r\n")};
    });
    TempFolder out;
    const ProgramRun run = RunThrough(proxy, out);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "网络访问出错！\n");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(out.Names().empty());
}

}  // namespace
}  // namespace kestrova
