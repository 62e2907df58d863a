// The converter's main window at its start-up size on 1920x1080 displays of the test's own at 96
// and 144 DPI: every label and button it shows gets the width it asks for, with each codec's own
// settings column, and the action bar's buttons stay whole beside the longest summary line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/tests/engine_support.h"
#include "testing/private_display.h"
#include "testing/window_look.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/window_system.h"
#include "ui/tests/whole_widgets.h"

namespace qorconvert {
namespace {

using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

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
  app()._start_convert();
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

// At the window's least size the list keeps a few rows, the settings card gives way first, and every
// setting is still there: shown whole, or in a card that scrolls to it.
TEST_P(ConverterLayout, EveryControlIsThereAtTheLeastSize) {
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  const std::vector<std::string> least = tk().call_list({"wm", "minsize", "."});
  ASSERT_EQ(least.size(), 2u);
  EXPECT_EQ(least[0], std::to_string(px(820)));
  tk().call({"wm", "geometry", ".", least[0] + "x" + least[1]});
  ASSERT_TRUE(tk().run_until([&] { return num("width", ".") == px(820) && num("height", ".") == px(600); }, 10s));
  for (int i = 0; i < 4; ++i)
    tk().update();
  const std::string tree = *app().tree;
  const int row = std::stoi(tk().call({"ttk::style", "lookup", "Treeview", "-rowheight"}));
  // The heading is one row high or less; what is left below it holds three rows.
  EXPECT_GE(num("height", tree), 4 * row - 2) << "rows " << num("height", tree) / row;
  const std::string content = ".outer.set.cv.inner.view.c", view = ".outer.set.cv.inner.view";
  for (const char* col : {"codec", "alphakey", "scale", "audio", "hapchunks", "parallel"}) {
    const std::string w = content + "." + col;
    EXPECT_EQ(tk().call({"winfo", "ismapped", w}), "1") << col;
    EXPECT_GE(num("width", w), num("reqwidth", w)) << col;
  }
  // The content is shown whole or can be scrolled: a bar for each way it overflows the view.
  const bool wider = num("reqwidth", content) > num("width", view);
  const bool taller = num("reqheight", content) > num("height", view);
  EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.hsb"}), wider ? "place" : "");
  EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.vsb"}), taller ? "place" : "");
  // Scrolled to its end, the card shows PARALLEL, its last column.
  if (wider) {
    tk().call({".outer.set.cv.inner.hsb", "set", 0, 1});
    tk().call({tk().call({".outer.set.cv.inner.hsb", "cget", "-command"}), "moveto", 1});
    tk().update();
    const std::string par = content + ".parallel";
    EXPECT_LE(num("rootx", par) + num("width", par), num("rootx", view) + num("width", view));
    EXPECT_GE(num("rootx", par), num("rootx", view));
  }
  // The bar at the bottom and the header's tools stay whole.
  EXPECT_EQ(cut_widgets(tk(), ".outer.bot"), std::vector<CutWidget>{});
  EXPECT_EQ(cut_widgets(tk(), ".outer.hdr"), std::vector<CutWidget>{});
  for (const char* b : {".outer.hdr.generator", ".outer.hdr.pixelmap", ".outer.hdr.sync"})
    EXPECT_GE(num("rootx", b), num("rootx", ".outer.hdr.title") + num("width", ".outer.hdr.title")) << b;
  // Back at the start-up size, the card is laid out as it was: no bars, the hints back.
  tk().call({"wm", "geometry", ".", std::to_string(px(1100)) + "x" + std::to_string(px(740))});
  ASSERT_TRUE(tk().run_until([&] { return num("width", ".") == px(1100); }, 10s));
  for (int i = 0; i < 4; ++i)
    tk().update();
  EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.hsb"}), "");
  EXPECT_EQ(tk().call({"winfo", "manager", ".outer.set.cv.inner.vsb"}), "");
  EXPECT_EQ(tk().call({"winfo", "manager", content + ".alphakey.hint"}), "pack");
}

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
