// One live-preview frame of every pattern at 1920 x 1080, with the options the patterns page
// starts with. Goal: at least 30 frames a second for each pattern on one core (run it under
// `taskset -c N`), so the preview keeps up; counter "fps" is the rate one thread reaches. The run
// ends with one line per pattern giving its rate beside the goal, and a non-zero exit when a
// pattern misses it. Two more cases are stated without the goal: the overlays over the HD bars,
// and the Align Grid drawn with a new cell size at every frame (nothing of the last one kept).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/errored_cases.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/preview/preview_render.h"

namespace {

constexpr double kGoalFps = 30.0;

void BM_Preview(benchmark::State& state, std::string pattern) {
  qorgenerator::PatternOptions o = qorgenerator::PatternOptions::object();
  if (pattern == qorgenerator::PATTERN_TEXT_TIMECODE) o["text_mode"] = "count_down";
  long long frame = 0;
  for (auto _ : state) {
    raster::Image img =
        qorgenerator::render_pattern_preview_pil(pattern, 1920, 1080, static_cast<double>(frame++), 25, o);
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PreviewWithOverlays(benchmark::State& state) {
  qorgenerator::PatternOptions o{{"circle", true}, {"outline", true}, {"label", true}};
  for (auto _ : state) {
    raster::Image img = qorgenerator::render_pattern_preview_pil("smpte_hd_bars", 1920, 1080, 0, 25, o);
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewWithOverlays)->Unit(benchmark::kMillisecond);

void BM_PreviewAlignGridNewCells(benchmark::State& state) {
  long long i = 0;
  for (auto _ : state) {
    qorgenerator::PatternOptions o{{"grid_cell_px", 50.0 + static_cast<double>(i++ % 20)}};
    raster::Image img = qorgenerator::render_pattern_preview_pil("color_grid", 1920, 1080, 0, 25, o);
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewAlignGridNewCells)->Unit(benchmark::kMillisecond);

const bool registered = [] {
  for (const auto& [id, label] : qorgenerator::PATTERN_LABELS)
    benchmark::RegisterBenchmark(("BM_Preview/" + std::string(id)).c_str(), BM_Preview, std::string(id))
        ->Unit(benchmark::kMillisecond);
  return true;
}();

// Passes every run to the console and keeps each case's frames a second.
class GoalReporter : public qor::bench::ErrorNotingReporter {
 public:
  std::map<std::string, double> fps;
  void ReportRuns(const std::vector<Run>& runs) override {
    ErrorNotingReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
      const auto it = r.counters.find("fps");
      if (it != r.counters.end()) fps[r.benchmark_name()] = static_cast<double>(it->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  GoalReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  int missed = qor::bench::errored_status(reporter);
  for (const auto& [name, rate] : reporter.fps) {
    const bool goal = name.rfind("BM_Preview/", 0) == 0;
    if (!goal) {
      std::printf("%s at 1920 x 1080: %.1f frames a second (stated, no goal)\n", name.c_str(), rate);
      continue;
    }
    const bool met = rate >= kGoalFps;
    missed += !met;
    std::printf("%s: %s preview at 1920 x 1080: %.1f frames a second, goal %.0f\n", met ? "GOAL MET" : "GOAL MISSED",
                name.c_str() + 11, rate, kGoalFps);
  }
  return missed ? 1 : 0;
}
