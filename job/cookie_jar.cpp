#include "job/cookie_jar.h"

#include <algorithm>
#include <cctype>

namespace kestrova {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view PathOnly(std::string_view target) { return target.substr(0, target.find('?')); }

// The default cookie path: the request path up to, not including, its last "/".
std::string DefaultPath(std::string_view target) {
    const std::string_view path = PathOnly(target);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool DomainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(std::string_view request_path, std::string_view cookie_path) {
    if (!request_path.starts_with(cookie_path)) return false;
    return request_path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
           request_path[cookie_path.size()] == '/';
}

// The first run of exactly four digits in an Expires date, or 9999 when there is none.
int YearOf(std::string_view date) {
    std::size_t run = 0;
    for (std::size_t i = 0; i <= date.size(); ++i) {
        if (i < date.size() && std::isdigit(static_cast<unsigned char>(date[i]))) {
            ++run;
            continue;
        }
        if (run == 4) return std::stoi(std::string(date.substr(i - 4, 4)));
        run = 0;
    }
    return 9999;
}

}  // namespace

void CookieJar::Store(const HttpAddress& request, std::string_view set_cookie) {
    const std::string host = Lower(request.host);
    Cookie cookie;
    bool expired = false;
    std::size_t from = 0;
    bool first = true;
    while (from <= set_cookie.size()) {
        auto semi = set_cookie.find(';', from);
        if (semi == std::string_view::npos) semi = set_cookie.size();
        const std::string_view part = Trim(set_cookie.substr(from, semi - from));
        from = semi + 1;
        const auto eq = part.find('=');
        const std::string_view key = Trim(part.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : Trim(part.substr(eq + 1));
        if (first) {
            if (eq == std::string_view::npos || key.empty()) return;
            cookie.name = key;
            cookie.value = value;
            first = false;
            continue;
        }
        const std::string attribute = Lower(key);
        if (attribute == "domain" && !value.empty()) {
            std::string domain = Lower(value);
            if (domain.front() == '.') domain.erase(0, 1);
            if (!DomainMatches(host, domain)) return;  // a cookie for someone else's site
            cookie.domain = domain;
            cookie.host_only = false;
        } else if (attribute == "path" && value.starts_with('/')) {
            cookie.path = value;
        } else if (attribute == "max-age") {
            expired = !value.empty() && (value.front() == '-' || value == "0");
        } else if (attribute == "expires") {
            // Only the past matters: a job lives minutes, and a date long gone is how servers
            // delete cookies.
            expired = YearOf(value) < 1990;
        } else if (attribute == "secure") {
            cookie.secure = true;
        }
    }
    if (first) return;
    if (cookie.host_only) cookie.domain = host;
    if (cookie.path.empty()) cookie.path = DefaultPath(request.target);

    std::erase_if(cookies_, [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    if (!expired) cookies_.push_back(std::move(cookie));
}

std::string CookieJar::HeaderFor(const HttpAddress& request) const {
    const std::string host = Lower(request.host);
    const std::string_view path = PathOnly(request.target);
    std::string header;
    for (const Cookie& c : cookies_) {
        if (c.secure) continue;
        const bool domain_ok = c.host_only ? host == c.domain : DomainMatches(host, c.domain);
        if (!domain_ok || !PathMatches(path, c.path)) continue;
        if (!header.empty()) header += "; ";
        header += c.name;
        header += '=';
        header += c.value;
    }
    return header;
}

}  // namespace kestrova
