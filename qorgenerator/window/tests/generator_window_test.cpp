// The generator panel in a real Tk window: notebook and pages, styles, scrolling containers
// and the wheel, cards and sections, and the font, colour, codec and frame-time rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/paths.h"
#include "qorgenerator/generator_tool.h"
#include "testing/private_display.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/tests/jobs.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"
#include "testing/window_look.h"
#include "ui/fonts.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Font sizes and the rows' heights follow the display's DPI: a 96-DPI display of the test's own.
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    tab_.reset();
    interp_.reset();
    DPI_SCALE = 1.0;
  }
  QORGeneratorTab& open() {
    tab_ = std::make_unique<QORGeneratorTab>(tk(), ".qg");
    tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
    // The tool's start-up size: the Queue & Presets page that the tests add their rows under
    // needs its own height first.
    tk().call({"wm", "geometry", ".", "1400x860"});
    tk().update();
    return *tab_;
  }
  // Mouse events reach only mapped windows: show the page that holds the test's rows.
  void show(QORGeneratorTab& t, const std::string& page) {
    t.nb.empty() ? void() : void(tk().call({t.nb, "select", page}));
    tk().update();
  }
  tk::Interp& tk() { return *interp_; }
  std::string style(const char* name, const char* option) {
    return tk().call({"ttk::style", "lookup", name, option});
  }

  qor::test::TempDir dir_{"qorgen-panel"};
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<QORGeneratorTab> tab_;
};

TEST_F(Panel, NotebookOfFourPages) {
  QORGeneratorTab& t = open();
  EXPECT_EQ(tk().call_list({t.nb, "tabs"}),
            (std::vector<std::string>{t.tab_ltc, t.tab_patterns, t.tab_avsync, t.tab_queue}));
  const std::vector<std::string> texts{"\u23f1  LTC Generator", "\u25a6  Test Patterns", "\u26a1  A/V Sync",
                                       "\u2630  Queue & Presets"};
  for (std::size_t i = 0; i < 4; ++i)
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
  // The family picked from the tool's face and the Linux fallbacks.
  const std::string family = tk::Obj::list({ui::pick_font_family(tk(), FONT)}).str();
  EXPECT_EQ(style("QGHead.TLabel", "-font"), family + " 11 bold");
  EXPECT_EQ(style("QGLabel.TLabel", "-font"), family + " 9");
  EXPECT_EQ(style("QGDim.TLabel", "-foreground"), FG_DIM);
  EXPECT_EQ(style("QGCardHead.TLabel", "-font"), family + " 9 bold");
  EXPECT_EQ(style("QG.TNotebook.Tab", "-padding"), "14 8");
  EXPECT_EQ(tk().call({"ttk::style", "map", "QG.TNotebook.Tab", "-foreground"}),
            "selected " + std::string(ACCENT));
  EXPECT_EQ(tk().call({"ttk::style", "map", "QG.Treeview", "-background"}), "selected " + std::string(SEL_BG));
  EXPECT_EQ(style("QG.Treeview", "-rowheight"), "22");
  EXPECT_EQ(style("QG.TCombobox", "-arrowcolor"), FG_DIM);
}

TEST_F(Panel, StylesFollowTheDisplayFactor) {
  DPI_SCALE = 1.5;
  open();
  EXPECT_EQ(style("QG.TNotebook.Tab", "-padding"), "21 12");
  EXPECT_EQ(style("QG.Treeview", "-rowheight"), "33");
}

TEST_F(Panel, WheelScrollsTheContainerUnderThePointerOnly) {
  QORGeneratorTab& t = open();
  // The page's own scrolling rows make way for the container under test.
  for (const std::string& w : tk().call_list({"pack", "slaves", t.tab_queue}))
    tk().call({"pack", "forget", w});
  std::string inner = t._make_scrollable(t.tab_queue);
  for (int i = 0; i < 60; ++i) {
    std::string l = inner + ".l" + std::to_string(i);
    tk().call({"ttk::label", l, "-text", "row"});
    tk().call({"pack", l});
  }
  // A host's own application-wide wheel script, there before the page shows (the pointer may be
  // over the container as it maps).
  tk().call({"bind", "all", "<Button-4>", "set ::host_wheel 1"});
  tk().call({t.nb, "select", t.tab_queue});
  tk().update();
  const std::string canvas = tk().call({"winfo", "parent", inner});
  auto top = [&] { return std::stod(tk().call_list({canvas, "yview"}).at(0)); };

  tk().call({"event", "generate", canvas, "<Enter>"});
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", -120});
  const double one = top();
  EXPECT_GT(one, 0.0);
  tk().call({canvas, "yview", "moveto", 0});
  tk().call({"event", "generate", canvas, "<Button-5>"});
  EXPECT_NEAR(top(), 3 * one, one * 0.2);
  tk().call({"event", "generate", canvas, "<Button-4>"});
  EXPECT_NEAR(top(), 0.0, 1e-9);
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", -60});
  EXPECT_NEAR(top(), 0.0, 1e-9);
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", -240});
  EXPECT_NEAR(top(), 2 * one, one * 0.2);
  tk().call({"event", "generate", canvas, "<MouseWheel>", "-delta", 180});
  EXPECT_NEAR(top(), one, one * 0.2);

  // Leaving the canvas gives the wheel back to the host.
  tk().call({"event", "generate", canvas, "<Leave>", "-rootx", 100000, "-rooty", 100000});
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
  EXPECT_TRUE(tk().call_list({"winfo", "children", t._card(t.tab_queue)}).empty());

  std::string body = t._section_header(content, "Advanced", false);
  std::string after = t._row(content);  // packed after the header
  std::string header = tk().call_list({"pack", "slaves", content}).at(1);
  EXPECT_EQ(tk().call({"winfo", "manager", body}), "");
  std::string arrow_var = tk().call({header + ".arrow", "cget", "-textvariable"});
  EXPECT_EQ(tk().call({"set", arrow_var}), "\u25b8");
  tk().call({"event", "generate", header + ".title", "<Button-1>"});
  std::vector<std::string> order = tk().call_list({"pack", "slaves", content});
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
  std::string flush_header = slaves.at(slaves.size() - 2);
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
  EXPECT_EQ(&t._installed_fonts(), &fonts);
  tk::Var& path = t.var("v_font_test");
  std::string browsed_to;
  std::string combo = t._font_row(t.tab_queue, "Font", path, [&] { path.set(browsed_to); });
  std::string shown_var = tk().call({combo, "cget", "-textvariable"});
  std::vector<std::string> values = tk().call_list({combo, "cget", "-values"});
  // The default entry names the family fontconfig really draws "Segoe UI" with here.
  platform::ProcessSpec fc;
  fc.argv = {"fc-match", "-f", "%{family[0]}", "Segoe UI"};
  const std::string DEFAULT = "App default (" + platform::run_process(fc).out + ")";
  EXPECT_EQ(values.at(0), DEFAULT);
  EXPECT_EQ(values.size(), fonts.size() + 1);
  EXPECT_EQ(tk().call({"set", shown_var}), DEFAULT);

  tk().call({"set", shown_var, fonts[0].first});
  tk().call({"event", "generate", combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(path.get(), fonts[0].second);
  path.set("");
  EXPECT_EQ(tk().call({"set", shown_var}), DEFAULT);
  path.set(fonts[0].second);
  EXPECT_EQ(tk().call({"set", shown_var}), fonts[0].first);
  // A write of the path that shows the same name leaves the dropdown's variable unwritten.
  int shown_writes = 0;
  tk().call(
      {"trace", "add", "variable", shown_var, "write", tk().command([&](const std::vector<std::string>&) {
         ++shown_writes;
         return std::string();
       })});
  path.set(fonts[0].second);
  EXPECT_EQ(shown_writes, 0);
  path.set(dir_.file("not-installed.ttf"));
  EXPECT_EQ(shown_writes, 1);
  EXPECT_EQ(tk().call({"set", shown_var}), DEFAULT);
  EXPECT_EQ(path.get(), dir_.file("not-installed.ttf"));
  path.set(fonts[0].second);
  browsed_to = dir_.file("elsewhere.ttf");
  tk().update();
  // "Browse…" stands in the list's own row.
  std::string browse;
  for (const std::string& w : tk().call_list({"pack", "slaves", tk().call({"winfo", "parent", combo})}))
    if (tk().call({"winfo", "class", w}) == "Canvas") browse = w;
  ASSERT_FALSE(browse.empty());
  tk().call({"event", "generate", browse, "<Button-1>", "-x", 3, "-y", 3});
  EXPECT_EQ(path.get(), browsed_to);
  EXPECT_EQ(tk().call({"set", shown_var}), DEFAULT);
}

TEST_F(Panel, ColourRowSwatch) {
  QORGeneratorTab& t = open();
  show(t, t.tab_queue);
  tk::Var& c = t.var("v_colour_test", "#ff0000");
  std::string swatch = t._color_row(t.tab_queue, "Line colour", c, "#00e676");
  EXPECT_EQ(tk().call({swatch, "cget", "-background"}), "#ff0000");
  // What the clip and the preview draw for the text; the field's default for a text they cannot read.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  #00ff00 ", "#00ff00"}, {"#fff", "#ffffff"},   {"#f00", "#ff0000"},   {"red", "#ff0000"},
      {"Orange", "#ffa500"},     {"00FF00", "#00ff00"}, {"##102030", "#102030"}, {"", "#00e676"},
      {"darkorange", "#00e676"}, {"#zzzzzz", "#00e676"}, {"#12345", "#00e676"}, {"red@0.5", "#00e676"}};
  for (const auto& [text, shown] : cases) {
    c.set(text);
    EXPECT_EQ(tk().call({swatch, "cget", "-background"}), shown) << text;
  }
  std::string offered;
  tk().update();
  t._choose_color = [&](const std::string& initial) {
    offered = initial;
    return std::string("#abcdef");
  };
  // The chooser opens on the colour the swatch shows.
  c.set("#zzzzzz");
  tk().call({"event", "generate", swatch, "<Button-1>"});
  EXPECT_EQ(offered, "#00e676");
  EXPECT_EQ(c.get(), "#abcdef");
  EXPECT_EQ(tk().call({swatch, "cget", "-background"}), "#abcdef");
  t._choose_color = [](const std::string&) { return std::string(); };
  tk().call({"event", "generate", swatch, "<Button-1>"});
  EXPECT_EQ(c.get(), "#abcdef");
}

TEST_F(Panel, ColourRowOpensTkColourChooser) {
  // The real chooser: a script presses its OK or Cancel button once the dialog is up.
  QORGeneratorTab& t = open();
  show(t, t.tab_queue);
  tk::Var& c = t.var("v_colour_dialog_test", "#123456");
  std::string swatch = t._color_row(t.tab_queue, "Text colour", c, "#ffffff");
  int writes = 0;
  c.trace_write([&] { ++writes; });
  tk().update();
  tk().eval_constant(
      "proc ::qgtest_press {which tries} {"
      "  if {[winfo exists .__tk__color.bot.$which]} { .__tk__color.bot.$which invoke"
      "  } elseif {$tries > 0} { after 20 [list ::qgtest_press $which [expr {$tries - 1}]] } }");
  // OK on the colour the variable holds: written again, swatch set.
  tk().eval_constant("after 20 {::qgtest_press ok 250}");
  tk().call({"event", "generate", swatch, "<Button-1>"});
  EXPECT_EQ(c.get(), "#123456");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(tk().call({swatch, "cget", "-background"}), "#123456");
  // Cancel: nothing written.
  tk().eval_constant("after 20 {::qgtest_press cancel 250}");
  tk().call({"event", "generate", swatch, "<Button-1>"});
  EXPECT_EQ(writes, 1);
  // A text that is no colour: the dialog opens on the field's default, and its Cancel writes nothing.
  c.set("#zzzzzz");
  writes = 0;
  tk().eval_constant("after 20 {::qgtest_press cancel 250}");
  tk().call({"event", "generate", swatch, "<Button-1>"});
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(c.get(), "#zzzzzz");
  EXPECT_EQ(tk().call({"winfo", "exists", ".__tk__color"}), "0");
}

TEST_F(Panel, FrameTimeLabelAndCodecRow) {
  QORGeneratorTab& t = open();
  tk::Var& fps = t.var("v_fps_test", "25");
  std::string row = t._row(t.tab_queue);
  std::string label = t._fps_ms_label(row, fps);
  EXPECT_EQ(tk().call({label, "cget", "-text"}), "1 frame = 40 ms");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"23.976", "41.71"}, {"24", "41.67"},     {"29.970", "33.37"}, {"30", "33.33"},
      {"50", "20"},        {"59.940", "16.68"}, {"60", "16.67"},     {"bogus", "40"}};
  for (const auto& [text, ms] : cases) {
    fps.set(text);
    EXPECT_EQ(tk().call({label, "cget", "-text"}), "1 frame = " + ms + " ms") << text;
  }

  tk::Var& codec = t.var("v_codec_test", "hap");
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
  codec.set("h265");
  EXPECT_EQ(tk().call({"set", shown}), "H.264 (.mp4)");
  tk().call({"set", shown, "no such label"});
  tk().call({"event", "generate", combo, "<<ComboboxSelected>>"});
  EXPECT_EQ(codec.get(), "libx264");
}

TEST_F(Panel, TextRules) {
  EXPECT_EQ(QORGeneratorTab::_safe_color(" #00e676 "), "#00e676");
  EXPECT_EQ(QORGeneratorTab::_safe_color("#00e67"), "#ffffff");
  EXPECT_EQ(QORGeneratorTab::_safe_color("#zzzzzz", "#000000"), "#000000");
  EXPECT_EQ(QORGeneratorTab::_safe_color("Pink", "#000000"), "#ffc0cb");
  EXPECT_EQ(QORGeneratorTab::_fps_key_from_label("59.940"), FpsKey::Fps59_94);
  EXPECT_EQ(QORGeneratorTab::_fps_key_from_label("59.94"), FpsKey::Fps25);
}

// ----- Render queue in the window -----

struct Box {
  std::string icon, title, text;
};

class Queue : public Panel {
 protected:
  QORGeneratorTab& open_queue() {
    QORGeneratorTab& t = open();
    t._message_box = [this](const std::string& icon, const std::string& title, const std::string& text) {
      boxes_.push_back({icon, title, text});
    };
    return t;
  }
  std::string status(QORGeneratorTab& t, const std::string& id) {
    return tk().call({t.tree_queue, "set", t._queue_rows.at(id), "status"});
  }
  std::vector<std::string> column(QORGeneratorTab& t, const std::string& col) {
    std::vector<std::string> out;
    for (const std::string& item : tk().call_list({t.tree_queue, "children", ""}))
      out.push_back(tk().call({t.tree_queue, "set", item, col}));
    return out;
  }
  RenderJob ltc(const std::string& name, double seconds = 1.0) {
    RenderJob j;
    j.kind = "ltc";
    j.label = "LTC " + name;
    j.out_path = dir_.path() / "out" / name;
    j.start = Timecode(1, 0, 0, 0, FpsKey::Fps25);
    j.duration = seconds;
    j.level = -3.0;
    j.bits = 16;
    return j;
  }
  std::vector<Box> boxes_;
};

TEST_F(Queue, PageAndRowsThroughTheLifeOfAJob) {
  QORGeneratorTab& t = open_queue();
  EXPECT_EQ(tk().call_list({t.tree_queue, "cget", "-columns"}),
            (std::vector<std::string>{"label", "status"}));
  EXPECT_EQ(tk().call({t.tree_queue, "heading", "label", "-text"}), "Job \u25be");
  EXPECT_EQ(tk().call({t.tree_queue, "heading", "status", "-text"}), "Status \u25be");
  EXPECT_EQ(tk().call({t.tree_queue, "cget", "-height"}), "10");
  EXPECT_EQ(tk().call({t._queue_menu, "entrycget", 0, "-label"}), "Cancel job");
  EXPECT_EQ(tk().call({t._queue_menu, "entrycget", 1, "-label"}), "Open output folder");

  RenderJob now = ltc("now.wav");
  t._submit_job(now);
  ASSERT_TRUE(now.id);
  EXPECT_TRUE(now.id->starts_with("LTC now.wav#"));
  EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_queue);
  EXPECT_EQ(status(t, *now.id), "Queued\u2026");
  const std::string done = "Done \u2192 " + (dir_.path() / "out" / "now.wav").string();
  ASSERT_TRUE(tk().run_until([&] { return status(t, *now.id) == done; }, 20s));
  EXPECT_EQ(testing::probe_stream((dir_.path() / "out" / "now.wav").string(), "duration", "a:0"), "1.000000");
  // A cancel of an ended job leaves its outcome.
  t._cancel_job(*now.id);
  EXPECT_EQ(status(t, *now.id), done);

  // Staged jobs wait for "Render Staged Jobs"; one cancelled meanwhile is dropped then.
  RenderJob a = ltc("a.wav"), b = ltc("b.wav"), c = ltc("c.wav");
  for (RenderJob* j : {&a, &b, &c})
    t._submit_job(*j, false);
  EXPECT_EQ(t._staged_jobs.size(), 3u);
  for (RenderJob* j : {&a, &b, &c})
    EXPECT_EQ(status(t, *j->id), "Staged");
  t._cancel_job(*b.id);
  EXPECT_EQ(status(t, *b.id), "Cancelling\u2026");
  t._render_staged();
  EXPECT_TRUE(t._staged_jobs.empty());
  EXPECT_EQ(status(t, *b.id), "Queued\u2026");
  t._render_staged();  // nothing left: nothing changes
  ASSERT_TRUE(tk().run_until([&] { return status(t, *c.id).starts_with("Done"); }, 20s));
  EXPECT_EQ(status(t, *b.id), "Cancelled");
  EXPECT_TRUE(status(t, *a.id).starts_with("Done"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out" / "b.wav"));

  // Two jobs of one label get two ids and two rows; a job without label or path still gets both.
  RenderJob x = ltc("a.wav");
  RenderJob bare;
  bare.kind = "ltc";
  t._submit_job(x, false);
  t._submit_job(bare, false);
  EXPECT_NE(*x.id, *a.id);
  EXPECT_TRUE(bare.id->starts_with("job#"));
  EXPECT_EQ(tk().call({t.tree_queue, "set", t._queue_rows.at(*bare.id), "label"}), "");
  EXPECT_FALSE(t._queue_paths.at(*bare.id).has_value());
  EXPECT_EQ(tk().call_list({t.tree_queue, "children", ""}).size(), 6u);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Queue, ThePumpAppliesEveryMessageInOrder) {
  // Messages queued before the pump runs: all applied in order (the cell shows the last), other
  // kinds dropped, an error shown even for a job without a row.
  QORGeneratorTab& t = open_queue();
  RenderJob staged = ltc("held.wav");
  t._submit_job(staged, false);
  const std::string id = *staged.id;
  RenderEngine& e = *t.render_engine();
  e._progress_q.put({id, "status", "Rendering\u2026 10%"});
  e._progress_q.put({id, "status", "Rendering\u2026 20%"});
  e._progress_q.put({id, "weird", "ignored"});
  e._progress_q.put({std::string("nobody#1"), "status", "lost"});
  e._progress_q.put({std::nullopt, "error", "no row"});
  // The worker tells the window after each message it queues; once is enough for all.
  std::thread([&e] { e.on_message(); }).join();
  ASSERT_TRUE(tk().run_until([&] { return !boxes_.empty(); }, 5s));
  EXPECT_EQ(status(t, id), "Rendering\u2026 20%");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "no row");
}

// A cancelled job's row keeps "Cancelling…" against every report of progress, whenever the worker
// posted it: before the cancel (waiting in the queue as the cancel ran), between the cancel and the
// encoder's end, or as a render that could not be stopped ran on. Its end replaces it: "Cancelled",
// or the outcome the job reached before the cancel took. Another job's progress still shows. The
// messages are laid on the page's own queue in the order each case needs, and the pump drains them.
TEST_F(Queue, ACancellingRowTakesNoProgressOnlyItsEnd) {
  QORGeneratorTab& t = open_queue();
  RenderEngine& e = *t.render_engine();
  struct Case {
    const char* name;
    std::vector<std::string> before;  // waiting in the queue as the cancel runs
    std::vector<std::string> after;   // posted after the cancel, drained in one run
    std::string shows;                // the row once they are applied
  };
  const std::string done = "Done \u2192 /out/clip.mov";
  const Case cases[] = {
      {"progress waiting as the cancel runs", {"Rendering\u2026 1%"}, {}, "Cancelling\u2026"},
      {"progress after the cancel", {}, {"Rendering\u2026 2%", "Rendering\u2026 3% \u2014 ETA 0:01"},
       "Cancelling\u2026"},
      {"both, then the start of a render that ran on", {"Rendering\u2026 1%"}, {"Rendering\u2026"},
       "Cancelling\u2026"},
      {"the end after progress", {"Rendering\u2026 5%"}, {"Rendering\u2026 6%", "Cancelled"}, "Cancelled"},
      {"an outcome reached before the cancel", {"Rendering\u2026 99%", done}, {}, done},
      {"a failure after progress", {}, {"Rendering\u2026 7%", "FAILED"}, "FAILED"},
  };
  // The worker's news of its messages, and the drain it posts, taken in one round of the event loop.
  const auto drain = [&] {
    std::thread([&e] { e.on_message(); }).join();
    tk().call({"update"});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderJob job = ltc("held.wav"), other = ltc("other.wav");
    // Staged: the worker never takes them, so every message is the test's own.
    t._submit_job(job, false);
    t._submit_job(other, false);
    const std::string id = *job.id;
    e._progress_q.put({id, "status", "Rendering\u2026"});
    drain();
    ASSERT_EQ(status(t, id), "Rendering\u2026");
    for (const std::string& text : c.before)
      e._progress_q.put({id, "status", text});
    t._cancel_job(id);
    EXPECT_EQ(status(t, id), "Cancelling\u2026");
    for (const std::string& text : c.after)
      e._progress_q.put({id, "status", text});
    e._progress_q.put({*other.id, "status", "Rendering\u2026 50%"});
    drain();
    EXPECT_EQ(status(t, id), c.shows);
    EXPECT_EQ(status(t, *other.id), "Rendering\u2026 50%");
  }
  EXPECT_TRUE(boxes_.empty());
}

// A message reaches the page as soon as the worker tells of it, with no timer between: each one,
// from another thread, is in the row by the time the UI thread has handled its next events, in the
// order they came. Told after the panel has gone, the news harms nothing.
TEST_F(Queue, EachMessageReachesThePageAsItComes) {
  QORGeneratorTab& t = open_queue();
  RenderJob staged = ltc("held.wav");
  t._submit_job(staged, false);
  const std::string id = *staged.id;
  RenderEngine& e = *t.render_engine();
  for (int i = 1; i <= 20; ++i) {
    const std::string text = "Rendering\u2026 " + std::to_string(i * 5) + "%";
    std::thread([&e, &id, text] {
      e._progress_q.put({id, "status", text});
      e.on_message();
    }).join();
    // One round of the event loop, no waiting: the post is there already.
    tk().call({"update"});
    ASSERT_EQ(status(t, id), text);
  }
  // Several at once keep their order.
  std::thread([&e] {
    for (const char* text : {"first", "second", "third"}) {
      e._progress_q.put({std::nullopt, "error", text});
      e.on_message();
    }
  }).join();
  tk().call({"update"});
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0].text + boxes_[1].text + boxes_[2].text, "firstsecondthird");
  EXPECT_FALSE(e._progress_q.get_nowait());
  boxes_.clear();
  // The news of a message after the panel has gone is dropped.
  std::shared_ptr<RenderEngine> engine = t.render_engine();
  tab_.reset();
  std::thread([engine] {
    engine->_progress_q.put({std::nullopt, "error", "late"});
    engine->on_message();
  }).join();
  tk().update();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Queue, ClosingTheWindowLeavesTheQueueRendering) {
  // The panel goes while a job renders and another waits: both are still written, and the
  // worker's reports to a queue nobody drains harm nothing.
  QORGeneratorTab& t = open_queue();
  RenderJob first = ltc("first.wav", 600.0), second = ltc("second.wav", 2.0);
  t._submit_job(first);
  t._submit_job(second);
  std::weak_ptr<RenderEngine> engine = t.render_engine();
  tab_.reset();
  interp_.reset();
  const fs::path out = dir_.path() / "out" / "second.wav";
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(out) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(testing::probe_stream(out.string(), "duration", "a:0"), "2.000000");
  EXPECT_EQ(testing::probe_stream((dir_.path() / "out" / "first.wav").string(), "duration", "a:0"),
            "600.000000");
  // The worker lets go of the engine once it has taken the end mark.
  const auto gone = std::chrono::steady_clock::now() + 10s;
  while (!engine.expired() && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(engine.expired());
}

TEST_F(Queue, FailuresShowOneBoxAndCancelsReachTheRow) {
  QORGeneratorTab& t = open_queue();
  RenderJob broken = ltc("broken.wav");
  broken.bits.reset();
  t._submit_job(broken);
  ASSERT_TRUE(tk().run_until([&] { return !boxes_.empty(); }, 20s));
  EXPECT_EQ(status(t, *broken.id), "FAILED");
  EXPECT_EQ(boxes_[0].title, "QOR Generator \u2014 render failed");
  EXPECT_EQ(boxes_[0].icon, "error");
  EXPECT_NE(boxes_[0].text.find("'bits'"), std::string::npos);

  // A long LTC write cancelled from the list: "Cancelling…", then "Cancelled".
  RenderJob longer = ltc("long.wav", 3 * 3600.0);
  t._submit_job(longer);
  ASSERT_TRUE(tk().run_until([&] { return status(t, *longer.id).starts_with("Rendering\u2026 "); }, 20s));
  tk().call({t.tree_queue, "selection", "set", t._queue_rows.at(*longer.id)});
  t._cancel_selected_jobs();
  EXPECT_EQ(status(t, *longer.id), "Cancelling\u2026");
  ASSERT_TRUE(tk().run_until([&] { return status(t, *longer.id) == "Cancelled"; }, 20s));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out" / "long.wav"));
  EXPECT_EQ(boxes_.size(), 1u);
  tk().call({t.tree_queue, "selection", "set", tk::Obj::list({})});
  t._cancel_selected_jobs();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "Select one or more jobs in the queue first.");
  EXPECT_EQ(boxes_[1].title, "QOR Generator");
}

// A running render cancelled from the list: its row says "Cancelling…" on the screen while the
// encoder is given its time to stop. The encoder (a stand-in that reports progress and, asked to
// stop, takes a picture of the list before it goes) sees the same list as a picture taken once the
// row is set to "Cancelling…" again afterwards, as Pillow compares them; the row ends "Cancelled".
TEST_F(Queue, ARunningRenderSaysCancellingWhileItsEncoderStops) {
  const fs::path bin = dir_.path() / "bin", during = dir_.path() / "during.ppm", id_file = dir_.path() / "list-id";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "ffmpeg");
    script << "#!/bin/sh\ntrap 'import -window \"$(cat \"" << id_file.string() << "\")\" -depth 8 \"" << during.string()
           << "\"; exit 1' TERM\nprintf 'out_time_ms=100000\\nspeed=1x\\nprogress=continue\\n'\n"
              "while :; do sleep 0.05; done\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  QORGeneratorTab& t = open_queue();
  ::setenv("PATH", path.c_str(), 1);

  RenderJob job = testing::pattern_job(dir_.path() / "out" / "bars.mp4", 30.0);
  t._submit_job(job);
  ASSERT_TRUE(tk().run_until([&] { return status(t, *job.id).starts_with("Rendering\u2026 "); }, 20s))
      << status(t, *job.id);
  std::ofstream(id_file) << tk().call({"winfo", "id", t.tree_queue});
  tk().call({t.tree_queue, "selection", "set", t._queue_rows.at(*job.id)});
  const fs::path rendering = dir_.path() / "rendering.ppm", cancelling = dir_.path() / "cancelling.ppm";
  ASSERT_TRUE(qor::test::shoot(tk(), t.tree_queue, {}, rendering));
  t._cancel_selected_jobs();
  ASSERT_TRUE(fs::exists(during)) << "the encoder was not asked to stop";
  ASSERT_TRUE(tk().run_until([&] { return status(t, *job.id) == "Cancelled"; }, 20s)) << status(t, *job.id);
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "bars.mp4"));
  tk().call({t.tree_queue, "set", t._queue_rows.at(*job.id), "status", "Cancelling\u2026"});
  ASSERT_TRUE(qor::test::shoot(tk(), t.tree_queue, {}, cancelling));
  EXPECT_EQ(qor::test::differing_pixels(during, cancelling, 0).changed, 0);
  EXPECT_GT(qor::test::differing_pixels(during, rendering, 0).changed, 0);
}

TEST_F(Queue, SortSelectionAndTheOutputFolder) {
  QORGeneratorTab& t = open_queue();
  // Rows made straight in the list (their jobs are never queued).
  const std::vector<std::pair<std::string, std::string>> rows{{"b", "Rendering\u2026 9%"},
                                                              {"A", "Queued\u2026"},
                                                              {"a", "Rendering\u2026 42%"},
                                                              {"c", "Queued\u2026"}};
  std::vector<std::string> ids;
  for (const auto& [label, st] : rows) {
    std::string id = label + "#" + std::to_string(ids.size());
    t._queue_rows[id] = tk().call({t.tree_queue, "insert", "", "end", "-values", tk::Obj::list({label, st})});
    t._queue_paths[id] = dir_.path() / ("folder_" + label) / "clip.mp4";
    ids.push_back(id);
  }
  show(t, t.tab_queue);
  tk().call({"raise", "."});
  tk().update();
  // Real clicks on "Job ▾": ascending, descending, ascending; ties keep their order both ways.
  auto click_heading = [&](int n, const std::vector<std::string>& want) {
    const int x = std::stoi(tk().call({"winfo", "rootx", t.tree_queue})) + 20 + n;
    const int y = std::stoi(tk().call({"winfo", "rooty", t.tree_queue})) + 6;
    platform::ProcessSpec xdo;
    xdo.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"};
    xdo.timeout = 10s;
    ASSERT_EQ(platform::run_process(xdo).exit_code, 0);
    EXPECT_TRUE(tk().run_until([&] { return column(t, "label") == want; }, 5s)) << "click " << n;
  };
  click_heading(0, {"A", "a", "b", "c"});
  click_heading(1, {"c", "b", "A", "a"});
  click_heading(2, {"A", "a", "b", "c"});
  t._sort_queue_by("status");
  EXPECT_EQ(column(t, "status"), (std::vector<std::string>{"Queued\u2026", "Queued\u2026",
                                                           "Rendering\u2026 42%", "Rendering\u2026 9%"}));
  EXPECT_EQ(column(t, "label"), (std::vector<std::string>{"A", "c", "a", "b"}));
  t._sort_queue_by("status");
  EXPECT_EQ(column(t, "label"), (std::vector<std::string>{"b", "a", "A", "c"}));
  t._sort_queue_by("nosuchcolumn");  // fails to read: nothing moves, state kept
  EXPECT_EQ(t._queue_sort_col, "status");
  EXPECT_TRUE(t._queue_sort_reverse);

  // Selection in list order, whatever the click order: rows "A" (3rd) and "b" (1st).
  tk().call(
      {t.tree_queue, "selection", "set", tk::Obj::list({t._queue_rows[ids[1]], t._queue_rows[ids[0]]})});
  EXPECT_EQ(t._selected_job_ids(), (std::vector<std::string>{ids[0], ids[1]}));

  // The topmost selected job's folder, made again when gone, opened by the desktop's file
  // manager with the path as one argument (a stand-in "gio" records what it got).
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "gio") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir_.path() / "gio-argv").string()
                             << "\"\n";
  fs::permissions(bin / "gio", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  t._queue_paths[ids[0]] = dir_.path() / "it's $(x); [y]" / "clip.mp4";
  t._open_selected_job_folder();
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "it's $(x); [y]"));
  std::ifstream in(dir_.path() / "gio-argv");
  std::string argv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argv, "open\n" + (dir_.path() / "it's $(x); [y]").string() + "\n");
  EXPECT_TRUE(boxes_.empty());
  t._open_folder = [](const std::string&) { return std::string("no display"); };
  t._open_selected_job_folder();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Could not open folder:\nno display");
  // The topmost job without a path: nothing opens, even though the next one has one.
  t._queue_paths[ids[0]] = std::nullopt;
  t._open_selected_job_folder();
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(Queue, RightClickSelectsTheRowUnderThePointer) {
  QORGeneratorTab& t = open_queue();
  show(t, t.tab_queue);
  std::vector<std::string> items;
  for (const char* label : {"one", "two", "three"})
    items.push_back(
        tk().call({t.tree_queue, "insert", "", "end", "-values", tk::Obj::list({label, "Staged"})}));
  tk().update();
  tk().call({t.tree_queue, "selection", "set", tk::Obj::list({items[0], items[2]})});
  const std::vector<std::string> bbox = tk().call_list({t.tree_queue, "bbox", items[1]});
  ASSERT_EQ(bbox.size(), 4u);
  // Posting the menu is not wanted here: only the selection is checked.
  tk().call({"rename", t._queue_menu, "::real_queue_menu"});
  tk().call({"proc", t._queue_menu, "args", "{}"});
  t._on_queue_right_click(std::stoi(bbox[1]) + 2, 10, 10);
  EXPECT_EQ(tk().call_list({t.tree_queue, "selection"}), (std::vector<std::string>{items[1]}));
  t._on_queue_right_click(10000, 10, 10);  // empty space: nothing
  EXPECT_EQ(tk().call_list({t.tree_queue, "selection"}), (std::vector<std::string>{items[1]}));
  tk().call({"rename", t._queue_menu, ""});
  tk().call({"rename", "::real_queue_menu", t._queue_menu});
}

// The host's two folder fields, read by the panel as it needs them; a read of a host window that has
// gone throws.
struct FolderFields {
  std::optional<std::string> source, output;
  bool gone = false;
  GeneratorHost host() {
    return {{},
            [this]() -> std::optional<std::string> {
              if (gone) throw std::runtime_error("window gone");
              return source;
            },
            [this] { return output; }};
  }
};

TEST_F(Queue, ExportFolderFromTheHost) {
  FolderFields host;
  host.source = (dir_.path() / "Shows").string() + "/";
  host.output = (dir_.path() / "Out").string();
  const GeneratorHost offered = host.host();
  tab_ = std::make_unique<QORGeneratorTab>(tk(), ".qg", &offered);
  QORGeneratorTab& t = *tab_;
  t._message_box = [this](const std::string& icon, const std::string& title, const std::string& text) {
    boxes_.push_back({icon, title, text});
  };
  tk::Var& field = t.var("v_pat_out_dir");
  t._use_source_folder(field);
  // The source folder, gone before, is made again with the subfolder.
  EXPECT_EQ(field.get(), (dir_.path() / "Shows" / "QOR Generator").string());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Shows" / "QOR Generator"));
  t._use_source_folder(field);  // exists already: no message
  EXPECT_TRUE(boxes_.empty());
  field.set("");
  EXPECT_EQ(t._resolve_export_dir(field), (dir_.path() / "Out").string());
  field.set("  /renders/x  ");
  EXPECT_EQ(t._resolve_export_dir(field), "/renders/x");

  host.source = "   ";
  field.set("");
  t._use_source_folder(field);
  EXPECT_EQ(field.get(), (dir_.path() / "Out" / "QOR Generator").string());
  host.gone = true;  // a failing read counts as empty
  field.set("kept");
  host.output = std::nullopt;
  t._use_source_folder(field);
  EXPECT_EQ(field.get(), "kept");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "QOR Generator");
  EXPECT_EQ(boxes_[0].icon, "warning");
  EXPECT_EQ(boxes_[0].text, "QOR Convert has no source/output folder set yet.");

  // A folder that cannot be made (a file stands in the way).
  host.gone = false;
  std::ofstream(dir_.path() / "file") << "x";
  host.source = (dir_.path() / "file").string();
  t._use_source_folder(field);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_TRUE(boxes_[1].text.starts_with("Could not create folder:\n")) << boxes_[1].text;
  EXPECT_EQ(field.get(), "kept");

  // Without host folders, the desktop: what xdg-user-dir reports, else ~/Desktop.
  host.source = std::nullopt;
  field.set(" ");
  platform::ProcessSpec spec;
  spec.argv = {"xdg-user-dir", "DESKTOP"};
  platform::ProcessResult r = platform::run_process(spec);
  std::string want = (platform::home_dir() / "Desktop").string();
  if (r.started && r.exit_code == 0) {
    want = r.out;
    while (!want.empty() && want.back() == '\n')
      want.pop_back();
  }
  EXPECT_EQ(t._resolve_export_dir(field), want);
  tab_.reset();
}

TEST_F(Queue, FrameRateDropdownStartsAtItsDefault) {
  QORGeneratorTab& t = open_queue();
  tk::Var& fps = t.var("v_fps_default_test", "60");
  const std::string combo = t._fps_combobox(t.tab_queue, fps);
  EXPECT_EQ(fps.get(), "25");
  EXPECT_EQ(tk().call({combo, "get"}), "25");
  EXPECT_EQ(tk().call({combo, "cget", "-state"}), "readonly");
  EXPECT_EQ(tk().call_list({combo, "cget", "-values"}),
            (std::vector<std::string>{"23.976", "24", "25", "29.970", "30", "50", "59.940", "60"}));
  t._fps_combobox(t.tab_queue, fps, FpsKey::Fps29_97);
  EXPECT_EQ(fps.get(), "29.970");
  EXPECT_EQ(QORGeneratorTab::_fps_key_from_label(fps.get()), FpsKey::Fps29_97);
  for (const char* unknown : {"29.97", "", " 30"})
    EXPECT_EQ(QORGeneratorTab::_fps_key_from_label(unknown), FpsKey::Fps25) << unknown;
}

}  // namespace
}  // namespace qorgenerator
