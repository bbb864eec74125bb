#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace kestrova {

// An HTTP date as seconds since the epoch: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the
// RFC 850 and asctime forms, and the looser spellings a cookie's Expires comes in (no day name,
// a numeric zone, no time), read as libcurl reads them. Nullopt when `text` is no date. The
// second before the epoch reads as the epoch.
[[nodiscard]] std::optional<std::time_t> ReadHttpDate(std::string_view text);

}  // namespace kestrova
