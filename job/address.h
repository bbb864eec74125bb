#pragma once

#include <optional>
#include <string>

#include "text/byte_text.h"

namespace kestrova {

// An http or https address split for a request: where to connect and what to ask for.
struct HttpAddress {
    std::string host;  // name or address; an IPv6 literal keeps its brackets
    int port = 80;
    ByteText target;      // path and query, raw bytes as written, never empty ("/" at least)
    bool secure = false;  // an https address: TLS, and the only kind that gets Secure cookies
    friend bool operator==(const HttpAddress&, const HttpAddress&) = default;
};

// Resolves an address from a page or the user against the previous request (`base`).
//
// "http://host[:port]/path?q" and "https://..." stand alone (port 80 and 443 by default);
// any other scheme (file, ftp, javascript, ...) gives nullopt, as does a relative address
// without a base. "//host/path" takes the scheme of `base`. A relative address takes the
// scheme, host and port of `base`: "/x" replaces the path, "?q" replaces only the query, an
// empty address is `base` itself, anything else is appended to the base's directory, and "."
// and ".." segments are then folded ("a/../b" is "b"), as RFC 3986 5.2 resolves. A fragment
// is dropped. Bytes of 32 and less and 0x7F are percent-encoded in the target so
// that a link cannot break the request line or add header lines; every other byte, raw
// GBK included, is sent as written.
[[nodiscard]] std::optional<HttpAddress> ResolveAddress(const HttpAddress* base, ByteView address);

// "http://host:port/target" or "https://...", the port always written: the request line
// sent to a proxy for plain HTTP, and the address a job records.
[[nodiscard]] std::string AbsoluteForm(const HttpAddress& address);

// Resolves `link` against `base` and makes it the base for the next link, as each request
// does. Returns the absolute address, or nullopt, leaving `base` as it was, when the link is
// neither http nor https.
std::optional<ByteText> FollowLink(std::optional<HttpAddress>& base, ByteView link);

}  // namespace kestrova
