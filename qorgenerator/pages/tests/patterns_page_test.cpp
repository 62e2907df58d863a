// The Test Patterns page frame and its PATTERN section in a real window at the tool's
// start-up size, the search typed with real key events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/process.h"
#include "testing/private_display.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

// Each test gets its own interpreter and generator tab, opened on the Test Patterns page. The
// tests drive the page through its Tk variables and widgets and then read the widgets back through
// Tk, so they check what Tk holds and not only the tab's C++ state.
class PatternsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display has to exist before the interpreter opens its window. A failed ASSERT here makes
    // gtest skip the test body but still run TearDown, which is harmless because resetting an
    // empty unique_ptr does nothing.
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    // This is a global, so it is set before the tab is built; a value left by earlier code would
    // otherwise carry into this one.
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
    tab_ = std::make_unique<QORGeneratorTab>(*interp_, ".qg");
    interp_->call({"pack", ".qg", "-fill", "both", "-expand", 1});
    interp_->call({"wm", "geometry", ".", "1400x860+0+0"});
    interp_->call({tab_->nb, "select", tab_->tab_patterns});
    // Geometry and page changes take effect only when Tk handles its pending events, so without
    // this update the sizes and positions read later would not be the real ones.
    interp_->update();
  }
  void TearDown() override {
    // The tab was built on a reference to the interpreter, so it has to go first.
    tab_.reset();
    interp_.reset();
  }
  std::vector<std::string> values() { return interp_->call_list({tab_->cb_pattern, "cget", "-values"}); }
  std::string shown() { return interp_->call({tab_->cb_pattern, "get"}); }
  // "winfo manager" gives an empty string for a widget no geometry manager holds. A packed widget
  // counts here even while a parent keeps it off the screen.
  bool packed(const std::string& w) { return interp_->call({"winfo", "manager", w}) == "pack"; }

  // Declared first and so destroyed last: APPDATA points into this folder for as long as the tab
  // and the interpreter live.
  qor::test::TempDir dir_{"qorgen-patpage"};
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<QORGeneratorTab> tab_;
};

TEST_F(PatternsPage, FreshPage) {
  QORGeneratorTab& t = *tab_;
  // An ASSERT and not an EXPECT, because the loop below indexes the list up to 23.
  ASSERT_EQ(values().size(), 24u);
  for (std::size_t i = 0; i < 24; ++i)
    EXPECT_EQ(values()[i], PATTERN_LABELS[i].second);
  EXPECT_EQ(shown(), "HD SMPTE Bars");
  EXPECT_EQ(interp_->call({t.cb_pattern, "cget", "-state"}), "readonly");
  const std::pair<const char*, const char*> defaults[] = {{"v_pat_w", "1920"},  {"v_pat_h", "1080"},
                                                          {"v_pat_fps", "25"},  {"v_pat_dur", "00:00:10"},
                                                          {"v_move_loop", "0"}, {"v_pattern_search", ""}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(t.var(name).get(), value) << name;
  EXPECT_FALSE(packed(t.f_move_loop_row));
  // The options column keeps its width; the preview pane takes what the window adds.
  const std::string body = interp_->call_list({"winfo", "children", t.tab_patterns}).at(0);
  // The first pane of the paned window is the options column, whose width is compared before and
  // after the resize.
  const std::string left = interp_->call_list({body + ".paned", "panes"}).at(0);
  const int before = std::stoi(interp_->call({"winfo", "width", left}));
  // The window grows from 1400 to 1700 px. If the panes shared the extra 300 px, the left width
  // would differ from the one noted before.
  interp_->call({"wm", "geometry", ".", "1700x860"});
  interp_->update();
  EXPECT_EQ(std::stoi(interp_->call({"winfo", "width", left})), before);
}

TEST_F(PatternsPage, SearchTypedAndPicked) {
  QORGeneratorTab& t = *tab_;
  // Find the search field: the entry on v_pattern_search.
  std::string entry;
  // A std::function, since a plain lambda cannot call itself by name. It goes through the whole
  // widget tree and would keep the last match if there were several.
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (interp_->call({"winfo", "class", w}) == "Entry" &&
        interp_->call({w, "cget", "-textvariable"}).find(t.var("v_pattern_search").name()) !=
            std::string::npos)
      entry = w;
    for (const std::string& c : interp_->call_list({"winfo", "children", w}))
      walk(c);
  };
  walk(t.tab_patterns);
  ASSERT_FALSE(entry.empty());
  interp_->call({"raise", "."});
  // The forced focus takes the keyboard even when the application does not hold it, so the typed
  // keys reach this entry.
  interp_->call({"focus", "-force", entry});
  interp_->update();
  const int x = std::stoi(interp_->call({"winfo", "rootx", entry})) + 5;
  const int y = std::stoi(interp_->call({"winfo", "rooty", entry})) + 5;
  platform::ProcessSpec xdo;
  // One xdotool run does it all: --sync waits until the pointer has arrived, then comes the click,
  // then the keys 20 ms apart. The odd capitals check that the search ignores case.
  xdo.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1", "type",
              "--delay", "20",        "CrOsS"};
  xdo.timeout = 20s;
  ASSERT_EQ(platform::run_process(xdo).exit_code, 0);
  // The tool has exited by now, but its key events still wait for Tk's event loop; run_until
  // handles them until the variable holds the full word.
  ASSERT_TRUE(interp_->run_until([&] { return t.var("v_pattern_search").get() == "CrOsS"; }, 5s));
  ASSERT_EQ(values().size(), 1u);
  EXPECT_EQ(values()[0], "Crosshatch / Grid (geometry & alignment)");
  // The bars shown at first are not among the matches, so the filter moves the selection to the
  // first label that is.
  EXPECT_EQ(shown(), values()[0]);
  EXPECT_EQ(t.selected_pattern_id(), "crosshatch");
  // Nothing matches: the whole list again, the selection kept.
  t.var("v_pattern_search").set("zzz");
  // No update runs between setting the variable and reading the list, so the filter has to do its
  // work within the set itself.
  EXPECT_EQ(values().size(), 24u);
  EXPECT_EQ(t.selected_pattern_id(), "crosshatch");
  // Unicode labels fold: "↔" is in two labels.
  t.var("v_pattern_search").set("\u2194");
  EXPECT_EQ(values().size(), 2u);
  // Crosshatch is not one of the two matches, so the first of them is selected, and with it the
  // loop row appears.
  EXPECT_EQ(t.selected_pattern_id(), "move_hline");
  EXPECT_TRUE(packed(t.f_move_loop_row));
  // A pick clears the search, lists all 24 again and keeps the pick.
  interp_->call({t.cb_pattern, "current", 1});
  interp_->call({"event", "generate", t.cb_pattern, "<<ComboboxSelected>>"});
  interp_->update();
  EXPECT_EQ(t.var("v_pattern_search").get(), "");
  EXPECT_EQ(values().size(), 24u);
  EXPECT_EQ(t.selected_pattern_id(), "move_vline");
  EXPECT_TRUE(packed(t.f_move_loop_row));
  // The search is empty again, so index 4 now counts within all 24 labels.
  interp_->call({t.cb_pattern, "current", 4});  // the moving test pattern has no loop row
  interp_->call({"event", "generate", t.cb_pattern, "<<ComboboxSelected>>"});
  interp_->update();
  EXPECT_EQ(t.selected_pattern_id(), "moving_testsrc");
  EXPECT_FALSE(packed(t.f_move_loop_row));
}

TEST_F(PatternsPage, StepWedgeAndCrosshatchSections) {
  QORGeneratorTab& t = *tab_;
  auto pick = [&](std::string_view id) { testing::select_pattern(*interp_, t, id); };
  EXPECT_FALSE(packed(t.f_opt_step));
  EXPECT_FALSE(packed(t.f_opt_crosshatch));
  pick(PATTERN_STEP_WEDGE);
  EXPECT_TRUE(packed(t.f_opt_step));
  EXPECT_FALSE(packed(t.f_opt_crosshatch));
  // Going straight from one pattern to the other shows that the old section is taken away as well
  // as the new one added.
  pick(PATTERN_CROSSHATCH);
  EXPECT_FALSE(packed(t.f_opt_step));
  EXPECT_TRUE(packed(t.f_opt_crosshatch));
  // Shown directly after PATTERN's part of the column, before the rows that follow it.
  const std::string inner = interp_->call({"winfo", "parent", t.f_opt_crosshatch});
  // "pack slaves" lists widgets in packing order, which is how the section's place in the column
  // can be checked.
  const std::vector<std::string> order = interp_->call_list({"pack", "slaves", inner});
  const auto at = std::find(order.begin(), order.end(), t.f_opt_crosshatch);
  ASSERT_NE(at, order.end());
  EXPECT_EQ(*(at + 1), t.f_global_overlay) << "the section stands just above GLOBAL OVERLAY";
  const std::pair<const char*, const char*> defaults[] = {{"v_wedge_steps", "10"},
                                                          {"v_hatch_hcount", "6"},
                                                          {"v_hatch_vcount", "8"},
                                                          {"v_hatch_color", "#ffffff"},
                                                          {"v_hatch_thickness", "2"}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(t.var(name).get(), value) << name;
  // The arrows stop at the bounds; typed values are not held to them. Each arrow redraws the live
  // preview; its plain placeholder keeps the 480 presses below cheap (the preview has tests of its own).
  t._pil_ok = false;
  std::vector<std::string> spins;
  // Gathers the spin boxes in widget order. The step wedge section is walked first, so spins[0] is
  // the wedge count, and the two crosshatch counts follow in the order of the table below.
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (interp_->call({"winfo", "class", w}) == "Spinbox") spins.push_back(w);
    for (const std::string& c : interp_->call_list({"winfo", "children", w}))
      walk(c);
  };
  walk(t.f_opt_step);
  walk(t.f_opt_crosshatch);
  ASSERT_EQ(spins.size(), 3u);
  const std::pair<const char*, const char*> ends[] = {
      {"v_wedge_steps", "100"}, {"v_hatch_hcount", "40"}, {"v_hatch_vcount", "40"}};
  for (std::size_t i = 0; i < 3; ++i) {
    // Even in steps of one, the longest way, from 10 to 100, takes 90 presses, so 120 presses are
    // sure to run into the bound.
    for (int k = 0; k < 120; ++k)
      interp_->call({spins[i], "invoke", "buttonup"});
    EXPECT_EQ(t.var(ends[i].first).get(), ends[i].second);
    EXPECT_EQ(interp_->call({spins[i], "cget", "-background"}), CARD2);
  }
  // Back down from 100: the lower bound is 10, the same as the default.
  for (int k = 0; k < 120; ++k)
    interp_->call({spins[0], "invoke", "buttondown"});
  EXPECT_EQ(t.var("v_wedge_steps").get(), "10");
  // Setting the variable stands in for typing: 500 is over the arrows' limit of 100, yet the box
  // keeps it.
  t.var("v_wedge_steps").set("500");
  EXPECT_EQ(interp_->call({spins[0], "get"}), "500");
}

TEST_F(PatternsPage, GlobalOverlaySection) {
  QORGeneratorTab& t = *tab_;
  // Collapsed at first: only its header is packed.
  const std::vector<std::string> parts = interp_->call_list({"pack", "slaves", t.f_global_overlay});
  ASSERT_EQ(parts.size(), 1u);
  const std::string header = parts[0];
  std::string title;
  // Joins the text of each child with a bar after it, so one comparison checks the texts, their
  // number and their order.
  for (const std::string& c : interp_->call_list({"winfo", "children", header}))
    title += interp_->call({c, "cget", "-text"}) + "|";
  EXPECT_EQ(title, "\u25b8|GLOBAL OVERLAY (any pattern)|");  // the collapsed arrow, then the title
  // Opened with a real click on the header.
  interp_->call({"raise", "."});
  interp_->update();
  // A point 30 px in and 5 px down from the header's top left corner, in screen coordinates as
  // xdotool needs them.
  const int x = std::stoi(interp_->call({"winfo", "rootx", header})) + 30;
  const int y = std::stoi(interp_->call({"winfo", "rooty", header})) + 5;
  platform::ProcessSpec xdo;
  xdo.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"};
  xdo.timeout = 10s;
  ASSERT_EQ(platform::run_process(xdo).exit_code, 0);
  // The click is only queued when xdotool ends. The section is open once a second widget, the
  // body, is packed under the header.
  ASSERT_TRUE(interp_->run_until(
      [&] {
        return interp_->call_list({"pack", "slaves", t.f_global_overlay}).size() == 2;
      },
      5s));
  const std::string body = interp_->call_list({"pack", "slaves", t.f_global_overlay}).at(1);
  // The captions and check buttons from the top, in order.
  std::vector<std::string> texts;
  // Follows the packing order and not the list of children, so the texts come in the order they
  // are laid out and widgets that are not packed are left out.
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    const std::string cls = interp_->call({"winfo", "class", w});
    if (cls == "TLabel" || cls == "TCheckbutton") {
      const std::string text = interp_->call({w, "cget", "-text"});
      if (!text.empty() && text != "\u00d7") texts.push_back(text);
    }
    for (const std::string& c : interp_->call_list({"pack", "slaves", w}))
      walk(c);
  };
  walk(body);
  const std::vector<std::string> want{"Circle",
                                      "Circle colour",
                                      "Circle thickness px",
                                      "Outline",
                                      "Outline colour",
                                      "Outline thickness px",
                                      "Show name & resolution",
                                      "Show",
                                      "Custom name (blank = auto)",
                                      "Label colour",
                                      "Outline thickness px",
                                      "Text alpha %",
                                      "Background alpha %",
                                      "Label size %",
                                      "Label position"};
  // Only the wanted texts are kept, so other labels may stand between them, but one that is
  // missing, repeated or out of order fails. "Outline thickness px" is wanted twice, once for the
  // outline and once for the label.
  std::vector<std::string> got;
  for (const std::string& s : texts)
    if (std::find(want.begin(), want.end(), s) != want.end()) got.push_back(s);
  EXPECT_EQ(got, want);
  const std::pair<const char*, const char*> defaults[] = {{"v_hatch_circle", "0"},
                                                          {"v_hatch_circle_color", "#00e676"},
                                                          {"v_hatch_circle_thickness", "2"},
                                                          {"v_hatch_outline", "0"},
                                                          {"v_hatch_outline_color", "#ff6b6b"},
                                                          {"v_hatch_outline_thickness", "3"},
                                                          {"v_label_show", "0"},
                                                          {"v_label_color", "#ffffff"},
                                                          {"v_label_thickness", "2"},
                                                          {"v_label_alpha", "90"},
                                                          {"v_label_bg_alpha", "90"},
                                                          {"v_label_scale_pct", "100"},
                                                          {"v_label_position", "center"},
                                                          {"v_label_content", "both"},
                                                          {"v_label_name", ""}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(t.var(name).get(), value) << name;
  std::vector<std::vector<std::string>> lists;
  // Here all children are walked, packed or not, and each combo box must be read-only so that only
  // listed values can be chosen.
  std::function<void(const std::string&)> combos = [&](const std::string& w) {
    if (interp_->call({"winfo", "class", w}) == "TCombobox") {
      lists.push_back(interp_->call_list({w, "cget", "-values"}));
      EXPECT_EQ(interp_->call({w, "cget", "-state"}), "readonly");
    }
    for (const std::string& c : interp_->call_list({"winfo", "children", w}))
      combos(c);
  };
  combos(body);
  // Comparing the whole list also fixes the number of combo boxes at two: the label's content
  // first, then its position.
  EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{
                       {"both", "name_only", "resolution_only"},
                       {"top_left", "top_right", "bottom_left", "bottom_right", "center"}}));
}

}  // namespace
}  // namespace qorgenerator
