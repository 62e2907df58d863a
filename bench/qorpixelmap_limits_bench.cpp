// The pixel-map tool at its size limits, each case in a child process of its own so that its peak
// resident memory is its alone:
//   - Preview16384: the preview of a canvas holding one 16384 x 16384 pixelmap (every layer on), drawn
//     at the scale that fits it into a 1100 x 800 view: the render, the cache and the shown image.
//   - Window16384: the same through the tool window opened on a state file holding that project
//     (skipped without a display): from the start until the preview shows.
//   - Tiles1024: one render of a 1024 x 1024 tile grid of 8 px tiles, with its million tile numbers;
//     Tiles1024NoNumbers: the same without them.
// Counters: seconds and peak_MB (the child's peak resident size), with the goals beside them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench/errored_cases.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/pixelmap_tool.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/window/pixelmap_app.h"

namespace {

using namespace qorpixelmap;
using namespace std::chrono_literals;

Project big_project() {
  Pixelmap pm(Json{{"name", "Huge wall"},
                   {"cols", 128},
                   {"rows", 128},
                   {"tile_w", 128},
                   {"tile_h", 128},
                   {"show_grid", true},
                   {"grid_opacity", 0.5},
                   {"show_center", true},
                   {"border_px", 2}});
  std::vector<Pixelmap> pms;
  pms.push_back(std::move(pm));
  Project p;
  p.canvases.emplace_back(Args{{"name", "Canvas 1"}}, std::move(pms));
  return p;
}

struct Outcome {
  double seconds = -1;
  double peak_mb = -1;
};

// Runs `work` in a child; its time as the child measured it, and its peak resident size.
Outcome in_child(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)!write(fds[1], &s, sizeof s);
    _exit(0);
  }
  close(fds[1]);
  Outcome o;
  double s = -1;
  if (read(fds[0], &s, sizeof s) == sizeof s) o.seconds = s;
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  o.peak_mb = ru.ru_maxrss / 1024.0;
  return o;
}

void report(benchmark::State& state, const Outcome& o, double goal_s, double goal_mb) {
  state.counters["seconds"] = o.seconds;
  state.counters["peak_MB"] = o.peak_mb;
  state.counters["goal_s"] = goal_s;
  state.counters["goal_MB"] = goal_mb;
  if (o.seconds < 0) state.SkipWithError("the case did not finish");
}

void BM_Preview16384(benchmark::State& state) {
  for (auto _ : state) {
    const Outcome o = in_child([] {
      const Project p = big_project();
      const auto [w, h] = p.canvases[0].bounds();
      const double fit = std::min(1100.0 / static_cast<double>(w), 800.0 / static_cast<double>(h));
      benchmark::DoNotOptimize(render_canvas_scaled(p.canvases[0], fit));
    });
    report(state, o, 3.0, 1536);
  }
}

void BM_Window16384(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    const Outcome o = in_child([] {
      const std::filesystem::path dir =
          std::filesystem::temp_directory_path() / ("qorpixelmap_bench_" + std::to_string(getpid()));
      std::filesystem::create_directories(dir);
      setenv("APPDATA", dir.c_str(), 1);
      std::filesystem::create_directories(module_paths().CONFIG_DIR);
      PixelmapToolState st;
      st.project = big_project();
      write_tool_state(module_paths().STATE_FILE, st);
      {
        tk::Interp interp;
        const std::string win = open_window(interp);
        PixelmapApp* a = pixelmap_app_of(interp, win);
        interp.run_until([&] { return a && a->_preview_pil_img && a->_preview_scale < 0.5; }, 60s);
      }
      std::filesystem::remove_all(dir);
    });
    report(state, o, 3.0, 1536);
  }
}

void BM_Tiles1024(benchmark::State& state) {
  for (auto _ : state) {
    const Outcome o = in_child([] {
      const Pixelmap pm(Json{{"cols", 1024}, {"rows", 1024}, {"tile_w", 8}, {"tile_h", 8}});
      benchmark::DoNotOptimize(render_pixelmap(pm));
    });
    report(state, o, 1.0, -1);
  }
}

// The same grid without its one million tile numbers: what the grid's geometry costs.
void BM_Tiles1024NoNumbers(benchmark::State& state) {
  for (auto _ : state) {
    const Outcome o = in_child([] {
      const Pixelmap pm(
          Json{{"cols", 1024}, {"rows", 1024}, {"tile_w", 8}, {"tile_h", 8}, {"show_numbers", false}});
      benchmark::DoNotOptimize(render_pixelmap(pm));
    });
    report(state, o, 1.0, -1);
  }
}

BENCHMARK(BM_Preview16384)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window16384)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles1024)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles1024NoNumbers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::main_with_errored_cases(argc, argv);
}
