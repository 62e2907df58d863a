// The converter's main window at its start-up size on 1920x1080 displays of the test's own at 96
// and 144 DPI: every label and button it shows gets the width it asks for, with each codec's own
// settings column, and the action bar's buttons stay whole beside the longest summary line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/started_main.h"
#include "testing/private_display.h"
#include "testing/window_look.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/window_system.h"
#include "ui/tests/whole_widgets.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

// A real click of the left button in the middle of `w`.
void click(tk::Interp& in, const std::string& w) {
  in.update();
  const int x = std::stoi(in.call({"winfo", "rootx", w})) + std::stoi(in.call({"winfo", "width", w})) / 2;
  const int y = std::stoi(in.call({"winfo", "rooty", w})) + std::stoi(in.call({"winfo", "height", w})) / 2;
  EXPECT_TRUE(qor::test::move_pointer(in, x, y));
  EXPECT_EQ(qor::test::run_tool({"xdotool", "click", "1"}).exit_code, 0);
}

class ConverterLayout : public ::testing::TestWithParam<int> {
 protected:
  ConverterLayout() : appdata_("APPDATA", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok());
    interp_ = std::make_unique<tk::Interp>();
    apply_hidpi(*interp_);  // as the program's start-up does, before the window
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
  }
  ~ConverterLayout() override {
    app_.reset();
    interp_.reset();
    DPI_SCALE = 1.0;
  }
  void SetUp() override {
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", ".outer.bot"}) == "1"; }, 20s));
    const int dpi = GetParam();
    ASSERT_EQ(tk().call({"winfo", "width", "."}), std::to_string(1100 * dpi / 96));
    // The scaled start-up size, kept within the 1080-line screen.
    ASSERT_EQ(tk().call({"winfo", "height", "."}), std::to_string(std::min(740 * dpi / 96, 1080)));
  }
  tk::Interp& tk() { return *interp_; }
  RaraViduzevApp& app() { return *app_; }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_P(ConverterLayout, EveryLabelAndButtonIsWholeWithEachCodecsColumn) {
  EXPECT_EQ(cut_widgets(tk(), "."), std::vector<CutWidget>{}) << "at start";
  for (const CodecGroup& group : CODEC_GROUPS) {
    for (const CodecEntry& entry : group.entries) {
      app().codec_var.set(std::string(entry.codec));
      app()._on_codec_change();
      EXPECT_EQ(cut_widgets(tk(), "."), std::vector<CutWidget>{}) << entry.codec;
    }
  }
}

TEST_P(ConverterLayout, TheActionBarsButtonsStayWholeBesideTheLongestLines) {
  auto left_edges = [&] {
    std::vector<int> xs;
    for (const char* w : {".outer.bot.stats", ".outer.bot.status", ".outer.bot.export", ".outer.bot.copy",
                          ".outer.bot.selected", ".outer.bot.convert", ".outer.bot.cancel"})
      xs.push_back(std::stoi(tk().call({"winfo", "x", w})));
    return xs;
  };
  BatchSummary s{.converted = 1234,
                 .copied = 56,
                 .skipped = 789,
                 .errors = 12,
                 .manual = 3,
                 .kept = {"a.mov", "b.mov", "c.mov"},
                 .recoded = 45,
                 .recode_reason = "audio is set to strip"};
  tk().call({*app().stats_label, "configure", "-text",
             "12345 files  \u00b7  10000 pending  \u00b7  2345 skipped  \u00b7  showing 120"});
  app()._set_status_line(summary_line(true, s));
  // The lines wrap rather than lose their ends; the window runs its layout before it is measured.
  tk().update();
  tk().update();
  EXPECT_EQ(cut_widgets(tk(), ".outer.bot"), std::vector<CutWidget>{});
  // The order on screen stays: the two lines at the left, then the buttons up to Cancel at the right.
  const std::vector<int> xs = left_edges();
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end())) << ::testing::PrintToString(xs);
  EXPECT_LT(xs[1], xs[2]);
  // Short lines show whole again.
  tk().call({*app().stats_label, "configure", "-text", "3 files  \u00b7  3 pending  \u00b7  0 skipped"});
  app()._set_status_line("Done");
  EXPECT_EQ(cut_widgets(tk(), ".outer.bot"), std::vector<CutWidget>{});
}

// After a real batch with a file that fails, the summary line and the window listing the files that
// need attention show whole: every label and button gets its width, and the buttons their height.
TEST_P(ConverterLayout, TheSummaryAndTheAttentionWindowAreWholeAfterABatch) {
  namespace fs = std::filesystem;
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src);
  for (const char* n : {"a.mkv", "b.mkv", "c.mkv"}) {
    testing::make_clip(src / n, 3, false, {"-c:v", "ffv1"});
    auto f = std::make_shared<FileInfo>();
    f->path = (src / n).string();
    f->rel_path = n;
    f->status = std::string(STATUS_PENDING);
    f->list_gen = app()._list_gen();
    app().files.push_back(f);
  }
  {
    std::ofstream broken(src / "broken.mkv");
    broken << "not a video";
  }
  auto bad = std::make_shared<FileInfo>(*app().files.front());
  bad->path = (src / "broken.mkv").string();
  bad->rel_path = "broken.mkv";
  app().files.push_back(bad);
  app().output_var.set((dir_.path() / "out").string());
  app().codec_var.set("hap");
  app()._on_codec_change();
  app()._rebuild_tree();
  click(tk(), ".outer.bot.convert");
  ASSERT_TRUE(tk().run_until(
      [&] { return app().converting || app().files.front()->status != std::string(STATUS_PENDING); }, 20s));
  ASSERT_TRUE(tk().run_until([&] { return !app().converting; }, 120s));
  std::string report;
  ASSERT_TRUE(tk().run_until(
      [&] {
        for (const std::string& w : tk().call_list({"winfo", "children", "."}))
          if (tk().call({"winfo", "class", w}) == "Toplevel" &&
              tk().call({"wm", "title", w}) == "Files that need attention" &&
              tk().call({"winfo", "viewable", w}) == "1")
            report = w;
        return !report.empty();
      },
      20s));
  const std::string line = tk().call({*app().status_label, "cget", "-text"});
  EXPECT_NE(line.find("1\u00a0errors"), std::string::npos) << line;
  tk().update();
  EXPECT_EQ(cut_widgets(tk(), "."), std::vector<CutWidget>{}) << line;
  EXPECT_EQ(cut_widgets(tk(), report), std::vector<CutWidget>{});
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  for (const std::string& w : {report + ".buttons.close", *app().status_label, *app().stats_label})
    EXPECT_EQ(num("height", w), num("reqheight", w)) << w;
  // The summary reads on one line: beside the count line where it fits there, else on a row of its
  // own above the buttons, never wrapped into half-lines beside the count.
  const std::string font = tk().call({"ttk::style", "lookup", "Dim.TLabel", "-font"});
  const int line_h = std::stoi(tk().call({"font", "metrics", font, "-displayof", ".", "-linespace"}));
  EXPECT_LT(num("height", *app().status_label), 2 * line_h) << line;
  EXPECT_GE(num("width", *app().status_label),
            std::stoi(tk().call({"font", "measure", font, "-displayof", ".", line})))
      << line;
  const bool own_row = num("rooty", *app().status_label) + num("height", *app().status_label) <=
                       num("rooty", ".outer.bot.convert");
  const bool beside = num("rootx", *app().status_label) > num("rootx", *app().stats_label);
  EXPECT_TRUE(own_row != beside) << line;
}

// At the start-up size the list asks for more rows than fit; the action bar keeps its full height
// inside the window and the list gives way.
TEST_P(ConverterLayout, TheActionBarIsWhollyInsideTheWindowAtStartUp) {
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  const std::string bot = ".outer.bot";
  // The buttons get their place once the bar itself has one; wait for that, then compare.
  tk().run_until([&] { return num("height", ".outer.bot.convert") > 1; }, 10s);
  EXPECT_EQ(num("height", bot), num("reqheight", bot));
  EXPECT_LE(num("rooty", bot) + num("height", bot), num("rooty", ".") + num("height", "."));
  for (const char* b : {".outer.bot.convert", ".outer.bot.cancel"})
    EXPECT_EQ(num("height", b), num("reqheight", b)) << b;
}

// The window at its least size: the list keeps a few rows, the settings card gives way first, and
// every setting is still there, shown whole or in a card that scrolls to it; the bar at the bottom
// and the header's tools are whole. Leaves the window at its least size.
void expect_every_control_at_the_least_size(tk::Interp& tk, RaraViduzevApp& app) {
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk.call({"winfo", what, w})); };
  const std::vector<std::string> least = tk.call_list({"wm", "minsize", "."});
  ASSERT_EQ(least.size(), 2u);
  EXPECT_EQ(least[0], std::to_string(px(820)));
  tk.call({"wm", "geometry", ".", least[0] + "x" + least[1]});
  ASSERT_TRUE(tk.run_until([&] { return num("width", ".") == px(820) && num("height", ".") == px(600); }, 10s));
  for (int i = 0; i < 4; ++i)
    tk.update();
  const std::string tree = *app.tree;
  const int row = std::stoi(tk.call({"ttk::style", "lookup", "Treeview", "-rowheight"}));
  // The heading is one row high or less; what is left below it holds three rows.
  EXPECT_GE(num("height", tree), 4 * row - 2) << "rows " << num("height", tree) / row;
  const std::string content = ".outer.set.cv.inner.view.c", view = ".outer.set.cv.inner.view";
  for (const char* col : {"codec", "alphakey", "scale", "audio", "hapchunks", "parallel"}) {
    const std::string w = content + "." + col;
    EXPECT_EQ(tk.call({"winfo", "ismapped", w}), "1") << col;
    EXPECT_GE(num("width", w), num("reqwidth", w)) << col;
  }
  // The content is shown whole or can be scrolled: a bar for each way it overflows the view.
  const bool wider = num("reqwidth", content) > num("width", view);
  const bool taller = num("reqheight", content) > num("height", view);
  EXPECT_EQ(tk.call({"winfo", "manager", ".outer.set.cv.inner.hsb"}), wider ? "place" : "");
  EXPECT_EQ(tk.call({"winfo", "manager", ".outer.set.cv.inner.vsb"}), taller ? "place" : "");
  // Scrolled to its end, the card shows PARALLEL, its last column.
  if (wider) {
    tk.call({".outer.set.cv.inner.hsb", "set", 0, 1});
    tk.call({tk.call({".outer.set.cv.inner.hsb", "cget", "-command"}), "moveto", 1});
    tk.update();
    const std::string par = content + ".parallel";
    EXPECT_LE(num("rootx", par) + num("width", par), num("rootx", view) + num("width", view));
    EXPECT_GE(num("rootx", par), num("rootx", view));
    tk.call({tk.call({".outer.set.cv.inner.hsb", "cget", "-command"}), "moveto", 0});
    tk.update();
  }
  // The bar at the bottom and the header's tools stay whole.
  EXPECT_EQ(cut_widgets(tk, ".outer.bot"), std::vector<CutWidget>{});
  EXPECT_EQ(cut_widgets(tk, ".outer.hdr"), std::vector<CutWidget>{});
  for (const char* b : {".outer.hdr.generator", ".outer.hdr.pixelmap", ".outer.hdr.sync"})
    EXPECT_GE(num("rootx", b), num("rootx", ".outer.hdr.title") + num("width", ".outer.hdr.title")) << b;
}

// At the window's least size the list keeps a few rows, the settings card gives way first, and every
// setting is still there: shown whole, or in a card that scrolls to it.
TEST_P(ConverterLayout, EveryControlIsThereAtTheLeastSize) {
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  expect_every_control_at_the_least_size(tk(), app());
  const std::string content = ".outer.set.cv.inner.view.c";
  // Back at the start-up size, the card is laid out as it was: no bars, the hints back.
  tk().call({"wm", "geometry", ".", std::to_string(px(1100)) + "x" + std::to_string(px(740))});
  ASSERT_TRUE(tk().run_until([&] { return num("width", ".") == px(1100); }, 10s));
  for (int i = 0; i < 4; ++i)
    tk().update();
  EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.hsb"}), "");
  EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.vsb"}), "");
  EXPECT_EQ(tk().call({"winfo", "manager", content + ".alphakey.hint"}), "pack");
}

// Row `row` of the dropdown `cb`'s list, chosen as a user chooses it: a real click on the dropdown,
// then one on the row in the list it opens.
void choose(tk::Interp& in, const std::string& cb, int row) {
  click(in, cb);
  const std::string list = cb + ".popdown.f.l";
  const auto open = [&] { return in.window_exists(cb + ".popdown") && in.call({"winfo", "ismapped", cb + ".popdown"}) == "1"; };
  ASSERT_TRUE(in.run_until(open, 10s)) << cb;
  in.call({"update", "idletasks"});
  const std::vector<std::string> box = in.call_list({list, "bbox", row});
  ASSERT_EQ(box.size(), 4u) << cb << " row " << row;
  const int x = std::stoi(in.call({"winfo", "rootx", list})) + std::stoi(box[0]) + 10;
  const int y = std::stoi(in.call({"winfo", "rooty", list})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
  ASSERT_TRUE(qor::test::move_pointer(in, x, y));
  ASSERT_EQ(qor::test::run_tool({"xdotool", "click", "1"}).exit_code, 0);
  ASSERT_TRUE(in.run_until([&] { return !open(); }, 10s)) << cb;
  for (int i = 0; i < 4; ++i)
    in.update();
}

// Each Scale choice made with real clicks at the start-up size, Custom between each two: after each
// choice but Custom the card shows its hints again and scrolls neither way, as at the start. Custom's
// size fields make the SCALE column wider, and where that leaves no room for the hints they go
// first (at 96 DPI the card is then a few pixels short): every control still shows, unscrolled.
TEST_P(ConverterLayout, TheHintsComeBackAfterEachScaleChoiceAtTheStartSize) {
  const std::string content = ".outer.set.cv.inner.view.c", cb = content + ".scale.cb";
  const std::vector<std::string> labels = tk().call_list({cb, "cget", "-values"});
  ASSERT_EQ(labels.size(), 4u);
  const int custom = static_cast<int>(std::find(labels.begin(), labels.end(), "Custom") - labels.begin());
  ASSERT_LT(custom, 4);
  const std::vector<std::string> hints = {content + ".alphakey.hint", content + ".hapchunks.hint"};
  const auto card_after = [&](const std::string& choice, bool with_hints) {
    for (const std::string& h : hints)
      if (with_hints) EXPECT_EQ(tk().call({"winfo", "manager", h}), "pack") << h << " after " << choice;
    EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.hsb"}), "") << choice;
    EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.vsb"}), "") << choice;
    EXPECT_EQ(cut_widgets(tk(), content), std::vector<CutWidget>{}) << choice;
  };
  card_after("the start", true);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i)
    if (i != custom) order.insert(order.end(), {custom, i});
  for (const int row : order) {
    choose(tk(), cb, row);
    ASSERT_EQ(app().scale_display_var.get(), labels[row]);
    EXPECT_EQ(tk().call({"winfo", "ismapped", *app()._custom_frame}), row == custom ? "1" : "0");
    card_after(labels[row], row != custom);
  }
}

// The wheel turned both ways over every dropdown of the card, with real wheel buttons (X11's 4 and
// 5 from the server), each dropdown set to a choice with others on either side of it: at the
// start-up size, where the card shows whole, each keeps its choice, and the settings file the
// program then writes is the one it wrote before, byte for byte; the card does not move. At the
// least size, where the card scrolls, the wheel over a dropdown scrolls the card instead.
TEST_P(ConverterLayout, TheWheelOverTheCardsDropdownsChangesNoSetting) {
  const std::string content = ".outer.set.cv.inner.view.c";
  struct Dropdown {
    std::string path;
    int row;            // the choice it is set to first
    const tk::Var* value;  // the setting it stands for
  };
  const std::vector<Dropdown> with_hap = {{content + ".scale.cb", 1, &app().scale_var},
                                          {content + ".alphakey.alpha", 1, &app().alpha_force_var},
                                          {content + ".alphakey.key", 1, &app().key_mode_var},
                                          {content + ".hapchunks.cb", 2, &app().hap_chunks_var},
                                          {content + ".parallel.cb", 2, &app().jobs_var}};
  const std::vector<Dropdown> with_wav = {{content + ".wavfmt.cb", 1, &app().wav_fmt_var}};
  const auto place = [&] { return tk().call({"winfo", "x", content}) + "," + tk().call({"winfo", "y", content}); };
  for (const auto* dropdowns : {&with_hap, &with_wav}) {
    if (dropdowns == &with_wav) {
      app().codec_var.set("wav");
      app()._on_codec_change();
      for (int i = 0; i < 4; ++i)
        tk().update();
    }
    std::vector<std::string> shown, values;
    for (const Dropdown& d : *dropdowns) {
      choose(tk(), d.path, d.row);
      shown.push_back(tk().call({d.path, "get"}));
      values.push_back(d.value->get());
    }
    ASSERT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.hsb"}), "");
    ASSERT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.vsb"}), "");
    app()._save_config();
    const std::optional<std::string> stored = test::read_file(CONFIG_FILE());
    ASSERT_TRUE(stored);
    const std::string at_rest = place();
    for (std::size_t i = 0; i < dropdowns->size(); ++i) {
      const std::string& cb = (*dropdowns)[i].path;
      for (const bool down : {true, true, false, false, false}) {
        ASSERT_TRUE(qor::test::wheel_over(tk(), cb, down)) << cb;
        EXPECT_EQ(tk().call({cb, "get"}), shown[i]) << cb << (down ? " down" : " up");
        EXPECT_EQ((*dropdowns)[i].value->get(), values[i]) << cb;
      }
      EXPECT_EQ(place(), at_rest) << cb;
    }
    app()._save_config();
    EXPECT_EQ(test::read_file(CONFIG_FILE()), stored);
  }

  // At the least size the card scrolls: the wheel over a dropdown in its view moves the card's
  // content the way it scrolls, and the dropdown keeps its choice.
  const std::vector<std::string> least = tk().call_list({"wm", "minsize", "."});
  ASSERT_EQ(least.size(), 2u);
  tk().call({"wm", "geometry", ".", least[0] + "x" + least[1]});
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "width", "."}) == least[0]; }, 10s));
  for (int i = 0; i < 4; ++i)
    tk().update();
  const bool down = tk().call({"winfo", "manager", ".outer.set.cv.inner.vsb"}) == "place";
  const bool across = tk().call({"winfo", "manager", ".outer.set.cv.inner.hsb"}) == "place";
  ASSERT_TRUE(down || across) << "the card shows whole at the least size";
  const std::string cb = content + ".alphakey.alpha";
  const std::string before = tk().call({cb, "get"});
  const auto offset = [&] {
    return std::stoi(tk().call({"winfo", down ? "y" : "x", content}));
  };
  const int start = offset();
  ASSERT_TRUE(qor::test::wheel_over(tk(), cb, true));
  const int scrolled = offset();
  EXPECT_LT(scrolled, start) << "the card did not scroll";
  ASSERT_TRUE(qor::test::wheel_over(tk(), cb, false));
  EXPECT_GT(offset(), scrolled) << "the card did not scroll back";
  EXPECT_EQ(tk().call({cb, "get"}), before);
}

// What the parent tells the start it looks at: the clips it is started on are on its command line.
constexpr const char* kLeastSizeRun = "QOR_TEST_LEAST_SIZE_RUN";


// In the start being looked at: the window at its least size, Convert clicked, and once the batch has
// ended with its error and the window of files that need attention has been closed with a click, the
// summary on one line across the bar and every control as the least size shows it at the start; a
// summary longer than the bar shortened to that line, its whole text over it under the pointer.
void look_after_a_batch(RaraViduzevApp& app) {
  tk::Interp& in = app.root;
  ASSERT_TRUE(in.run_until(
      [&] {
        return in.call({"winfo", "viewable", "."}) == "1" && app.tools_checked() && app.files.size() == 4 &&
               std::all_of(app.files.begin(), app.files.end(), [](const FileRef& f) { return f->tree_iid.has_value(); });
      },
      60s))
      << "the start did not list its four files";
  const std::vector<std::string> least = in.call_list({"wm", "minsize", "."});
  ASSERT_EQ(least.size(), 2u);
  in.call({"wm", "geometry", ".", least[0] + "x" + least[1]});
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "width", "."}) == least[0]; }, 10s));
  auto num = [&](const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); };
  for (int i = 0; i < 4; ++i)
    in.update();
  const int view_at_start = num("height", ".outer.set.cv.inner.view");
  click(in, ".outer.bot.convert");
  std::string report;
  ASSERT_TRUE(in.run_until(
      [&] {
        for (const std::string& w : in.call_list({"winfo", "children", "."}))
          if (in.call({"winfo", "class", w}) == "Toplevel" && in.call({"wm", "title", w}) == "Files that need attention" &&
              in.call({"winfo", "viewable", w}) == "1")
            report = w;
        return !app.converting && !report.empty();
      },
      120s))
      << in.call({*app.status_label, "cget", "-text"});
  click(in, report + ".buttons.close");
  ASSERT_TRUE(in.run_until([&] { return !in.window_exists(report); }, 10s));
  const std::string line = in.call({*app.status_label, "cget", "-text"});
  EXPECT_NE(line.find("1\u00a0errors"), std::string::npos) << line;
  for (int i = 0; i < 4; ++i)
    in.update();
  // The summary takes the bar's width: one line, as long as its text.
  const std::string font = in.call({"ttk::style", "lookup", "Dim.TLabel", "-font"});
  const int text_w = std::stoi(in.call({"font", "measure", font, "-displayof", ".", line}));
  const int line_h = std::stoi(in.call({"font", "metrics", font, "-displayof", ".", "-linespace"}));
  EXPECT_GE(num("width", *app.status_label), text_w) << line;
  EXPECT_LT(num("height", *app.status_label), 2 * line_h) << line;
  // The count line stays beside the buttons, no taller than they are, the summary's row above them.
  EXPECT_LE(num("height", *app.stats_label), num("height", ".outer.bot.convert"));
  EXPECT_LE(num("rooty", *app.status_label) + num("height", *app.status_label), num("rooty", ".outer.bot.convert"));
  EXPECT_GE(num("rootx", *app.status_label), num("rootx", ".outer.bot"));
  expect_every_control_at_the_least_size(in, app);
  // What the settings card gives up for the summary is that one row, no more; HAP CHUNKS and
  // PARALLEL still show whole in it.
  const std::string view = ".outer.set.cv.inner.view";
  EXPECT_GE(num("height", view), view_at_start - num("height", *app.status_label));
  for (const char* col : {"hapchunks", "parallel"})
    EXPECT_GE(num("height", view), num("reqheight", view + ".c." + col)) << col;
  // The window as it looks, for the test's folder.
  qor::test::shoot(in, ".", {}, fs::current_path() / "least_size_after_a_batch.ppm");
  // A summary longer than the bar (big counts, files kept, a reason for re-encoding) stays on its one
  // row, ending in "…", and the card and the list keep what the short one left them; the pointer on
  // it shows the whole line above it, gone when the pointer leaves.
  BatchSummary big;
  big.converted = 1234, big.copied = 56, big.skipped = 789, big.errors = 12, big.manual = 3;
  big.kept = std::vector<std::string>(21, "x.mkv");
  big.recoded = 345, big.recode_reason = "source is hap but target is hap_q";
  const std::string whole = keep_counts_with_nouns(summary_line(true, big));
  ASSERT_GT(std::stoi(in.call({"font", "measure", font, "-displayof", ".", whole})), num("width", ".outer.bot"));
  const int view_after_batch = num("height", view);
  app._set_status_line(whole);
  for (int i = 0; i < 4; ++i)
    in.update();
  const std::string shown = in.call({*app.status_label, "cget", "-text"});
  ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
  EXPECT_TRUE(whole.starts_with(shown.substr(0, shown.size() - 3))) << shown;
  EXPECT_LT(num("height", *app.status_label), 2 * line_h);
  EXPECT_LE(num("width", *app.status_label), num("width", ".outer.bot"));
  EXPECT_EQ(num("height", view), view_after_batch);
  for (const char* col : {"hapchunks", "parallel"})
    EXPECT_GE(num("height", view), num("reqheight", view + ".c." + col)) << col;
  const auto tip_text = [&]() -> std::string {
    in.update();
    if (!in.window_exists(".statustip") || in.call({"winfo", "ismapped", ".statustip"}) != "1") return "";
    return in.call({".statustip.l", "cget", "-text"});
  };
  EXPECT_TRUE(qor::test::move_pointer(in, num("rootx", *app.status_label) + num("width", *app.status_label) / 2,
                                      num("rooty", *app.status_label) + num("height", *app.status_label) / 2));
  EXPECT_TRUE(in.run_until([&] { return tip_text() == whole; }, 10s)) << tip_text();
  if (in.window_exists(".statustip"))
    EXPECT_LE(num("rooty", ".statustip") + num("height", ".statustip"), num("rooty", *app.status_label));
  EXPECT_TRUE(qor::test::move_pointer(in, num("rootx", ".") + 20, num("rooty", ".") + 20));
  EXPECT_TRUE(in.run_until([&] { return !in.window_exists(".statustip"); }, 10s));
  // A short line goes back beside the buttons, and the bar to their height.
  app._set_status_line("Ready");
  for (int i = 0; i < 4; ++i)
    in.update();
  EXPECT_GE(num("rooty", *app.status_label), num("rooty", ".outer.bot.convert"));
  EXPECT_LE(num("rooty", *app.status_label) + num("height", *app.status_label),
            num("rooty", ".outer.bot.convert") + num("height", ".outer.bot.convert"));
  EXPECT_EQ(num("height", ".outer.bot"), num("height", ".outer.bot.convert"));
  EXPECT_EQ(num("height", view), view_at_start);
}

// The start looked at, begun as the converter's main begins it, on the clips of its command line.
TEST(DISABLED_ConverterLeastSizeStart, ABatchWithAnErrorThenLook) {
  const char* run = std::getenv(kLeastSizeRun);
  ASSERT_TRUE(run);
  std::vector<const char*> args;
  const fs::path src = fs::path(run) / "src";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(src))
    names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    args.push_back(n.c_str());
  EXPECT_TRUE(test::run_main_and_look(args, look_after_a_batch));
}

// At its least size, after a batch in which a file failed, the window keeps what it keeps at the
// start: the summary gets the bar's width on one line, the list its rows, the settings card its
// columns whole; the program as it starts, on three clips and a broken file from its command line.
class ConverterLeastSizeAfterABatch : public ::testing::TestWithParam<int> {};

TEST_P(ConverterLeastSizeAfterABatch, TheSummaryTakesTheBarsWidthAndTheListAndCardStay) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok());
  const qor::test::TempDir dir("qorconvert-least-size");
  fs::create_directories(dir.path() / "src");
  fs::create_directories(dir.path() / "appdata");
  for (const char* n : {"a.mkv", "b.mkv", "c.mkv"})
    testing::make_clip(dir.path() / "src" / n, 3, false, {"-c:v", "ffv1"});
  test::write_file(dir.path() / "src" / "broken.mkv", "not a video");
  platform::ProcessSpec spec;
  spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DISABLED_ConverterLeastSizeStart.*",
               "--gtest_also_run_disabled_tests"};
  spec.cwd = dir.path();
  spec.env_set = {{kLeastSizeRun, dir.path().string()},
                  {"APPDATA", (dir.path() / "appdata").string()},
                  {"XDG_CONFIG_HOME", (dir.path() / "appdata").string()},
                  {"QORCONVERT_SI_PORT", std::to_string(test::free_port())}};
  spec.timeout = 200s;
  spec.stderr_tail_bytes = 1 << 20;
  const platform::ProcessResult r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err_tail;
}

INSTANTIATE_TEST_SUITE_P(Dpi, ConverterLeastSizeAfterABatch, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "dpi"; });

// On a 1920x1080 screen at 192 DPI every window of the converter opens within the screen, its
// default size and least size grown with the display and then kept to the screen's; and no classic
// widget shows Tk's light focus ring on the dark windows.
TEST(ConverterWindowsOnTheScreen, EveryWindowOpensWithinAFullHdScreenAt192Dpi) {
  qor::test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  create_config_dir();
  ASSERT_TRUE(qor::test::PrivateDisplay::get(192, "1920x1080x24").ok());
  auto interp = std::make_unique<tk::Interp>();
  apply_hidpi(*interp);
  ASSERT_EQ(DPI_SCALE, 2.0);
  auto app = std::make_unique<RaraViduzevApp>(*interp);
  tk::Interp& tk = *interp;
  ASSERT_TRUE(tk.run_until([&] { return tk.call({"winfo", "viewable", ".outer.bot"}) == "1"; }, 20s));
  tk.call({"proc", "tk_messageBox", "args", "return ok"});
  auto f = std::make_shared<FileInfo>();
  f->rel_path = "a.mov";
  f->path = (dir.path() / "a.mov").string();
  f->status = std::string(STATUS_ERROR);
  f->file_status = "ffmpeg failed";
  app->files.push_back(f);
  app->_rebuild_tree();
  app->_open_ame_setup();
  app->_open_codec_picker();
  app->_show_errors();
  app->_show_excluded();
  tk.update();
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk.call({"winfo", what, w})); };
  std::vector<std::string> windows = {"."};
  for (const std::string& w : tk.call_list({"winfo", "children", "."}))
    if (tk.call({"winfo", "toplevel", w}) == w && tk.call({"winfo", "class", w}) == "Toplevel") windows.push_back(w);
  EXPECT_GE(windows.size(), 5u);
  for (const std::string& w : windows) {
    tk.run_until([&] { return tk.call({"winfo", "viewable", w}) == "1"; }, 10s);
    const std::string title = tk.call({"wm", "title", w});
    EXPECT_LE(num("width", w), 1920) << title;
    EXPECT_LE(num("height", w), 1080) << title;
    const std::vector<std::string> least = tk.call_list({"wm", "minsize", w});
    ASSERT_EQ(least.size(), 2u);
    EXPECT_LE(std::stoi(least[0]), 1920) << title;
    EXPECT_LE(std::stoi(least[1]), 1080) << title;
  }
  // Classic widgets that draw a focus ring draw it in a colour the design gives, never Tk's light one.
  std::vector<std::string> todo = windows;
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    for (const std::string& c : tk.call_list({"winfo", "children", w}))
      todo.push_back(c);
    const std::string cls = tk.call({"winfo", "class", w});
    if (cls != "Entry" && cls != "Text" && cls != "Canvas" && cls != "Listbox" && cls != "Spinbox") continue;
    if (tk.call({w, "cget", "-highlightthickness"}) == "0") continue;
    EXPECT_NE(tk.call({w, "cget", "-highlightbackground"}), "#d9d9d9") << w;
  }
  // The list's scroll bars carry no light bevel on their thumbs and arrows: no pixel of them is
  // lighter than the arrows' own grey.
  tk.call({"wm", "deiconify", "."});
  tk.call({"raise", "."});
  for (const char* bar : {".vsb", ".hsb"}) {
    const std::string w = *app->_tree_wrap + bar;
    ASSERT_TRUE(tk.run_until([&] { return tk.call({"winfo", "viewable", w}) == "1"; }, 10s));
    tk.update();
    const qor::test::Shot shot =
        qor::test::PrivateDisplay::get(192, "1920x1080x24").shot(tk.call({"winfo", "id", w}), num("width", w), num("height", w));
    ASSERT_FALSE(shot.rgb.empty()) << bar;
    int lightest = 0;
    for (std::uint8_t v : shot.rgb)
      lightest = std::max<int>(lightest, v);
    EXPECT_LE(lightest, 0xa8) << bar;
  }
  app.reset();
  interp.reset();
  DPI_SCALE = 1.0;
}

// The window maps with its first view laid out in full: at the window's first map every widget that
// shows already has the place and size it keeps once the window stands, the settings card's content
// included. What waits for the window to be drawn (the drop target's extension, the window icon)
// comes only after that.
TEST(ConverterFirstView, TheWindowMapsLaidOutAndTheWaitingStepsComeAfter) {
  qor::test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  create_config_dir();
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
  auto interp = std::make_unique<tk::Interp>();
  apply_hidpi(*interp);
  auto app = std::make_unique<RaraViduzevApp>(*interp);
  tk::Interp& tk = *interp;
  // Every mapped widget of the main window: path, place and size.
  auto geometry = [&] {
    std::vector<std::string> out;
    for (const std::string& w : qor::test::descendants(tk, ".")) {
      if (w == "." || tk.call({"winfo", "toplevel", w}) != "." || tk.call({"winfo", "ismapped", w}) != "1")
        continue;
      out.push_back(w + " " + tk.call({"winfo", "x", w}) + "," + tk.call({"winfo", "y", w}) + " " +
                    tk.call({"winfo", "width", w}) + "x" + tk.call({"winfo", "height", w}));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> at_map;
  bool dnd_at_map = true;
  tk.bind(
      ".", "<Map>",
      [&](tk::Event& e) {
        if (e.widget != "." || !at_map.empty()) return;
        at_map = geometry();
        dnd_at_map = !tk.call({"package", "provide", "tkdnd"}).empty();
      },
      tk::BindMode::add);
  ASSERT_TRUE(tk.run_until([&] { return !at_map.empty(); }, 20s));
  // Once the first view is drawn the waiting steps run; with tkdnd installed, it is then loaded.
  const bool dnd = DND_AVAILABLE();
  if (dnd) ASSERT_TRUE(tk.run_until([&] { return !tk.call({"package", "provide", "tkdnd"}).empty(); }, 10s));
  EXPECT_FALSE(dnd_at_map) << "tkdnd was loaded before the window was drawn";
  tk.run_until([] { return false; }, 300ms);
  const std::vector<std::string> settled = geometry();
  EXPECT_EQ(at_map, settled);
  // The settings card's content is among what stood laid out at the map.
  EXPECT_NE(std::find_if(at_map.begin(), at_map.end(),
                         [](const std::string& g) { return g.rfind(".outer.set.cv.inner.view.c ", 0) == 0; }),
            at_map.end());
  app.reset();
  interp.reset();
}

INSTANTIATE_TEST_SUITE_P(Dpi, ConverterLayout, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorconvert
