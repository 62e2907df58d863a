/*
 * Table-driven checks of the scaling arithmetic, which need neither a Tk interpreter nor an X
 * screen.
 */
#include "ui/dpi.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(ScalePx, HalvesToEven) {
  // Exact halves tell this rounding from the usual one: 5 at 1.5 is 7.5 and goes up to 8, while 10
  // at 1.25 is 12.5 and goes down to 12.
  const std::tuple<double, double, long long> cases[] = {
      {1, 1.5, 2},  {3, 1.5, 4},  {5, 1.5, 8},    {7, 1.5, 10},  {1000, 1.5, 1500}, {640, 1.5, 960},
      {2, 1.25, 2}, {3, 1.25, 4}, {10, 1.25, 12}, {-3, 1.5, -4}, {7, 1.0, 7},       {0.5, 1.0, 0},
  };
  for (auto [n, scale, expected] : cases)
    EXPECT_EQ(scale_px(n, scale), expected) << n << " at " << scale;
}

TEST(ScaleGeometry, SizeScaledOffsetsKept) {
  // Text that does not parse as a size comes back exactly as given, blanks included; a parsed size
  // is written anew without them.
  const std::tuple<const char*, double, const char*> cases[] = {
      {"1400x860", 1.5, "2100x1290"},
      {"1100x680+40-20", 1.5, "1650x1020+40-20"},
      {" 10 x 20", 1.5, "15x30"},
      {" 10 x +20", 1.5, " 10 x +20"},  // the offset part starts at that "+", leaving "20" out of the size
      {"+10+20", 1.5, "+10+20"},
      {"1400X860", 1.5, "1400X860"},
      {"800x600x2", 1.5, "800x600x2"},
      {"axb", 1.5, "axb"},
      {"", 1.5, ""},
      {"100x", 1.5, "100x"},
      {"-5x10", 2.0, "-10x20"},  // a sign in the first place belongs to the width
      {"1400x860", 1.0, "1400x860"},
      {"anything", 1.0, "anything"},
  };
  for (auto [in, scale, out] : cases)
    EXPECT_EQ(scale_geometry_by(in, scale), out) << in;
}

TEST(ScaleForDpi, NeverBelowOne) {
  EXPECT_EQ(scale_for_dpi(96), 1.0);
  EXPECT_EQ(scale_for_dpi(120), 1.25);
  EXPECT_EQ(scale_for_dpi(144), 1.5);
  EXPECT_EQ(scale_for_dpi(168), 1.75);
  EXPECT_EQ(scale_for_dpi(192), 2.0);
  // 72 / 96 would give 0.75, which is raised to 1.
  EXPECT_EQ(scale_for_dpi(72), 1.0);
}

}  // namespace
}  // namespace ui
