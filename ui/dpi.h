// Pixel scaling that every tool's DPI helpers share; each tool keeps its own display factor
// and passes it in.
//
// Threads: any (pure functions).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tk {
class Interp;
}

namespace ui {

// n x scale rounded to the nearest whole number, halves to the even neighbour.
long long scale_px(double n, double scale);

// A Tk geometry "WxH" with an optional offset part ("+X+Y", "-X-Y"...): width and height
// scaled by scale_px, the offsets copied as they stand. Returns `s` unchanged at a scale of
// exactly 1.0 and when it does not read as WxH (no "x" or more than one, or a piece that is
// no decimal integer).
std::string scale_geometry_by(std::string_view s, double scale);

// The display factor of a DPI: max(1.0, dpi / 96).
double scale_for_dpi(double dpi);

// A measured resolution as the whole DPI the display was set to: X keeps a screen's physical size
// in whole millimetres, so Tk reads a 1920-pixel screen at 144 DPI as 143.86 and one at 120 DPI as
// 120.12; rounded, they give the exact display factors 1.5 and 1.25.
double whole_dpi(double measured);
// The window's resolution in whole dots per inch (Tk's `winfo fpixels <win> 1i`, rounded). Throws
// tk::Error when the window does not exist. UI thread only.
double read_display_dpi(tk::Interp& interp, std::string_view win = ".");

// A window size kept within a screen of screen_w x screen_h: each side no larger than the
// screen's, sizes that fit returned as they stand. A scaled default size (1100x740 at 150% is
// 1650x1110) must not open past the edge of a 1080-line screen.
std::pair<long long, long long> fit_size(long long w, long long h, long long screen_w, long long screen_h);
// The same against the screen `win` is on (Tk's `winfo screenwidth/screenheight`); the size as it
// stands when the window does not exist. UI thread only.
std::pair<long long, long long> fit_to_screen(tk::Interp& interp, std::string_view win, long long w, long long h);
// A Tk geometry "WxH[+X+Y]" with its size kept within the screen of `win`, the offsets copied as
// they stand; text that does not read as WxH is returned unchanged. UI thread only.
std::string fit_geometry_to_screen(tk::Interp& interp, std::string_view win, std::string_view geometry);

}  // namespace ui
