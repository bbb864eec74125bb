#include "settings/proxy_settings.h"

#include "settings/platform.h"
#include "settings/profile_int.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrova {

namespace {

constexpr std::string_view kFileName = "setproxy.ini";
constexpr std::string_view kAppFolder = "kestrova";
constexpr std::string_view kSection = "proxyinf";
// Texts have always been cut to fit a 2048-byte buffer with its terminating NUL.
constexpr std::size_t kMaxTextBytes = 2047;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Entry {
    std::string key;
    std::string value;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, AsciiLower, AsciiLower);
}

// The meaningful part of one line as std::getline returned it: without the CR of a CRLF end,
// and without anything from a NUL on (values were always handed out as C strings, so nothing
// after a NUL ever counted).
std::string_view LineText(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.substr(0, line.find('\0'));
}

// Notepad writes a UTF-8 byte-order mark. Read byte for byte, it would hide the first section
// header and the user's proxy would be silently lost, so it is dropped.
std::string_view WithoutBom(std::string_view first_line) {
    if (first_line.starts_with(kUtf8Bom)) first_line.remove_prefix(kUtf8Bom.size());
    return first_line;
}

// The name in "[name]" (text after the last ']' is ignored); nothing when the line is no header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimBlanks(line);
    const auto close = line.rfind(']');
    if (!line.starts_with('[') || close == std::string_view::npos) return std::nullopt;
    return TrimBlanks(line.substr(1, close - 1));
}

bool HasMatchingQuotes(std::string_view value) {
    return value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

std::string CleanValue(std::string_view raw) {
    std::string_view value = TrimBlanks(raw);
    if (HasMatchingQuotes(value)) value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, kMaxTextBytes));
}

// "key = value": the key ends at the first '='. A line without '=' holds no value.
std::optional<Entry> ParseEntry(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return Entry{std::string(TrimBlanks(line.substr(0, equals))),
                 CleanValue(line.substr(equals + 1))};
}

// The entries of the first section with the given name, in file order. Reading stops at the
// next header: a later section of the same name is never read.
std::vector<Entry> ReadSection(std::istream& in, std::string_view section) {
    std::vector<Entry> entries;
    bool inside = false;
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        std::string_view text = LineText(line);
        if (first) text = WithoutBom(text);
        const std::string_view content = TrimBlanks(text);
        if (content.empty() || content.front() == ';') continue;
        if (const auto name = SectionName(content)) {
            if (inside) break;
            inside = EqualsIgnoringAsciiCase(*name, section);
        } else if (inside) {
            if (auto entry = ParseEntry(content)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// The first entry with that key wins; a missing key reads as empty.
std::string_view Lookup(const std::vector<Entry>& entries, std::string_view key) {
    const auto found = std::ranges::find_if(
        entries, [key](const Entry& entry) { return EqualsIgnoringAsciiCase(entry.key, key); });
    return found == entries.end() ? std::string_view{} : std::string_view(found->value);
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ProxySettings ReadProxySettings(const std::filesystem::path& ini_file) {
    std::ifstream in(ini_file, std::ios::binary);
    if (!in) return {};
    const std::vector<Entry> entries = ReadSection(in, kSection);

    ProxySettings settings;
    settings.proxysvr = Lookup(entries, "svr");
    settings.proxyport = ProfileInt(Lookup(entries, "port"));
    settings.proxyuser = Lookup(entries, "user");
    settings.proxypass = Lookup(entries, "pass");
    const bool flag = ProfileInt(Lookup(entries, "flag")) != 0;
    // Without a server and a port there is nothing to connect through, whatever the flag says.
    settings.proxyon = flag && !settings.proxysvr.empty() && settings.proxyport != 0;
    return settings;
}

std::filesystem::path ProxySettingsFile() {
    const std::filesystem::path program_folder = ExecutableDirectory();
    if (!program_folder.empty() && IsRegularFile(program_folder / kFileName)) {
        return program_folder / kFileName;
    }
    const std::filesystem::path config_folder = UserConfigDirectory();
    if (config_folder.empty()) return {};
    return config_folder / kAppFolder / kFileName;
}

ProxySettings LoadProxySettings() { return ReadProxySettings(ProxySettingsFile()); }

}  // namespace kestrova
