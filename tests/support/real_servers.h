#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace kestrova::testing {

// A port on 127.0.0.1 that was free a moment ago: bound with port 0, then released.
// Also serves as a port where nothing listens.
[[nodiscard]] int PickFreePort();

// Installed server programs; an empty path when missing.
[[nodiscard]] std::filesystem::path NginxBinary();
[[nodiscard]] std::filesystem::path TinyproxyBinary();
[[nodiscard]] std::filesystem::path SquidBinary();

// A real nginx serving `document_root` as raw bytes on 127.0.0.1, in the foreground,
// with its configuration, logs and temporary files in a folder of its own.
class Nginx {
  public:
    explicit Nginx(const std::filesystem::path& document_root);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string Url(std::string_view target) const;
    [[nodiscard]] std::filesystem::path error_log() const;

  private:
    TempFolder dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// Makes a test authority and its server certificates in `folder` (see
// tests/support/make-test-authority.sh for the files); throws when openssl fails.
void MakeTestAuthority(const std::filesystem::path& folder);

// The HTTPS servers of a TlsNginx, one port each.
enum class TlsSite {
    kGood,        // a certificate for 127.0.0.1 and localhost from the test authority, and
                  // HTTP/2 offered beside HTTP/1.1
    kFewStreams,  // the same, taking at most 8 HTTP/2 streams at once on a connection
    kOneShot,     // the same, over HTTP/1.1 only, closing the connection after each answer
    kWrongHost,   // a certificate for another host name only
    kExpired,     // a certificate that expired in 2020
    kSelfSigned,  // a certificate signed by itself
};

// A real nginx serving `document_root` over plain HTTP and over HTTPS with the certificates
// of a test authority made by MakeTestAuthority in `authority`. Besides the files:
// plain "/to-https/<path>" answers 301 to the same path on the good HTTPS site, HTTPS
// "/to-http/<path>" answers 302 to <path> over plain HTTP, "/loop.doc" redirects to itself,
// "/secure-cookie/<path>", plain or HTTPS, sets a Secure cookie "s=1" and serves <path>, and
// "/slow/<path>" on the good and few-streams sites serves <path> at 10 KB a second.
class TlsNginx {
  public:
    TlsNginx(const std::filesystem::path& document_root, const std::filesystem::path& authority);
    ~TlsNginx();
    TlsNginx(const TlsNginx&) = delete;
    TlsNginx& operator=(const TlsNginx&) = delete;

    [[nodiscard]] std::string HttpUrl(std::string_view target) const;
    [[nodiscard]] std::string HttpsUrl(TlsSite site, std::string_view target) const;
    // One line per request, written as it ends: "<port> <connection number> <r when the TLS
    // session was resumed, else .> <the requests nginx was answering then besides this one, as
    // it counts HTTP/2 streams> "<request line>" "<Cookie header, - when none>"".
    [[nodiscard]] std::vector<std::string> AccessLog() const;
    // The access log's lines of one HTTPS site.
    [[nodiscard]] std::vector<std::string> AccessLogOf(TlsSite site) const;

  private:
    TempFolder dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::map<TlsSite, int> tls_ports_;
};

// The connections that carried the requests of TlsNginx access log lines, each once.
[[nodiscard]] std::set<std::string> LoggedConnections(const std::vector<std::string>& log);

// A real squid on 127.0.0.1 that lets only 127.0.0.1 in, with Basic credentials.
class Squid {
  public:
    Squid(const std::string& user, const std::string& password);
    ~Squid();
    Squid(const Squid&) = delete;
    Squid& operator=(const Squid&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // The access log: one line per request, e.g. "... TCP_TUNNEL/200 ... CONNECT
    // 127.0.0.1:8443 kestrova ...". Squid never logs passwords.
    [[nodiscard]] std::vector<std::string> AccessLog() const;
    [[nodiscard]] std::string LogTail(std::size_t count = 20) const;

  private:
    TempFolder dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A real tinyproxy on 127.0.0.1 that only lets 127.0.0.1 in, asking for Basic credentials
// when `user` is not empty. tinyproxy's config takes only [-A-Za-z0-9._] in either.
class Tinyproxy {
  public:
    Tinyproxy(std::string user, std::string password);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::filesystem::path log_path() const;
    // The log's lines, leaving out any that holds the password, so they are safe to print.
    [[nodiscard]] std::vector<std::string> LogLines() const;
    // The request lines the proxy took, e.g. "GET http://127.0.0.1:8080/a HTTP/1.1".
    [[nodiscard]] std::vector<std::string> Requests() const;
    // The last `count` safe lines, joined, for failure messages.
    [[nodiscard]] std::string LogTail(std::size_t count = 20) const;

  private:
    TempFolder dir_;
    std::string password_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// One form as a web site offers it: listed on the forms page, stored under the document
// root (unless `stored_at` is empty: a listed form the site has lost).
struct SiteForm {
    std::string date;       // as the page writes it, "08-01-15"
    std::string href;       // the link as the page writes it
    std::string title;      // UTF-8; the page has it in GBK
    std::string stored_at;  // path under the document root
    std::string bytes;
};

// Writes the GBK forms page listing `forms` at `listing_file` (relative to `root`) and
// every stored form.
void WriteSite(const std::filesystem::path& root, const std::filesystem::path& listing_file,
               const std::vector<SiteForm>& forms);

// Writes a forms page at "bgxz/index.html" under `root` listing `count` forms of some 20 kB,
// each in "bgxz/", all dated 2008-01-15, the first the claims form (which makes it a forms
// page); returns them.
std::vector<SiteForm> WriteNumberedForms(const std::filesystem::path& root, int count);

// Expects `folder` to hold exactly `forms` (dated 2008-01-15), byte for byte.
void ExpectSavedForms(const TempFolder& folder, const std::vector<SiteForm>& forms);

}  // namespace kestrova::testing
