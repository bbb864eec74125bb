// ExtractBetween on arbitrary markers and text.
//
// Input: byte 0 is the start marker's length, byte 1 the end marker's, then the start marker,
// the end marker and the text (lengths are cut to what is there).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "job/extract.h"

namespace {

using kestrova::ByteText;
using kestrova::ByteView;

// Each part in a heap block of its own size, so ASan sees a read past any one of them.
std::vector<char> Part(const std::uint8_t* data, std::size_t size) {
    return std::vector<char>(data, data + size);
}

ByteView View(const std::vector<char>& part) { return ByteView(part.data(), part.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t rest = size - 2;
    const std::size_t start_size = std::min<std::size_t>(data[0], rest);
    rest -= start_size;
    const std::size_t end_size = std::min<std::size_t>(data[1], rest);
    rest -= end_size;
    const auto start = Part(data + 2, start_size);
    const auto end = Part(data + 2 + start_size, end_size);
    const auto text = Part(data + 2 + start_size + end_size, rest);

    const ByteView raw = kestrova::RawBetween(View(start), View(end), View(text));
    if (!raw.empty()) {
        KESTROVA_CHECK(
            raw.data() >= text.data() && raw.data() + raw.size() <= text.data() + text.size(),
            "the raw piece lies inside the text");
    }

    const ByteText result = kestrova::ExtractBetween(View(start), View(end), View(text));
    if (result.empty()) return 0;
    KESTROVA_CHECK(static_cast<unsigned char>(result.front()) > 32,
                   "no blank or control byte in front");
    KESTROVA_CHECK(static_cast<unsigned char>(result.back()) > 32,
                   "no blank or control byte at the end");
    KESTROVA_CHECK(result.find('\'') == ByteText::npos, "no apostrophe");
    KESTROVA_CHECK(result == kestrova::CleanPiece(raw), "the result is the cleaned raw piece");
    // Dropping apostrophes from a stretch of the text gives a stretch of the text without them.
    ByteText text_without_apostrophes(text.begin(), text.end());
    std::erase(text_without_apostrophes, '\'');
    KESTROVA_CHECK(text_without_apostrophes.find(result) != ByteText::npos,
                   "the result is a piece of the text once apostrophes are gone");
    KESTROVA_CHECK(View(text).find(View(end)) != ByteView::npos, "a piece needs the end marker");
    return 0;
}
