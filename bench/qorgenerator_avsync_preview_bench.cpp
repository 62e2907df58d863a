// One A/V Sync preview frame at the clip's own size, with an offset and the logo placeholder,
// then scaled to the page's 480 x 270 canvas as the page shows it. Goal: well within the
// preview's 40 ms step (at least 25 frames a second at 1920 x 1080); counter "fps" is the
// rate one thread reaches.
#include <benchmark/benchmark.h>

#include "qorgenerator/preview/avsync_preview.h"
#include "qorgenerator/core/definitions.h"
#include "raster/resample.h"

namespace {

void BM_AvPreviewFrame(benchmark::State& state) {
  qorgenerator::AvFrameSpec spec;
  spec.width = state.range(0);
  spec.height = state.range(1);
  spec.offset_frames = 3;
  spec.logo.logo_mode = qorgenerator::LOGO_MODE_DEFAULT;
  spec.logo.logo_position = qorgenerator::LOGO_BOTTOM_RIGHT;
  long long n = 0;
  for (auto _ : state) {
    spec.frame_offset = n % 25;
    spec.flash_level = spec.frame_offset == 0 ? 1.0 : 0.0;
    spec.t = static_cast<double>(n++) / 25.0;
    const raster::Image img = qorgenerator::render_av_preview_frame(spec);
    const std::array<long long, 4> box = qorgenerator::av_preview_fit(480, 270, img.width, img.height);
    const raster::Image shown =
        raster::resize_lanczos_opaque(img, static_cast<int>(box[2]), static_cast<int>(box[3]));
    benchmark::DoNotOptimize(shown.rgba.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AvPreviewFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
