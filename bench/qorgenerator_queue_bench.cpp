// The render queue's cost over the same work run directly, each case through the window's queue
// (a real panel, the worker's reports reaching the UI thread as the program has them) and by
// calling the writer or running the built commands one after another:
//   - four short pattern clips queued at once (640x360 H.264, 1 s each), until the last row
//     shows "Done": what a user waits for when the queue's latency counts;
//   - a 10-hour LTC WAV (3.5 GB at 16 bits) and a 4K HAP pattern clip, each on its own.
// Reports the median wall times, the median of the rounds' ratios of queued to direct time beside
// its goal (1.02: the queue adds at most 2%), and the CPU time the UI thread spent meanwhile. Exits
// with status 1 when a case misses its goal, a job fails or the panel cannot be made (no display).
//
// Needs an X display: xvfb-run -a build/bench/bench_qorgenerator_queue [folder] [--short]
// The folder (default: the temporary folder) must hold about 4 GB; --short runs the first case only.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/tests/jobs.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/ltc.h"
#include "tk/tk.h"

namespace {

using qor::bench::median;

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

constexpr double kGoal = 1.02;  // queued time over direct time
bool all_met = true;

// Submits the jobs together and runs the event loop until every row shows "Done".
Queued through_queue(tk::Interp& tk, qorgenerator::QORGeneratorTab& tab, std::vector<qorgenerator::RenderJob> jobs) {
  const auto t0 = clock_type::now();
  const double cpu0 = thread_cpu_seconds();
  std::vector<std::string> rows;
  for (qorgenerator::RenderJob& job : jobs) {
    tab._submit_job(job);
    rows.push_back(tab._queue_rows.at(*job.id));
  }
  const auto ended = [&](const std::string& row) {
    const std::string s = tk.call({tab.tree_queue, "set", row, "status"});
    return s.rfind("Done", 0) == 0 || s.rfind("FAILED", 0) == 0;
  };
  tk.run_until([&] { return std::all_of(rows.begin(), rows.end(), ended); }, std::chrono::hours(2));
  Queued q{seconds_since(t0), thread_cpu_seconds() - cpu0};
  for (const std::string& row : rows) {
    const std::string status = tk.call({tab.tree_queue, "set", row, "status"});
    if (status.rfind("Done", 0) != 0) {
      std::fprintf(stderr, "job ended: %s\n", status.c_str());
      all_met = false;
    }
  }
  return q;
}

// Alternating runs, direct then queued, so that the disk cache favours neither; the median of
// the rounds' ratios is held against the goal. `direct` does the work and removes its outputs;
// the queued outputs are removed here.
template <class Direct>
void compare(tk::Interp& tk, qorgenerator::QORGeneratorTab& tab, const char* what,
             const std::vector<qorgenerator::RenderJob>& jobs, Direct direct, int rounds = kRounds) {
  std::vector<double> directs, queueds, ratios, ui_cpus;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = clock_type::now();
    direct();
    directs.push_back(seconds_since(t0));
    const Queued q = through_queue(tk, tab, jobs);
    queueds.push_back(q.wall);
    ui_cpus.push_back(q.ui_cpu);
    ratios.push_back(q.wall / directs.back());
    for (const qorgenerator::RenderJob& job : jobs)
      fs::remove(*job.out_path);
  }
  const double ratio = median(ratios);
  const bool met = ratio <= kGoal;
  all_met = all_met && met;
  std::printf("%-30s direct %8.3f s   queued %8.3f s   ratio %.4f (goal <= %.2f) %s   UI-thread CPU %6.3f s\n", what,
              median(directs), median(queueds), ratio, kGoal, met ? "met" : "MISSED", median(ui_cpus));
  std::fflush(stdout);
}

// A pattern clip job of bars and the command the worker builds for it, written to `direct`.
struct PatternCase {
  qorgenerator::RenderJob job;
  platform::ProcessSpec direct;
};
PatternCase pattern_case(const qorgenerator::QORGeneratorTab& tab, const fs::path& queued, const fs::path& direct,
                         const std::string& codec, long long w, long long h, double seconds) {
  qorgenerator::PatternCommandOptions o;
  o.codec = codec;
  PatternCase c;
  c.direct.argv = qorgenerator::build_pattern_command(tab.ffmpeg_path(), direct.string(), "smpte_bars", w, h, 25,
                                                      seconds, o)
                      .cmd;
  // The command as the worker runs it: its progress report on standard output.
  c.direct.argv.insert(c.direct.argv.end() - 1, {"-progress", "pipe:1", "-nostats"});
  qorgenerator::RenderJob& job = c.job;
  job = qorgenerator::testing::pattern_job(queued, seconds);
  job.width = w;
  job.height = h;
  job.codec = codec;
  return c;
}

void run_direct(const platform::ProcessSpec& spec, const fs::path& out) {
  const platform::ProcessResult r = platform::run_process(spec);
  if (r.exit_code != 0) {
    std::fprintf(stderr, "direct render failed: %s\n", r.err_tail.c_str());
    all_met = false;
  }
  fs::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_only = argc > 2 && std::string(argv[2]) == "--short";
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qorgen-queue-bench";
  fs::create_directories(folder / "settings");
  ::setenv("APPDATA", (folder / "settings").c_str(), 1);
  // The panel, or the line that says the queue could not be measured (Tk cannot start without a
  // display) and the exit status 1.
  std::unique_ptr<tk::Interp> made_tk;
  std::unique_ptr<qorgenerator::QORGeneratorTab> made_tab;
  try {
    made_tk = std::make_unique<tk::Interp>();
    made_tab = std::make_unique<qorgenerator::QORGeneratorTab>(*made_tk, ".qg");
    made_tk->call({"pack", ".qg", "-fill", "both", "-expand", 1});
    made_tk->update();
  } catch (const std::exception& e) {
    return qor::bench::not_measured(std::string("the render queue: ") + e.what());
  }
  tk::Interp& tk = *made_tk;
  qorgenerator::QORGeneratorTab& tab = *made_tab;

  // Four short clips, queued at once.
  std::vector<PatternCase> shorts;
  for (int i = 0; i < 4; ++i)
    shorts.push_back(pattern_case(tab, folder / ("queued" + std::to_string(i) + ".mp4"),
                                  folder / ("direct" + std::to_string(i) + ".mp4"), "libx264", 640, 360, 1.0));
  std::vector<qorgenerator::RenderJob> short_jobs;
  for (const PatternCase& c : shorts)
    short_jobs.push_back(c.job);
  compare(
      tk, tab, "4 patterns 640x360 H.264, 1 s", short_jobs,
      [&] {
        for (int i = 0; i < 4; ++i)
          run_direct(shorts[i].direct, folder / ("direct" + std::to_string(i) + ".mp4"));
      },
      15);
  if (short_only) {
    fs::remove_all(folder / "settings");
    return all_met ? 0 : 1;
  }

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
  compare(tk, tab, "LTC 10 h, 25 fps, 16 bit", {ltc}, [&] {
    qorgenerator::write_ltc_wav(wav_direct, start, 36000.0);
    fs::remove(wav_direct);
  });

  // 4K HAP: 10 s of bars.
  const PatternCase hap =
      pattern_case(tab, folder / "queued.mov", folder / "direct.mov", "hap", 3840, 2160, 10.0);
  compare(tk, tab, "Pattern 4K HAP, 10 s", {hap.job}, [&] { run_direct(hap.direct, folder / "direct.mov"); });
  fs::remove_all(folder / "settings");
  return all_met ? 0 : 1;
}
