#include "settings/ini_text.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

namespace kestrova {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
    const auto byte = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | c >> 6);
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | c >> 12);
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | c >> 18);
        byte(0x80 | (c >> 12 & 0x3F));
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

// Decoded by hand rather than with iconv, which stops at the first unpaired surrogate: one stray
// unit must not cost the whole file.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
    const auto unit = [bytes, big_endian](std::size_t at) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? (char32_t{first} << 8 | second) : (char32_t{second} << 8 | first);
    };
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        char32_t c = unit(at);
        if (IsHighSurrogate(c) && at + 3 < bytes.size() && IsLowSurrogate(unit(at + 2))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// One descriptor per conversion: iconv_t carries state and jobs start on their own threads.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // All of `in` converted, or nothing when a byte sequence is invalid, incomplete or has no
    // form in the target encoding.
    std::optional<std::string> Convert(std::string_view in) {
        if (!ok()) return std::nullopt;
        std::string out;
        char* src = const_cast<char*>(in.data());  // iconv's API is not const-correct
        std::size_t src_left = in.size();
        char buffer[4096];
        while (src_left > 0) {
            char* dst = buffer;
            std::size_t dst_left = sizeof buffer;
            const std::size_t result = iconv(cd_, &src, &src_left, &dst, &dst_left);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (result == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
        }
        return out;
    }

  private:
    [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t cd_;
};

}  // namespace

IniText DecodeIniFile(std::string bytes) {
    const std::string_view view(bytes);
    if (view.starts_with(kUtf8Bom)) return {bytes.substr(kUtf8Bom.size()), true};
    if (view.starts_with(kUtf16LeBom)) return {Utf16ToUtf8(view.substr(2), false), true};
    if (view.starts_with(kUtf16BeBom)) return {Utf16ToUtf8(view.substr(2), true), true};
    return {std::move(bytes), false};
}

std::string Utf8ValueAsGbk(std::string_view utf8) {
    // CP936 rather than GBK: the Windows table, with the euro sign at 0x80.
    return Iconv("CP936", "UTF-8").Convert(utf8).value_or(std::string(utf8));
}

}  // namespace kestrova
