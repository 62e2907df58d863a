// The pages the window builds when they are first shown, opened as a user opens them: the window
// started as the program starts it, a real click on the page's tab.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/tests/x_input.h"
#include "qorgenerator/window/window_entry.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every widget under `w`, `w` first, depth first in stacking order.
std::vector<std::string> descendants(tk::Interp& in, const std::string& w) {
  std::vector<std::string> out{w};
  for (const std::string& c : in.call_list({"winfo", "children", w})) {
    const std::vector<std::string> below = descendants(in, c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// The entry under `page` whose text is the variable `var`.
std::string entry_on(tk::Interp& in, const std::string& page, const tk::Var& var) {
  for (const std::string& w : descendants(in, page))
    if (in.call({"winfo", "class", w}) == "Entry" && in.call({w, "cget", "-textvariable"}) == var.name()) return w;
  return {};
}

int winfo(tk::Interp& in, const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); }

// A real click on the tab of `page` in the notebook `nb`: the tab is found where the notebook draws it.
void click_tab(tk::Interp& in, const std::string& nb, const std::string& page) {
  in.update();
  const std::vector<std::string> tabs = in.call_list({nb, "tabs"});
  const auto index = std::to_string(std::find(tabs.begin(), tabs.end(), page) - tabs.begin());
  const int width = winfo(in, "width", nb);
  for (int y = 2; y < 40; y += 4) {
    for (int x = 0; x < width; x += 3) {
      if (in.call({nb, "identify", "tab", x, y}) != index) continue;
      // The tab's middle along this row.
      int end = x;
      while (end + 1 < width && in.call({nb, "identify", "tab", end + 1, y}) == index) ++end;
      testing::click_at(in, winfo(in, "rootx", nb) + (x + end) / 2, winfo(in, "rooty", nb) + y + 4);
      return;
    }
  }
  FAIL() << "no tab drawn for " << page;
}

struct Start {
  bool standalone;
  const char* size;  // "" for the start-up size
};
void PrintTo(const Start& s, std::ostream* out) {
  *out << (s.standalone ? "stand-alone" : "hosted") << " at " << (*s.size ? s.size : "the start-up size");
}

class FirstShow : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    if (!window_.empty() && interp_->window_exists(window_)) close_window(*interp_, window_);
    interp_.reset();
  }
  // The window as the program opens it, at the case's size, on the screen.
  QORGeneratorTab& open() {
    tk::Interp& in = *interp_;
    if (GetParam().standalone) {
      window_ = open_window_standalone(in);
    } else {
      in.call({"wm", "withdraw", "."});
      window_ = open_window(in, ".");
    }
    if (*GetParam().size) in.call({"wm", "geometry", window_, std::string(GetParam().size) + "+0+0"});
    QORGeneratorTab* tab = generator_tab_of(window_);
    EXPECT_NE(tab, nullptr);
    EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
    in.update();
    return *tab;
  }
  tk::Interp& tk() { return *interp_; }

  qor::test::TempDir dir_{"qorgen-first-show"};
  std::unique_ptr<tk::Interp> interp_;
  std::string window_;
};

// Each page with an options column opens with the column whole: the column is as wide as it asks
// to be, and a field in it is what the pointer finds at that field's place.
TEST_P(FirstShow, TheOptionsColumnOpensWhole) {
  QORGeneratorTab& tab = open();
  struct Page {
    std::string tab;
    const char* field;
  };
  for (const Page& page : {Page{tab.tab_patterns, "v_pattern_search"}, Page{tab.tab_avsync, "v_av_dur"}}) {
    SCOPED_TRACE(page.tab);
    click_tab(tk(), tab.nb, page.tab);
    ASSERT_EQ(tk().call({tab.nb, "select"}), page.tab);
    const std::string field = entry_on(tk(), page.tab, tab.var(page.field));
    ASSERT_FALSE(field.empty());
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", field}) == "1"; }, 10s));
    tk().update();
    std::string paned;
    for (const std::string& w : descendants(tk(), page.tab))
      if (tk().call({"winfo", "class", w}) == "TPanedwindow") paned = w;
    ASSERT_FALSE(paned.empty());
    const std::string column = tk().call_list({paned, "panes"}).at(0);
    EXPECT_GT(winfo(tk(), "reqwidth", column), 400);
    EXPECT_EQ(winfo(tk(), "width", column), winfo(tk(), "reqwidth", column));
    EXPECT_EQ(std::stoi(tk().call({paned, "sashpos", 0})), winfo(tk(), "reqwidth", column));
    const int x = winfo(tk(), "rootx", field) + winfo(tk(), "width", field) / 2;
    const int y = winfo(tk(), "rooty", field) + winfo(tk(), "height", field) / 2;
    EXPECT_EQ(tk().call({"winfo", "containing", x, y}), field);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, FirstShow,
                         ::testing::Values(Start{true, ""}, Start{false, ""}, Start{true, "1200x700"},
                                           Start{false, "1200x700"}),
                         [](const ::testing::TestParamInfo<Start>& info) {
                           return std::string(info.param.standalone ? "StandAlone" : "Hosted") +
                                  (*info.param.size ? "At1200x700" : "AtStartSize");
                         });

}  // namespace
}  // namespace qorgenerator
