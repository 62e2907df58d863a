// The pages the window builds when they are first shown, opened as a user opens them: the window
// started as the program starts it, a real click on the page's tab.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/state_files.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/tests/widget_tree.h"
#include "qorgenerator/tests/x_input.h"
#include "qorgenerator/window/window_entry.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::descendants;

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

// ---------------------------------------------------------------------------------------
// Presets loaded in the window
// ---------------------------------------------------------------------------------------

class WindowPresets : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    fs::create_directories(CONFIG_DIR());
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    if (interp_->window_exists(".")) close_window(*interp_, ".");
    interp_.reset();
  }
  tk::Interp& tk() { return *interp_; }
  // A real click in the middle of `w`.
  void click(const std::string& w) {
    tk().update();
    testing::click_at(tk(), winfo(tk(), "rootx", w) + winfo(tk(), "width", w) / 2,
                      winfo(tk(), "rooty", w) + winfo(tk(), "height", w) / 2);
  }

  qor::test::TempDir dir_{"qorgen-window-presets"};
  std::unique_ptr<tk::Interp> interp_;
};

// A preset saved before presets had sections, with no frame rate, leaves the Test Patterns page's
// frame rate blank when it is loaded with the Load button, whether that page has been opened yet or
// not; its other values reach the page.
TEST_F(WindowPresets, LegacyPresetWithoutAFrameRateBlanksTheField) {
  std::ofstream(PRESETS_FILE()) << R"({"old": {"pattern": "pluge", "width": "1280"}})";
  for (const bool patterns_opened_first : {true, false}) {
    SCOPED_TRACE(patterns_opened_first ? "Test Patterns opened before" : "Test Patterns opened after");
    if (tk().window_exists(".")) close_window(tk(), ".");
    interp_ = std::make_unique<tk::Interp>();
    ASSERT_TRUE(save_generator_state(Json::parse(R"({"patterns": {"pat_fps": "50"}, "avsync": {}, "ltc": {}})")));
    open_window_standalone(tk());
    QORGeneratorTab* tab = generator_tab_of(".");
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
    if (patterns_opened_first) {
      click_tab(tk(), tab->nb, tab->tab_patterns);
      ASSERT_EQ(tab->var("v_pat_fps").get(), "50");
    }
    click_tab(tk(), tab->nb, tab->tab_queue);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->cb_presets}) == "1"; }, 10s));
    ASSERT_EQ(tk().call_list({tab->cb_presets, "cget", "-values"}), std::vector<std::string>{"old"});
    tk().call({tab->cb_presets, "current", 0});
    const std::string pick_row = tk().call({"winfo", "parent", tab->cb_presets});
    click(tk().call_list({"pack", "slaves", pick_row}).at(1));  // Load
    if (!patterns_opened_first) click_tab(tk(), tab->nb, tab->tab_patterns);
    ASSERT_TRUE(tk().run_until([&] { return tab->var("v_pat_w").get() == "1280"; }, 5s));
    EXPECT_EQ(tab->selected_pattern_id(), "pluge");
    EXPECT_EQ(tab->var("v_pat_fps").get(), "");
    // The dropdown on the field shows it blank.
    std::string fps_box;
    for (const std::string& w : descendants(tk(), tab->tab_patterns))
      if (tk().call({"winfo", "class", w}) == "TCombobox" &&
          tk().call({w, "cget", "-textvariable"}) == tab->var("v_pat_fps").name())
        fps_box = w;
    ASSERT_FALSE(fps_box.empty());
    EXPECT_EQ(tk().call({fps_box, "get"}), "");
  }
}

// At the window's least size the Queue & Presets page scrolls, as the other pages' columns do: the
// wheel over it brings its preset commands and its foot into view whole, each where the pointer
// finds it.
TEST_F(WindowPresets, TheQueuePageScrollsAtTheLeastSize) {
  open_window_standalone(tk());
  QORGeneratorTab* tab = generator_tab_of(".");
  ASSERT_NE(tab, nullptr);
  tk().call({"wm", "geometry", ".", "1000x640+0+0"});
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
  click_tab(tk(), tab->nb, tab->tab_queue);
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", tab->cb_presets}) == "1"; }, 10s));
  tk().update();
  ASSERT_EQ(winfo(tk(), "height", "."), 640);
  const std::string pick_row = tk().call({"winfo", "parent", tab->cb_presets});
  std::vector<std::string> row = tk().call_list({"pack", "slaves", pick_row});
  ASSERT_EQ(row.size(), 5u);  // the list and its four commands
  // And the page's foot: the presets card's closing tip.
  row.push_back(tk().call_list({"pack", "slaves", tk().call({"winfo", "parent", pick_row})}).back());
  ASSERT_EQ(tk().call({"winfo", "class", row.back()}), "TLabel");
  const int page_bottom = winfo(tk(), "rooty", tab->tab_queue) + winfo(tk(), "height", tab->tab_queue);
  auto whole = [&] {
    for (const std::string& w : row) {
      const int x = winfo(tk(), "rootx", w) + winfo(tk(), "width", w) / 2;
      const int y = winfo(tk(), "rooty", w) + winfo(tk(), "height", w) / 2;
      if (winfo(tk(), "rooty", w) + winfo(tk(), "height", w) > page_bottom) return false;
      const std::string under = tk().call({"winfo", "containing", x, y});
      if (under != w && !under.starts_with(w + ".")) return false;
    }
    return true;
  };
  // The page's foot is below the window's at this size.
  EXPECT_FALSE(whole());
  // The wheel over the page's heading scrolls the page.
  const int x = winfo(tk(), "rootx", tab->tab_queue) + winfo(tk(), "width", tab->tab_queue) / 2;
  const int y = winfo(tk(), "rooty", tab->tab_queue) + 20;
  testing::move_pointer(tk(), x, y);
  for (int i = 0; i < 40 && !whole(); ++i) {
    testing::xdo({"click", "5"});
    // A move after the wheel's click: once Tk has read the move, it has read the click.
    testing::xdo({"mousemove", "--sync", std::to_string(x + (i % 2 == 0 ? 1 : 0)), std::to_string(y)});
    tk().update();
  }
  EXPECT_TRUE(whole());
}

// ---------------------------------------------------------------------------------------
// Work the start leaves for later shows the window it shows when done at the start
// ---------------------------------------------------------------------------------------

// What a user sees of each page: the geometry of its widgets and a picture of it.
struct Seen {
  std::map<std::string, std::vector<std::string>> geometry;
  std::map<std::string, fs::path> shots;
  // The widget with the keyboard focus once the page is open (below the panel, counters left out).
  std::map<std::string, std::string> focus;
};

// A step the start leaves for later, and the window that runs it: stand-alone or hosted.
struct LateStep {
  const char* name;
  bool standalone;
  DeferredSteps at_start;  // the steps as the window runs them when this one is done at the start
};
void PrintTo(const LateStep& s, std::ostream* out) { *out << s.name << (s.standalone ? ", stand-alone" : ", hosted"); }

class LateSteps : public ::testing::TestWithParam<LateStep> {
 protected:
  void SetUp() override {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    fs::create_directories(CONFIG_DIR());
  }
  void TearDown() override { window_deferred_steps = DeferredSteps{}; }

  // Starts the window as the program does (stand-alone or hosted, as the case says) with `steps`,
  // opens each page with a click on its tab, and looks at it once its previews are drawn.
  Seen look(const DeferredSteps& steps, const std::string& tag) {
    Seen seen;
    window_deferred_steps = steps;
    DPI_SCALE = 1.0;
    // Both starts restore the same settings.
    EXPECT_TRUE(save_generator_state(Json::parse(
        R"({"patterns": {"pat_w": "1280", "pattern": "pluge"}, "avsync": {"av_beep_freq": "440"},
            "ltc": {"ltc_start": "02:00:00:00"}})")));
    auto interp = std::make_unique<tk::Interp>();
    tk::Interp& in = *interp;
    std::string window;
    if (GetParam().standalone) {
      window = open_window_standalone(in);
    } else {
      in.call({"wm", "withdraw", "."});
      window = open_window(in, ".");
    }
    QORGeneratorTab* tab = generator_tab_of(window);
    EXPECT_NE(tab, nullptr);
    if (!tab) return seen;
    EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", tab->timeline_canvas}) == "1"; }, 10s));
    for (const std::string& page : {tab->tab_ltc, tab->tab_patterns, tab->tab_avsync, tab->tab_queue}) {
      if (page != tab->tab_ltc) click_tab(in, tab->nb, page);
      EXPECT_EQ(in.call({tab->nb, "select"}), page);
      std::vector<qor::test::Mask> masks;
      if (page == tab->tab_patterns) {
        EXPECT_TRUE(in.run_until([&] { return tab->_preview_box.has_value(); }, 10s));
      } else if (page == tab->tab_avsync) {
        EXPECT_TRUE(in.run_until([&] { return tab->_av_preview_box.has_value(); }, 10s));
        // The preview shows the clip at the time of day: it moves on between any two looks.
        masks.push_back(qor::test::mask_of(in, page, tab->av_preview_canvas));
      }
      EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "viewable", page}) == "1"; }, 10s));
      in.update();
      const std::string key = page.substr(tab->path().size());
      seen.geometry[key] = qor::test::widget_geometry(in, page);
      seen.focus[key] = "";
      for (char c : in.call({"focus"}).substr(std::min(tab->path().size(), in.call({"focus"}).size())))
        if (c < '0' || c > '9') seen.focus[key] += c;
      seen.shots[key] = dir_.path() / (tag + key.substr(key.rfind('.') + 1) + ".ppm");
      EXPECT_TRUE(qor::test::shoot(in, page, masks, seen.shots[key])) << "no picture of " << page;
    }
    close_window(in, window);
    interp.reset();
    return seen;
  }

  qor::test::TempDir dir_{"qorgen-late-steps"};
};

// A step the start leaves for later shows, once it has run, what the window shows when that step
// runs at the start: each page, opened with a click on its tab, widget for widget, and in its
// picture within a stated tolerance (a pixel counts as changed when a channel differs by more than
// 24 of 255; at most 0.1% of a page may; the A/V Sync preview, which shows the clip at the time of
// day, is left out of both pictures; the text cursor of the field with the focus blinks). The keyboard
// focus is where it is on the page built at the start: a click on the page's tab gives its first
// field the focus.
TEST_P(LateSteps, ShowWhatTheStepDoneAtTheStartShows) {
  const Seen late = look(DeferredSteps{}, "late-");
  const Seen early = look(GetParam().at_start, "early-");
  ASSERT_EQ(late.geometry.size(), 4u);
  ASSERT_EQ(early.geometry.size(), 4u);
  for (const auto& [page, widgets] : late.geometry) {
    SCOPED_TRACE(page);
    const std::vector<std::string>& twin = early.geometry.at(page);
    EXPECT_GT(widgets.size(), 20u);
    EXPECT_EQ(widgets.size(), twin.size());
    for (std::size_t i = 0; i < std::min(widgets.size(), twin.size()); ++i)
      ASSERT_EQ(widgets[i], twin[i]) << i;
    EXPECT_EQ(late.focus.at(page), early.focus.at(page));
    const auto [changed, pixels] = qor::test::differing_pixels(late.shots.at(page), early.shots.at(page), 24);
    EXPECT_GE(changed, 0) << "the pictures could not be compared";
    EXPECT_GT(pixels, 500000);
    EXPECT_LE(changed, pixels / 1000);
    if (changed < 0 || changed > pixels / 1000) {
      // Kept in the test's working folder for a look.
      for (const fs::path& shot : {late.shots.at(page), early.shots.at(page)})
        fs::copy_file(shot, fs::current_path() / (std::string(GetParam().name) + "-" + shot.filename().string()),
                      fs::copy_options::overwrite_existing);
    }
  }
}

// The pages behind the first are built at the start with tkdnd, which the stand-alone window loads
// with the A/V Sync page; each stand-alone step is also done at the start on its own.
INSTANTIATE_TEST_SUITE_P(
    Steps, LateSteps,
    ::testing::Values(LateStep{"Pages", true, {.pages = false, .tkdnd = false}},
                      LateStep{"InputMethods", true, {.input_methods = false}},
                      LateStep{"Tkdnd", true, {.tkdnd = false}},
                      LateStep{"Pages", false, {.pages = false}}),
    [](const ::testing::TestParamInfo<LateStep>& info) {
      return std::string(info.param.name) + (info.param.standalone ? "StandAlone" : "Hosted");
    });

}  // namespace
}  // namespace qorgenerator
