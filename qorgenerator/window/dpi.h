// The generator's display scaling: every fixed pixel size of the tool goes through `px` or
// `scale_geometry`, which multiply by the tool's factor DPI_SCALE. The last `apply_hidpi`
// sets it, for every window of the tool.
//
// Threads: UI thread only (DPI_SCALE is a plain value without a lock).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tk {
class Interp;
}

namespace qorgenerator {

// Display pixels per design pixel: 1.0 until apply_hidpi, never below 1.0.
extern double DPI_SCALE;

// Declares the process DPI-aware before its first window. X11 needs no declaration (Tk
// reports the display's real resolution), so this does nothing; it never fails.
void enable_hidpi();

// The DPI of a window; nothing when it cannot be read. May throw.
using DpiReader = std::function<std::optional<double>(tk::Interp& interp, std::string_view win)>;
// The window's resolution as Tk reports it (winfo fpixels <win> 1i), rounded to whole dots
// per inch.
std::optional<double> read_window_dpi(tk::Interp& interp, std::string_view win);

// Reads the window's DPI without mapping it (96 when it cannot be read
// or reads as 0), sets DPI_SCALE to max(1, dpi / 96) and Tk's scaling to dpi / 72 (skipped
// when refused). Never throws.
void apply_hidpi(tk::Interp& interp, std::string_view win, const DpiReader& reader = read_window_dpi);

// n x DPI_SCALE, halves to the even neighbour.
long long px(double n);
// "WxH" plus any offsets, with W and H through px; unchanged at DPI_SCALE 1.0 or when it
// does not read as a geometry.
std::string scale_geometry(std::string_view s);

}  // namespace qorgenerator
