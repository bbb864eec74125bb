/*
 * Runs text through one iconv descriptor, which the object opens and closes and which serves any
 * number of Convert calls, one at a time. Without a replacement the first bad byte fails the whole
 * conversion; with one, the text stands in for that byte.
 */
#include "text/iconv_converter.h"

#include <cerrno>

namespace kestrova {

IconvConverter::IconvConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

IconvConverter::~IconvConverter() {
    if (ok()) iconv_close(cd_);
}

std::optional<std::string> IconvConverter::Convert(std::string_view in,
                                                   std::string_view replacement) {
    if (!ok()) return std::nullopt;
    // A call that failed half-way leaves the descriptor in whatever state it reached.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 3 / 2 + 8);
    char* src = const_cast<char*>(in.data());  // iconv's API is not const-correct
    std::size_t src_left = in.size();
    char buffer[4096];
    while (src_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t result = iconv(cd_, &src, &src_left, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        // E2BIG only means the buffer filled up: iconv has advanced src, so the next round carries
        // on from there.
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (replacement.empty()) return std::nullopt;
        out.append(replacement);
        // Only one byte is skipped, so the byte after it can start a character; a sequence cut off
        // at the end lands here too.
        ++src;
        --src_left;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace kestrova
