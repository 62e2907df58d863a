// From starting the stand-alone pixel-map tool to its window standing whole at its start-up size
// (1500x900, its preview drawn: the first pixelmap's blue is on the screen), beside a bare `wish` window
// of the same size with the tool's background drawn, the two started in turns: fifteen pairs after one
// uncounted, each goal's figure the median of the pairs' ratios. The goals: within 1.5 times the bare
// window's start-up time and within 1.5 times its peak resident memory (read from the process when its
// window stands whole). Lines "GOAL MISSED" say which goal a run misses. Run under a
// display of 96 DPI, pinned (taskset -c), e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" taskset -c 2-5 build/bench/bench_qorpixelmap_startup
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/desktop_user.h"
#include "bench/startup_support.h"
#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"

namespace {

using qor::test::TestDisplay;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kPixelmapBlue = 0x2f6fed;  // the first pixelmap's colour, in the preview
constexpr unsigned long kBg = 0x141416;            // the tool's background
constexpr const char* kTitle = "QOR Pixelmap \u2014 test patterns & LED cabling planner";

struct Start {
  double seconds = -1.0;
  double peak_mib = 0.0;
};

double peak_mib_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// Starts `spec` and polls (for at most 30 s) until a window titled `title` is 1500x900 with at least
// `pixels` pixels of `colour` on the screen.
Start start(TestDisplay& display, const platform::ProcessSpec& spec, const std::string& title,
            unsigned long colour, long pixels) {
  const auto t0 = Clock::now();
  platform::ChildProcess child(spec);
  Start s;
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    const auto all = display.windows(title);
    if (!all.empty() && display.size(all.front()) == std::pair(1500, 900) &&
        display.count_pixels(all.front(), colour) >= pixels) {
      s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      s.peak_mib = peak_mib_of(child.pid());
      break;
    }
  }
  child.kill();
  child.wait();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

void BM_PixelmapBesideBareWishInTurns(benchmark::State& state) {
  qor::test::TempDir dir;
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(script,
                               "wm title . {Bare wish}\nwm geometry . 1500x900\n. configure -background #141416\n");
  platform::ProcessSpec wish;
  wish.argv = {"wish", script.string()};
  wish = qor::bench::as_desktop_user(wish, dir.path());
  platform::ProcessSpec ours;
  // QORPIXELMAP_BENCH_EXE names another build of the program to measure (an older one, to compare).
  const char* other = std::getenv("QORPIXELMAP_BENCH_EXE");
  ours.argv = {other && *other ? other : QORPIXELMAP_EXE};
  ours.env_set = {{"APPDATA", dir.path().string()}, {"XDG_CONFIG_HOME", dir.path().string()}};
  ours = qor::bench::as_desktop_user(ours, dir.path());
  // One pair first, uncounted: the first start in a fresh home folder makes what every later start of
  // a user's finds there (the parsed compose table), and warms the files of both.
  if (start(display, wish, "Bare wish", kBg, 100000).seconds < 0 ||
      start(display, ours, kTitle, kPixelmapBlue, 1000).seconds < 0) {
    state.SkipWithError("a window never stood whole");
    return;
  }
  std::vector<double> ours_s, bare_s, ours_mib, bare_mib;
  for (auto _ : state) {
    const Start b = start(display, wish, "Bare wish", kBg, 100000);
    const Start o = start(display, ours, kTitle, kPixelmapBlue, 1000);
    if (o.seconds < 0 || b.seconds < 0) {
      state.SkipWithError("a window never stood whole");
      return;
    }
    ours_s.push_back(o.seconds), bare_s.push_back(b.seconds);
    ours_mib.push_back(o.peak_mib), bare_mib.push_back(b.peak_mib);
    state.SetIterationTime(o.seconds);
  }
  const double time_ratio = qor::bench::median_ratio(ours_s, bare_s);
  const double memory_ratio = qor::bench::median_ratio(ours_mib, bare_mib);
  state.counters["pixelmap_ms"] = median(ours_s) * 1000;
  state.counters["bare_wish_ms"] = median(bare_s) * 1000;
  state.counters["start_ratio"] = time_ratio;
  state.counters["pixelmap_MiB"] = median(ours_mib);
  state.counters["bare_wish_MiB"] = median(bare_mib);
  state.counters["memory_ratio"] = memory_ratio;
  std::printf("%s: start-up %.2f times a bare wish window's (goal at most 1.5)\n",
              time_ratio <= 1.5 ? "goal met" : "GOAL MISSED", time_ratio);
  std::printf("%s: peak memory %.2f times a bare wish window's (goal at most 1.5)\n",
              memory_ratio <= 1.5 ? "goal met" : "GOAL MISSED", memory_ratio);
}
BENCHMARK(BM_PixelmapBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
