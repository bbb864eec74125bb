// The proxy settings reader on an arbitrary setproxy.ini, and ProfileInt on arbitrary text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/check.h"
#include "settings/profile_int.h"
#include "settings/proxy_settings.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTextBytes = 2047;

// The reader takes a file, so each input is written to one file in a folder of this process,
// made once and removed at exit.
const fs::path& IniFile() {
    static const fs::path file = [] {
        std::string pattern = (fs::temp_directory_path() / "kestrova-fuzz-XXXXXX").string();
        KESTROVA_CHECK(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        static const fs::path folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        return folder / "setproxy.ini";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(IniFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        KESTROVA_CHECK(static_cast<bool>(out), "the input file can be written");
    }
    const kestrova::ProxySettings settings = kestrova::ReadProxySettings(IniFile());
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
