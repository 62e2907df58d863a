#include "qorgenerator/window/dpi.h"

#include <cmath>

#include "tk/tk.h"
#include "ui/dpi.h"

namespace qorgenerator {

double DPI_SCALE = 1.0;

void enable_hidpi() {}

std::optional<double> read_window_dpi(tk::Interp& interp, std::string_view win) {
  return ui::read_display_dpi(interp, win);
}

void apply_hidpi(tk::Interp& interp, std::string_view win, const DpiReader& reader) {
  double dpi = 96.0;
  try {
    // Read from the screen's measures: nothing is mapped or drawn for it, so the first thing the
    // user sees of the window is the whole tool.
    const std::optional<double> measured = reader(interp, win);
    if (measured && std::isfinite(*measured) && *measured != 0.0) dpi = *measured;
  } catch (...) {
    dpi = 96.0;
  }
  DPI_SCALE = ui::scale_for_dpi(dpi);
  try {
    interp.call({"tk", "scaling", dpi / 72.0});
  } catch (...) {
    // Tk keeps its scaling; DPI_SCALE is set all the same.
  }
}

long long px(double n) {
  return ui::scale_px(n, DPI_SCALE);
}

std::string scale_geometry(std::string_view s) {
  return ui::scale_geometry_by(s, DPI_SCALE);
}

}  // namespace qorgenerator
