// The generator panel in a real Tk window: notebook and pages, styles, scrolling containers
// and the wheel, cards and sections, and the font, colour, codec and frame-time rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "qorgenerator/dpi.h"
#include "qorgenerator/generator_tab.h"
#include "qorgenerator/preview_support.h"
#include "qorgenerator/tests/temp_dir.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

// Gives each test its own Tk interpreter. The tab itself is built only in `open()`, so a test can
// change `DPI_SCALE` first, or build a different tab class on the same interpreter.
class Panel : public ::testing::Test {
 protected:
  // APPDATA is set before the interpreter and any tab exist, so code that reads it finds the
  // test's temporary folder from the start.
  void SetUp() override {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    // `DPI_SCALE` is a global that tests change, so it is put back to 1.0 both before and after
    // each test.
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  // The tab was built on a reference to the interpreter, so it has to go first.
  void TearDown() override {
    tab_.reset();
    interp_.reset();
    DPI_SCALE = 1.0;
  }
  // The fixed window size gives the scrolling tests a known viewport, and `update()` runs the
  // pending layout so widgets are mapped and sized before a test sends events or reads positions.
  QORGeneratorTab& open() {
    tab_ = std::make_unique<QORGeneratorTab>(tk(), ".qg");
    tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
    tk().call({"wm", "geometry", ".", "900x500"});
    tk().update();
    return *tab_;
  }
  // Mouse events reach only mapped windows: show the page that holds the test's rows.
  void show(QORGeneratorTab& t, const std::string& page) {
    // A tab without a notebook has an empty `nb` and nothing to select.
    t.nb.empty() ? void() : void(tk().call({t.nb, "select", page}));
    tk().update();
  }
  tk::Interp& tk() { return *interp_; }
  // A ttk lookup falls back from a name such as QGHead.TLabel to its base TLabel, so this returns
  // the value in effect, not necessarily one set on the named style itself.
  std::string style(const char* name, const char* option) {
    return tk().call({"ttk::style", "lookup", name, option});
  }

  testing::TempDir dir_{"qorgen-panel"};
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<QORGeneratorTab> tab_;
};

TEST_F(Panel, NotebookOfFourPages) {
  QORGeneratorTab& t = open();
  // The tabs must come back in this order, not merely be present; the index loop below relies on
  // it too.
  EXPECT_EQ(tk().call_list({t.nb, "tabs"}),
            (std::vector<std::string>{t.tab_ltc, t.tab_patterns, t.tab_avsync, t.tab_queue}));
  const std::vector<std::string> texts{"\u23f1  LTC Generator", "\u25a6  Test Patterns", "\u26a1  A/V Sync",
                                       "\u2630  Queue & Presets"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(tk().call({t.nb, "tab", i, "-text"}), texts[static_cast<std::size_t>(i)]);
  EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_ltc);
  EXPECT_EQ(tk().call({"pack", "info", t.nb}).find("-padx 10 -pady 10") != std::string::npos, true);
  // Only the LTC page scrolls as a whole; the two option pages have their own columns.
  std::string ltc_child = tk().call_list({"winfo", "children", t.tab_ltc}).at(0);
  EXPECT_EQ(tk().call({"winfo", "class", ltc_child + ".canvas"}), "Canvas");
  for (const std::string& page : {t.tab_patterns, t.tab_avsync}) {
    std::string body = tk().call_list({"winfo", "children", page}).at(0);
    EXPECT_EQ(tk().call({"winfo", "class", body + ".paned"}), "TPanedwindow");
    EXPECT_EQ(tk().call_list({body + ".paned", "panes"}).size(), 2u);
  }
  tk().call({t.nb, "select", t.tab_patterns});
  tk().update();
  // The flag is read only after `update()`, which lets the events of the page change run; it must
  // be set on entering the patterns page and cleared on leaving it.
  EXPECT_TRUE(t._patterns_tab_active);
  tk().call({t.nb, "select", t.tab_queue});
  tk().update();
  EXPECT_FALSE(t._patterns_tab_active);
}

TEST_F(Panel, Styles) {
  open();
  EXPECT_EQ(tk().call({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(style("QG.TFrame", "-background"), BG);
  EXPECT_EQ(style("QGCard.TFrame", "-background"), CARD);
  EXPECT_EQ(style("QGHead.TLabel", "-background"), BG);
  EXPECT_EQ(style("QGHead.TLabel", "-foreground"), ACCENT);
  // Tcl braces a list element that contains a space, hence the form {Segoe UI}.
  EXPECT_EQ(style("QGHead.TLabel", "-font"), "{Segoe UI} 11 bold");
  EXPECT_EQ(style("QGLabel.TLabel", "-font"), "{Segoe UI} 9");
  EXPECT_EQ(style("QGDim.TLabel", "-foreground"), FG_DIM);
  EXPECT_EQ(style("QGCardHead.TLabel", "-font"), "{Segoe UI} 9 bold");
  EXPECT_EQ(style("TNotebook.Tab", "-padding"), "14 8");
  // The whole map is compared, so a colour added for another state would fail here as well.
  EXPECT_EQ(tk().call({"ttk::style", "map", "TNotebook.Tab", "-foreground"}),
            "selected " + std::string(ACCENT));
  EXPECT_EQ(tk().call({"ttk::style", "map", "Treeview", "-background"}), "selected " + std::string(SEL_BG));
  EXPECT_EQ(style("Treeview", "-rowheight"), "22");
  EXPECT_EQ(style("TCombobox", "-arrowcolor"), FG_DIM);
}

TEST_F(Panel, StylesFollowTheDisplayFactor) {
  // Set before `open()` so the factor is in place when the styles are made: padding 14 8 becomes
  // 21 12, and row height 22 becomes 33.
  DPI_SCALE = 1.5;
  open();
  EXPECT_EQ(style("TNotebook.Tab", "-padding"), "21 12");
  EXPECT_EQ(style("Treeview", "-rowheight"), "33");
}

TEST_F(Panel, WheelScrollsTheContainerUnderThePointerOnly) {
  QORGeneratorTab& t = open();
  std::string inner = t._make_scrollable(t.tab_queue);
  // Sixty rows are far taller than the 500 pixel window, so there is room to scroll several
  // notches.
  for (int i = 0; i < 60; ++i) {
    std::string l = inner + ".l" + std::to_string(i);
    tk().call({"ttk::label", l, "-text", "row"});
    tk().call({"pack", l});
  }
  tk().call({t.nb, "select", t.tab_queue});
  tk().update();
  const std::string canvas = tk().call({"winfo", "parent", inner});
  // Reads the first yview fraction: 0 at the top, growing as the content scrolls down.
  auto top = [&] { return std::stod(tk().call_list({canvas, "yview"}).at(0)); };
  // A host's own application-wide wheel script.
  tk().call({"bind", "all", "<Button-4>", "set ::host_wheel 1"});

  // The wheel works only once the pointer has entered the canvas, so Enter comes before the first
  // wheel event.
  tk().call({"event", "generate", canvas, "<Enter>"});
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", -120});
  // One notch of 120 is the unit for the checks that follow; a negative delta scrolls down.
  const double one = top();
  EXPECT_GT(one, 0.0);
  tk().call({canvas, "yview", "moveto", 0});
  tk().call({"event", "generate", canvas, "<Button-5>"});
  // A Button-5 press moves as far as three notches; the Button-4 press after it undoes exactly
  // that and lands on 0.
  EXPECT_NEAR(top(), 3 * one, one * 0.2);
  tk().call({"event", "generate", canvas, "<Button-4>"});
  EXPECT_NEAR(top(), 0.0, 1e-9);
  // Deltas count in whole notches, with the remainder dropped: -60 is half a notch and moves
  // nothing, -240 moves two down, and 180 is one and a half, so it moves one back up, from two
  // notches to one.
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", -60});
  EXPECT_NEAR(top(), 0.0, 1e-9);
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", -240});
  EXPECT_NEAR(top(), 2 * one, one * 0.2);
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", 180});
  EXPECT_NEAR(top(), one, one * 0.2);

  // Leaving the canvas gives the wheel back to the host.
  tk().call({"event", "generate", canvas, "<Leave>", "-rootx", 100000, "-rooty", 100000});
  // The host's Button-4 script must return word for word, and Button-5, which had none, must end
  // up empty again.
  EXPECT_EQ(tk().call({"bind", "all", "<Button-4>"}), "set ::host_wheel 1");
  EXPECT_EQ(tk().call({"bind", "all", "<Button-5>"}), "");
  const double before = top();
  tk().call({"event", "generate", canvas, "<Button-5>"});
  EXPECT_EQ(top(), before);
}

TEST_F(Panel, CardsAndCollapsibleSections) {
  QORGeneratorTab& t = open();
  std::string content = t._card(t.tab_queue, "Presets");
  std::string title = tk().call_list({"winfo", "children", content}).at(0);
  EXPECT_EQ(tk().call({title, "cget", "-style"}), "QGCardHead.TLabel");
  EXPECT_EQ(tk().call({title, "cget", "-text"}), "Presets");
  // A card made without a title has no label, so its content starts with no children.
  EXPECT_TRUE(tk().call_list({"winfo", "children", t._card(t.tab_queue)}).empty());

  std::string body = t._section_header(content, "Advanced", false);
  // This row gives the section something to be wrongly placed behind: when opened, the body must
  // go directly under its header, not to the end of the card.
  std::string after = t._row(content);  // packed after the header
  // Index 0 is the card's title, so the header is at 1.
  std::string header = tk().call_list({"pack", "slaves", content}).at(1);
  // An empty manager means the body exists but is not packed, which is how a closed section looks.
  EXPECT_EQ(tk().call({"winfo", "manager", body}), "");
  std::string arrow_var = tk().call({header + ".arrow", "cget", "-textvariable"});
  EXPECT_EQ(tk().call({"set", arrow_var}), "\u25b8");
  // The click goes to the title label here and to the header frame further down; both have to
  // toggle the section.
  tk().call({"event", "generate", header + ".title", "<Button-1>"});
  std::vector<std::string> order = tk().call_list({"pack", "slaves", content});
  // Title, header, body and the later row, in that order.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[1], header);
  EXPECT_EQ(order[2], body);
  EXPECT_EQ(order[3], after);
  EXPECT_EQ(tk().call({"set", arrow_var}), "\u25be");
  tk().call({"event", "generate", header, "<Button-1>"});
  EXPECT_EQ(tk().call({"winfo", "manager", body}), "");
  std::string flush = tk().call_list({"pack", "slaves", content}).size() > 0
                          ? t._section_header(content, "Flush", true, 0)
                          : "";
  std::vector<std::string> slaves = tk().call_list({"pack", "slaves", content});
  // A section that starts open packs its header and then its body, so these are the last two
  // slaves of the card.
  std::string flush_header = slaves.at(slaves.size() - 2);
  // The trailing space makes 0 the whole padding value; Tk would show an uneven pair in braces.
  EXPECT_NE(tk().call({"pack", "info", flush_header}).find("-pady 0 "), std::string::npos);
  EXPECT_EQ(slaves.back(), flush);
}

TEST_F(Panel, EntriesAndButtons) {
  QORGeneratorTab& t = open();
  show(t, t.tab_queue);
  tk::Var& v = t.var("v_test", "abc");
  std::string e = t._labeled_entry(t.tab_queue, "Name", v);
  EXPECT_EQ(tk().call({"winfo", "class", e}), "Entry");
  EXPECT_EQ(tk().call({e, "cget", "-width"}), "12");
  EXPECT_EQ(tk().call({e, "cget", "-background"}), CARD2);
  EXPECT_EQ(tk().call({e, "cget", "-insertbackground"}), ACCENT);
  EXPECT_EQ(tk().call({e, "get"}), "abc");
  int clicks = 0;
  RoundButton& b = t._btn(
      t.tab_queue, "Go", [&] { ++clicks; }, true);
  EXPECT_EQ(b.text(), "Go");
  // The test packs the button itself, and the update that follows maps it, since a click on an
  // unmapped widget would not arrive.
  tk().call({"pack", b.path()});
  tk().update();
  tk().call({"event", "generate", b.path(), "<Button-1>", "-x", 5, "-y", 5});
  tk().update();
  EXPECT_EQ(clicks, 1);
}

TEST_F(Panel, FontRowFollowsItsVariable) {
  QORGeneratorTab& t = open();
  show(t, t.tab_queue);
  const FontList& fonts = t._installed_fonts();
  if (fonts.empty()) GTEST_SKIP() << "no font files installed";
  // Comparing addresses shows that a second call returns the same list rather than a new scan.
  EXPECT_EQ(&t._installed_fonts(), &fonts);
  tk::Var& path = t.var("v_font_test");
  // Captured by reference and still empty here; it gets its path just before the browse click.
  std::string browsed_to;
  std::string combo = t._font_row(t.tab_queue, "Font", path, [&] { path.set(browsed_to); });
  std::string shown_var = tk().call({combo, "cget", "-textvariable"});
  std::vector<std::string> values = tk().call_list({combo, "cget", "-values"});
  EXPECT_EQ(values.at(0), "App default (Segoe UI)");
  // One more than the installed fonts, for the app default entry at the top.
  EXPECT_EQ(values.size(), fonts.size() + 1);
  EXPECT_EQ(tk().call({"set", shown_var}), "App default (Segoe UI)");

  tk().call({"set", shown_var, fonts[0].first});
  // Setting the text variable from a script does not raise this event, so the test sends it to
  // stand in for a user's choice. Only then is the label turned into a font path.
  tk().call({"event", "generate", combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(path.get(), fonts[0].second);
  // Now the other direction: changing the path variable must update the shown label, with an empty
  // path shown as the app default.
  path.set("");
  EXPECT_EQ(tk().call({"set", shown_var}), "App default (Segoe UI)");
  path.set(fonts[0].second);
  EXPECT_EQ(tk().call({"set", shown_var}), fonts[0].first);
  browsed_to = dir_.file("elsewhere.ttf");
  tk().update();
  // The font row was packed last on the page, and its browse button is the first widget packed in
  // that row.
  std::string browse =
      tk().call_list({"pack", "slaves", tk().call_list({"pack", "slaves", t.tab_queue}).back()}).at(0);
  tk().call({"event", "generate", browse, "<Button-1>", "-x", 3, "-y", 3});
  EXPECT_EQ(path.get(), browsed_to);
  // A path outside the installed list has no label of its own, so the combo shows the app default
  // while the variable keeps the path.
  EXPECT_EQ(tk().call({"set", shown_var}), "App default (Segoe UI)");
}

TEST_F(Panel, ColourRowSwatch) {
  QORGeneratorTab& t = open();
  show(t, t.tab_queue);
  tk::Var& c = t.var("v_colour_test", "#ff0000");
  std::string swatch = t._color_row(t.tab_queue, "Line colour", c);
  EXPECT_EQ(tk().call({swatch, "cget", "-background"}), "#ff0000");
  // Blanks around the text are ignored. Anything not of the form # plus six characters shows
  // white: the short #fff, empty text, and digits without the #.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  #00ff00 ", "#00ff00"}, {"#fff", "#ffffff"}, {"", "#ffffff"}, {"00ff00", "#ffffff"}};
  for (const auto& [text, shown] : cases) {
    c.set(text);
    EXPECT_EQ(tk().call({swatch, "cget", "-background"}), shown) << text;
  }
  c.set("#123456");
  c.set("#zzzzzz");  // the right form, but no colour: the swatch keeps its colour
  EXPECT_EQ(tk().call({swatch, "cget", "-background"}), "#123456");
  std::string offered;
  tk().update();
  // Replaces the colour dialog, which would otherwise wait for a user, and records the colour it
  // was offered.
  t._choose_color = [&](const std::string& initial) {
    offered = initial;
    return std::string("#abcdef");
  };
  tk().call({"event", "generate", swatch, "<Button-1>"});
  // The dialog is offered the variable's text, not the #123456 the swatch still shows.
  EXPECT_EQ(offered, "#zzzzzz");
  EXPECT_EQ(c.get(), "#abcdef");
  // An empty answer stands for a cancelled dialog and must leave the variable alone.
  t._choose_color = [](const std::string&) { return std::string(); };
  tk().call({"event", "generate", swatch, "<Button-1>"});
  EXPECT_EQ(c.get(), "#abcdef");
}

TEST_F(Panel, FrameTimeLabelAndCodecRow) {
  QORGeneratorTab& t = open();
  tk::Var& fps = t.var("v_fps_test", "25");
  std::string row = t._row(t.tab_queue);
  std::string label = t._fps_ms_label(row, fps);
  EXPECT_EQ(tk().call({label, "cget", "-text"}), "1 frame = 40 ms");
  // The figure is 1000 / fps to two decimals with trailing zeros dropped: 1000 / 23.976 gives
  // 41.71, and 1000 / 50 gives plain 20. Text that is no known rate counts as 25 fps, hence 40.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"23.976", "41.71"}, {"24", "41.67"},     {"29.970", "33.37"}, {"30", "33.33"},
      {"50", "20"},        {"59.940", "16.68"}, {"60", "16.67"},     {"bogus", "40"}};
  for (const auto& [text, ms] : cases) {
    fps.set(text);
    EXPECT_EQ(tk().call({label, "cget", "-text"}), "1 frame = " + ms + " ms") << text;
  }

  tk::Var& codec = t.var("v_codec_test", "hap");
  // Leaves out the last choice, so the row offers five codecs while the table behind it knows
  // more.
  std::vector<Label> choices(CODEC_CHOICES.begin(), CODEC_CHOICES.end() - 1);
  std::string combo = t._codec_row(t.tab_queue, "Codec", codec, choices);
  std::string shown = tk().call({combo, "cget", "-textvariable"});
  EXPECT_EQ(tk().call({"set", shown}), "HAP (.mov, alpha-capable)");
  EXPECT_EQ(tk().call_list({combo, "cget", "-values"}).size(), 5u);
  tk().call({"set", shown, "ProRes 4444 (.mov, alpha-capable)"});
  tk().call({"event", "generate", combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(codec.get(), "prores_ks");
  codec.set("png");  // the whole table names it, though this row does not offer it
  EXPECT_EQ(tk().call({"set", shown}), "PNG \u2014 still frame (.png, alpha-capable)");
  // A codec the table does not know is shown as H.264, and an unknown label likewise selects
  // libx264.
  codec.set("h265");
  EXPECT_EQ(tk().call({"set", shown}), "H.264 (.mp4)");
  tk().call({"set", shown, "no such label"});
  tk().call({"event", "generate", combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(codec.get(), "libx264");
}

TEST_F(Panel, TextRules) {
  EXPECT_EQ(QORGeneratorTab::_safe_color(" #00e676 "), "#00e676");
  EXPECT_EQ(QORGeneratorTab::_safe_color("#00e67"), "#ffffff");
  // Only the form is checked, not the digits, so this passes through unchanged, while the
  // five-digit text above it becomes white.
  EXPECT_EQ(QORGeneratorTab::_safe_color("#zzzzzz"), "#zzzzzz");
  EXPECT_EQ(QORGeneratorTab::_fps_key_from_label("59.940"), FpsKey::Fps59_94);
  // Labels must match exactly: without its final zero, 59.94 is unknown and falls back to 25 fps.
  EXPECT_EQ(QORGeneratorTab::_fps_key_from_label("59.94"), FpsKey::Fps25);
}

// Keeps the messages that the tab's poll hands to `_on_progress`, in order of arrival, so a test
// can inspect them.
class Recording : public QORGeneratorTab {
 public:
  using QORGeneratorTab::QORGeneratorTab;
  std::vector<ProgressMessage> seen;

 protected:
  void _on_progress(const ProgressMessage& m) override { seen.push_back(m); }
};

TEST_F(Panel, WorkerReportsThroughThePoll) {
  // A local object, so it is destroyed before `TearDown` deletes the interpreter it uses.
  Recording r(tk(), ".rec");
  r.submit({"job1", "pattern", [](const ProgressReport& report) { report({"job1", "progress", 50}); }});
  // The exception must reach the window as an error message carrying its text, without ending the
  // worker.
  r.submit({"job2", "pattern", [](const ProgressReport&) { throw std::runtime_error("boom"); }});
  // Runs the Tk event loop while waiting, because the poll that delivers messages is driven by it;
  // a plain sleep would never see them.
  ASSERT_TRUE(tk().run_until([&] { return r.seen.size() == 2; }, 5s));
  // The order is fixed: one worker takes jobs first in, first out, so job1's message precedes
  // job2's.
  EXPECT_EQ(r.seen[0].kind, "progress");
  EXPECT_EQ(r.seen[0].payload, 50);
  EXPECT_EQ(r.seen[1].job_id, "job2");
  EXPECT_EQ(r.seen[1].kind, "error");
  EXPECT_EQ(r.seen[1].payload, "boom");
}

}  // namespace
}  // namespace qorgenerator
