#include "qorpixelmap/window/dpi.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/system.h"
#include "qorpixelmap/model/definitions.h"
#include "text/numbers.h"
#include "tk/tk.h"
#include "ui/dpi.h"

namespace qorpixelmap {

namespace {
constexpr int kReferenceDpi = 96;
}

void enable_hidpi() {
  platform::enable_process_dpi_awareness();
}

std::optional<int> read_window_dpi(tk::Interp& interp, std::string_view win) {
  const double dpi = ui::read_display_dpi(interp, win);
  if (!std::isfinite(dpi) || dpi <= 0 || dpi > 100000) return std::nullopt;
  return static_cast<int>(dpi);
}

void apply_hidpi(tk::Interp& interp, std::string_view win, const DpiReader& reader) {
  int dpi = kReferenceDpi;
  try {
    // The window must exist with a native handle; it is not mapped for this (going through the idle
    // tasks here would show a blank window before the tool is built in it).
    interp.call({"winfo", "id", win});
    const std::optional<int> read = reader(interp, win);
    if (read && *read != 0) dpi = *read;
  } catch (...) {
    dpi = kReferenceDpi;
  }
  DPI_SCALE = std::max(1.0, dpi / 96.0);
  try {
    interp.call({"tk", "scaling", "-displayof", win, dpi / 72.0});
  } catch (...) {
    // The scaling stays as it was; sizes still follow DPI_SCALE.
  }
}

std::int64_t px(double n) {
  return text::round_half_even_to_int(n * DPI_SCALE);
}

std::string scale_geometry(std::string_view s) {
  if (DPI_SCALE == 1.0) return std::string(s);
  // A sign in the very first place belongs to the width; any later one starts the position part.
  const std::size_t pos = s.size() > 1 ? s.find_first_of("+-", 1) : std::string_view::npos;
  const std::string_view size = s.substr(0, pos);
  const std::string_view position = pos == std::string_view::npos ? std::string_view{} : s.substr(pos);
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos || size.find('x', x + 1) != std::string_view::npos) return std::string(s);
  const std::optional<long long> w = text::parse_int(size.substr(0, x));
  const std::optional<long long> h = text::parse_int(size.substr(x + 1));
  if (!w || !h) return std::string(s);
  return std::to_string(px(static_cast<double>(*w))) + "x" + std::to_string(px(static_cast<double>(*h))) +
         std::string(position);
}

}  // namespace qorpixelmap
