/*
 * Turns links and typed addresses into the host, port, target and scheme of a request.
 * ResolveAddress drops the fragment, then tells an address that names its host from one that
 * borrows it from the base. The first kind goes through ParseAuthority and keeps its path as
 * written; the second is merged with the base's target and, where it brings a path, folded. Both
 * end in EncodeUnsafeBytes, so the target carries no space or control byte below 0x80. FollowLink
 * chains these steps, each resolved address becoming the base of the next.
 */
#include "job/address.h"

#include <algorithm>
#include <vector>

#include "text/ascii.h"

namespace kestrova {
namespace {

// Applied to every byte of a name, so a raw GBK byte, a space or a percent sign in the host makes
// the whole address unresolvable.
bool IsHostChar(char c) { return ascii::IsAlnum(c) || c == '.' || c == '-' || c == '_'; }

// An IPv6 literal's characters, an IPv4 tail ("::ffff:1.2.3.4") included.
bool IsHexOrColon(char c) { return ascii::IsHexDigit(c) || c == ':' || c == '.'; }

// A scheme is letters, digits, "+", "-", "." before the first ":", starting with a letter,
// and the ":" must come before any "/", "?" or "#".
std::optional<std::string_view> SchemeOf(ByteView address) {
    const auto colon = address.find(':');
    if (colon == ByteView::npos || colon == 0) return std::nullopt;
    const ByteView scheme = address.substr(0, colon);
    if (!ascii::IsAlpha(scheme[0])) return std::nullopt;
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return ascii::IsAlnum(c) || c == '+' || c == '-' || c == '.';
    });
    if (!valid) return std::nullopt;
    return scheme;
}

// "host[:port]" with an optional user part, which is not used.
std::optional<HttpAddress> ParseAuthority(ByteView authority, bool secure) {
    // The last "@" ends the user part, so "a@b@host" gives "host". This runs before the search for
    // ":", as "user:pw@host" would otherwise be split at the wrong colon.
    if (const auto at = authority.rfind('@'); at != ByteView::npos) {
        authority.remove_prefix(at + 1);
    }
    HttpAddress out;
    out.secure = secure;
    out.port = secure ? 443 : 80;
    ByteView port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == ByteView::npos) return std::nullopt;
        const ByteView inner = authority.substr(1, close - 1);
        if (inner.empty() || !std::all_of(inner.begin(), inner.end(), IsHexOrColon)) {
            return std::nullopt;
        }
        // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port text "8080".
        // Without them AbsoluteForm could not set the port apart from the address.
        out.host = authority.substr(0, close + 1);
        const ByteView after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != ByteView::npos) port_text = authority.substr(colon + 1);
        if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), IsHostChar)) {
            return std::nullopt;
        }
    }
    // An empty port, as in "host:", keeps the scheme's default.
    if (!port_text.empty()) {
        const auto port = ascii::ParseDecimal(port_text, 65536);
        if (!port || *port < 1 || *port > 65535) return std::nullopt;
        out.port = static_cast<int>(*port);
    }
    return out;
}

// Folds "." and ".." segments of an absolute path; ".." at the root stays at the root.
ByteText FoldDots(ByteView path) {
    std::vector<ByteView> segments;
    std::size_t from = 1;  // path starts with "/"
    bool trailing_slash = false;
    // The "<=" lets a path ending in "/" yield one last empty segment: "/a/" gives "a" and "",
    // which join to "/a/" again.
    while (from <= path.size()) {
        auto slash = path.find('/', from);
        if (slash == ByteView::npos) slash = path.size();
        const ByteView segment = path.substr(from, slash - from);
        // Reset for each segment, so only a final "." or ".." adds a slash: "/a/b/.." becomes
        // "/a/", while "/a/../b" becomes "/b".
        trailing_slash = false;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            trailing_slash = true;
        } else if (segment == ".") {
            trailing_slash = true;
        } else {
            segments.push_back(segment);
        }
        from = slash + 1;
    }
    ByteText out;
    for (const ByteView s : segments) {
        out += '/';
        out += s;
    }
    if (out.empty() || trailing_slash) out += '/';
    return out;
}

// "%" passes unchanged, so escapes already in a link are not encoded twice. A space becomes "%20".
// The unsigned copy keeps bytes from 0x80 up out of the "<= 0x20" test.
ByteText EncodeUnsafeBytes(ByteView target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    ByteText out;
    out.reserve(target.size());
    for (char c : target) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Splits "path?query" so that dots are folded in the path only.
ByteText NormalizeTarget(ByteView target) {
    const auto query = target.find('?');
    ByteText out = FoldDots(target.substr(0, query));
    if (query != ByteView::npos) out.append(target.substr(query));
    return EncodeUnsafeBytes(out);
}

// The query is cut first because it may hold a "/": "/a/b.html?p=/c" gives "/a/".
ByteView Directory(ByteView target) {
    const ByteView path = target.substr(0, target.find('?'));
    return path.substr(0, path.rfind('/') + 1);
}

// A reference with neither scheme, host nor path, merged as RFC 3986 5.2.2 says: an empty
// one is the base itself, "?q" keeps the base's path and takes the new query.
ByteText MergeWithoutPath(ByteView base_target, ByteView reference) {
    if (reference.empty()) return ByteText(base_target);
    return ByteText(base_target.substr(0, base_target.find('?'))) + ByteText(reference);
}

}  // namespace

std::optional<HttpAddress> ResolveAddress(const HttpAddress* base, ByteView address) {
    address = address.substr(0, address.find('#'));
    // "//host/x" keeps this value, so without a base it is read as http; a written scheme replaces
    // it.
    bool secure = base != nullptr && base->secure;
    if (const auto scheme = SchemeOf(address)) {
        secure = ascii::EqualsNoCase(*scheme, "https");
        if (!secure && !ascii::EqualsNoCase(*scheme, "http")) return std::nullopt;
        address.remove_prefix(scheme->size() + 1);
        if (address.substr(0, 2) != "//") return std::nullopt;
    }
    if (address.substr(0, 2) == "//") {
        address.remove_prefix(2);
        const auto path_start = std::min(address.find('/'), address.find('?'));
        auto out = ParseAuthority(address.substr(0, path_start), secure);
        if (!out) return std::nullopt;
        const ByteView rest = path_start == ByteView::npos ? "" : address.substr(path_start);
        // An address with its host is sent as written: only relative links fold dots.
        out->target = EncodeUnsafeBytes(rest.empty() || rest.front() != '/' ? "/" + ByteText(rest)
                                                                            : ByteText(rest));
        return out;
    }
    if (base == nullptr) return std::nullopt;
    HttpAddress out{base->host, base->port, {}, base->secure};
    if (!address.empty() && address.front() == '/') {
        out.target = NormalizeTarget(address);
    } else if (address.empty() || address.front() == '?') {
        out.target = EncodeUnsafeBytes(MergeWithoutPath(base->target, address));
    } else {
        // With base target "/a/b/list.html", the link "../x.doc" is joined to "/a/b/../x.doc" and
        // folded to "/a/x.doc".
        out.target = NormalizeTarget(ByteText(Directory(base->target)) + ByteText(address));
    }
    return out;
}

std::string AbsoluteForm(const HttpAddress& address) {
    return (address.secure ? "https://" : "http://") + address.host + ":" +
           std::to_string(address.port) + address.target;
}

std::optional<ByteText> FollowLink(std::optional<HttpAddress>& base, ByteView link) {
    auto resolved = ResolveAddress(base ? &*base : nullptr, link);
    if (!resolved) return std::nullopt;
    // Replaced only after success; the result holds its own copies of what it took from the old
    // base.
    base = std::move(resolved);
    return AbsoluteForm(*base);
}

}  // namespace kestrova
