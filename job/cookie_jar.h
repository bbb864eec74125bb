#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/address.h"

namespace kestrova {

// The cookies of one job, kept in memory only.
//
// Enough of cookie handling for a forms site that sets a session cookie: host-only and
// Domain cookies, Path, and expiry through Max-Age or Expires (Max-Age wins). Secure cookies
// are never sent, since the client speaks plain HTTP only.
//
// The server and anyone on the path write these headers, so a Set-Cookie holding a control
// byte (tab aside) is dropped whole, lest it break the next request head; and a Domain cookie
// is kept only for a host name that lies inside that domain, never for an IP address or a
// public suffix such as "com" or "co.uk", so that it cannot reach unrelated sites.
class CookieJar {
  public:
    // Seconds since the epoch; tests set the time, the job uses the system clock.
    using Clock = std::function<std::time_t()>;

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
    };

    // Stores a cookie that may go where it says, replacing one of its name, domain and path.
    void Keep(Cookie cookie, std::time_t now);

    Clock now_;
    std::vector<Cookie> cookies_;
};

}  // namespace kestrova
