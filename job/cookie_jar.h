#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "job/address.h"

namespace kestrova {

// The cookies of one job, kept in memory only.
//
// Enough of cookie handling for a forms site that sets a session cookie: host-only and
// Domain cookies, Path, expiry through Max-Age or Expires (Max-Age wins), and Secure: such a
// cookie is taken only from an https answer and sent only over https.
//
// The server and anyone on the path write these headers, so a Set-Cookie holding a control
// byte (tab aside) is dropped whole, lest it break the next request head; and a Domain cookie
// is kept only for a host name that lies inside that domain, never for an IP address or a
// public suffix such as "com" or "co.uk", so that it cannot reach unrelated sites.
//
// The store keeps RFC 6265's least limits and no more, so that a site cannot make the job
// hold or send without end: past 50 cookies of one domain or 3,000 in all, expired cookies go
// first, then the least recently stored or sent. Storing costs the same however full the
// store is. Cookies go out longest path first, then in the order first stored; a cookie given
// again keeps its place.
//
// Not for two threads at once, HeaderFor included: sending a cookie counts as using it.
class CookieJar {
  public:
    // Seconds since the epoch; tests set the time, the job uses the system clock.
    using Clock = std::function<std::time_t()>;

    static constexpr std::size_t kMaxCookiesPerDomain = 50;
    static constexpr std::size_t kMaxCookies = 3000;
    // Counted as name, value and each attribute's name and value, without the "=", ";" and
    // blanks between them. A larger Set-Cookie is dropped whole.
    static constexpr std::size_t kMaxCookieBytes = 4096;
    // A Cookie line holds one domain's full share at most, with its separators: a host under
    // many domains of one site would otherwise get a line libcurl refuses to send. Cookies
    // that would take it past this are left out.
    static constexpr std::size_t kMaxHeaderBytes = kMaxCookiesPerDomain * (kMaxCookieBytes + 3);

    CookieJar();
    explicit CookieJar(Clock now);

    // Takes the value of one Set-Cookie header of an answer to `request`.
    void Store(const HttpAddress& request, std::string_view set_cookie);

    // "a=1; b=2" for a request, or "" when no cookie applies.
    [[nodiscard]] std::string HeaderFor(const HttpAddress& request) const;

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case, without a leading dot
        bool host_only = true;
        std::string path;
        bool secure = false;
        std::optional<std::time_t> expires;  // none: kept for the whole job
        std::uint64_t created = 0;           // order of first storing, kept when replaced
        std::uint64_t last_used = 0;         // order of the last storing or sending
    };
    using Cookies = std::list<Cookie>;  // least recently used first
    using Position = Cookies::iterator;

    // Stores a cookie that may go where it says, replacing one of its name, domain and path.
    void Keep(Cookie cookie, std::time_t now);
    void Insert(Cookie cookie);
    void Erase(Position at);
    void DropExpired(std::time_t now);
    // Brings the cookie's domain and the store back within their limits.
    void Evict(const std::string& domain, std::time_t now);
    // The cookies a request may get, unsorted.
    [[nodiscard]] std::vector<Position> Matching(const HttpAddress& request, std::time_t now) const;

    Clock now_;
    // Reordered by HeaderFor, which marks what it sends as used; nothing else changes there.
    mutable Cookies cookies_;
    mutable std::uint64_t uses_ = 0;
    std::uint64_t stored_ = 0;
    // Every cookie by its domain, at most kMaxCookiesPerDomain (+1 while storing) each.
    std::unordered_map<std::string, std::vector<Position>> by_domain_;
    // Cookies that expire, by (expiry, created): unique, so one can be found to erase.
    std::map<std::pair<std::time_t, std::uint64_t>, Position> by_expiry_;
};

}  // namespace kestrova
