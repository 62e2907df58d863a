// A batch of 24 two-second clips converted to HAP and to ProRes with 1, 4 and 8 jobs: through the
// batch scheduler, and as the same ffmpeg commands run directly with the same parallelism (the
// anchor). The anchor builds each command inside its timed region from the file's record, as the
// scheduler does, so the two sides differ only by what the scheduler adds. Each iteration is one
// pair of runs, the side that goes first alternating; the "overhead" counter is the median of the
// pairs' ratios (scheduler over anchor). The goal is below 1.01: each codec and job count prints a
// line with its ratio, the goal and "ok" or "FAILED"; a missed goal makes the program exit with
// status 1. Fifteen pairs each: on a shared machine the runs of one side spread by several per cent,
// and nine pairs left a median that moved by about a per cent from one run to the next, as much as
// the goal allows.
//
// The machine is shared: run it pinned, e.g.
//   taskset -c 4-11 build/bench/bench_qorconvert_batch
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"

namespace {

namespace fs = std::filesystem;
using namespace qorconvert;

constexpr int kClips = 24;
constexpr double kGoal = 1.01;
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
      spec.argv = {"ffmpeg", "-v",   "error", "-y",   "-f",        "lavfi", "-i", "testsrc2=s=256x256:r=25:d=2",
                   "-f",     "lavfi", "-i",   "sine=d=2", "-c:v", "ffv1",  "-c:a", "pcm_s16le", p.string()};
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
    return dir / ("out" + std::to_string(run)) /
           ("clip" + std::to_string(i) + _codec_container(codec));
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

double scheduler_run(int jobs, int run, const std::string& codec) {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  BatchContext ctx{settings(), RunContext{&q, &cancel, nullptr}, {}, nullptr};
  std::vector<BatchItem> items;
  for (int i = 0; i < kClips; ++i)
    items.push_back({clips().records[i], {}, clips().out(run, i, codec)});
  const auto start = std::chrono::steady_clock::now();
  _convert_thread(ctx, items, codec, "", jobs);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  while (q.get_nowait()) {
  }
  return t;
}

// One ffmpeg per file and nothing else: the command the scheduler would build from the same record,
// run with progress as the scheduler runs it.
double direct_run(int jobs, int run, const std::string& codec) {
  for (int i = 0; i < kClips; ++i)
    fs::create_directories(clips().out(run, i, codec).parent_path());
  const ConvertSettings s = settings();
  std::atomic<int> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int w = 0; w < jobs; ++w)
    pool.emplace_back([&] {
      for (int k; (k = next++) < kClips;) {
        const FileInfo& f = *clips().records[k];
        platform::ProcessSpec spec;
        spec.argv = runner_argv(_build_cmd(s, f.path, clips().out(run, k, codec), codec, f.has_alpha, nullptr,
                                           std::nullopt, f.duration, false, source_facts(f)),
                                true);
        platform::run_process(spec);
      }
    });
  for (auto& t : pool)
    t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Judged {
  std::string what;
  double ratio;
};
std::mutex g_judged_mutex;
std::vector<Judged> g_judged;

void run_pairs(benchmark::State& state, const std::string& codec, bool judged) {
  const int jobs = static_cast<int>(state.range(0));
  clips();
  static int run = 0;  // every run writes a folder of its own
  std::vector<double> ratios, directs, scheds;
  bool direct_first = true;
  for (auto _ : state) {
    double d = 0, s = 0;
    if (direct_first) {
      d = direct_run(jobs, run++, codec);
      s = scheduler_run(jobs, run++, codec);
    } else {
      s = scheduler_run(jobs, run++, codec);
      d = direct_run(jobs, run++, codec);
    }
    direct_first = !direct_first;
    directs.push_back(d);
    scheds.push_back(s);
    ratios.push_back(s / d);
    state.SetIterationTime(s);
    std::error_code ec;
    fs::remove_all(clips().dir / ("out" + std::to_string(run - 1)), ec);
    fs::remove_all(clips().dir / ("out" + std::to_string(run - 2)), ec);
  }
  const double overhead = median(ratios);
  state.counters["direct_s"] = median(directs);
  state.counters["scheduler_s"] = median(scheds);
  state.counters["overhead"] = overhead;
  if (judged) {
    std::lock_guard lock(g_judged_mutex);
    g_judged.push_back({codec + " at " + std::to_string(jobs) + " job(s)", overhead});
  }
}

void BM_BatchHap(benchmark::State& state) {
  run_pairs(state, kCodecs[0], true);
}
void BM_BatchProRes(benchmark::State& state) {
  run_pairs(state, kCodecs[1], true);
}
BENCHMARK(BM_BatchHap)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPairs);
BENCHMARK(BM_BatchProRes)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPairs);

// The same with an encoder that does nothing: the scheduler's own cost around each process (no goal:
// against a process that does nothing, any cost is a large share).
void BM_BatchEmptyEncoder(benchmark::State& state) {
  g_encoder = "/bin/true";
  run_pairs(state, "hap", false);
  g_encoder = "ffmpeg";
}
BENCHMARK(BM_BatchEmptyEncoder)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kPairs);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool missed = false;
  for (const Judged& j : g_judged) {
    const bool ok = j.ratio < kGoal;
    missed = missed || !ok;
    std::fprintf(stderr, "%s: the batch scheduler takes %.3f times the encoders' own time for %s, the goal is below %.2f\n",
                 ok ? "ok" : "FAILED", j.ratio, j.what.c_str(), kGoal);
  }
  return missed ? 1 : 0;
}
