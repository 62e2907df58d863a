/*
 * Works out clip lengths from the raw texts of form fields and formats a length for display. Two
 * functions return seconds, one from the geometry of a moving pattern and one from the limits of a
 * timer, and the third turns seconds into clock text. Each returns nothing when it has no usable
 * length, so a caller must test the result before passing it on.
 */
#include "qorgenerator/patterns/pattern_durations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/core/definitions.h"
#include "text/numbers.h"

namespace qorgenerator {

std::optional<double> moving_loop_period_seconds(std::string_view pattern, std::string_view width_text,
                                                 std::string_view height_text, std::string_view speed_text,
                                                 std::optional<long long> count_read) {
  if (pattern == PATTERN_MOVING ||
      std::find(MOVING_PATTERNS.begin(), MOVING_PATTERNS.end(), pattern) == MOVING_PATTERNS.end())
    return std::nullopt;
  const std::optional<long long> w = text::parse_int(width_text);
  const std::optional<long long> h = text::parse_int(height_text);
  // Both sizes must parse, or both fall back. One good field is never combined with a default for
  // the other.
  const bool size_ok = w && h;
  const double width = size_ok ? static_cast<double>(*w) : 1920.0;
  const double height = size_ok ? static_cast<double>(*h) : 1080.0;
  const double speed = text::parse_float(speed_text).value_or(120.0);
  // A NaN speed passes this comparison and is caught by the finite test at the end.
  if (speed <= 0) return std::nullopt;
  const double count = static_cast<double>(std::max<long long>(1, count_read.value_or(5)));

  double cycle;
  if (pattern == PATTERN_MOVE_HLINE) {
    cycle = height / speed;
  } else if (pattern == PATTERN_MOVE_VLINE) {
    cycle = width / speed;
  } else if (pattern == PATTERN_MOVE_HLINES_MULTI) {
    // The lines are height / count apart and the picture repeats once they have moved by one gap:
    // 1080 / 5 = 216 pixels, at 120 pixels a second, is 1.8 s.
    cycle = std::max(2.0, height / count) / speed;
  } else if (pattern == PATTERN_MOVE_VLINES_MULTI) {
    cycle = std::max(2.0, width / count) / speed;
  } else if (pattern == PATTERN_MOVE_GRID) {
    // The family with the wider spacing sets the cycle.
    cycle = std::max(std::max(2.0, height / count) / speed, std::max(2.0, width / count) / speed);
  } else if (pattern == PATTERN_MOVE_DIAG_BARS) {
    const long long side = size_ok ? std::min(*w, *h) : 1080;
    // Floor division: a negative typed size reaches it.
    const long long bar = std::max<long long>(8, text::floor_div(side, 10));
    // One cycle passes the whole colour sequence, one bar width per colour. A short side of 1080
    // gives bars of 108 pixels.
    cycle = static_cast<double>(bar) * static_cast<double>(DIAG_BAR_COLORS.size()) / speed;
  } else {
    return std::nullopt;
  }
  // Also rejects what odd fields produce: a zero or negative size gives a cycle of 0 or less, and
  // an infinite speed gives 0.
  if (!std::isfinite(cycle) || !(cycle > 0)) return std::nullopt;
  return cycle;
}

std::optional<double> tc_auto_duration_seconds(std::string_view mode, std::string_view unit,
                                               std::string_view countdown_start, std::string_view countdown_stop,
                                               std::string_view countup_stop) {
  // An empty field counts as 0; any other text must be a number.
  auto seconds = [unit](std::string_view t) -> std::optional<double> {
    std::optional<double> v = t.empty() ? std::optional<double>(0.0) : text::parse_float(t);
    if (!v) return std::nullopt;
    return _time_unit_to_seconds(*v, unit);
  };
  if (mode == TEXT_MODE_COUNT_DOWN) {
    const std::optional<double> start = seconds(countdown_start);
    const std::optional<double> stop = seconds(countdown_stop);
    if (!start || !stop) return std::nullopt;
    // Equal limits, or a stop above the start, give 0.1 s, which duration_field_text then shows as
    // "00:00:01".
    return std::max(0.1, *start - *stop);
  }
  if (mode == TEXT_MODE_COUNT_UP) {
    const std::optional<double> stop = seconds(countup_stop);
    if (!stop) return std::nullopt;
    return std::max(0.1, *stop);
  }
  return std::nullopt;
}

std::optional<std::string> duration_field_text(double seconds) {
  // Beyond this a whole-second count no longer fits the integer it is written from.
  if (!std::isfinite(seconds) || !(std::fabs(seconds) < 9.0e18)) return std::nullopt;
  // 2.5 becomes 2 and 3.5 becomes 4; anything that rounds to 0 is raised to 1.
  const long long secs = std::max(1LL, text::round_half_even_to_int(seconds));
  const long long hh = secs / 3600;
  // For 3725 s: hh is 1, 125 s remain, so mm is 2 and ss is 5, giving "01:02:05".
  const long long rem = secs - 3600 * hh;
  const long long mm = rem / 60;
  const long long ss = rem - 60 * mm;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", hh, mm, ss);
  return std::string(buf);
}

}  // namespace qorgenerator
