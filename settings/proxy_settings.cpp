#include "settings/proxy_settings.h"

#include "settings/ini_text.h"
#include "settings/platform.h"
#include "settings/profile_int.h"
#include "text/ascii.h"
#include "text/gbk.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

constexpr std::string_view kFileName = "setproxy.ini";
constexpr std::string_view kSection = "proxyinf";
// Longer texts are cut: 2047 bytes and a terminating NUL fill the 2048-byte buffer a profile
// reader gives a value, so a file means the same here as where it was written.
constexpr std::size_t kMaxTextBytes = 2047;
constexpr std::string_view kLineEnds = "\r\n";

// Views into the file's text, which outlives them.
struct Entry {
    std::string_view key;
    std::string_view value;
};

// Blanks around names and values: besides space and tab, form feed, vertical tab and the DOS
// end-of-file byte ^Z, which some Windows editors leave after the last line. None of them can be
// the second byte of a GBK character, so trimming bytes is safe.
constexpr bool IsIniBlank(char c) noexcept {
    return ascii::IsBlank(c) || c == '\f' || c == '\v' || c == '\x1A';
}

std::string_view TrimIniBlanks(std::string_view text) { return ascii::TrimIf(text, IsIniBlank); }

// The line starting at `at`, which is moved past the line's end. CR and LF each end a line and a
// run of them counts as one end, so CR-only files, CRLF and a CRLF file that went through a
// text-mode transfer once more (CR CR LF) all read alike, and a stray CR splits its line.
std::string_view NextLine(std::string_view text, std::size_t& at) {
    const std::size_t end = std::min(text.find_first_of(kLineEnds, at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = std::min(text.find_first_not_of(kLineEnds, end), text.size());
    return line;
}

// Nothing from a NUL on counts: the values reach libcurl as C strings, where a NUL would end
// them anyway, and a reader that cut them only there would report other values than it uses.
std::string_view BeforeNul(std::string_view line) { return line.substr(0, line.find('\0')); }

// The name in "[name]" (text after the last ']' is ignored); nothing when the line is no header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimIniBlanks(line);
    const auto close = line.rfind(']');
    if (!line.starts_with('[') || close == std::string_view::npos) return std::nullopt;
    return TrimIniBlanks(line.substr(1, close - 1));
}

bool HasMatchingQuotes(std::string_view value) {
    return value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

std::string_view CleanValue(std::string_view raw) {
    std::string_view value = TrimIniBlanks(raw);
    if (HasMatchingQuotes(value)) value = value.substr(1, value.size() - 2);
    return value;
}

// "key = value": the key ends at the first '='. A line without '=' holds no value.
std::optional<Entry> ParseEntry(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return Entry{TrimIniBlanks(line.substr(0, equals)), CleanValue(line.substr(equals + 1))};
}

// The entries of the first section with the given name, in file order. Reading stops at the
// next header: a later section of the same name is never read.
std::vector<Entry> ReadSection(std::string_view text, std::string_view section) {
    std::vector<Entry> entries;
    bool inside = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view content = TrimIniBlanks(BeforeNul(NextLine(text, at)));
        if (content.empty() || content.front() == ';') continue;
        if (const auto name = SectionName(content)) {
            if (inside) break;
            inside = ascii::EqualsNoCase(*name, section);
        } else if (inside) {
            if (const auto entry = ParseEntry(content)) entries.push_back(*entry);
        }
    }
    return entries;
}

// The value of the first entry with that key, empty when there is none, in GBK and cut to
// length. Cut after the conversion: the length limit is on the bytes handed on.
std::string Lookup(const std::vector<Entry>& entries, std::string_view key, bool utf8) {
    const auto found = std::ranges::find_if(
        entries, [key](const Entry& entry) { return ascii::EqualsNoCase(entry.key, key); });
    if (found == entries.end()) return {};
    std::string value = utf8 ? AddressToGbk(found->value) : std::string(found->value);
    value.resize(std::min(value.size(), kMaxTextBytes));
    return value;
}

std::string ReadAll(std::istream& in) {
    std::string bytes;
    char buffer[16 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// "host:port" or "[v6]:port": a port written into the server, which the proxy address would
// read as part of an IPv6 literal. A bare IPv6 address has two colons at least.
bool HoldsAPort(std::string_view server) {
    if (server.starts_with('[')) return server.find("]:") != std::string_view::npos;
    return std::ranges::count(server, ':') == 1;
}

}  // namespace

ProxySettings ParseProxySettings(std::string bytes) {
    const IniText file = DecodeIniFile(std::move(bytes));
    const std::vector<Entry> entries = ReadSection(file.text, kSection);
    const auto value = [&entries, &file](std::string_view key) {
        return Lookup(entries, key, file.utf8);
    };

    ProxySettings settings;
    settings.proxysvr = value("svr");
    settings.proxyport = ProfileInt(value("port"));
    settings.proxyuser = value("user");
    settings.proxypass = value("pass");
    const bool flag = ProfileInt(value("flag")) != 0;
    // Without a server and a port there is nothing to connect through, whatever the flag says.
    settings.proxyon = flag && !settings.proxysvr.empty() && settings.proxyport != 0;
    if (settings.proxyon && HoldsAPort(settings.proxysvr)) {
        settings.problem = "the proxy server svr=" + settings.proxysvr +
                           " holds a port; write the server alone and the port as port=";
    }
    return settings;
}

ProxySettings ReadProxySettings(const std::filesystem::path& ini_file) {
    std::ifstream in(ini_file, std::ios::binary);
    if (!in) return {};
    ProxySettings settings = ParseProxySettings(ReadAll(in));
    if (!settings.problem.empty()) {
        const std::u8string name = ini_file.u8string();
        settings.problem = std::string(name.begin(), name.end()) + ": " + settings.problem;
    }
    return settings;
}

std::filesystem::path ProxySettingsFile() {
    const std::filesystem::path program_folder = ExecutableDirectory();
    if (!program_folder.empty() && IsRegularFile(program_folder / kFileName)) {
        return program_folder / kFileName;
    }
    const std::filesystem::path settings_folder = UserSettingsFolder();
    if (settings_folder.empty()) return {};
    return settings_folder / kFileName;
}

ProxySettings LoadProxySettings() { return ReadProxySettings(ProxySettingsFile()); }

}  // namespace kestrova
