// One pixelmap render with every layer on (checkerboard, raster grid at half opacity, tile borders,
// centring circles, tile numbers and labels, name and resolution caption) at 1920x1080, 3840x2160 and
// 7680x4320, beside Pillow drawing the same layers (the reference script of the renderer's tests).
// Counters: pil_ms, speedup (Pillow's time over ours), peak_MB (memory the render added at its peak),
// image_MB and peak_x_image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/render/tests/pil_case.h"
#include "raster/tests/pil_reference.h"

namespace {

using namespace qorpixelmap;

Pixelmap wall(int cols, int rows) {
  PixelmapContents c;
  c.labels.set({0, 0}, "Stage left");
  c.labels.set({cols - 1, rows - 1}, "Stage right");
  return Pixelmap(Json{{"name", "Main wall"},
                       {"cols", cols},
                       {"rows", rows},
                       {"tile_w", 120},
                       {"tile_h", 120},
                       {"show_grid", true},
                       {"grid_opacity", 0.5},
                       {"grid_h_div", 8},
                       {"grid_v_div", 4},
                       {"border_px", 2},
                       {"name_outline_thickness", 2}},
                  std::move(c));
}

long kib_of(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return 0;
}

// Memory the render adds at its peak: the peak resident size is reset, then read after one render.
double peak_mb(const Pixelmap& pm) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = kib_of("VmRSS");
  { benchmark::DoNotOptimize(render_pixelmap(pm)); }
  return (kib_of("VmHWM") - before) / 1024.0;
}

// Pillow's time for the same layers, in ms (the best of three), or -1 when it cannot run.
double pil_ms(const Pixelmap& pm) {
  const Json c = qorpixelmap::testing::pil_case("bench", pm);
  const std::string file = "/tmp/qorpixelmap_bench_case.json";
  std::ofstream(file) << c.dump();
  const std::string cmd =
      std::string("/usr/bin/python3 -c \"import json,sys,time; sys.path.insert(0, '") + QOR_PIL_RENDER_DIR +
      "'); import pil_render; c = json.load(open('" + file +
      "')); best = 1e9\nfor i in range(3):\n t = time.perf_counter(); pil_render.render(c); "
      "best = min(best, time.perf_counter() - t)\nprint(best * 1000)\" 2>/dev/null";
  const std::string out = raster::testing::run(cmd);
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

void BM_RenderPixelmap(benchmark::State& state) {
  const Pixelmap pm = wall(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const double image_mb = pm.width() * pm.height() * 4 / (1024.0 * 1024.0);
  const double peak = peak_mb(pm);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(render_pixelmap(pm));
  const double ours =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const double pil = pil_ms(pm);
  state.counters["pil_ms"] = pil;
  state.counters["speedup"] = pil > 0 ? pil / ours : 0;
  state.counters["image_MB"] = image_mb;
  state.counters["peak_MB"] = peak;
  state.counters["peak_x_image"] = peak / image_mb;
  state.SetLabel(std::to_string(pm.width()) + "x" + std::to_string(pm.height()));
}

BENCHMARK(BM_RenderPixelmap)->Args({16, 9})->Args({32, 18})->Args({64, 36})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
