// The whole DPI read from real X screens of the test's own: a 1920x1080 screen keeps its size in
// whole millimetres, so Tk's pixels per inch are a little off the DPI the screen was started with.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "testing/private_display.h"
#include "tk/tk.h"
#include "ui/dpi.h"

namespace ui {
namespace {

class DisplayDpi : public ::testing::TestWithParam<int> {};

TEST_P(DisplayDpi, ReadsTheDpiTheScreenWasStartedWith) {
  const int dpi = GetParam();
  ASSERT_TRUE(qor::test::PrivateDisplay::get(dpi, "1920x1080x24").ok());
  tk::Interp tk;
  const double measured = tk::window_dpi(tk, ".");
  EXPECT_NEAR(measured, dpi, 0.5);
  EXPECT_EQ(read_display_dpi(tk, "."), dpi);
  EXPECT_EQ(scale_for_dpi(read_display_dpi(tk, ".")), std::max(1.0, dpi / 96.0));
}

INSTANTIATE_TEST_SUITE_P(Screens, DisplayDpi, ::testing::Values(96, 120, 144, 192));

TEST(DisplayDpi, MeasuredValuesRoundToTheNearestWholeDpi) {
  const std::pair<double, double> cases[] = {
      {143.86, 144}, {120.12, 120}, {95.5, 96}, {96.49, 96}, {191.6, 192}, {72.0, 72}, {0.0, 0},
  };
  for (auto [measured, whole] : cases)
    EXPECT_EQ(whole_dpi(measured), whole) << measured;
}

TEST(DisplayDpi, AMissingWindowThrows) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
  tk::Interp tk;
  EXPECT_THROW(read_display_dpi(tk, ".nothing"), tk::Error);
}

TEST(FitToScreen, ScaledDefaultsKeptWithinTheScreen) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(144, "1920x1080x24").ok());
  tk::Interp tk;
  const std::tuple<const char*, const char*> cases[] = {
      {"1650x1110", "1650x1080"},          // the converter's default at 150%
      {"2250x1350+10+20", "1920x1080+10+20"},  // offsets copied as they stand
      {"800x600", "800x600"},
      {"1920x1080", "1920x1080"},
      {"not a size", "not a size"},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(fit_geometry_to_screen(tk, ".", in), out) << in;
  EXPECT_EQ(fit_to_screen(tk, ".nothing", 4000, 3000), std::make_pair(4000LL, 3000LL));
  EXPECT_EQ(fit_size(4000, 3000, 0, 0), std::make_pair(4000LL, 3000LL));
}

}  // namespace
}  // namespace ui
