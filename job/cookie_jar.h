#pragma once

#include <string>
#include <vector>

#include "job/address.h"

namespace kestrova {

// The cookies of one job, kept in memory only.
//
// Enough of cookie handling for a forms site that sets a session cookie: host-only and
// Domain cookies, Path, and removal through Max-Age or Expires in the past. Secure cookies
// are never sent, since the client speaks plain HTTP only.
class CookieJar {
  public:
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
    };
    std::vector<Cookie> cookies_;
};

}  // namespace kestrova
