#include "qorconvert/window/dpi.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "platform/system.h"
#include "text/numbers.h"
#include "tk/tk.h"
#include "ui/dpi.h"

namespace qorconvert {

double DPI_SCALE = 1.0;

void enable_hidpi() {
  platform::enable_process_dpi_awareness();
}

void apply_hidpi(tk::Interp& root) {
  // The display's own resolution as Tk reads it from the X server (its size in pixels and in
  // millimetres), as the whole DPI the display was set to; 96 when it cannot be had.
  double dpi = 0.0;
  try {
    // Read from the screen's measures; nothing is mapped or drawn for it, so the first window the
    // user sees is the whole main window.
    dpi = ui::read_display_dpi(root, ".");
  } catch (const std::exception&) {
    dpi = 0.0;
  }
  if (!(dpi > 0.0) || !std::isfinite(dpi)) dpi = 96.0;
  DPI_SCALE = std::max(1.0, dpi / 96.0);
  try {
    root.call({"tk", "scaling", dpi / 72.0});
  } catch (const std::exception&) {
    // Tk keeps the scaling it had; the display factor stands.
  }
}

int px(double n) {
  return static_cast<int>(text::round_half_even_to_int(n * DPI_SCALE));
}

std::string scale_geometry(std::string_view s) {
  if (DPI_SCALE == 1.0) return std::string(s);
  static const std::regex form(R"(^(\d+)x(\d+)(.*)$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(s.begin(), s.end(), m, form)) return std::string(s);
  const auto w = text::parse_int(m[1].str()), h = text::parse_int(m[2].str());
  if (!w || !h) return std::string(s);
  return std::to_string(px(static_cast<double>(*w))) + "x" + std::to_string(px(static_cast<double>(*h))) +
         m[3].str();
}

std::string default_geometry(tk::Interp& interp, std::string_view win, std::string_view geometry) {
  return ui::fit_geometry_to_screen(interp, win, scale_geometry(geometry));
}

void set_least_size(tk::Interp& interp, std::string_view win, int w, int h) {
  const auto [fw, fh] = ui::fit_to_screen(interp, win, px(w), px(h));
  interp.call({"wm", "minsize", std::string(win), fw, fh});
}

}  // namespace qorconvert
