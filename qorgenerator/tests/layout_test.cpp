// The generator's window at its start-up size on 1920x1080 displays of the test's own at 96 and
// 144 DPI: every label and button of every page gets the width it asks for, and the window's
// styles use the interface font family the tool picked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/tests/private_display.h"
#include "qorgenerator/definitions.h"
#include "qorgenerator/tests/temp_dir.h"
#include "qorgenerator/window_entry.h"
#include "ui/fonts.h"
#include "ui/tests/whole_widgets.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

// Runs each test against a private display at the DPI given as the parameter, with a fresh
// interpreter and settings folder every time.
class GeneratorLayout : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // The display must stand before the interpreter is made further down; a failure here ends
    // SetUp and skips the test's body.
    ASSERT_TRUE(qorconvert::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    std::filesystem::create_directories(CONFIG_DIR());
    // DPI_SCALE is a global that outlives a test, so a factor left by the 144-DPI run must not
    // reach the next one; TearDown resets it as well.
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    interp_.reset();
    DPI_SCALE = 1.0;
  }
  tk::Interp& tk() { return *interp_; }

  testing::TempDir dir_{"qorgen-layout"};
  std::unique_ptr<tk::Interp> interp_;
};

TEST_P(GeneratorLayout, EveryPageShowsItsLabelsAndButtonsWhole) {
  const int dpi = GetParam();
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  // Sizes mean nothing until the window is mapped, so events are run until the notebook is
  // viewable, for at most 20 seconds.
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->nb}) == "1"; }, 20s));
  // At 96 DPI this is 1400 x 860; at 144 DPI it is 1400 * 144 / 96 = 2100 by 1290, larger than the
  // display itself.
  EXPECT_EQ(tk().call({"winfo", "width", w}), std::to_string(1400 * dpi / 96));
  EXPECT_EQ(tk().call({"winfo", "height", w}), std::to_string(860 * dpi / 96));
  const std::vector<std::string> pages = tk().call_list({tab->nb, "tabs"});
  ASSERT_EQ(pages.size(), 4u);
  for (const std::string& page : pages) {
    // A notebook maps only its selected page, so each page has to be brought up before its widgets
    // can be measured.
    tk().call({tab->nb, "select", page});
    EXPECT_EQ(cut_widgets(tk(), w), std::vector<CutWidget>{}) << tk().call({tab->nb, "tab", page, "-text"});
  }
}

TEST_P(GeneratorLayout, StylesUseThePickedFamily) {
  const std::string w = open_window(tk(), ".");
  const std::string family = ui::pick_font_family(tk(), FONT);
  // Were the picked family equal to FONT, the checks below could not tell a style that uses the
  // pick from one that names the constant.
  ASSERT_NE(family, std::string(FONT));  // no Windows faces on this machine
  for (const char* style : {"QGHead.TLabel", "QGLabel.TLabel", "QGDim.TLabel", "QGCardHead.TLabel",
                            "TNotebook.Tab", "Treeview.Heading"}) {
    const std::vector<std::string> font = tk().call_list({"ttk::style", "lookup", style, "-font"});
    ASSERT_FALSE(font.empty()) << style;
    // A Tk font description starts with its family, followed by size and styles.
    EXPECT_EQ(font[0], family) << style;
  }
  // Asks Tk which family it really draws with: a style may name a family that Tk silently replaces
  // with another.
  EXPECT_EQ(tk().call({"font", "actual", tk().call({"ttk::style", "lookup", "QGLabel.TLabel", "-font"}),
                       "-family"}),
            family);
}

INSTANTIATE_TEST_SUITE_P(Dpi, GeneratorLayout, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorgenerator
