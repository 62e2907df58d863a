// The render queue's cost over the same work run directly: a 10-hour LTC WAV (3.5 GB at
// 16 bits) and a 4K HAP pattern clip, each once through the window's queue (a real panel,
// its progress pump running on the Tk timer) and once by calling the writer or running the
// built command. Reports the wall times, the queue's overhead (goal: under 2%) and the CPU
// time the UI thread spent while the job ran (the pump and Tk's own idle work).
//
// Needs an X display: xvfb-run -a build/bench/bench_qorgenerator_queue [folder]
// The folder (default: the temporary folder) must hold about 4 GB.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qorgenerator/engine/commands.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/ltc.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
constexpr int kRounds = 3;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct Queued {
  double wall = 0;
  double ui_cpu = 0;
};

// Submits `job` and runs the event loop until its row shows "Done".
Queued through_queue(tk::Interp& tk, qorgenerator::QORGeneratorTab& tab, qorgenerator::RenderJob job) {
  const auto t0 = clock_type::now();
  const double cpu0 = thread_cpu_seconds();
  tab._submit_job(job);
  const std::string row = tab._queue_rows.at(*job.id);
  tk.run_until(
      [&] {
        const std::string s = tk.call({tab.tree_queue, "set", row, "status"});
        return s.rfind("Done", 0) == 0 || s.rfind("FAILED", 0) == 0;
      },
      std::chrono::hours(2));
  Queued q{seconds_since(t0), thread_cpu_seconds() - cpu0};
  const std::string status = tk.call({tab.tree_queue, "set", row, "status"});
  if (status.rfind("Done", 0) != 0) std::fprintf(stderr, "job ended: %s\n", status.c_str());
  return q;
}

void report(const char* what, double direct, const Queued& q) {
  std::printf(
      "%-28s direct %8.2f s   queued %8.2f s   overhead %+6.2f %%   UI-thread CPU %6.3f s (%5.2f %%)\n", what,
      direct, q.wall, 100.0 * (q.wall - direct) / direct, q.ui_cpu, 100.0 * q.ui_cpu / q.wall);
}

// Alternating runs, the best of each way, so that the disk cache favours neither. `direct`
// does the work and removes its output; the queued output is removed here.
template <class Direct>
void compare(tk::Interp& tk, qorgenerator::QORGeneratorTab& tab, const char* what,
             const qorgenerator::RenderJob& job, Direct direct) {
  double best_direct = 1e300;
  Queued best_queued{1e300, 0};
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = clock_type::now();
    direct();
    best_direct = std::min(best_direct, seconds_since(t0));
    Queued q = through_queue(tk, tab, job);
    if (q.wall < best_queued.wall) best_queued = q;
    fs::remove(*job.out_path);
  }
  report(what, best_direct, best_queued);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qorgen-queue-bench";
  fs::create_directories(folder / "settings");
  ::setenv("APPDATA", (folder / "settings").c_str(), 1);
  tk::Interp tk;
  qorgenerator::QORGeneratorTab tab(tk, ".qg");
  tk.call({"pack", ".qg", "-fill", "both", "-expand", 1});
  tk.update();

  // 10 hours of LTC.
  const qorgenerator::Timecode start(0, 0, 0, 0, qorgenerator::FpsKey::Fps25);
  const fs::path wav_direct = folder / "direct.wav", wav_queued = folder / "queued.wav";
  qorgenerator::RenderJob ltc;
  ltc.kind = "ltc";
  ltc.label = "LTC queued.wav";
  ltc.out_path = wav_queued;
  ltc.start = start;
  ltc.duration = 36000.0;
  ltc.level = -3.0;
  ltc.bits = 16;
  compare(tk, tab, "LTC 10 h, 25 fps, 16 bit", ltc, [&] {
    qorgenerator::write_ltc_wav(wav_direct, start, 36000.0);
    fs::remove(wav_direct);
  });

  // 4K HAP: 10 s of bars.
  qorgenerator::PatternCommandOptions o;
  o.codec = "hap";
  const fs::path clip_direct = folder / "direct.mov", clip_queued = folder / "queued.mov";
  qorgenerator::EncoderCommand cmd = qorgenerator::build_pattern_command(
      tab.ffmpeg_path(), clip_direct.string(), "smpte_bars", 3840, 2160, 25, 10.0, o);
  platform::ProcessSpec spec;
  spec.argv = cmd.cmd;
  qorgenerator::RenderJob hap;
  hap.kind = "pattern";
  hap.label = "Pattern queued.mov";
  hap.out_path = clip_queued;
  hap.pattern = "smpte_bars";
  hap.width = 3840;
  hap.height = 2160;
  hap.fps = qorgenerator::FpsKey::Fps25;
  hap.duration = 10.0;
  hap.logo_mode = "none";
  hap.logo_path = std::optional<std::string>();
  hap.logo_scale_pct = 100;
  hap.logo_opacity = 1.0;
  hap.logo_padding = 24;
  hap.logo_position = "bottom_right";
  hap.text_overlays = std::vector<qorgenerator::TextOverlay>{};
  hap.codec = "hap";
  compare(tk, tab, "Pattern 4K HAP, 10 s", hap, [&] {
    const platform::ProcessResult r = platform::run_process(spec);
    if (r.exit_code != 0) std::fprintf(stderr, "direct render failed: %s\n", r.err_tail.c_str());
    fs::remove(clip_direct);
  });
  fs::remove_all(folder / "settings");
  return 0;
}
