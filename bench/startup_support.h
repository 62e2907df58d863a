// What the start-up benchmarks of the companion tools share: a tool's program and a bare `wish`
// window of its size started in turns on one display, each timed from its start until its window
// stands whole on the screen, and optionally its peak resident memory read a while after.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/desktop_user.h"
#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"

namespace qor::bench {

using qor::test::TestDisplay;

struct Start {
  double seconds = -1.0;  // to the window standing whole; negative when it never did
  double peak_kib = 0.0;  // VmHWM, when asked for
};

// Pixels of one colour that a window must show to stand whole.
struct Marks {
  unsigned long colour;
  long pixels;
};

// A "VmHWM:"-style line of /proc/<pid>/status, in KiB; 0 when it cannot be read.
inline double status_kib(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  }
  return 0.0;
}

// Starts `spec` and polls (for at most 20 s) until a window titled `title` is `size` with at least
// the pixels of `marks` on the screen; with `settle`, waits that long after and reads the program's
// peak resident memory.
inline Start start(TestDisplay& display, const platform::ProcessSpec& spec, const std::string& title,
                   std::pair<int, int> size, const std::vector<Marks>& marks, std::chrono::seconds settle) {
  using Clock = std::chrono::steady_clock;
  Start out;
  const auto t0 = Clock::now();
  platform::ChildProcess child(spec);
  // Every mark is counted in one picture of the window: a picture per mark made each look take as
  // many round trips and window-sized copies, so a tool with two marks was seen whole later, after
  // the fact, than a window with one.
  std::vector<unsigned long> colours;
  for (const Marks& m : marks) colours.push_back(m.colour);
  auto whole = [&](TestDisplay::WindowId w) {
    const std::vector<long> counts = display.count_colours(w, colours);
    for (std::size_t i = 0; i < marks.size(); ++i)
      if (counts[i] < marks[i].pixels) return false;
    return true;
  };
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    const auto all = display.windows(title);
    if (!all.empty() && display.size(all.front()) == size && whole(all.front())) {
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

// A bare `wish` window titled "Bare wish" of `size` with the tool's `background`.
inline platform::ProcessSpec bare_wish_spec(const qor::test::TempDir& dir, std::pair<int, int> size,
                                            const std::string& background) {
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(script, "wm title . {Bare wish}\nwm geometry . " + std::to_string(size.first) + "x" +
                                           std::to_string(size.second) + "\n. configure -background " +
                                           background + "\n");
  platform::ProcessSpec spec;
  spec.argv = {"wish", script.string()};
  return as_desktop_user(spec, dir.path());
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

inline void goal_line(const char* what, double ratio, double goal) {
  std::printf("%s: %.2fx a bare wish window (goal <= %.1fx): %s\n", what, ratio, goal,
              ratio <= goal ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
}

// One start of a program on `display`, its settings in `dir`, waiting `settle` after.
using Starter = std::function<Start(TestDisplay& display, const qor::test::TempDir& dir, std::chrono::seconds settle)>;

// The median of the ratios of pairs taken side by side in time: a change of the machine's load
// between pairs falls on both starts of a pair alike, and a pair disturbed on one side alone moves
// the median by one place.
inline double median_ratio(const std::vector<double>& ours, const std::vector<double>& bare) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < bare.size(); ++i)
    if (bare[i] > 0) ratios.push_back(ours[i] / bare[i]);
  return median(ratios);
}

// Both starts in turns, so that a change of the machine's load falls on both alike: the time is
// the tool's; the counters give both medians (named after `tool`) and the median of the pairs'
// ratios, the figure of the goal; with `memory`, the peak resident memory 3 s after the window
// stands instead. One pair comes first uncounted: the first start in a fresh home folder makes what
// every later start of a user's finds there (the parsed compose table), and warms the files of both.
inline void run_in_turns(benchmark::State& state, bool memory, const std::string& tool, double goal,
                         const Starter& bare_start, const Starter& our_start) {
  qor::test::TempDir dir;
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  const auto settle = std::chrono::seconds(memory ? 3 : 0);
  if (bare_start(display, dir, std::chrono::seconds(0)).seconds < 0 ||
      our_start(display, dir, std::chrono::seconds(0)).seconds < 0) {
    state.SkipWithError("a window never stood whole");
    return;
  }
  std::vector<double> ours, bare, ours_kib, bare_kib;
  for (auto _ : state) {
    const Start b = bare_start(display, dir, settle);
    const Start o = our_start(display, dir, settle);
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
    state.counters[tool + "_ms"] = median(ours) * 1000;
    state.counters["bare_wish_ms"] = median(bare) * 1000;
    const double ratio = median_ratio(ours, bare);
    state.counters["ratio"] = ratio;
    goal_line("start-up", ratio, goal);
  } else {
    state.counters[tool + "_peak_MiB"] = median(ours_kib) / 1024;
    state.counters["bare_wish_peak_MiB"] = median(bare_kib) / 1024;
    const double ratio = median_ratio(ours_kib, bare_kib);
    state.counters["ratio"] = ratio;
    goal_line("peak resident memory 3 s after the window stands", ratio, goal);
  }
}

}  // namespace qor::bench
