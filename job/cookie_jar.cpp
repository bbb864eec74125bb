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
    return std::any_of(s.begin(), s.end(), [](char c) { return ascii::IsControl(c) && c != '\t'; });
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

// What one Set-Cookie line says, before it is held against the request that got it.
struct SetCookieLine {
    std::string name;
    std::string value;
    std::string_view domain;  // the Domain attribute, empty when none was given
    std::string path;         // the Path attribute when it starts with "/", else empty
    bool secure = false;
    std::optional<std::time_t> expires;  // from Max-Age when given, else from Expires
};

// "key = value" with the blanks around each dropped; without "=", all of it is the key.
struct Pair {
    std::string_view key;
    std::string_view value;
    bool has_equals = false;
};

Pair SplitPair(std::string_view part) {
    part = ascii::TrimBlanks(part);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) return {part, {}, false};
    return {ascii::TrimBlanks(part.substr(0, eq)), ascii::TrimBlanks(part.substr(eq + 1)), true};
}

// "name=value" and then attributes, each after a ";". nullopt when the line starts with no
// name=value pair, or holds a control byte. Of an attribute given twice, the last counts;
// one whose value cannot be read counts as not given.
std::optional<SetCookieLine> ParseSetCookie(std::string_view text, std::time_t now) {
    if (HoldsControlByte(text)) return std::nullopt;
    const std::size_t first_end = std::min(text.find(';'), text.size());
    const Pair cookie = SplitPair(text.substr(0, first_end));
    if (!cookie.has_equals || cookie.key.empty()) return std::nullopt;
    SetCookieLine line{std::string(cookie.key), std::string(cookie.value), {}, {}, false, {}};
    std::optional<std::time_t> max_age;
    std::optional<std::time_t> expires;
    for (std::size_t from = first_end + 1; from <= text.size();) {
        const std::size_t end = std::min(text.find(';', from), text.size());
        const Pair part = SplitPair(text.substr(from, end - from));
        from = end + 1;
        const std::string attribute = ascii::Lower(part.key);
        const std::string_view value = part.value;
        if (attribute == "domain" && !value.empty()) {
            line.domain = value;
        } else if (attribute == "path") {
            line.path = value.starts_with('/') ? value : std::string_view();
        } else if (attribute == "max-age") {
            if (const auto when = MaxAgeExpiry(value, now)) max_age = when;
        } else if (attribute == "expires") {
            if (const auto when = HttpDate(value)) expires = when;
        } else if (attribute == "secure") {
            line.secure = true;
        }
    }
    line.expires = max_age ? max_age : expires;
    return line;
}

std::time_t SystemTime() { return std::time(nullptr); }

}  // namespace

CookieJar::CookieJar() : CookieJar(&SystemTime) {}

CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

void CookieJar::Store(const HttpAddress& request, std::string_view set_cookie) {
    const std::time_t now = now_();
    auto line = ParseSetCookie(set_cookie, now);
    if (!line) return;
    auto scope = ScopeOf(ascii::Lower(request.host), line->domain);
    if (!scope) return;
    std::string path = line->path.empty() ? DefaultPath(request.target) : std::move(line->path);
    Keep({std::move(line->name), std::move(line->value), std::move(scope->domain), scope->host_only,
          std::move(path), line->secure, line->expires},
         now);
}

void CookieJar::Keep(Cookie cookie, std::time_t now) {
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
