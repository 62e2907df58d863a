// From starting the stand-alone QOR Sync to a usable window: mapped at its start-up size with its
// widgets drawn (the "Synchronise" button at the bottom is on the screen), set beside a bare `wish`
// window of the same size mapped with its background drawn, the two started in turns. Goals: the
// start within 1.5 times the bare window's, and the peak resident memory, read 3 s after the window
// stands, within 1.5 times the bare window's. Each goal prints a line that says whether it holds.
// Run pinned, under a display of 96 DPI, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" taskset -c 2,3 build/bench/bench_qorsync_startup
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"

namespace {

using qor::test::TestDisplay;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.5;
constexpr std::pair<int, int> kSize{1000, 680};  // the tool's start-up size at 96 DPI
constexpr unsigned long kSyncButton = 0x123a22;  // the Synchronise button's fill
constexpr unsigned long kWishBg = 0x141416;      // the bare window's background, the tool's own
constexpr const char* kSyncTitle = "QOR Sync \u2014 folder synchronisation";

struct Start {
  double seconds = -1.0;  // to the window standing whole; negative when it never did
  double peak_kib = 0.0;  // VmHWM, when asked for
};

// A "VmHWM:"-style line of /proc/<pid>/status, in KiB; 0 when it cannot be read.
double status_kib(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  }
  return 0.0;
}

// Starts `spec` and polls (for at most 20 s) until a window titled `title` is of the start-up size
// with at least `pixels` pixels of `colour` on the screen; with `settle`, waits that long after and
// reads the program's peak resident memory.
Start start(TestDisplay& display, platform::ProcessSpec spec, const std::string& title, unsigned long colour,
            long pixels, std::chrono::seconds settle = std::chrono::seconds(0)) {
  Start out;
  const auto t0 = Clock::now();
  platform::ChildProcess child(spec);
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    const auto all = display.windows(title);
    if (!all.empty() && display.size(all.front()) == kSize && display.count_pixels(all.front(), colour) >= pixels) {
      out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      break;
    }
  }
  if (out.seconds >= 0 && settle.count() > 0) {
    std::this_thread::sleep_for(settle);
    out.peak_kib = status_kib(child.pid(), "VmHWM:");
  }
  child.kill();
  child.wait();
  return out;
}

platform::ProcessSpec sync_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  spec.argv = {QORSYNC_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()}};
  return spec;
}

platform::ProcessSpec bare_wish_spec(const qor::test::TempDir& dir) {
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(script,
                               "wm title . {Bare wish}\nwm geometry . 1000x680\n. configure -background #141416\n");
  platform::ProcessSpec spec;
  spec.argv = {"wish", script.string()};
  return spec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

void goal_line(const char* what, double ratio) {
  std::printf("%s: %.2fx a bare wish window (goal <= %.1fx): %s\n", what, ratio, kGoal,
              ratio <= kGoal ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
}

// Both starts in turns, so that a change of the machine's load falls on both alike: the time is
// the tool's; the counters give both medians and their ratio, the figure of the goal.
void run_in_turns(benchmark::State& state, bool memory) {
  qor::test::TempDir dir;
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  const auto settle = std::chrono::seconds(memory ? 3 : 0);
  std::vector<double> ours, bare, ours_kib, bare_kib;
  for (auto _ : state) {
    const Start b = start(display, bare_wish_spec(dir), "Bare wish", kWishBg, 100000, settle);
    const Start o = start(display, sync_spec(dir), kSyncTitle, kSyncButton, 100, settle);
    if (o.seconds < 0 || b.seconds < 0) {
      state.SkipWithError("a window never stood whole");
      return;
    }
    ours.push_back(o.seconds);
    bare.push_back(b.seconds);
    ours_kib.push_back(o.peak_kib);
    bare_kib.push_back(b.peak_kib);
    state.SetIterationTime(o.seconds);
  }
  if (!memory) {
    state.counters["sync_ms"] = median(ours) * 1000;
    state.counters["bare_wish_ms"] = median(bare) * 1000;
    const double ratio = median(bare) > 0 ? median(ours) / median(bare) : 0.0;
    state.counters["ratio"] = ratio;
    goal_line("start-up", ratio);
  } else {
    state.counters["sync_peak_MiB"] = median(ours_kib) / 1024;
    state.counters["bare_wish_peak_MiB"] = median(bare_kib) / 1024;
    const double ratio = median(bare_kib) > 0 ? median(ours_kib) / median(bare_kib) : 0.0;
    state.counters["ratio"] = ratio;
    goal_line("peak resident memory 3 s after the window stands", ratio);
  }
}

void BM_SyncBesideBareWishInTurns(benchmark::State& state) {
  run_in_turns(state, false);
}
BENCHMARK(BM_SyncBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SyncPeakMemoryBesideBareWish(benchmark::State& state) {
  run_in_turns(state, true);
}
BENCHMARK(BM_SyncPeakMemoryBesideBareWish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
