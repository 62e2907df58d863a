#pragma once
// The built-in bitmap face: our own 5 x 7 pixel letters for printable ASCII, drawn when no font file
// can be had at all (a machine without fonts), so that text never silently disappears.

#include <array>
#include <cstdint>

namespace raster::builtin_face {

// The face's fixed metrics, in pixels: every glyph sits in a cell kAdvance wide; kAscent rows lie
// above the baseline (two of them empty, over the capitals) and kDescent below it.
inline constexpr int kAdvance = 6;
inline constexpr int kAscent = 9;
inline constexpr int kDescent = 2;
inline constexpr int kHeight = kAscent + kDescent;  // the face's one size
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphRows = 9;  // 7 down to the baseline, then 2 for descenders
inline constexpr int kBodyRows = 7;

// A glyph's rows, top first; bit 4 of each is the leftmost column.
using Rows = std::array<std::uint8_t, kGlyphRows>;

// The glyph of a code point: its own for U+0020 to U+007E, a hollow box for every other.
const Rows& glyph(char32_t cp);

}  // namespace raster::builtin_face
