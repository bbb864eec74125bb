/*
 * Builds byte strings for tests: GBK text, seeded noise, repeated pieces and marked UTF-16.
 */
#include "tests/support/bytes.h"

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>

#include "text/gbk.h"

namespace kestrova::testing {

ByteText G(std::string_view utf8) {
    std::optional<ByteText> gbk = Utf8ToGbk(utf8);
    // Text without a GBK form throws, so a test cannot go on with bytes it did not mean.
    if (!gbk) throw std::invalid_argument("no GBK form: " + std::string(utf8));
    return std::move(*gbk);
}

std::string RandomBytes(std::size_t size, unsigned salt) {
    std::mt19937 engine(salt);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    // The standard fixes the engine's sequence but not the distribution's, so bytes for one salt
    // may differ between standard libraries.
    for (char& c : bytes) c = static_cast<char>(byte(engine));
    return bytes;
}

std::string Repeat(std::string_view piece, int times) {
    std::string out;
    // A negative count would become a huge size_t, so it reserves as 0; the loop then adds
    // nothing.
    out.reserve(piece.size() * static_cast<std::size_t>(std::max(times, 0)));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string Utf16WithBom(std::u16string_view text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        // U+8868 gives 88 68 after FE FF, or 68 88 after FF FE.
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

}  // namespace kestrova::testing
