// The pixel-map window at its start-up size on 1920x1080 displays of the test's own at 96 and 144
// DPI: every label and button of every properties page gets the width it asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorconvert/tests/private_display.h"
#include "qorpixelmap/definitions.h"
#include "qorpixelmap/dpi.h"
#include "qorpixelmap/pixelmap_app.h"
#include "qorpixelmap/tests/temp_dir.h"
#include "ui/tests/whole_widgets.h"

namespace qorpixelmap {
namespace {

using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

class PixelmapLayout : public ::testing::TestWithParam<int> {
 protected:
  PixelmapLayout() : display_ok_(qorconvert::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok()) {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }
  void SetUp() override {
    ASSERT_TRUE(display_ok_);
    DPI_SCALE = 1.0;
  }
  void TearDown() override { DPI_SCALE = 1.0; }

  bool display_ok_;  // before the interpreter connects
  testing::TempDir dir_;
  tk::Interp interp;
};

TEST_P(PixelmapLayout, EveryPageShowsItsLabelsAndButtonsWhole) {
  const int dpi = GetParam();
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  EXPECT_EQ(interp.call({"winfo", "width", win}), std::to_string(1500 * dpi / 96));
  EXPECT_EQ(interp.call({"winfo", "height", win}), std::to_string(900 * dpi / 96));
  const std::vector<std::string> pages = interp.call_list({app->nb, "tabs"});
  ASSERT_FALSE(pages.empty());
  for (const std::string& page : pages) {
    interp.call({app->nb, "select", page});
    EXPECT_EQ(cut_widgets(interp, win), std::vector<CutWidget>{})
        << interp.call({app->nb, "tab", page, "-text"});
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, PixelmapLayout, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorpixelmap
