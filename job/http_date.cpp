#include "job/http_date.h"

#include <curl/curl.h>

#include <string>

namespace kestrova {

std::optional<std::time_t> ReadHttpDate(std::string_view text) {
    const std::time_t when = curl_getdate(std::string(text).c_str(), nullptr);
    // -1 is curl_getdate's failure; a date that really is -1 comes back as 0.
    if (when == -1) return std::nullopt;
    return when;
}

}  // namespace kestrova
