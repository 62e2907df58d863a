// Scanning and probing a folder of 500 small media files against a plain loop of the same ffprobe
// runs over the same files, with the same number of runs at once. The converter's own cost is the
// difference; the goal is under 10% on top of ffprobe. Run: build/bench/bench_qorconvert_scan
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "bench/errored_cases.h"
#include "platform/process.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using qorconvert::test::join;

constexpr int kFiles = 500;

// CPU seconds of this process (all its threads) and of its ended children, so far.
struct CpuUse {
  double self = 0, children = 0;
  static double seconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  static CpuUse now() {
    rusage s{}, c{};
    getrusage(RUSAGE_SELF, &s);
    getrusage(RUSAGE_CHILDREN, &c);
    return {seconds(s), seconds(c)};
  }
};

// The machine's load changes wall times; the share of CPU spent in this process rather than in the
// ffprobe children does not, and is the program's own cost on top of ffprobe.
void report_cpu(benchmark::State& state, const CpuUse& before) {
  const CpuUse after = CpuUse::now();
  const double self = after.self - before.self, children = after.children - before.children;
  state.counters["own_cpu_ms_per_file"] = 1000.0 * self / (kFiles * static_cast<double>(state.iterations()));
  state.counters["own_cpu_share"] = self / (self + children);
}

// 500 files in 10 folders, copies of four tiny clips (video with and without alpha, audio).
struct Tree {
  qor::test::TempDir dir;
  std::vector<fs::path> files;
  bool ok = true;
  Tree() {
    const fs::path seeds = dir.path() / "seeds";
    fs::create_directories(seeds);
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"a.mov", join(qorconvert::test::video_in("0.2"), {"-c:v", "qtrle", "-pix_fmt", "argb"})},
        {"b.mp4", join(qorconvert::test::video_in("0.2"), {"-c:v", "libx264", "-pix_fmt", "yuv420p"})},
        {"c.wav", qorconvert::test::audio_in("0.2")},
        {"d.mov", join(qorconvert::test::video_in("0.2"), {"-c:v", "hap", "-format", "hap_q"})},
    };
    for (const auto& [name, args] : kinds)
      ok = ok && qorconvert::test::make_media(seeds / name, args);
    const fs::path src = dir.path() / "src";
    for (int i = 0; i < kFiles; ++i) {
      const auto& seed = kinds[i % kinds.size()].first;
      const fs::path folder = src / ("f" + std::to_string(i % 10));
      fs::create_directories(folder);
      const fs::path to = folder / (std::to_string(i) + "_" + seed);
      fs::copy_file(seeds / seed, to);
      files.push_back(to);
    }
  }
  fs::path src() const { return dir.path() / "src"; }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_ScanAndProbe(benchmark::State& state) {
  if (!tree().ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const qorconvert::Prober probe = [](const fs::path& p) {
    return qorconvert::detect_alpha_and_codec(std::string("ffprobe"), p);
  };
  long long added = 0;
  const CpuUse before = CpuUse::now();
  for (auto _ : state) {
    added = 0;
    qorconvert::scan_folder(tree().src(), tree().dir.path() / "out", probe, [&](qorconvert::StatusMessage m) {
      if (std::holds_alternative<qorconvert::AddFileMsg>(m)) ++added;
    });
  }
  report_cpu(state, before);
  if (added != kFiles) state.SkipWithError("not every file was listed");
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanAndProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainFfprobeLoop(benchmark::State& state) {
  if (!tree().ok) {
    state.SkipWithError("ffmpeg could not make the clips");
    return;
  }
  const CpuUse before = CpuUse::now();
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < qorconvert::PROBE_WORKERS; ++t)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < tree().files.size();) {
          platform::ProcessSpec spec;
          spec.argv = qorconvert::probe_argv("ffprobe", tree().files[i]);
          spec.timeout = std::chrono::seconds(15);
          benchmark::DoNotOptimize(platform::run_process(spec).out.size());
        }
      });
    for (std::thread& t : pool)
      t.join();
  }
  report_cpu(state, before);
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainFfprobeLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::main_with_errored_cases(argc, argv);
}
