// The nominal colours of the colour-bar patterns' top row, where each bar stands as a fraction of
// the frame, for tests that read the bars back out of a clip.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"

namespace qorgenerator::testing {

inline constexpr int P75 = 191, P100 = 255;  // 75 % and 100 % of full scale

struct Bar {
  double x, y;  // centre, as fractions of the frame
  std::array<int, 3> rgb;
};

// White, yellow, cyan, green, magenta, red, blue (and black) at `level`, side by side.
inline std::vector<Bar> bar_row(double left, double width, double y, int level, bool with_black) {
  const std::array<std::array<int, 3>, 8> order{{{1, 1, 1},
                                                 {1, 1, 0},
                                                 {0, 1, 1},
                                                 {0, 1, 0},
                                                 {1, 0, 1},
                                                 {1, 0, 0},
                                                 {0, 0, 1},
                                                 {0, 0, 0}}};
  const int n = with_black ? 8 : 7;
  std::vector<Bar> out;
  for (int i = 0; i < n; ++i) {
    const auto& o = order[static_cast<std::size_t>(i)];
    out.push_back({left + (i + 0.5) * width / n, y, {o[0] * level, o[1] * level, o[2] * level}});
  }
  return out;
}

// The top row of a bar pattern: the SMPTE bars' seven across the frame, the HD bars' seven after a
// side patch of an eighth of the width and over three quarters of it, the EBU bars' eight.
inline std::vector<Bar> bars_of(const std::string& pattern) {
  if (pattern == PATTERN_SMPTE_BARS) return bar_row(0, 1, 1.0 / 3, P75, false);
  if (pattern == PATTERN_SMPTE_HD_BARS) return bar_row(1.0 / 8, 3.0 / 4, 1.0 / 4, P75, false);
  std::vector<Bar> b = bar_row(0, 1, 0.5, pattern == PATTERN_EBU_BARS_75 ? P75 : P100, true);
  b[0].rgb = {P100, P100, P100};  // the EBU bars' white is full white in both
  return b;
}

}  // namespace qorgenerator::testing
