/*
 * Turns a DPI into a scale factor, multiplies pixel counts and Tk geometry sizes by it, and caps
 * sizes at the screen's. Both geometry functions split their text with read_size, work on the two
 * numbers and put the offsets back untouched; text that it refuses comes back as given.
 */
#include "ui/dpi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "tk/tk.h"

namespace ui {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An optional sign and decimal digits, blanks around them allowed.
std::optional<long long> whole(std::string_view s) {
  while (!s.empty() && is_blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back()))
    s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // std::from_chars takes a minus sign of its own, so the digits are checked first: "+-5" is
  // refused here.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number too large for long long is refused rather than cut. The sign is applied afterwards to
  // a value of zero or more, so negating it cannot overflow.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// "WxH" and what follows it from the first sign after the first character ("+X+Y", "-X-Y"...).
struct SizeParts {
  long long w = 0;
  long long h = 0;
  std::string_view offsets;
};

std::optional<SizeParts> read_size(std::string_view s) {
  std::size_t cut = std::string_view::npos;
  // Starts at 1 so that a leading sign stays with the width: "-5x10+3+4" gives -5, 10 and "+3+4".
  // A sign right after the x cuts there, so "100x-5" leaves no height and is refused.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '+' || s[i] == '-') {
      cut = i;
      break;
    }
  }
  const std::string_view size = s.substr(0, cut);
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos || size.find('x', x + 1) != std::string_view::npos) return std::nullopt;
  const std::optional<long long> w = whole(size.substr(0, x));
  const std::optional<long long> h = whole(size.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return SizeParts{*w, *h, cut == std::string_view::npos ? std::string_view{} : s.substr(cut)};
}

}  // namespace

long long scale_px(double n, double scale) {
  // In the default rounding mode 3 at 1.5 is 4.5 and gives 4, while 5 at 1.5 is 7.5 and gives 8.
  return static_cast<long long>(std::nearbyint(n * scale));
}

std::string scale_geometry_by(std::string_view s, double scale) {
  if (scale == 1.0) return std::string(s);
  const std::optional<SizeParts> g = read_size(s);
  if (!g) return std::string(s);
  return std::to_string(scale_px(static_cast<double>(g->w), scale)) + "x" +
         std::to_string(scale_px(static_cast<double>(g->h), scale)) + std::string(g->offsets);
}

double scale_for_dpi(double dpi) {
  return std::max(1.0, dpi / 96.0);
}

double whole_dpi(double measured) {
  return std::nearbyint(measured);
}

double read_display_dpi(tk::Interp& interp, std::string_view win) {
  return whole_dpi(tk::window_dpi(interp, win));
}

std::pair<long long, long long> fit_size(long long w, long long h, long long screen_w, long long screen_h) {
  if (screen_w > 0) w = std::min(w, screen_w);
  if (screen_h > 0) h = std::min(h, screen_h);
  return {w, h};
}

std::pair<long long, long long> fit_to_screen(tk::Interp& interp, std::string_view win, long long w, long long h) {
  try {
    const std::string path(win);
    const std::optional<long long> sw = whole(interp.call({"winfo", "screenwidth", path}));
    const std::optional<long long> sh = whole(interp.call({"winfo", "screenheight", path}));
    // An answer that is no whole number becomes 0, which fit_size takes as no limit on that side.
    return fit_size(w, h, sw.value_or(0), sh.value_or(0));
  } catch (const tk::Error&) {
    return {w, h};
  }
}

std::string fit_geometry_to_screen(tk::Interp& interp, std::string_view win, std::string_view s) {
  const std::optional<SizeParts> g = read_size(s);
  if (!g) return std::string(s);
  const auto [w, h] = fit_to_screen(interp, win, g->w, g->h);
  // A size that fits keeps its own spelling, such as "0800x600", instead of being rebuilt from the
  // numbers.
  if (w == g->w && h == g->h) return std::string(s);
  return std::to_string(w) + "x" + std::to_string(h) + std::string(g->offsets);
}

}  // namespace ui
