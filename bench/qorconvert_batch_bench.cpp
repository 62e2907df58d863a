// A batch of 24 short clips converted to HAP with 1, 2, 4 and 8 jobs: through the batch scheduler,
// and as the same ffmpeg commands run directly with the same parallelism. The "overhead" counter is
// the scheduler's wall time over the direct runs' (the goal is under 1.05).
// Run: build/bench/bench_qorconvert_batch
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "qorconvert/engine/batch.h"

namespace {

namespace fs = std::filesystem;
using namespace qorconvert;

constexpr int kClips = 24;

struct Clips {
  fs::path dir;
  std::vector<fs::path> sources;
  Clips() {
    std::string tmpl = (fs::temp_directory_path() / "qc_batch_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kClips; ++i) {
      const fs::path p = dir / ("clip" + std::to_string(i) + ".mkv");
      platform::ProcessSpec spec;
      spec.argv = {
          "ffmpeg",  "-v",    "error", "-y",       "-f",   "lavfi", "-i",   "testsrc2=s=256x256:r=25:d=1",
          "-f",      "lavfi", "-i",    "sine=d=1", "-c:v", "ffv1",  "-c:a", "pcm_s16le",
          p.string()};
      platform::run_process(spec);
      sources.push_back(p);
    }
  }
  ~Clips() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path out(int run, int i) const {
    return dir / ("out" + std::to_string(run)) / ("clip" + std::to_string(i) + ".mov");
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

double scheduler_run(int jobs, int run) {
  SafeQueue<StatusMessage> q;
  platform::CancelToken cancel;
  BatchContext ctx{settings(), RunContext{&q, &cancel, nullptr}, {}};
  std::vector<BatchItem> items;
  for (int i = 0; i < kClips; ++i) {
    auto f = std::make_shared<FileInfo>();
    f->path = clips().sources[i].string();
    f->rel_path = clips().sources[i].filename().string();
    f->duration = 1.0;
    f->has_audio = true;
    items.push_back({f, {}, clips().out(run, i)});
  }
  const auto start = std::chrono::steady_clock::now();
  _convert_thread(ctx, items, "hap", "", jobs);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  while (q.get_nowait()) {
  }
  return t;
}

double direct_run(int jobs, int run) {
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < kClips; ++i) {
    fs::create_directories(clips().out(run, i).parent_path());
    cmds.push_back(
        runner_argv(_build_cmd(settings(), clips().sources[i], clips().out(run, i), "hap", false), true));
  }
  std::atomic<int> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int w = 0; w < jobs; ++w)
    pool.emplace_back([&] {
      for (int k; (k = next++) < kClips;) {
        platform::ProcessSpec spec;
        spec.argv = cmds[k];
        spec.capture_stdout = false;
        platform::run_process(spec);
      }
    });
  for (auto& t : pool)
    t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Batch(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  clips();
  double sched = 0, direct = 0;
  static int run = 0;  // every run writes a folder of its own
  for (auto _ : state) {
    const double d = direct_run(jobs, run++);
    const double s = scheduler_run(jobs, run++);
    direct += d;
    sched += s;
    state.SetIterationTime(s);
  }
  state.counters["direct_s"] = direct / state.iterations();
  state.counters["scheduler_s"] = sched / state.iterations();
  state.counters["overhead"] = sched / direct;
}
BENCHMARK(BM_Batch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same with an encoder that does nothing: the scheduler's own cost around each process.
void BM_BatchEmptyEncoder(benchmark::State& state) {
  g_encoder = "/bin/true";
  BM_Batch(state);
  g_encoder = "ffmpeg";
}
BENCHMARK(BM_BatchEmptyEncoder)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
