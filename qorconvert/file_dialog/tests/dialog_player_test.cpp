// The per-file dialog's inline and full-screen players on a display of the test's own, with real
// libmpv: the surface's fit, the two playheads on given clocks, the transport driving the player
// (checked through libmpv's own property readings), the shortcuts through real key events
// (xdotool), files named like URLs, the preview's filter chain taken by libmpv on a playing clip,
// and the picture of the geometry chain against the encoder's frame for the same settings (compared
// by python3's Pillow).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/file_dialog/tests/pending_record.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"
#include "raster/image.h"

extern "C" {
#include <mpv/client.h>
}

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PreviewFit, SurfaceKeepsTheAspectInsideTheMargin) {
  struct Case {
    int W, H;
    double ar;
    int margin;
    std::optional<std::pair<int, int>> want;
  };
  const Case cases[] = {
      {640, 360, 0.0, 6, std::pair{619, 348}},        // 16:9 until the aspect is known
      {640, 360, 0.5625, 6, std::pair{196, 348}},     // portrait
      {640, 360, 4.0 / 3.0, 6, std::pair{464, 348}},  //
      {640, 360, 100.0, 6, std::pair{628, 20}},       // the floor of 20
      {600, 338, 0.0, 9, std::pair{569, 320}},        // a factor of 1.5: margin 9
      {29, 400, 1.0, 6, std::nullopt},                // not mapped yet
      {400, 29, 1.0, 6, std::nullopt},
      {30, 30, 1.0, 6, std::pair{20, 20}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_preview_surface(c.W, c.H, c.ar, c.margin), c.want) << c.W << "x" << c.H << " " << c.ar;
}

TEST(PreviewPaths, PlayersGetAbsolutePaths) {
  EXPECT_EQ(player_path("/a/b.mov"), "/a/b.mov");
  for (const char* name : {"http:x.mov", "ytdl://x", "-x.mov"}) {
    const std::string p = player_path(name);
    EXPECT_EQ(p.front(), '/') << name;
    EXPECT_EQ(p.substr(p.size() - std::string(name).size()), name);
  }
}

// libmpv takes the chain as "lavfi=[...]" on a playing clip, quotes, commas and min() included.
TEST(PreviewRules, LibmpvTakesTheChain) {
  const MpvApi* api = _load_mpv();
  ASSERT_NE(api, nullptr);
  qor::test::TempDir dir;
  const std::string clip = (dir.path() / "c.mkv").string();
  platform::ProcessSpec make;
  make.argv = {"ffmpeg", "-v",   "error", "-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=1",
               "-c:v",   "ffv1", clip};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  mpv_handle* h = api->create();
  ASSERT_NE(h, nullptr);
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"vo", "null"}, {"ao", "null"}, {"pause", "yes"}, {"config", "no"}, {"ytdl", "no"}})
    api->set_option_string(h, k, v);
  ASSERT_GE(api->initialize(h), 0);
  const char* load[] = {"loadfile", clip.c_str(), nullptr};
  ASSERT_GE(api->command(h, load), 0);
  bool loaded = false;
  for (int i = 0; i < 200 && !loaded; ++i) {
    const mpv_event* e = api->wait_event(h, 0.1);
    loaded = e->event_id == MPV_EVENT_PLAYBACK_RESTART;
  }
  ASSERT_TRUE(loaded);
  // The size the player shows after the chain is what the chain makes of the 64x64 clip.
  const auto shown_size = [&](const std::string& chain, const std::string& want) {
    EXPECT_GE(api->set_property_string(h, "vf", ("lavfi=[" + chain + "]").c_str()), 0) << chain;
    const char* step[] = {"seek", "0", "absolute+exact", nullptr};
    api->command(h, step);
    std::string size;
    test::wait_until([&] {
      while (api->wait_event(h, 0)->event_id != MPV_EVENT_NONE) {
      }
      char* w = api->get_property_string(h, "dwidth");
      char* ht = api->get_property_string(h, "dheight");
      size = std::string(w ? w : "?") + "x" + (ht ? ht : "?");
      api->free(w), api->free(ht);
      return size == want;
    });
    return size;
  };
  dialog::PreviewGeometry g;
  g.src_size = {64, 64};
  g.crop_w = "40", g.crop_h = "30", g.mask = {"2", "2", "2", "2"}, g.hflip = true, g.rotate = "90";
  EXPECT_EQ(shown_size(dialog::mpv_filters(g), "30x40"), "30x40");
  dialog::PreviewGeometry c;
  c.src_size = {0, 0};
  c.rotate = "30", c.rotate_fill = "alpha";
  const std::string chain = dialog::mpv_filters(c);
  ASSERT_NE(chain.find("min(iw,8192)"), std::string::npos);
  // The tilted frame's size as ffmpeg makes it from the same chain.
  platform::ProcessSpec ff;
  ff.argv = {"ffmpeg",    "-v", "info", "-i",   clip, "-vf", chain + ",showinfo",
             "-frames:v", "1",  "-f",   "null", "-"};
  ff.stderr_tail_bytes = SIZE_MAX;
  const std::string err = platform::run_process(ff).err_tail;
  const std::size_t at = err.find(" s:");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string want = err.substr(at + 3, err.find(' ', at + 3) - at - 3);
  EXPECT_EQ(shown_size(chain, want), want);
  api->terminate_destroy(h);
}

class PlayerDialogTest : public ::testing::Test {
 protected:
  PlayerDialogTest() : appdata_("APPDATA", dir_.path().string()), xdg_("XDG_CONFIG_HOME", dir_.path().string()) {
    EXPECT_TRUE(display().ok());
    // The players run with their own options; the clips have no sound, so no sound device opens.
    saved_options_ = FileSettingsDialog::player_options;
    fs::create_directories(dir_.path() / "src");
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    install_file_dialogs(*app_);
    interp_->call({"wm", "geometry", ".", "1100x740+0+0"});
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", *app().tree}) == "1"; }, 20s));
    // The start-up look-up of the tools would put back an ffmpeg that a case takes away.
    EXPECT_TRUE(tk().run_until([&] { return app().tools_checked(); }, 60s));
    app().ffprobe_path = "/usr/bin/ffprobe";
    app().ffmpeg_path = "/usr/bin/ffmpeg";
    app().source_root = (dir_.path() / "src").string();
    tk().call({"proc", "tk_messageBox", "args", "return ok"});
  }
  ~PlayerDialogTest() override {
    for (auto& d : std::vector(app()._settings_dlgs)) d->_cancel_close();
    if (auto v = app()._preview_win.lock()) v->_on_preview_close();
    EXPECT_TRUE(tk().run_until([] { return MpvPreview::shutdowns_running() == 0; }, 30s));
    app_.reset();
    interp_.reset();
    FileSettingsDialog::player_options = saved_options_;
  }
  static qor::test::PrivateDisplay& display() { return qor::test::PrivateDisplay::get(96, "1920x1080x24"); }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds t = 20s) { return tk().run_until(done, t); }

  // A 64x64 testsrc2 clip in mpeg4, a key frame every `gop` frames (each frame one by default).
  FileRef add(const std::string& rel, double seconds = 2.0, int w = 64, int h = 64, int rate = 25, int gop = 1) {
    const fs::path p = dir_.path() / "src" / rel;
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                 "-i", "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=" + std::to_string(rate) +
                           ":d=" + std::to_string(seconds),
                 "-c:v", "mpeg4", "-g", std::to_string(gop), "-bf", "0", "-q:v", "2", p.string()};
    EXPECT_EQ(platform::run_process(spec).exit_code, 0);
    FileRef f = test::pending_record(p, rel, "mpeg4", w, h, seconds);
    app().files.push_back(f);
    app()._rebuild_tree();
    return f;
  }
  std::shared_ptr<FileSettingsDialog> viewer(const FileRef& f) {
    app()._open_preview({f});
    auto d = app()._preview_win.lock();
    EXPECT_TRUE(d);
    if (!d) return d;
    EXPECT_TRUE(wait([&] { return tk().call({"winfo", "viewable", d->win}) == "1"; }));
    return d;
  }
  std::shared_ptr<FileSettingsDialog> settings(const FileRef& f) {
    FileSettingsDialog::show_preview_default = true;
    app()._open_settings({f});
    auto d = app()._settings_dlgs.empty() ? nullptr : app()._settings_dlgs.back();
    EXPECT_TRUE(d);
    if (!d) return d;
    EXPECT_TRUE(wait([&] { return tk().call({"winfo", "viewable", d->win}) == "1"; }));
    return d;
  }
  static std::string opt(MpvPreview& p, const char* key) { return p.option_text(key).value_or("?"); }
  void xdo(const std::vector<std::string>& args) { ASSERT_TRUE(display().xdotool(args)); }
  void focus(const std::string& w) {
    tk().call({"focus", "-force", w});
    ASSERT_TRUE(wait([&] { return tk().call({"focus"}) == w; }));
  }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_, xdg_;
  std::vector<std::pair<std::string, std::string>> saved_options_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_F(PlayerDialogTest, PlayheadsFollowTheirClocks) {
  FileRef f = add("ph.mov", 1.0);
  app()._open_settings({f});
  auto d = app()._settings_dlgs.back();
  // Speed field readings.
  for (const auto& [text, want] : std::vector<std::pair<std::string, double>>{
           {"", 1.0}, {"0", 1.0}, {"-2", 1.0}, {"abc", 1.0}, {" 2 ", 2.0}, {"0.5", 0.5}}) {
    d->v_speed->set(text);
    EXPECT_EQ(d->_mpv_speed(), want) << text;
  }
  d->v_speed->set("");
  // Where the loop jumps back from.
  d->_tl_end.reset(), d->_tl_duration = 12.5;
  EXPECT_EQ(d->_loop_end(), 12.5);
  d->_tl_duration = 0.0;
  EXPECT_EQ(d->_loop_end(), std::nullopt);
  d->_tl_end = 0.0;
  EXPECT_EQ(d->_loop_end(), 0.0);

  // Forward: a repeated sample glides on the clock, a new one re-anchors; clamped to the selection.
  d->_tl_start.reset(), d->_tl_end.reset(), d->_tl_duration = 10.0;
  d->_rev_reset_clock();
  d->_smooth_playhead_at(5.0, false, 100.0);
  d->_smooth_playhead_at(5.0, false, 100.010);
  EXPECT_NEAR(*d->_play_pos, 5.010, 1e-9);
  d->_smooth_playhead_at(5.040, false, 100.041);
  EXPECT_NEAR(*d->_play_pos, 5.040, 1e-9);
  d->_tl_end = 8.0;
  d->_rev_reset_clock();
  d->_smooth_playhead_at(8.02, false, 1.0);
  EXPECT_EQ(*d->_play_pos, 8.0);
  d->_tl_start = 3.0;
  d->_smooth_playhead_at(2.9, false, 2.0);
  EXPECT_EQ(*d->_play_pos, 3.0);
  d->_smooth_playhead_at(4.0, true, 3.0);  // paused: the player's own time, no anchor
  EXPECT_EQ(*d->_play_pos, 4.0);
  EXPECT_FALSE(d->_ph_anchor);
  d->_smooth_playhead_at(std::nullopt, false, 4.0);  // no position: unchanged
  EXPECT_EQ(*d->_play_pos, 4.0);

  // Reverse and ping-pong sweeps over [2, 6] at elapsed times, on a clock that starts at 50.
  struct Sweep {
    bool pingpong;
    double speed, elapsed_wall, want;
  };
  const Sweep sweeps[] = {
      {false, 1, 0.0, 6.0}, {false, 1, 1.0, 5.0}, {false, 1, 3.9, 2.1}, {false, 1, 4.0, 6.0},
      {true, 1, 0.0, 2.0},  {true, 1, 4.0, 6.0},  {true, 1, 5.0, 5.0},  {true, 1, 8.0, 2.0},
      {false, 2, 0.5, 5.0},  // speed 2: the same sweep in half the wall time
  };
  d->_tl_start = 2.0, d->_tl_end = 6.0;
  for (const Sweep& s : sweeps) {
    d->v_speed->set(std::to_string(s.speed));
    d->_rev_reset_clock();
    d->_rev_update_playhead_at(s.pingpong, false, 50.0);
    d->_rev_update_playhead_at(s.pingpong, false, 50.0 + s.elapsed_wall);
    EXPECT_NEAR(*d->_play_pos, s.want, 1e-9) << s.pingpong << " " << s.elapsed_wall;
  }
  d->v_speed->set("");
  // A pause freezes the sweep however long it lasts; the next run goes on from there.
  d->_rev_reset_clock();
  d->_rev_update_playhead_at(false, false, 10.0);
  d->_rev_update_playhead_at(false, true, 11.5);
  EXPECT_NEAR(*d->_play_pos, 4.5, 1e-9);
  d->_rev_update_playhead_at(false, true, 500.0);
  EXPECT_NEAR(*d->_play_pos, 4.5, 1e-9);
  d->_rev_update_playhead_at(false, false, 600.0);
  d->_rev_update_playhead_at(false, false, 600.5);
  EXPECT_NEAR(*d->_play_pos, 4.0, 1e-9);
  // No trim and no duration: [0, 1]. A range of 0.01 s sweeps 0.05 s and stays inside.
  d->_tl_start.reset(), d->_tl_end.reset(), d->_tl_duration = 0.0;
  d->_rev_reset_clock();
  d->_rev_update_playhead_at(false, false, 0.0);
  EXPECT_EQ(*d->_play_pos, 1.0);
  d->_tl_start = 1.0, d->_tl_end = 1.01;
  for (double t : {0.0, 0.003, 0.02, 0.049, 0.07}) {
    d->_rev_update_playhead_at(true, false, t);
    EXPECT_GE(*d->_play_pos, 1.0);
    EXPECT_LE(*d->_play_pos, 1.01);
  }
}

TEST_F(PlayerDialogTest, ViewerDrivesTheRealPlayer) {
  FileRef f = add("play.mov", 2.0);
  f->overrides.trim_start = "0.5";
  auto d = viewer(f);
  ASSERT_TRUE(d && d->_mpv && d->_preview_surface);
  MpvPreview& p = *d->_mpv;
  // The surface is fitted in the holder to the clip's square aspect once the probe has it.
  ASSERT_TRUE(wait([&] { return d->_prev_ar == 1.0 && d->_fps_probed; }));
  tk().update();
  const auto num = [&](const std::string& w, const char* what) { return std::stoi(tk().call({"winfo", what, w})); };
  const auto want = fit_preview_surface(num(*d->_preview_holder, "width"), num(*d->_preview_holder, "height"),
                                        1.0, px(6));
  ASSERT_TRUE(want);
  EXPECT_TRUE(wait([&] {
    return num(*d->_preview_surface, "width") == want->first && num(*d->_preview_surface, "height") == want->second;
  }));
  // The viewer starts playing by itself, forward over the selection [0.5, 2.0) in an A-B loop.
  ASSERT_TRUE(wait([&] { return !p.is_paused() && p.time_pos().value_or(0) > 0.6; }));
  EXPECT_EQ(opt(p, "ab-loop-a"), "0.500000");
  EXPECT_EQ(opt(p, "ab-loop-b"), "2.000000");
  EXPECT_EQ(opt(p, "loop-file"), "no");
  EXPECT_EQ(opt(p, "mute"), "yes");  // the clip has no sound, so Sound is off
  // No geometry filter; the clip names no colour matrix, so it is read as BT.601.
  const std::string untagged = "format=colormatrix=%6%bt.601";
  EXPECT_EQ(opt(p, "vf"), untagged);
  // The playhead follows the player within the selection.
  ASSERT_TRUE(wait([&] { return d->_play_pos && *d->_play_pos > 0.7; }));
  EXPECT_LE(*d->_play_pos, 2.0);
  if (d->_play_btn) EXPECT_TRUE(wait([&] { return d->_play_btn->text() == "\u23F8  Pause"; }));

  d->_toggle_playback();
  EXPECT_TRUE(p.is_paused());
  if (d->_play_btn) EXPECT_EQ(d->_play_btn->text(), "\u25B6  Play");
  const double paused_at = p.time_pos().value_or(-1);
  tk().update();
  ASSERT_TRUE(wait([&] { return d->_play_pos && std::fabs(*d->_play_pos - p.time_pos().value_or(-9)) < 1e-9; }));
  EXPECT_NEAR(p.time_pos().value_or(-1), paused_at, 1e-6);

  // Loop off: neither loop; Sound on: not muted.
  d->v_loop->set_bool(false);
  d->_on_loop_toggle();
  EXPECT_EQ(opt(p, "ab-loop-a"), "no");
  EXPECT_EQ(opt(p, "loop-file"), "no");
  d->v_sound->set_bool(true);
  d->_on_sound_toggle();
  EXPECT_EQ(opt(p, "mute"), "no");

  // A geometry edit reaches the paused player's filter and decoder mode, and goes again.
  d->v_hflip->set_bool(true);
  EXPECT_NE(opt(p, "vf").find("hflip"), std::string::npos);
  EXPECT_EQ(p.hwdec_mode(), "auto-copy");
  d->v_hflip->set_bool(false);
  EXPECT_EQ(opt(p, "vf"), untagged);
  EXPECT_EQ(p.hwdec_mode(), "auto-safe");
  // A time given while paused is shown exactly.
  d->_schedule_preview(1.2);
  EXPECT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(0) - 1.2) < 0.001; }));

  // Speed reaches the player at the next Play.
  d->v_speed->set("2");
  d->_toggle_playback();
  EXPECT_FALSE(p.is_paused());
  EXPECT_EQ(opt(p, "speed"), "2.000000");

  // Ticking Reverse parks the player paused at the in point; the button says Play.
  d->v_reverse->set_bool(true);
  d->_on_playdir_change();
  EXPECT_TRUE(p.is_paused());
  EXPECT_FALSE(d->_playing_reverse);
  EXPECT_EQ(*d->_play_pos, 0.5);
  EXPECT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(0) - 0.5) < 0.05; }));
  if (d->_play_btn) EXPECT_EQ(d->_play_btn->text(), "\u25B6  Play");
}

TEST_F(PlayerDialogTest, AudioOnlyAlwaysPlaysForward) {
  FileRef f = add("tone.mov", 1.0);
  app()._open_settings({f});
  auto d = app()._settings_dlgs.back();
  d->v_reverse->set_bool(true);
  EXPECT_TRUE(d->_wants_reverse());
  d->_is_audio_src = true;
  EXPECT_FALSE(d->_wants_reverse());
  d->v_reverse->set_bool(false);
  d->v_pingpong->set_bool(true);
  EXPECT_FALSE(d->_wants_reverse());
}

TEST_F(PlayerDialogTest, NamesThatLookLikeUrlsLoadAsFiles) {
  // Relative names, so the absolute form is the dialog's own doing; the files are real clips.
  const fs::path old = fs::current_path();
  fs::current_path(dir_.path() / "src");
  for (const char* name : {"http:x.mov", "ytdl:x.mov"}) {
    FileRef f = add(name, 1.0);
    f->path = name;
    auto d = viewer(f);
    ASSERT_TRUE(d && d->_mpv);
    // The player found the file: its length is the clip's.
    EXPECT_TRUE(wait([&] { return std::fabs(d->_mpv->duration().value_or(0) - 1.0) < 0.05; })) << name;
    d->_on_preview_close();
  }
  fs::current_path(old);
}

TEST_F(PlayerDialogTest, ShortcutsWithRealKeys) {
  FileRef f = add("keys.mov", 2.0);
  auto d = settings(f);
  ASSERT_TRUE(d && d->_mpv);
  MpvPreview& p = *d->_mpv;
  // Loaded, and parked at the in point.
  ASSERT_TRUE(wait([&] { return p.duration().has_value() && !d->_park_at; }));
  ASSERT_TRUE(p.is_paused());
  // Space in a text field types a blank and leaves the player alone.
  std::string entry;
  for (const auto& e : d->entries())
    if (tk().call({e->entry(), "cget", "-textvariable"}) == d->v_out_stem->name()) entry = e->entry();
  ASSERT_FALSE(entry.empty());
  focus(entry);
  tk().call({entry, "icursor", "end"});
  const std::string before = d->v_out_stem->get();
  xdo({"key", "space"});
  ASSERT_TRUE(wait([&] { return d->v_out_stem->get() == before + " "; }));
  tk().update();
  EXPECT_TRUE(p.is_paused());
  // Elsewhere Space plays, and pauses again.
  focus(d->win);
  xdo({"key", "space"});
  ASSERT_TRUE(wait([&] { return !p.is_paused(); }));
  xdo({"key", "space"});
  ASSERT_TRUE(wait([&] { return p.is_paused(); }));

  // Ctrl+F and Ctrl+Shift+F open full screen; Escape in it closes it; the inline player plays on.
  for (const char* keys : {"ctrl+f", "ctrl+shift+f"}) {
    focus(d->win);
    xdo({"key", keys});
    ASSERT_TRUE(wait([&] { return d->_mpv_fs_win && d->_mpv_fs_player; })) << keys;
    EXPECT_TRUE(p.is_paused());
    const std::string fs = *d->_mpv_fs_win;
    ASSERT_TRUE(wait([&] { return tk().call({"winfo", "viewable", fs}) == "1"; }));
    EXPECT_EQ(tk().call({"winfo", "width", fs}), tk().call({"winfo", "screenwidth", fs}));
    focus(fs);
    xdo({"key", "Escape"});
    ASSERT_TRUE(wait([&] { return !d->_mpv_fs_win; })) << keys;
    EXPECT_FALSE(tk().window_exists(fs));
    EXPECT_FALSE(p.is_paused());
    d->_mpv_pause();
  }
  // Escape in the dialog closes full screen first, then the dialog.
  d->_toggle_fullscreen();
  ASSERT_TRUE(d->_mpv_fs_win);
  focus(d->win);
  xdo({"key", "Escape"});
  ASSERT_TRUE(wait([&] { return !d->_mpv_fs_win; }));
  EXPECT_TRUE(tk().window_exists(d->win));
  focus(d->win);
  const std::string w = d->win;
  xdo({"key", "Escape"});
  EXPECT_TRUE(wait([&] { return !tk().window_exists(w); }));
}

TEST_F(PlayerDialogTest, FullScreenTakesTheModeAndHandsThePositionBack) {
  // Long enough that a loaded machine cannot play it to its end before Space pauses it.
  FileRef f = add("fs.mov", 8.0);
  auto d = settings(f);
  ASSERT_TRUE(d && d->_mpv);
  MpvPreview& p = *d->_mpv;
  // Loaded, parked, and the timeline's probe is in (its answer may move the paused picture).
  ASSERT_TRUE(wait([&] { return p.duration().has_value() && !d->_park_at && d->_fps_probed; }));
  p.seek(0.8, true);
  ASSERT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(0) - 0.8) < 0.001; }));
  d->_toggle_fullscreen();
  ASSERT_TRUE(d->_mpv_fs_player);
  MpvPreview& fp = *d->_mpv_fs_player;
  // Forward: it plays on from where the inline player stood, with the same set-up.
  ASSERT_TRUE(wait([&] { return fp.time_pos().value_or(0) >= 0.8 && !fp.is_paused(); }));
  EXPECT_EQ(opt(fp, "ab-loop-b"), opt(p, "ab-loop-b"));
  EXPECT_EQ(opt(fp, "mute"), "yes");
  // The bar: a file without sound has a disabled "Sound (none)"; the readout follows the player.
  std::string sound;
  for (const std::string& c : tk().call_list({"winfo", "children", *d->_fs_bar}))
    for (const std::string& g : tk().call_list({"winfo", "children", c}))
      if (tk().call({"winfo", "class", g}) == "TCheckbutton" && tk().call({g, "cget", "-text"}) == "Sound (none)")
        sound = g;
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(tk().call({sound, "instate", "disabled"}), "1");
  ASSERT_TRUE(wait([&] { return tk().call({*d->_fs_time, "cget", "-text"}).find(" / 8.0s") != std::string::npos; }));
  // Space pauses it (the key goes to the full-screen window).
  focus(*d->_mpv_fs_win);
  xdo({"key", "space"});
  ASSERT_TRUE(wait([&] { return fp.is_paused(); }));
  EXPECT_TRUE(wait([&] { return d->_fs_play->text() == "\u25B6  Play"; }));
  // 1.52 s is frame 38's own time: a seek between two frames may report the asked time and then
  // the next frame's, and a loaded machine lets the check see either.
  fp.seek(1.52, true);
  ASSERT_TRUE(wait([&] { return std::fabs(fp.time_pos().value_or(0) - 1.52) < 0.001; }));
  // Closing hands 1.52 back and the inline player plays on from there.
  d->_close_mpv_fullscreen();
  EXPECT_FALSE(d->_mpv_fs_win);
  EXPECT_FALSE(d->_mpv_fs_player);
  EXPECT_FALSE(p.is_paused());
  ASSERT_TRUE(wait([&] { return p.time_pos().value_or(0) >= 1.52; }));
  // A second open with the player already gone once starts fresh.
  d->_toggle_fullscreen();
  ASSERT_TRUE(d->_mpv_fs_win);
  EXPECT_EQ(d->_fs_seen_max, 1.0);
  d->_toggle_fullscreen();
  EXPECT_FALSE(d->_mpv_fs_win);
}

TEST_F(PlayerDialogTest, AFailedStartShowsItsMessageAndTheFormStillWorks) {
  FileSettingsDialog::player_options.emplace_back("keep-open", "sometimes");  // libmpv refuses it
  FileRef f = add("nostart.mov", 1.0);
  auto d = settings(f);
  ASSERT_TRUE(d && d->_preview_holder);
  EXPECT_FALSE(d->_mpv);
  const std::vector<std::string> kids = tk().call_list({"winfo", "children", *d->_preview_holder});
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(tk().call({kids[0], "cget", "-text"}), "Preview could not start (libmpv error)");
  // Edits, transport and shortcuts do nothing without a player, and raise nothing.
  d->v_crop_w->set("10");
  d->v_hflip->set_bool(true);
  d->_toggle_playback();
  d->_toggle_fullscreen();
  EXPECT_FALSE(d->_mpv_fs_win);
  tk().call({"wm", "geometry", d->win, "900x700"});
  tk().update();
  EXPECT_EQ(tk().call_list({"winfo", "children", *d->_preview_holder}), kids);
}

TEST_F(PlayerDialogTest, StopWhileTheProxyRendersGivesTheRenderUp) {
  // Proxies are made in a temporary folder of the test's own, so what is left there is this test's.
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  FileRef f = add("proxy.mov", 2.0);
  auto d = settings(f);
  ASSERT_TRUE(d && d->_mpv);
  MpvPreview& p = *d->_mpv;
  ASSERT_TRUE(wait([&] { return p.duration().has_value() && !d->_park_at; }));
  d->v_reverse->set_bool(true);
  const int gen = d->_rev_proxy_gen;
  d->_toggle_playback();
  ASSERT_TRUE(d->_rev_buffering);
  EXPECT_TRUE(d->_playing_reverse);
  d->_toggle_playback();  // ignored while the proxy is made
  EXPECT_TRUE(d->_rev_buffering);
  // The render's file is there (polled without running the event loop, so its end is not taken).
  ASSERT_TRUE(test::wait_until([&] { return !fs::is_empty(tmp); }));
  d->_mpv_pause();  // what Stop does
  EXPECT_FALSE(d->_rev_buffering);
  EXPECT_GT(d->_rev_proxy_gen, gen);
  EXPECT_FALSE(d->_playing_reverse);
  // The render's file goes with it, and nothing starts playing by itself afterwards.
  EXPECT_TRUE(wait([&] { return fs::is_empty(tmp); }));
  for (int i = 0; i < 20; ++i) tk().update();
  EXPECT_FALSE(d->_mpv_loaded_is_proxy);
  EXPECT_TRUE(p.is_paused());
  if (d->_play_btn) EXPECT_EQ(d->_play_btn->text(), "\u25B6  Play");
}

TEST_F(PlayerDialogTest, FullScreenPlaysTheReverseModesWithOneStepperPerPlayer) {
  // Stepping: the codec decides, so a clip recorded as ProRes steps backwards by exact seeks.
  FileRef f = add("step.mov", 2.0);
  f->src_codec = "prores_ks";
  auto d = settings(f);
  ASSERT_TRUE(d && d->_mpv);
  ASSERT_TRUE(wait([&] { return d->_mpv->duration().has_value() && !d->_park_at; }));
  d->v_reverse->set_bool(true);
  d->_toggle_playback();
  ASSERT_TRUE(d->_seek_reverse_active("inline"));
  // Opening pauses the inline run; the full-screen player steps in a run of its own.
  d->_toggle_fullscreen();
  ASSERT_TRUE(d->_mpv_fs_player);
  EXPECT_FALSE(d->_seek_reverse_active("inline"));
  EXPECT_TRUE(d->_seek_reverse_active("fs"));
  EXPECT_TRUE(d->_mpv_fs_player->is_paused());  // stepping keeps the player paused
  // Closing ends that run and resumes the inline one: one run per player.
  d->_close_mpv_fullscreen();
  EXPECT_FALSE(d->_seek_rev.count("fs"));
  EXPECT_TRUE(d->_seek_reverse_active("inline"));
  d->_mpv_pause();
  EXPECT_FALSE(d->_seek_reverse_active("inline"));

  // Without ffmpeg for a proxy, a long-GOP clip plays backwards through the live filter, muted.
  app().ffmpeg_path.reset();
  f->src_codec = "mpeg4";
  d->_toggle_fullscreen();
  ASSERT_TRUE(d->_mpv_fs_player);
  EXPECT_NE(opt(*d->_mpv_fs_player, "vf").find("reverse"), std::string::npos);
  EXPECT_FALSE(d->_fs_loaded_is_proxy);
  d->_close_mpv_fullscreen();
  EXPECT_FALSE(d->_mpv_fs_win);

  // Closing the dialog while a stepping run plays full screen takes both players down and hands
  // nothing back.
  f->src_codec = "prores_ks";
  d->_toggle_fullscreen();
  ASSERT_TRUE(d->_mpv_fs_win && d->_seek_reverse_active("fs"));
  const std::string fs_win = *d->_mpv_fs_win;
  d->_cancel_close();
  EXPECT_FALSE(tk().window_exists(fs_win));
  EXPECT_FALSE(d->_mpv_fs_player);
  EXPECT_FALSE(d->_mpv);
  EXPECT_TRUE(d->_seek_rev.empty());
}

// The key frames' times of the clip, as ffprobe reads them.
std::vector<double> key_frame_times(const fs::path& clip) {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
               "frame=pts_time", "-of", "csv=p=0", clip.string()};
  const platform::ProcessResult r = platform::run_process(spec);
  std::vector<double> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::stod(line));
  return out;
}

TEST_F(PlayerDialogTest, StopAndTimelineClicksShowTheChosenFrame) {
  struct Case {
    int rate, gop;
    const char* in;  // the in point, between two key frames
    double click;    // where the click lands on the track, past the second key frame
  };
  const Case cases[] = {{25, 50, "0.4", 2.6}, {50, 100, "0.42", 2.62}, {60, 120, "00:00:00:27", 2.55}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " fps");
    const double frame = 1.0 / c.rate;
    FileRef f = add("gop" + std::to_string(c.rate) + ".mov", 4.0, 64, 64, c.rate, c.gop);
    const std::vector<double> keys = key_frame_times(f->path);
    ASSERT_EQ(keys, (std::vector<double>{0.0, 2.0})) << "the clip's key frames";
    f->overrides.trim_start = c.in;
    auto d = settings(f);
    ASSERT_TRUE(d && d->_mpv && d->_tl_canvas);
    MpvPreview& p = *d->_mpv;
    ASSERT_TRUE(wait([&] { return d->_fps_probed && d->_tl_duration > 0 && p.duration().has_value(); }));
    const double in = *d->_tl_start;
    ASSERT_GT(in, keys[0] + frame);
    ASSERT_LT(in, keys[1]);
    // Opened, played a while and stopped: the player and the playhead are on the in point itself.
    EXPECT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(-1) - in) < frame / 2; }))
        << p.time_pos().value_or(-1);
    d->_toggle_playback();
    ASSERT_TRUE(wait([&] { return p.time_pos().value_or(0) > in + 0.3; }));
    d->_stop_preview();
    EXPECT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(-1) - in) < frame / 2; }))
        << p.time_pos().value_or(-1);
    tk().update();
    EXPECT_NEAR(*d->_play_pos, in, frame / 2);

    // A real click on the track: the frame under the pointer, and Play goes on from there.
    const std::string& cv = *d->_tl_canvas;
    tk().call({"raise", d->win});
    tk().update();
    const int w = std::stoi(tk().call({"winfo", "width", cv}));
    const int x = static_cast<int>(std::lround(*dialog::tl_playhead_x(w, d->_tl_duration, c.click)));
    const double t = dialog::tl_x_to_t(w, d->_tl_duration, x);
    ASSERT_GT(t, keys[1] + frame);
    xdo({"mousemove", "--sync", std::to_string(std::stoi(tk().call({"winfo", "rootx", cv})) + x),
         std::to_string(std::stoi(tk().call({"winfo", "rooty", cv})) + 25), "click", "1"});
    ASSERT_TRUE(wait([&] { return d->_play_pos && std::fabs(*d->_play_pos - t) < 1e-9; })) << "no click came";
    EXPECT_TRUE(wait([&] { return std::fabs(p.time_pos().value_or(-1) - t) < frame / 2; }))
        << p.time_pos().value_or(-1) << " for " << t;
    // The poll keeps the playhead where the player is.
    for (int i = 0; i < 5; ++i) tk().update();
    EXPECT_NEAR(*d->_play_pos, t, frame / 2);
    d->_toggle_playback();
    ASSERT_TRUE(wait([&] { return p.time_pos().value_or(0) > t + frame / 2; }));
    EXPECT_GT(p.time_pos().value_or(0), t) << "Play started from a key frame";
    d->_cancel_close();
  }
}

// ---- the picture of the geometry chain ----

// The window's pixels as a binary PPM.
void write_ppm(const qor::test::Shot& s, const fs::path& p) {
  std::ofstream out(p, std::ios::binary);
  out << "P6\n" << s.width << " " << s.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
}

// Pillow's mean absolute difference (0..255) between the player's picture (less `inset` pixels on
// each side, for the surface's ring) scaled down to the encoder's frame and that frame; also the difference to
// the encoder's frame mirrored, which a faithful picture must be much further from.
std::pair<double, double> picture_difference(const fs::path& shot, const fs::path& frame, int inset) {
  const std::string script = R"(
import sys
from PIL import Image, ImageChops, ImageOps, ImageStat
shot = Image.open(sys.argv[1]).convert('RGB')
i = int(sys.argv[3])
shot = shot.crop((i, i, shot.width - i, shot.height - i))
enc = Image.open(sys.argv[2]).convert('RGB')
shot = shot.resize(enc.size, Image.BOX)
def diff(a, b):
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3
print(diff(shot, enc), diff(shot, ImageOps.mirror(enc)))
)";
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c", script, shot.string(), frame.string(), std::to_string(inset)};
  spec.timeout = 60s;
  const platform::ProcessResult r = platform::run_process(spec);
  std::istringstream in(r.out);
  double a = -1, b = -1;
  in >> a >> b;
  return {a, b};
}

// The engine's own output for `f` with its settings (ffv1 in Matroska, no sound) in `dir`, and its
// first frame as ffmpeg writes it to a picture.
struct EncodersFrame {
  fs::path output, frame;
};
EncodersFrame encoders_frame(const FileRef& f, const fs::path& dir, const std::string& name) {
  ConvertSettings s;
  s.ffmpeg_path = "/usr/bin/ffmpeg";
  s.audio = "none";
  EncodersFrame e{dir / (name + "_enc.mkv"), dir / (name + "_enc.png")};
  EncoderCommand cmd = _build_cmd(s, f->path, e.output, "ffv1", false, &f->overrides, false, 1.0);
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  platform::ProcessSpec run;
  run.argv = cmd;
  run.timeout = 60s;
  EXPECT_EQ(platform::run_process(run).exit_code, 0) << name;
  run.argv = {"ffmpeg", "-v", "error", "-y", "-i", e.output.string(), "-frames:v", "1", e.frame.string()};
  EXPECT_EQ(platform::run_process(run).exit_code, 0) << name;
  return e;
}

// Polls until the surface of `d`'s player, fitted to the shape of `frame`, shows `frame` as Pillow
// compares them (mean difference under 15 of 255), and a mirrored `frame` lies much further off.
void expect_surface_shows(tk::Interp& tk, qor::test::PrivateDisplay& display, FileSettingsDialog& d,
                          const fs::path& frame, const fs::path& shot) {
  const std::optional<raster::ImageInfo> shape = raster::read_image_info(frame);
  ASSERT_TRUE(shape && shape->height > 0) << frame;
  const std::string sid = tk.call({"winfo", "id", *d._preview_surface});
  std::pair<double, double> diff{-1, -1};
  EXPECT_TRUE(tk.run_until(
      [&] {
        // Fitted again before each look: the dialog's own probe fits the surface to the whole
        // picture when it ends, which may come after this fit.
        const double ar = static_cast<double>(shape->width) / static_cast<double>(shape->height);
        d._prev_ar = ar;
        d._fit_mv();
        tk.update();
        if (d._prev_ar != ar) return false;
        const int w = std::stoi(tk.call({"winfo", "width", *d._preview_surface}));
        const int h = std::stoi(tk.call({"winfo", "height", *d._preview_surface}));
        const qor::test::Shot sh = display.shot(sid, w, h);
        if (sh.rgb.empty()) return false;
        write_ppm(sh, shot);
        diff = picture_difference(shot, frame, 1);
        return diff.first >= 0 && diff.first < 15.0;
      },
      30s))
      << "difference " << diff.first;
  std::cout << shot.filename().string() << ": difference " << diff.first << ", mirrored " << diff.second << "\n";
  EXPECT_GT(diff.second, diff.first * 3) << "a mirrored picture would pass as well";
}

TEST_F(PlayerDialogTest, PlayerPictureEqualsTheEncodersFrame) {
  struct Case {
    const char* name;
    FileOverrides ov;
    bool unknown_size = false;  // the texture cap joins the chain
  };
  std::vector<Case> cases(4);
  cases[0].name = "crop_masks_hflip_90";
  cases[0].ov.crop = std::array<long long, 4>{48, 48, 8, 4};
  cases[0].ov.mask = std::array<long long, 4>{6, 10, 0, 0};
  cases[0].ov.hflip = true;
  cases[0].ov.rotate = 90.0;
  cases[1].name = "right_bottom_masks_vflip_180";
  cases[1].ov.mask = std::array<long long, 4>{0, 0, 12, 8};
  cases[1].ov.vflip = true;
  cases[1].ov.rotate = 180.0;
  cases[2].name = "tilted_30_black_corners";
  cases[2].ov.rotate = 30.0;
  cases[3].name = "size_unknown_capped_270";
  cases[3].ov.rotate = 270.0;
  cases[3].ov.hflip = true;
  cases[3].unknown_size = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRef f = add(std::string(c.name) + ".mov", 1.0);
    f->overrides = c.ov;
    if (c.unknown_size) f->width = f->height = 0;
    // The encoder's frame for the same settings: the engine's own command, frame 0 read by ffmpeg.
    const fs::path frame = encoders_frame(f, dir_.path(), c.name).frame;

    auto d = viewer(f);
    ASSERT_TRUE(d && d->_mpv);
    MpvPreview& p = *d->_mpv;
    if (c.unknown_size) EXPECT_NE(d->_mpv_filters().find("min(iw,8192)"), std::string::npos);
    // The viewer starts playing by itself shortly after opening; the picture is taken after that.
    ASSERT_TRUE(wait([&] { return !p.is_paused(); }));
    d->_mpv_pause();
    p.seek(0.0, true);
    // The shown frame's shape is the chain's output: the surface is fitted to it.
    ASSERT_TRUE(wait([&] { return p.property_double("dwidth").has_value() && p.time_pos().value_or(1) < 0.001; }));
    expect_surface_shows(tk(), display(), *d, frame, dir_.path() / (std::string(c.name) + "_mpv.ppm"));
    d->_on_preview_close();
  }
}

// A WebM whose alpha only libvpx reads plays through libvpx: its clear half shows the player's tiles,
// its opaque half its own red. A file loaded after it is read by libmpv's own choice again.
TEST_F(PlayerDialogTest, AnAlphaWebmPlaysWithItsAlpha) {
  const fs::path clip = dir_.path() / "src" / "half.webm";
  platform::ProcessSpec run;
  run.timeout = 60s;
  run.argv = {
      "ffmpeg",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=red:s=128x64:r=25:d=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,64),0,255)'",
      "-c:v",
      "libvpx-vp9",
      "-pix_fmt",
      "yuva420p",
      clip.string()};
  ASSERT_EQ(platform::run_process(run).exit_code, 0);
  FileRef f = test::pending_record(clip, "half.webm", "vp9", 128, 64, 1.0);
  apply_probe(*f, detect_alpha_and_codec(std::string("/usr/bin/ffprobe"), clip));
  ASSERT_EQ(f->video_decoder, std::optional<std::string>("libvpx-vp9"));
  app().files.push_back(f);
  app()._rebuild_tree();
  auto d = viewer(f);
  ASSERT_TRUE(d && d->_mpv);
  MpvPreview& p = *d->_mpv;
  EXPECT_EQ(opt(p, "vd"), "libvpx-vp9");
  ASSERT_TRUE(wait([&] { return !p.is_paused(); }));
  d->_mpv_pause();
  p.seek(0.0, true);
  ASSERT_TRUE(
      wait([&] { return p.property_double("dwidth").has_value() && p.time_pos().value_or(1) < 0.001; }));
  const std::string sid = tk().call({"winfo", "id", *d->_preview_surface});
  const auto red = [](const qor::test::Rgb& c) { return c.r > 200 && c.g < 60 && c.b < 60; };
  std::string report;
  EXPECT_TRUE(wait(
      [&] {
        const int w = std::stoi(tk().call({"winfo", "width", *d->_preview_surface}));
        const int h = std::stoi(tk().call({"winfo", "height", *d->_preview_surface}));
        const qor::test::Shot sh = display().shot(sid, w, h);
        if (sh.rgb.empty()) return false;
        const qor::test::Rgb clear = sh.at(w / 4, h / 2), opaque = sh.at(3 * w / 4, h / 2);
        report = "clear half " + std::to_string(clear.r) + "," + std::to_string(clear.g) + "," +
                 std::to_string(clear.b) + ", opaque half " + std::to_string(opaque.r) + "," +
                 std::to_string(opaque.g) + "," + std::to_string(opaque.b);
        return !red(clear) && red(opaque);
      },
      30s))
      << report;
  p.load(player_path(add("after.mov", 0.4)->path));
  EXPECT_EQ(opt(p, "vd"), "");
  d->_on_preview_close();
}

// Sources stored otherwise than they show, taken into the list as a drop takes them: a clip stored on
// its side with a display matrix, as phones record (rotate tag 90 and 270), and JPEG photos whose
// EXIF orientation ffmpeg's decoder applies to their frames (Pillow writes the tag: quarter turns
// either way, and the mirrored ones). The list and the dialog give the size every player shows
// (36 x 64 for a 64 x 36 frame on its side), and the settings dialog's preview and the viewer crop
// the upright picture, whose pixels are those of the output the engine's own command writes for the
// same crop box (compared by Pillow).
TEST_F(PlayerDialogTest, ASourceStoredTurnedIsShownAndCroppedUprightAsItIsWritten) {
  struct Case {
    std::string name;
    const char* rotate_tag;  // a clip's; none for a photo
    int orientation;         // a photo's EXIF orientation
    std::pair<long long, long long> shown;
    std::array<long long, 4> crop;  // a box that fits only the upright picture, away from its middle
  };
  const std::array<long long, 4> upright_box{24, 40, 4, 18}, wide_box{40, 24, 18, 4};
  const std::vector<Case> cases = {
      {"phone_90.mp4", "90", 0, {36, 64}, upright_box},   {"phone_270.mp4", "270", 0, {36, 64}, upright_box},
      {"photo_6.jpg", nullptr, 6, {36, 64}, upright_box}, {"photo_8.jpg", nullptr, 8, {36, 64}, upright_box},
      {"photo_5.jpg", nullptr, 5, {36, 64}, upright_box}, {"photo_7.jpg", nullptr, 7, {36, 64}, upright_box},
      {"photo_2.jpg", nullptr, 2, {64, 36}, wide_box},
  };
  const fs::path stored = dir_.path() / "stored.mp4", picture = dir_.path() / "stored.png";
  platform::ProcessSpec make;
  make.timeout = 60s;
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=1",
               "-c:v", "mpeg4", "-q:v", "2", stored.string()};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  make.argv = {"ffmpeg", "-v", "error", "-y", "-i", stored.string(), "-frames:v", "1", picture.string()};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_.path() / "src" / c.name;
    if (c.rotate_tag) {
      make.argv = {"ffmpeg", "-v", "error", "-y", "-i", stored.string(), "-c", "copy", "-metadata:s:v:0",
                   std::string("rotate=") + c.rotate_tag, src.string()};
    } else {
      make.argv = {"/usr/bin/python3", "-c",
                   "import sys\nfrom PIL import Image\nex = Image.Exif(); ex[0x0112] = int(sys.argv[3])\n"
                   "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], quality=95, exif=ex)\n",
                   picture.string(), src.string(), std::to_string(c.orientation)};
    }
    ASSERT_EQ(platform::run_process(make).exit_code, 0);
    app().add_files({src.string()});
    FileRef f;
    ASSERT_TRUE(wait([&] {
      for (const FileRef& r : app().files)
        if (r->path == src.string() && r->tree_iid) f = r;
      return f != nullptr;
    }));
    EXPECT_EQ(std::pair(f->width, f->height), c.shown);
    f->overrides.crop = c.crop;

    // The engine's output for the same box: its size by ffprobe, and its first frame.
    const std::string tag = fs::path(c.name).stem().string();
    const EncodersFrame out = encoders_frame(f, dir_.path(), tag);
    platform::ProcessSpec run;
    run.timeout = 60s;
    run.argv = {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                "-of", "csv=p=0", out.output.string()};
    EXPECT_EQ(platform::run_process(run).out, std::to_string(c.crop[0]) + "," + std::to_string(c.crop[1]) + "\n");

    // The settings dialog: its media line gives the upright size, its crop fields the box, and its
    // preview the box's picture.
    auto d = settings(f);
    ASSERT_TRUE(d && d->_info_lbl && d->_mpv);
    const std::string size = std::to_string(c.shown.first) + "\u00d7" + std::to_string(c.shown.second);
    EXPECT_TRUE(wait([&] { return tk().call({*d->_info_lbl, "cget", "-text"}).find(size) != std::string::npos; }))
        << tk().call({*d->_info_lbl, "cget", "-text"});
    EXPECT_EQ(d->v_crop_w->get() + "x" + d->v_crop_h->get() + "+" + d->v_crop_x->get() + "+" + d->v_crop_y->get(),
              std::to_string(c.crop[0]) + "x" + std::to_string(c.crop[1]) + "+" + std::to_string(c.crop[2]) + "+" +
                  std::to_string(c.crop[3]));
    // Shown at the box's size, at the first frame (a photo has no other).
    const auto at_the_box = [&](FileSettingsDialog& dlg) {
      MpvPreview& p = *dlg._mpv;
      if (c.rotate_tag) {
        dlg._mpv_pause();
        p.seek(0.0, true);
      }
      return wait([&] {
        return p.property_double("dwidth").value_or(0) == c.crop[0] &&
               p.property_double("dheight").value_or(0) == c.crop[1] &&
               (!c.rotate_tag || p.time_pos().value_or(1) < 0.001);
      });
    };
    ASSERT_TRUE(at_the_box(*d));
    expect_surface_shows(tk(), display(), *d, out.frame, dir_.path() / (tag + "_settings.ppm"));
    d->_cancel_close();

    // The viewer's picture of the box.
    auto v = viewer(f);
    ASSERT_TRUE(v && v->_mpv);
    if (c.rotate_tag) ASSERT_TRUE(wait([&] { return !v->_mpv->is_paused(); }));
    ASSERT_TRUE(at_the_box(*v));
    expect_surface_shows(tk(), display(), *v, out.frame, dir_.path() / (tag + "_shown.ppm"));
    v->_on_preview_close();
  }
}

// An HD clip that names no colour matrix: the viewer's picture holds, at each bar's centre, the
// colour that the HAP conversion of the clip writes there (read back by ffmpeg). Players guess
// BT.709 for such a clip where the encoder reads BT.601, which moved a bright green by 37 steps.
TEST_F(PlayerDialogTest, AnUntaggedHdClipShowsTheColoursOfItsHapOutput) {
  const fs::path clip = dir_.path() / "src" / "bars.mp4";
  const char* bars[] = {"0x10e010", "0xe01010", "0x1010e0", "0x808080"};
  std::string graph;
  for (int i = 0; i < 4; ++i)
    graph += std::string("color=c=") + bars[i] + ":s=320x720:r=25:d=1[b" + std::to_string(i) + "];";
  graph += "[b0][b1][b2][b3]hstack=inputs=4";
  platform::ProcessSpec run;
  run.timeout = 60s;
  run.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v", "libx264", "-pix_fmt", "yuv420p",
              clip.string()};
  ASSERT_EQ(platform::run_process(run).exit_code, 0);
  run.argv = {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=color_space",
              "-of", "default=nw=1:nk=1", clip.string()};
  ASSERT_EQ(platform::run_process(run).out, "unknown\n");
  auto f = std::make_shared<FileInfo>();
  f->rel_path = "bars.mp4";
  f->path = clip.string();
  f->status = std::string(STATUS_PENDING);
  f->src_codec = "h264";
  f->width = 1280;
  f->height = 720;
  f->duration = 1.0;
  app().files.push_back(f);
  app()._rebuild_tree();

  // The conversion: the engine's own HAP command, its first frame read back as RGB by ffmpeg.
  ConvertSettings s;
  s.ffmpeg_path = "/usr/bin/ffmpeg";
  s.audio = "none";
  const fs::path hap = dir_.path() / "bars_hap.mov";
  EncoderCommand cmd = _build_cmd(s, f->path, hap, "hap", false, &f->overrides, false, 1.0);
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  run.argv = cmd;
  ASSERT_EQ(platform::run_process(run).exit_code, 0);
  run.argv = {"ffmpeg", "-v", "error", "-i", hap.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  const std::string out = platform::run_process(run).out;
  ASSERT_EQ(out.size(), 1280u * 720u * 3u);
  std::vector<qor::test::Rgb> written;
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = (360u * 1280u + 160u + 320u * i) * 3u;
    written.push_back({static_cast<std::uint8_t>(out[at]), static_cast<std::uint8_t>(out[at + 1]),
                       static_cast<std::uint8_t>(out[at + 2])});
  }

  auto d = viewer(f);
  ASSERT_TRUE(d && d->_mpv);
  MpvPreview& p = *d->_mpv;
  ASSERT_TRUE(wait([&] { return !p.is_paused(); }));
  d->_mpv_pause();
  p.seek(0.0, true);
  ASSERT_TRUE(wait([&] { return p.time_pos().value_or(1) < 0.001; }));
  const std::string sid = tk().call({"winfo", "id", *d->_preview_surface});
  std::string report;
  EXPECT_TRUE(wait(
      [&] {
        const int w = std::stoi(tk().call({"winfo", "width", *d->_preview_surface}));
        const int h = std::stoi(tk().call({"winfo", "height", *d->_preview_surface}));
        const qor::test::Shot sh = display().shot(sid, w, h);
        if (sh.rgb.empty()) return false;
        bool all = true;
        report.clear();
        for (int i = 0; i < 4; ++i) {
          const qor::test::Rgb shown = sh.at((160 + 320 * i) * w / 1280, h / 2);
          const qor::test::Rgb& want = written[i];
          const bool near = std::abs(shown.r - want.r) <= 8 && std::abs(shown.g - want.g) <= 8 &&
                            std::abs(shown.b - want.b) <= 8;
          all = all && near;
          report += std::string(bars[i]) + ": written " + std::to_string(want.r) + "," + std::to_string(want.g) +
                    "," + std::to_string(want.b) + " shown " + std::to_string(shown.r) + "," +
                    std::to_string(shown.g) + "," + std::to_string(shown.b) + "; ";
        }
        return all;
      },
      30s))
      << report;
  d->_on_preview_close();
}

}  // namespace
}  // namespace qorconvert
