// The pixel-map window at its start-up size on 1920x1080 displays of the test's own at 96 and 144
// DPI: every label and button of every properties page gets the width it asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/private_display.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/pixelmap_tool.h"
#include "testing/temp_dir.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "ui/tests/whole_widgets.h"

namespace qorpixelmap {
namespace {

using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

class PixelmapLayout : public ::testing::TestWithParam<int> {
 protected:
  PixelmapLayout() : display_ok_(qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok()) {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }
  void SetUp() override {
    ASSERT_TRUE(display_ok_);
    DPI_SCALE = 1.0;
  }
  void TearDown() override { DPI_SCALE = 1.0; }

  bool display_ok_;  // before the interpreter connects
  qor::test::TempDir dir_;
  tk::Interp interp;
};

TEST_P(PixelmapLayout, EveryPageShowsItsLabelsAndButtonsWhole) {
  const int dpi = GetParam();
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  // The start-up size scaled, within the 1920x1080 screen.
  EXPECT_EQ(interp.call({"winfo", "width", win}), std::to_string(std::min(1920, 1500 * dpi / 96)));
  EXPECT_EQ(interp.call({"winfo", "height", win}), std::to_string(std::min(1080, 900 * dpi / 96)));
  const std::vector<std::string> pages = interp.call_list({app->nb, "tabs"});
  ASSERT_FALSE(pages.empty());
  for (const std::string& page : pages) {
    interp.call({app->nb, "select", page});
    EXPECT_EQ(cut_widgets(interp, win), std::vector<CutWidget>{})
        << interp.call({app->nb, "tab", page, "-text"});
  }
}

// The preview as the tool starts, at its start-up size: the caption of the pixelmap it starts with
// keeps clear of every tile number. As the screen shows the preview, the pixels that the numbers
// change (the caption off, then the numbers off, each with a press of its check box) are the same
// with the caption on; the caption shows.
TEST_P(PixelmapLayout, ThePreviewShowsEveryTileNumberClearOfTheCaption) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->pv_canvas}) == "1"; }, 20s));
  const auto shoot = [&] {
    interp.update();
    interp.sync_display();
    return qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24")
        .shot(interp.call({"winfo", "id", app->pv_canvas}), std::stoi(interp.call({"winfo", "width", app->pv_canvas})),
              std::stoi(interp.call({"winfo", "height", app->pv_canvas})));
  };
  // Each check box showing `text`, pressed through its own command on the page that holds it.
  const auto press = [&](const std::string& page, const std::string& text) {
    interp.call({app->nb, "select", page});
    interp.update();
    std::function<bool(const std::string&)> find = [&](const std::string& w) {
      for (const std::string& c : interp.call_list({"winfo", "children", w})) {
        if (interp.call({"winfo", "class", c}) == "TCheckbutton" && interp.call({c, "cget", "-text"}) == text) {
          interp.call({c, "invoke"});
          return true;
        }
        if (find(c)) return true;
      }
      return false;
    };
    EXPECT_TRUE(find(page)) << text;
  };
  const std::vector<std::string> pages = interp.call_list({app->nb, "tabs"});
  ASSERT_EQ(pages.size(), 4u);
  const qor::test::Shot captioned = shoot();
  press(pages[1], "Show pixelmap name");
  press(pages[1], "Show resolution");
  const qor::test::Shot numbered = shoot();
  press(pages[2], "Show tile numbers");
  const qor::test::Shot bare = shoot();
  ASSERT_GT(captioned.width, 0);
  ASSERT_EQ(captioned.width, bare.width);
  long numbers = 0, covered = 0, caption = 0;
  for (int y = 0; y < bare.height; ++y)
    for (int x = 0; x < bare.width; ++x) {
      caption += !(captioned.at(x, y) == numbered.at(x, y));
      if (numbered.at(x, y) == bare.at(x, y)) continue;
      ++numbers;
      covered += !(captioned.at(x, y) == numbered.at(x, y));
    }
  EXPECT_GT(numbers, 0);
  EXPECT_GT(caption, 0);
  EXPECT_EQ(covered, 0) << "of the " << numbers << " pixels of the numbers";
}

// The pages share the width of the widest, the Pixelmap page, from the start, while the pages built on
// first use have no content yet: building them widens nothing, and the shared width is what the widest
// page asks for, no more.
TEST_P(PixelmapLayout, ThePagesHaveTheirSharedWidthBeforeTheyAreBuilt) {
  const std::string win = open_window(interp);
  PixelmapApp* app = find_pixelmap_app(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  interp.update();
  for (int page : {1, 2, 3})
    ASSERT_FALSE(app->_tab_built(page)) << page;
  const std::vector<std::string> pages = interp.call_list({app->nb, "tabs"});
  ASSERT_EQ(pages.size(), 4u);
  const std::string nb_x = interp.call({"winfo", "rootx", app->nb});
  const std::string nb_width = interp.call({"winfo", "width", app->nb});
  auto area = [&](const std::string& page) {
    return std::stoll(interp.call({"winfo", "reqwidth", page + ".outer.canvas"}));
  };
  std::vector<long long> start;
  for (const std::string& page : pages)
    start.push_back(area(page));
  long long widest = 0;
  for (const std::string& page : pages) {
    const std::string text = interp.call({app->nb, "tab", page, "-text"});
    interp.call({app->nb, "select", page});
    interp.update();
    widest = std::max(widest, std::stoll(interp.call({"winfo", "reqwidth", page + ".outer.canvas.inner"})));
    EXPECT_EQ(interp.call({"winfo", "rootx", app->nb}), nb_x) << text;
    EXPECT_EQ(interp.call({"winfo", "width", app->nb}), nb_width) << text;
  }
  for (int page : {1, 2, 3})
    EXPECT_TRUE(app->_tab_built(page)) << page;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(start[i], widest) << pages[i];
    EXPECT_EQ(area(pages[i]), start[i]) << pages[i];
  }
}

// The window and its export dialog open within the screen, their minimum sizes too: 1500x900 at 144 DPI
// would be 2250x1350 on a screen of 1920x1080.
TEST_P(PixelmapLayout, TheWindowAndItsDialogOpenWithinTheScreen) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  const std::string dlg = app->_open_export_dialog("canvas");
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", dlg}) == "1"; }, 20s));
  interp.update();
  for (const std::string& w : {win, dlg}) {
    SCOPED_TRACE(w);
    EXPECT_LE(std::stoi(interp.call({"winfo", "width", w})), 1920);
    EXPECT_LE(std::stoi(interp.call({"winfo", "height", w})), 1080);
    EXPECT_GE(std::stoi(interp.call({"winfo", "rootx", w})), 0);
    EXPECT_GE(std::stoi(interp.call({"winfo", "rooty", w})), 0);
    const auto min = interp.call_list({"wm", "minsize", w});
    ASSERT_EQ(min.size(), 2u);
    EXPECT_LE(std::stoi(min[0]), 1920);
    EXPECT_LE(std::stoi(min[1]), 1080);
  }
  EXPECT_EQ(interp.call({"wm", "minsize", win}),
            std::to_string(1100 * GetParam() / 96) + " " + std::to_string(700 * GetParam() / 96));
}

// At its minimum size the window still shows every control whole: the title bar's buttons, the
// preview's zoom buttons and Snap, and every label and button of each page. Only the mode line, a text
// that says what a press does, may be cut.
TEST_P(PixelmapLayout, AtItsMinimumSizeEveryControlShowsWhole) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  const auto min = interp.call_list({"wm", "minsize", win});
  ASSERT_EQ(min.size(), 2u);
  interp.call({"wm", "geometry", win, min[0] + "x" + min[1]});
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "width", win}) == min[0]; }, 20s));
  for (const std::string& page : interp.call_list({app->nb, "tabs"})) {
    interp.call({app->nb, "select", page});
    interp.update();
    std::vector<CutWidget> cut;
    for (const CutWidget& w : cut_widgets(interp, win))
      if (w.path != app->mode_lbl) cut.push_back(w);
    EXPECT_EQ(cut, std::vector<CutWidget>{}) << interp.call({app->nb, "tab", page, "-text"});
  }
  // The preview's bar, its drawn buttons (the full-width minus and plus) included: whole, inside it.
  const std::string bar = interp.call({"winfo", "parent", app->mode_lbl});
  const int bar_x = std::stoi(interp.call({"winfo", "rootx", bar}));
  const int bar_w = std::stoi(interp.call({"winfo", "width", bar}));
  const auto parts = interp.call_list({"pack", "slaves", bar});
  EXPECT_EQ(parts.size(), 6u);
  for (const std::string& w : parts) {
    if (w == app->mode_lbl) continue;
    SCOPED_TRACE(w);
    EXPECT_EQ(interp.call({"winfo", "ismapped", w}), "1");
    EXPECT_EQ(interp.call({"winfo", "width", w}), interp.call({"winfo", "reqwidth", w}));
    EXPECT_EQ(interp.call({"winfo", "height", w}), interp.call({"winfo", "reqheight", w}));
    const int x = std::stoi(interp.call({"winfo", "rootx", w}));
    EXPECT_GE(x, bar_x);
    EXPECT_LE(x + std::stoi(interp.call({"winfo", "width", w})), bar_x + bar_w);
  }
}

// The mode line that the minimum width cuts keeps its start ("Mode: Select / Move"): the hint at its end
// gives way. Its pixels at the minimum size are the first pixels of the whole line at the start-up size.
TEST_P(PixelmapLayout, AtItsMinimumWidthTheModeLineKeepsItsStart) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  const auto& display = qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24");
  const auto shoot = [&] {
    interp.update();
    return display.shot(interp.call({"winfo", "id", app->mode_lbl}),
                        std::stoi(interp.call({"winfo", "width", app->mode_lbl})),
                        std::stoi(interp.call({"winfo", "height", app->mode_lbl})));
  };
  const std::string req = interp.call({"winfo", "reqwidth", app->mode_lbl});
  ASSERT_EQ(interp.call({"winfo", "width", app->mode_lbl}), req);  // whole at the start-up size
  const qor::test::Shot whole = shoot();
  ASSERT_GT(whole.width, 0);
  const auto min = interp.call_list({"wm", "minsize", win});
  ASSERT_EQ(min.size(), 2u);
  interp.call({"wm", "geometry", win, min[0] + "x" + min[1]});
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "width", win}) == min[0]; }, 20s));
  const qor::test::Shot cut = shoot();
  ASSERT_GT(cut.width, 0);
  ASSERT_LT(cut.width, whole.width) << "the minimum width does not cut the mode line";
  ASSERT_EQ(cut.height, whole.height);
  int differ = 0;
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x)
      differ += !(cut.at(x, y) == whole.at(x, y));
  EXPECT_EQ(differ, 0) << "of " << cut.width << " x " << cut.height << " pixels";
}

// No light default of Tk or its theme shows on the dark window, the export dialog included: themed
// labels and choices take the colour of the panel behind them, classic widgets' focus rings the colour
// behind them, and scroll bars and the notebook's borders the tool's own colours.
TEST_P(PixelmapLayout, NoLightDefaultShowsOnTheDarkWindow) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  const std::set<std::string> palette = {BG, CARD, CARD2, BORDER, FG_DIM, ACCENT, "#313142"};
  auto behind = [&](const std::string& w) {
    const std::string parent = interp.call({"winfo", "parent", w});
    const std::string cls = interp.call({"winfo", "class", parent});
    if (cls.rfind("T", 0) == 0 && cls != "Toplevel")
      return interp.call({"ttk::style", "lookup", interp.call({parent, "cget", "-style"}), "-background"});
    return interp.call({parent, "cget", "-background"});
  };
  auto check_tree = [&](const std::string& top) {
    std::vector<std::string> todo = {top};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      for (const auto& k : interp.call_list({"winfo", "children", w}))
        todo.push_back(k);
      if (w == top || interp.call({"winfo", "ismapped", w}) != "1") continue;
      const std::string cls = interp.call({"winfo", "class", w});
      SCOPED_TRACE(w + " (" + cls + ")");
      if (cls == "Entry" || cls == "Text" || cls == "Button" || cls == "Listbox" || cls == "Canvas") {
        if (std::stoi(interp.call({w, "cget", "-highlightthickness"})) > 0)
          EXPECT_EQ(interp.call({w, "cget", "-highlightbackground"}), behind(w));
      } else if (cls == "TLabel" || cls == "TCheckbutton" || cls == "TRadiobutton") {
        EXPECT_EQ(interp.call({"ttk::style", "lookup", interp.call({w, "cget", "-style"}), "-background"}),
                  behind(w));
      } else if (cls == "TScrollbar") {
        const std::string st = interp.call({w, "cget", "-style"});
        for (const char* opt : {"-background", "-troughcolor", "-bordercolor", "-lightcolor", "-darkcolor"})
          EXPECT_TRUE(palette.count(interp.call({"ttk::style", "lookup", st, opt}))) << opt << " of " << st;
      }
    }
  };
  for (const std::string& page : interp.call_list({app->nb, "tabs"})) {
    interp.call({app->nb, "select", page});
    interp.update();
    check_tree(win);
  }
  const std::string nb_style = interp.call({app->nb, "cget", "-style"});
  for (const std::string& st : {nb_style, nb_style + ".Tab"})
    for (const char* opt : {"-bordercolor", "-lightcolor", "-darkcolor"})
      for (const char* state : {"", "selected"})
        EXPECT_TRUE(palette.count(interp.call({"ttk::style", "lookup", st, opt, state})))
            << opt << " of " << st << " " << state;
  const std::string dlg = app->_open_export_dialog("canvas");
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", dlg}) == "1"; }, 20s));
  interp.call({dlg + ".body.custom", "invoke"});
  interp.update();
  check_tree(dlg);
}

// Opened inside a host's interpreter, the tool styles only names of its own: the host's class styles
// (its labels, choices, drop-downs, trees, notebooks, scroll bars) and its theme are as they were.
TEST_P(PixelmapLayout, AHostedToolLeavesTheHostsStylesAlone) {
  interp.call({"ttk::style", "theme", "use", "default"});
  const std::vector<std::string> classes = {".",
                                            "TLabel",
                                            "TFrame",
                                            "TButton",
                                            "TCheckbutton",
                                            "TRadiobutton",
                                            "TCombobox",
                                            "TEntry",
                                            "TNotebook",
                                            "TNotebook.Tab",
                                            "Treeview",
                                            "Treeview.Heading",
                                            "TScrollbar",
                                            "Vertical.TScrollbar",
                                            "Horizontal.TScrollbar",
                                            "Dim.TLabel",
                                            "Head.TLabel",
                                            "Card.TFrame",
                                            "ComboboxPopdownFrame"};
  // The host's own looks, some of them set by it.
  interp.call({"ttk::style", "configure", "TLabel", "-background", "#ffeedd"});
  interp.call({"ttk::style", "configure", "TCombobox", "-fieldbackground", "#ddeeff"});
  interp.call({"ttk::style", "map", "TCheckbutton", "-foreground", tk::Obj::list({"active", "#123456"})});
  auto snapshot = [&] {
    std::vector<std::string> out = {interp.call({"ttk::style", "theme", "use"})};
    for (const std::string& c : classes) {
      out.push_back(c + " configure " + interp.call({"ttk::style", "configure", c}));
      out.push_back(c + " map " + interp.call({"ttk::style", "map", c}));
      try {
        out.push_back(c + " layout " + interp.call({"ttk::style", "layout", c}));
      } catch (const tk::Error&) {
        out.push_back(c + " has no layout");
      }
    }
    out.push_back("options " + interp.call({"option", "get", ".", "background", "Background"}));
    return out;
  };
  const std::vector<std::string> before = snapshot();
  interp.call({"toplevel", ".host"});
  const std::string win = open_window(interp, std::string(".host"));
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  for (const std::string& page : interp.call_list({app->nb, "tabs"})) {
    interp.call({app->nb, "select", page});
    interp.update();
  }
  const std::string dlg = app->_open_export_dialog("canvas");
  ASSERT_FALSE(dlg.empty());
  interp.update();
  EXPECT_EQ(snapshot(), before);
}

// Every read-only drop-down of the window's pages and of the export dialog: the tool's own style, whose
// colours read light on dark in the tool's own interpreter (no host styles the default ones), and its
// arrow inside the part of its page that shows.
TEST_P(PixelmapLayout, EveryDropDownIsReadableAndShowsItsArrow) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  auto descendants = [&](const std::string& top) {
    std::vector<std::string> out, todo = {top};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      out.push_back(w);
      for (const auto& k : interp.call_list({"winfo", "children", w}))
        todo.push_back(k);
    }
    return out;
  };
  auto right = [&](const std::string& w) {
    return std::stoi(interp.call({"winfo", "rootx", w})) + std::stoi(interp.call({"winfo", "width", w}));
  };
  int seen = 0;
  // A drop-down and the widget whose right edge it must keep within.
  auto check = [&](const std::string& combo, const std::string& shown_area) {
    SCOPED_TRACE(combo);
    ++seen;
    // The tool's drop-down style, or a style of one box's own made from it.
    const std::string st = interp.call({combo, "cget", "-style"});
    const std::string tool = PixelmapApp::style("TCombobox");
    EXPECT_TRUE(st == tool || st.ends_with("." + tool)) << st;
    for (const char* state : {"readonly", "readonly focus", "readonly hover"}) {
      SCOPED_TRACE(state);
      EXPECT_EQ(interp.call({"ttk::style", "lookup", st, "-foreground", state}), FG);
      EXPECT_EQ(interp.call({"ttk::style", "lookup", st, "-fieldbackground", state}), CARD2);
    }
    EXPECT_EQ(interp.call({"winfo", "ismapped", combo}), "1");
    // The arrow is the drop-down's right end: it lies inside the area that shows.
    EXPECT_LE(right(combo), right(shown_area));
    EXPECT_EQ(std::stoi(interp.call({"winfo", "width", combo})),
              std::stoi(interp.call({"winfo", "reqwidth", combo})));
  };
  for (const std::string& page : interp.call_list({app->nb, "tabs"})) {
    interp.call({app->nb, "select", page});
    interp.update();
    const std::string canvas = page + ".outer.canvas";
    for (const std::string& w : descendants(page))
      if (interp.call({"winfo", "class", w}) == "TCombobox" && interp.call({"winfo", "ismapped", w}) == "1")
        check(w, canvas);
  }
  // The Pixelmap page's drop-downs of the other mode are hidden: the grid mode shows them.
  EXPECT_GE(seen, 7);
  const std::string dlg = app->_open_export_dialog("canvas");
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", dlg}) == "1"; }, 20s));
  interp.update();
  check(dlg + ".body.format.combo", dlg + ".body");
  EXPECT_GE(seen, 8);
}

// The Pixelmap page's Pattern box: 28 characters wide, and its list, opened by a click, wide enough for
// every pattern name whole and within the screen.
TEST_P(PixelmapLayout, ThePatternListShowsEveryNameWhole) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  const auto tabs = interp.call_list({app->nb, "tabs"});
  interp.call({app->nb, "select", tabs.at(1)});
  interp.update();
  std::vector<std::string> names;
  for (const auto& [key, label] : PATTERN_MODES)
    names.push_back(label);
  std::string box;
  for (const std::string& w : interp.call_list({"winfo", "children", app->pm_tab_grid}))
    if (interp.call({"winfo", "class", w}) == "TCombobox" && interp.call_list({w, "cget", "-values"}) == names)
      box = w;
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(interp.call({box, "cget", "-width"}), "28");
  EXPECT_EQ(interp.call({"winfo", "ismapped", box}), "1");
  // Opened as the user opens it: a click on the box.
  interp.call({"event", "generate", box, "<ButtonPress-1>", "-x", 5, "-y", 5});
  const std::string popdown = box + ".popdown", list = popdown + ".f.l";
  ASSERT_TRUE(interp.run_until(
      [&] { return interp.window_exists(popdown) && interp.call({"winfo", "viewable", popdown}) == "1"; }, 20s));
  interp.update();
  const int width = std::stoi(interp.call({"winfo", "width", list}));
  const int inset = 2 * (std::stoi(interp.call({list, "cget", "-borderwidth"})) +
                         std::stoi(interp.call({list, "cget", "-highlightthickness"})) +
                         std::stoi(interp.call({list, "cget", "-selectborderwidth"})));
  const std::string font = interp.call({list, "cget", "-font"});
  EXPECT_EQ(interp.call_list({list, "get", 0, "end"}), names);
  for (const std::string& name : names)
    EXPECT_LE(std::stoi(interp.call({"font", "measure", font, "-displayof", list, name})), width - inset) << name;
  const int x = std::stoi(interp.call({"winfo", "rootx", popdown}));
  EXPECT_GE(x, 0);
  EXPECT_LE(x + std::stoi(interp.call({"winfo", "width", popdown})),
            std::stoi(interp.call({"winfo", "screenwidth", popdown})));
  interp.call({"ttk::combobox::Unpost", box});
}

// The export dialog with the custom list shown, and then with a failed export whose message runs to
// thousands of characters: the window takes the height its controls ask for within the screen, so
// every option, the folder field, "Browse…", Export and Close get their whole height inside it, and
// the message takes a few lines that scroll, its end in view.
TEST_P(PixelmapLayout, TheExportDialogKeepsEveryControlInTheWindow) {
  const std::string win = open_window(interp);
  PixelmapApp* app = pixelmap_app_of(interp, win);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", app->nb}) == "1"; }, 20s));
  // Pixelmaps enough to fill the custom list.
  for (int i = 0; i < 8; ++i)
    app->_add_pixelmap();
  const std::string dlg = app->_open_export_dialog("canvas");
  ASSERT_FALSE(dlg.empty());
  ASSERT_TRUE(interp.run_until([&] { return interp.call({"winfo", "viewable", dlg}) == "1"; }, 20s));
  const auto box = [&](const std::string& w) {
    return std::array<int, 4>{
        std::stoi(interp.call({"winfo", "rootx", w})), std::stoi(interp.call({"winfo", "rooty", w})),
        std::stoi(interp.call({"winfo", "width", w})), std::stoi(interp.call({"winfo", "height", w}))};
  };
  std::string entry, browse;
  for (const auto& w : interp.call_list({"winfo", "children", dlg + ".body.dir"})) {
    if (interp.call({"winfo", "class", w}) == "Entry") entry = w;
    if (interp.call({"winfo", "class", w}) == "Button") browse = w;
  }
  ASSERT_FALSE(entry.empty());
  ASSERT_FALSE(browse.empty());
  std::string export_btn, close_btn;
  for (const auto& w : interp.call_list({"winfo", "children", dlg + ".body.buttons"})) {
    const std::string t = interp.call({w, "cget", "-text"});
    if (t == "Export") export_btn = w;
    if (t == "Close") close_btn = w;
  }
  ASSERT_FALSE(export_btn.empty());
  ASSERT_FALSE(close_btn.empty());
  const int screen_h = std::stoi(interp.call({"winfo", "screenheight", dlg}));
  // Each control whole, at its requested height, inside the window and on the screen.
  auto all_whole = [&] {
    interp.update();
    const auto d = box(dlg);
    EXPECT_EQ(d[2], 600 * GetParam() / 96);
    EXPECT_GE(d[3], 560 * GetParam() / 96);
    EXPECT_EQ(d[3], std::min(screen_h, std::max(560 * GetParam() / 96,
                                                std::stoi(interp.call({"winfo", "reqheight", dlg})))));
    EXPECT_LE(d[1] + d[3], screen_h);
    EXPECT_EQ(cut_widgets(interp, dlg), std::vector<CutWidget>{});
    const std::string body = dlg + ".body.";
    for (const std::string& w : {body + "single", body + "allc", body + "allp", body + "custom", body + "folder",
                                 body + "auto", body + "customf.list", entry, browse, export_btn, close_btn}) {
      SCOPED_TRACE(w);
      EXPECT_EQ(interp.call({"winfo", "ismapped", w}), "1");
      const auto b = box(w);
      EXPECT_EQ(b[3], std::stoi(interp.call({"winfo", "reqheight", w})));
      EXPECT_GE(b[0], d[0]);
      EXPECT_GE(b[1], d[1]);
      EXPECT_LE(b[0] + b[2], d[0] + d[2]);
      EXPECT_LE(b[1] + b[3], d[1] + d[3]);
    }
  };
  interp.call({dlg + ".body.custom", "invoke"});
  interp.call({dlg + ".body.customf.list", "selection", "set", 0});
  {
    SCOPED_TRACE("the custom list shown");
    all_whole();
  }
  // The folder lies under a file, in components of 200 characters: the export fails and says where.
  const std::filesystem::path file = dir_.path() / "a file";
  std::ofstream(file) << "x";
  std::filesystem::path out = file;
  for (int i = 0; i < 10; ++i)
    out /= std::string(200, static_cast<char>('a' + i));
  interp.call({entry, "delete", 0, "end"});
  interp.call({entry, "insert", 0, out.string()});
  interp.call({export_btn, "invoke"});
  const std::string status = dlg + ".body.status.text";
  std::string message;
  ASSERT_TRUE(interp.run_until(
      [&] {
        message = interp.call({status, "get", "1.0", "end-1c"});
        return message.rfind("Could not create the folder ", 0) == 0;
      },
      20s));
  ASSERT_GE(message.size(), 2000u);
  EXPECT_EQ(interp.call({status, "cget", "-foreground"}), RED);
  {
    SCOPED_TRACE("after an error");
    all_whole();
  }
  // The message a bounded height, its last line in view.
  EXPECT_EQ(interp.call({"winfo", "ismapped", status}), "1");
  EXPECT_LE(std::stoi(interp.call({status, "cget", "-height"})), 5);
  EXPECT_LT(box(status)[3], box(dlg)[3] / 4);
  EXPECT_EQ(interp.call_list({status, "yview"}).at(1), "1.0");
  EXPECT_EQ(interp.call({"winfo", "ismapped", dlg + ".body.status.sb"}), "1");
  // Close closes it.
  interp.call({close_btn, "invoke"});
  interp.update();
  EXPECT_EQ(interp.call({"winfo", "exists", dlg}), "0");
}

INSTANTIATE_TEST_SUITE_P(Dpi, PixelmapLayout, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorpixelmap
