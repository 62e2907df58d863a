// The Test Patterns page's live preview in a real generator window (skipped without a display),
// at the tool's start-up size: the logo dragged across the preview of an animated pattern at
// 1920 x 1080, each motion handled as the canvas's "<B1-Motion>" binding does (fractions, switch
// to the custom position, one redraw at the frame's own size, fit) and the screen brought up to
// date. Counter s_per_frame (seconds per motion), goal under 0.033 s (30 frames a second). StillPattern: the
// same drag over a still pattern, for comparison; AlignGrid: over the still pattern that takes longest to
// draw. The goals are checked at the end: run it on one core (`taskset -c N`), and a line says whether
// the Align Grid reached 30 frames a second and whether a motion over the animated pattern (the Moving
// Grid, whose frame the animation's own step moves on) took under 25 ms (with --benchmark_repetitions,
// by the median); a missed goal also makes the exit status 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "bench/errored_cases.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/generator_tab.h"

namespace {

using namespace qorgenerator;

struct Window {
  std::filesystem::path dir;
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<QORGeneratorTab> tab;

  Window() {
    dir = std::filesystem::temp_directory_path() / ("qorgenerator_pattern_preview_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    if (!getenv("DISPLAY")) return;
    try {
      interp = std::make_unique<tk::Interp>();
      tab = std::make_unique<QORGeneratorTab>(*interp, ".qg");
      tab->_message_box = [](const std::string&, const std::string&, const std::string&) {};
      interp->call({"pack", ".qg", "-fill", "both", "-expand", 1});
      interp->call({"wm", "geometry", ".", "1400x860+0+0"});
      interp->call({tab->nb, "select", tab->tab_patterns});
      interp->update();
    } catch (...) {
      tab.reset();
      interp.reset();
    }
  }
  ~Window() {
    tab.reset();
    interp.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Window& window() {
  static Window w;
  return w;
}

void select_pattern(QORGeneratorTab& t, tk::Interp& in, std::string_view id) {
  const auto it = std::find(t.pattern_ids.begin(), t.pattern_ids.end(), id);
  in.call({t.cb_pattern, "current", static_cast<long long>(it - t.pattern_ids.begin())});
  in.call({"event", "generate", t.cb_pattern, "<<ComboboxSelected>>"});
  in.update();
}

void drag(benchmark::State& state, std::string_view pattern) {
  Window& w = window();
  if (!w.tab) {
    state.SkipWithError("no display for a generator window");
    return;
  }
  QORGeneratorTab& t = *w.tab;
  t.var("v_pat_w").set("1920");
  t.var("v_pat_h").set("1080");
  select_pattern(t, *w.interp, pattern);
  if (!t._preview_box) {
    state.SkipWithError("the preview drew no picture");
    return;
  }
  const auto box = *t._preview_box;
  long long i = 0;
  std::chrono::steady_clock::duration handling{}, display{};
  for (auto _ : state) {
    // Back and forth across the picture, a new point at every motion.
    const double f = static_cast<double>(i++ % 100) / 100.0;
    const auto t0 = std::chrono::steady_clock::now();
    t._preview_logo_drag(static_cast<int>(box[0] + f * box[2]), static_cast<int>(box[1] + (1 - f) * box[3]));
    const auto t1 = std::chrono::steady_clock::now();
    w.interp->call({"update", "idletasks"});
    handling += t1 - t0;
    display += std::chrono::steady_clock::now() - t1;
  }
  // Where a motion's time goes: the handler (render, overlays, scaling, photo) and the screen.
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["handler_ms"] = std::chrono::duration<double, std::milli>(handling).count() / n;
  state.counters["display_ms"] = std::chrono::duration<double, std::milli>(display).count() / n;
  // Inverted rate: seconds per motion, shown in ms by the unit below.
  state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DragLogoOverAnimatedPattern(benchmark::State& state) { drag(state, PATTERN_MOVE_GRID); }
void BM_DragLogoOverStillPattern(benchmark::State& state) { drag(state, PATTERN_SMPTE_HD_BARS); }
void BM_DragLogoOverAlignGrid(benchmark::State& state) { drag(state, PATTERN_COLOR_GRID); }
BENCHMARK(BM_DragLogoOverAnimatedPattern)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragLogoOverStillPattern)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragLogoOverAlignGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passes every run to the console and keeps each drag's seconds per motion (its median when
// repeated).
class GoalReporter : public qor::bench::ErrorNotingReporter {
 public:
  std::map<std::string, double> s_per_frame;
  std::set<std::string> median_seen;

  void ReportRuns(const std::vector<Run>& runs) override {
    ErrorNotingReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      const auto it = r.counters.find("s_per_frame");
      if (it == r.counters.end() || r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      if (median_seen.count(name) && !median) continue;
      // The counter is an inverted rate: once reported, its value is the seconds per motion.
      s_per_frame[name] = static_cast<double>(it->second);
      if (median) median_seen.insert(name);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  GoalReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  int missed = qor::bench::errored_status(reporter);
  const auto grid = reporter.s_per_frame.find("BM_DragLogoOverAlignGrid");
  if (grid != reporter.s_per_frame.end()) {
    const double ms = grid->second * 1000.0;
    const bool met = ms <= 1000.0 / 30.0;
    missed += !met;
    std::printf(
        "%s: Align Grid preview drag at 1920 x 1080: %.1f ms a motion (%.1f frames a second), goal 30 frames "
        "a second (33.3 ms)\n",
        met ? "GOAL MET" : "GOAL MISSED", ms, 1000.0 / ms);
  }
  const auto moving = reporter.s_per_frame.find("BM_DragLogoOverAnimatedPattern");
  if (moving != reporter.s_per_frame.end()) {
    const double ms = moving->second * 1000.0;
    const bool met = ms < 25.0;
    missed += !met;
    std::printf("%s: Moving Grid preview drag at 1920 x 1080: %.1f ms a motion, goal under 25 ms\n",
                met ? "GOAL MET" : "GOAL MISSED", ms);
  }
  return missed ? 1 : 0;
}
