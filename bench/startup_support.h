// What the start-up benchmarks of the tools share: a tool's program and a bare `wish` window of its
// size and background started in turns on a display of the benchmark's own, both as a desktop's
// ordinary user, each timed from its start until the screen holds its window's final picture; and
// optionally its memory read a while after.
//
// A start is whole when the screen holds the window's final picture, not a share of its pixels: a
// count of pixels of one colour was met while the program still drew, tens of milliseconds before the
// window stood finished. So the screen is read where the X server keeps it (frame_buffer.h), by a
// watcher that sends the server nothing; every change to the window's region is time-stamped, and
// once the region has stood unchanged for the settle period (1 s, QOR_BENCH_SETTLE_MS) the start took
// until the last change. The same holds for the bare window. The pointer rests in the screen's far
// corner, away from every window, so that no hover or focus changes the picture.
//
// Run pinned, with the watcher on a core of its own that the programs do not use, e.g. two cores for
// the programs and the server and a third for the watcher:
//   taskset -c 2,3,9 env QOR_BENCH_WATCHER_CPU=9 build/bench/bench_qorsync_startup
// No xvfb-run is needed: the benchmark starts its own server.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/desktop_user.h"
#include "bench/figures.h"
#include "bench/frame_buffer.h"
#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"

namespace qor::bench {

using qor::test::TestDisplay;

struct Start {
  double seconds = -1.0;  // to the window's final picture; negative when it never stood
  double peak_kib = 0.0;  // VmHWM, when asked for
  double rss_kib = 0.0;   // VmRSS at the same moment
  int changes = 0;        // looks that found the window's region changed
  std::string error;      // why it never stood, when it did not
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

inline std::chrono::milliseconds settle_period() {
  const char* text = std::getenv("QOR_BENCH_SETTLE_MS");
  const int ms = text && *text ? std::atoi(text) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}

// Set when a goal is missed or a case could not be measured: the program's exit status.
inline bool& failed() {
  static bool f = false;
  return f;
}

// The display of a benchmark: the server, a connection to it (used only between starts, never while
// one is watched) and the screen's picture with no window on it.
struct Screen {
  FrameBufferDisplay fb;
  TestDisplay x;
  Picture empty;
  Screen() {
    if (!fb.ok() || !x.ok()) return;
    x.move_pointer(fb.width() - 1, fb.height() - 1);
    empty = Picture::of(fb, {fb.width(), fb.height()});
  }
  bool ok() const { return fb.ok() && x.ok() && !empty.bytes.empty(); }
  // Whether the region shows what the screen showed with no window on it.
  bool clear(Region r) const {
    const std::size_t line = static_cast<std::size_t>(r.width) * 4,
                      full = static_cast<std::size_t>(fb.width()) * 4;
    for (int y = 0; y < r.height; ++y)
      if (std::memcmp(empty.bytes.data() + full * y, fb.row(y), line) != 0) return false;
    return true;
  }
};

// Starts `spec` and watches the region of a window of `size` at the screen's corner (for at most 20
// s) until it holds its final picture; then checks that it is the window titled `title`, of that size,
// at that corner. With `memory`, waits `memory` more and reads the program's memory.
inline Start start(Screen& screen, const platform::ProcessSpec& spec, const std::string& title,
                   std::pair<int, int> size, std::chrono::seconds memory) {
  Start out;
  const Region region{size.first, size.second};
  // The window of the start before has gone from the screen.
  const auto gone = Clock::now() + std::chrono::seconds(10);
  while (!screen.clear(region)) {
    if (Clock::now() > gone) {
      out.error = "the screen did not clear between starts";
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Picture before = Picture::of(screen.fb, region);
  const auto t0 = Clock::now();
  platform::ChildProcess child(spec);
  Watched seen;
  {
    // A look reads the whole region (some 3 MB, a few tenths of a millisecond): on a core of its own the
    // watcher looks every quarter of a millisecond; sharing the programs' cores, every millisecond, so
    // that it takes a share of them and not the whole of one.
    const auto cpu = reserve_watcher_cpu();
    Watcher watcher(screen.fb, region, std::move(before), settle_period(), t0 + std::chrono::seconds(20), cpu,
                    cpu ? std::chrono::microseconds(250) : std::chrono::microseconds(1000));
    seen = watcher.result();
  }
  out.changes = seen.changes;
  if (!seen.settled) {
    out.error =
        seen.changes == 0 ? "nothing was drawn where the window goes" : "the window never stood still";
  } else {
    const auto all = screen.x.windows(title);
    if (all.empty()) {
      out.error = "no window \"" + title + "\"";
    } else if (screen.x.size(all.front()) != size || screen.x.origin(all.front()) != std::pair(0, 0)) {
      const auto [w, h] = screen.x.size(all.front());
      const auto [x, y] = screen.x.origin(all.front());
      out.error = "the window is " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                  "+" + std::to_string(y);
    } else {
      out.seconds = std::chrono::duration<double>(seen.last - t0).count();
    }
  }
  // QOR_BENCH_PICTURES=<folder>: the picture each window stood with, to look at (one file a title).
  if (const char* dir = std::getenv("QOR_BENCH_PICTURES"); dir && *dir && out.seconds >= 0) {
    std::string name;
    for (const char c : title.substr(0, 24))
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    name += ".ppm";
    std::ofstream ppm(std::filesystem::path(dir) / name, std::ios::binary);
    ppm << "P6\n" << region.width << " " << region.height << "\n255\n";
    for (int y = 0; y < region.height; ++y)
      for (int x = 0; x < region.width; ++x) {
        const std::uint8_t* p = screen.fb.row(y) + 4 * x;
        ppm.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
      }
  }
  if (out.seconds >= 0 && memory.count() > 0) {
    std::this_thread::sleep_for(memory);
    out.peak_kib = status_kib(child.pid(), "VmHWM:");
    out.rss_kib = status_kib(child.pid(), "VmRSS:");
  }
  child.kill();
  child.wait();
  return out;
}

// A bare `wish` window titled "Bare wish" of `size` with the tool's `background`.
inline platform::ProcessSpec bare_wish_spec(const qor::test::TempDir& dir, std::pair<int, int> size,
                                            const std::string& background) {
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(script, "wm title . {Bare wish}\nwm geometry . " + std::to_string(size.first) +
                                           "x" + std::to_string(size.second) + "\n. configure -background " +
                                           background + "\n");
  platform::ProcessSpec spec;
  spec.argv = {"wish", script.string()};
  return as_desktop_user(spec, dir.path());
}

// The median of the ratios of pairs taken side by side in time: a change of the machine's load
// between pairs falls on both starts of a pair alike, and a pair disturbed on one side alone moves
// the median by one place.
inline double median_ratio(const std::vector<double>& ours, const std::vector<double>& bare) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < bare.size(); ++i)
    if (bare[i] > 0) ratios.push_back(ours[i] / bare[i]);
  return median(ratios);
}

// The load the run saw, beside its figures.
inline std::string load_text() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  const auto cpu = reserve_watcher_cpu();
  return "cores " + affinity_text() +
         (cpu ? ", the watcher on " + std::to_string(*cpu) : ", no core of the watcher's own") +
         ", load average " + one + " / " + five;
}

inline void goal_line(const std::string& what, double ratio, double goal, const std::string& medians) {
  const bool ok = ratio <= goal;
  if (!ok) failed() = true;
  std::printf("%s: %.3fx a bare wish window's (%s; goal <= %.2fx): %s\n", what.c_str(), ratio,
              medians.c_str(), goal, ok ? "ok" : "FAILED, above the goal");
  std::fflush(stdout);
}

inline void fail_case(benchmark::State& state, const std::string& what, const std::string& why) {
  failed() = true;
  std::printf("%s: FAILED, %s\n", what.c_str(), why.c_str());
  std::fflush(stdout);
  state.SkipWithError(why.c_str());
}

// One start of a program on `screen`, its settings in `dir`, its memory read `memory` after.
using Starter =
    std::function<Start(Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds memory)>;

// Both starts in turns, so that a change of the machine's load falls on both alike: the time is
// the tool's; the counters give both medians (named after `tool`) and the median of the pairs'
// ratios, the figure of the goal; with `memory`, the memory 3 s after the window stands instead (the
// peak resident set, judged, and the resident set then). One pair comes first uncounted: the first
// start in a fresh home folder makes what every later start of a user's finds there (the parsed
// compose table), and warms the files of both.
inline void run_in_turns(benchmark::State& state, bool memory, const std::string& tool, double goal,
                         const Starter& bare_start, const Starter& our_start) {
  const std::string what =
      memory ? "idle memory of the " + tool + " (its peak resident set 3 s after the window stands)"
             : "start-up of the " + tool + " to its window's final picture";
  qor::test::TempDir dir;
  Screen screen;
  if (!screen.ok()) {
    fail_case(state, what, "no display of the benchmark's own (Xvfb -fbdir)");
    return;
  }
  const auto wait = std::chrono::seconds(memory ? 3 : 0);
  for (const Start& s :
       {bare_start(screen, dir, std::chrono::seconds(0)), our_start(screen, dir, std::chrono::seconds(0))})
    if (s.seconds < 0) {
      fail_case(state, what, s.error);
      return;
    }
  std::string key = tool;
  std::replace(key.begin(), key.end(), ' ', '_');
  std::vector<double> ours, bare, ours_kib, bare_kib, ours_rss, bare_rss, changes;
  for (auto _ : state) {
    const Start b = bare_start(screen, dir, wait);
    const Start o = our_start(screen, dir, wait);
    if (o.seconds < 0 || b.seconds < 0) {
      fail_case(state, what, (o.seconds < 0 ? "the " + tool + ": " + o.error : "the bare wish: " + b.error));
      return;
    }
    ours.push_back(o.seconds);
    bare.push_back(b.seconds);
    ours_kib.push_back(o.peak_kib);
    bare_kib.push_back(b.peak_kib);
    ours_rss.push_back(o.rss_kib);
    bare_rss.push_back(b.rss_kib);
    changes.push_back(o.changes);
    state.SetIterationTime(o.seconds);
  }
  char medians[400];
  if (!memory) {
    state.counters[key + "_ms"] = median(ours) * 1000;
    state.counters["bare_wish_ms"] = median(bare) * 1000;
    state.counters[key + "_changes"] = median(changes);
    const double ratio = median_ratio(ours, bare);
    state.counters["ratio"] = ratio;
    std::snprintf(medians, sizeof medians, "medians %.0f ms and %.0f ms, %zu pairs, %s", median(ours) * 1000,
                  median(bare) * 1000, ours.size(), load_text().c_str());
    goal_line(what, ratio, goal, medians);
  } else {
    state.counters[key + "_peak_MiB"] = median(ours_kib) / 1024;
    state.counters["bare_wish_peak_MiB"] = median(bare_kib) / 1024;
    state.counters[key + "_rss_MiB"] = median(ours_rss) / 1024;
    state.counters["bare_wish_rss_MiB"] = median(bare_rss) / 1024;
    const double ratio = median_ratio(ours_kib, bare_kib);
    state.counters["ratio"] = ratio;
    std::snprintf(medians, sizeof medians, "medians %.1f MiB and %.1f MiB; resident then %.2fx",
                  median(ours_kib) / 1024, median(bare_kib) / 1024, median_ratio(ours_rss, bare_rss));
    goal_line(what, ratio, goal, medians);
  }
}

// The main of a start-up benchmark: the watcher's core set aside first, and the exit status 1 when a
// goal was missed or a case could not be measured.
inline int startup_main(int argc, char** argv) {
  reserve_watcher_cpu();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed() ? 1 : 0;
}

}  // namespace qor::bench
