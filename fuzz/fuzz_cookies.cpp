// The cookie store as a hostile server drives it: raw Set-Cookie values and request addresses
// in, Cookie lines out.
//
// Input: lines. ">host/target" makes the next request and checks its Cookie line (">https://"
// first makes it an https one), "+N" lets N seconds pass, any other line is a Set-Cookie value
// answering the current request. The whole input is also stored once as a single value, so that
// every byte, LF included, reaches the jar.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "job/cookie_jar.h"

namespace {

using kestrova::CookieJar;
using kestrova::HttpAddress;

// Tue, 14 Nov 2023 22:13:20 GMT
constexpr std::time_t kStart = 1'700'000'000;

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

HttpAddress RequestFrom(std::string_view line) {
    constexpr std::string_view kHttps = "https://";
    const bool secure = line.starts_with(kHttps);
    if (secure) line.remove_prefix(kHttps.size());
    const int port = secure ? 443 : 80;
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) return {std::string(line), port, "/", secure};
    return {std::string(line.substr(0, slash)), port, std::string(line.substr(slash)), secure};
}

// Dotted digits or a bracketed literal: an address every reading of the host takes for one.
bool PlainlyIpAddress(std::string_view host) {
    if (host.starts_with('[')) return true;
    if (host.empty()) return false;
    for (const char c : host) {
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Whether any attribute after the first ";" is named Secure, whatever its value.
bool SaysSecure(std::string_view line) {
    for (auto semi = line.find(';'); semi != std::string_view::npos;) {
        line.remove_prefix(semi + 1);
        semi = line.find(';');
        const std::string_view part = line.substr(0, semi);
        if (AsciiLower(Trimmed(part.substr(0, part.find('=')))) == "secure") return true;
    }
    return false;
}

// One Set-Cookie value stored, with the (lower-case) host it answered and how.
struct Offer {
    std::string host;
    std::string line;
    bool over_https = false;
};
using Offers = std::vector<Offer>;

Offer OfferOf(const HttpAddress& request, std::string_view line) {
    return {AsciiLower(request.host), std::string(line), request.secure};
}

// Whether a cookie of this name and value may have come from an offer that the request may
// get: from `host` when it is set, and never a Secure one over plain HTTP or set over it.
bool OfferedBy(const Offers& offers, const std::string* host, bool https, std::string_view name,
               std::string_view value) {
    for (const Offer& offer : offers) {
        if ((host == nullptr || offer.host == *host) &&
            (!SaysSecure(offer.line) || (https && offer.over_https)) &&
            offer.line.find(name) != std::string::npos &&
            offer.line.find(value) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void CheckCookieLine(const CookieJar& jar, const HttpAddress& request, const Offers& offers) {
    const std::string line = jar.HeaderFor(request);
    KESTROVA_CHECK(line.size() <= CookieJar::kMaxHeaderBytes, "a Cookie line stays within bound");
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        KESTROVA_CHECK((byte >= 0x20 || c == '\t') && byte != 0x7F,
                       "a Cookie line holds no control byte but tab");
    }
    const std::string host = AsciiLower(request.host);
    std::string_view rest = line;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        KESTROVA_CHECK(semi == std::string_view::npos || rest.starts_with(' '),
                       "cookies are separated by \"; \"");
        if (!rest.empty()) rest.remove_prefix(1);
        const auto eq = pair.find('=');
        KESTROVA_CHECK(eq != std::string_view::npos && eq > 0, "every cookie is name=value");
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value = pair.substr(eq + 1);
        KESTROVA_CHECK(!IsBlank(name.front()) && !IsBlank(name.back()) &&
                           (value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back()))),
                       "names and values are trimmed");
        KESTROVA_CHECK(OfferedBy(offers, nullptr, request.secure, name, value),
                       "a Secure cookie goes only over https and only if set over https");
        if (PlainlyIpAddress(host)) {
            KESTROVA_CHECK(OfferedBy(offers, &host, request.secure, name, value),
                           "an IP address gets only cookies it set itself");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::time_t now = kStart;
    CookieJar jar([&now] { return now; });
    Offers offers;
    HttpAddress request = RequestFrom("forms.example/");

    jar.Store(request, input);
    offers.push_back(OfferOf(request, input));
    CheckCookieLine(jar, request, offers);

    std::string_view rest = input;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('>')) {
            request = RequestFrom(line.substr(1));
            CheckCookieLine(jar, request, offers);
        } else if (line.starts_with('+')) {
            unsigned seconds = 0;
            std::from_chars(line.data() + 1, line.data() + line.size(), seconds);
            now += seconds;
        } else {
            jar.Store(request, line);
            offers.push_back(OfferOf(request, line));
        }
    }
    CheckCookieLine(jar, request, offers);
    return 0;
}
