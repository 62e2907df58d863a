// A character that a label's font lacks, as Tk shows it: from the face Tk falls back to for that
// font, rasterised the way the window system's text library rasterises it, and laid on its ground the
// way the display server lays text. A widget that draws such a character itself spares the process
// the text tables that face would take for each font that falls back to it (some 100 KiB apiece),
// with the same pixels on the screen.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/tk.h"

namespace tk {

struct FallbackGlyph {
  int advance = 0;  // how far the pen moves, in whole pixels
  int left = 0;     // the coverage's first column, right of the pen
  int top = 0;      // its first row, above the baseline
  int width = 0;
  int rows = 0;
  std::vector<std::uint8_t> coverage;  // rows x width, 0 clear to 255 covered
};

// The character that starts `text` (UTF-8), when `font` (a Tk font description or a named font) lacks
// it and Tk would draw it from another face, with its length in bytes; it stands alone or before a
// blank, so that drawn apart its smoothed edge never meets the next character's (where the display
// would have added the two). None when the font's own face has it, when no face has it, when a
// character other than a blank follows it, and wherever the drawing would not be the window system's
// to the pixel (sub-pixel or unsmoothed text, a transformed or bitmap face, a fixed-pitch face, a size
// in pixels): Tk then draws it as text.
struct LeadingFallback {
  FallbackGlyph glyph;
  std::size_t bytes = 0;
};
std::optional<LeadingFallback> leading_fallback(Interp& interp, const Obj& font, std::string_view text);

// A Tk colour as 0xRRGGBB; throws Error for a name Tk does not know.
std::uint32_t rgb_of(Interp& interp, const std::string& colour);

// The pixels of `glyph` in `ink` laid on `ground` (both 0xRRGGBB) as the display server lays text on
// an opaque picture: opaque RGBA rows, `glyph.width` wide.
std::vector<std::uint8_t> lay_glyph(const FallbackGlyph& glyph, std::uint32_t ink, std::uint32_t ground);

// A picture `width` x `height` of `ground` with `glyph` laid on it in `ink` (as lay_glyph lays it), the
// glyph's first column at `left` and its first row at `top`: opaque RGBA rows, `width` wide, for a
// widget that shows the sign as an image where Tk would have drawn it. The glyph lies wholly within.
std::vector<std::uint8_t> glyph_on_ground(const FallbackGlyph& glyph, int width, int height, int left, int top,
                                          std::uint32_t ink, std::uint32_t ground);

}  // namespace tk
