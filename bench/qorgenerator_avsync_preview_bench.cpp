// One A/V Sync preview frame at the clip's own size, with an offset and the logo placeholder, then
// scaled to the page's 480 x 270 canvas as the page shows it. Goal: well within the preview's 40 ms
// step, at least 25 frames a second at 1920 x 1080 on the clock (run it pinned, `taskset -c N`; the
// frame is drawn by the threads the preview uses); counter "fps" is that rate, frames per second of
// real time. The run ends with a line giving the 1920 x 1080 rate beside the goal, and exits with
// status 1 when it is missed or a case could not be measured.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "bench/errored_cases.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/preview/avsync_preview.h"
#include "raster/resample.h"

namespace {

constexpr double kGoalFps = 25.0;
std::optional<double> g_hd_fps;  // frames a second at 1920 x 1080, once measured

void BM_AvPreviewFrame(benchmark::State& state) {
  qorgenerator::AvFrameSpec spec;
  spec.width = state.range(0);
  spec.height = state.range(1);
  spec.offset_frames = 3;
  spec.logo.logo_mode = qorgenerator::LOGO_MODE_DEFAULT;
  spec.logo.logo_position = qorgenerator::LOGO_BOTTOM_RIGHT;
  long long n = 0;
  const auto t0 = std::chrono::steady_clock::now();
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
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (spec.width == 1920 && spec.height == 1080 && seconds > 0) g_hd_fps = static_cast<double>(n) / seconds;
}
BENCHMARK(BM_AvPreviewFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({1280, 720})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  int failed = qor::bench::errored_status(reporter);
  if (g_hd_fps) {
    const bool met = *g_hd_fps >= kGoalFps;
    failed |= !met;
    std::printf("%s: A/V Sync preview at 1920 x 1080: %.1f frames a second (goal at least %.0f)\n",
                met ? "GOAL MET" : "GOAL MISSED", *g_hd_fps, kGoalFps);
  }
  return failed;
}
