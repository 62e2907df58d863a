// A batch of 40 short clips converted to HAP and to ProRes with 1, 4 and 8 jobs: through the batch
// scheduler, and as the same ffmpeg commands run by `xargs -P <jobs>` (the anchor: what a user would
// type to run them without this program). The commands are built from the files' records as the
// scheduler builds them, each encoder's share of the cores included (batch_encoder_threads), so the
// two sides differ only by what the scheduler adds around each encoder: its threads, its checks of
// each output, its messages. Each iteration is one pair of runs, the side that goes first
// alternating; the "overhead" counter is the median of the pairs' ratios (scheduler
// over xargs). The goal is below 1.05 for each codec at each job count, six goals: each prints a line
// with its ratio, the goal and "ok" or "FAILED" as its case ends, and the last line counts the goals
// met. A run counts only when every file was written (the scheduler reported each "Done", xargs ended
// with status 0, and every output is there): a side that failed its files would be quick for nothing.
// A missed goal, a goal not measured or a failed run makes the program exit with status 1. Fifteen
// pairs each: on a shared machine the runs of one side spread by several per cent. Short clips make
// what the scheduler adds per clip (a process per clip was 1.40x at 4 jobs) show.
//
// The machine is shared: run it pinned, e.g.
//   taskset -c 4-11 build/bench/bench_qorconvert_batch
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"

namespace {

using qor::bench::median;
using qor::bench::cores_and_load;

namespace fs = std::filesystem;
using namespace qorconvert;

constexpr int kClips = 40;
constexpr double kGoal = 1.05;
constexpr int kPairs = 15;
const char* const kCodecs[] = {"hap", "prores_ks"};

struct Clips {
  fs::path dir;
  std::vector<FileRef> records;  // as the folder scan makes them, probe included
  Clips() {
    std::string tmpl = (fs::temp_directory_path() / "qc_batch_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kClips; ++i) {
      const fs::path p = dir / ("clip" + std::to_string(i) + ".mkv");
      platform::ProcessSpec spec;
      spec.argv = {
          "ffmpeg",  "-v",    "error", "-y",         "-f",   "lavfi", "-i",   "testsrc2=s=256x256:r=25:d=0.8",
          "-f",      "lavfi", "-i",    "sine=d=0.8", "-c:v", "ffv1",  "-c:a", "pcm_s16le",
          p.string()};
      platform::run_process(spec);
      auto f = std::make_shared<FileInfo>();
      f->path = p.string();
      f->rel_path = p.filename().string();
      apply_probe(*f, detect_alpha_and_codec(std::string("ffprobe"), p));
      records.push_back(f);
    }
  }
  ~Clips() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path out(int run, int i, std::string_view codec) const {
    return dir / ("out" + std::to_string(run)) / ("clip" + std::to_string(i) + _codec_container(codec));
  }
};

Clips& clips() {
  static Clips c;
  return c;
}

// The encoder the runs start; "true" measures what the scheduler adds around a process that does nothing.
std::string g_encoder = "ffmpeg";

ConvertSettings settings() {
  ConvertSettings s;
  s.ffmpeg_path = g_encoder;
  s.ffprobe_path = "ffprobe";
  s.ame_jobs = "1";
  return s;
}

// The first output of a run that is not there or holds nothing; "" when every one is written.
std::string missing_output(int run, const std::string& codec) {
  for (int i = 0; i < kClips; ++i) {
    struct stat st {};
    if (::stat(clips().out(run, i, codec).c_str(), &st) != 0 || st.st_size == 0)
      return clips().out(run, i, codec).filename().string() + " was not written";
  }
  return "";
}
bool outputs_written(int run, const std::string& codec) {
  return missing_output(run, codec).empty();
}

// A run's time, whether every file of it was converted, and what went wrong when one was not.
struct Run {
  double seconds = 0;
  bool written = false;
  std::string why;
};

Run scheduler_run(int jobs, int run, const std::string& codec) {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  BatchContext ctx{settings(), RunContext{&q, &cancel, nullptr}, {}, nullptr, nullptr, {}};
  std::vector<BatchItem> items;
  for (int i = 0; i < kClips; ++i)
    items.push_back({clips().records[i], {}, clips().out(run, i, codec)});
  const auto start = std::chrono::steady_clock::now();
  _convert_thread(ctx, items, codec, "", jobs);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<const FileInfo*, std::pair<std::string, std::string>> last_status;
  while (auto m = q.get_nowait())
    if (const auto* st = std::get_if<FileStatusMsg>(&*m)) last_status[st->info.get()] = {st->status, st->note};
  std::string why = last_status.size() == static_cast<std::size_t>(kClips)
                        ? ""
                        : std::to_string(kClips - last_status.size()) + " file(s) without a status";
  for (const auto& [file, status] : last_status)
    if (why.empty() && status.first != "Done")
      why = file->rel_path + " ended " + status.first + " (" + status.second + ")";
  if (why.empty()) why = missing_output(run, codec);
  // The encoder that does nothing writes nothing, and the scheduler fails its files for that.
  return {t, g_encoder != "ffmpeg" || why.empty(), why};
}

// The same commands run by xargs with the same parallelism: each command the scheduler would build
// from the same record, run with progress as the scheduler runs it, one line of NUL-separated words
// per clip (every command of a run has the same number of words).
Run xargs_run(int jobs, int run, const std::string& codec) {
  for (int i = 0; i < kClips; ++i)
    fs::create_directories(clips().out(run, i, codec).parent_path());
  ConvertSettings s = settings();
  s.encoder_threads = batch_encoder_threads(jobs);
  std::string words;
  std::size_t per_command = 0;
  for (int k = 0; k < kClips; ++k) {
    const FileInfo& f = *clips().records[k];
    const std::vector<std::string> argv = runner_argv(
        _build_cmd(s, f.path, clips().out(run, k, codec), codec, f.has_alpha, nullptr, std::nullopt, f.duration,
                   false, source_facts(f)),
        true);
    if (per_command != 0 && argv.size() - 1 != per_command) return {};
    per_command = argv.size() - 1;
    for (std::size_t w = 1; w < argv.size(); ++w)
      words += argv[w] + '\0';
  }
  const fs::path list = clips().dir / ("commands" + std::to_string(run));
  std::ofstream(list, std::ios::binary) << words;
  platform::ProcessSpec spec;
  spec.argv = {"xargs", "-0", "-a", list.string(), "-P", std::to_string(jobs), "-n", std::to_string(per_command),
               g_encoder};
  spec.capture_stdout = false;
  const auto start = std::chrono::steady_clock::now();
  const int rc = platform::run_process(spec).exit_code;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  fs::remove(list, ec);
  return {t, g_encoder != "ffmpeg" || (rc == 0 && outputs_written(run, codec))};
}

constexpr int kGoals = 6;  // HAP and ProRes at 1, 4 and 8 jobs
std::mutex g_judged_mutex;
int g_goals_met = 0, g_goals_judged = 0;
bool g_failed = false;  // a goal missed, or a run whose files were not all written

void run_pairs(benchmark::State& state, const std::string& codec, bool judged) {
  const int jobs = static_cast<int>(state.range(0));
  const std::string what =
      (g_encoder == "ffmpeg" ? codec : "an encoder that does nothing (" + g_encoder + ")") + " at " +
      std::to_string(jobs) + " job(s)";
  clips();
  static int run = 0;  // every run writes a folder of its own
  std::vector<double> ratios, anchors, scheds;
  bool xargs_first = true;
  for (auto _ : state) {
    Run d, s;
    if (xargs_first) {
      d = xargs_run(jobs, run++, codec);
      s = scheduler_run(jobs, run++, codec);
    } else {
      s = scheduler_run(jobs, run++, codec);
      d = xargs_run(jobs, run++, codec);
    }
    xargs_first = !xargs_first;
    std::error_code ec;
    fs::remove_all(clips().dir / ("out" + std::to_string(run - 1)), ec);
    fs::remove_all(clips().dir / ("out" + std::to_string(run - 2)), ec);
    if (!d.written || !s.written) {
      std::lock_guard lock(g_judged_mutex);
      g_failed = true;
      const std::string why = std::string(!s.written ? "the scheduler" : "xargs") + " did not write every file" +
                              (!s.written && !s.why.empty() ? ": " + s.why : "");
      std::printf("batch of %d clips to %s: FAILED, %s\n", kClips, what.c_str(), why.c_str());
      std::fflush(stdout);
      state.SkipWithError(why.c_str());
      return;
    }
    anchors.push_back(d.seconds);
    scheds.push_back(s.seconds);
    ratios.push_back(s.seconds / d.seconds);
    state.SetIterationTime(s.seconds);
  }
  const double overhead = median(ratios);
  state.counters["xargs_s"] = median(anchors);
  state.counters["scheduler_s"] = median(scheds);
  state.counters["overhead"] = overhead;
  std::lock_guard lock(g_judged_mutex);
  if (judged) {
    const bool ok = overhead < kGoal;
    ++g_goals_judged;
    g_goals_met += ok;
    g_failed = g_failed || !ok;
    std::printf(
        "batch of %d clips to %s: the scheduler takes %.3fx the time of xargs -P%d (medians %.2f s "
        "and %.2f s, %zu pairs, %s; goal < %.2fx): %s\n",
        kClips, what.c_str(), overhead, jobs, median(scheds), median(anchors), ratios.size(),
        cores_and_load().c_str(), kGoal, ok ? "ok" : "FAILED, above the goal");
  } else {
    std::printf(
        "batch of %d clips to %s: the scheduler takes %.3fx the time of xargs -P%d (medians %.3f s and "
        "%.3f s, %s; no goal)\n",
        kClips, what.c_str(), overhead, jobs, median(scheds), median(anchors), cores_and_load().c_str());
  }
  std::fflush(stdout);
}

void BM_BatchHap(benchmark::State& state) {
  run_pairs(state, kCodecs[0], true);
}
void BM_BatchProRes(benchmark::State& state) {
  run_pairs(state, kCodecs[1], true);
}
BENCHMARK(BM_BatchHap)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs);
BENCHMARK(BM_BatchProRes)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs);

// The same with an encoder that does nothing: the scheduler's own cost around each process (no goal:
// against a process that does nothing, any cost is a large share).
void BM_BatchEmptyEncoder(benchmark::State& state) {
  g_encoder = "/bin/true";
  run_pairs(state, "hap", false);
  g_encoder = "ffmpeg";
}
BENCHMARK(BM_BatchEmptyEncoder)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairs);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  // A goal that was not measured (a filtered run, a case that failed) is no goal met.
  const bool all = g_goals_met == kGoals;
  std::printf("batch scheduler: %d of %d goals met (%d measured)%s\n", g_goals_met, kGoals, g_goals_judged,
              all && !g_failed ? "" : ": FAILED");
  return all && !g_failed && !errored ? 0 : 1;
}
