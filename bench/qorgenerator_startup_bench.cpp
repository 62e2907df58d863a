// From starting the stand-alone QOR Generator to a usable window: mapped at its start-up size with
// the first page drawn (the live clock's digits, the timeline's timecode at the foot of the window
// and the two green-framed buttons are on the screen), set beside a bare `wish` window of the same
// size mapped with its background drawn, the two started in turns. Goals: the
// start within 1.5 times the bare window's, and the peak resident memory, read 3 s after the window
// stands, within 1.5 times the bare window's. Each goal prints a line that says whether it holds.
// Run pinned, under a display of 96 DPI (QORGENERATOR_BENCH_EXE=<path> starts another build), e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" taskset -c 2,3 build/bench/bench_qorgenerator_startup
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
constexpr std::pair<int, int> kSize{1400, 860};  // the tool's start-up size at 96 DPI
constexpr unsigned long kAccent = 0x00e676;      // the clock's digits, the headings, the timecodes
// The green of the first page as it stands whole: the clock alone has some 5,400 such pixels, the
// timeline's timecode at the foot of the window 500 more, the headings and the selected tab the rest.
constexpr long kAccentWhole = 6000;
constexpr unsigned long kPrimaryFill = 0x10301d;  // the fill of "Generate Now" and "Play"
constexpr long kPrimaryWhole = 4000;
constexpr unsigned long kWishBg = 0x0b0b0e;       // the bare window's background, the tool's own
constexpr const char* kGeneratorTitle = "QOR Generator \u2014 LTC timecode, test patterns & A/V sync";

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

// Pixels of one colour that a window must show to stand whole.
struct Marks {
  unsigned long colour;
  long pixels;
};

// Starts `spec` and polls (for at most 20 s) until a window titled `title` is of the start-up size
// with at least the pixels of `marks` on the screen; with `settle`, waits that long after and
// reads the program's peak resident memory.
Start start(TestDisplay& display, platform::ProcessSpec spec, const std::string& title,
            const std::vector<Marks>& marks, std::chrono::seconds settle = std::chrono::seconds(0)) {
  Start out;
  const auto t0 = Clock::now();
  platform::ChildProcess child(spec);
  auto whole = [&](TestDisplay::WindowId w) {
    return std::all_of(marks.begin(), marks.end(),
                       [&](const Marks& m) { return display.count_pixels(w, m.colour) >= m.pixels; });
  };
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    const auto all = display.windows(title);
    if (!all.empty() && display.size(all.front()) == kSize && whole(all.front())) {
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

// The program built beside the benchmark, or another build of it named by QORGENERATOR_BENCH_EXE
// (to set two builds side by side on one machine's load).
platform::ProcessSpec generator_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  const char* other = std::getenv("QORGENERATOR_BENCH_EXE");
  spec.argv = {other && *other ? other : QORGENERATOR_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()}};
  return spec;
}

platform::ProcessSpec bare_wish_spec(const qor::test::TempDir& dir) {
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(script,
                               "wm title . {Bare wish}\nwm geometry . 1400x860\n. configure -background #0b0b0e\n");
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
    const Start b = start(display, bare_wish_spec(dir), "Bare wish", {{kWishBg, 1000000}}, settle);
    const Start o = start(display, generator_spec(dir), kGeneratorTitle,
                          {{kAccent, kAccentWhole}, {kPrimaryFill, kPrimaryWhole}}, settle);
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
    state.counters["generator_ms"] = median(ours) * 1000;
    state.counters["bare_wish_ms"] = median(bare) * 1000;
    const double ratio = median(bare) > 0 ? median(ours) / median(bare) : 0.0;
    state.counters["ratio"] = ratio;
    goal_line("start-up", ratio);
  } else {
    state.counters["generator_peak_MiB"] = median(ours_kib) / 1024;
    state.counters["bare_wish_peak_MiB"] = median(bare_kib) / 1024;
    const double ratio = median(bare_kib) > 0 ? median(ours_kib) / median(bare_kib) : 0.0;
    state.counters["ratio"] = ratio;
    goal_line("peak resident memory 3 s after the window stands", ratio);
  }
}

void BM_GeneratorBesideBareWishInTurns(benchmark::State& state) {
  run_in_turns(state, false);
}
BENCHMARK(BM_GeneratorBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GeneratorPeakMemoryBesideBareWish(benchmark::State& state) {
  run_in_turns(state, true);
}
BENCHMARK(BM_GeneratorPeakMemoryBesideBareWish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
