// Display scaling of the pixel-map tool: its window and widget sizes are given in pixels of a 96-DPI
// display and pass through these helpers, which read the tool's own factor DPI_SCALE (definitions.h).
//
// Threads: UI thread only (DPI_SCALE is a plain value without a lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tk {
class Interp;
}

namespace qorpixelmap {

// Asks for per-monitor DPI awareness for the process; call once before the first Tk window.
// Reports no failure.
void enable_hidpi();

// Reads the DPI of a window that exists: no value when it cannot be read. May throw.
using DpiReader = std::function<std::optional<int>(tk::Interp& interp, std::string_view win)>;

// The window's DPI as the display reports it through Tk, rounded to whole dots per inch.
std::optional<int> read_window_dpi(tk::Interp& interp, std::string_view win);

// Sets DPI_SCALE to max(1.0, dpi / 96) and Tk's scaling to dpi / 72 from the DPI of the top-level
// window `win`, after bringing pending idle work up to date. A DPI that cannot be read (an error, no
// value, or 0) counts as 96; a Tk scaling that cannot be set is skipped. Reports no failure.
void apply_hidpi(tk::Interp& interp, std::string_view win, const DpiReader& reader = read_window_dpi);

// `n` pixels at 96 DPI in pixels of this display: n x DPI_SCALE, halves to the even neighbour.
std::int64_t px(double n);

// A Tk geometry text "WxH" with an optional position part ("+X+Y", "-X-Y"...) with its width and height
// passed through `px`; the position part is copied as it stands. Text that does not read as a geometry
// comes back unchanged, and so does every text while DPI_SCALE is 1.0.
std::string scale_geometry(std::string_view s);

}  // namespace qorpixelmap
