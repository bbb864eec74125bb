#include "job/cookie_jar.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <limits>

#include "text/ascii.h"

namespace kestrova {
namespace {

using TimeLimits = std::numeric_limits<std::time_t>;

// A control byte other than tab. Many servers and proxies take a bare CR for a line end, so
// one of these replayed in a Cookie line could add a header line of the server's choosing.
bool HoldsControlByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

// An IPv6 literal keeps its brackets. A host whose last label is a number is an IPv4 address
// in one of the spellings URL parsers accept ("127.1", "0x7f.0.0.1"); no top-level domain is a
// number.
bool IsIpAddress(std::string_view host) {
    if (host.starts_with('[')) return true;
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    if (ascii::AllDigits(last)) return true;
    return ascii::StartsWithNoCase(last, "0x") &&
           std::all_of(last.begin() + 2, last.end(), ascii::IsHexDigit);
}

// A domain shared by unrelated sites ("com", "co.uk", "github.io"), from the list libcurl
// uses. Without the list every domain counts as one: nothing is shared rather than too much.
bool IsPublicSuffix(std::string_view domain) {
    if (domain.ends_with('.')) domain.remove_suffix(1);  // the list has no fully qualified names
    if (domain.empty() || domain.starts_with('.') || domain.find("..") != std::string_view::npos) {
        return true;
    }
    const psl_ctx_t* list = psl_builtin();
    return list == nullptr || psl_is_public_suffix(list, std::string(domain).c_str()) != 0;
}

bool DomainMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

std::string_view PathOnly(std::string_view target) { return target.substr(0, target.find('?')); }

// The default cookie path: the request path up to, not including, its last "/".
std::string DefaultPath(std::string_view target) {
    const std::string_view path = PathOnly(target);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool PathMatches(std::string_view request_path, std::string_view cookie_path) {
    if (!request_path.starts_with(cookie_path)) return false;
    return request_path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
           request_path[cookie_path.size()] == '/';
}

// The expiry a Max-Age value sets: "-"? digits, anything else is no Max-Age at all. Zero and
// less expire at once; the sum saturates rather than wrap.
std::optional<std::time_t> MaxAgeExpiry(std::string_view value, std::time_t now) {
    const bool negative = value.starts_with('-');
    if (negative) value.remove_prefix(1);
    if (!ascii::AllDigits(value)) return std::nullopt;
    if (negative) return TimeLimits::min();
    const std::time_t room = now < 0 ? TimeLimits::max() : TimeLimits::max() - now;
    std::time_t seconds = 0;
    for (const char digit : value) {
        const int d = digit - '0';
        if (seconds > room / 10 || seconds * 10 > room - d) return TimeLimits::max();
        seconds = seconds * 10 + d;
    }
    if (seconds == 0) return TimeLimits::min();
    return now + seconds;
}

// An HTTP date in any of the forms servers send, or nullopt when it is none.
std::optional<std::time_t> HttpDate(std::string_view value) {
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;  // curl_getdate's failure; a real -1 comes back as 0
    return when;
}

bool ExpiredAt(const std::optional<std::time_t>& expires, std::time_t now) {
    return expires && *expires <= now;
}

struct Scope {
    std::string domain;
    bool host_only = true;
};

// Where a cookie from `host` may go, or nullopt when its Domain attribute names a place it
// may not. A Domain that is the host itself but an IP address or public suffix keeps the
// cookie to that one host.
std::optional<Scope> ScopeOf(const std::string& host, std::string_view domain_attribute) {
    std::string domain = ascii::Lower(domain_attribute);
    if (domain.starts_with('.')) domain.erase(0, 1);
    if (domain.empty()) return Scope{host, true};
    if (IsIpAddress(host) || IsPublicSuffix(domain)) {
        if (domain == host) return Scope{host, true};
        return std::nullopt;
    }
    if (!DomainMatches(host, domain)) return std::nullopt;  // a cookie for someone else's site
    return Scope{std::move(domain), false};
}

std::time_t SystemTime() { return std::time(nullptr); }

}  // namespace

CookieJar::CookieJar() : CookieJar(&SystemTime) {}

CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

void CookieJar::Store(const HttpAddress& request, std::string_view set_cookie) {
    if (HoldsControlByte(set_cookie)) return;
    const std::string host = ascii::Lower(request.host);
    const std::time_t now = now_();
    Cookie cookie;
    std::optional<std::time_t> max_age;
    std::optional<std::time_t> expires;
    std::string_view domain;
    std::size_t from = 0;
    bool first = true;
    while (from <= set_cookie.size()) {
        auto semi = set_cookie.find(';', from);
        if (semi == std::string_view::npos) semi = set_cookie.size();
        const std::string_view part = ascii::TrimBlanks(set_cookie.substr(from, semi - from));
        from = semi + 1;
        const auto eq = part.find('=');
        const std::string_view key = ascii::TrimBlanks(part.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos
                                           ? std::string_view()
                                           : ascii::TrimBlanks(part.substr(eq + 1));
        if (first) {
            if (eq == std::string_view::npos || key.empty()) return;
            cookie.name = key;
            cookie.value = value;
            first = false;
            continue;
        }
        // Of an attribute given twice, the last counts.
        const std::string attribute = ascii::Lower(key);
        if (attribute == "domain" && !value.empty()) {
            domain = value;
        } else if (attribute == "path") {
            cookie.path = value.starts_with('/') ? value : std::string_view();
        } else if (attribute == "max-age") {
            if (const auto when = MaxAgeExpiry(value, now)) max_age = when;
        } else if (attribute == "expires") {
            if (const auto when = HttpDate(value)) expires = when;
        } else if (attribute == "secure") {
            cookie.secure = true;
        }
    }
    if (first) return;
    auto scope = ScopeOf(host, domain);
    if (!scope) return;
    cookie.domain = std::move(scope->domain);
    cookie.host_only = scope->host_only;
    if (cookie.path.empty()) cookie.path = DefaultPath(request.target);
    cookie.expires = max_age ? max_age : expires;

    // A cookie given again replaces the old one; one already expired is how servers delete it.
    std::erase_if(cookies_, [&](const Cookie& c) {
        return ExpiredAt(c.expires, now) ||
               (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path);
    });
    if (!ExpiredAt(cookie.expires, now)) cookies_.push_back(std::move(cookie));
}

std::string CookieJar::HeaderFor(const HttpAddress& request) const {
    const std::string host = ascii::Lower(request.host);
    const std::string_view path = PathOnly(request.target);
    const std::time_t now = now_();
    std::string header;
    for (const Cookie& c : cookies_) {
        if (c.secure || ExpiredAt(c.expires, now)) continue;
        const bool domain_ok =
            c.host_only ? host == c.domain : !IsIpAddress(host) && DomainMatches(host, c.domain);
        if (!domain_ok || !PathMatches(path, c.path)) continue;
        if (!header.empty()) header += "; ";
        header += c.name;
        header += '=';
        header += c.value;
    }
    return header;
}

}  // namespace kestrova
