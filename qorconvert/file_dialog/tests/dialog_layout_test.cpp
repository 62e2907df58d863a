// The per-file settings dialog at its default size on 1920x1080 displays of the test's own at 96 and
// 144 DPI: every label and button of the form, the preview and the timeline gets the width it asks
// for once the file's probe has filled the info line, with the preview pane shown and hidden, and for
// a group of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/file_dialog/tests/pending_record.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"
#include "ui/tests/whole_widgets.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::testing::cut_widgets;
using ui::testing::CutWidget;

class DialogLayout : public ::testing::TestWithParam<int> {
 protected:
  DialogLayout() : appdata_("APPDATA", dir_.path().string()), xdg_("XDG_CONFIG_HOME", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(GetParam(), "1920x1080x24").ok());
    fs::create_directories(dir_.path() / "src");
    interp_ = std::make_unique<tk::Interp>();
    apply_hidpi(*interp_);  // as the program's start-up does, before the window
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    install_file_dialogs(*app_);  // as the program's entry joins them to the window
    app().ffprobe_path = "/usr/bin/ffprobe";
    app().source_root = (dir_.path() / "src").string();
  }
  ~DialogLayout() override {
    for (auto& d : std::vector(app()._settings_dlgs)) d->_cancel_close();
    tk().run_until([] { return MpvPreview::shutdowns_running() == 0; }, 30s);
    app_.reset();
    interp_.reset();
    DPI_SCALE = 1.0;
    FileSettingsDialog::show_preview_default = true;
  }
  tk::Interp& tk() { return *interp_; }
  RaraViduzevApp& app() { return *app_; }

  // A 1920x1080 clip of a few frames with a stereo sound track, so the info line has all its parts.
  FileRef add(const std::string& rel) {
    const fs::path p = dir_.path() / "src" / rel;
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=50:d=0.1",
                 "-f", "lavfi", "-i", "sine=d=0.1:sample_rate=48000", "-ac", "2", "-c:v", "mpeg4",
                 "-c:a", "pcm_s24le", "-shortest", p.string()};
    EXPECT_EQ(platform::run_process(spec).exit_code, 0);
    FileRef f = test::pending_record(p, rel, "mpeg4", 1920, 1080, 0.1);
    f->has_audio = true;
    app().files.push_back(f);
    app()._rebuild_tree();
    return f;
  }
  std::shared_ptr<FileSettingsDialog> open(const std::vector<FileRef>& infos) {
    app()._open_settings(infos);
    auto d = app()._settings_dlgs.empty() ? nullptr : app()._settings_dlgs.back();
    EXPECT_TRUE(d);
    if (d) EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", d->win}) == "1"; }, 20s));
    return d;
  }

  // Asks for 540 x 420 and waits until the window stands at its least size with its layout done (a
  // dialog whose panes stack may not be made that short); gives that size.
  std::pair<int, int> to_least_size(const std::string& win, const std::function<bool()>& laid_out) {
    tk().call({"wm", "geometry", win, std::to_string(px(540)) + "x" + std::to_string(px(420))});
    std::vector<std::string> m;
    EXPECT_TRUE(tk().run_until(
        [&] {
          tk().update();
          m = tk().call_list({"wm", "minsize", win});
          return m.size() == 2 && tk().call({"winfo", "width", win}) == m[0] &&
                 tk().call({"winfo", "height", win}) == m[1] && laid_out();
        },
        10s));
    tk().update();
    if (m.size() != 2) return {0, 0};
    return {std::stoi(m[0]), std::stoi(m[1])};
  }
  // Laid out: no fit of the panes to come, and the panes stacked where the window is that narrow.
  static bool panes_fitted(const FileSettingsDialog& d) { return !d._fit_panes_pending && d._stacked; }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_, xdg_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_P(DialogLayout, EveryLabelAndButtonIsWholeAtTheDefaultSize) {
  FileRef a = add("a clip with a rather long name for its folder.mov");
  FileRef b = add("b.mov");
  struct Case {
    const char* name;
    std::vector<FileRef> files;
    bool preview;
  };
  const Case cases[] = {{"one file with the preview", {a}, true},
                        {"one file without the preview", {a}, false},
                        {"two files", {a, b}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSettingsDialog::show_preview_default = c.preview;
    app()._dlg_geometry.clear();
    auto d = open(c.files);
    ASSERT_TRUE(d);
    if (c.files.size() == 1) {
      // 1060x760 at 96 DPI, grown with the display's factor within the 1920x1080 screen.
      EXPECT_EQ(tk().call({"winfo", "width", d->win}), std::to_string(std::min(px(1060), 1920)));
      EXPECT_EQ(tk().call({"winfo", "height", d->win}), std::to_string(std::min(px(760), 1080)));
      // The probe's line, with its sound part, is in.
      ASSERT_TRUE(d->_info_lbl);
      ASSERT_TRUE(tk().run_until(
          [&] { return tk().call({*d->_info_lbl, "cget", "-text"}).find("Audio") != std::string::npos; }, 20s))
          << tk().call({*d->_info_lbl, "cget", "-text"});
    }
    EXPECT_EQ(cut_widgets(tk(), d->win), std::vector<CutWidget>{});
    d->_cancel_close();
  }
}

// At its least size the dialog still holds every control: the transport below the preview is
// inside the window, and the form keeps room for its fields, the preview giving way first.
TEST_P(DialogLayout, EveryControlIsInsideTheWindowAtTheLeastSize) {
  FileRef a = add("a.mov");
  FileSettingsDialog::show_preview_default = true;
  app()._dlg_geometry.clear();
  auto d = open({a});
  ASSERT_TRUE(d);
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  const auto [least_w, least_h] = to_least_size(d->win, [&] { return panes_fitted(*d); });
  EXPECT_EQ(least_w, px(540));
  EXPECT_GE(least_h, px(420));
  // Each transport control lies wholly inside the window and gets the size it asks for.
  const std::string transport = [&] {
    std::vector<std::string> todo = {d->win};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      if (w.find(".transport") != std::string::npos && w.rfind(".transport") > w.rfind('.') - 1) return w;
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        todo.push_back(c);
    }
    return std::string();
  }();
  ASSERT_FALSE(transport.empty());
  const int win_bottom = num("rooty", d->win) + num("height", d->win);
  const int win_right = num("rootx", d->win) + num("width", d->win);
  const std::vector<std::string> controls = tk().call_list({"pack", "slaves", transport});
  ASSERT_EQ(controls.size(), 5u);
  for (const std::string& c : controls) {
    EXPECT_TRUE(tk().call({"winfo", "ismapped", c}) == "1") << c;
    EXPECT_LE(num("rooty", c) + num("height", c), win_bottom) << c;
    EXPECT_LE(num("rootx", c) + num("width", c), win_right) << c;
    EXPECT_GE(num("width", c), num("reqwidth", c)) << c;
    EXPECT_GE(num("height", c), num("reqheight", c)) << c;
  }
  // The form's view is as wide as its widest row asks for.
  ASSERT_TRUE(d->_scroll_cv);
  const std::string form = *d->_scroll_cv + ".inner";
  EXPECT_GE(num("width", *d->_scroll_cv), num("reqwidth", form)) << "form";
  EXPECT_GE(num("height", *d->_scroll_cv), px(100)) << "form";
  EXPECT_EQ(cut_widgets(tk(), d->win), std::vector<CutWidget>{});
  // Back at the default size the two panes stand side by side again.
  tk().call({"wm", "geometry", d->win, std::to_string(px(1060)) + "x" + std::to_string(std::min(px(760), 1000))});
  ASSERT_TRUE(tk().run_until([&] { return num("width", d->win) == px(1060); }, 10s));
  tk().update();
  tk().update();
  EXPECT_EQ(num("rooty", *d->_left_pane), num("rooty", *d->_scroll_cv));
  EXPECT_LT(num("rootx", *d->_left_pane), num("rootx", *d->_scroll_cv));
  d->_cancel_close();
}

// Dragged to its least size, the dialog with its preview still shows a picture of the clip (the
// player's frame on the screen, a picture of many colours), its whole transport and a form of a few
// rows, each mapped and inside the window; so does the viewer at its own least size.
TEST_P(DialogLayout, AtTheLeastSizeThePictureTheTransportAndTheFormAllShow) {
  FileRef a = add("a.mov");
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  auto inside = [&](const std::string& w, const std::string& win) {
    return tk().call({"winfo", "ismapped", w}) == "1" && num("rootx", w) >= num("rootx", win) &&
           num("rooty", w) >= num("rooty", win) &&
           num("rootx", w) + num("width", w) <= num("rootx", win) + num("width", win) &&
           num("rooty", w) + num("height", w) <= num("rooty", win) + num("height", win);
  };
  // Distinct colours in the picture the screen shows of `w`, as Pillow counts them.
  auto colours = [&](const std::string& w) {
    const fs::path shot = dir_.path() / "surface.png";
    platform::ProcessSpec spec;
    spec.argv = {"import", "-window", tk().call({"winfo", "id", w}), shot.string()};
    spec.timeout = 30s;
    if (platform::run_process(spec).exit_code != 0) return 0;
    spec.argv = {"/usr/bin/python3", "-c",
                 "import sys\nfrom PIL import Image\nprint(len(Image.open(sys.argv[1]).convert('RGB').getcolors(1 << 20) or []))",
                 shot.string()};
    const std::string n = platform::run_process(spec).out;
    return n.empty() ? 0 : std::stoi(n);
  };
  FileSettingsDialog::show_preview_default = true;
  app()._dlg_geometry.clear();
  auto d = open({a});
  ASSERT_TRUE(d && d->_preview_surface && d->_scroll_cv);
  const auto [least_w, least_h] = to_least_size(d->win, [&] { return panes_fitted(*d); });
  EXPECT_EQ(least_w, px(540));
  EXPECT_GE(least_h, px(420));
  std::cout << "the settings dialog's least size: " << least_w << "x" << least_h << "\n";
  // The panes stack, the picture above the form; both take their place.
  ASSERT_TRUE(tk().run_until(
      [&] { return d->_stacked && inside(*d->_preview_surface, d->win) && inside(*d->_scroll_cv, d->win); }, 10s))
      << "stacked " << d->_stacked << ", the form " << tk().call({"winfo", "ismapped", *d->_scroll_cv});
  tk().update();
  EXPECT_GE(num("height", *d->_preview_surface), px(40));
  EXPECT_GE(num("height", *d->_scroll_cv), px(100));
  EXPECT_GT(num("rooty", *d->_scroll_cv), num("rooty", *d->_preview_surface));
  for (const std::string& c : tk().call_list({"pack", "slaves", d->win}))
    if (c != *d->_left_pane) EXPECT_TRUE(inside(c, d->win)) << c;
  EXPECT_EQ(cut_widgets(tk(), d->win), std::vector<CutWidget>{});
  // The player has drawn the clip's frame there.
  int seen = 0;
  EXPECT_TRUE(tk().run_until([&] { return (seen = colours(*d->_preview_surface)) > 50; }, 30s)) << seen;
  d->_cancel_close();

  app()._open_preview({a});
  auto v = app()._preview_win.lock();
  ASSERT_TRUE(v && v->_preview_surface);
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", v->win}) == "1"; }, 20s));
  EXPECT_EQ(to_least_size(v->win, [] { return true; }), std::pair(px(540), px(420)));
  ASSERT_TRUE(tk().run_until([&] { return inside(*v->_preview_surface, v->win); }, 10s));
  EXPECT_GE(num("height", *v->_preview_surface), px(40));
  EXPECT_TRUE(tk().run_until([&] { return (seen = colours(*v->_preview_surface)) > 50; }, 30s)) << seen;
  v->_on_preview_close();
}

INSTANTIATE_TEST_SUITE_P(Dpi, DialogLayout, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "dpi"; });

}  // namespace
}  // namespace qorconvert
