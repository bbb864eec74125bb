#pragma once

#include <filesystem>
#include <string>

namespace kestrova {

// The optional HTTP proxy, as read from setproxy.ini. Texts are bytes as written in the file.
struct ProxySettings {
    std::string proxysvr;
    int proxyport = 0;
    std::string proxyuser;
    std::string proxypass;
    bool proxyon = false;
};

// Reads section "proxyinf" of the given file and applies the enable rule. A missing file,
// section or key gives the defaults, without a word.
[[nodiscard]] ProxySettings ReadProxySettings(const std::filesystem::path& ini_file);

// The settings file in use: "setproxy.ini" beside the executable, or, when there is none,
// $XDG_CONFIG_HOME/kestrova/setproxy.ini (~/.config/kestrova/ by default). Empty when no
// place can be found out (no /proc, no HOME): that reads as the defaults.
[[nodiscard]] std::filesystem::path ProxySettingsFile();

// ReadProxySettings(ProxySettingsFile()): called anew at each start of a job.
[[nodiscard]] ProxySettings LoadProxySettings();

}  // namespace kestrova
