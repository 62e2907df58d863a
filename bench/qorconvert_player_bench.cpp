// The preview-only viewer in the converter's own window, with the players' own options (their real
// video and sound outputs): opened on a clip with sound and closed again, 100 times in a row, without
// waiting for the closed player's shutdown (as a user opens the next one at once); and one viewer
// switched between two clips 80 times. Per cycle the time from opening (or switching) to the first
// frame the playing preview shows; after the run the process's resident memory (from /proc) and
// malloc's bytes in use against after the first cycle (for the open-close cycles once every shutdown
// has ended).
//
// A first case, run first so that nothing has loaded libmpv yet, compares the process's first viewer
// with libmpv's own: the time from opening the viewer to its first frame on screen against the time
// from creating a bare player (one libmpv handle, libmpv then loaded and used once) in a frame of a
// window of the same size to its first frame of the same clip. The goal is a ratio of 1.5 at most; the ratio
// and the goal are printed side by side, and a closing line says whether it was met.
//
// A case that fails (no clip, no playing frame) or a missed goal makes the run exit with status 1.
//
// Sound goes to the default ALSA device. When ALSA_CONFIG_PATH is not set, the benchmark points it
// at a device of its own that writes the sound to a file, so it runs the same on a machine without
// a sound card. Run under a display, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_player
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "bench/errored_cases.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double kFirstViewerGoal = 1.5;  // the first viewer against libmpv's own first frame
using qorconvert::FileInfo;
using qorconvert::FileRef;
using qorconvert::FileSettingsDialog;
using qorconvert::MpvPreview;

double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A temporary folder, with a file-backed ALSA default device unless the caller chose one.
struct Scene {
  qor::test::TempDir dir;
  qorconvert::test::ScopedEnv appdata{"APPDATA", dir.path().string()};
  qorconvert::test::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string()};
  std::optional<qorconvert::test::ScopedEnv> alsa;
  Scene() {
    if (std::getenv("ALSA_CONFIG_PATH")) return;
    const fs::path conf = dir.path() / "asound.conf";
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << (dir.path() / "sound.raw").string() << "\"\n  format \"raw\"\n}\n";
    alsa.emplace("ALSA_CONFIG_PATH", conf.string());
  }
  // A 64x64 clip of `seconds` with a tone; none when ffmpeg fails.
  FileRef clip(const std::string& name, int seconds) {
    const fs::path p = dir.path() / name;
    platform::ProcessSpec make;
    make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=s=64x64:r=25:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
                 "sine=f=440:d=" + std::to_string(seconds), "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                 "-shortest", p.string()};
    if (platform::run_process(make).exit_code != 0) return nullptr;
    auto f = std::make_shared<FileInfo>();
    f->rel_path = name;
    f->path = p.string();
    f->width = f->height = 64;
    f->duration = seconds;
    f->has_audio = true;
    return f;
  }
};

bool playing(tk::Interp& interp, const std::shared_ptr<FileSettingsDialog>& d, double past = 0.0) {
  return d && d->_mpv && interp.run_until([&] {
    return !d->_mpv->is_paused() && d->_mpv->time_pos().value_or(0.0) > past;
  }, 20s);
}

// What malloc holds in use, apart from what it keeps free: a growth here is memory kept, a growth of
// the resident size alone is memory malloc does not give back.
double heap_in_use_mb() {
  return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0);
}

struct Sample {
  double rss = 0.0, heap = 0.0;
  static Sample now() { return {rss_mb(), heap_in_use_mb()}; }
};

void report(benchmark::State& state, const Sample& first, const Sample& last) {
  state.counters["rss_after_first_MB"] = first.rss;
  state.counters["rss_after_last_MB"] = last.rss;
  state.counters["rss_growth_MB"] = last.rss - first.rss;
  state.counters["heap_in_use_growth_MB"] = last.heap - first.heap;
}

// Whether the player shows a frame: one decoded and its picture's size known to the output.
bool shown(MpvPreview& p) {
  return p.time_pos().has_value() && p.property_double("dwidth").value_or(0.0) > 0.0;
}

// Seconds from creating a player (one libmpv handle with the player's options, nothing of the
// viewer around it) drawing into `frame` to its first playing frame of `clip`; none when it shows
// none within 20 s.
std::optional<double> bare_libmpv_first_frame(tk::Interp& interp, const std::string& frame, const std::string& clip) {
  const auto start = Clock::now();
  std::optional<double> took;
  try {
    MpvPreview p(interp, frame);
    p.load(clip);
    if (interp.run_until([&] { return shown(p); }, 20s))
      took = std::chrono::duration<double>(Clock::now() - start).count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  interp.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 60s);
  return took;
}

bool g_goal_ran = false, g_goal_met = false;
double g_ratio = 0.0;

void BM_FirstViewerAgainstLibmpv(benchmark::State& state) {
  qorconvert::preload_mpv_for_lists = true;  // as the program runs
  Scene scene;
  FileRef f = scene.clip("clip.mov", 2);
  if (!f) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::unique_ptr<tk::Interp> made =
      qor::bench::made_for_case<tk::Interp>(state, [] { return std::make_unique<tk::Interp>(); });
  if (!made) return;
  tk::Interp& interp = *made;
  auto app = std::make_unique<qorconvert::RaraViduzevApp>(interp);
  qorconvert::install_file_dialogs(*app);
  app->ffprobe_path = "/usr/bin/ffprobe";
  app->files.push_back(f);
  app->_rebuild_tree();
  interp.call({"wm", "geometry", ".", "1100x740+0+0"});
  interp.run_until([&] { return interp.call({"winfo", "viewable", *app->tree}) == "1"; }, 20s);
  app->_update_stats();  // as the list's every change ends
  // A user takes a moment between seeing the list and opening a preview.
  interp.run_until([] { return false; }, 1s);
  for (auto _ : state) {
    const auto start = Clock::now();
    app->_open_preview({f});
    std::shared_ptr<FileSettingsDialog> d = app->_preview_win.lock();
    if (!d || !interp.run_until([&] { return d->_mpv && shown(*d->_mpv); }, 20s)) {
      state.SkipWithError("the first preview never showed a frame");
      return;
    }
    const double first = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(first);
    d->_on_preview_close();
    d.reset();
    interp.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 60s);
    interp.call({"toplevel", ".bare"});
    interp.call({"wm", "geometry", ".bare", "980x640"});
    interp.call({"frame", ".bare.video", "-bg", "#000000"});
    interp.call({"pack", ".bare.video", "-fill", "both", "-expand", 1});
    interp.run_until([&] { return interp.call({"winfo", "viewable", ".bare.video"}) == "1"; }, 20s);
    const std::optional<double> bare = bare_libmpv_first_frame(interp, ".bare.video", f->path);
    interp.call({"destroy", ".bare"});
    if (!bare) {
      state.SkipWithError("a bare player never showed a frame");
      return;
    }
    state.counters["first_viewer_ms"] = first * 1000.0;
    state.counters["libmpv_own_ms"] = *bare * 1000.0;
    state.counters["ratio"] = first / *bare;
    state.counters["goal_ratio"] = kFirstViewerGoal;
    g_goal_ran = true;
    g_ratio = first / *bare;
    g_goal_met = g_ratio <= kFirstViewerGoal;
    state.SetLabel(g_goal_met ? "goal met" : "goal missed");
  }
  app.reset();
}

void BM_ViewerOpenPlayClose(benchmark::State& state) {
  Scene scene;
  FileRef f = scene.clip("clip.mov", 2);
  if (!f) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::unique_ptr<tk::Interp> made =
      qor::bench::made_for_case<tk::Interp>(state, [] { return std::make_unique<tk::Interp>(); });
  if (!made) return;
  tk::Interp& interp = *made;
  auto app = std::make_unique<qorconvert::RaraViduzevApp>(interp);
  qorconvert::install_file_dialogs(*app);  // as the program's entry joins them to the window
  app->ffprobe_path = "/usr/bin/ffprobe";
  app->files.push_back(f);
  app->_rebuild_tree();
  interp.update();

  Sample first;
  int cycle = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    app->_open_preview({f});
    std::shared_ptr<FileSettingsDialog> d = app->_preview_win.lock();
    if (!playing(interp, d)) {
      state.SkipWithError("the preview never showed a playing frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    d->_on_preview_close();
    std::weak_ptr<FileSettingsDialog> gone = d;
    d.reset();
    interp.update();
    if (!gone.expired()) state.counters["dialogs_alive"] += 1;
    if (++cycle == 1) {
      interp.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 60s);
      first = Sample::now();
    }
  }
  interp.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 60s);
  interp.update();
  report(state, first, Sample::now());
  app.reset();
}

void BM_ViewerFileSwitches(benchmark::State& state) {
  Scene scene;
  FileRef a = scene.clip("a.mov", 2), b = scene.clip("b.mov", 3);
  if (!a || !b) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const std::unique_ptr<tk::Interp> made =
      qor::bench::made_for_case<tk::Interp>(state, [] { return std::make_unique<tk::Interp>(); });
  if (!made) return;
  tk::Interp& interp = *made;
  auto app = std::make_unique<qorconvert::RaraViduzevApp>(interp);
  qorconvert::install_file_dialogs(*app);
  app->ffprobe_path = "/usr/bin/ffprobe";
  app->files = {a, b};
  app->_rebuild_tree();
  interp.update();
  app->_open_preview({a});
  std::shared_ptr<FileSettingsDialog> d = app->_preview_win.lock();
  if (!playing(interp, d)) {
    state.SkipWithError("the preview never showed a playing frame");
    return;
  }
  Sample first;
  int cycle = 0;
  for (auto _ : state) {
    const FileRef& next = cycle % 2 ? a : b;
    const auto start = Clock::now();
    d->load_file(next);
    if (!playing(interp, d) || d->infos.front() != next) {
      state.SkipWithError("the switched preview never showed a playing frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (++cycle == 1) first = Sample::now();
  }
  // Both samples with the viewer open, each after a switch.
  report(state, first, Sample::now());
  d->_on_preview_close();
  d.reset();
  interp.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 60s);
  app.reset();
}

}  // namespace

// Registered first: it must be the process's first viewer.
BENCHMARK(BM_FirstViewerAgainstLibmpv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerOpenPlayClose)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerFileSwitches)->Iterations(80)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  if (!g_goal_ran) return errored;
  std::printf("%s: the first viewer's first frame %.2fx libmpv's own (goal at most %.1fx)\n",
              g_goal_met ? "GOAL MET" : "GOAL MISSED", g_ratio, kFirstViewerGoal);
  return g_goal_met && !errored ? 0 : 1;
}
