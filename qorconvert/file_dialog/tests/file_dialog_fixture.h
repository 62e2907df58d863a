// The per-file dialog in the real converter window, as its tests drive it: the application on a
// display of the test's own (96 DPI) with its settings in a temporary folder, clips that ffmpeg
// makes in the source folder, and real pointer and key events (xdotool) on the dialog's widgets.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/file_dialog/tests/pending_record.h"
#include "qorconvert/media/naming.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"

namespace qorconvert::dialog_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileDialogTest : public ::testing::Test {
 protected:
  FileDialogTest() : appdata_("APPDATA", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(display().ok());
    fs::create_directories(dir_.path() / "src" / "clips");
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    install_file_dialogs(*app_);
    interp_->call({"wm", "geometry", ".", "1100x740+0+0"});
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", *app().tree}) == "1"; }, 20s));
    app().ffprobe_path = "/usr/bin/ffprobe";
    app().source_root = (dir_.path() / "src").string();
    app().source_var.set(*app().source_root);
    // Boxes are answered at once and remembered.
    tk().call({"set", "::qor_boxes", ""});
    tk().call({"proc", "tk_messageBox", "args", "lappend ::qor_boxes $args; return ok"});
  }
  ~FileDialogTest() override {
    app_.reset();
    interp_.reset();
  }
  static qor::test::PrivateDisplay& display() { return qor::test::PrivateDisplay::get(96, "1920x1080x24"); }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }

  // A one-second 64x64 clip at `rate` frames per second.
  FileRef add(const std::string& rel, int rate = 25, int seconds = 1) {
    const fs::path p = dir_.path() / "src" / rel;
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg",  "-v",
                 "error",   "-y",
                 "-f",      "lavfi",
                 "-i",      "testsrc=s=64x64:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds),
                 "-c:v",    "mpeg4",
                 p.string()};
    EXPECT_EQ(platform::run_process(spec).exit_code, 0);
    FileRef f = test::pending_record(p, rel, "mpeg4", 64, 64, seconds);
    app().files.push_back(f);
    app()._rebuild_tree();
    return f;
  }
  std::shared_ptr<FileSettingsDialog> last() {
    return app()._settings_dlgs.empty() ? nullptr : app()._settings_dlgs.back();
  }
  std::shared_ptr<FileSettingsDialog> open(const std::vector<FileRef>& infos) {
    app()._open_settings(infos);
    auto d = last();
    EXPECT_TRUE(d);
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", d->win}) == "1"; }, 20s));
    tk().update();
    return d;
  }
  // Every descendant of `w` of Tk class `cls` whose -text is `text`.
  std::string find(const std::string& w, const std::string& cls, const std::string& text) {
    for (const std::string& c : tk().call_list({"winfo", "children", w})) {
      if (tk().call({"winfo", "class", c}) == cls && tk().call({c, "cget", "-text"}) == text) return c;
      if (std::string r = find(c, cls, text); !r.empty()) return r;
    }
    return "";
  }
  std::string radio(const FileSettingsDialog& d, const std::string& text) {
    return find(d.win, "TRadiobutton", text);
  }
  std::string check(const FileSettingsDialog& d, const std::string& text) {
    return find(d.win, "TCheckbutton", text);
  }
  std::string entry_of(const FileSettingsDialog& d, const tk::Var& var) {
    for (const auto& e : d.entries())
      if (tk().call({e->entry(), "cget", "-textvariable"}) == var.name()) return e->entry();
    return "";
  }
  std::string button(const FileSettingsDialog& d, const std::string& text) {
    for (const auto& b : d.buttons())
      if (b->text() == text) return b->path();
    return "";
  }
  // Scrolls the form until `w` is wholly inside its canvas.
  void reveal(const FileSettingsDialog& d, const std::string& w) {
    if (!d._scroll_cv) return;
    const std::string& cv = *d._scroll_cv;
    if (tk().call({"winfo", "toplevel", w}) != d.win) return;
    // Only widgets inside the form scroll.
    if (tk().call({"winfo", "parent", w}).rfind(cv, 0) != 0 && w.rfind(cv, 0) != 0) return;
    for (int i = 0; i < 200; ++i) {
      tk().update();
      const int wy = std::stoi(tk().call({"winfo", "rooty", w})),
                wh = std::stoi(tk().call({"winfo", "height", w}));
      const int cy = std::stoi(tk().call({"winfo", "rooty", cv})),
                ch = std::stoi(tk().call({"winfo", "height", cv}));
      if (wy < cy) {
        tk().call({cv, "yview", "scroll", -1, "units"});
      } else if (wy + wh > cy + ch) {
        tk().call({cv, "yview", "scroll", 1, "units"});
      } else {
        return;
      }
    }
  }
  void xdo(const std::vector<std::string>& args) { ASSERT_TRUE(display().xdotool(args)); }
  // A real left click in the middle of `w`.
  void click(const FileSettingsDialog& d, const std::string& w) {
    ASSERT_FALSE(w.empty());
    reveal(d, w);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", w}) == "1"; }, 10s)) << w;
    tk().update();
    int x = std::stoi(tk().call({"winfo", "rootx", w})) + std::stoi(tk().call({"winfo", "width", w})) / 2;
    const int y =
        std::stoi(tk().call({"winfo", "rooty", w})) + std::stoi(tk().call({"winfo", "height", w})) / 2;
    if (std::pair(x, y) == pointer_) ++x;  // "--sync" waits for a move
    pointer_ = {x, y};
    xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    settle();
  }
  // Real keys typed into an entry after clicking it.
  void type(const FileSettingsDialog& d, const std::string& entry, const std::string& text, int erase = 0) {
    ASSERT_FALSE(entry.empty());
    tk().call({"focus", "-force", d.win});
    click(d, entry);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}) == entry; }, 10s)) << entry;
    if (erase) {
      xdo({"key", "End"});
      std::vector<std::string> keys(erase + 1, "BackSpace");
      keys[0] = "key";
      xdo(keys);
    }
    xdo({"type", "--delay", "15", text});
    settle();
  }
  void settle() {
    tk().update();
    xdo({"sleep", "0.05"});
    tk().update();
  }
  // The ffprobe runs of this test process still going (the dialogs' probes, through the test's own
  // gated ffprobe too).
  int probes_running() {
    int n = 0;
    for (const int pid : test::child_pids())
      if (const std::optional<std::string> name = test::read_file("/proc/" + std::to_string(pid) + "/comm");
          name && name->find("ffprobe") != std::string::npos)
        ++n;
    return n;
  }
  // Waits on the dialog's probes' own end, not on a time of the test's: each one answers or is ended
  // by its own time limit, and what it posted then is handled. True when `d` knows its first file's
  // own rate and length then. (The limit here only keeps a probe that never ends from holding the
  // test for ever.)
  bool first_file_probed(const FileSettingsDialog& d) {
    if (!tk().run_until([&] { return (d._fps_probed && d._tl_duration > 0) || probes_running() == 0; }, 300s))
      return false;
    // A probe that ended posts at once, from the thread that ran it.
    return tk().run_until([&] { return d._fps_probed && d._tl_duration > 0; }, 10s);
  }
  std::vector<std::string> boxes() { return tk().call_list({"set", "::qor_boxes"}); }
  std::string keys(const FileOverrides& o) {
    std::string s;
    for (const std::string& k : dialog::key_order(o))
      s += (s.empty() ? "" : ",") + k;
    return s;
  }
  fs::path record() { return dir_.path() / "src" / ".qorconvert.json"; }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
  std::pair<int, int> pointer_{-1, -1};
};

}  // namespace qorconvert::dialog_test
