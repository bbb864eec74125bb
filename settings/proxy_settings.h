#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova {

// The optional HTTP proxy, as read from setproxy.ini. Texts are GBK bytes: as written in a file
// without a byte-order mark, converted from a UTF-8 or UTF-16 one (kept in UTF-8 when a text has
// no GBK form).
struct ProxySettings {
    std::string proxysvr;
    int proxyport = 0;
    std::string proxyuser;
    std::string proxypass;
    bool proxyon = false;
    // Why the enabled settings cannot be used, naming the file they came from; empty when
    // they can. A job with a problem asks for nothing.
    std::string problem{};
};

// Reads section "proxyinf" of a settings file's bytes and applies the enable rule. A missing
// section or key gives the defaults, without a word. CR, LF and runs of them end lines; space,
// tab, form feed, vertical tab and ^Z around names and values are dropped.
[[nodiscard]] ProxySettings ParseProxySettings(std::string bytes);

// ParseProxySettings of the given file's bytes; a file that cannot be read gives the defaults.
[[nodiscard]] ProxySettings ReadProxySettings(const std::filesystem::path& ini_file);

// The settings file in use: "setproxy.ini" beside the executable, or, when there is none,
// $XDG_CONFIG_HOME/kestrova/setproxy.ini (~/.config/kestrova/ by default). Empty when no
// place can be found out (no /proc, no HOME): that reads as the defaults.
[[nodiscard]] std::filesystem::path ProxySettingsFile();

// ReadProxySettings(ProxySettingsFile()): called anew at each start of a job.
[[nodiscard]] ProxySettings LoadProxySettings();

}  // namespace kestrova
