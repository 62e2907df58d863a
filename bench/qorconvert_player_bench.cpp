// The preview-only viewer opened on a clip and closed again, 50 times in a row, in the converter's
// own window: per cycle the time from opening to the first frame the playing preview shows (the
// player's position past its start), and the process's resident memory after the last cycle against
// after the first, which must not grow. Run under a display, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_player
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/player.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qorconvert::FileInfo;
using qorconvert::FileSettingsDialog;
using qorconvert::MpvPreview;

double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_ViewerOpenPlayClose(benchmark::State& state) {
  qorconvert::test::TempDir dir;
  qorconvert::test::ScopedEnv appdata("APPDATA", dir.path().string());
  qorconvert::test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  FileSettingsDialog::player_options.emplace_back("ao", "null");
  const std::filesystem::path clip = dir.path() / "clip.mov";
  platform::ProcessSpec make;
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=2",
               "-c:v", "mpeg4", clip.string()};
  if (platform::run_process(make).exit_code != 0) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  tk::Interp interp;
  auto app = std::make_unique<qorconvert::RaraViduzevApp>(interp);
  app->ffprobe_path = "/usr/bin/ffprobe";
  auto f = std::make_shared<FileInfo>();
  f->rel_path = "clip.mov";
  f->path = clip.string();
  f->width = f->height = 64;
  f->duration = 2.0;
  app->files.push_back(f);
  app->_rebuild_tree();
  interp.update();

  double first_rss = 0.0;
  int cycle = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    app->_open_preview({f});
    std::shared_ptr<FileSettingsDialog> d = app->_preview_win.lock();
    const bool shown = d && d->_mpv && interp.run_until([&] {
      return !d->_mpv->is_paused() && d->_mpv->time_pos().value_or(0.0) > 0.0;
    }, 20s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!shown) {
      state.SkipWithError("the preview never showed a playing frame");
      return;
    }
    state.SetIterationTime(seconds);
    d->_on_preview_close();
    std::weak_ptr<FileSettingsDialog> gone = d;
    d.reset();
    if (!gone.expired()) state.counters["dialogs_alive"] += 1;
    interp.run_until([] { return MpvPreview::shutdowns_running() == 0; }, 30s);
    interp.update();
    if (++cycle == 1) first_rss = rss_mb();
  }
  const double last_rss = rss_mb();
  state.counters["rss_after_first_MB"] = first_rss;
  state.counters["rss_after_last_MB"] = last_rss;
  state.counters["rss_growth_MB"] = last_rss - first_rss;
  app.reset();
}

}  // namespace

BENCHMARK(BM_ViewerOpenPlayClose)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
