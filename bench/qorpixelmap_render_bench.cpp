// One pixelmap render with every layer on (checkerboard, raster grid at half opacity, tile borders,
// centring circles, tile numbers and labels, name and resolution caption) at 1920x1080, 3840x2160 and
// 7680x4320, beside Pillow drawing the same layers (the reference script of the renderer's tests).
//
// Each size is timed in turns (five): our renders (the median of several), then Pillow's (the median of
// three in one Python process, its start not counted). The speedup is Pillow's median over ours, and
// each size has a goal for it; a line per size gives the two, and a closing line "GOAL MET" or
// "GOAL MISSED" (exit status 1 when missed, or when Pillow cannot run). Counters: ours_ms, pil_ms,
// speedup, goal, peak_MB (memory the render added at its peak), image_MB and peak_x_image.
//
// Run it pinned (`taskset -c 2-9`, say): the 1080p render draws on one thread, the larger ones on one
// thread a core (at most 16), and Pillow on one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/render/tests/pil_case.h"
#include "raster/tests/pil_reference.h"

namespace {

using qor::bench::median;

using namespace qorpixelmap;

constexpr int kTurns = 5;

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

// Pillow's time for the same layers in ms (the median of three renders in one process), or -1 when it
// cannot run.
double pil_ms(const std::string& case_file) {
  const std::string cmd =
      std::string(raster::testing::kPython) + " -c \"import json,sys,time; sys.path.insert(0, '" +
      QOR_PIL_RENDER_DIR + "'); import pil_render; c = json.load(open('" + case_file +
      "')); t = []\nfor i in range(3):\n s = time.perf_counter(); pil_render.render(c); "
      "t.append(time.perf_counter() - s)\nprint(sorted(t)[1] * 1000)\" 2>/dev/null";
  try {
    return std::stod(raster::testing::run(cmd));
  } catch (...) {
    return -1;
  }
}

// Our time for one render in ms: the median of `renders`.
double ours_ms(const Pixelmap& pm, int renders) {
  std::vector<double> t;
  for (int i = 0; i < renders; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(render_pixelmap(pm));
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(t);
}

bool g_missed = false;

// Arguments: columns and rows of 120-pixel tiles, our renders a turn, the goal (Pillow's time over ours).
void BM_RenderPixelmapBesidePillow(benchmark::State& state) {
  const Pixelmap pm = wall(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int renders = static_cast<int>(state.range(2));
  const double goal = static_cast<double>(state.range(3));
  const std::string size = std::to_string(pm.width()) + "x" + std::to_string(pm.height());
  const std::string case_file = "/tmp/qorpixelmap_bench_case_" + size + ".json";
  std::ofstream(case_file) << qorpixelmap::testing::pil_case("bench", pm).dump();
  const double image_mb = pm.width() * pm.height() * 4 / (1024.0 * 1024.0);
  const double peak = peak_mb(pm);
  std::vector<double> ours, pil;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      ours.push_back(ours_ms(pm, renders));
      pil.push_back(pil_ms(case_file));
    }
  }
  std::remove(case_file.c_str());
  const bool pil_ran = std::all_of(pil.begin(), pil.end(), [](double v) { return v > 0; });
  const double a = median(ours), b = median(pil), speedup = pil_ran && a > 0 ? b / a : 0;
  state.counters["ours_ms"] = a;
  state.counters["pil_ms"] = pil_ran ? b : -1;
  state.counters["speedup"] = speedup;
  state.counters["goal"] = goal;
  state.counters["image_MB"] = image_mb;
  state.counters["peak_MB"] = peak;
  state.counters["peak_x_image"] = peak / image_mb;
  state.SetLabel(size);
  const bool met = pil_ran && speedup >= goal;
  g_missed = g_missed || !met;
  if (pil_ran)
    std::printf("%s: %s ours %.2f ms, Pillow %.1f ms: %.1fx faster (goal at least %.0fx)\n",
                met ? "goal met" : "GOAL MISSED", size.c_str(), a, b, speedup, goal);
  else
    std::printf("GOAL MISSED: %s ours %.2f ms, and Pillow could not run (goal at least %.0fx)\n", size.c_str(),
                a, goal);
}
BENCHMARK(BM_RenderPixelmapBesidePillow)
    ->Args({16, 9, 15, 15})
    ->Args({32, 18, 7, 15})
    ->Args({64, 36, 3, 15})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  std::printf("%s: the pixelmap render beside Pillow at every size\n", g_missed ? "GOAL MISSED" : "GOAL MET");
  return g_missed || errored ? 1 : 0;
}
