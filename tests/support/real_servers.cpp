#include "tests/support/real_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/bytes.h"

namespace kestrova::testing {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Holds for one attempt, so with kStartAttempts of 4 a server that hangs takes about 40 seconds to
// be given up.
constexpr auto kStartCap = std::chrono::seconds(10);
constexpr int kStartAttempts = 4;

// Connects and hangs up at once without sending anything; a refused connection means that nobody
// listens yet.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Both servers write their pid file only once they hold the port, so a pid file naming
// our child plus an accepted connection means it is our child that answers there, not
// some other process that took the port meanwhile.
bool WaitUntilServing(ChildProcess& process, const fs::path& pid_file, int port) {
    const std::string pid = std::to_string(process.pid());
    const auto until = Clock::now() + kStartCap;
    while (Clock::now() < until) {
        // A server that could not take its port exits early, so the next attempt need not wait for
        // the cap.
        if (!process.Running()) return false;
        std::string text = ReadFile(pid_file);
        // The pid file usually ends in a newline: "1234\n" has to equal "1234". A file written
        // only in part does not match and is read again after the pause.
        std::erase_if(text, [](unsigned char c) { return std::isspace(c) != 0; });
        if (text == pid && Accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Tail(const std::vector<std::string>& lines, std::size_t count) {
    std::string out;
    // Of 12 lines with a count of 10, it starts at index 2. The comparison comes first because the
    // unsigned subtraction would wrap around for a shorter list.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
    }
    return out;
}

// Starts a server on a fresh port, on another one when it cannot take the port (someone
// grabbed it between our check and its bind). `start` writes the config for the port
// and spawns; `why` tells what went wrong, for the error.
std::unique_ptr<ChildProcess> StartOnSomePort(
    const std::string& name, const fs::path& pid_file, int& port,
    const std::function<std::unique_ptr<ChildProcess>(int)>& start,
    const std::function<std::string()>& why) {
    std::string problems;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // `port` is the caller's variable, so after success it holds the port the server answers
        // on.
        port = PickFreePort();
        std::error_code ignored;
        // The file of an earlier attempt must not be taken for the new child's. The error code
        // form keeps a failed removal from throwing.
        fs::remove(pid_file, ignored);
        auto process = start(port);
        if (WaitUntilServing(*process, pid_file, port)) return process;
        // Ends the failed child before its logs are read and before the next attempt reuses the
        // same folder and files.
        process.reset();
        problems += why();
    }
    throw std::runtime_error(name + " did not start on 127.0.0.1:\n" + problems);
}

// These values go unquoted into configuration files and, for squid, into a shell command, where a
// blank, quote or newline would change the meaning. Empty text passes, so callers check for it
// themselves.
bool ConfigToken(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // isalnum is undefined for negative values, which a plain char may have for bytes above
        // 127, hence the cast.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace

// Binds to port 0, for which the kernel chooses a free port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is not reserved: another process
// can take it before the server does, which is why StartOnSomePort tries more than once.
int PickFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

namespace {
// Gives an empty path when the file is missing or may not be executed; the server classes test for
// that before they start anything.
fs::path Executable(const char* path) {
    return ::access(path, X_OK) == 0 ? fs::path(path) : fs::path();
}
}  // namespace

fs::path NginxBinary() { return Executable("/usr/sbin/nginx"); }
fs::path TinyproxyBinary() { return Executable("/usr/bin/tinyproxy"); }
fs::path SquidBinary() { return Executable("/usr/sbin/squid"); }

// An nginx configuration's start for one process whose files all live in `tmp`, up to the
// inside of its http block.
std::string NginxPreamble(const fs::path& tmp) {
    std::ostringstream c;
    // Without a master process nginx never changes user; as root it is told to stay root all
    // the same, so that it reads test folders (mode 0700) whatever its build defaults are.
    if (::geteuid() == 0) c << "user root;\n";
    // In the foreground and without a master, the process that was spawned is itself the server.
    // Its pid then matches the pid file that WaitUntilServing compares, and the signals of
    // ChildProcess reach it directly. The temporary paths below replace built-in ones that may lie
    // outside `tmp`. The http block stays open, so the caller adds its servers and the closing
    // brace.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "error_log " << (tmp / "error.log").string() << ";\n"
      << "pid " << (tmp / "nginx.pid").string() << ";\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  client_body_temp_path " << (tmp / "client_body").string() << ";\n"
      << "  proxy_temp_path " << (tmp / "proxy").string() << ";\n"
      << "  fastcgi_temp_path " << (tmp / "fastcgi").string() << ";\n"
      << "  uwsgi_temp_path " << (tmp / "uwsgi").string() << ";\n"
      << "  scgi_temp_path " << (tmp / "scgi").string()
      << ";\n"
      // No types and no charset: every file goes out as the bytes on disk.
      << "  default_type application/octet-stream;\n";
    return c.str();
}

std::unique_ptr<ChildProcess> StartNginx(const fs::path& tmp, const std::string& configuration) {
    const fs::path conf = tmp / "nginx.conf";
    WriteFile(conf, configuration);
    // -p makes `tmp` the base of relative paths, and -e names the error log to use before the
    // configuration has been read, so that mistakes in the configuration are logged there too.
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{NginxBinary().string(), "-p", tmp.string() + "/", "-c",
                                 conf.string(), "-e", (tmp / "error.log").string()},
        tmp / "output.log");
}

std::string NginxLogTail(const fs::path& tmp) {
    // The error log comes second, so its lines are the ones kept when there are more than ten.
    return Tail(SplitLines(ReadFile(tmp / "output.log") + ReadFile(tmp / "error.log")), 10);
}

void MakeTestAuthority(const fs::path& folder) {
    // The single quotes let the paths hold blanks, but not a single quote.
    const std::string command =
        std::string("bash '") + KESTROVA_TEST_AUTHORITY_SCRIPT + "' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("the test authority could not be made (openssl)");
    }
}

namespace {

// The TLS nginx's configuration: a plain site on `port` and one HTTPS site per TlsSite.
std::string TlsNginxConfiguration(const fs::path& tmp, const fs::path& document_root,
                                  const fs::path& authority, int port,
                                  const std::map<TlsSite, int>& tls_ports) {
    // Expects NAME.crt and NAME.key in the authority folder, for the names good, wrong-host,
    // expired and self-signed.
    const auto certificate = [&](const char* name) {
        return "    ssl_certificate " + (authority / (std::string(name) + ".crt")).string() +
               ";\n    ssl_certificate_key " + (authority / (std::string(name) + ".key")).string() +
               ";\n";
    };
    // The redirects between the plain and the HTTPS site need each other's port, so the ports must
    // be known before the text is written.
    const std::string good = "https://127.0.0.1:" + std::to_string(tls_ports.at(TlsSite::kGood));
    const std::string plain = "http://127.0.0.1:" + std::to_string(port);
    // Serves /secure-cookie/a.doc as /a.doc below the root, along with a Secure cookie. `break`
    // keeps the request in this location, so that its add_header still applies after the rewrite.
    // Both the plain and the good HTTPS site have it, and the log's cookie field shows where the
    // client sends the cookie back.
    const std::string secure_cookie =
        "    location /secure-cookie/ {\n"
        "      add_header Set-Cookie \"s=1; Secure; Path=/\";\n"
        "      rewrite ^/secure-cookie(/.*)$ $1 break;\n    }\n";
    // A 20 KB answer then takes a second, so the requests a client makes at once are open on
    // the server at once.
    const std::string slow =
        "    location /slow/ {\n"
        "      limit_rate 10k;\n"
        "      rewrite ^/slow(/.*)$ $1 break;\n    }\n";
    // The sites differ in what a client meets: kGood speaks HTTP/2 and holds the redirects,
    // kFewStreams allows 8 streams at once on a connection, and kOneShot has no HTTP/2 and closes
    // the connection after each answer.
    std::ostringstream c;
    // AccessLogOf and LoggedConnections rely on the port and the connection number being the first
    // two fields of format k, each followed by a space. The root is made absolute because nginx
    // would resolve a relative one against its -p folder and not against the test's working
    // folder.
    c << NginxPreamble(tmp)
      << "  log_format k '$server_port $connection $ssl_session_reused $connections_writing "
         "\"$request\" \"$http_cookie\"';\n"
      << "  access_log " << (tmp / "access.log").string() << " k;\n"
      << "  ssl_protocols TLSv1.2 TLSv1.3;\n"
      << "  root " << fs::absolute(document_root).string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n"
      << "    location /to-https/ { rewrite ^/to-https(/.*)$ " << good << "$1 permanent; }\n"
      << secure_cookie << "  }\n"
      << "  server {\n    listen 127.0.0.1:" << tls_ports.at(TlsSite::kGood) << " ssl http2;\n"
      << certificate("good") << "    location /to-http/ { rewrite ^/to-http(/.*)$ " << plain
      << "$1 redirect; }\n"
      << "    location = /loop.doc { return 302 /loop.doc; }\n"
      << secure_cookie << slow << "  }\n"
      << "  server {\n    listen 127.0.0.1:" << tls_ports.at(TlsSite::kFewStreams)
      << " ssl http2;\n"
      << certificate("good") << "    http2_max_concurrent_streams 8;\n"
      << slow << "  }\n"
      << "  server {\n    listen 127.0.0.1:" << tls_ports.at(TlsSite::kOneShot) << " ssl;\n"
      << certificate("good") << "    keepalive_timeout 0;\n  }\n";
    // These three are alike but for their certificate, which is what a client should stumble over.
    for (const auto& [site, name] :
         {std::pair{TlsSite::kWrongHost, "wrong-host"}, std::pair{TlsSite::kExpired, "expired"},
          std::pair{TlsSite::kSelfSigned, "self-signed"}}) {
        c << "  server {\n    listen 127.0.0.1:" << tls_ports.at(site) << " ssl;\n"
          << certificate(name) << "  }\n";
    }
    c << "}\n";
    return c.str();
}

}  // namespace

TlsNginx::TlsNginx(const fs::path& document_root, const fs::path& authority) {
    if (NginxBinary().empty()) throw std::runtime_error("nginx is not installed");
    const fs::path tmp = dir_.path();
    const auto start = [&](int port) {
        // Each attempt draws the TLS ports anew, since any of them may have been the one that was
        // taken. They must be in the map before the configuration is built, because it looks them
        // up with at(), which throws for a missing site.
        for (const TlsSite site : {TlsSite::kGood, TlsSite::kFewStreams, TlsSite::kOneShot,
                                   TlsSite::kWrongHost, TlsSite::kExpired, TlsSite::kSelfSigned}) {
            tls_ports_[site] = PickFreePort();
        }
        return StartNginx(tmp,
                          TlsNginxConfiguration(tmp, document_root, authority, port, tls_ports_));
    };
    // Only the plain port is tried with a connection; for the TLS ports the pid file has to do,
    // which nginx writes after it has taken its ports.
    process_ = StartOnSomePort("nginx", tmp / "nginx.pid", port_, start,
                               [&] { return NginxLogTail(tmp); });
}

// A destructor's body runs before the members are destroyed, so the server has ended before dir_
// and the files it uses go, whatever order the members are declared in.
TlsNginx::~TlsNginx() { process_.reset(); }

std::string TlsNginx::HttpUrl(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::string TlsNginx::HttpsUrl(TlsSite site, std::string_view target) const {
    return "https://127.0.0.1:" + std::to_string(tls_ports_.at(site)) + std::string(target);
}

std::vector<std::string> TlsNginx::AccessLog() const {
    return SplitLines(ReadFile(dir_.path() / "access.log"));
}

std::vector<std::string> TlsNginx::AccessLogOf(TlsSite site) const {
    // The space ends the number: without it port 4430 would also match the lines of port 44301.
    const std::string port = std::to_string(tls_ports_.at(site)) + " ";
    std::vector<std::string> lines;
    for (std::string& line : AccessLog()) {
        if (line.starts_with(port)) lines.push_back(std::move(line));
    }
    return lines;
}

// Takes each line up to its second space, so "8443 17 r 1 ..." gives "8443 17". Requests that
// shared a connection fall together in the set, and its size is the number of connections used.
std::set<std::string> LoggedConnections(const std::vector<std::string>& log) {
    std::set<std::string> connections;
    for (const std::string& line : log)
        connections.insert(line.substr(0, line.find(' ', line.find(' ') + 1)));
    return connections;
}

Squid::Squid(const std::string& user, const std::string& password) {
    if (SquidBinary().empty()) throw std::runtime_error("squid is not installed");
    // Has to come before the command below, which puts the password between single quotes for the
    // shell.
    if (!ConfigToken(user) || !ConfigToken(password) || user.empty()) {
        throw std::invalid_argument("squid credentials must be [-A-Za-z0-9._]");
    }
    const fs::path tmp = dir_.path();
    const fs::path conf = tmp / "squid.conf";
    // The password file in the form basic_ncsa_auth reads; openssl makes the hash.
    const std::string hash_command =
        "openssl passwd -apr1 '" + password + "' > '" + (tmp / "hash").string() + "'";
    if (std::system(hash_command.c_str()) != 0) {
        throw std::runtime_error("openssl passwd failed");
    }
    std::string hash = ReadFile(tmp / "hash");
    // openssl ends the hash with a newline, which would otherwise split the entry from what
    // follows it.
    std::erase(hash, '\n');
    WriteFile(tmp / "passwd", user + ":" + hash + "\n");
    // Squid drops root for its own user, which must reach the folder and write its logs.
    if (::geteuid() == 0) {
        // Comes after the password file is written, so that chown -R covers it as well.
        const std::string own =
            "chown -R proxy:proxy '" + tmp.string() + "' && chmod 0755 '" + tmp.string() + "'";
        if (std::system(own.c_str()) != 0) {
            throw std::runtime_error("cannot hand the squid folder to its user");
        }
    }
    const auto start = [&](int port) {
        std::ostringstream c;
        // Squid takes the first http_access line that matches: other addresses are refused, then a
        // valid login is let in, and what is left is denied. Without a cache each request goes on
        // to the origin server, so a test sees it arrive there. A shutdown lifetime of 0 makes
        // SIGTERM end squid without waiting for open connections, well within the time Stop
        // allows.
        c << "http_port 127.0.0.1:" << port << "\n"
          << "pid_filename " << (tmp / "squid.pid").string() << "\n"
          << "cache_log " << (tmp / "cache.log").string() << "\n"
          << "access_log stdio:" << (tmp / "access.log").string() << " squid\n"
          << "coredump_dir " << tmp.string() << "\n"
          << "cache deny all\n"
          << "shutdown_lifetime 0 seconds\n"
          << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << (tmp / "passwd").string()
          << "\n"
          << "auth_param basic realm kestrova\n"
          << "acl from_loopback src 127.0.0.1\n"
          << "acl authenticated proxy_auth REQUIRED\n"
          << "http_access deny !from_loopback\n"
          << "http_access allow authenticated\n"
          << "http_access deny all\n";
        WriteFile(conf, c.str());
        // -N keeps squid in the foreground as a single process, so the pid file names the child
        // itself.
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{SquidBinary().string(), "-N", "-f", conf.string()},
            tmp / "output.log");
    };
    process_ =
        StartOnSomePort("squid", tmp / "squid.pid", port_, start, [&] { return LogTail(10); });
}

Squid::~Squid() { process_.reset(); }

std::vector<std::string> Squid::AccessLog() const {
    return SplitLines(ReadFile(dir_.path() / "access.log"));
}

std::string Squid::LogTail(std::size_t count) const {
    // cache.log comes second, so squid's own messages are kept before what it printed.
    return Tail(
        SplitLines(ReadFile(dir_.path() / "output.log") + ReadFile(dir_.path() / "cache.log")),
        count);
}

Nginx::Nginx(const fs::path& document_root) {
    if (NginxBinary().empty()) throw std::runtime_error("nginx is not installed");
    const fs::path tmp = dir_.path();
    const auto start = [&](int port) {
        std::ostringstream c;
        // The preamble leaves the http block open; the last brace below closes it.
        c << NginxPreamble(tmp) << "  access_log off;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port << ";\n"
          << "    root " << fs::absolute(document_root).string() << ";\n"
          << "  }\n"
          << "}\n";
        return StartNginx(tmp, c.str());
    };
    process_ = StartOnSomePort("nginx", tmp / "nginx.pid", port_, start,
                               [&] { return NginxLogTail(tmp); });
}

Nginx::~Nginx() { process_.reset(); }

std::string Nginx::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

fs::path Nginx::error_log() const { return dir_.path() / "error.log"; }

Tinyproxy::Tinyproxy(std::string user, std::string password) : password_(std::move(password)) {
    if (TinyproxyBinary().empty()) throw std::runtime_error("tinyproxy is not installed");
    // The last test is true when just one of the two is empty. With both empty the proxy runs
    // without a login.
    if (!ConfigToken(user) || !ConfigToken(password_) || (user.empty() != password_.empty())) {
        throw std::invalid_argument("tinyproxy credentials must be [-A-Za-z0-9._], both or none");
    }
    const fs::path tmp = dir_.path();
    const fs::path conf = tmp / "tinyproxy.conf";
    // Uses `user` by reference, which is fine because it is called only while the constructor
    // runs.
    const auto start = [&](int port) {
        std::ostringstream c;
        // tinyproxy 1.11 runs as root without User/Group (it warns and stays the
        // current user), so neither is set.
        c << "Port " << port << "\n"
          << "Listen 127.0.0.1\n"
          << "Allow 127.0.0.1\n"
          << "MaxClients 20\n"
          << "LogFile \"" << log_path().string() << "\"\n"
          << "LogLevel Info\n"
          << "PidFile \"" << (tmp / "tinyproxy.pid").string() << "\"\n"
          << "Timeout 30\n"
          << "DisableViaHeader Yes\n";
        if (!user.empty()) c << "BasicAuth " << user << " " << password_ << "\n";
        WriteFile(conf, c.str());
        // -d keeps tinyproxy in the foreground, so the pid file names this child.
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{TinyproxyBinary().string(), "-d", "-c", conf.string()},
            tmp / "output.log");
    };
    process_ = StartOnSomePort("tinyproxy", tmp / "tinyproxy.pid", port_, start, [&] {
        return Tail(SplitLines(ReadFile(tmp / "output.log")), 5) + LogTail(5);
    });
}

Tinyproxy::~Tinyproxy() { process_.reset(); }

fs::path Tinyproxy::log_path() const { return dir_.path() / "tinyproxy.log"; }

std::vector<std::string> Tinyproxy::LogLines() const {
    std::vector<std::string> lines = SplitLines(ReadFile(log_path()));
    // Lines that hold the password are dropped, so they do not show up in test output. The check
    // for an empty one is needed because find("") succeeds on any line and would drop the whole
    // log.
    if (!password_.empty()) {
        std::erase_if(lines, [&](const std::string& l) { return l.find(password_) != l.npos; });
    }
    return lines;
}

std::vector<std::string> Tinyproxy::Requests() const {
    // "CONNECT   Dec 15 12:55:16.875 [8670]: Request (file descriptor 5): GET http://..."
    constexpr std::string_view kMark = "]: Request (file descriptor ";
    std::vector<std::string> requests;
    for (const std::string& line : LogLines()) {
        const auto mark = line.find(kMark);
        if (mark == std::string::npos) continue;
        const auto colon = line.find("): ", mark + kMark.size());
        if (colon != std::string::npos) requests.push_back(line.substr(colon + 3));
    }
    return requests;
}

std::string Tinyproxy::LogTail(std::size_t count) const { return Tail(LogLines(), count); }

void WriteSite(const fs::path& root, const fs::path& listing_file,
               const std::vector<SiteForm>& forms) {
    std::string entries;
    for (const SiteForm& form : forms) {
        entries += ListingEntry(form.date, form.href, form.title);
        // A form without a place is still listed, which gives a link whose file is not written
        // here.
        if (form.stored_at.empty()) continue;
        const fs::path file = root / form.stored_at;
        fs::create_directories(file.parent_path());
        WriteFile(file, form.bytes);
    }
    // The listing may lie in a folder that no form has created.
    fs::create_directories((root / listing_file).parent_path());
    WriteFile(root / listing_file, ListingPage(entries));
}

std::vector<SiteForm> WriteNumberedForms(const fs::path& root, int count) {
    std::vector<SiteForm> forms;
    for (int i = 0; i < count; ++i) {
        const std::string name = std::to_string(i) + ".doc";
        const std::string title = i == 0 ? std::string("权利要求书") : "表格" + std::to_string(i);
        // The link is relative to bgxz/index.html, so "3.doc" leads to bgxz/3.doc, where the file
        // is stored. RandomBytes gets 20000 + i and i, for form 3 that is 20003 and 3, so no two
        // forms ask for the same bytes.
        forms.push_back(
            {"08-01-15", name, title, "bgxz/" + name,
             RandomBytes(20000 + static_cast<std::size_t>(i), static_cast<unsigned>(i))});
    }
    WriteSite(root, "bgxz/index.html", forms);
    return forms;
}

// Expects files named like "表格3(20080115).doc", so the forms must carry the date 08-01-15, as
// those of WriteNumberedForms do. The count catches files that should not be there.
void ExpectSavedForms(const TempFolder& folder, const std::vector<SiteForm>& forms) {
    EXPECT_EQ(folder.Names().size(), forms.size());
    for (const SiteForm& form : forms) {
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the binary contents on a
        // mismatch; the title tells which form failed.
        EXPECT_TRUE(ReadFile(folder.path() / (form.title + "(20080115).doc")) == form.bytes)
            << form.title;
    }
}

}  // namespace kestrova::testing
