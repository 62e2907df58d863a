// Reverse and ping-pong preview of the per-file dialog (its rules are dialog_reverse_rules_test's):
// the rendered proxy checked by ffprobe (codec, size, no audio, frames in reverse order read back by
// ffmpeg's signalstats from a clip whose frames carry their number as their brightness); stale,
// cancelled, closed and failed renders leaving no child and no file; and seek-stepped reverse on a
// real libmpv player, whose positions read back step by step run backwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/dialog_rules.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/file_dialog/tests/pending_record.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/startup.h"
#include "qorconvert/window/widgets.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clip whose frame n has the brightness 4n (ffv1 keeps it exactly; `codec` picks the encoder).
void make_counting_clip(const fs::path& out, const std::string& codec, double seconds = 2.0) {
  platform::ProcessSpec spec;
  spec.argv = {
      "ffmpeg", "-v",
      "error",  "-y",
      "-f",     "lavfi",
      "-i",     "nullsrc=s=64x64:r=25:d=" + std::to_string(seconds) + ",geq=lum='N*4':cb=128:cr=128"};
  if (codec == "prores_ks") {
    spec.argv.insert(spec.argv.end(), {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"});
  } else {
    spec.argv.insert(spec.argv.end(), {"-c:v", codec, "-pix_fmt", "yuv420p"});
  }
  spec.argv.push_back(out.string());
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
}

// The average brightness of each frame of `file`, in order, as ffmpeg's signalstats reads it.
std::vector<double> frame_brightness(const fs::path& file) {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe",
               "-v",
               "error",
               "-f",
               "lavfi",
               "-i",
               "movie=" + file.string() + ",signalstats",
               "-show_entries",
               "frame_tags=lavfi.signalstats.YAVG",
               "-of",
               "csv=p=0"};
  std::vector<double> out;
  std::istringstream lines(platform::run_process(spec).out);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty()) out.push_back(std::stod(l));
  return out;
}

std::string probe(const fs::path& file, const std::string& entries, const std::string& streams = "v:0") {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe",       "-v",    "error", "-select_streams", streams,
               "-show_entries", entries, "-of",   "csv=p=0",         file.string()};
  std::string out = platform::run_process(spec).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

class FileDialogReverseTest : public ::testing::Test {
 protected:
  FileDialogReverseTest()
      : appdata_("APPDATA", dir_.path().string()), tmpdir_("TMPDIR", (dir_.path() / "tmp").string()) {
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "src");
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    install_file_dialogs(*app_);
    app_->ffprobe_path = "/usr/bin/ffprobe";
    app_->ffmpeg_path = "/usr/bin/ffmpeg";
    app_->source_root = (dir_.path() / "src").string();
    // The start-up look-up of the tools would replace the encoders the cases set.
    EXPECT_TRUE(interp_->run_until([&] { return app_->tools_checked(); }, 20s));
    app_->ffprobe_path = "/usr/bin/ffprobe";
    app_->ffmpeg_path = "/usr/bin/ffmpeg";
    baseline_ = test::child_pids();
  }
  ~FileDialogReverseTest() override {
    app_.reset();
    interp_.reset();
  }
  tk::Interp& tk() { return *interp_; }

  FileRef record(const fs::path& p, const std::string& codec, double duration) {
    return test::pending_record(p, p.filename().string(), codec, 64, 64, duration);
  }
  std::shared_ptr<FileSettingsDialog> open(const FileRef& f) {
    app_->files.push_back(f);
    app_->_open_settings({f});
    std::shared_ptr<FileSettingsDialog> d =
        app_->_settings_dlgs.empty() ? nullptr : app_->_settings_dlgs.back();
    EXPECT_TRUE(d);
    return d;
  }
  // Proxy files in the temporary folder.
  std::vector<fs::path> proxies() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp"))
      if (e.path().filename().string().starts_with("qorconvert_revpreview_")) out.push_back(e.path());
    return out;
  }
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = dir_.path() / name;
    test::write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  struct Outcome {
    std::vector<std::string> ready, failed;
  };
  void ensure(FileSettingsDialog& d, const std::shared_ptr<Outcome>& o) {
    d._ensure_reverse_proxy([o](const std::string& p) { o->ready.push_back(p); },
                            [o](const std::string& e) { o->failed.push_back(e); });
  }
  bool settle_until(const std::function<bool()>& done) { return tk().run_until(done, 30s); }

  // Child processes started by the dialog (the display server is one of the test's own).
  std::vector<int> renders() {
    std::vector<int> out;
    for (int pid : test::child_pids())
      if (std::find(baseline_.begin(), baseline_.end(), pid) == baseline_.end()) out.push_back(pid);
    return out;
  }
  // A dialog on `f` whose own duration probe has answered (it sets the trim points again).
  std::shared_ptr<FileSettingsDialog> open_probed(const FileRef& f) {
    auto d = open(f);
    if (d) EXPECT_TRUE(tk().run_until([&] { return d->_fps_probed; }, 20s));
    return d;
  }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_, tmpdir_;
  std::vector<int> baseline_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_F(FileDialogReverseTest, ProxyHoldsTheWindowBackwardsAndIsReusedUntilItsKeyChanges) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1");
  auto d = open_probed(record(clip, "ffv1", 2.0));
  ASSERT_TRUE(d);
  d->_tl_duration = 2.0;
  d->_tl_start = 0.4;
  d->_tl_end = 1.6;
  EXPECT_TRUE(d->_reverse_proxy_eligible());
  EXPECT_FALSE(d->_seek_reverse_eligible());
  auto o = std::make_shared<Outcome>();
  ensure(*d, o);
  EXPECT_TRUE(d->_rev_buffering);
  ASSERT_TRUE(settle_until([&] { return !o->ready.empty() || !o->failed.empty(); }));
  ASSERT_EQ(o->failed, std::vector<std::string>{});
  const fs::path proxy = o->ready.at(0);
  EXPECT_FALSE(d->_rev_buffering);
  EXPECT_EQ(proxy.parent_path(), dir_.path() / "tmp");
  EXPECT_TRUE(proxy.filename().string().starts_with("qorconvert_revpreview_"));
  EXPECT_EQ(proxy.extension(), ".mp4");
  struct stat st {};
  ASSERT_EQ(::stat(proxy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(probe(proxy, "stream=codec_name,pix_fmt"), "h264,yuv420p");
  EXPECT_EQ(probe(proxy, "stream=index", "a"), "");
  // The index comes first ("+faststart"): python3 reads the file's top-level boxes.
  EXPECT_EQ(test::python("import struct,sys\n"
                         "f=open(sys.argv[1],'rb'); out=[]\n"
                         "while True:\n"
                         "  h=f.read(8)\n"
                         "  if len(h)<8: break\n"
                         "  n,t=struct.unpack('>I4s',h); out.append(t.decode())\n"
                         "  f.seek((struct.unpack('>Q',f.read(8))[0]-16) if n==1 else n-8,1)\n"
                         "print(','.join(x for x in out if x in ('moov','mdat')))\n",
                         {proxy.string()}),
            "moov,mdat\n");
  // Frames 10 to 39 of the source, last first.
  const std::vector<double> y = frame_brightness(proxy);
  ASSERT_EQ(y.size(), 30u);
  for (std::size_t i = 0; i < y.size(); ++i)
    EXPECT_NEAR(y[i], 4.0 * (39 - static_cast<int>(i)), 2.0) << i;

  // Unchanged settings: the same file at once, no render.
  auto again = std::make_shared<Outcome>();
  ensure(*d, again);
  EXPECT_EQ(again->ready, std::vector<std::string>{proxy.string()});
  EXPECT_FALSE(d->_rev_buffering);
  EXPECT_TRUE(d->_reverse_proxy_valid());

  // Ping pong changes the key: the window forwards then backwards, and the old file goes.
  d->v_pingpong->set_bool(true);
  EXPECT_FALSE(d->_reverse_proxy_valid());
  auto pp = std::make_shared<Outcome>();
  ensure(*d, pp);
  ASSERT_TRUE(settle_until([&] { return !pp->ready.empty() || !pp->failed.empty(); }));
  ASSERT_EQ(pp->ready.size(), 1u);
  ASSERT_TRUE(test::wait_until([&] { return !fs::exists(proxy); }));
  const std::vector<double> yp = frame_brightness(pp->ready[0]);
  ASSERT_EQ(yp.size(), 60u);
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_NEAR(yp[i], 4.0 * (10 + static_cast<int>(i)), 2.0) << i;
    EXPECT_NEAR(yp[30 + i], 4.0 * (39 - static_cast<int>(i)), 2.0) << i;
  }
  // A proxy deleted behind the dialog's back is not valid any more.
  fs::remove(pp->ready[0]);
  EXPECT_FALSE(d->_reverse_proxy_valid());
  d->_cancel_close();
  EXPECT_TRUE(proxies().empty());
}

// The alpha of frame `n` of `file` at points, as Pillow reads the frame ffmpeg writes as RGBA PNG
// (read by `decoder` when given).
std::vector<int> alpha_at(const fs::path& file, int n, const std::vector<std::pair<int, int>>& at,
                          const fs::path& png, const std::string& decoder = "") {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-v", "error", "-y"};
  if (!decoder.empty()) spec.argv.insert(spec.argv.end(), {"-c:v", decoder});
  spec.argv.insert(spec.argv.end(), {"-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                                     "-frames:v", "1", "-pix_fmt", "rgba", png.string()});
  EXPECT_EQ(platform::run_process(spec).exit_code, 0);
  std::string points;
  for (const auto& [x, y] : at)
    points += std::to_string(x) + "," + std::to_string(y) + ";";
  spec.argv = {"/usr/bin/python3", "-c",
               "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
               "print(' '.join(str(im.getpixel(tuple(map(int, p.split(','))))[3]) for p in "
               "sys.argv[2].split(';') if p))\n",
               png.string(), points};
  std::istringstream values(platform::run_process(spec).out);
  std::vector<int> out;
  for (int v; values >> v;)
    out.push_back(v);
  return out;
}

// A WebM whose alpha only libvpx reads: the proxy is ProRes 4444 read through libvpx, so its frames
// hold the source's moving transparent band, last frame first (the window is within the clip's first
// second and the seek for a later one, so both ways of reading the input are taken).
TEST_F(FileDialogReverseTest, AnAlphaWebmsProxyKeepsItsTransparency) {
  const fs::path clip = dir_.path() / "src" / "band.webm";
  // 64x48 at 25 frames a second; the 11 pixels wide clear band's centre is at x = 8 + n in frame n.
  platform::ProcessSpec make;
  make.argv = {"ffmpeg",
               "-v",
               "error",
               "-y",
               "-f",
               "lavfi",
               "-i",
               "testsrc2=s=64x48:r=25:d=2.4,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(abs(X-"
               "8-N),6),0,255)'",
               "-c:v",
               "libvpx-vp9",
               "-pix_fmt",
               "yuva420p",
               "-b:v",
               "2M",
               "-g",
               "10",
               clip.string()};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  FileRef f = record(clip, "vp9", 2.4);
  apply_probe(*f, detect_alpha_and_codec(std::string("ffprobe"), clip));
  ASSERT_TRUE(f->has_alpha);
  auto d = open_probed(f);
  ASSERT_TRUE(d);
  struct Window {
    double a, b;
    int first, last;  // the source frames the proxy holds
  };
  for (const Window& w : {Window{0.4, 1.6, 10, 39}, Window{1.6, 2.2, 40, 54}}) {
    SCOPED_TRACE(w.a);
    d->_tl_duration = 2.4;
    d->_tl_start = w.a;
    d->_tl_end = w.b;
    EXPECT_EQ(d->_reverse_key().decoder, "libvpx-vp9");
    auto o = std::make_shared<Outcome>();
    ensure(*d, o);
    ASSERT_TRUE(settle_until([&] { return !o->ready.empty() || !o->failed.empty(); }));
    ASSERT_EQ(o->failed, std::vector<std::string>{});
    const fs::path proxy = o->ready.at(0);
    EXPECT_EQ(probe(proxy, "stream=codec_name,width,height,pix_fmt"), "prores,960,720,yuva444p12le");
    const int frames = w.last - w.first + 1;
    platform::ProcessSpec count;
    count.argv = {"ffprobe",
                  "-v",
                  "error",
                  "-count_frames",
                  "-select_streams",
                  "v:0",
                  "-show_entries",
                  "stream=nb_read_frames",
                  "-of",
                  "csv=p=0",
                  proxy.string()};
    EXPECT_EQ(platform::run_process(count).out, std::to_string(frames) + "\n");
    // Proxy frame i is source frame last - i, 15 times the size: the band's centre, and 20 pixels beside it.
    for (const int i : {0, frames - 1}) {
      const int src_frame = w.last - i;
      const int c = 8 + src_frame;
      const int side = c > 32 ? c - 20 : c + 20;
      const std::vector<std::pair<int, int>> at = {{c, 8}, {c, 40}, {side, 24}};
      std::vector<std::pair<int, int>> scaled;
      for (const auto& [x, y] : at)
        scaled.emplace_back(15 * x + 7, 15 * y + 7);
      const std::vector<int> shown = alpha_at(proxy, i, scaled, dir_.path() / "proxy.png");
      const std::vector<int> own = alpha_at(clip, src_frame, at, dir_.path() / "own.png", "libvpx-vp9");
      ASSERT_EQ(shown.size(), 3u);
      ASSERT_EQ(own.size(), 3u);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(own[k] < 16, k < 2) << "source frame " << src_frame << " point " << k << ": " << own[k];
        EXPECT_NEAR(shown[k], own[k], 16) << "proxy frame " << i << " point " << k;
      }
    }
  }
  d->_cancel_close();
}

TEST_F(FileDialogReverseTest, StaleCancelledAndClosedRendersLeaveNoProcessAndNoFile) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1", 1.0);
  // An encoder that never finishes by itself.
  app_->ffmpeg_path = script("slow-ffmpeg", "exec sleep 60").string();
  const char* const ways[] = {"invalidate", "newer render", "direction toggle", "stop", "close"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    auto d = open_probed(record(clip, "ffv1", 1.0));
    ASSERT_TRUE(d);
    d->_tl_duration = 1.0;
    auto first = std::make_shared<Outcome>();
    ensure(*d, first);
    ASSERT_TRUE(settle_until([&] { return renders().size() == 1 && proxies().size() == 1; }));
    const int pid = renders()[0];
    const std::string way_s = way;
    auto second = std::make_shared<Outcome>();
    if (way_s == "invalidate") {
      d->_invalidate_reverse_proxy();
    } else if (way_s == "newer render") {
      d->v_pingpong->set_bool(true);
      ensure(*d, second);
      // The first child is stopped and its file removed; only the newer render runs.
      ASSERT_TRUE(settle_until([&] {
        const std::vector<int> c = renders();
        return c.size() == 1 && c[0] != pid && proxies().size() == 1;
      }));
      EXPECT_TRUE(d->_rev_buffering);
      d->_abandon_reverse_render();
    } else if (way_s == "direction toggle") {
      d->_abandon_reverse_render();
    } else if (way_s == "stop") {
      d->_stop_preview();
    } else {
      d->_cancel_close();
    }
    EXPECT_FALSE(d->_rev_buffering);
    ASSERT_TRUE(settle_until([&] { return renders().empty() && proxies().empty(); }))
        << renders().size() << " children, " << proxies().size() << " files";
    tk().update();
    EXPECT_TRUE(first->ready.empty() && first->failed.empty());
    EXPECT_TRUE(second->ready.empty() && second->failed.empty());
    if (!d->_dead()) d->_cancel_close();
  }
}

TEST_F(FileDialogReverseTest, FailedRendersReportAndLeaveNoFile) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1", 1.0);
  struct Case {
    const char* name;
    std::string ffmpeg;
    std::string tmpdir;  // empty: the test's own
    bool remove_source = false;
    std::string error_has;
  };
  const std::vector<Case> cases = {
      {"exit 1 without a word", "/bin/false", "", false, "ffmpeg failed"},
      {"exit 0 with an empty file", "/bin/true", "", false, "ffmpeg failed"},
      {"error text kept", script("noisy", "echo 'no such codec' >&2; exit 3").string(), "", false,
       "no such codec"},
      {"missing encoder", (dir_.path() / "none" / "ffmpeg").string(), "", false, ""},
      {"source gone", "/usr/bin/ffmpeg", "", true, ""},
      {"no temporary folder", "/usr/bin/ffmpeg", (dir_.path() / "gone").string(), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.remove_source) fs::remove(clip);
    std::optional<test::ScopedEnv> tmp;
    if (!c.tmpdir.empty()) tmp.emplace("TMPDIR", c.tmpdir);
    app_->ffmpeg_path = c.ffmpeg;
    auto d = open(record(clip, "ffv1", 1.0));
    ASSERT_TRUE(d);
    d->_tl_duration = 1.0;
    auto o = std::make_shared<Outcome>();
    ensure(*d, o);
    ASSERT_TRUE(settle_until([&] { return !o->ready.empty() || !o->failed.empty(); }));
    EXPECT_TRUE(o->ready.empty());
    ASSERT_EQ(o->failed.size(), 1u);
    EXPECT_NE(o->failed[0].find(c.error_has), std::string::npos) << o->failed[0];
    EXPECT_LE(o->failed[0].size(), 800u);
    EXPECT_FALSE(d->_rev_buffering);
    EXPECT_FALSE(d->_rev_proxy_path);
    EXPECT_TRUE(test::wait_until([&] { return proxies().empty(); }));
    d->_cancel_close();
  }
}

TEST_F(FileDialogReverseTest, ProxiesLeftByEarlierRunsAreSweptAfterADay) {
  const fs::path tmp = dir_.path() / "tmp";
  for (const char* n : {"qorconvert_revpreview_old.mp4", "qorconvert_revpreview_new.mp4", "other_old.mp4"})
    test::write_file(tmp / n, "x");
  for (const char* n : {"qorconvert_revpreview_old.mp4", "other_old.mp4"})
    fs::last_write_time(tmp / n, fs::file_time_type::clock::now() - 48h);
  EXPECT_EQ(FileSettingsDialog::_sweep_stale_reverse_proxies(tmp.string()), 1);
  EXPECT_FALSE(fs::exists(tmp / "qorconvert_revpreview_old.mp4"));
  EXPECT_TRUE(fs::exists(tmp / "qorconvert_revpreview_new.mp4"));
  EXPECT_TRUE(fs::exists(tmp / "other_old.mp4"));
}

TEST_F(FileDialogReverseTest, PlayWithReverseRendersThenPlaysTheProxyAndThePlayheadRunsBackwards) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1");
  auto d = open_probed(record(clip, "ffv1", 2.0));
  ASSERT_TRUE(d);
  ASSERT_TRUE(tk().run_until([&] { return d->_mpv != nullptr; }, 20s)) << "no inline player";
  d->_tl_start = 0.4;
  d->_tl_end = 1.6;
  d->v_reverse->set_bool(true);
  d->_on_playdir_change();
  ASSERT_TRUE(tk().run_until([&] { return d->_mpv->is_paused(); }, 10s));
  d->_toggle_playback();
  EXPECT_TRUE(d->_playing_reverse);
  ASSERT_TRUE(tk().run_until([&] { return d->_play_btn->text() == "\u23F3  Bufferen\u2026"; }, 10s));
  ASSERT_TRUE(settle_until([&] { return d->_mpv_loaded_is_proxy && !d->_rev_buffering; }));
  ASSERT_TRUE(d->_rev_proxy_path);
  const std::string proxy = *d->_rev_proxy_path;
  EXPECT_TRUE(fs::exists(proxy));
  EXPECT_EQ(d->_mpv->option_text("mute"), "yes");
  // The player runs forwards through the proxy while the playhead walks the source backwards.
  std::vector<std::pair<double, double>> seen;  // (proxy time, playhead)
  ASSERT_TRUE(settle_until([&] {
    const std::optional<double> t = d->_mpv->time_pos();
    // From the first poll that follows the proxy (the playhead stood at the in point while paused).
    if (t && *t > 0.1 && d->_play_pos && (seen.empty() || *t > seen.back().first + 1e-6))
      seen.emplace_back(*t, *d->_play_pos);
    return seen.size() >= 6 && seen.back().first > 0.5;
  }));
  EXPECT_TRUE(tk().run_until([&] { return d->_play_btn->text() == "\u23F8  Pause"; }, 5s));
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_LE(seen[i].second, seen[i - 1].second + 1e-6) << i;
  EXPECT_LT(seen.back().second, 1.6 - 0.2);
  // Pause keeps the proxy; Play resumes it with no render.
  d->_toggle_playback();
  EXPECT_TRUE(d->_mpv->is_paused());
  EXPECT_TRUE(d->_mpv_loaded_is_proxy);
  d->_toggle_playback();
  EXPECT_FALSE(d->_rev_buffering);
  EXPECT_EQ(d->_rev_proxy_path, proxy);
  // Closing the dialog removes the proxy.
  d->_cancel_close();
  EXPECT_FALSE(fs::exists(proxy));
  EXPECT_TRUE(proxies().empty());
}

TEST_F(FileDialogReverseTest, AFailedRenderFallsBackToTheLiveReverseFilter) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1");
  app_->ffmpeg_path = "/bin/false";
  auto d = open_probed(record(clip, "ffv1", 2.0));
  ASSERT_TRUE(d);
  ASSERT_TRUE(tk().run_until([&] { return d->_mpv != nullptr; }, 20s)) << "no inline player";
  d->_tl_start = 0.4;
  d->_tl_end = 1.6;
  d->v_pingpong->set_bool(true);
  d->_on_playdir_change();
  d->_toggle_playback();
  ASSERT_TRUE(settle_until([&] { return !d->_rev_buffering && !d->_mpv->is_paused(); }));
  EXPECT_TRUE(d->_playing_reverse);
  EXPECT_FALSE(d->_mpv_loaded_is_proxy);
  const std::string vf = d->_mpv->option_text("vf").value_or("");
  EXPECT_NE(vf.find("trim=start=0.400:end=1.600"), std::string::npos) << vf;
  EXPECT_NE(vf.find("concat=n=2"), std::string::npos) << vf;
  EXPECT_EQ(d->_mpv->option_text("mute"), "yes");
  EXPECT_TRUE(proxies().empty());
  d->_cancel_close();
}

TEST_F(FileDialogReverseTest, WhichSourcesStepBackwardsBySeeking) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1", 1.0);
  auto d = open(record(clip, "ffv1", 1.0));
  ASSERT_TRUE(d);
  struct Case {
    const char* codec;
    bool audio, image, want;
  };
  const Case cases[] = {
      {"hap", false, false, true},       {"HAP_Q", false, false, true},
      {"hap_alpha", false, false, true}, {"hap_q_alpha", false, false, true},
      {"prores_ks", false, false, true}, {"prores", false, false, false},
      {"", false, false, false},         {"ffv1", false, false, false},
      {"prores_ks", true, false, false}, {"prores_ks", false, true, false},
  };
  for (const Case& c : cases) {
    d->infos[0]->src_codec = c.codec;
    d->_is_audio_src = c.audio;
    d->_is_image_src = c.image;
    EXPECT_EQ(d->_seek_reverse_eligible(), c.want) << c.codec << c.audio << c.image;
    // A proxy can be made of any video while an encoder is known.
    EXPECT_EQ(d->_reverse_proxy_eligible(), !c.audio && !c.image);
  }
  d->_is_audio_src = d->_is_image_src = false;
  app_->ffmpeg_path = "";
  EXPECT_FALSE(d->_reverse_proxy_eligible());
  d->_cancel_close();
}

TEST_F(FileDialogReverseTest, ReadoutNamesTheProxysWindowWhenItIsShorterThanTheSelection) {
  const fs::path clip = dir_.path() / "src" / "count.mkv";
  make_counting_clip(clip, "ffv1", 1.0);
  auto d = open_probed(record(clip, "ffv1", 1.0));
  ASSERT_TRUE(d && d->_tl_lbl);
  const auto text = [&] {
    d->_tl_update_lbl();
    return tk().call({*d->_tl_lbl, "cget", "-text"});
  };
  const std::string note = "preview: laatste ";
  d->_tl_duration = 40;
  d->_tl_start = 0.0;
  d->_tl_end = 30.0;
  d->_play_pos = 12.0;
  struct Case {
    bool reverse, proxy, buffering;
    std::optional<double> in;
    std::string has, lacks;
  };
  const Case cases[] = {
      {true, true, false, 0.0, "   \u00b7   preview: laatste 00:00:20:00 van de selectie", ""},
      {true, true, false, 9.9, "preview: laatste 00:00:20:00", ""},
      {true, true, false, 9.97, "", note},  // the window starts within 0.05 s of the in point
      {true, false, false, 0.0, "", note},
      {false, false, false, 0.0, "", note},
      {true, true, true, 0.0, "   \u00b7   \u23F3 Bufferen (eenmalig, daarna vlot)\u2026", note},
  };
  for (const Case& c : cases) {
    d->_playing_reverse = c.reverse;
    d->_mpv_loaded_is_proxy = c.proxy;
    d->_rev_buffering = c.buffering;
    d->_tl_start = c.in;
    const std::string t = text();
    if (!c.has.empty()) EXPECT_NE(t.find(c.has), std::string::npos) << t;
    if (!c.lacks.empty()) EXPECT_EQ(t.find(c.lacks), std::string::npos) << t;
  }
  d->_playing_reverse = d->_mpv_loaded_is_proxy = d->_rev_buffering = false;
  d->_cancel_close();
}

TEST_F(FileDialogReverseTest, InlineSeekSteppedReverseGoesOnFromADraggedPlayhead) {
  const fs::path clip = dir_.path() / "src" / "count.mov";
  make_counting_clip(clip, "prores_ks");
  auto d = open_probed(record(clip, "prores_ks", 2.0));
  ASSERT_TRUE(d && d->_tl_canvas);
  ASSERT_TRUE(tk().run_until([&] { return d->_mpv != nullptr; }, 20s)) << "no inline player";
  d->v_reverse->set_bool(true);
  d->v_loop->set_bool(true);
  d->_on_playdir_change();
  d->_toggle_playback();
  ASSERT_TRUE(d->_seek_rev.count("inline"));
  EXPECT_TRUE(d->_seek_reverse_active("inline"));
  EXPECT_TRUE(d->_playing_reverse);
  EXPECT_TRUE(d->_mpv->is_paused());  // every step is a seek on a paused player
  ASSERT_TRUE(tk().run_until([&] { return d->_play_pos && *d->_play_pos < 1.8; }, 10s));
  // A real drag of the playhead: stepping goes on from where it was dropped.
  const std::string cv = *d->_tl_canvas;
  tk().call({"wm", "deiconify", d->win});
  tk().call({"raise", d->win});
  tk().update();
  const double w = std::stod(tk().call({"winfo", "width", cv}));
  const int rx = std::stoi(tk().call({"winfo", "rootx", cv})),
            ry = std::stoi(tk().call({"winfo", "rooty", cv}));
  const int x = 12 + static_cast<int>((w - 24) * 0.25);  // 0.5 s, away from both handles
  auto& display = qor::test::PrivateDisplay::get(96, "1920x1080x24");
  ASSERT_TRUE(display.xdotool(
      {"mousemove", "--sync", std::to_string(rx + x), std::to_string(ry + 25), "mousedown", "1"}));
  ASSERT_TRUE(tk().run_until([&] { return d->_tl_drag == "play"; }, 5s));
  const double dropped = dialog::tl_x_to_t(w, d->_tl_duration, x);
  ASSERT_TRUE(display.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(tk().run_until([&] { return !d->_tl_drag; }, 5s));
  ASSERT_TRUE(d->_seek_rev.count("inline"));
  EXPECT_LE(d->_seek_rev["inline"].pos, dropped + 1e-9);
  EXPECT_GT(d->_seek_rev["inline"].pos, dropped - 0.5);
  ASSERT_TRUE(tk().run_until([&] { return d->_play_pos && *d->_play_pos < dropped - 0.1; }, 10s));
  EXPECT_GT(*d->_play_pos, 0.0);
  // Pause keeps the run; the button and the poll leave the playhead where it stands.
  d->_toggle_playback();
  EXPECT_FALSE(d->_seek_reverse_active("inline"));
  ASSERT_TRUE(d->_seek_rev.count("inline"));
  const double at = *d->_play_pos;
  for (int tick = 0; tick < 3; ++tick) {  // three poll ticks
    const tk::TimerId before = d->_mpv_poll_id;
    ASSERT_TRUE(tk().run_until([&] { return !(d->_mpv_poll_id == before); }, 5s));
  }
  EXPECT_EQ(*d->_play_pos, at);
  d->_cancel_close();
  EXPECT_FALSE(d->_seek_rev.count("inline"));
}

// A player of the test's own in slot "fs": no picture or sound device needed.
std::unique_ptr<MpvPreview> test_player(tk::Interp& tk, const std::string& parent) {
  const std::string frame = parent + ".testplayer";
  tk.call({"frame", frame, "-width", 64, "-height", 64});
  tk.call({"pack", frame});
  MpvPreviewSetup setup;
  setup.extra_options = {{"vo", "null"}, {"ao", "null"}};
  return std::make_unique<MpvPreview>(tk, frame, setup);
}

TEST_F(FileDialogReverseTest, SeekSteppedReverseWalksTheSelectionBackwardsOnARealPlayer) {
  const fs::path clip = dir_.path() / "src" / "count.mov";
  make_counting_clip(clip, "prores_ks");
  struct Case {
    bool pingpong;
    bool loop;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.pingpong ? "ping pong" : "reverse") + (c.loop ? ", loop" : ""));
    auto d = open_probed(record(clip, "prores_ks", 2.0));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->_seek_reverse_eligible());
    d->_tl_duration = 2.0;
    d->_tl_start = 0.4;
    d->_tl_end = 1.6;
    d->v_pingpong->set_bool(c.pingpong);
    d->v_loop->set_bool(c.loop);
    d->v_speed->set("2");
    std::unique_ptr<MpvPreview> player = test_player(tk(), d->win);
    player->load(clip.string());
    ASSERT_TRUE(settle_until([&] { return player->duration().has_value(); }));
    const auto began = std::chrono::steady_clock::now();
    d->_seek_reverse_begin("fs", player.get());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(d->_seek_rev.count("fs"));
    EXPECT_TRUE(player->is_paused());
    EXPECT_EQ(player->option_text("mute"), "yes");
    // The run starts at the out point and its first step follows at once, by the time the start
    // itself took at twice the speed (the player's seek and pause are calls that wait for it).
    EXPECT_LE(d->_seek_rev["fs"].pos, 1.6 + 1e-9);
    EXPECT_GE(d->_seek_rev["fs"].pos, 1.6 - 2 * took - 1e-9) << "the start took " << took << " s";
    // The frames the player shows, one reading per change, from the first after the jump to the
    // out point (frame 40).
    std::vector<long long> seen;
    std::size_t low = 0;  // index of the first frame near the in point (frame 10)
    auto read = [&] {
      const std::optional<double> t = player->time_pos();
      if (t && (!seen.empty() || *t > 1.3)) {
        const long long f = std::llround(*t * 25);
        if (seen.empty() || f != seen.back()) seen.push_back(f);
        if (!low && f <= 11) low = seen.size() - 1;
        // A busy machine can keep these readings from seeing the last frames before the loop
        // turns back to the out point: the frame before that jump is then the lowest one seen.
        if (!low && c.loop && seen.size() >= 2 && f > seen[seen.size() - 2] + 1) low = seen.size() - 2;
      }
    };
    const bool done = settle_until([&] {
      if (!c.pingpong && !c.loop) {
        const bool stepping = d->_seek_reverse_active("fs");
        read();
        // Read once more after the last step: on a busy machine the steps can end between a
        // reading and the look at whether they go on, and the frame they end at is the one sought.
        // The player may also report that frame a moment after the steps end (seen under the
        // sanitizers): the readings go on until it has, and a player that stops elsewhere still
        // fails below, once the wait runs out.
        return !stepping && low;
      }
      read();
      return low && seen.back() >= 30;
    });
    ASSERT_TRUE(done) << seen.size() << " frames";
    ASSERT_GE(seen.size(), 5u);
    EXPECT_GE(seen.front(), 34);
    ASSERT_GT(low, 0u);
    EXPECT_LE(seen[low], 13);  // within a few frames of the in point (frame 10)
    // Ping pong turns at the lowest frame it shows.
    if (c.pingpong) low = static_cast<std::size_t>(std::min_element(seen.begin(), seen.end()) - seen.begin());
    // Backwards to the in point. The player reports the sought time and then the time of the frame
    // it shows, which may lie up to one frame later.
    for (std::size_t i = 1; i <= low; ++i)
      EXPECT_LE(seen[i], seen[i - 1] + 1) << i;
    EXPECT_GE(std::set<long long>(seen.begin(), seen.begin() + low + 1).size(), 15u);
    if (c.pingpong) {
      // Then forwards again from the in point.
      for (std::size_t i = low + 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1] - 1) << i;
      EXPECT_GE(*std::min_element(seen.begin(), seen.end()), 10);
    } else if (c.loop) {
      // Then once more from the out point.
      EXPECT_GE(seen.back(), 30);
    } else {
      EXPECT_TRUE(settle_until([&] { return std::llround(player->time_pos().value_or(-1) * 25) == 10; }));
      EXPECT_EQ(d->_seek_rev["fs"].pos, 0.4);
      EXPECT_FALSE(d->_seek_rev["fs"].job);
    }
    // Pause keeps the entry; resume goes on from where it was; stop removes it.
    if (d->_seek_reverse_active("fs")) {
      d->_seek_reverse_pause("fs");
      const double at = d->_seek_rev["fs"].pos;
      tk().update();
      EXPECT_EQ(d->_seek_rev["fs"].pos, at);
      d->_seek_reverse_resume("fs");
      EXPECT_NEAR(d->_seek_rev["fs"].pos, at, 0.05);
    }
    d->_seek_reverse_stop("fs");
    EXPECT_FALSE(d->_seek_rev.count("fs"));
    d->_seek_reverse_pause("fs");
    d->_seek_reverse_resume("fs");
    EXPECT_FALSE(d->_seek_reverse_active("fs"));
    player.reset();
    d->_cancel_close();
  }
}

}  // namespace
}  // namespace qorconvert
