// The generator's DPI helpers on a real Tk root (under Xvfb); other displays' resolutions
// come in through the reader seam.
#include "qorgenerator/window/dpi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "testing/private_display.h"
#include "tk/tk.h"

namespace qorgenerator {
namespace {

class Dpi : public ::testing::Test {
 protected:
  void SetUp() override {
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    interp_.reset();
    DPI_SCALE = 1.0;
  }
  // Tk keeps its scaling as a screen size in whole millimetres, so it reads back to within 1%.
  double tk_scaling() { return std::stod(interp_->call({"tk", "scaling"})); }
  static DpiReader fixed(std::optional<double> dpi) {
    return [dpi](tk::Interp&, std::string_view) { return dpi; };
  }
  std::unique_ptr<tk::Interp> interp_;
};

TEST_F(Dpi, ScaleFollowsTheWindowsDpi) {
  const std::tuple<double, double, double> cases[] = {
      {96, 1.0, 96.0 / 72},    {120, 1.25, 120.0 / 72}, {144, 1.5, 2.0},
      {168, 1.75, 168.0 / 72}, {192, 2.0, 192.0 / 72},  {72, 1.0, 1.0},
  };
  for (auto [dpi, scale, scaling] : cases) {
    apply_hidpi(*interp_, ".", fixed(dpi));
    EXPECT_EQ(DPI_SCALE, scale) << dpi;
    EXPECT_NEAR(tk_scaling(), scaling, scaling * 0.01) << dpi;
  }
}

TEST_F(Dpi, UnreadableDpiCountsAs96) {
  const DpiReader readers[] = {
      fixed(std::nullopt),
      fixed(0.0),
      [](tk::Interp&, std::string_view) -> std::optional<double> { throw std::runtime_error("no handle"); },
  };
  for (const DpiReader& reader : readers) {
    DPI_SCALE = 2.0;
    apply_hidpi(*interp_, ".", reader);
    EXPECT_EQ(DPI_SCALE, 1.0);
    EXPECT_NEAR(tk_scaling(), 96.0 / 72, 0.013);
  }
  // A window that does not exist reads as 96 too.
  DPI_SCALE = 2.0;
  apply_hidpi(*interp_, ".nosuch");
  EXPECT_EQ(DPI_SCALE, 1.0);
}

TEST_F(Dpi, RealDisplay) {
  const double dpi = std::nearbyint(tk::window_dpi(*interp_, "."));
  EXPECT_EQ(read_window_dpi(*interp_, "."), dpi);
  apply_hidpi(*interp_, ".");
  EXPECT_EQ(DPI_SCALE, std::max(1.0, dpi / 96.0));
  EXPECT_NEAR(tk_scaling(), dpi / 72.0, dpi / 72.0 * 0.01);
  EXPECT_NO_THROW(enable_hidpi());
}

// Reading the DPI maps nothing: the first thing shown of a window is what is built in it.
TEST_F(Dpi, ReadingTheDpiMapsNoWindow) {
  apply_hidpi(*interp_, ".");
  EXPECT_EQ(interp_->call({"winfo", "ismapped", "."}), "0");
  EXPECT_EQ(DPI_SCALE, std::max(1.0, std::nearbyint(tk::window_dpi(*interp_, ".")) / 96.0));
  interp_->call({"toplevel", ".t"});
  apply_hidpi(*interp_, ".t");
  EXPECT_EQ(interp_->call({"winfo", "ismapped", ".t"}), "0");
}

TEST_F(Dpi, PxAndGeometryUseTheLastFactor) {
  EXPECT_EQ(scale_geometry("1400x860"), "1400x860");
  EXPECT_EQ(scale_geometry("not a geometry"), "not a geometry");
  EXPECT_EQ(px(7), 7);
  apply_hidpi(*interp_, ".", fixed(144));
  EXPECT_EQ(scale_geometry("1400x860"), "2100x1290");
  EXPECT_EQ(scale_geometry("1100x680+40-20"), "1650x1020+40-20");
  EXPECT_EQ(scale_geometry("+10+20"), "+10+20");
  EXPECT_EQ(scale_geometry("1400X860"), "1400X860");
  EXPECT_EQ(scale_geometry("800x600x2"), "800x600x2");
  EXPECT_EQ(px(1000), 1500);
  EXPECT_EQ(px(640), 960);
  EXPECT_EQ(px(5), 8);
  apply_hidpi(*interp_, ".", fixed(120));
  EXPECT_EQ(px(2), 2);
  EXPECT_EQ(px(10), 12);
  EXPECT_EQ(px(3), 4);
}

// The factor read from real screens whose millimetre size makes Tk's measure a little off their
// DPI: exact all the same, so the window's start-up size is its size times the factor.
class GeneratorScreen : public ::testing::TestWithParam<qor::test::TestScreen> {
 protected:
  void TearDown() override { DPI_SCALE = 1.0; }
};

TEST_P(GeneratorScreen, FactorIsTheScreensDpiOver96) {
  const int dpi = GetParam().dpi;
  ASSERT_TRUE(qor::test::PrivateDisplay::get(dpi, GetParam().size).ok());
  tk::Interp interp;
  apply_hidpi(interp, ".");
  EXPECT_EQ(DPI_SCALE, dpi / 96.0);
  EXPECT_EQ(px(1), dpi >= 144 ? 2 : 1);
  EXPECT_EQ(scale_geometry("1400x860"),
            std::to_string(1400 * dpi / 96) + "x" + std::to_string(860 * dpi / 96));
}

INSTANTIATE_TEST_SUITE_P(Screens, GeneratorScreen, ::testing::ValuesIn(qor::test::DPI_SCREENS));

}  // namespace
}  // namespace qorgenerator
