// The pixel-map preview in a real tool window (skipped without a display), on a 3840 x 2160 canvas
// holding 40 grid pixelmaps of 4 x 4 tiles with their numbers, grid lines and a cable each:
//   - DragAtFit / DragAtZoom2: one pixelmap pressed and dragged across the canvas, each motion handled
//     as the "<B1-Motion>" binding does (model, snapping, redraw) and the screen brought up to date;
//     counter ms_per_motion with its goal of one frame at 60 Hz (16 ms). DragAtFitWithLogo: the same
//     under a canvas logo.
//   - ZoomStep: one wheel notch in or out from the fit; FitButton: the Fit button's work.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/errored_cases.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/pixelmap_tool.h"
#include "qorpixelmap/render/view_render.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "raster/image.h"

namespace {

using namespace qorpixelmap;
using namespace std::chrono_literals;

Project wall_project() {
  std::vector<Pixelmap> pms;
  for (int i = 0; i < 40; ++i) {
    Pixelmap pm(Json{{"name", "Wall " + std::to_string(i + 1)},
                     {"mode", "grid"},
                     {"cols", 4},
                     {"rows", 4},
                     {"tile_w", 96},
                     {"tile_h", 96},
                     {"show_grid", true},
                     {"x", (i % 8) * 480},
                     {"y", (i / 8) * 432}});
    Route r(Args{{"name", "Data"}});
    for (int t = 0; t < 16; ++t)
      r.path.push_back(TileAddress{t % 4, t / 4});
    pm.routes.push_back(std::move(r));
    pms.push_back(std::move(pm));
  }
  Project p;
  p.canvases.emplace_back(Args{{"name", "4K"}, {"width", 3840}, {"height", 2160}}, std::move(pms));
  return p;
}

// One tool window for the whole run, on a private settings folder.
struct Window {
  std::filesystem::path dir;
  std::unique_ptr<tk::Interp> interp;
  PixelmapApp* app = nullptr;

  Window() {
    dir = std::filesystem::temp_directory_path() / ("qorpixelmap_preview_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
    std::filesystem::create_directories(module_paths().CONFIG_DIR);
    PixelmapToolState st;
    st.project = wall_project();
    write_tool_state(module_paths().STATE_FILE, st);
    interp = std::make_unique<tk::Interp>();
    app = pixelmap_app_of(*interp, open_window(*interp));
    interp->run_until([&] { return app && app->_preview_pil_img && app->_preview_scale < 1.0; }, 30s);
    interp->update();
  }
  ~Window() {
    if (PixelmapApp* a = pixelmap_app_of(*interp, ".")) a->_on_close();
    interp.reset();
    std::filesystem::remove_all(dir);
  }
};

// The window, or none (the case then skipped) without a display.
Window* window(benchmark::State& state) {
  if (std::getenv("DISPLAY")) {
    static Window w;
    if (w.app) return &w;
  }
  state.SkipWithError("no display");
  return nullptr;
}

void drag(benchmark::State& state, double scale) {
  Window* w = window(state);
  if (!w) return;
  PixelmapApp& a = *w->app;
  a._zoom_fit();
  if (scale > 0) a._zoom_to(scale);
  w->interp->call({a.pv_canvas, "xview", "moveto", 0});
  w->interp->call({a.pv_canvas, "yview", "moveto", 0});
  w->interp->update();
  const double s = a._preview_scale;
  // Press on the first pixelmap, put back at its place, then move right in steps of 3 screen pixels and
  // back.
  Pixelmap& pm = a.project.canvases[0].pixelmaps[0];
  pm.x = 0;
  pm.y = 0;
  a._redraw_preview();
  const int x0 = static_cast<int>(100 * s), y0 = static_cast<int>(100 * s);
  a._on_preview_click(x0, y0);
  if (!a._drag_pm_id) {
    state.SkipWithError("the press grabbed nothing");
    return;
  }
  int step = 0, motions = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int dx = (step % 200 < 100 ? step % 100 : 100 - step % 100) * 3;
    ++step;
    a._on_preview_drag(x0 + dx, y0 + (step % 7));
    w->interp->update_idletasks();
    ++motions;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  a._on_preview_release();
  state.counters["ms_per_motion"] = motions ? ms / motions : 0;
  state.counters["goal_ms"] = 16;
  state.counters["scale"] = s;
}

void BM_DragAtFit(benchmark::State& state) {
  drag(state, 0);
}
// The same with a 600 x 300 canvas logo over the wall, drawn anew with every motion.
void BM_DragAtFitWithLogo(benchmark::State& state) {
  Window* w = window(state);
  if (!w) return;
  Canvas& c = w->app->project.canvases[0];
  const std::filesystem::path logo = w->dir / "logo.png";
  raster::save_png(logo, raster::Image(600, 300, 200, 40, 40, 200));
  c.logo_mode = "custom";
  c.logo_path = logo.string();
  drag(state, 0);
  c.logo_mode = "none";
}
void BM_DragAtZoom2(benchmark::State& state) {
  drag(state, 2.0);
}

void BM_ZoomStep(benchmark::State& state) {
  Window* w = window(state);
  if (!w) return;
  PixelmapApp& a = *w->app;
  a._zoom_fit();
  int n = 0;
  for (auto _ : state) {
    a._on_preview_wheel(n++ % 2 ? -120 : 120);
    w->interp->update_idletasks();
  }
  state.counters["scale"] = a._preview_scale;
}

void BM_FitButton(benchmark::State& state) {
  Window* w = window(state);
  if (!w) return;
  PixelmapApp& a = *w->app;
  for (auto _ : state) {
    a._zoom_to(1.0);
    state.PauseTiming();
    w->interp->update_idletasks();
    state.ResumeTiming();
    a._zoom_fit();
    w->interp->update_idletasks();
  }
  state.counters["scale"] = a._preview_scale;
}

BENCHMARK(BM_DragAtFit)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragAtFitWithLogo)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragAtZoom2)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitButton)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::main_with_errored_cases(argc, argv);
}
