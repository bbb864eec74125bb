#include "job/cookie_jar.h"

#include <libpsl.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "job/http_date.h"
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
    const std::time_t room = now < 0 ? TimeLimits::max() : TimeLimits::max() - now;
    // One past the room, so that a value beyond it shows.
    const auto seconds = ascii::ParseDecimal(value, static_cast<std::uint64_t>(room) + 1);
    if (!seconds) return std::nullopt;
    if (negative || *seconds == 0) return TimeLimits::min();
    if (*seconds > static_cast<std::uint64_t>(room)) return TimeLimits::max();
    return now + static_cast<std::time_t>(*seconds);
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
// name=value pair, holds a control byte or is larger than `max_bytes` counted as name, value
// and each attribute's name and value. Of an attribute given twice, the last counts; one
// whose value cannot be read counts as not given.
std::optional<SetCookieLine> ParseSetCookie(std::string_view text, std::time_t now,
                                            std::size_t max_bytes) {
    if (HoldsControlByte(text)) return std::nullopt;
    const std::size_t first_end = std::min(text.find(';'), text.size());
    const Pair cookie = SplitPair(text.substr(0, first_end));
    if (!cookie.has_equals || cookie.key.empty()) return std::nullopt;
    SetCookieLine line{std::string(cookie.key), std::string(cookie.value), {}, {}, false, {}};
    std::size_t bytes = cookie.key.size() + cookie.value.size();
    std::optional<std::time_t> max_age;
    std::optional<std::time_t> expires;
    for (std::size_t from = first_end + 1; from <= text.size();) {
        const std::size_t end = std::min(text.find(';', from), text.size());
        const Pair part = SplitPair(text.substr(from, end - from));
        from = end + 1;
        bytes += part.key.size() + part.value.size();
        if (bytes > max_bytes) return std::nullopt;
        const std::string attribute = ascii::Lower(part.key);
        const std::string_view value = part.value;
        if (attribute == "domain" && !value.empty()) {
            line.domain = value;
        } else if (attribute == "path") {
            line.path = value.starts_with('/') ? value : std::string_view();
        } else if (attribute == "max-age") {
            if (const auto when = MaxAgeExpiry(value, now)) max_age = when;
        } else if (attribute == "expires") {
            if (const auto when = ReadHttpDate(value)) expires = when;
        } else if (attribute == "secure") {
            line.secure = true;
        }
    }
    if (bytes > max_bytes) return std::nullopt;
    line.expires = max_age ? max_age : expires;
    return line;
}

// No longer name reaches a server through DNS; such a host gets only its own cookies, so
// that a hostile link's host costs no more than its length to look up.
constexpr std::size_t kMaxDomainNameBytes = 255;

std::time_t SystemTime() { return std::time(nullptr); }

}  // namespace

CookieJar::CookieJar() : CookieJar(&SystemTime) {}

CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

void CookieJar::Store(const HttpAddress& request, std::string_view set_cookie) {
    const std::time_t now = now_();
    auto line = ParseSetCookie(set_cookie, now, kMaxCookieBytes);
    if (!line) return;
    // A cookie meant for https only must not come from an answer anyone on the path can write.
    if (line->secure && !request.secure) return;
    auto scope = ScopeOf(ascii::Lower(request.host), line->domain);
    if (!scope) return;
    std::string path = line->path.empty() ? DefaultPath(request.target) : std::move(line->path);
    Keep({std::move(line->name), std::move(line->value), std::move(scope->domain), scope->host_only,
          std::move(path), line->secure, line->expires},
         now);
}

void CookieJar::Keep(Cookie cookie, std::time_t now) {
    const std::string domain = cookie.domain;
    std::optional<std::uint64_t> created;
    if (const auto bucket = by_domain_.find(domain); bucket != by_domain_.end()) {
        const auto& held = bucket->second;
        const auto same = std::find_if(held.begin(), held.end(), [&](const Position& c) {
            return c->name == cookie.name && c->path == cookie.path;
        });
        if (same != held.end()) {
            created = (*same)->created;
            Erase(*same);
        }
    }
    // One already expired is how servers delete a cookie.
    if (ExpiredAt(cookie.expires, now)) return;
    cookie.created = created ? *created : stored_++;
    Insert(std::move(cookie));
    Evict(domain, now);
}

void CookieJar::Insert(Cookie cookie) {
    cookie.last_used = uses_++;
    const Position at = cookies_.insert(cookies_.end(), std::move(cookie));
    by_domain_[at->domain].push_back(at);
    if (at->expires) by_expiry_.emplace(std::pair(*at->expires, at->created), at);
}

void CookieJar::Erase(Position at) {
    const auto bucket = by_domain_.find(at->domain);
    if (bucket != by_domain_.end()) {
        std::erase(bucket->second, at);
        if (bucket->second.empty()) by_domain_.erase(bucket);
    }
    if (at->expires) by_expiry_.erase(std::pair(*at->expires, at->created));
    cookies_.erase(at);
}

void CookieJar::DropExpired(std::time_t now) {
    while (!by_expiry_.empty() && by_expiry_.begin()->first.first <= now) {
        Erase(by_expiry_.begin()->second);
    }
}

void CookieJar::Evict(const std::string& domain, std::time_t now) {
    const auto bucket = [&] { return by_domain_.find(domain); };
    if (bucket() != by_domain_.end() && bucket()->second.size() > kMaxCookiesPerDomain) {
        DropExpired(now);
        while (bucket() != by_domain_.end() && bucket()->second.size() > kMaxCookiesPerDomain) {
            const auto& held = bucket()->second;
            Erase(*std::min_element(
                held.begin(), held.end(),
                [](const Position& a, const Position& b) { return a->last_used < b->last_used; }));
        }
    }
    if (cookies_.size() > kMaxCookies) {
        DropExpired(now);
        while (cookies_.size() > kMaxCookies) Erase(cookies_.begin());
    }
}

std::vector<CookieJar::Position> CookieJar::Matching(const HttpAddress& request,
                                                     std::time_t now) const {
    const std::string host = ascii::Lower(request.host);
    const std::string_view path = PathOnly(request.target);
    const bool ip_address = IsIpAddress(host);
    std::vector<Position> found;
    // The host's own domain, then each domain above it.
    std::string_view domain = host;
    while (!domain.empty()) {
        if (const auto bucket = by_domain_.find(std::string(domain)); bucket != by_domain_.end()) {
            for (const Position& c : bucket->second) {
                const bool domain_ok = c->host_only ? domain == host : !ip_address;
                if (domain_ok && (!c->secure || request.secure) && !ExpiredAt(c->expires, now) &&
                    PathMatches(path, c->path)) {
                    found.push_back(c);
                }
            }
        }
        const auto dot = domain.find('.');
        if (dot == std::string_view::npos || host.size() > kMaxDomainNameBytes) break;
        domain.remove_prefix(dot + 1);
    }
    return found;
}

std::string CookieJar::HeaderFor(const HttpAddress& request) const {
    std::vector<Position> sent = Matching(request, now_());
    // Longest path first, the more specific before the more general, then in the order first
    // stored.
    std::sort(sent.begin(), sent.end(), [](const Position& a, const Position& b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string header;
    for (const Position& c : sent) {
        const std::size_t separator = header.empty() ? 0 : 2;
        if (header.size() + separator + c->name.size() + 1 + c->value.size() > kMaxHeaderBytes) {
            continue;
        }
        if (separator != 0) header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
        c->last_used = uses_++;
        cookies_.splice(cookies_.end(), cookies_, c);
    }
    return header;
}

}  // namespace kestrova
