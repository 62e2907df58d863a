// A generator panel in a real window at the tool's start-up size (1400 x 860) on a private
// 96-DPI display, with its settings and home folder in a temporary folder and its message
// boxes collected instead of shown, with real clicks and scrolling for its options column.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/private_display.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "testing/temp_dir.h"
#include "qorgenerator/tests/x_input.h"

namespace qorgenerator::testing {

struct Box {
  std::string title, text;
};

// Picks the pattern `id` in the panel's pattern dropdown as a user's choice would.
inline void select_pattern(tk::Interp& interp, QORGeneratorTab& tab, std::string_view id) {
  const auto it = std::find(tab.pattern_ids.begin(), tab.pattern_ids.end(), id);
  ASSERT_NE(it, tab.pattern_ids.end()) << id;
  interp.call({tab.cb_pattern, "current", static_cast<long long>(it - tab.pattern_ids.begin())});
  interp.call({"event", "generate", tab.cb_pattern, "<<ComboboxSelected>>"});
  interp.update();
}

template <class Tab = QORGeneratorTab>
class PanelTest : public ::testing::Test {
 protected:
  explicit PanelTest(const char* prefix) : dir_(prefix) {}
  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  // A test may stand in for the image library's check; the next test gets the real one back.
  void TearDown() override {
    tab_.reset();
    interp_.reset();
    QORGeneratorTab::_raster_check = saved_check_;
  }
  // Builds the panel ".qg", fills the window with it and shows it.
  Tab& open() {
    tab_ = std::make_unique<Tab>(tk(), ".qg");
    tab_->_message_box = [this](const std::string&, const std::string& title, const std::string& text) {
      boxes_.push_back({title, text});
    };
    tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
    tk().call({"wm", "geometry", ".", "1400x860+0+0"});
    tk().update();
    return *tab_;
  }
  tk::Interp& tk() { return *interp_; }
  tk::Var& v(std::string_view name) { return tab_->var(name); }
  void select_pattern(std::string_view id) { testing::select_pattern(tk(), *tab_, id); }

  // Scrolls the options column that holds `inside` to its end, where the export rows are.
  void scroll_column_to_end(const std::string& inside) {
    std::string w = inside;
    while (!w.empty() && !(tk().call({"winfo", "class", w}) == "Canvas" && w.ends_with(".canvas")))
      w = tk().call({"winfo", "parent", w});
    ASSERT_FALSE(w.empty());
    tk().call({w, "yview", "moveto", 1});
    tk().update();
  }
  // A real left click at (dx, dy) inside `w` (its centre where negative). The window must be on
  // screen down to its middle, or down to its foot where `click_needs_whole_` is set.
  void click(const std::string& w, int dx = -1, int dy = -1) {
    tk().update();
    const int x = std::stoi(tk().call({"winfo", "rootx", w}));
    const int y = std::stoi(tk().call({"winfo", "rooty", w}));
    const int width = std::stoi(tk().call({"winfo", "width", w}));
    const int height = std::stoi(tk().call({"winfo", "height", w}));
    ASSERT_LT(y + (click_needs_whole_ ? height : height / 2), 860) << w << " is on screen";
    click_at(tk(), x + (dx < 0 ? width / 2 : dx), y + (dy < 0 ? height / 2 : dy));
  }

  bool click_needs_whole_ = false;
  qor::test::TempDir dir_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<Tab> tab_;
  std::vector<Box> boxes_;
  std::function<bool(tk::Interp&)> saved_check_ = QORGeneratorTab::_raster_check;
};

}  // namespace qorgenerator::testing
