// The proxy settings reader on an arbitrary setproxy.ini, and ProfileInt on arbitrary text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "settings/profile_int.h"
#include "settings/proxy_settings.h"

namespace {

constexpr std::size_t kMaxTextBytes = 2047;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kestrova::ProxySettings settings = kestrova::ParseProxySettings(std::string(bytes));
    if (settings.proxyon) {
        KESTROVA_CHECK(!settings.proxysvr.empty() && settings.proxyport != 0,
                       "on only with a server and a port");
    }
    KESTROVA_CHECK(settings.proxysvr.size() <= kMaxTextBytes, "server fits 2047 bytes");
    KESTROVA_CHECK(settings.proxyuser.size() <= kMaxTextBytes, "user fits 2047 bytes");
    KESTROVA_CHECK(settings.proxypass.size() <= kMaxTextBytes, "password fits 2047 bytes");

    // Whatever number a text reads as, its decimal spelling reads as the same number.
    const int value = kestrova::ProfileInt(bytes);
    KESTROVA_CHECK(kestrova::ProfileInt(std::to_string(value)) == value, "decimal round trip");
    return 0;
}
