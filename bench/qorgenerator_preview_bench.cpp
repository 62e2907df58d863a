// One live-preview frame of every pattern at 1920 x 1080, with the options the patterns page
// starts with. Goal: at least 30 frames a second for each pattern, so the preview keeps up;
// counter "fps" is the rate one thread reaches.
#include <benchmark/benchmark.h>

#include <string>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/preview/preview_render.h"

namespace {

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

const bool registered = [] {
  for (const auto& [id, label] : qorgenerator::PATTERN_LABELS)
    benchmark::RegisterBenchmark(("BM_Preview/" + std::string(id)).c_str(), BM_Preview, std::string(id))
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
