#include "job/extract.h"

#include <algorithm>

#include "text/ascii.h"

namespace kestrova {
ByteText CleanPiece(ByteView piece) {
    piece = TrimControl(piece);
    ByteText out;
    out.reserve(piece.size());
    std::copy_if(piece.begin(), piece.end(), std::back_inserter(out),
                 [](char c) { return c != '\''; });
    const ByteView trimmed = TrimControl(out);
    return ByteText(trimmed);
}

ByteView RawBetweenFrom(std::size_t start_at, ByteView start, ByteView end,
                        ByteView text) noexcept {
    // Found: the rest follows the marker. Absent: the rest begins at 1-based position
    // start.size(), which is 0-based index start.size() - 1 (0 for an empty marker).
    const std::size_t rest_from = start_at != ByteView::npos
                                      ? start_at + start.size()
                                      : (start.empty() ? 0 : start.size() - 1);
    if (rest_from >= text.size()) return {};
    const ByteView rest = text.substr(rest_from);
    const auto q = rest.find(end);
    // An empty end marker matches at once, which leaves an empty piece as well.
    if (q == ByteView::npos) return {};
    return rest.substr(0, q);
}

ByteView RawBetween(ByteView start, ByteView end, ByteView text) noexcept {
    return RawBetweenFrom(text.find(start), start, end, text);
}

ByteText ExtractBetween(ByteView start, ByteView end, ByteView text) {
    return CleanPiece(RawBetween(start, end, text));
}

}  // namespace kestrova
