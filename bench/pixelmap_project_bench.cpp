// Building, saving and opening a large pixel-map project: 50 canvases of 40 pixelmaps each. The goal is
// a save and an open each under 200 ms for the typical project.
//
// typical (argument 0): 6 x 3 tiles, two data routes and one power circuit through every tile, two labels.
// heavy (argument 1):   up to 8 x 4 tiles with an extra column, every tile's border colour filled, four
//                       data routes and a power circuit through every tile: the file is about 15 MB.
// Auto Snake over a 512 x 512 wall in runs of 8 and of 1 tiles (32768 and 262144 runs): the goal is
// under a second for each, the time growing in step with the number of runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "qorpixelmap/model/model.h"
#include "qorpixelmap/window/pixelmap_app.h"

namespace {

using namespace qorpixelmap;

constexpr int kCanvases = 50;
constexpr int kPixelmaps = 40;

Pixelmap typical_pixelmap(const Canvas& canvas, int p) {
  Pixelmap pm(Args{{"name", "Pixelmap " + std::to_string(p + 1)},
                   {"color", canvas.next_pm_color()},
                   {"x", (p % 8) * 800},
                   {"y", (p / 8) * 400},
                   {"cols", 6},
                   {"rows", 3}});
  pm.labels.set({0, 0}, "Start");
  pm.labels.set({5, 2}, "Caf\u00e9");
  const auto tiles = pm.all_tiles();
  for (int r = 0; r < 2; ++r) {
    Route route(Args{{"name", pm.next_data_route_name()},
                     {"processor_out", pm.next_data_processor_label()},
                     {"color", pm.next_route_color()}});
    route.path.assign(tiles.begin() + r * 9, tiles.begin() + (r + 1) * 9);
    pm.routes.push_back(std::move(route));
  }
  PowerGroup power(Args{{"outlet", "Circuit 1"}});
  power.path = tiles;
  pm.power_groups.push_back(std::move(power));
  return pm;
}

Pixelmap heavy_pixelmap(const Canvas& canvas, int p) {
  Pixelmap pm(Args{{"name", "Pixelmap " + std::to_string(p + 1)},
                   {"color", canvas.next_pm_color()},
                   {"x", (p % 8) * 1100},
                   {"y", (p / 8) * 600},
                   {"cols", 4 + p % 4},
                   {"rows", 2 + p % 3},
                   {"col_extra_frac", p % 2 ? 0.5 : 0.0}});
  pm.auto_border_colors();
  pm.labels.set({0, 0}, "Start");
  pm.labels.set({1, 1}, "Caf\u00e9");
  for (int r = 0; r < 4; ++r) {
    Route route(Args{{"name", pm.next_data_route_name()},
                     {"processor_out", pm.next_data_processor_label()},
                     {"color", pm.next_route_color()}});
    for (const TileAddress& t : pm.all_tiles())
      if (t.row == r % pm.grid_dims().second) route.path.push_back(t);
    pm.routes.push_back(std::move(route));
  }
  PowerGroup power(Args{{"outlet", "Circuit 1"}});
  power.path = pm.all_tiles();
  pm.power_groups.push_back(std::move(power));
  return pm;
}

Project build_project(bool heavy) {
  std::vector<Canvas> canvases;
  canvases.reserve(kCanvases);
  for (int c = 0; c < kCanvases; ++c) {
    Canvas canvas(Args{{"name", "Canvas " + std::to_string(c + 1)}});
    canvas.pixelmaps.reserve(kPixelmaps);
    for (int p = 0; p < kPixelmaps; ++p)
      canvas.pixelmaps.push_back(heavy ? heavy_pixelmap(canvas, p) : typical_pixelmap(canvas, p));
    canvases.push_back(std::move(canvas));
  }
  return Project(std::move(canvases));
}

std::filesystem::path bench_file() {
  return std::filesystem::temp_directory_path() / "qorpixelmap_bench.qorpixelmap.json";
}

void BM_BuildProject(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(build_project(state.range(0) != 0));
}
BENCHMARK(BM_BuildProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveProject(benchmark::State& state) {
  const Project project = build_project(state.range(0) != 0);
  for (auto _ : state)
    project.save(bench_file());
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(bench_file())) / 1e6;
  std::filesystem::remove(bench_file());
}
BENCHMARK(BM_SaveProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
  build_project(state.range(0) != 0).save(bench_file());
  for (auto _ : state)
    benchmark::DoNotOptimize(Project::load(bench_file()));
  std::filesystem::remove(bench_file());
}
BENCHMARK(BM_LoadProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoSnake(benchmark::State& state) {
  Pixelmap pm(Args{{"cols", 512}, {"rows", 512}, {"tile_w", 16}, {"tile_h", 16}});
  AutoSnakeSettings settings;
  settings.n_text = std::to_string(state.range(0));
  const Route seed{Args::object()};
  for (auto _ : state)
    benchmark::DoNotOptimize(auto_snake_generate(pm, "data", settings, seed));
  state.counters["runs"] = static_cast<double>(pm.routes.size());
}
BENCHMARK(BM_AutoSnake)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
