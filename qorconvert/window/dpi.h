// Display scaling of the converter: the process-wide DPI awareness, the display factor read from
// the root window, and the helpers that scale pixel sizes and geometry texts by it.
//
// Threads: UI thread (DPI_SCALE is written once at start-up and only read afterwards).
#pragma once

#include <string>
#include <string_view>

namespace tk {
class Interp;
}

namespace qorconvert {

// The display factor: 1.0 until apply_hidpi sets it to the root's DPI / 96 (at least 1.0).
extern double DPI_SCALE;

// Makes the process per-monitor DPI aware; call before the first window. Errors are ignored.
void enable_hidpi();
// Reads the root window's DPI (96 when unknown), sets DPI_SCALE and Tk's scaling (DPI / 72).
void apply_hidpi(tk::Interp& root);
// n * DPI_SCALE, rounded to the nearest whole number, halves to even.
int px(double n);
// "WxH..." with W and H scaled by px; unchanged at a factor of 1.0 or when it does not fit.
std::string scale_geometry(std::string_view s);
// A window's default geometry "WxH[+X+Y]" at 96 DPI, scaled by px and kept within the screen the
// window `win` is on, so a grown default never opens past the screen's edge. UI thread.
std::string default_geometry(tk::Interp& interp, std::string_view win, std::string_view geometry);
// Sets the least size of `win` to w x h at 96 DPI, scaled by px and kept within its screen (a least
// size past the screen would hold the window past it too). UI thread.
void set_least_size(tk::Interp& interp, std::string_view win, int w, int h);

}  // namespace qorconvert
