#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/system.h"
#include "testing/private_display.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/window/dpi.h"
#include "tk/tk.h"

namespace qorpixelmap {
namespace {

// Sets DPI_SCALE for one test and puts 1.0 back afterwards.
class PixelmapScale : public ::testing::Test {
 protected:
  void TearDown() override { DPI_SCALE = 1.0; }
};

TEST_F(PixelmapScale, StartsAtOne) {
  EXPECT_EQ(DPI_SCALE, 1.0);
  EXPECT_EQ(px(7), 7);
  EXPECT_EQ(px(2.5), 2);  // a real is converted by the same rule
  EXPECT_EQ(px(3.5), 4);
}

TEST_F(PixelmapScale, PxHalvesToEven) {
  struct Case {
    double scale, n;
    std::int64_t expected;
  } cases[] = {
      {1.5, 1, 2},       {1.5, 3, 4},   {1.5, 5, 8},     {1.5, -3, -4},   {1.5, -5, -8},
      {1.5, 1100, 1650}, {1.25, 2, 2},  {1.25, 10, 12},  {1.25, 14, 18},  {1.25, 1100, 1375},
      {1.25, 700, 875},  {1.0, 2.5, 2}, {1.0, -4.5, -4}, {1.0, -7.5, -8}, {1.0, 4.5, 4},
  };
  for (const auto& c : cases) {
    DPI_SCALE = c.scale;
    EXPECT_EQ(px(c.n), c.expected) << c.scale << " x " << c.n;
  }
}

TEST_F(PixelmapScale, GeometryTexts) {
  struct Case {
    double scale;
    const char *in, *out;
  } cases[] = {
      {1.0, "1500x900", "1500x900"},         {1.0, "", ""},
      {1.0, "garbage", "garbage"},           {1.25, "1500x900", "1875x1125"},
      {1.25, "600x560", "750x700"},          {1.25, "1500x900+40+40", "1875x1125+40+40"},
      {1.25, "800x600-0-0", "1000x750-0-0"}, {1.5, "+100+200", "+100+200"},
      {1.5, "=800x600", "=800x600"},         {1.5, "800X600", "800X600"},
      {1.5, "800x600x2", "800x600x2"},       {1.5, "800.5x600", "800.5x600"},
      {1.5, "800x-600", "800x-600"},         {1.5, "", ""},
      {1.5, "800 x 600", "1200x900"},        {1.5, "+800x600", "1200x900"},
      {1.5, "0800x0600", "1200x900"},        {1.5, "800x600+", "1200x900+"},
  };
  for (const auto& c : cases) {
    DPI_SCALE = c.scale;
    EXPECT_EQ(scale_geometry(c.in), c.out) << c.scale << " '" << c.in << "'";
  }
}

// Apply the display scale from a window whose DPI the test chooses.
class PixelmapHidpi : public PixelmapScale {
 protected:
  void SetUp() override {
    interp_ = std::make_unique<tk::Interp>();
    interp_->call({"toplevel", ".tool"});
  }
  void TearDown() override {
    interp_.reset();
    PixelmapScale::TearDown();
  }
  // Tk keeps its scaling through the screen's size in millimetres, so the value read back is within
  // a fraction of a percent of the one set.
  double tk_scaling() { return std::stod(interp_->call({"tk", "scaling", "-displayof", ".tool"})); }
  static constexpr double kTolerance = 0.01;
  static DpiReader fixed(std::optional<int> dpi) {
    return [dpi](tk::Interp&, std::string_view) { return dpi; };
  }
  std::unique_ptr<tk::Interp> interp_;
};

TEST_F(PixelmapHidpi, ScaleAndTkScalingFromTheWindowDpi) {
  struct Case {
    std::optional<int> dpi;
    double scale, scaling;
  } cases[] = {
      {72, 1.0, 1.0},
      {96, 1.0, 1.3333333333333333},
      {0, 1.0, 1.3333333333333333},
      {std::nullopt, 1.0, 1.3333333333333333},
      {120, 1.25, 1.6666666666666667},
      {144, 1.5, 2.0},
      {192, 2.0, 2.6666666666666665},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi ? std::to_string(*c.dpi) : "none");
    apply_hidpi(*interp_, ".tool", fixed(c.dpi));
    EXPECT_EQ(DPI_SCALE, c.scale);
    EXPECT_NEAR(tk_scaling(), c.scaling, kTolerance);
  }
}

TEST_F(PixelmapHidpi, FailuresCountAsNinetySix) {
  apply_hidpi(*interp_, ".tool", [](tk::Interp&, std::string_view) -> std::optional<int> {
    throw std::runtime_error("no DPI here");
  });
  EXPECT_EQ(DPI_SCALE, 1.0);
  EXPECT_NEAR(tk_scaling(), 96.0 / 72.0, kTolerance);
  // A window that does not exist: the scale is still set, the scaling quietly skipped.
  DPI_SCALE = 3.0;
  apply_hidpi(*interp_, ".missing", fixed(144));
  EXPECT_EQ(DPI_SCALE, 1.0);
}

TEST_F(PixelmapHidpi, TheLastCallWins) {
  apply_hidpi(*interp_, ".tool", fixed(144));
  EXPECT_EQ(DPI_SCALE, 1.5);
  EXPECT_EQ(scale_geometry("1500x900"), "2250x1350");
  apply_hidpi(*interp_, ".tool", fixed(96));
  EXPECT_EQ(DPI_SCALE, 1.0);
  EXPECT_EQ(scale_geometry("1500x900"), "1500x900");
}

TEST_F(PixelmapHidpi, TheDisplaysOwnDpi) {
  const std::optional<int> dpi = read_window_dpi(*interp_, ".tool");
  ASSERT_TRUE(dpi.has_value());
  EXPECT_EQ(*dpi, static_cast<int>(std::lround(tk::window_dpi(*interp_, ".tool"))));
  apply_hidpi(*interp_, ".tool");
  EXPECT_EQ(DPI_SCALE, std::max(1.0, *dpi / 96.0));
  EXPECT_NEAR(tk_scaling(), *dpi / 72.0, kTolerance);
}

TEST(PixelmapEnableHidpi, AsksForAwareness) {
  enable_hidpi();
  EXPECT_TRUE(platform::process_dpi_awareness_enabled());
}

// The factor read from real screens whose millimetre size makes Tk's measure a little off their
// DPI: exact all the same, so the window's start-up size is its size times the factor.
class PixelmapScreen : public PixelmapScale,
                       public ::testing::WithParamInterface<qor::test::TestScreen> {};

TEST_P(PixelmapScreen, FactorIsTheScreensDpiOver96) {
  const int dpi = GetParam().dpi;
  ASSERT_TRUE(qor::test::PrivateDisplay::get(dpi, GetParam().size).ok());
  tk::Interp interp;
  interp.call({"toplevel", ".tool"});
  apply_hidpi(interp, ".tool");
  EXPECT_EQ(DPI_SCALE, dpi / 96.0);
  EXPECT_EQ(px(1), dpi >= 144 ? 2 : 1);
  EXPECT_EQ(scale_geometry("1500x900"),
            std::to_string(1500 * dpi / 96) + "x" + std::to_string(900 * dpi / 96));
}

INSTANTIATE_TEST_SUITE_P(Screens, PixelmapScreen, ::testing::ValuesIn(qor::test::DPI_SCREENS));

}  // namespace
}  // namespace qorpixelmap
