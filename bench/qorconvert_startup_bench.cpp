// From starting the converter's executable to a usable main window: mapped at its full start-up size
// with its widgets drawn (the green Convert button at the bottom is on the screen), set beside a bare
// `wish` window of the same size mapped with its background drawn. The goal: within twice the bare
// window's time. Also the peak resident set of each, read 3 s after its window stands whole, the two
// taken in turns: the goal is within 1.5 times the bare window's. Each goal prints a line with its
// ratio and "ok" or "FAILED"; a missed goal makes the program exit with status 1. Run pinned under a display of 96 DPI, e.g.
//   taskset -c 0-3 xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_startup
// or, as before,
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_startup
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/desktop_user.h"
#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"

namespace {

using qor::test::TestDisplay;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kAccent = 0x00e676;  // the Convert button's fill
constexpr unsigned long kWishBg = 0x0b0b0e;  // the bare window's background, the converter's own

// Starts `spec` and polls (for at most 20 s) until `ready` holds for a window titled `title`; the
// seconds that took, or a negative value when it never did.
double time_to(TestDisplay& display, platform::ProcessSpec spec, const std::string& title,
               const std::function<bool(TestDisplay::WindowId)>& ready) {
  const auto start = Clock::now();
  platform::ChildProcess child(spec);
  double seconds = -1.0;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    const auto all = display.windows(title);
    if (!all.empty() && ready(all.front())) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  child.kill();
  child.wait();
  return seconds;
}

constexpr double kStartGoal = 2.0;
constexpr double kMemoryGoal = 1.5;
double g_start_ratio = 0, g_memory_ratio = 0;

// The peak resident set (VmHWM) of process `pid` in KiB, 0 when it cannot be read.
long peak_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// Starts `spec`, waits until `ready` holds for a window titled `title` (20 s at most), then 3 s more
// for the idle state, and gives the process's peak resident set in KiB (negative when never ready).
long settled_peak(TestDisplay& display, platform::ProcessSpec spec, const std::string& title,
                  const std::function<bool(TestDisplay::WindowId)>& ready) {
  const auto start = Clock::now();
  platform::ChildProcess child(spec);
  long kib = -1;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    const auto all = display.windows(title);
    if (!all.empty() && ready(all.front())) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      kib = peak_kib(child.pid());
      break;
    }
  }
  child.kill();
  child.wait();
  return kib;
}

// Holds once a window is 1100x740 with at least `pixels` pixels of `colour` on the screen.
std::function<bool(TestDisplay::WindowId)> whole(TestDisplay& display, unsigned long colour, long pixels) {
  return [&display, colour, pixels](TestDisplay::WindowId w) {
    return display.size(w) == std::pair(1100, 740) && display.count_pixels(w, colour) >= pixels;
  };
}

// One timed start per iteration: the program `spec` makes, until a window titled `title` is 1100x740
// with at least `pixels` pixels of `colour` on the screen.
void time_starts(benchmark::State& state, const std::function<platform::ProcessSpec()>& spec,
                 const std::string& title, unsigned long colour, long pixels) {
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    const double s = time_to(display, spec(), title, whole(display, colour, pixels));
    if (s < 0) {
      state.SkipWithError(("the window \"" + title + "\" never stood whole").c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

platform::ProcessSpec converter_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  // QORCONVERT_BENCH_EXE names another build of the converter to measure (an older one, to compare).
  const char* other = std::getenv("QORCONVERT_BENCH_EXE");
  spec.argv = {other && *other ? other : QORCONVERT_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()},
                  {"QORCONVERT_SI_PORT", std::to_string(qorconvert::test::free_port())}};
  return qor::bench::as_desktop_user(spec, dir.path());
}

platform::ProcessSpec bare_wish_spec(const qor::test::TempDir& dir) {
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(
      script, "wm title . {Bare wish}\nwm geometry . 1100x740\n. configure -background #0b0b0e\n");
  platform::ProcessSpec spec;
  spec.argv = {"wish", script.string()};
  return qor::bench::as_desktop_user(spec, dir.path());
}

void BM_StartToUsableWindow(benchmark::State& state) {
  qor::test::TempDir dir;
  time_starts(
      state, [&] { return converter_spec(dir); }, "QOR Convert", kAccent, 100);
}
BENCHMARK(BM_StartToUsableWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareWishWindowOfTheSameSize(benchmark::State& state) {
  qor::test::TempDir dir;
  time_starts(
      state, [&] { return bare_wish_spec(dir); }, "Bare wish", kWishBg, 100000);
}
BENCHMARK(BM_BareWishWindowOfTheSameSize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The two starts taken in turns, so that a change of the machine's load falls on both alike: the
// time is the converter's; the counters give both medians and their ratio, the figure of the goal.
void BM_ConverterBesideBareWishInTurns(benchmark::State& state) {
  qor::test::TempDir dir;
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<double> ours, bare;
  for (auto _ : state) {
    const double b = time_to(display, bare_wish_spec(dir), "Bare wish", whole(display, kWishBg, 100000));
    const double o = time_to(display, converter_spec(dir), "QOR Convert", whole(display, kAccent, 100));
    if (o < 0 || b < 0) {
      state.SkipWithError("a window never stood whole");
      return;
    }
    ours.push_back(o);
    bare.push_back(b);
    state.SetIterationTime(o);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
  };
  state.counters["converter_ms"] = median(ours) * 1000;
  state.counters["bare_wish_ms"] = median(bare) * 1000;
  state.counters["ratio"] = median(bare) > 0 ? median(ours) / median(bare) : 0.0;
  g_start_ratio = state.counters["ratio"];
}
BENCHMARK(BM_ConverterBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Peak resident sets in turns (bare wish, converter, ...), each 3 s after its window stood whole;
// the time reported is nothing to go by, the counters are the figures: both medians in MiB and the
// median of the pairs' ratios.
void BM_PeakResidentBesideBareWishInTurns(benchmark::State& state) {
  qor::test::TempDir dir;
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<double> ours, bare, ratios;
  for (auto _ : state) {
    const long b = settled_peak(display, bare_wish_spec(dir), "Bare wish", whole(display, kWishBg, 100000));
    const long o = settled_peak(display, converter_spec(dir), "QOR Convert", whole(display, kAccent, 100));
    if (o <= 0 || b <= 0) {
      state.SkipWithError("a window never stood whole, or its memory could not be read");
      return;
    }
    ours.push_back(o / 1024.0);
    bare.push_back(b / 1024.0);
    ratios.push_back(static_cast<double>(o) / static_cast<double>(b));
    state.SetIterationTime(0.001);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
  };
  state.counters["converter_peak_mib"] = median(ours);
  state.counters["bare_wish_peak_mib"] = median(bare);
  state.counters["ratio"] = median(ratios);
  g_memory_ratio = median(ratios);
}
BENCHMARK(BM_PeakResidentBesideBareWishInTurns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  int status = 0;
  // One line per goal that was measured (a filtered run may leave one out).
  if (g_start_ratio > 0) {
    const bool ok = g_start_ratio < kStartGoal;
    std::fprintf(stderr, "%s: the converter takes %.2f times a bare wish to a usable window, the goal is below %.1f\n",
                 ok ? "ok" : "FAILED", g_start_ratio, kStartGoal);
    if (!ok) status = 1;
  }
  if (g_memory_ratio > 0) {
    const bool ok = g_memory_ratio <= kMemoryGoal;
    std::fprintf(stderr,
                 "%s: the converter's idle peak resident set is %.2f times a bare wish's, the goal is within %.1f\n",
                 ok ? "ok" : "FAILED", g_memory_ratio, kMemoryGoal);
    if (!ok) status = 1;
  }
  return status;
}
