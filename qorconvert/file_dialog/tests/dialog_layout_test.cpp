// The per-file settings dialog at its default size on 1920x1080 displays of the test's own at 96 and
// 144 DPI: every label and button of the form, the preview and the timeline gets the width it asks
// for once the file's probe has filled the info line, with the preview pane shown and hidden, and for
// a group of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
  tk().call({"wm", "geometry", d->win, std::to_string(px(540)) + "x" + std::to_string(px(420))});
  auto num = [&](const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w})); };
  ASSERT_TRUE(tk().run_until([&] { return num("width", d->win) == px(540) && num("height", d->win) == px(420); }, 10s));
  tk().update();
  tk().update();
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

INSTANTIATE_TEST_SUITE_P(Dpi, DialogLayout, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "dpi"; });

}  // namespace
}  // namespace qorconvert
