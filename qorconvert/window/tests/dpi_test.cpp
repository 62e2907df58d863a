// The converter's display factor and pixel scaling: px and scale_geometry checked against python3,
// and the factor read from real displays of the test's own at three resolutions.
#include "qorconvert/window/dpi.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "text/numbers.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

// DPI_SCALE is one global that px and scale_geometry read, so a test that sets it would change the
// results of the tests after it. The guard sets it for one scope, and its destructor puts back
// 1.0, not the value found before, so guards must not be nested.
struct ScaleGuard {
  explicit ScaleGuard(double s) { DPI_SCALE = s; }
  ~ScaleGuard() { DPI_SCALE = 1.0; }
};

TEST(ConverterDpi, PxRoundsHalvesToEven) {
  struct Case {
    double scale;
    double n;
    int px;
  };
  // Most products here are exact halves, where rounding half up would differ: 1.25 x 2 = 2.5 gives
  // 2, but 1.25 x 6 = 7.5 gives 8. 1.25 x 3 = 3.75 is an ordinary rounding for contrast.
  const Case cases[] = {{1.25, 2, 2},  {1.25, 3, 4},  {1.25, 6, 8},  {1.25, 10, 12}, {1.25, 14, 18},
                        {1.5, 1, 2},   {1.5, 3, 4},   {1.5, 5, 8},   {1.5, 10, 15},  {1.5, 7, 10},
                        {1.0, 2.5, 2}, {1.0, 3.5, 4}, {1.0, 17, 17}, {2.0, 0.25, 0}, {1.75, 2, 4}};
  for (const Case& c : cases) {
    ScaleGuard g(c.scale);
    EXPECT_EQ(px(c.n), c.px) << c.scale << " x " << c.n;
  }
}

TEST(ConverterDpi, PxAgreesWithPythonRound) {
  // The fixed seed keeps the cases the same from run to run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::vector<std::pair<double, double>> cases;
  // Sixty values for each factor, in quarters from 0 to 1000. Quarters are exact in binary, so
  // factors such as 1.25 and 1.5 often land on true halves.
  for (double s : {1.0, 1.25, 1.5, 1.75, 2.0, 1.3333333333333333})
    for (int i = 0; i < 60; ++i)
      cases.emplace_back(s, std::uniform_int_distribution<int>(0, 4000)(rng) / 4.0);
  std::string args;
  // All pairs travel in one argument. The text must read back as the same double, or Python would
  // round another product.
  for (const auto& [s, n] : cases)
    args += text::float_repr(s) + "," + text::float_repr(n) + " ";
  std::istringstream out(
      test::python("import sys\n"
                   "for p in sys.argv[1].split():\n"
                   "    s, n = map(float, p.split(','))\n"
                   "    print(round(n * s))\n",
                   {args}));
  for (const auto& [s, n] : cases) {
    // Stays -1 if Python's output runs short, which no product of these non-negative values can
    // match.
    int expected = -1;
    out >> expected;
    ScaleGuard g(s);
    EXPECT_EQ(px(n), expected) << s << " x " << n;
  }
}

TEST(ConverterDpi, ScaleGeometryScalesOnlyWidthAndHeight) {
  ScaleGuard g(1.5);
  const std::pair<const char*, const char*> cases[] = {
      {"1000x680", "1500x1020"},
      {"1000x680+10+20", "1500x1020+10+20"},
      {"720x480-5-5", "1080x720-5-5"},
      {"=1000x680", "=1000x680"},
      {"800X600", "800X600"},
      {"+10+20", "+10+20"},
      {"780x500", "1170x750"},
      {"7x5 wide", "10x8 wide"},
      {" 800x600", " 800x600"},
      {"800x", "800x"},
      {"", ""},
      {"3x3x3", "4x4x3"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(scale_geometry(in), out) << in;
  // The same texts through Python's own pattern and round.
  std::string args;
  // Each text ends in a newline, so Python's [:-1] drops only the piece after the last one and the
  // empty case still gets its line.
  for (const auto& [in, out] : cases)
    args += std::string(in) + "\n";
  std::istringstream py(
      test::python("import re, sys\n"
                   "for s in sys.argv[1].split('\\n')[:-1]:\n"
                   "    m = re.match(r'^(\\d+)x(\\d+)(.*)$', s)\n"
                   "    print('{}x{}{}'.format(round(int(m.group(1)) * 1.5), "
                   "round(int(m.group(2)) * 1.5), m.group(3)) if m else s)\n",
                   {args}));
  for (const auto& [in, out] : cases) {
    std::string line;
    // Read by whole lines, because some texts hold spaces and one is empty.
    std::getline(py, line);
    EXPECT_EQ(scale_geometry(in), line) << in;
  }
}

TEST(ConverterDpi, AtFactorOneEverythingStays) {
  ScaleGuard g(1.0);
  EXPECT_EQ(scale_geometry("1100x740"), "1100x740");
  EXPECT_EQ(px(17), 17);
}

// The factor from the display itself, as Tk reads it from the X server. A 1920x1080 screen keeps
// its size in whole millimetres, so Tk's measure is a little off the DPI it was started with.
struct Screen {
  qor::test::TestScreen screen;
  int px10;              // px(10) at that factor
  const char* geometry;  // scale_geometry("820x520")
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter of a
// failing case.
void PrintTo(const Screen& s, std::ostream* out) {
  PrintTo(s.screen, out);
}

class ConverterDpiDisplay : public ::testing::TestWithParam<Screen> {};

TEST_P(ConverterDpiDisplay, FactorAndTkScalingComeFromTheDisplay) {
  const Screen& c = GetParam();
  const int dpi = c.screen.dpi;
  // The display has to be up before the interpreter is made, since Tk connects to it then.
  ASSERT_TRUE(qor::test::PrivateDisplay::get(dpi, c.screen.size).ok());
  DPI_SCALE = 1.0;
  tk::Interp tk;
  apply_hidpi(tk);
  // The factor never drops below 1: 72 dpi would give 0.75 and is held at 1.0.
  EXPECT_DOUBLE_EQ(DPI_SCALE, std::max(1.0, dpi / 96.0));
  // Tk's scaling is pixels per point, 72 points to the inch, and has no such floor: 144 dpi gives
  // about 2.0.
  EXPECT_NEAR(std::stod(tk.call({"tk", "scaling"})), dpi / 72.0, 0.01);
  // At 144 dpi the product is 1.5, a tie that goes to the even 2.
  EXPECT_EQ(px(1), dpi >= 144 ? 2 : 1);
  EXPECT_EQ(px(10), c.px10);
  EXPECT_EQ(scale_geometry("820x520"), c.geometry);
  DPI_SCALE = 1.0;
}

// The row with 12 and 1025x650 is factor 1.25: 12.5 goes to the even 12, while 820 and 520 scale
// exactly.
INSTANTIATE_TEST_SUITE_P(Resolutions, ConverterDpiDisplay,
                         ::testing::Values(Screen{{72, "1440x1440x24"}, 10, "820x520"},
                                           Screen{qor::test::DPI_SCREENS[0], 10, "820x520"},
                                           Screen{qor::test::DPI_SCREENS[1], 12, "1025x650"},
                                           Screen{qor::test::DPI_SCREENS[2], 15, "1230x780"},
                                           Screen{{144, "1440x1440x24"}, 15, "1230x780"},
                                           Screen{qor::test::DPI_SCREENS[3], 20, "1640x1040"}));

TEST(ConverterDpi, AFailingQueryGivesFactorOneAndNoError) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(144).ok());
  // A start value that is neither 1.0 nor the 1.5 this 144 dpi display would give, so the 1.0
  // below can only come from the failure path.
  DPI_SCALE = 1.7;
  tk::Interp tk;
  // With the main window destroyed, Tk's commands fail in this interpreter, which makes the query
  // inside apply_hidpi fail.
  tk.call({"destroy", "."});
  EXPECT_NO_THROW(apply_hidpi(tk));
  EXPECT_EQ(DPI_SCALE, 1.0);
  DPI_SCALE = 1.0;
}

}  // namespace
}  // namespace qorconvert
