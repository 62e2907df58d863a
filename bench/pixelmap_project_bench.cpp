// Building, saving and opening a large pixel-map project: 50 canvases of 40 pixelmaps each (12.4 MB).
// BM_TypicalSaveAndOpenGoal saves, opens, and writes the same bytes with a flush as `dd conv=fsync`
// does (the anchor: a new file, the bytes in blocks of 1 MiB, one fsync), in turns, eleven times. The
// goals: the save within 1.5x of the anchor, and the open under 100 ms (Python's json.dumps alone takes
// about 600 ms for the text). A closing line gives the medians and the ratio beside the goals ("GOAL MET"
// or "GOAL MISSED", exit status 1 when missed). Run it pinned to two cores (taskset -c N,M): the save
// writes its pieces on a second thread while the first makes the text. The anchor and the save write
// to the same folder (the system's temporary folder).
//
// typical (argument 0): 6 x 3 tiles, two data routes and one power circuit through every tile, two labels.
// heavy (argument 1):   up to 8 x 4 tiles with an extra column, every tile's border colour filled, four
//                       data routes and a power circuit through every tile: the file is about 15 MB.
// Auto Snake over a 512 x 512 wall in runs of 8 and of 1 tiles (32768 and 262144 runs): the goal is
// under a second for each, the time growing in step with the number of runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/errored_cases.h"
#include "platform/files.h"
#include "qorpixelmap/model/auto_snake.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "text/json.h"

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The milliseconds `step` takes.
template <class Step>
double ms_of(Step&& step) {
  const auto t = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The anchor: `bytes` written to a new file in blocks of 1 MiB and flushed, as `dd conv=fsync` does.
double anchor_ms(const std::string& bytes, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  return ms_of([&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 1 << 20));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
  });
}

bool g_goal_ran = false, g_goal_met = false;

void BM_TypicalSaveAndOpenGoal(benchmark::State& state) {
  constexpr double kOpenGoalMs = 100.0;
  constexpr double kSaveGoalRatio = 1.5;
  constexpr int kTurns = 11;
  const Project project = build_project(false);
  const auto anchor_file = std::filesystem::temp_directory_path() / "qorpixelmap_bench_anchor.json";
  project.save(bench_file());
  const std::string bytes = *platform::read_file(bench_file(), nullptr);
  std::vector<double> saves, opens, anchors;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      saves.push_back(ms_of([&] { project.save(bench_file()); }));
      opens.push_back(ms_of([&] { benchmark::DoNotOptimize(Project::load(bench_file())); }));
      anchors.push_back(anchor_ms(bytes, anchor_file));
    }
  }
  std::filesystem::remove(bench_file());
  std::filesystem::remove(anchor_file);
  const double save = median(saves), open = median(opens), anchor = median(anchors);
  const double ratio = save / anchor;
  state.counters["save_ms"] = save;
  state.counters["open_ms"] = open;
  state.counters["anchor_ms"] = anchor;
  state.counters["save_vs_anchor"] = ratio;
  state.counters["open_vs_goal"] = open / kOpenGoalMs;
  g_goal_ran = true;
  g_goal_met = ratio <= kSaveGoalRatio && open < kOpenGoalMs;
  std::printf(
      "%s: typical project (%.1f MB) save %.1f ms, %.2fx the same bytes written and flushed (%.1f ms; goal at "
      "most %.1fx), open %.1f ms (goal under %.0f ms)\n",
      g_goal_met ? "goal met" : "GOAL MISSED", static_cast<double>(bytes.size()) / 1e6, save, ratio, anchor,
      kSaveGoalRatio, open, kOpenGoalMs);
}
BENCHMARK(BM_TypicalSaveAndOpenGoal)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same save and open in turns with the way through a whole document tree (the tree built from the
// objects and written, the file read into a tree and the objects built from it): the ratios are the
// gain of writing and reading straight between the text and the objects.
void BM_SaveAndOpenBesideTheDocumentTree(benchmark::State& state) {
  constexpr int kTurns = 7;
  const Project project = build_project(false);
  const auto tree_file = std::filesystem::temp_directory_path() / "qorpixelmap_bench_tree.json";
  std::vector<double> saves, opens, tree_saves, tree_opens;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      saves.push_back(ms_of([&] { project.save(bench_file()); }));
      tree_saves.push_back(ms_of([&] {
        platform::atomic_write_file(tree_file, text::json_dumps(project.to_dict(), text::JsonFormat::indented(2, true)),
                                    ".tmp", nullptr);
      }));
      opens.push_back(ms_of([&] { benchmark::DoNotOptimize(Project::load(bench_file())); }));
      tree_opens.push_back(ms_of([&] {
        benchmark::DoNotOptimize(Project::from_dict(*text::json_loads(*platform::read_file(tree_file, nullptr))));
      }));
    }
  }
  std::filesystem::remove(bench_file());
  std::filesystem::remove(tree_file);
  state.counters["save_ms"] = median(saves);
  state.counters["tree_save_ms"] = median(tree_saves);
  state.counters["open_ms"] = median(opens);
  state.counters["tree_open_ms"] = median(tree_opens);
  state.counters["save_ratio"] = median(saves) / median(tree_saves);
  state.counters["open_ratio"] = median(opens) / median(tree_opens);
}
BENCHMARK(BM_SaveAndOpenBesideTheDocumentTree)->Iterations(1)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  if (!g_goal_ran) return errored;
  std::printf("%s: the typical project's save beside its bytes written and flushed, and its open\n",
              g_goal_met ? "GOAL MET" : "GOAL MISSED");
  return g_goal_met && !errored ? 0 : 1;
}
