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

#include "testing/private_display.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/temp_dir.h"
#include "qorgenerator/window/window_entry.h"
#include "ui/fonts.h"
#include "ui/tests/whole_widgets.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

class GeneratorLayout : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    std::filesystem::create_directories(CONFIG_DIR());
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    interp_.reset();
    DPI_SCALE = 1.0;
  }
  tk::Interp& tk() { return *interp_; }

  qor::test::TempDir dir_{"qorgen-layout"};
  std::unique_ptr<tk::Interp> interp_;
};

TEST_P(GeneratorLayout, EveryPageShowsItsLabelsAndButtonsWhole) {
  const int dpi = GetParam();
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->nb}) == "1"; }, 20s));
  // The scaled start-up size, kept within the full-HD screen.
  EXPECT_EQ(tk().call({"winfo", "width", w}), std::to_string(std::min(1400 * dpi / 96, 1920)));
  EXPECT_EQ(tk().call({"winfo", "height", w}), std::to_string(std::min(860 * dpi / 96, 1080)));
  const std::vector<std::string> pages = tk().call_list({tab->nb, "tabs"});
  ASSERT_EQ(pages.size(), 4u);
  // A label's width in characters may ask for less than its text: every shown caption is as wide
  // as Tk measures its text in its own font.
  const auto check = [&](const std::string& page, const std::string& name) {
    EXPECT_EQ(cut_widgets(tk(), w), std::vector<CutWidget>{}) << name;
    std::vector<std::string> todo = {page};
    int labels = 0, fields = 0;
    while (!todo.empty()) {
      const std::string x = todo.back();
      todo.pop_back();
      for (const std::string& c : tk().call_list({"winfo", "children", x}))
        todo.push_back(c);
      const std::string cls = tk().call({"winfo", "class", x});
      if (cls == "TCombobox" && tk().call({"winfo", "ismapped", x}) == "1") {
        // A field gets the width it asks for: the options column is fixed, and the box's font
        // and frame ask for more than the Windows sizes left room for.
        EXPECT_GE(std::stoi(tk().call({"winfo", "width", x})), std::stoi(tk().call({"winfo", "reqwidth", x})))
            << name << ": " << x;
        ++fields;
      }
      if (cls != "TLabel" || tk().call({"winfo", "ismapped", x}) != "1") continue;
      const std::string text = tk().call({x, "cget", "-text"});
      const std::string wrap = tk().call({x, "cget", "-wraplength"});
      if (text.empty() || !tk().call({x, "cget", "-image"}).empty() || (!wrap.empty() && wrap != "0")) continue;
      std::string style = tk().call({x, "cget", "-style"});
      if (style.empty()) style = "TLabel";
      std::string font = tk().call({x, "cget", "-font"});
      if (font.empty()) font = tk().call({"ttk::style", "lookup", style, "-font"});
      if (font.empty()) font = "TkDefaultFont";
      int widest = 0;
      for (const std::string& line : tk().call_list({"split", text, "\n"}))
        widest = std::max(widest, std::stoi(tk().call({"font", "measure", font, line})));
      ++labels;
      EXPECT_GE(std::stoi(tk().call({"winfo", "width", x})), widest) << name << ": \"" << text << "\"";
    }
    EXPECT_GT(labels, 2) << name;
    if (page == tab->tab_avsync) EXPECT_GE(fields, 3) << name;
  };
  for (const std::string& page : pages) {
    tk().call({tab->nb, "select", page});
    const std::string name = tk().call({tab->nb, "tab", page, "-text"});
    if (page != tab->tab_patterns) {
      check(page, name);
      continue;
    }
    // Each pattern shows its own cards.
    for (const std::string& id : tab->pattern_ids) {
      testing::select_pattern(tk(), *tab, id);
      check(page, name + " / " + id);
    }
  }
}

TEST_P(GeneratorLayout, StylesUseThePickedFamily) {
  const std::string w = open_window(tk(), ".");
  const std::string family = ui::pick_font_family(tk(), FONT);
  ASSERT_NE(family, std::string(FONT));  // no Windows faces on this machine
  for (const char* style : {"QGHead.TLabel", "QGLabel.TLabel", "QGDim.TLabel", "QGCardHead.TLabel",
                            "QG.TNotebook.Tab", "QG.Treeview.Heading"}) {
    const std::vector<std::string> font = tk().call_list({"ttk::style", "lookup", style, "-font"});
    ASSERT_FALSE(font.empty()) << style;
    EXPECT_EQ(font[0], family) << style;
  }
  EXPECT_EQ(tk().call({"font", "actual", tk().call({"ttk::style", "lookup", "QGLabel.TLabel", "-font"}),
                       "-family"}),
            family);
}

INSTANTIATE_TEST_SUITE_P(Dpi, GeneratorLayout, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorgenerator
