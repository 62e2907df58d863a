// The option cards of the Test Patterns page (align grid, moving pattern, logo, Timer, text
// overlay) in a real window at the tool's start-up size: their texts, variables and defaults,
// which cards show for which pattern, and their controls driven by real pointer and key
// events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "platform/process.h"
#include "testing/private_display.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

// The panel with its preview redraws counted.
class CountingTab : public QORGeneratorTab {
 public:
  using QORGeneratorTab::QORGeneratorTab;
  // Counts the call without passing it on to the base class, so no preview is drawn. Tests read
  // the count before an action and compare it afterwards. Redraws asked for inside the base
  // constructor are not counted, as virtual calls made there don't reach this class.
  void _update_preview() override { ++previews; }
  int previews = 0;
};

// One recorded call of the file chooser hook. The fixture fills it from a braced list, so the
// field order must match the order of the hook's arguments.
struct FileAsk {
  std::string owner, label, patterns;
};

// GoogleTest builds a new fixture for each test, so each one starts with a fresh interpreter, tab
// and temp folder, and no variable set in one test reaches the next.
class PatternCards : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display must exist before the interpreter, because Tk connects to one as it starts. If
    // this assertion fails, SetUp returns at once, the test body is skipped and TearDown still
    // runs, where resetting the empty pointers does nothing.
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    // A global that outlives the fixture, so it is set again for each test, before the tab is
    // built.
    DPI_SCALE = 1.0;
    // Must come before the tab, whose constructor gets a reference to this interpreter through
    // tk().
    interp_ = std::make_unique<tk::Interp>();
    tab_ = std::make_unique<CountingTab>(tk(), ".qg");
    // Stands in for the file dialog: it notes what was asked and returns `answer_` as it is at the
    // moment of the call, so a test sets the answer first and then triggers the chooser. An empty
    // answer plays a cancelled dialog.
    tab_->_choose_file = [this](const std::string& owner, const std::string& label, const std::string& pats) {
      asks_.push_back({owner, label, pats});
      return answer_;
    };
    tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
    // Placed at the screen's top left corner, the 1400x860 window lies whole inside the 1920x1080
    // display, so the root coordinates that the real clicks use stay on the screen.
    tk().call({"wm", "geometry", ".", "1400x860+0+0"});
    // Widgets on a notebook page that isn't selected are not mapped, and a pointer click could not
    // land on them.
    tk().call({tab_->nb, "select", tab_->tab_patterns});
    tk().update();
  }
  // The tab goes first, since it works through the interpreter, which must still be alive while
  // the tab is destroyed.
  void TearDown() override {
    tab_.reset();
    interp_.reset();
  }
  tk::Interp& tk() { return *interp_; }
  tk::Var& v(const char* name) { return tab_->var(name); }
  // `winfo manager` gives "pack" for a packed widget and an empty string once it has been taken
  // out with `pack forget`. It tells whether the widget is laid out, not whether it is scrolled
  // into view.
  bool packed(const std::string& w) { return tk().call({"winfo", "manager", w}) == "pack"; }
  // In packing order, without the widgets that are currently unpacked. For a card section that
  // means index 0 is the header and index 1 the body, which exists in this list while the section
  // is expanded.
  std::vector<std::string> slaves(const std::string& w) { return tk().call_list({"pack", "slaves", w}); }

  void pick(std::string_view id) { testing::select_pattern(tk(), *tab_, id); }

  // Scrolls the options column so that `w` stands in its visible part.
  void reveal(const std::string& w) {
    // Climbs from `w` to the nearest canvas that has a scroll command. The class alone won't do,
    // since the page's buttons are canvases too. With no such ancestor the climb stops at "." and
    // the class check after the loop fails. That failure leaves this helper but not its caller.
    std::string canvas = w;
    while (!canvas.empty() && canvas != ".") {
      canvas = tk().call({"winfo", "parent", canvas});
      if (tk().call({"winfo", "class", canvas}) == "Canvas" &&
          !tk().call({canvas, "cget", "-yscrollcommand"}).empty())
        break;
    }
    ASSERT_EQ(tk().call({"winfo", "class", canvas}), "Canvas");
    // The cards sit in one frame that the canvas holds as a window item. `find all` is used as a
    // single item id here, so this relies on the canvas having exactly one item.
    const std::string frame = tk().call({canvas, "itemcget", tk().call({canvas, "find", "all"}), "-window"});
    tk().update();
    // Both positions move together when the column scrolls, so their difference is the place of
    // `w` in the frame whatever the current scroll. Taking off 40 leaves some pixels above the
    // widget.
    const double offset = std::stod(tk().call({"winfo", "rooty", w})) -
                          std::stod(tk().call({"winfo", "rooty", frame})) - 40.0;
    // `yview moveto` wants a fraction of the whole height. A widget 640 px down a 2000 px frame
    // gives an offset of 600 and a fraction of 0.3. For a widget in the first 40 px the offset is
    // negative and is raised to 0.
    const double total = std::stod(tk().call({"winfo", "height", frame}));
    tk().call({canvas, "yview", "moveto", std::max(0.0, offset / total)});
    tk().update();
  }
  // A real click in the middle of `w` (at `dx` from its left edge when given).
  void click(const std::string& w, int dx = -1) {
    // Scrolling has to come before the coordinates are read, as it changes the widget's root
    // position.
    reveal(w);
    tk().call({"raise", "."});
    tk().update();
    // A `dx` of 0 counts as given; the default of -1 selects the middle. Check and radio buttons
    // are clicked near their left edge, because the widget may be wider than its mark and text.
    const int x = std::stoi(tk().call({"winfo", "rootx", w})) +
                  (dx >= 0 ? dx : std::stoi(tk().call({"winfo", "width", w})) / 2);
    const int y = std::stoi(tk().call({"winfo", "rooty", w})) + std::stoi(tk().call({"winfo", "height", w})) / 2;
    press_at(x, y);
  }
  // A real click at root (x, y). xdotool's synchronous move waits for a motion that never
  // comes when the pointer is already there, so it is only asked for a real move.
  void press_at(int x, int y) {
    // `pointerxy` answers "-1 -1" when the pointer is not on this screen, which matches no point
    // in the window and so leads to the real move.
    const std::vector<std::string> now = tk().call_list({"winfo", "pointerxy", "."});
    if (now.size() == 2 && std::stoi(now[0]) == x && std::stoi(now[1]) == y)
      xdo({"click", "1"});
    else
      xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Takes the arguments without the program name, which is put in front here. The call blocks
  // until xdotool exits, and Tk handles the resulting events when the test next runs the event
  // loop, so callers follow it with `run_until` or `update`.
  void xdo(std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.argv = std::move(args);
    spec.argv.insert(spec.argv.begin(), "xdotool");
    spec.timeout = 20s;
    ASSERT_EQ(platform::run_process(spec).exit_code, 0);
  }
  // Opens a collapsed section with a real click on its header; returns its body.
  std::string expand(const std::string& section) {
    // The checks are EXPECT because ASSERT can't be used in a function that returns a value. If
    // the header or the body is absent, `at()` throws and GoogleTest reports the test as failed.
    const std::vector<std::string> parts = slaves(section);
    EXPECT_EQ(parts.size(), 1u) << "collapsed: only the header shows";
    click(parts.at(0), 30);
    EXPECT_TRUE(tk().run_until([&] { return slaves(section).size() == 2; }, 5s));
    return slaves(section).at(1);
  }
  // Texts of the labels, check and radio buttons under `w`, in packing order.
  std::vector<std::string> texts(const std::string& w) {
    // Walks the packed widgets depth first, so a row that is currently hidden leaves no text in
    // the list. This lets tests compare the result with what the user would read from top to
    // bottom. A label that is just the multiplication sign is skipped, while a longer text
    // containing it is kept.
    std::vector<std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& x) {
      const std::string cls = tk().call({"winfo", "class", x});
      if (cls == "TLabel" || cls == "TCheckbutton" || cls == "TRadiobutton") {
        const std::string text = tk().call({x, "cget", "-text"});
        if (!text.empty() && text != "\u00d7") out.push_back(text);
      }
      for (const std::string& c : slaves(x))
        walk(c);
    };
    walk(w);
    return out;
  }
  // Widgets of class `cls` under `w`, in creation order.
  std::vector<std::string> find(const std::string& w, const std::string& cls) {
    // Follows `winfo children` instead of the packing, so widgets in hidden rows and collapsed
    // cards are found as well, and `w` itself is a candidate. Tests pick from the result by index,
    // so creating a further widget of the same class earlier in a card shifts those indices.
    std::vector<std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& x) {
      if (tk().call({"winfo", "class", x}) == cls) out.push_back(x);
      for (const std::string& c : tk().call_list({"winfo", "children", x}))
        walk(c);
    };
    walk(w);
    return out;
  }
  // The widget under `w` whose -text is `text`.
  std::string with_text(const std::string& w, const std::string& text) {
    // Widgets without a -text option raise a Tcl error, which here just means no match. The walk
    // goes on after a hit, so the last match wins; with no match the result is an empty string.
    std::string found;
    std::function<void(const std::string&)> walk = [&](const std::string& x) {
      try {
        if (tk().call({x, "cget", "-text"}) == text) found = x;
      } catch (const tk::Error&) {
      }
      for (const std::string& c : tk().call_list({"winfo", "children", x}))
        walk(c);
    };
    walk(w);
    return found;
  }
  // Picks `value` in a read-only dropdown with real clicks: the field, then the list entry.
  void choose(const std::string& combo, const std::string& value) {
    // The position of the value in -values is also its row in the drop-down list, which is how the
    // click finds the right entry.
    const std::vector<std::string> values = tk().call_list({combo, "cget", "-values"});
    const auto at = std::find(values.begin(), values.end(), value);
    ASSERT_NE(at, values.end());
    // ttk's own procedure, which returns the path of the drop-down window and creates it if
    // needed. The list inside it is reached as ".f.l", a name that comes from the ttk library and
    // not from this program.
    const std::string popdown = tk().call({"ttk::combobox::PopdownWindow", combo});
    click(combo);
    // The click has only been queued so far. The list must be on the screen before its position is
    // read and clicked.
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", popdown}) == "1"; }, 5s));
    const std::string list = popdown + ".f.l";
    const long long index = at - values.begin();
    // `bbox` returns an empty list for a row that is out of view, so the row is scrolled in first.
    // The size check below catches the case where that didn't work.
    tk().call({list, "see", index});
    tk().update();
    const std::vector<std::string> box = tk().call_list({list, "bbox", index});
    ASSERT_EQ(box.size(), 4u);
    // The box is x, y, width and height relative to the list. With the list at root y 300 and a
    // row at y 36 that is 18 high, the click lands at 300 + 36 + 9 = 345, the middle of the row.
    const int x = std::stoi(tk().call({"winfo", "rootx", list})) + std::stoi(box[0]) + 5;
    const int y = std::stoi(tk().call({"winfo", "rooty", list})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
    press_at(x, y);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({combo, "get"}) == value; }, 5s));
    tk().update();
  }
  // Tk variables are compared as strings, so a ticked box is "1" and a number must match in its
  // spelling. EXPECT lets one run report each default that differs, named by its variable.
  void expect_values(const std::vector<std::pair<const char*, const char*>>& want) {
    for (const auto& [name, value] : want)
      EXPECT_EQ(v(name).get(), value) << name;
  }

  // Members are destroyed in reverse order of declaration, so the folder outlives the interpreter
  // and the tab, and the tab goes before the interpreter even without TearDown.
  qor::test::TempDir dir_{"qorgen-cards"};
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<CountingTab> tab_;
  std::vector<FileAsk> asks_;
  std::string answer_;
};

// Each chooser's filter, matched the way Tk's dialog matches it (Tcl's glob over the patterns,
// case-sensitive on this system), finds the files whatever the case of their extension.
TEST_F(PatternCards, FileChoosersFindFilesWhateverTheCaseOfTheirExtension) {
  QORGeneratorTab& t = *tab_;
  const std::filesystem::path folder = dir_.path() / "choosers";
  std::filesystem::create_directories(folder);
  for (const char* name : {"logo.png", "LOGO.PNG", "Photo.JPG", "shot.jpeg", "Mark.SVG", "Font.TTF", "font.otf",
                           "Set.TTC", "notes.txt", "README"})
    std::ofstream(folder / name) << "x";
  // The expected lists are in the order of Tcl's `lsort`, which compares by character code, so
  // capitals come before small letters: "Photo.JPG" stands before "logo.png". "notes.txt" and
  // "README" are in the folder to show that other files are left out.
  const struct {
    const char* chooser;
    std::function<void()> open;
    std::vector<std::string> found;
  } cases[] = {
      {"logo", [&] { t._browse_logo(); }, {"LOGO.PNG", "Mark.SVG", "Photo.JPG", "logo.png", "shot.jpeg"}},
      {"text font", [&] { t._browse_text_font(); }, {"Font.TTF", "Set.TTC", "font.otf"}},
      {"timer font", [&] { t._browse_tc_font(); }, {"Font.TTF", "Set.TTC", "font.otf"}},
  };
  // With an empty answer each chooser counts as cancelled, so no path is stored; what matters here
  // is the patterns it asked with.
  answer_.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chooser);
    // Emptied for each chooser, so that entry 0 is the ask of this one and the size check proves
    // it asked exactly once.
    asks_.clear();
    c.open();
    ASSERT_EQ(asks_.size(), 1u);
    // The patterns and the folder travel in Tcl variables, so special characters in the path are
    // not parsed as script. `{*}` splits the pattern string into separate glob arguments, `-tails`
    // drops the folder from the names, and `-nocomplain` gives an empty list instead of an error
    // when nothing matches.
    tk().call({"set", "::qg_patterns", asks_[0].patterns});
    tk().call({"set", "::qg_folder", folder.string()});
    const std::vector<std::string> found = tk().call_list(
        {"eval", "lsort [glob -nocomplain -tails -types f -directory $::qg_folder {*}$::qg_patterns]"});
    EXPECT_EQ(found, c.found) << asks_[0].patterns;
  }
}

TEST_F(PatternCards, WhichCardsShowForWhichPattern) {
  QORGeneratorTab& t = *tab_;
  // The column that holds the cards as packed children, whose order is checked below.
  const std::string inner = tk().call({"winfo", "parent", t.f_global_overlay});
  // Cards of one pattern each, and the rows shown for some moving patterns.
  struct Case {
    // Uses the names from `frames`. A part that is not listed here is expected to be hidden, so
    // each case checks all seven parts.
    std::string_view id;
    std::set<std::string> shown;
  };
  // The patterns are picked one after another on the same tab, so each case also proves that the
  // cards of the case before it were taken away. "move_diag_bars" shows the loop row without the
  // moving card.
  const Case cases[] = {
      {PATTERN_SMPTE_HD_BARS, {}},
      {"smpte_bars", {}},
      {PATTERN_COLOR_GRID, {"colorgrid"}},
      {PATTERN_TEXT_TIMECODE, {"tc"}},
      {PATTERN_STEP_WEDGE, {"step"}},
      {PATTERN_CROSSHATCH, {"crosshatch"}},
      {"move_hline", {"moving", "loop"}},
      {"move_vline", {"moving", "loop"}},
      {"move_hlines_multi", {"moving", "loop", "count"}},
      {"move_vlines_multi", {"moving", "loop", "count"}},
      {"move_grid", {"moving", "loop", "count"}},
      {"move_diag_bars", {"loop"}},
      {PATTERN_MOVING, {}},
      {"solid_black", {}},
  };
  // The order of this table is the packing order expected above GLOBAL OVERLAY. The count row
  // belongs to the moving card's body and not to the column, so it is left out of that comparison.
  const std::pair<const char*, std::string*> frames[] = {
      {"step", &t.f_opt_step},         {"crosshatch", &t.f_opt_crosshatch}, {"colorgrid", &t.f_opt_colorgrid},
      {"moving", &t.f_opt_moving},     {"tc", &t.f_opt_tc},                 {"loop", &t.f_move_loop_row},
      {"count", &t.f_move_count_row}};
  for (const Case& c : cases) {
    pick(c.id);
    for (const auto& [name, frame] : frames)
      EXPECT_EQ(packed(*frame), c.shown.count(name) == 1) << c.id << ": " << name;
    // Shown cards stand directly above GLOBAL OVERLAY (the loop row last); the cards for
    // every pattern follow it in their order.
    const std::vector<std::string> order = slaves(inner);
    const auto overlay = std::find(order.begin(), order.end(), t.f_global_overlay);
    ASSERT_NE(overlay, order.end());
    std::vector<std::string> above;
    for (const auto& [name, frame] : frames)
      if (c.shown.count(name) && *frame != t.f_move_count_row) above.push_back(*frame);
    // Keeps the range below inside the list. For "move_grid", `above` holds the moving card and
    // the loop row, so the two entries just before the overlay must be these, in this order.
    ASSERT_GE(overlay - order.begin(), static_cast<long>(above.size()));
    EXPECT_EQ(std::vector<std::string>(overlay - static_cast<long>(above.size()), overlay), above) << c.id;
    // Three entries from the overlay to the end are needed for the two look-aheads that follow.
    ASSERT_GE(order.end() - overlay, 3);
    EXPECT_EQ(*(overlay + 1), t.f_logo_section) << c.id;
    EXPECT_EQ(*(overlay + 2), t.f_text_overlay_section) << c.id;
  }
  // The line count row returns between the speed and thickness rows.
  pick("move_hline");
  // Going from a single line to the grid removes the count row and packs it again. A plain repack
  // would put it at the end of the body, so its neighbours on both sides are checked, and its
  // padding too.
  pick("move_grid");
  const std::string body = tk().call({"winfo", "parent", t.f_move_count_row});
  const std::vector<std::string> rows = slaves(body);
  const std::string thickness_row = tk().call({"winfo", "parent", t._move_thickness_entry});
  const auto count_at = std::find(rows.begin(), rows.end(), t.f_move_count_row);
  ASSERT_NE(count_at, rows.end());
  ASSERT_NE(count_at, rows.begin());
  EXPECT_EQ(*(count_at + 1), thickness_row);
  EXPECT_EQ(texts(*(count_at - 1)), std::vector<std::string>{"Speed px/sec"});
  EXPECT_EQ(tk().call({"pack", "info", t.f_move_count_row}).find("-pady 4") != std::string::npos, true);
}

TEST_F(PatternCards, AlignGridCard) {
  CountingTab& t = *tab_;
  pick(PATTERN_COLOR_GRID);
  expect_values({{"v_grid_auto", "1"},
                 {"v_grid_cell_px", "60"},
                 {"v_grid_rows", "18"},
                 {"v_grid_cols", "32"},
                 {"v_grid_group", "2"},
                 {"v_grid_checker_n", "4"}});
  const std::string body = slaves(t.f_opt_colorgrid).at(1);  // expanded at first
  const std::vector<std::string> want{"Auto (perfect squares from resolution)",
                                      "Target cell size px",
                                      "Rows \u00d7 Columns (manual)",
                                      "Thick line + label every N cells",
                                      "Checker subdivisions per cell"};
  std::vector<std::string> got = texts(body);
  // The last text is a long hint. It is split off and checked by its opening and by a later phrase
  // instead of in full.
  ASSERT_EQ(got.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), want);
  EXPECT_EQ(got.back().rfind("Rainbow-coloured cells with a light/dark checker texture, row A at the bottom", 0), 0u);
  EXPECT_NE(got.back().find("which region of a wall/panel a given tile is."), std::string::npos);
  auto state = [&](const std::string& w) { return tk().call({w, "cget", "-state"}); };
  // The two ways to size the grid exclude each other: in auto mode the cell size can be edited
  // while rows and columns are disabled with a dimmed label, and in manual mode it is the reverse.
  auto expect_auto = [&](bool on) {
    EXPECT_EQ(state(t._grid_cell_px_entry), on ? "normal" : "disabled");
    EXPECT_EQ(state(t._grid_rows_spin), on ? "disabled" : "normal");
    EXPECT_EQ(state(t._grid_cols_spin), on ? "disabled" : "normal");
    EXPECT_EQ(tk().call({t._grid_rows_label, "cget", "-style"}), on ? "QGDim.TLabel" : "QGLabel.TLabel");
  };
  expect_auto(true);
  // Real clicks on the Auto box switch the controls and redraw each time.
  const std::string auto_box = with_text(body, "Auto (perfect squares from resolution)");
  for (const bool on : {false, true}) {
    // Auto is on by default, so the first click turns it off and the second on again. The count
    // has to grow, but by how much is left open.
    const int before = t.previews;
    click(auto_box, 8);
    ASSERT_TRUE(tk().run_until([&] { return v("v_grid_auto").get() == (on ? "1" : "0"); }, 5s));
    expect_auto(on);
    EXPECT_GT(t.previews, before);
  }
  // Manual mode: the spin box arrows stop at 1 and 120 and redraw at every click.
  v("v_grid_auto").set("0");
  // The loop above ended with auto on. Setting the variable from code doesn't run a check button's
  // command, so the handler is called to enable the spin boxes; a disabled one ignores `invoke`.
  t._on_grid_auto_toggled();
  for (const std::string& spin : {t._grid_rows_spin, t._grid_cols_spin}) {
    const std::string name = tk().call({spin, "cget", "-textvariable"});
    const int before = t.previews;
    // Going from one end to the other takes 119 steps of 1, so 130 presses reach the limit with
    // some to spare. The surplus presses show that the value stays at the limit instead of
    // wrapping, and that they still redraw.
    for (int k = 0; k < 130; ++k)
      tk().call({spin, "invoke", "buttonup"});
    EXPECT_EQ(tk().call({"set", "::" + name}), "120");
    EXPECT_GE(t.previews, before + 130);
    for (int k = 0; k < 130; ++k)
      tk().call({spin, "invoke", "buttondown"});
    EXPECT_EQ(tk().call({"set", "::" + name}), "1");
    EXPECT_EQ(tk().call({spin, "cget", "-background"}), CARD2);
    EXPECT_EQ(tk().call({spin, "cget", "-relief"}), "flat");
  }
  // A value typed past the range is kept as typed.
  v("v_grid_rows").set("500");
  EXPECT_EQ(tk().call({t._grid_rows_spin, "get"}), "500");
}

TEST_F(PatternCards, MovingPatternCard) {
  CountingTab& t = *tab_;
  // A pattern with several lines, so that the count row is shown and the card has all four rows.
  pick("move_hlines_multi");
  expect_values({{"v_move_speed", "120"}, {"v_move_count", "5"}, {"v_move_thickness", "4"}, {"v_move_color", "#00e676"}});
  const std::string body = slaves(t.f_opt_moving).at(1);
  EXPECT_EQ(texts(body), (std::vector<std::string>{"Speed px/sec", "Line count (multi)", "Thickness px", "Colour"}));
  const std::vector<std::string> spins = find(t.f_move_count_row, "Spinbox");
  ASSERT_EQ(spins.size(), 1u);
  const int before = t.previews;
  // From 5 it takes 35 steps up to reach 40, and then 38 down to reach 2, so 50 each way runs past
  // both limits. All 100 presses must redraw, including those that change nothing.
  for (int k = 0; k < 50; ++k)
    tk().call({spins[0], "invoke", "buttonup"});
  EXPECT_EQ(v("v_move_count").get(), "40");
  for (int k = 0; k < 50; ++k)
    tk().call({spins[0], "invoke", "buttondown"});
  EXPECT_EQ(v("v_move_count").get(), "2");
  EXPECT_GE(t.previews, before + 100);
  // A decimal speed typed with real keys is held as typed.
  const std::vector<std::string> entries = find(body, "Entry");
  ASSERT_FALSE(entries.empty());
  // Emptied first so that the typed keys make up the whole value. The forced focus and the update
  // make sure the entry has the keyboard before xdotool types.
  v("v_move_speed").set("");
  click(entries[0]);
  tk().call({"focus", "-force", entries[0]});
  tk().update();
  xdo({"type", "--delay", "20", "90.5"});
  ASSERT_TRUE(tk().run_until([&] { return v("v_move_speed").get() == "90.5"; }, 5s));
}

TEST_F(PatternCards, LogoCard) {
  CountingTab& t = *tab_;
  expect_values({{"v_logo_mode", "default"},
                 {"v_logo_path", ""},
                 {"v_logo_scale", "33"},
                 {"v_logo_opacity", "100"},
                 {"v_logo_padding", "24"},
                 {"v_logo_pos", "bottom_right"}});
  // These two are plain numbers in the tab, not Tk variables, so they are read directly and not
  // through `expect_values`.
  EXPECT_EQ(t.v_logo_custom_x, 0.85);
  EXPECT_EQ(t.v_logo_custom_y, 0.85);
  EXPECT_EQ(texts(slaves(t.f_logo_section).at(0)), (std::vector<std::string>{"\u25b8", "LOGO"}));
  const std::string body = expand(t.f_logo_section);
  const std::vector<std::string> want{"Keep default", "Custom",   "Remove", "Scale %",
                                      "Opacity %",    "Padding px", "Position",
                                      "Tip: drag the logo directly on the preview to position it freely \u2014 the "
                                      "dropdown switches to \"custom_xy\" automatically."};
  EXPECT_EQ(texts(body), want);
  ASSERT_EQ(t.rb_logo_mode.size(), 3u);
  EXPECT_EQ(tk().call({t.rb_logo_mode.at("none"), "cget", "-value"}), "none");
  EXPECT_EQ(tk().call_list({t.cb_logo_pos, "cget", "-values"}),
            (std::vector<std::string>{"top_left", "top_right", "bottom_left", "bottom_right", "center", "custom_xy"}));
  EXPECT_EQ(tk().call({t.cb_logo_pos, "cget", "-state"}), "readonly");
  EXPECT_EQ(tk().call({"winfo", "parent", t.btn_logo_browse}), t._logo_path_row);
  // Real clicks: "Remove", then "Custom", each redrawing.
  for (const char* mode : {"none", "custom"}) {
    const int before = t.previews;
    click(t.rb_logo_mode.at(mode), 8);
    ASSERT_TRUE(tk().run_until([&] { return v("v_logo_mode").get() == mode; }, 5s));
    EXPECT_GT(t.previews, before);
  }
  // Back to the default mode, so that the later check can tell whether browsing for a file
  // switches it.
  v("v_logo_mode").set("default");
  // A path typed by hand waits for the next redraw that something else causes.
  const std::vector<std::string> path_entry = find(t._logo_path_row, "Entry");
  ASSERT_EQ(path_entry.size(), 1u);
  click(path_entry[0]);
  tk().call({"focus", "-force", path_entry[0]});
  tk().update();
  // Taken after the click and the focus change, so that any redraw counted below would come from
  // the keys.
  int before = t.previews;
  xdo({"type", "--delay", "20", "/x.png"});
  ASSERT_TRUE(tk().run_until([&] { return v("v_logo_path").get() == "/x.png"; }, 5s));
  // Handles events still waiting after the last character, so that a late redraw would show in the
  // count.
  tk().update();
  EXPECT_EQ(t.previews, before);
  // "Browse…": an image filter, owned by the window; the chosen path is stored, the mode kept.
  const std::string logo = dir_.path().string() + "/my logo.png";
  // The file name has a space in it, so a path that was split into words would not match the
  // stored value.
  std::ofstream(logo) << "x";
  answer_ = logo;
  before = t.previews;
  click(t.btn_logo_browse);
  // The hook runs inside the button's handler. The condition is checked between events, so the
  // handler has finished when the wait ends and the stored path can be checked straight away.
  ASSERT_TRUE(tk().run_until([&] { return !asks_.empty(); }, 5s));
  EXPECT_EQ(asks_[0].owner, ".");
  EXPECT_EQ(asks_[0].label, "Images");
  EXPECT_EQ(asks_[0].patterns, "*.[pP][nN][gG] *.[sS][vV][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG]");
  EXPECT_EQ(v("v_logo_path").get(), logo);
  EXPECT_EQ(v("v_logo_mode").get(), "default");
  EXPECT_GT(t.previews, before);
  // Cancelled: nothing changes and nothing redraws.
  answer_.clear();
  before = t.previews;
  // `answer_` is empty here. The path must stay as it was chosen before instead of being
  // overwritten with the empty answer.
  t._browse_logo();
  EXPECT_EQ(v("v_logo_path").get(), logo);
  EXPECT_EQ(t.previews, before);
  // A corner picked after a drag leaves the dragged centre alone.
  t.v_logo_custom_x = 0.3;
  // 0.3 plays a position left behind by a drag. Choosing a fixed place must not overwrite it, or
  // the dragged position would be lost for "custom_xy".
  choose(t.cb_logo_pos, "center");
  EXPECT_EQ(v("v_logo_pos").get(), "center");
  EXPECT_EQ(t.v_logo_custom_x, 0.3);
}

TEST_F(PatternCards, TimerCard) {
  CountingTab& t = *tab_;
  pick(PATTERN_TEXT_TIMECODE);
  expect_values({{"v_tc_bg_color", "#000000"},
                 {"v_tc_bg_alpha", "100"},
                 {"v_tc_mode", "count_up"},
                 {"v_tc_text", "QOR GENERATOR"},
                 {"v_tc_text_color", "#ffffff"},
                 {"v_tc_thickness", "2"},
                 {"v_tc_size_pct", "8"},
                 {"v_tc_font_path", ""},
                 {"v_tc_format", "hms_f"},
                 {"v_tc_time_unit", "seconds"},
                 {"v_tc_countdown_start", "10"},
                 {"v_tc_countdown_stop", "0"},
                 {"v_tc_countup_stop", "10"},
                 {"v_tc_auto_duration", "0"}});
  EXPECT_EQ(t.v_tc_pos_x, 0.5);
  EXPECT_EQ(t.v_tc_pos_y, 0.5);
  const std::string body = slaves(t.f_opt_tc).at(1);  // expanded at first
  const std::string hint_a =
      "Tip: alpha below 100% only survives to the file with Codec = \"ProRes 4444\" or \"HAP\" (below, under "
      "Export). Also: Windows Media Player / most generic players show transparent areas as solid black \u2014 "
      "they don't composite alpha. To actually see through the background, open the file in editing/compositing "
      "software (Premiere, Resolve, After Effects, vMix, etc).";
  const std::string hint_b =
      "Tip: drag the text directly on the preview to position it freely within the chosen resolution \u2014 "
      "centered by default.";
  const std::string hint_c =
      "hms_f=00:00:00:00 \u00b7 hms=00:00:00 \u00b7 hm=hours:minutes \u00b7 ms=minutes:seconds \u00b7 m=minutes "
      "only \u00b7 s=seconds only";
  const std::string hint_d =
      "Note: how long the countdown/count-up actually runs before holding still is governed by the PATTERN card's "
      "own Duration (HH:MM:SS) above, not by these values \u2014 a 10s countdown with a 30s export duration holds "
      "at its stop value for the remaining 20s.";
  // The default mode is "count_up", so the Static text row is hidden at the start. The list with
  // that row is made from this one by inserting the text at index 1, right after "Mode".
  const std::vector<std::string> without_static{"Mode",
                                                "Background colour",
                                                "Background alpha %",
                                                hint_a,
                                                "Text colour",
                                                "Outline thickness px",
                                                "Text size % of height",
                                                "Font",
                                                hint_b,
                                                "Display format",
                                                hint_c,
                                                "Countdown/count-up unit",
                                                "Countdown start",
                                                "Countdown stop",
                                                "Count-up stop",
                                                hint_d,
                                                "Auto-set export duration to match the countdown/count-up"};
  EXPECT_EQ(texts(body), without_static);
  std::vector<std::string> with_static = without_static;
  with_static.insert(with_static.begin() + 1, "Static text");
  const std::vector<std::string> combos = find(body, "TCombobox");
  // The combos are used by index from here on. The font list depends on the fonts at hand, so its
  // first entry is checked by its opening and its values are not compared.
  ASSERT_EQ(combos.size(), 4u);  // mode, font, format, unit
  const std::vector<std::vector<std::string>> lists{
      {"static", "count_up", "count_down", "realtime_tc"},
      {"hms_f", "hms", "hm", "ms", "m", "s"},
      {"seconds", "minutes", "hours"}};
  EXPECT_EQ(tk().call_list({combos[0], "cget", "-values"}), lists[0]);
  EXPECT_EQ(tk().call_list({combos[2], "cget", "-values"}), lists[1]);
  EXPECT_EQ(tk().call_list({combos[3], "cget", "-values"}), lists[2]);
  EXPECT_EQ(tk().call({combos[1], "get"}).rfind("App default (", 0), 0u);
  // The mode picked with real clicks shows the Static text row only for "static".
  choose(combos[0], "static");
  EXPECT_EQ(texts(body), with_static);
  // Writing a variable fires its observers even when the value is the same, so the row must not be
  // packed twice or moved.
  v("v_tc_mode").set("static");  // the value it holds already: nothing moves
  EXPECT_EQ(texts(body), with_static);
  const std::vector<std::string> rows = slaves(body);
  const auto at = std::find(rows.begin(), rows.end(), t.f_tc_text_row);
  ASSERT_NE(at, rows.end());
  EXPECT_EQ(*(at + 1), t._tc_bg_color_row);
  EXPECT_NE(tk().call({"pack", "info", t.f_tc_text_row}).find("-pady 4"), std::string::npos);
  choose(combos[0], "count_down");
  EXPECT_EQ(texts(body), without_static);
  // No event loop runs between the write and the check, so the row has to appear as part of the
  // write itself, without a selection event from the dropdown.
  v("v_tc_mode").set("static");  // as a restore of saved settings writes it
  EXPECT_EQ(texts(body), with_static);
  v("v_tc_mode").set("realtime_tc");
  EXPECT_EQ(texts(body), without_static);
  // The size spin box: arrows from 1 to 500, and a redraw on every key release.
  const std::vector<std::string> spins = find(body, "Spinbox");
  ASSERT_EQ(spins.size(), 1u);
  // The full range is 499 steps of 1, so 600 presses pass the limit from any value in it, first
  // upwards and then down.
  for (int k = 0; k < 600; ++k)
    tk().call({spins[0], "invoke", "buttonup"});
  EXPECT_EQ(v("v_tc_size_pct").get(), "500");
  for (int k = 0; k < 600; ++k)
    tk().call({spins[0], "invoke", "buttondown"});
  EXPECT_EQ(v("v_tc_size_pct").get(), "1");
  // Near the left edge, away from the arrows on the right. The field still holds "1", so the typed
  // digits land beside it and the result is "231" or "123" depending on the caret; the check
  // therefore looks for "23" inside the value.
  click(spins[0], 5);
  tk().call({"focus", "-force", spins[0]});
  tk().update();
  const int before = t.previews;
  xdo({"type", "--delay", "20", "23"});
  ASSERT_TRUE(tk().run_until([&] { return v("v_tc_size_pct").get().find("23") != std::string::npos; }, 5s));
  // A separate wait, because the text changes on the key press while the redraw follows the
  // release, which can arrive later. Two keys mean at least two redraws.
  ASSERT_TRUE(tk().run_until([&] { return t.previews >= before + 2; }, 5s));
  // The font row's "Browse…" asks for a font file and stores it in the Timer's font path.
  const std::string font = dir_.path().string() + "/timer.ttf";
  std::ofstream(font) << "x";
  answer_ = font;
  // The button stands beside the font list, on its right, whole inside the row.
  const std::vector<std::string> body_rows = slaves(body);
  const auto font_row = std::find(body_rows.begin(), body_rows.end(), tk().call({"winfo", "parent", combos[1]}));
  ASSERT_NE(font_row, body_rows.end());
  // The page's buttons are drawn on a canvas, so they are found by that class. Exactly one is
  // expected in the row.
  const std::vector<std::string> buttons = find(*font_row, "Canvas");
  ASSERT_EQ(buttons.size(), 1u);
  tk().update();
  // x and y are relative to the parent. The button and the combo are compared as children of the
  // same row, so their values can be set against each other and against the row's width.
  const auto geometry = [&](const std::string& w, const char* what) {
    return std::stoi(tk().call({"winfo", what, w}));
  };
  EXPECT_GE(geometry(buttons[0], "x"), geometry(combos[1], "x") + geometry(combos[1], "width"));
  EXPECT_LE(geometry(buttons[0], "x") + geometry(buttons[0], "width"), geometry(*font_row, "width"));
  // Tk reports a width of 1 for a widget that hasn't been laid out, so this catches a button that
  // never got its space.
  EXPECT_GT(geometry(buttons[0], "width"), 1);
  // The vertical centres may differ by up to 2 px, which leaves room for rounding of odd heights.
  EXPECT_LT(std::abs(geometry(buttons[0], "y") + geometry(buttons[0], "height") / 2 -
                     (geometry(combos[1], "y") + geometry(combos[1], "height") / 2)),
            3);
  click(buttons[0]);
  ASSERT_TRUE(tk().run_until([&] { return !asks_.empty(); }, 5s));
  EXPECT_EQ(asks_[0].label, "Fonts");
  EXPECT_EQ(asks_[0].patterns, "*.[tT][tT][fF] *.[oO][tT][fF] *.[tT][tT][cC]");
  EXPECT_EQ(v("v_tc_font_path").get(), font);
  // The Timer and the text overlay each keep a font path of their own; this and the matching check
  // in the text overlay test make sure that neither chooser writes to the other's.
  EXPECT_EQ(v("v_text_font_path").get(), "");
}

TEST_F(PatternCards, TextOverlayCard) {
  CountingTab& t = *tab_;
  expect_values({{"v_text_mode", "static"},
                 {"v_text_show", "1"},
                 {"v_text_str", "QOR GENERATOR TEST"},
                 {"v_text_size", "36"},
                 {"v_text_thickness", "2"},
                 {"v_text_color", "#ffffff"},
                 {"v_text_font_path", ""},
                 {"v_text_position", "bottom_left"}});
  EXPECT_EQ(texts(slaves(t.f_text_overlay_section).at(0)),
            (std::vector<std::string>{"\u25b8", "TEXT OVERLAY (static label on any pattern)"}));
  const std::string body = expand(t.f_text_overlay_section);
  EXPECT_EQ(texts(body), (std::vector<std::string>{"Show text overlay", "Label text", "Text size px",
                                                   "Outline thickness px", "Text colour", "Font", "Position"}));
  const std::vector<std::string> combos = find(body, "TCombobox");
  // The count fixes the indices used below, where 0 is the font list and 1 the position.
  ASSERT_EQ(combos.size(), 2u);  // font, position
  EXPECT_EQ(tk().call_list({combos[1], "cget", "-values"}),
            (std::vector<std::string>{"top_left", "top_right", "bottom_left", "bottom_right", "center"}));
  // Unticking the box with a real click redraws and keeps every other value.
  int before = t.previews;
  click(with_text(body, "Show text overlay"), 8);
  ASSERT_TRUE(tk().run_until([&] { return v("v_text_show").get() == "0"; }, 5s));
  EXPECT_GT(t.previews, before);
  EXPECT_EQ(v("v_text_str").get(), "QOR GENERATOR TEST");
  // Browse… through the font row: the text overlay's own font path, then the list follows.
  const std::string font = dir_.path().string() + "/label.otf";
  std::ofstream(font) << "x";
  answer_ = font;
  before = t.previews;
  // Called directly, so this covers the handler and not the button itself.
  t._browse_text_font();
  EXPECT_EQ(v("v_text_font_path").get(), font);
  EXPECT_EQ(v("v_tc_font_path").get(), "");
  EXPECT_GT(t.previews, before);
  // Picking the first font entry empties the path again.
  const std::string first = tk().call_list({combos[0], "cget", "-values"}).at(0);
  choose(combos[0], first);
  EXPECT_EQ(v("v_text_font_path").get(), "");
}

// Each of the colour and font variables the cards took over has one control on the page.
TEST_F(PatternCards, OneControlPerVariable) {
  QORGeneratorTab& t = *tab_;
  const char* names[] = {"v_move_color", "v_tc_bg_color", "v_tc_text_color", "v_text_color", "v_logo_path",
                         "v_move_speed", "v_tc_text",     "v_text_str"};
  // Includes the entries of hidden and collapsed cards, so the result doesn't depend on the
  // pattern chosen at start-up.
  const std::vector<std::string> entries = find(t.tab_patterns, "Entry");
  for (const char* name : names) {
    const std::string var_name = v(name).name();
    // Searches for the name inside the option's value, so an entry bound with a leading "::"
    // counts too. Zero would mean a lost control and two a duplicate.
    const long n = std::count_if(entries.begin(), entries.end(), [&](const std::string& e) {
      return tk().call({e, "cget", "-textvariable"}).find(var_name) != std::string::npos;
    });
    EXPECT_EQ(n, 1) << name;
  }
  // The font paths are chosen from dropdowns, so they have no entry to count. Their rows are
  // counted by the exact label "Font" instead, each match adding 1.
  long fonts = 0;
  for (const std::string& l : find(t.tab_patterns, "TLabel"))
    fonts += tk().call({l, "cget", "-text"}) == "Font";
  EXPECT_EQ(fonts, 2) << "the Timer's and the text overlay's";
}

}  // namespace
}  // namespace qorgenerator
