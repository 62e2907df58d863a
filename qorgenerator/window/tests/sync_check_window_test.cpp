// The A/V sync checker window under a display of its own: a clip of the generator's own A/V-sync
// job in the real libmpv player, its waveform against ffmpeg's silencedetect, frame steps against
// ffmpeg's own frames, zoom and seek by real Tk events, and every way the window can close.
#include "qorgenerator/window/sync_check_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <unistd.h>

#include "platform/paths.h"
#include "testing/private_display.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"
#include "tk/tk.h"
#include "ui/dpi.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
using qor::test::PrivateDisplay;
using testing::run_ok;
using qor::test::TempDir;

std::string make_avsync_clip(const TempDir& dir, const std::string& name, double seconds) {
  const std::string out = dir.file(name);
  run_ok(build_avsync_command("ffmpeg", out, 64, 64, 25, seconds, AvSyncOptions{}).first.cmd);
  return out;
}

// The part of a picture the comparison looks at: a square from 5 % to 25 % of its sides (the
// flash covers it; the burnt-in ruler and timecode do not).
constexpr double LO = 0.05, HI = 0.25;

// Mean brightness of that part of frame n of the clip, as ffmpeg decodes it.
double ffmpeg_frame_mean(const std::string& clip, int n, int size = 64) {
  const std::string f = testing::rgb_frames({"-i", clip}, "select=eq(n\\," + std::to_string(n) + ")", 1);
  if (f.size() < static_cast<std::size_t>(size * size * 3)) return -1;
  double sum = 0;
  int count = 0;
  for (int y = static_cast<int>(size * LO); y < static_cast<int>(size * HI); ++y)
    for (int x = static_cast<int>(size * LO); x < static_cast<int>(size * HI); ++x) {
      const auto p = testing::pixel(f, size, x, y);
      sum += (p.r + p.g + p.b) / 3.0;
      ++count;
    }
  return sum / count;
}

class Checker : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(96, "1440x1440x24");
    ASSERT_TRUE(display_->ok());
    tk_ = std::make_unique<tk::Interp>();
    tk_->call({"wm", "geometry", ".", "200x100+0+0"});
  }
  void TearDown() override {
    // Every player shutdown ends before the display goes.
    EXPECT_TRUE(tk_->run_until([] { return _SyncMpvPlayer::shutdowns_running() == 0; }, 30s));
    tk_.reset();
  }
  // The player's own video outputs (Xvfb has no GPU, so this is what a virtual machine meets);
  // sound goes to ALSA (the null device under the test scripts).
  static SyncCheckSetup on_this_display() {
    SyncCheckSetup s;
    s.mpv_overrides = {{"ao", "alsa"}};
    return s;
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return tk_->run_until(done, timeout);
  }
  // The same part of the square picture that libmpv centres in the video frame.
  double video_mean(SyncCheckWindow* w) {
    const int cw = std::stoi(tk_->call({"winfo", "width", w->_video_container}));
    const int ch = std::stoi(tk_->call({"winfo", "height", w->_video_container}));
    const auto shot = display_->shot(tk_->call({"winfo", "id", w->_video_container}), cw, ch);
    if (shot.rgb.empty()) return -1;
    const int side = std::min(cw, ch), x0 = (cw - side) / 2, y0 = (ch - side) / 2;
    double sum = 0;
    int n = 0;
    for (int y = y0 + static_cast<int>(side * LO); y < y0 + static_cast<int>(side * HI); ++y)
      for (int x = x0 + static_cast<int>(side * LO); x < x0 + static_cast<int>(side * HI); ++x) {
        const auto p = shot.at(x, y);
        sum += (p.r + p.g + p.b) / 3.0;
        ++n;
      }
    return sum / n;
  }
  PrivateDisplay* display_ = nullptr;
  std::unique_ptr<tk::Interp> tk_;
  SyncCheckWindow* w_ = nullptr;
};

TEST_F(Checker, PlaysStepsAndReadsOutTheFrameShown) {
  TempDir dir;
  const std::string clip = make_avsync_clip(dir, "take 3.mov", 3.0);
  // The oracle: ffmpeg's own frames 24, 25 (the flash) and 26.
  const double m24 = ffmpeg_frame_mean(clip, 24), m25 = ffmpeg_frame_mean(clip, 25),
               m26 = ffmpeg_frame_mean(clip, 26);
  ASSERT_GT(m25, std::max(m24, m26) + 60) << m24 << " " << m25 << " " << m26;
  // The picture on screen is that frame: its mean brightness within 20 levels of ffmpeg's.
  auto shows = [&](double mean) { return std::abs(video_mean(w_) - mean) < 20; };

  SyncCheckWindow* w = SyncCheckWindow::create(*tk_, ".", "ffmpeg", clip, on_this_display());
  w_ = w;
  const std::string win = w->window();
  EXPECT_EQ(tk_->call({"wm", "title", win}), "QOR Generator — A/V Sync Checker");
  EXPECT_EQ(w->v_readout->get(), "00:00:00:00  (frame 0)");
  ASSERT_TRUE(wait([&] { return w->loads_applied() == 1; }));
  ASSERT_TRUE(w->_player) << w->_status_var->get();
  EXPECT_EQ(tk_->call({"wm", "title", win}), "QOR Generator — A/V Sync Checker — take 3.mov");
  EXPECT_EQ(w->_status_var->get(), "");
  EXPECT_NEAR(w->_duration, 3.0, 0.05);
  EXPECT_EQ(w->_fps, 25.0);
  EXPECT_EQ(w->_view_start, 0.0);
  EXPECT_EQ(w->_view_end, w->_duration);
  tk_->update();
  EXPECT_EQ(tk_->call({"winfo", "width", win}), "1100");
  EXPECT_EQ(tk_->call({"winfo", "height", win}), "680");
  EXPECT_EQ(tk_->call({"wm", "minsize", win}), "700 420");
  EXPECT_EQ(tk_->call({w->wave_canvas, "cget", "-height"}), "180");

  // The waveform: one stroke per column, the loud columns at the beeps that silencedetect finds.
  w->_redraw_wave();
  const int cw = std::stoi(tk_->call({"winfo", "width", w->wave_canvas}));
  const int ch = std::stoi(tk_->call({"winfo", "height", w->wave_canvas}));
  std::vector<double> loud_x;
  int strokes = 0;
  for (const std::string& id : tk_->call_list({w->wave_canvas, "find", "all"})) {
    if (tk_->call({w->wave_canvas, "type", id}) != "line") continue;
    if (tk_->call({w->wave_canvas, "itemcget", id, "-fill"}) != "#00e676") continue;
    ++strokes;
    const auto c = tk::split_list(tk_->call({w->wave_canvas, "coords", id}));
    // Louder than silencedetect's -40 dBFS (328) both ways.
    if (std::stod(c[3]) - std::stod(c[1]) > 2 * 328 * (ch * 0.45 / 32768)) loud_x.push_back(std::stod(c[0]));
  }
  EXPECT_EQ(strokes, cw);
  const double audio_seconds = std::stod(testing::probe_stream(clip, "duration", "a:0"));
  const std::vector<double> beeps = testing::sound_starts(clip, audio_seconds);
  ASSERT_GE(beeps.size(), 2u);
  for (double b : beeps) {
    // The first loud column at or after the beep's start lies within two columns of it.
    const double bx = b / w->_duration * cw;
    const auto it = std::find_if(loud_x.begin(), loud_x.end(), [&](double x) { return x >= bx - 2; });
    ASSERT_NE(it, loud_x.end()) << b;
    EXPECT_NEAR(*it, bx, 2.0) << "beep at " << b;
  }

  // Click on the waveform at 1.0 s: paused there, the flash frame on screen, the readout says so.
  const int x1 = static_cast<int>(std::lround(1.0 / w->_duration * cw));
  tk_->call({"event", "generate", w->wave_canvas, "<Button-1>", "-x", x1, "-y", 50});
  const double t_click = time_at_x({0.0, w->_duration}, x1, cw);
  ASSERT_TRUE(wait([&] {
    const auto t = w->_player->time_pos();
    return t && std::abs(*t - t_click) < 0.002;
  })) << w->_player->time_pos().value_or(-1)
      << " " << t_click;
  const FrameTimecode at_click = _seconds_to_tc_string(t_click, 25);
  ASSERT_EQ(at_click.frames, 25);
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:01:00  (frame 25)"; }));
  ASSERT_TRUE(wait([&] { return shows(m25); }, 10s)) << video_mean(w) << " vs " << m25;
  EXPECT_EQ(w->_btn_play->text(), "▶ Play");

  // Frame steps, with the keys and with the buttons, land on ffmpeg's neighbouring frames.
  tk_->call({"focus", "-force", win});
  tk_->call({"event", "generate", win, "<KeyPress-Right>"});
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:01:01  (frame 26)"; }));
  EXPECT_NEAR(*w->_player->time_pos(), 26 / 25.0, 1e-3);
  ASSERT_TRUE(wait([&] { return shows(m26); }, 10s)) << video_mean(w) << " vs " << m26;
  tk_->call({"event", "generate", win, "<KeyPress-Left>"});
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:01:00  (frame 25)"; }));
  ASSERT_TRUE(wait([&] { return shows(m25); }, 10s));
  w->_step(-1);
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:00:24  (frame 24)"; }));
  ASSERT_TRUE(wait([&] { return shows(m24); }, 10s)) << video_mean(w) << " vs " << m24;

  // Play and pause; the view follows while playing.
  w->_view_start = 0.0;
  w->_view_end = 0.5;
  w->_on_play_pause();
  EXPECT_EQ(w->_btn_play->text(), "⏸ Pause");
  ASSERT_TRUE(wait([&] { return w->_player->time_pos().value_or(0) > 1.6; }));
  EXPECT_GT(w->_view_start, 1.0);  // moved a page at a time
  w->_on_play_pause();
  EXPECT_EQ(w->_btn_play->text(), "▶ Play");
  EXPECT_TRUE(w->_player->is_paused());

  // Ctrl+wheel up at a quarter of the width of a 20-30 s view zooms to 20.5-28.5 s (a 60 s clip).
  w->_duration = 60;
  w->_view_start = 20;
  w->_view_end = 30;
  tk_->call({"event", "generate", w->wave_canvas, "<Button-4>", "-x", cw / 4.0, "-y", 50, "-state", 4});
  EXPECT_NEAR(w->_view_start, 20 + 10.0 * (cw / 4) / cw - 0.8 * 10 * (cw / 4) / cw, 1e-9);
  EXPECT_NEAR(w->_view_end - w->_view_start, 8.0, 1e-9);
  tk_->call({"event", "generate", w->wave_canvas, "<Button-5>", "-x", 10, "-y", 50});
  EXPECT_NEAR(w->_view_end - w->_view_start, 8.0, 1e-9);  // a pan keeps the span

  // A tick whose redraw fails (the canvas's command taken away) still re-arms: the readout follows
  // a seek.
  tk_->call({"rename", w->wave_canvas, "::qg_hidden_canvas"});
  w->_player->seek(0.4);
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:00:10  (frame 10)"; }));
  w->_player->seek(0.8);
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:00:20  (frame 20)"; }));
  tk_->call({"rename", "::qg_hidden_canvas", w->wave_canvas});

  // Closing during playback: tick, player and window go; nothing runs afterwards.
  w->_on_play_pause();
  w->_on_close();
  EXPECT_FALSE(tk_->window_exists(win));
  EXPECT_EQ(SyncCheckWindow::find(*tk_, win), nullptr);
  tk_->run_until([] { return false; }, 200ms);  // the cancelled tick would have run by now
}

TEST_F(Checker, AClipWithoutAPictureSaysSoAndTheNextClipStillComes) {
  TempDir dir;
  const std::string broken = dir.file("broken.mov");
  std::ofstream(broken) << "not a clip at all\n";
  const std::string good = make_avsync_clip(dir, "good.mov", 2.0);
  const double m25 = ffmpeg_frame_mean(good, 25);
  ASSERT_GE(m25, 0);

  // The checker exactly as the generator opens it.
  SyncCheckWindow* w = SyncCheckWindow::create(*tk_, ".", "ffmpeg", broken);
  w_ = w;
  ASSERT_TRUE(wait([&] { return w->loads_applied() == 1; }));
  ASSERT_TRUE(w->_player) << w->_status_var->get();
  const std::string no_picture = "⚠ The player shows no picture (";
  ASSERT_TRUE(wait([&] { return w->_status_var->get().find(no_picture) != std::string::npos; }))
      << w->_status_var->get();
  EXPECT_FALSE(w->_wave);
  // Nothing could read it: the note says so, and nothing promises a waveform.
  EXPECT_EQ(w->_status_var->get().rfind("ffmpeg could not read this file — no waveform for it.   ⚠ The player shows no picture (", 0), 0u)
      << w->_status_var->get();
  EXPECT_EQ(w->_status_var->get().find("waveform below"), std::string::npos) << w->_status_var->get();

  // The next clip in the same window: its waveform, its picture, and the note gone.
  w->load_video(good);
  EXPECT_EQ(w->_status_var->get(), "Loading good.mov…");
  ASSERT_TRUE(wait([&] { return w->loads_applied() == 2; }));
  ASSERT_TRUE(w->_wave);
  EXPECT_NEAR(static_cast<double>(w->_wave->size()), 2 * 8000, 400);
  EXPECT_NEAR(w->_duration, 2.0, 0.05);
  ASSERT_TRUE(wait([&] { return w->_status_var->get().empty(); })) << w->_status_var->get();
  w->_player->seek(1.0);
  ASSERT_TRUE(wait([&] { return w->v_readout->get() == "00:00:01:00  (frame 25)"; }));
  ASSERT_TRUE(wait([&] { return std::abs(video_mean(w) - m25) < 20; }, 10s)) << video_mean(w) << " vs " << m25;
  EXPECT_EQ(w->_status_var->get(), "");
  w->_on_close();
}

// A clip of sound alone: the player's missing picture is put as the clip having no video track, and
// the waveform is there. A file nothing can read promises no waveform, with a player or without.
TEST_F(Checker, AClipOfSoundAloneHasNoVideoTrackAndAnUnreadableFileNoWaveform) {
  TempDir dir;
  const std::string sound = dir.file("tone.m4a");
  run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=1", "-c:a", "aac", sound});
  SyncCheckWindow* w = SyncCheckWindow::create(*tk_, ".", "ffmpeg", sound, on_this_display());
  w_ = w;
  ASSERT_TRUE(wait([&] { return w->loads_applied() == 1; }));
  ASSERT_TRUE(w->_player) << w->_status_var->get();
  ASSERT_TRUE(w->_wave);
  EXPECT_NEAR(static_cast<double>(w->_wave->size()), 8000, 800);
  ASSERT_TRUE(wait([&] { return !w->_status_var->get().empty(); })) << w->_status_var->get();
  EXPECT_EQ(w->_status_var->get(),
            "⚠ The player shows no picture (the clip has no video track); the waveform below still works.");
  w->_on_close();

  const std::string broken = dir.file("broken.mp4");
  std::ofstream(broken) << "not a clip at all\n";
  SyncCheckSetup no_player;
  no_player.load_mpv = [] { return nullptr; };
  SyncCheckWindow* bare = SyncCheckWindow::create(*tk_, ".", "ffmpeg", broken, no_player);
  ASSERT_TRUE(wait([&] { return bare->loads_applied() == 1; }));
  EXPECT_FALSE(bare->_player);
  EXPECT_EQ(bare->_status_var->get(), "ffmpeg could not read this file — no waveform for it.");
  // A clip with sound in the same window has its waveform, and the player's warning is back.
  bare->load_video(sound);
  ASSERT_TRUE(wait([&] { return bare->loads_applied() == 2; }));
  EXPECT_EQ(bare->_status_var->get().rfind("⚠ libmpv not available (", 0), 0u) << bare->_status_var->get();
  EXPECT_TRUE(bare->_status_var->get().ends_with("the waveform below still works.")) << bare->_status_var->get();
  bare->_on_close();
}

// A stand-in ffmpeg that is slow for one clip, with the real ffprobe beside it.
// The stand-in's sleep carries this test process's id, so a check for it never sees the sleep of
// another test running beside it.
std::string slow_sleep() { return "sleep 20." + std::to_string(getpid()); }

std::string slow_ffmpeg_for(const TempDir& dir, const std::string& slow_name) {
  const std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/ffmpeg") << "#!/bin/sh\ncase \"$*\" in *" << slow_name << "*) " << slow_sleep()
                                 << ";; esac\nexec ffmpeg \"$@\"\n";
  std::filesystem::permissions(bin + "/ffmpeg", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(platform::find_on_path("ffprobe", std::getenv("PATH")).value(),
                                  bin + "/ffprobe");
  return bin + "/ffmpeg";
}

TEST_F(Checker, ASecondClipWhileTheFirstDecodesShowsOnlyTheSecond) {
  TempDir dir;
  const std::string a = make_avsync_clip(dir, "first.mov", 3.0);
  const std::string b = make_avsync_clip(dir, "second.mov", 1.0);
  SyncCheckSetup no_player;
  no_player.load_mpv = [] { return nullptr; };
  SyncCheckWindow* w = SyncCheckWindow::create(*tk_, ".", slow_ffmpeg_for(dir, "first.mov"), a, no_player);
  ASSERT_TRUE(wait([&] { return w->loads_started() == 1; }));
  EXPECT_FALSE(w->_player);
  // The player's warning stays beside the loading note.
  EXPECT_EQ(w->_status_var->get().rfind(
                "Loading first.mov…   ⚠ libmpv not available (libmpv not available) — install", 0),
            0u)
      << w->_status_var->get();
  w->load_video(b);
  ASSERT_TRUE(wait([&] { return w->loads_applied() == 1; }));
  EXPECT_NEAR(w->_duration, 1.0, 0.05);
  EXPECT_EQ(tk_->call({"wm", "title", w->window()}), "QOR Generator — A/V Sync Checker — second.mov");
  ASSERT_TRUE(w->_wave);
  EXPECT_NEAR(static_cast<double>(w->_wave->size()), 8000, 400);
  EXPECT_TRUE(w->_status_var->get().ends_with("the waveform below still works.")) << w->_status_var->get();
  tk_->run_until([] { return false; }, 500ms);
  EXPECT_EQ(w->loads_applied(), 1);
  EXPECT_NEAR(w->_duration, 1.0, 0.05);
  // Without a player the transport does nothing; the wheel still zooms.
  w->_on_play_pause();
  w->_step(1);
  EXPECT_EQ(w->_btn_play->text(), "▶ Play");
  tk_->update();
  tk_->call({"event", "generate", w->wave_canvas, "<Button-4>", "-x", 100, "-y", 50, "-state", 4});
  EXPECT_NEAR(w->_view_end - w->_view_start, 0.8, 1e-9);
  w->_on_close();
}

TEST_F(Checker, ClosingWhileLoadingOrWithItsParentStopsEverything) {
  TempDir dir;
  const std::string a = make_avsync_clip(dir, "slow.mov", 1.0);
  const std::string b = make_avsync_clip(dir, "quick.mov", 1.0);
  const std::string slow = slow_ffmpeg_for(dir, "slow.mov");

  // Closed while its loader waits on ffmpeg: the hand-back never comes, ffmpeg is stopped.
  SyncCheckWindow* w = SyncCheckWindow::create(*tk_, ".", slow, a, on_this_display());
  const std::string win = w->window();
  ASSERT_TRUE(wait([&] { return w->loads_started() == 1; }));
  w->_on_close();
  EXPECT_FALSE(tk_->window_exists(win));
  platform::ProcessSpec pgrep;
  pgrep.argv = {"pgrep", "-f", "^" + slow_sleep() + "$"};
  pgrep.timeout = 10s;
  EXPECT_TRUE(wait([&] { return platform::run_process(pgrep).out.empty(); }, 10s));

  // The generator's window destroyed under a playing checker, and under one still loading.
  for (const std::string& clip : {b, a}) {
    tk_->call({"toplevel", ".gen"});
    SyncCheckWindow* c = SyncCheckWindow::create(*tk_, ".gen", slow, clip, on_this_display());
    const std::string cwin = c->window();
    EXPECT_EQ(cwin.rfind(".gen.", 0), 0u);
    ASSERT_TRUE(wait([&] { return c->loads_started() == 1; }));
    if (clip == b) {
      ASSERT_TRUE(wait([&] { return c->loads_applied() == 1 && c->_player && c->_player->time_pos(); }));
      c->_on_play_pause();
      ASSERT_TRUE(wait([&] { return c->_player->time_pos().value_or(0) > 0.2; }));
    }
    tk_->call({"destroy", ".gen"});
    EXPECT_FALSE(tk_->window_exists(cwin));
    EXPECT_EQ(SyncCheckWindow::find(*tk_, cwin), nullptr);
    tk_->run_until([] { return false; }, 200ms);
  }
  // Opened and closed at once.
  SyncCheckWindow* q = SyncCheckWindow::create(*tk_, ".", "ffmpeg", b, on_this_display());
  q->_on_close();
}

TEST(CheckerDpi, SizesFollowTheDisplay) {
  struct Case {
    int dpi;
    const char* size;
    const char* min;
    const char* wave;
    const char* padx;
    const char* screen = "3840x2160x24";
  };
  // At 200% on a full-HD screen the scaled size is kept within the screen.
  const Case cases[] = {{144, "1650x1020", "1050 630", "270", "15"},
                        {120, "1375x850", "875 525", "225", "12"},
                        {192, "1920x1080", "1400 840", "360", "20", "1920x1080x24"}};
  for (const Case& c : cases) {
    if (!::testing::Test::HasFailure()) {
      ASSERT_TRUE(PrivateDisplay::get(c.dpi, c.screen).ok());
      tk::Interp tk;
      SyncCheckSetup s;
      s.load_mpv = [] { return nullptr; };
      SyncCheckWindow* w = SyncCheckWindow::create(tk, ".", "ffmpeg", "/nonexistent/clip.mov", s);
      tk.update();
      const std::string win = w->window();
      EXPECT_EQ(tk.call({"winfo", "width", win}) + "x" + tk.call({"winfo", "height", win}), c.size) << c.dpi;
      EXPECT_EQ(tk.call({"wm", "minsize", win}), c.min) << c.dpi;
      EXPECT_EQ(tk.call({w->wave_canvas, "cget", "-height"}), c.wave) << c.dpi;
      // px(10) at 1.25 is 12 (12.5 to even); the 6-pixel gap above the waveform becomes 8 (7.5).
      const std::string info = tk.call({"pack", "info", w->wave_canvas});
      EXPECT_NE(info.find("-padx " + std::string(c.padx)), std::string::npos) << info;
      w->_on_close();
      DPI_SCALE = 1.0;
    }
  }
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// Every time label under the waveform's ticks is read whole: inside the canvas and clear of its
// neighbours, at the start-up size and at the least size, at 96 and 144 DPI.
TEST(CheckerDpi, TickLabelsStandWholeInsideTheWaveform) {
  for (const int dpi : {96, 144}) {
    if (::testing::Test::HasFailure()) break;
    ASSERT_TRUE(PrivateDisplay::get(dpi, "3840x2160x24").ok());
    tk::Interp tk;
    SyncCheckSetup s;
    s.load_mpv = [] { return nullptr; };
    SyncCheckWindow* w = SyncCheckWindow::create(tk, ".", "ffmpeg", "/nonexistent/clip.mov", s);
    const std::string win = w->window();
    const auto [min_w, min_h] = ui::fit_to_screen(tk, win, px(700), px(420));
    for (const std::string& geometry :
         {std::string(), std::to_string(min_w) + "x" + std::to_string(min_h)}) {
      if (!geometry.empty()) tk.call({"wm", "geometry", win, geometry});
      tk.update();
      w->_redraw_wave();
      const std::string c = w->wave_canvas;
      const int cw = std::stoi(tk.call({"winfo", "width", c}));
      std::vector<std::pair<double, double>> spans;
      for (const std::string& id : tk.call_list({c, "find", "all"})) {
        if (tk.call({c, "type", id}) != "text") continue;
        const std::string text = tk.call({c, "itemcget", id, "-text"});
        // The label's own extent, measured in its font: its left edge by its anchor.
        const double width = std::stod(tk.call({"font", "measure", tk.call({c, "itemcget", id, "-font"}), text}));
        const auto b = tk::split_list(tk.call({c, "bbox", id}));
        ASSERT_EQ(b.size(), 4u);
        const double left = std::stod(b[0]), right = std::stod(b[2]);
        EXPECT_GE(left, 0) << dpi << " " << geometry << " " << text;
        EXPECT_LE(right, cw) << dpi << " " << geometry << " " << text;
        EXPECT_GE(right - left, width) << dpi << " " << text;
        spans.emplace_back(left, right);
      }
      ASSERT_EQ(spans.size(), 9u) << dpi;
      std::sort(spans.begin(), spans.end());
      for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_LT(spans[i - 1].second, spans[i].first) << dpi << " " << geometry << " label " << i;
    }
    w->_on_close();
    DPI_SCALE = 1.0;
  }
}

}  // namespace
}  // namespace qorgenerator
