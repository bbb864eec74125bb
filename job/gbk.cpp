#include "job/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace kestrova {
namespace {

// One conversion descriptor per call: iconv_t carries shift state and is not thread-safe,
// and jobs convert on their own threads.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`. On an invalid or incomplete sequence, either stops
    // (replacement empty) or appends `replacement` and skips one input byte.
    std::optional<std::string> Run(std::string_view in, std::string_view replacement) {
        if (!ok()) return std::nullopt;
        std::string out;
        out.reserve(in.size() * 3 / 2 + 8);
        char* src = const_cast<char*>(in.data());  // iconv's API is not const-correct
        std::size_t src_left = in.size();
        char buffer[4096];
        while (src_left > 0) {
            char* dst = buffer;
            std::size_t dst_left = sizeof buffer;
            const std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            if (replacement.empty()) return std::nullopt;
            out.append(replacement);
            ++src;
            --src_left;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> GbkToUtf8(ByteView gbk) {
    return Converter("UTF-8", "CP936").Run(gbk, {});
}

std::optional<ByteText> Utf8ToGbk(std::string_view utf8) {
    return Converter("CP936", "UTF-8").Run(utf8, {});
}

std::string GbkToUtf8Lossy(ByteView gbk) {
    return Converter("UTF-8", "CP936").Run(gbk, "\xEF\xBF\xBD").value_or(std::string());
}

}  // namespace kestrova
