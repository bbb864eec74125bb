#pragma once

#include "text/byte_text.h"

namespace kestrova {

// Trims, drops every apostrophe, trims again: the cleaning applied to every cut piece.
[[nodiscard]] ByteText CleanPiece(ByteView piece);

// The cleaned text between the leftmost `start` and the first `end` after it.
//
// An absent start marker is not special-cased: the search for `end` then begins at byte
// index start.size() - 1, so ExtractBetween("<li>", "</li>", "abcdefg</li>") == "defg".
// An absent end marker gives "". Never throws on content and never reads past `text`.
[[nodiscard]] ByteText ExtractBetween(ByteView start, ByteView end, ByteView text);

// The uncleaned piece ExtractBetween would clean, as a view into `text`.
[[nodiscard]] ByteView RawBetween(ByteView start, ByteView end, ByteView text) noexcept;

// RawBetween for a caller that has already looked for the start marker: `start_at` is where
// `start` begins in `text` (text.find(start)), or npos when it is absent. A walk over many
// pieces finds each marker once and hands on where it is.
[[nodiscard]] ByteView RawBetweenFrom(std::size_t start_at, ByteView start, ByteView end,
                                      ByteView text) noexcept;

}  // namespace kestrova
