// The A/V Sync page in a real window at the tool's start-up size: its cards, texts and defaults,
// the offset spin box, the drop target handing clips to the sync checker, the job it builds and
// refuses, and a clip rendered from it through the real queue, read back with ffprobe and
// measured with ffmpeg's signalstats and silencedetect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/text_helpers.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "qorgenerator/tests/x_input.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/window/sync_check_window.h"
#include "qorgenerator/window/window_entry.h"
#include "testing/window_look.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts the preview redraws the page asks for.
class DrawCountingTab : public QORGeneratorTab {
 public:
  using QORGeneratorTab::QORGeneratorTab;
  // The count stands in for the drawing: the base method is not called, so the tests see how often
  // a redraw is asked for, not what it would paint.
  void _draw_av_preview() override { ++draws; }
  int draws = 0;
};

// Fixture for the page. Whatever a test wants true of tkdnd (loaded, absent, or present in name
// only) must be arranged before open_page(), because the page picks its hint and its drop binding
// while it is being built. The tab exists only after open_page(), so the helpers that read tab_
// must not run earlier.
class AvSyncPage : public testing::PanelTest<DrawCountingTab> {
 protected:
  // The page's clicks land on windows that are wholly on screen.
  AvSyncPage() : PanelTest("qorgen-avsync") { click_needs_whole_ = true; }
  // The update after the tab is selected lets Tk map and lay out the page; widths, screen
  // positions and real clicks mean nothing before that.
  DrawCountingTab& open_page() {
    open();
    tk().call({tab_->nb, "select", tab_->tab_avsync});
    tk().update();
    return *tab_;
  }
  // Every window below `root` (itself included) whose "-text" is `text`.
  std::vector<std::string> texts_below(const std::string& root, const std::string& text) {
    std::vector<std::string> out;
    // A std::function rather than a plain lambda, because the walk has to call itself by name.
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
      // Frames, canvases and other widgets without a "-text" option make cget raise an error. It
      // is swallowed here so that the walk still goes on to their children.
      try {
        if (tk().call({w, "cget", "-text"}) == text) out.push_back(w);
      } catch (const tk::Error&) {
      }
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        walk(c);
    };
    walk(root);
    return out;
  }
  // The drawn button below `root` that shows `text`.
  std::string drawn_button(const std::string& root, const std::string& text) {
    // The return type is spelled out because the last return is an empty brace, from which none
    // could be deduced. The walk is depth first and ends at the first match, returning the path of
    // the canvas; an empty string means that no canvas shows the text.
    std::function<std::string(const std::string&)> walk = [&](const std::string& w) -> std::string {
      // These buttons are canvases with their caption as a text item, so "cget -text" cannot find
      // them and each item has to be asked for its type and text.
      if (tk().call({"winfo", "class", w}) == "Canvas")
        for (const std::string& id : tk().call_list({w, "find", "all"}))
          if (tk().call({w, "type", id}) == "text" && tk().call({w, "itemcget", id, "-text"}) == text)
            return w;
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        if (std::string found = walk(c); !found.empty()) return found;
      return {};
    };
    return walk(root);
  }
  // What tkdnd does with a drop: the card's binding script with %D replaced by the data as one word.
  void drop(const std::string& data) {
    // The one-element list quotes the data so that spaces, braces or brackets in it stay a single
    // argument: "/a b.mov" goes in as "{/a b.mov}". The outer list is the map itself and its
    // quoting is used up by "string map". The script then runs at global level, where Tk runs its
    // bindings.
    tk().call({"uplevel", "#0",
               tk().call({"string", "map", tk::Obj::list({"%D", tk::Obj::list({data})}),
                          tk().call({"bind", tab_->av_import_card, "<<Drop>>"})})});
  }
};

TEST_F(AvSyncPage, LayoutTextsAndDefaults) {
  // As the stand-alone program starts: tkdnd first, where it is installed (it is here).
  ASSERT_TRUE(load_tkdnd(tk()));
  // Must follow the loading of tkdnd, since an already built page would show the other hint.
  DrawCountingTab& t = open_page();
  const std::string page = t.tab_avsync;
  for (const char* text :
       {"IMPORT EXISTING VIDEO (check sync)",
        "A/V SYNC TEST \u2014 BEEP + FLASH",
        "SYNC OFFSET (CALIBRATION TEST)",
        "LOGO",
        "Resolution",
        "Frame rate",
        "Duration (HH:MM:SS)",
        "Flash interval (s)",
        "Beep frequency (Hz)",
        "Beep duration (s)",
        "Audio offset (frames)",
        "Keep default",
        "Custom",
        "Remove",
        "Scale %",
        "Opacity %",
        "Padding px",
        "Position",
        "File name",
        "Codec",
        "Export folder",
        "Play the beep through the system's default output device while previewing",
        "Tip: drag the logo directly on the preview to position it freely \u2014 the dropdown switches to "
        "\"custom_xy\" automatically.",
        "Live approximation of the reticle, frame-accurate flash and beep pulse \u2014 not an actual "
        "rendered "
        "frame. Use \"Generate Now\" for the real clip."}) {
    // Exactly one match, so a text that is missing and a text shown twice both fail. The
    // comparison is by whole text, and a label with a single changed character counts as missing.
    EXPECT_EQ(texts_below(page, text).size(), 1u) << text;
  }
  // The clip sounds a positive offset's beep after the flash (measured below), and the hint says so.
  EXPECT_EQ(
      texts_below(page,
                  "+ = beep plays that many frames AFTER (behind) the flash \u00b7 - = beep plays that many "
                  "frames BEFORE (ahead of) it. Baked into the render and burned into the frame as a "
                  "readable label, for a known-offset calibration clip instead of guessing.")
          .size(),
      1u);
  // With tkdnd loaded the card takes drops and says so.
  EXPECT_EQ(tk().call({t._avsync_drop_hint, "cget", "-text"}), "Or drag a video file onto this card.");
  // Asked without a script, "bind" returns the one that is bound; an empty answer means that the
  // card takes no drops.
  EXPECT_FALSE(tk().call({"bind", t.av_import_card, "<<Drop>>"}).empty());
  const std::pair<const char*, const char*> defaults[] = {{"v_av_w", "1920"},
                                                          {"v_av_h", "1080"},
                                                          {"v_av_fps", "25"},
                                                          {"v_av_dur", "00:01:00"},
                                                          {"v_av_interval", "1.0"},
                                                          {"v_av_beep_freq", "1000"},
                                                          {"v_av_beep_dur", "0.04"},
                                                          {"v_av_offset", "0"},
                                                          {"v_av_audio_out", "0"},
                                                          {"v_av_logo_mode", "default"},
                                                          {"v_av_logo_path", ""},
                                                          {"v_av_logo_scale", "33"},
                                                          {"v_av_logo_opacity", "100"},
                                                          {"v_av_logo_padding", "24"},
                                                          {"v_av_logo_pos", "bottom_right"},
                                                          {"v_av_out_dir", ""},
                                                          {"v_av_out_name", "avsync_test"},
                                                          {"v_av_codec", "libx264"}};
  // Values are compared as text, just as the fields hold them, so "1.0" and "1" would differ here.
  for (const auto& d : defaults)
    EXPECT_EQ(v(d.first).get(), d.second) << d.first;
  EXPECT_EQ(t.v_av_logo_custom_x, 0.85);
  EXPECT_EQ(t.v_av_logo_custom_y, 0.85);
  EXPECT_EQ(tk().call_list({t.cb_av_logo_pos, "cget", "-values"}),
            (std::vector<std::string>{"top_left", "top_right", "bottom_left", "bottom_right", "center",
                                      "custom_xy"}));
  // Read-only means that the user can choose from the list but cannot type a position that does
  // not exist.
  EXPECT_EQ(tk().call({t.cb_av_logo_pos, "cget", "-state"}), "readonly");
  // The codec box offers five codecs, never the still image.
  const std::string codec_box =
      tk().call_list({"winfo", "children", tk().call({"winfo", "parent", texts_below(page, "Codec").at(0)})})
          .back();
  // The box was looked up as the last child of the row that holds the "Codec" label. A widget
  // created after it in the same row would be picked up instead and break this check.
  EXPECT_EQ(tk().call_list({codec_box, "cget", "-values"}),
            (std::vector<std::string>{"H.264 (.mp4)", "ProRes 4444 (.mov, alpha-capable)",
                                      "HAP (.mov, alpha-capable)", "HAP Q (.mov)", "DXV 3 (.mov)"}));
  EXPECT_EQ(tk().call({codec_box, "get"}), "H.264 (.mp4)");
  // Setting a ttk combobox from a script changes its text but does not send <<ComboboxSelected>>,
  // so the next call sends the event that a choice by the user would cause.
  tk().call({codec_box, "set", "HAP Q (.mov)"});
  tk().call({"event", "generate", codec_box, "<<ComboboxSelected>>"});
  tk().update();
  // The variable carries the codec's key, not the text shown in the box: "HAP Q (.mov)" becomes
  // "hap_q". The job is later built from this key.
  EXPECT_EQ(v("v_av_codec").get(), "hap_q");
  // The preview canvas fills the right pane of the window at its start-up size.
  EXPECT_GT(std::stoi(tk().call({"winfo", "width", t.av_preview_canvas})), 480);
  // Nothing in building the page or choosing a codec may raise a message box.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(AvSyncPage, OffsetSpinboxAndFrameTime) {
  DrawCountingTab& t = open_page();
  // Tk reports the bounds of a spin box as floating-point text, hence "-100.0" although the field
  // counts whole frames.
  EXPECT_EQ(tk().call({t.av_offset_spin, "cget", "-from"}), "-100.0");
  EXPECT_EQ(tk().call({t.av_offset_spin, "cget", "-to"}), "100.0");
  // The arrows stop at the bounds and each step redraws at once.
  v("v_av_offset").set("98");
  // Taken after the variable was set, so that this write is not counted as a redraw of the arrows.
  const int before = t.draws;
  // From 98 the four presses give 99, 100, 100, 100: the value must stop at the bound, not wrap
  // round to -100.
  for (int i = 0; i < 4; ++i)
    tk().call({t.av_offset_spin, "invoke", "buttonup"});
  EXPECT_EQ(v("v_av_offset").get(), "100");
  v("v_av_offset").set("-99");
  // The same at the lower end: -99 goes to -100 and the two further presses leave it there.
  for (int i = 0; i < 3; ++i)
    tk().call({t.av_offset_spin, "invoke", "buttondown"});
  EXPECT_EQ(v("v_av_offset").get(), "-100");
  // A lower bound, not an exact count: seven presses and one direct write of the variable lie
  // between the two readings.
  EXPECT_GE(t.draws, before + 4);
  // Real clicks on the up arrow stop at 100 too.
  v("v_av_offset").set("99");
  // The width is read from the laid-out widget because the arrows sit at its right edge. Five
  // pixels in from that edge and four down from the top is the upper arrow of the two.
  const int spin_w = std::stoi(tk().call({"winfo", "width", t.av_offset_spin}));
  for (int i = 0; i < 2; ++i)
    click(t.av_offset_spin, spin_w - 5, 4);
  EXPECT_EQ(v("v_av_offset").get(), "100");
  // A typed value stays as typed.
  v("v_av_offset").set("250");
  tk().update();
  // 250 lies outside the range of -100 to 100; the bounds hold back the arrows only and must not
  // clamp what the field already contains.
  EXPECT_EQ(tk().call({t.av_offset_spin, "get"}), "250");

  // The label is found by its text at the default 25 fps (1000 / 25 = 40) and kept by its path,
  // since the text changes with each rate below.
  const std::string label = texts_below(t.tab_avsync, "1 frame = 40 ms").at(0);
  // The fractional rates are what makes the rounding visible: 1000 / 29.97 is 33.367 and shows as
  // 33.37, while 30 fps gives 33.33. Whole results such as 40 and 20 carry no decimals.
  const std::pair<FpsKey, const char*> rates[] = {
      {FpsKey::Fps23_976, "1 frame = 41.71 ms"}, {FpsKey::Fps24, "1 frame = 41.67 ms"},
      {FpsKey::Fps25, "1 frame = 40 ms"},        {FpsKey::Fps29_97, "1 frame = 33.37 ms"},
      {FpsKey::Fps30, "1 frame = 33.33 ms"},     {FpsKey::Fps50, "1 frame = 20 ms"},
      {FpsKey::Fps59_94, "1 frame = 16.68 ms"},  {FpsKey::Fps60, "1 frame = 16.67 ms"}};
  for (const auto& r : rates) {
    const std::string shown = _fps_choice_label(r.first);
    // The field holds the label of the rate, so the test writes what _fps_choice_label() returns
    // and not the enum's value.
    v("v_av_fps").set(shown);
    tk().update();
    EXPECT_EQ(tk().call({label, "cget", "-text"}), r.second) << shown;
  }
}

TEST_F(AvSyncPage, LogoTracesRedrawAndBrowse) {
  DrawCountingTab& t = open_page();
  // "abc" is no valid number for three of these fields, yet each write must still redraw exactly
  // once: the trace fires on the write, whatever the value is, and the redraw request must survive
  // a half-typed entry.
  for (const char* name :
       {"v_av_logo_path", "v_av_logo_scale", "v_av_logo_opacity", "v_av_logo_padding", "v_av_logo_pos"}) {
    const int before = t.draws;
    v(name).set("abc");
    EXPECT_EQ(t.draws, before + 1) << name;
  }
  // The mode has no trace: only its buttons redraw.
  int before = t.draws;
  // Writing the variable alone does nothing to the count, so code that changes the mode without
  // its buttons has to ask for the redraw itself.
  v("v_av_logo_mode").set("none");
  EXPECT_EQ(t.draws, before);
  // "invoke" does what a click does: it sets the variable to the button's value and then runs the
  // button's command.
  tk().call({t.rb_av_logo_mode.at("custom"), "invoke"});
  EXPECT_EQ(v("v_av_logo_mode").get(), "custom");
  EXPECT_EQ(t.draws, before + 1);

  std::string answer;
  // Replaces the file dialog, which would otherwise wait for a user. `answer` is captured by
  // reference, so the test changes the reply between calls; it starts empty, which is how a
  // cancelled dialog answers.
  t._choose_file = [&](const std::string&, const std::string& label, const std::string& patterns) {
    EXPECT_EQ(label, "Images");
    // Both cases of each letter are listed, so that a file named LOGO.PNG is offered as well as
    // logo.png.
    EXPECT_EQ(patterns, "*.[pP][nN][gG] *.[sS][vV][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG]");
    return answer;
  };
  v("v_av_logo_path").set("/keep.png");
  before = t.draws;
  t._browse_av_logo();
  // A cancelled dialog must leave the old path alone and cause no redraw.
  EXPECT_EQ(v("v_av_logo_path").get(), "/keep.png");
  EXPECT_EQ(t.draws, before);
  answer = "/picked logo.png";
  t._browse_av_logo();
  EXPECT_EQ(v("v_av_logo_path").get(), "/picked logo.png");
  // Two redraws, where a plain write of the path gives one as checked above: the browse causes one
  // more besides the path's trace.
  EXPECT_EQ(t.draws, before + 2);
}

// The wheel turned with the pointer on the logo's Position dropdown, as a user scrolls the page past
// it: the page scrolls, and the dropdown keeps "bottom_right". X11's buttons 5 and 4 come from the
// server; the <MouseWheel> of other systems goes to the window with the keyboard focus. A click on
// the dropdown still opens its list, and a choice there still takes.
TEST_F(AvSyncPage, TheWheelOverADropdownScrollsThePageAndLeavesItsChoice) {
  DrawCountingTab& t = open_page();
  const std::string cb = t.cb_av_logo_pos;
  // The column's content (the window its canvas scrolls) and the canvas.
  std::string inner = cb, canvas = tk().call({"winfo", "parent", cb});
  // The class alone is not enough to stop at, because other widgets of the page are canvases too;
  // the path must also end in ".canvas".
  while (!(tk().call({"winfo", "class", canvas}) == "Canvas" && canvas.ends_with(".canvas"))) {
    inner = canvas;
    canvas = tk().call({"winfo", "parent", canvas});
  }
  // "yview" returns the top and bottom of the visible part as fractions of the whole column; a
  // larger first value means that the page is scrolled further down.
  const auto top = [&] { return std::stod(tk().call_list({canvas, "yview"}).at(0)); };
  const auto number = [&](const char* what, const std::string& w) {
    return std::stod(tk().call({"winfo", what, w}));
  };
  // The view half way down the column, where it scrolls both ways, with the dropdown in it.
  const std::vector<std::string> view = tk().call_list({canvas, "yview"});
  // Centres the view: if it shows 0.6 of the column, the top goes to (1 - 0.6) / 2 = 0.2 and the
  // view covers 0.2 to 0.8, which leaves room to scroll either way.
  tk().call({canvas, "yview", "moveto", (1.0 - (std::stod(view.at(1)) - std::stod(view.at(0)))) / 2});
  tk().update();
  const double cb_y = number("rooty", cb) - number("rooty", canvas);
  // The whole dropdown has to be inside the visible part. With it cut off or scrolled out, the
  // pointer would rest on something else and the wheel checks would pass without testing anything.
  ASSERT_TRUE(cb_y > 0 && cb_y + number("height", cb) < number("height", canvas))
      << "the dropdown stands at " << cb_y << " in the " << number("height", canvas) << " pixels of the view";
  ASSERT_EQ(v("v_av_logo_pos").get(), LOGO_BOTTOM_RIGHT);
  const double start = top();
  // At 0 the later scroll up could not move the page, and its check would fail for the wrong
  // reason.
  ASSERT_GT(start, 0.0) << "the column does not scroll up from here";

  ASSERT_TRUE(qor::test::wheel_over(tk(), cb, true));
  const double down = top();
  EXPECT_GT(down, start) << "the page did not scroll down";
  EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_BOTTOM_RIGHT);
  // Back to the same place, so that the upward turn is measured against `start` too and the
  // dropdown is under the pointer again.
  tk().call({canvas, "yview", "moveto", start});
  tk().update();
  ASSERT_TRUE(qor::test::wheel_over(tk(), cb, false));
  EXPECT_LT(top(), start) << "the page did not scroll up";
  EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_BOTTOM_RIGHT);

  // <MouseWheel>, with the pointer on the dropdown and the keyboard focus in it.
  tk().call({canvas, "yview", "moveto", start});
  tk().update();
  // A generated <MouseWheel> goes to the window with the keyboard focus. The focus is forced
  // because the test's window need not be the active one at this moment.
  tk().call({"focus", "-force", cb});
  tk().update();
  // -120 is one notch of the wheel towards the user, so the page has to move down.
  tk().call({"event", "generate", cb, "<MouseWheel>", "-delta", -120});
  tk().update();
  EXPECT_GT(top(), start);
  EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_BOTTOM_RIGHT);

  // Clicks still choose: the list opens, and a row clicked there is the new choice.
  tk().call({canvas, "yview", "moveto", start});
  tk().update();
  // Guards the other side of the change: a dropdown that ignores the wheel must not ignore the
  // mouse button as well.
  click(cb);
  // The path that ttk itself gives to the listbox inside a combobox's popup window.
  const std::string list = cb + ".popdown.f.l";
  // The popup appears only once the events have been handled, so its mapping is waited for, for up
  // to five seconds.
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", cb + ".popdown"}) == "1"; }, 5s));
  tk().call({"update", "idletasks"});
  const std::vector<std::string> row = tk().call_list({list, "bbox", 0});
  // "bbox" gives x, y, width and height of a row within the listbox, or nothing at all if the row
  // is not visible; the indexing below depends on all four.
  ASSERT_EQ(row.size(), 4u);
  // The row's box is relative to the listbox, so the listbox's screen position is added. The click
  // lands 10 pixels into the row and at half its height.
  testing::click_at(tk(), std::stoi(tk().call({"winfo", "rootx", list})) + std::stoi(row[0]) + 10,
                    std::stoi(tk().call({"winfo", "rooty", list})) + std::stoi(row[1]) + std::stoi(row[3]) / 2);
  EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_POSITIONS[0]);
}

// A panel built where tkdnd is not loaded: the hint says so and the button still works.
TEST_F(AvSyncPage, WithoutTkdndTheHintSaysSo) {
  DrawCountingTab& t = open_page();
  // This test never requires tkdnd, so the page is built without it and must name the Import
  // button as the way that remains.
  EXPECT_EQ(tk().call({t._avsync_drop_hint, "cget", "-text"}),
            "(Drag & drop needs the tkdnd extension \u2014 the Import button always works.)");
  EXPECT_TRUE(tk().call({"bind", t.av_import_card, "<<Drop>>"}).empty());
  EXPECT_FALSE(drawn_button(t.tab_avsync, "\U0001f4c2  Import sync video\u2026").empty());
}

TEST_F(AvSyncPage, DropHandsTheFirstUsableItemToOneChecker) {
  // The package has to be in before the page is built, or the card would get no binding and drop()
  // would run an empty script.
  tk().call({"package", "require", "tkdnd"});
  DrawCountingTab& t = open_page();
  EXPECT_EQ(tk().call({t._avsync_drop_hint, "cget", "-text"}), "Or drag a video file onto this card.");
  auto setup = std::make_shared<SyncCheckSetup>();
  // The checker gets no player library, so the test depends on neither mpv nor real clips; opening
  // the window and starting a load can still be observed.
  setup->load_mpv = [] { return static_cast<const SyncMpvApi*>(nullptr); };
  t._sync_check_setup = setup;
  std::vector<std::string> opened;
  const std::string clip = (dir_.path() / "a clip.mov").string();
  struct Case {
    std::string data, handed;
  };
  const Case cases[] = {
      {"{" + clip + "}", clip},                      // a path with spaces arrives braced
      {"/one.mov /two.mov /three.mov", "/one.mov"},  // only the first of several
      {"{} /after-empty.mov", "/after-empty.mov"},   // an empty item is skipped
      {"{/unbalanced.mov", "/unbalanced.mov"},       // not a list: the whole text, less its end braces
      {"{/a}b [exec touch " + (dir_.path() / "ran").string() + "]",
       "{/a}b [exec touch " + (dir_.path() / "ran").string() + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Empty before the first drop, so the first case only has to open a window. The later ones
    // compare with this path and with the number of loads seen so far.
    const std::string before = t._sync_check_win;
    SyncCheckWindow* w = before.empty() ? nullptr : SyncCheckWindow::find(tk(), before);
    const std::uint64_t loads = w ? w->loads_started() : 0;
    drop(c.data);
    ASSERT_FALSE(t._sync_check_win.empty());
    SyncCheckWindow* now = SyncCheckWindow::find(tk(), t._sync_check_win);
    ASSERT_NE(now, nullptr);
    if (w) {
      EXPECT_EQ(t._sync_check_win, before);  // reused, not a second window
      // Loads are counted when they start and not when they succeed, because the dropped names are
      // not backed by files made here.
      EXPECT_GT(now->loads_started(), loads);
    }
  }
  // The last case contains "[exec touch ...]". Had the dropped text been evaluated as Tcl at any
  // point, the command would have created this file.
  EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
  // Nothing usable: no hand-over.
  const std::string win = t._sync_check_win;
  // Closed behind the tab's back, as a user would close it. The tab goes on holding the path of
  // the dead window, and neither an empty drop nor a cancelled dialog may change it.
  tk().call({"destroy", win});
  tk().update();
  drop("{} {{}}");
  EXPECT_EQ(t._sync_check_win, win);
  // After the user closed it, the next import opens a new checker.
  t._choose_sync_video = [](const std::string&) { return std::string(); };
  t._on_import_sync_video();
  EXPECT_EQ(t._sync_check_win, win);
  t._choose_sync_video = [&](const std::string&) { return clip; };
  t._on_import_sync_video();
  // The stored path must now name a living window again. It is not compared with the old one, as a
  // new window may or may not get the same path.
  EXPECT_EQ(tk().call({"winfo", "exists", t._sync_check_win}), "1");
  EXPECT_NE(SyncCheckWindow::find(tk(), t._sync_check_win), nullptr);
}

TEST_F(AvSyncPage, DropTargetThatCannotRegister) {
  // The package counts as present, but its commands are missing in this interpreter.
  tk().call({"package", "provide", "tkdnd", "2.6"});
  // "package provide" makes a later "package require" succeed without loading anything, so the
  // failure comes only when the card tries to register as a drop target.
  DrawCountingTab& t = open_page();
  EXPECT_EQ(tk().call({t._avsync_drop_hint, "cget", "-text"}),
            "(Drag & drop unavailable in this window \u2014 the Import button always works.)");
  EXPECT_EQ(tk().call({"bind", t.av_import_card, "<<Drop>>"}), "");
  // The error must stay within the card: the rest of the page has to be built as usual.
  EXPECT_FALSE(texts_below(t.tab_avsync, "A/V SYNC TEST \u2014 BEEP + FLASH").empty());
}

TEST_F(AvSyncPage, JobRecordReadsThePage) {
  DrawCountingTab& t = open_page();
  const fs::path desktop = QORGeneratorTab::desktop_dir();
  // Built from the untouched defaults: an empty export folder means the desktop, "00:01:00"
  // becomes 60 seconds and 100 percent opacity becomes 1.0.
  RenderJob d = t._avsync_job_params();
  EXPECT_EQ(d.kind, "avsync");
  EXPECT_EQ(*d.label, "A/V Sync avsync_test.mov");
  EXPECT_EQ(*d.width, 1920);
  EXPECT_EQ(*d.height, 1080);
  EXPECT_EQ(*d.fps, FpsKey::Fps25);
  EXPECT_EQ(*d.duration, 60.0);
  EXPECT_EQ(*d.interval_seconds, 1.0);
  EXPECT_EQ(*d.beep_freq, 1000);
  EXPECT_EQ(*d.beep_duration, 0.04);
  EXPECT_EQ(*d.logo_mode, "default");
  // An optional within an optional: the outer one says that the job carries the setting, the inner
  // one is empty because no logo file was chosen.
  EXPECT_FALSE(d.logo_path->has_value());
  EXPECT_EQ(*d.logo_scale_pct, 33);
  EXPECT_EQ(*d.logo_opacity, 1.0);
  EXPECT_EQ(*d.logo_padding, 24);
  EXPECT_EQ(*d.logo_position, "bottom_right");
  EXPECT_EQ(d.logo_custom_xy->first, 0.85);
  EXPECT_EQ(d.logo_custom_xy->second, 0.85);
  EXPECT_EQ(*d.offset_frames, 0);
  EXPECT_EQ(*d.out_path, desktop / "avsync_test.mov");
  EXPECT_EQ(*d.codec, "libx264");

  const fs::path out = dir_.path() / "out";
  // The blanks around the folder must be trimmed; the cases below expect their files directly in
  // `out`. This setting stays in force for all of them except the one that replaces it.
  v("v_av_out_dir").set("  " + out.string() + " ");
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::function<void(const RenderJob&)> check;
  };
  // Unreadable text falls back to the default, while readable values out of range go to the
  // nearest limit: an interval of "x" gives 1.0, but "0" and "-2" give 0.04. The first row checks
  // both sides in one number, 1920 * 10000 + 1080 = 19201080: an empty height also discards the
  // readable width of 1280.
  const Case cases[] = {
      {{{"v_av_w", "1280"}, {"v_av_h", ""}},
       [](const RenderJob& j) { EXPECT_EQ(*j.width * 10000 + *j.height, 19201080); }},
      {{{"v_av_w", "1280.0"}}, [](const RenderJob& j) { EXPECT_EQ(*j.width, 1920); }},
      {{{"v_av_w", "99999999999999999999"}}, [](const RenderJob& j) { EXPECT_EQ(*j.width, 1920); }},
      {{{"v_av_w", " -5 "}, {"v_av_h", "0"}},
       [](const RenderJob& j) {
         // Readable sizes pass through unjudged, even negative ones. The record only reads the
         // page; the refusal comes when a job is generated or queued.
         EXPECT_EQ(*j.width, -5);
         EXPECT_EQ(*j.height, 0);
       }},
      {{{"v_av_fps", "29.970"}}, [](const RenderJob& j) { EXPECT_EQ(*j.fps, FpsKey::Fps29_97); }},
      {{{"v_av_fps", "31"}}, [](const RenderJob& j) { EXPECT_EQ(*j.fps, FpsKey::Fps25); }},
      {{{"v_av_dur", "abc"}}, [](const RenderJob& j) { EXPECT_EQ(*j.duration, 0.0); }},
      {{{"v_av_interval", "0"}}, [](const RenderJob& j) { EXPECT_EQ(*j.interval_seconds, 0.04); }},
      {{{"v_av_interval", "-2"}}, [](const RenderJob& j) { EXPECT_EQ(*j.interval_seconds, 0.04); }},
      {{{"v_av_interval", "x"}}, [](const RenderJob& j) { EXPECT_EQ(*j.interval_seconds, 1.0); }},
      {{{"v_av_interval", "0,5"}}, [](const RenderJob& j) { EXPECT_EQ(*j.interval_seconds, 1.0); }},
      {{{"v_av_interval", "nan"}}, [](const RenderJob& j) { EXPECT_EQ(*j.interval_seconds, 0.04); }},
      {{{"v_av_interval", " 2.5e-1 "}}, [](const RenderJob& j) { EXPECT_EQ(*j.interval_seconds, 0.25); }},
      {{{"v_av_beep_dur", "0"}}, [](const RenderJob& j) { EXPECT_EQ(*j.beep_duration, 0.001); }},
      {{{"v_av_beep_dur", ""}}, [](const RenderJob& j) { EXPECT_EQ(*j.beep_duration, 0.04); }},
      {{{"v_av_beep_freq", "440.5"}}, [](const RenderJob& j) { EXPECT_EQ(*j.beep_freq, 1000); }},
      {{{"v_av_logo_opacity", "50"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 0.5); }},
      {{{"v_av_logo_opacity", "150"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 1.0); }},
      {{{"v_av_logo_opacity", "-10"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 0.0); }},
      {{{"v_av_logo_opacity", ""}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 1.0); }},
      {{{"v_av_logo_opacity", "nan"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 1.0); }},
      {{{"v_av_logo_scale", "abc"}, {"v_av_logo_padding", "7"}},
       [](const RenderJob& j) {
         // Unlike width and height, these two fields fall back one by one: the unreadable scale
         // becomes 33 and the padding of 7 is kept.
         EXPECT_EQ(*j.logo_scale_pct, 33);
         EXPECT_EQ(*j.logo_padding, 7);
       }},
      {{{"v_av_logo_path", "/l.png"}, {"v_av_logo_pos", "center"}},
       [](const RenderJob& j) {
         EXPECT_EQ(**j.logo_path, "/l.png");
         EXPECT_EQ(*j.logo_position, "center");
         // The free position travels with the job even when another position is chosen.
         EXPECT_TRUE(j.logo_custom_xy.has_value());
       }},
      {{{"v_av_offset", "-7"}}, [](const RenderJob& j) { EXPECT_EQ(*j.offset_frames, -7); }},
      {{{"v_av_offset", "abc"}}, [](const RenderJob& j) { EXPECT_EQ(*j.offset_frames, 0); }},
      {{{"v_av_out_name", "   "}},
       [&](const RenderJob& j) { EXPECT_EQ(*j.out_path, out / "avsync_test.mov"); }},
      {{{"v_av_out_name", " clip.mov "}},
       [&](const RenderJob& j) { EXPECT_EQ(*j.out_path, out / "clip.mov.mov"); }},
      {{{"v_av_out_name", "sub/clip"}},
       [&](const RenderJob& j) {
         // A name may contain folders below the export folder; the label shows only the last part.
         EXPECT_EQ(*j.out_path, out / "sub" / "clip.mov");
         EXPECT_EQ(*j.label, "A/V Sync clip.mov");
       }},
      {{{"v_av_codec", "prores_ks"}}, [](const RenderJob& j) { EXPECT_EQ(j.out_path->extension(), ".mov"); }},
      {{{"v_av_codec", ""}}, [](const RenderJob& j) { EXPECT_EQ(*j.codec, "libx264"); }},
      // Settings files fill the codec too: only the page's own codecs reach the encoder.
      {{{"v_av_codec", "png"}},
       [](const RenderJob& j) {
         // "png" is a key that other parts of the program may know, but this page does not offer
         // it, so it is treated like an unknown one.
         EXPECT_EQ(*j.codec, "libx264");
         EXPECT_EQ(j.out_path->extension(), ".mov");
       }},
      // Restored folders and logo paths reach the encoder as local files, never as protocols.
      {{{"v_av_out_dir", "http://example.invalid/x"}, {"v_av_logo_path", "concat:a.png|b.png"}},
       [](const RenderJob& j) {
         // A path that starts with a slash cannot be taken by ffmpeg for a protocol such as
         // "http:" or "concat:". Relative text is therefore placed under the current folder, odd
         // characters included.
         EXPECT_EQ(j.out_path->string().front(), '/');
         EXPECT_EQ(*j.out_path, fs::current_path() / "http://example.invalid/x" / "avsync_test.mov");
         EXPECT_EQ(**j.logo_path, (fs::current_path() / "concat:a.png|b.png").string());
       }},
      {{{"v_av_codec", "-vf evil"}}, [](const RenderJob& j) { EXPECT_EQ(*j.codec, "libx264"); }},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& s : c.set) {
      SCOPED_TRACE(std::string(s.first) + "=" + s.second);
      // The old value is saved just before the write and put back after the check, so each case
      // starts from the defaults and does not inherit the one before it.
      saved.emplace_back(s.first, v(s.first).get());
      v(s.first).set(s.second);
    }
    // The trace inside the loop ends with each turn of it, so a second one is needed to name the
    // case while its check runs.
    SCOPED_TRACE(std::string(c.set[0].first) + "=" + c.set[0].second);
    c.check(t._avsync_job_params());
    for (const auto& s : saved)
      v(s.first).set(s.second);
  }
}

TEST_F(AvSyncPage, ClosedSectionsKeepTheirValuesForTheJob) {
  DrawCountingTab& t = open_page();
  v("v_av_logo_scale").set("55");
  v("v_av_interval").set("2.5");
  for (const char* title : {"LOGO", "A/V SYNC TEST \u2014 BEEP + FLASH"}) {
    const std::string label = texts_below(t.tab_avsync, title).at(0);
    // A click on a section's title folds it; here it is sent to the label itself.
    tk().call({"event", "generate", label, "<Button-1>"});
    tk().update();
  }
  // A widget with no geometry manager is not shown, which proves that the LOGO section really
  // closed and that the values below are read from a hidden section.
  EXPECT_EQ(tk().call({"winfo", "manager", tk().call({"winfo", "parent", t._av_logo_path_row})}), "");
  const RenderJob job = t._avsync_job_params();
  EXPECT_EQ(*job.logo_scale_pct, 55);
  EXPECT_EQ(*job.interval_seconds, 2.5);
}

// One byte over the longest file name, with ".mov", and a folder name of 256 bytes.
const std::string kLongName(252, 'a');
// Here the last part, "x.mov", is short and the folder before it is too long, so the limit of 255
// bytes has to be applied to every part of the path.
const std::string kLongFolder = "sub/" + std::string(256, 'b') + "/x";

TEST_F(AvSyncPage, RefusedJobsShowTheirMessage) {
  DrawCountingTab& t = open_page();
  v("v_av_out_dir").set(dir_.path().string());
  struct Refusal {
    std::vector<std::pair<const char*, const char*>> set;
    const char* message_start;
  };
  // The job record turns "abc" into a duration of 0.0, yet the message must tell unreadable text
  // from a real zero. Rows with two faults fix the order of the checks: the duration comes before
  // the frame size. 854 is even but not a multiple of 4 (4 * 213 = 852), so HAP Q refuses what
  // H.264 would take.
  std::vector<Refusal> refusals = {
      {{{"v_av_dur", "0"}}, "Duration must be greater than zero."},
      {{{"v_av_dur", "-1:00"}}, "Duration must be greater than zero."},
      {{{"v_av_dur", "abc"}}, "Duration could not be read: \"abc\"."},
      {{{"v_av_dur", ""}}, "Duration could not be read: \"\"."},
      {{{"v_av_dur", "1:xx"}}, "Duration could not be read: \"1:xx\"."},
      {{{"v_av_dur", "abc"}, {"v_av_w", "16385"}}, "Duration could not be read: \"abc\"."},
      // An A/V-sync clip is never a still: PNG is not recommended.
      {{{"v_av_w", "16385"}},
       "H.264 cannot encode a frame wider or taller than 16384px (this one is 16385x1080) \u2014 that is a hard limit "
       "of the H.264 codec itself, not this app. Use ProRes 4444 instead, which handles this resolution fine."},
      {{{"v_av_w", "16384"}, {"v_av_h", "16384"}, {"v_av_codec", "prores_ks"}},
       "A 16384x16384 frame is more than ffmpeg can hold in one picture"},
      // Both faults: only the duration is named.
      {{{"v_av_dur", "0"}, {"v_av_w", "16385"}}, "Duration must be greater than zero."},
      {{{"v_av_out_name", "../escape"}}, "The file name must stay inside the export folder"},
      {{{"v_av_out_name", "/abs/escape"}}, "The file name must stay inside the export folder"},
      {{{"v_av_out_name", "sub/../../escape"}}, "The file name must stay inside the export folder"},
      // What the encoder would refuse only after the job had been queued.
      {{{"v_av_w", "853"}, {"v_av_h", "481"}},
       "H.264 can only encode frames whose width and height are even (this one is 853x481) \u2014 change the size, "
       "or use ProRes 4444, which takes this size."},
      {{{"v_av_codec", "hap_q"}, {"v_av_w", "854"}},
       "HAP Q can only encode frames whose width and height are multiples of 4 (this one is 854x1080)"},
      {{{"v_av_out_name", kLongName.c_str()}}, "The file name is too long (256 bytes with its extension)"},
      {{{"v_av_out_name", kLongFolder.c_str()}}, "The file name is too long (256 bytes with its extension)"},
      {{{"v_av_w", "0"}}, "Width and height must be greater than zero (this one is 0x1080)."},
      {{{"v_av_w", "-640"}, {"v_av_h", "0"}}, "Width and height must be greater than zero (this one is -640x0)."},
  };
  // A codec whose encoder this ffmpeg's own list lacks (Debian's has no DXV encoder).
  if (!testing::lists_video_encoder("dxv"))
    refusals.push_back({{{"v_av_codec", "dxv"}},
                        "DXV 3 cannot be made with this ffmpeg: it has no 'dxv' encoder \u2014 choose another codec."});
  for (const Refusal& r : refusals) {
    // Both buttons must refuse alike, so each row runs twice, once through Generate Now and once
    // through Add to Queue.
    for (bool now : {true, false}) {
      SCOPED_TRACE(std::string(r.set[0].first) + "=" + r.set[0].second + (now ? " now" : " queued"));
      std::vector<std::pair<std::string, std::string>> saved;
      for (const auto& s : r.set) {
        saved.emplace_back(s.first, v(s.first).get());
        v(s.first).set(s.second);
      }
      // Emptied for each run, so that the count of one below means one message for this attempt.
      boxes_.clear();
      now ? t._on_generate_avsync() : t._on_queue_avsync();
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].title, "QOR Generator");
      // Only the beginning is compared, since some rows give just the first part of a longer
      // message.
      EXPECT_TRUE(boxes_[0].text.starts_with(r.message_start)) << boxes_[0].text;
      EXPECT_TRUE(t._queue_rows.empty());
      // A job that is accepted switches to the queue tab, as seen further down; a refused one must
      // leave the user on the page where the fault can be corrected.
      EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_avsync);
      // Without this the next row would carry the faults of this one and might show the wrong
      // message.
      for (const auto& s : saved)
        v(s.first).set(s.second);
    }
  }
  // 16384 passes for H.264; ProRes takes more. Add to Queue stages.
  v("v_av_w").set("16384");
  t._on_queue_avsync();
  v("v_av_w").set("20000");
  v("v_av_codec").set("prores_ks");
  t._on_queue_avsync();
  // Two and no more: none of the refused attempts above left a job behind.
  EXPECT_EQ(t._staged_jobs.size(), 2u);
  // The second column of the queue's table holds the status. Staged jobs wait there and are not
  // rendered by this test.
  for (const auto& row : t._queue_rows)
    EXPECT_EQ(tk().call_list({t.tree_queue, "item", row.second, "-values"}).at(1), "Staged");
  EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_queue);
  for (const fs::path& p : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(p.filename().string().starts_with("escape")) << p;
}

TEST_F(AvSyncPage, ExportFolderButtons) {
  DrawCountingTab& t = open_page();
  std::string answer;
  // Stands in for the folder dialog; as with the logo, an empty answer is a cancelled choice and
  // must keep the folder that was set.
  t._choose_folder = [&](const std::string&) { return answer; };
  v("v_av_out_dir").set("/kept");
  t._browse_av_dir();
  EXPECT_EQ(v("v_av_out_dir").get(), "/kept");
  answer = (dir_.path() / "chosen").string();
  t._browse_av_dir();
  EXPECT_EQ(v("v_av_out_dir").get(), answer);
  // Without a host converter there is no source folder to use.
  t._use_source_folder(v("v_av_out_dir"));
  // The button answers with a message and leaves the folder as it was.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "QOR Convert has no source/output folder set yet.");
  EXPECT_EQ(v("v_av_out_dir").get(), answer);
}

// The frame times (seconds) whose mean luma, by ffmpeg's signalstats, lies above the middle of
// the clip's darkest and brightest frames (so the pixel format's bit depth does not matter).
std::vector<double> bright_frames(const std::string& clip) {
  // "file=-" sends the per-frame metadata to standard output, which is parsed below; the null
  // muxer discards the decoded pictures.
  platform::ProcessResult r =
      testing::run_ok({"ffmpeg", "-v", "error", "-i", clip, "-vf", "signalstats,metadata=print:file=-", "-an",
                       "-f", "null", "-"});
  std::vector<std::pair<double, double>> frames;  // (time, mean luma)
  const std::regex frame_re(R"(pts_time:([0-9.]+))"), yavg_re(R"(lavfi\.signalstats\.YAVG=([0-9.]+))");
  // The time and the luma come on different lines, the time first, so the last time seen is kept
  // until the luma of the same frame turns up.
  double t = -1;
  std::smatch m;
  for (std::size_t start = 0; start < r.out.size();) {
    std::size_t end = r.out.find('\n', start);
    // The last line may lack a line break; taking the end of the text instead keeps it from being
    // lost and ends the loop.
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(start, end - start);
    start = end + 1;
    if (std::regex_search(line, m, frame_re)) t = std::stod(m[1]);
    if (std::regex_search(line, m, yavg_re)) frames.emplace_back(t, std::stod(m[1]));
  }
  // Starting values beyond any real luma, so the first frame sets both. With no frames at all the
  // list stays empty, and in a clip of even brightness nothing lies above the middle, so the
  // result is empty as well.
  double lo = 1e9, hi = -1e9;
  for (const auto& f : frames) {
    lo = std::min(lo, f.second);
    hi = std::max(hi, f.second);
  }
  std::vector<double> out;
  for (const auto& f : frames)
    if (f.second > (lo + hi) / 2) out.push_back(f.first);
  return out;
}

// The times where sound starts after silence, by ffmpeg's silencedetect; a sound at the very
// start counts as starting at 0.
std::vector<double> beep_onsets(const std::string& clip) {
  // Anything below -40 dB for at least 10 ms counts as silence; the gaps between the beeps must be
  // longer than that to be seen.
  platform::ProcessResult r =
      testing::run_ok({"ffmpeg", "-v", "error", "-i", clip, "-af",
                       "silencedetect=noise=-40dB:d=0.01,ametadata=print:file=-", "-vn", "-f", "null", "-"});
  std::vector<double> out;
  const std::regex re(R"(lavfi\.silence_(start|end)=(-?[0-9.e-]+))");
  bool first = true;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re); it != std::sregex_iterator(); ++it) {
    const double value = std::stod((*it)[2]);
    // If the first event is a silence that starts later than 0, sound came before it. A beep from
    // 0 to 0.04 s gives "start=0.04" first, so 0.0 is added; a clip that begins silent gives a
    // start at about 0 and adds nothing.
    if (first && (*it)[1] == "start" && value > 0.001) out.push_back(0.0);
    first = false;
    // The end of a silence is the onset of the next sound.
    if ((*it)[1] == "end") out.push_back(value);
  }
  return out;
}

TEST_F(AvSyncPage, GeneratedClipHasItsFlashesAndBeepsWhereTheSettingsSay) {
  DrawCountingTab& t = open_page();
  // 64 is a multiple of 4, so the same size is accepted by all three codecs below, including HAP.
  v("v_av_w").set("64");
  v("v_av_h").set("64");
  v("v_av_dur").set("00:00:01");
  v("v_av_interval").set("0.4");
  v("v_av_beep_dur").set("0.04");
  v("v_av_logo_mode").set(LOGO_MODE_NONE);
  v("v_av_out_dir").set((dir_.path() / "clips").string());
  struct Case {
    const char* codec;
    const char* offset;
    const char* name;
    const char* file;
    const char* video_codec;
    std::vector<double> beeps;  // the first beeps' onsets in seconds
  };
  // Flashes at 0, 0.4 and 0.8 s (every 10 frames at 25 fps); a positive offset sounds each beep
  // that many frames after its flash, a negative one before the next flash.
  const Case cases[] = {
      {"libx264", "3", "sync/offset3", "sync/offset3.mov", "h264", {0.12, 0.52}},
      {"prores_ks", "-2", "minus2", "minus2.mov", "prores", {0.32, 0.72}},
      {"hap", "0", "zero", "zero.mov", "hap", {0.0, 0.4, 0.8}},
  };
  // At 25 fps a frame lasts 0.04 s. An offset of 3 puts the beeps at 0 + 0.12 and 0.4 + 0.12 =
  // 0.52. An offset of -2 gives 0.4 - 0.08 = 0.32 and 0.8 - 0.08 = 0.72; the beep of the first
  // flash would fall at -0.08, before the clip begins, and is not expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    v("v_av_codec").set(c.codec);
    v("v_av_offset").set(c.offset);
    v("v_av_out_name").set(c.name);
    // The queue keeps the rows of earlier cases, so each turn expects one more than it found.
    const std::size_t rows = t._queue_rows.size();
    // The case before ended on the queue tab, and the button can be clicked only while its own
    // page is shown.
    tk().call({t.nb, "select", t.tab_avsync});
    tk().update();
    // The button stands low in the column, and the fixture's clicks need the target wholly on
    // screen.
    scroll_column_to_end(tab_->av_import_card);
    const std::string generate = drawn_button(t.tab_avsync, "\u26a1  Generate Now");
    ASSERT_FALSE(generate.empty());
    click(generate);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text;
    ASSERT_EQ(t._queue_rows.size(), rows + 1);
    EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_queue);
    const fs::path out = dir_.path() / "clips" / c.file;
    // The wait keeps Tk's event loop running, which the queue needs to make progress. The probes
    // follow as soon as the file exists, so they count on the clip appearing under its final name
    // only when it is finished.
    ASSERT_TRUE(tk().run_until([&] { return fs::exists(out); }, 60s)) << out;
    const std::string clip = out.string();
    EXPECT_EQ(testing::probe_stream(clip, "codec_name"), c.video_codec);
    EXPECT_EQ(testing::probe_stream(clip, "width"), "64");
    EXPECT_EQ(testing::probe_stream(clip, "height"), "64");
    EXPECT_EQ(testing::probe_stream(clip, "r_frame_rate"), "25/1");
    // One second at 25 fps, counted by reading the frames and not taken from the header.
    EXPECT_EQ(testing::probe_stream(clip, "nb_read_frames"), "25");
    EXPECT_EQ(testing::probe_stream(clip, "codec_name", "a:0"), "pcm_s16le");
    EXPECT_EQ(testing::probe_stream(clip, "sample_rate", "a:0"), "48000");
    EXPECT_NEAR(std::stod(testing::probe_stream(clip, "duration")), 1.0, 0.001);
    EXPECT_NEAR(std::stod(testing::probe_stream(clip, "duration", "a:0")), 1.0, 0.001);

    const std::vector<double> flashes = bright_frames(clip);
    std::vector<double> flash_starts;
    // A flash may last several frames; bright frames within 0.2 s of a flash's first frame belong
    // to it. That is half the interval of 0.4 s, so neighbouring flashes stay apart.
    for (double f : flashes)
      if (flash_starts.empty() || f - flash_starts.back() > 0.2) flash_starts.push_back(f);
    ASSERT_EQ(flash_starts.size(), 3u) << ::testing::PrintToString(flashes);
    // A tolerance of 1 ms is far less than a frame of 40 ms, so a flash that is one frame early or
    // late fails.
    for (std::size_t i = 0; i < flash_starts.size(); ++i)
      EXPECT_NEAR(flash_starts[i], 0.4 * static_cast<double>(i), 0.001) << i;
    const std::vector<double> beeps = beep_onsets(clip);
    // More beeps than listed are allowed, as a case names only the first ones; too few must stop
    // the test here, before the loop reads past the end.
    ASSERT_GE(beeps.size(), c.beeps.size());
    // 5 ms leave room for the moment at which the sound crosses the threshold, yet an error of a
    // single frame, 40 ms, is still caught.
    for (std::size_t i = 0; i < c.beeps.size(); ++i)
      EXPECT_NEAR(beeps[i], c.beeps[i], 0.005) << i;
  }
}

}  // namespace
}  // namespace qorgenerator
