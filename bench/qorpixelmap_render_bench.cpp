// One pixelmap render with every layer the renderer draws for it on (the checkerboard pattern, the
// raster grid at half opacity, tile borders, centring circles, tile numbers and two labels, the name
// and resolution caption; the wall has no cable run and no logo, so those two layers draw nothing) at
// 1920x1080, 3840x2160 and 7680x4320, beside Pillow drawing the same layers (the reference script of
// the renderer's tests). Each measure runs in a process of its own, its start and loading not
// counted, in turns (five turns):
//   - the render a user's export makes in the tool: the process has drawn the pixelmap as the
//     preview draws it (`render_pixelmap_cached`), so the font files are open, the glyphs made and
//     the overlays' memory kept, and then `render_pixelmap` is timed as export_pixelmap calls it;
//     beside Pillow's second render in one interpreter (Pillow opens its fonts in every render). The
//     goal is judged on this one;
//   - the first render of a process that has drawn nothing before (font files opened, glyphs made,
//     memory taken from the system in the render) beside Pillow's first render in a fresh interpreter;
//   - the whole PNG export from a fresh process (that first render, then the file encoded, written
//     beside its name and renamed into place) beside Pillow's first render and `save` to PNG.
// Threads: our 1080p render draws on one thread, the larger ones on one thread a core (at most 16),
// and our PNG file is compressed on one thread a core; Pillow draws and compresses on one. Each
// speedup is Pillow's median over ours; a line per size and measure gives the two, the goal beside
// the judged one, and a closing line "GOAL MET" or "GOAL MISSED" (exit status 1 when missed, when
// Pillow cannot run or a case could not be measured). Counters (medians, ms): ours_ms and pil_ms
// with speedup and goal (the judged measure), first_ms, pil_first_ms, export_ms, pil_export_ms; and
// peak_MB (memory the render added at its peak), image_MB and peak_x_image.
//
// Run it pinned (`taskset -c 2-9`, say).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/errored_cases.h"
#include "bench/figures.h"
#include "qorpixelmap/render/export.h"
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

// Runs this program again with `args` and reads the milliseconds it prints; -1 when it fails.
double child_ms(const std::vector<std::string>& args) {
  std::string cmd = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "'";
  for (const std::string& a : args)
    cmd += " '" + a + "'";
  try {
    return std::stod(raster::testing::run(cmd + " 2>/dev/null"));
  } catch (...) {
    return -1;
  }
}

// Pillow's second render of the case in one interpreter, in ms.
double pil_second_ms(const std::string& case_file) {
  const std::string cmd = std::string(raster::testing::kPython) + " -c \"import json,sys,time; sys.path.insert(0, '" +
                          QOR_PIL_RENDER_DIR + "'); import pil_render; c = json.load(open('" + case_file +
                          "')); pil_render.render(c); s = time.perf_counter(); pil_render.render(c); "
                          "print((time.perf_counter() - s) * 1000)\" 2>/dev/null";
  try {
    return std::stod(raster::testing::run(cmd));
  } catch (...) {
    return -1;
  }
}

// Pillow in a fresh interpreter: one render of the case (with `png`, and its saving there), in ms.
double pil_first_ms(const std::string& case_file, const std::string& png) {
  const std::string save = png.empty() ? std::string() : "; img.save('" + png + "', 'PNG')";
  const std::string cmd = std::string(raster::testing::kPython) + " -c \"import json,sys,time; sys.path.insert(0, '" +
                          QOR_PIL_RENDER_DIR + "'); import pil_render; c = json.load(open('" + case_file +
                          "')); s = time.perf_counter(); img = pil_render.render(c)" + save +
                          "; print((time.perf_counter() - s) * 1000)\" 2>/dev/null";
  try {
    return std::stod(raster::testing::run(cmd));
  } catch (...) {
    return -1;
  }
}

bool g_missed = false;

// Arguments: columns and rows of 120-pixel tiles, the goal (Pillow's time over ours).
void BM_RenderPixelmapBesidePillow(benchmark::State& state) {
  const Pixelmap pm = wall(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const double goal = static_cast<double>(state.range(2));
  const std::string size = std::to_string(pm.width()) + "x" + std::to_string(pm.height());
  const std::string case_file = "/tmp/qorpixelmap_bench_case_" + size + ".json";
  std::ofstream(case_file) << qorpixelmap::testing::pil_case("bench", pm).dump();
  const std::string png = "/tmp/qorpixelmap_bench_" + size + "_" + std::to_string(::getpid()) + ".png";
  const std::string cols = std::to_string(state.range(0)), rows = std::to_string(state.range(1));
  const double image_mb = pm.width() * pm.height() * 4 / (1024.0 * 1024.0);
  const double peak = peak_mb(pm);
  std::vector<double> ours, pil, first, pil_first, exported, pil_exported;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      ours.push_back(child_ms({"--render-after-preview", cols, rows}));
      pil.push_back(pil_second_ms(case_file));
      first.push_back(child_ms({"--render-once", cols, rows}));
      pil_first.push_back(pil_first_ms(case_file, ""));
      exported.push_back(child_ms({"--export-once", cols, rows, png}));
      pil_exported.push_back(pil_first_ms(case_file, png));
    }
  }
  std::remove(case_file.c_str());
  std::remove(png.c_str());
  auto ran = [](const std::vector<double>& v) { return std::all_of(v.begin(), v.end(), [](double x) { return x > 0; }); };
  if (!ran(ours) || !ran(first) || !ran(exported)) {
    g_missed = true;
    state.SkipWithError("a render in a process of its own failed");
    return;
  }
  const bool pil_ran = ran(pil) && ran(pil_first) && ran(pil_exported);
  const double a = median(ours), b = median(pil), speedup = pil_ran && a > 0 ? b / a : 0;
  state.counters["ours_ms"] = a;
  state.counters["pil_ms"] = pil_ran ? b : -1;
  state.counters["speedup"] = speedup;
  state.counters["first_ms"] = median(first);
  state.counters["pil_first_ms"] = pil_ran ? median(pil_first) : -1;
  state.counters["export_ms"] = median(exported);
  state.counters["pil_export_ms"] = pil_ran ? median(pil_exported) : -1;
  state.counters["goal"] = goal;
  state.counters["image_MB"] = image_mb;
  state.counters["peak_MB"] = peak;
  state.counters["peak_x_image"] = peak / image_mb;
  state.SetLabel(size);
  const bool met = pil_ran && speedup >= goal;
  g_missed = g_missed || !met;
  if (!pil_ran) {
    std::printf("GOAL MISSED: %s ours %.2f ms, and Pillow could not run (goal at least %.0fx)\n", size.c_str(),
                a, goal);
    return;
  }
  std::printf("%s: %s, the render an export makes after the preview drew the pixelmap: ours %.2f ms, Pillow %.1f "
              "ms: %.1fx faster (goal at least %.0fx)\n",
              met ? "goal met" : "GOAL MISSED", size.c_str(), a, b, speedup, goal);
  std::printf("  %s, the first render of a fresh process: ours %.2f ms, Pillow %.1f ms: %.1fx faster (stated, no "
              "goal)\n",
              size.c_str(), median(first), median(pil_first), median(pil_first) / median(first));
  std::printf("  %s, the whole PNG export from a fresh process: ours %.1f ms, Pillow %.1f ms: %.1fx faster "
              "(stated, no goal)\n",
              size.c_str(), median(exported), median(pil_exported), median(pil_exported) / median(exported));
}
BENCHMARK(BM_RenderPixelmapBesidePillow)
    ->Args({16, 9, 15})
    ->Args({32, 18, 15})
    ->Args({64, 36, 15})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The child's work: `--render-once <cols> <rows>` renders the wall once and prints the milliseconds
// it took; `--render-after-preview` does so after drawing it as the preview does; `--export-once
// <cols> <rows> <file>` exports it to the PNG file as the export dialog does.
int run_once(int argc, char** argv) {
  if (argc < 4 || (std::string(argv[1]) == "--export-once" && argc < 5)) return 2;
  const Pixelmap pm = wall(std::atoi(argv[2]), std::atoi(argv[3]));
  const std::string mode = argv[1];
  // As the preview draws it, before the export (not timed).
  if (mode == "--render-after-preview") benchmark::DoNotOptimize(render_pixelmap_cached(pm));
  const auto start = std::chrono::steady_clock::now();
  if (mode == "--export-once") {
    const std::filesystem::path file = argv[4];
    export_pixelmap(nullptr, pm, file.parent_path(), "png", file);
  } else {
    benchmark::DoNotOptimize(render_pixelmap(pm));
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--render-once" || mode == "--render-after-preview" || mode == "--export-once")
    return run_once(argc, argv);
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  std::printf("%s: the pixelmap render beside Pillow at every size\n", g_missed ? "GOAL MISSED" : "GOAL MET");
  return g_missed || errored ? 1 : 0;
}
