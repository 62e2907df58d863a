// The full-width plus that starts labels such as "\uff0b  Add pair", drawn by the widgets themselves.
// The interface fonts lack it, and the one installed font that has it is a 2.4 MiB fallback font that
// Tk would map in (with a good deal of memory for its tables) for this one character. So the widgets
// never measure or draw it with a font: they draw that font's shape as two bars. On an em of 1000 its
// ink runs from 273 to 727 across and from 579 to 128 above the baseline, with bars 72 thick, and it
// advances one em. That font has no bold face, and the font system thickens its plus for a bold label
// by rules of its own: a bold label keeps the font's plus.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <optional>
#include <string_view>

#include "tk/tk.h"

namespace ui {

inline constexpr std::string_view kWidePlus = "\uff0b";

// True when the label `text` starts with the plus.
inline bool starts_with_wide_plus(std::string_view text) {
  return text.starts_with(kWidePlus);
}

// The plus in pixels, the pen at x = 0 and the baseline at y = `ascent`: the ink's box (x1 and y1
// exclusive), the bars' thickness and where each bar starts, the pen's advance, and the thickness the
// font's own bars have (a fraction of a pixel at small sizes, which the font draws lighter).
struct WidePlus {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  int bar = 1;
  int bar_y = 0;  // the top of the bar across
  int bar_x = 0;  // the left of the bar down
  int advance = 0;
  double exact_bar = 1.0;
};

// The plus for an em of `em` pixels.
WidePlus wide_plus(double em, int ascent);

// The em in pixels that `font` asks for (points at Tk's scaling, or pixels) and whether it is bold;
// none for a font whose size cannot be read (a bare family name, an X font name).
struct AskedFont {
  double em = 0;
  bool bold = false;
};
std::optional<AskedFont> asked_font(tk::Interp& interp, const tk::Obj& font);

// The plus as `font` would show it, its em from the size the font asks for (points at Tk's scaling,
// or pixels) and the baseline at y = `ascent`; none for a bold font, whose label keeps the font's
// plus, and for a font whose size cannot be read (a bare family name, an X font name).
std::optional<WidePlus> wide_plus_of(tk::Interp& interp, const tk::Obj& font, int ascent);

}  // namespace ui
