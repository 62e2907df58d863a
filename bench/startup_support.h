// What the start-up benchmarks of the tools share: a tool's program and a bare `wish` window of its
// size and background started in turns on a display of the benchmark's own, both as a desktop's
// ordinary user, each measured from its start until the screen holds its window's final picture: the
// CPU time the process used to get there (the goal's figure: what standing the window costs, which
// the machine's load changes far less than the time on the clock) and that time, given beside it; and
// optionally its memory read a while after.
//
// A start is whole when the screen holds the window's final picture, not a share of its pixels: a
// count of pixels of one colour was met while the program still drew, tens of milliseconds before the
// window stood finished. So the screen is read where the X server keeps it (frame_buffer.h), by a
// watcher that sends the server nothing; every change to the window's region is time-stamped, and
// once the region has stood unchanged for the settle period (1 s, QOR_BENCH_SETTLE_MS) the start took
// until the last change, and the CPU time read at that change is the start's. The same holds for the
// bare window. The pointer rests in the screen's far corner, away from every window, so that no hover
// or focus changes the picture.
//
// Other builds of the tool may be started in the same turns, to set two builds side by side on one
// run's load: QOR_BENCH_BUILDS=<label>=<build folder>[,<label>=<build folder>...] (the folder of a
// build, or a copy of its programs laid out as a build lays them out). Each is measured as ours is,
// each in a home folder of its own, and reported beside the bare window and beside this build.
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
#include <filesystem>
#include <functional>
#include <memory>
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
  double cpu_seconds = -1.0;  // the CPU time the process had used by then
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
    // The program is `spec`'s process itself: setpriv, where it starts it, runs it in its own place.
    // A look reads the whole region (some 3 MB, a few tenths of a millisecond): on a core of its own the
    // watcher looks every quarter of a millisecond; sharing the programs' cores, every millisecond, so
    // that it takes a share of them and not the whole of one.
    const auto cpu = reserve_watcher_cpu();
    Watcher watcher(screen.fb, region, std::move(before), settle_period(), t0 + std::chrono::seconds(20), cpu,
                    cpu ? std::chrono::microseconds(250) : std::chrono::microseconds(1000), child.pid());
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
    } else if (seen.cpu_at_last < 0) {
      out.error = "its CPU time could not be read";
    } else {
      out.seconds = std::chrono::duration<double>(seen.last - t0).count();
      out.cpu_seconds = seen.cpu_at_last;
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

// The line of a goal: `ratio` of a bare wish window's against `goal`. Judged (a miss fails the run)
// for this build; for another build of QOR_BENCH_BUILDS, given for comparison only.
inline void goal_line(const std::string& what, double ratio, double goal, const std::string& medians,
                      bool judged = true) {
  const bool ok = ratio <= goal;
  if (!ok && judged) failed() = true;
  std::printf("%s: %.3fx a bare wish window's (%s; goal <= %.2fx): %s\n", what.c_str(), ratio,
              medians.c_str(), goal, ok ? "ok" : judged ? "FAILED, above the goal" : "above the goal");
  std::fflush(stdout);
}

inline void fail_case(benchmark::State& state, const std::string& what, const std::string& why) {
  failed() = true;
  std::printf("%s: FAILED, %s\n", what.c_str(), why.c_str());
  std::fflush(stdout);
  state.SkipWithError(why.c_str());
}

// A tool as its start-up benchmark starts it.
struct Tool {
  std::string name;      // in the report's lines: "converter", "sync tool"
  std::string exe;       // the program built beside the benchmark
  std::string exe_env;   // a variable that names another program to measure in its place
  std::string in_build;  // the program's path inside a build folder: "qorconvert/qorconvert"
  std::string title;     // its window's
  std::pair<int, int> size;  // its window's start-up size at 96 DPI
  std::string background;    // its window's, which the bare wish window takes
  // The environment of a start whose settings and home folder are `dir`.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::filesystem::path& dir)> env;
};

// A build measured in the turns: its label ("" for this one) and its program.
struct Build {
  std::string label;
  std::string exe;
};

// This build (or the program the tool's variable names), then the builds of QOR_BENCH_BUILDS.
inline std::vector<Build> builds_of(const Tool& tool) {
  const char* other = std::getenv(tool.exe_env.c_str());
  std::vector<Build> out{{"", other && *other ? other : tool.exe}};
  const char* list = std::getenv("QOR_BENCH_BUILDS");
  std::string rest = list ? list : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.push_back({item.substr(0, eq), (std::filesystem::path(item.substr(eq + 1)) / tool.in_build).string()});
  }
  return out;
}

inline Start start_tool(Screen& screen, const Tool& tool, const std::string& exe, const qor::test::TempDir& dir,
                        std::chrono::seconds memory) {
  platform::ProcessSpec spec;
  spec.argv = {exe};
  spec.env_set = tool.env(dir.path());
  // The cache folder a start in that home folder uses, named so that a cache folder this process was
  // given is no build's.
  spec.env_set.emplace_back("XDG_CACHE_HOME", (dir.path() / ".cache").string());
  return start(screen, as_desktop_user(spec, dir.path()), tool.title, tool.size, memory);
}

// What one build's starts gave, turn by turn.
struct Figures {
  std::vector<double> cpu, seconds, peak_kib, rss_kib, changes;
  void add(const Start& s) {
    cpu.push_back(s.cpu_seconds);
    seconds.push_back(s.seconds);
    peak_kib.push_back(s.peak_kib);
    rss_kib.push_back(s.rss_kib);
    changes.push_back(s.changes);
  }
};

// The bare window and each build in turns, so that a change of the machine's load falls on all
// alike (the builds' order turns round from one turn to the next, so that none always follows the
// bare window): the time is this build's; the counters give the medians (named after the tool) and
// the median of the turns' ratios to the bare window's, the figure of the goal; the CPU time to the
// window's final picture, or with `memory` the memory 3 s after the window stands (the peak resident
// set, judged, and the resident set then). Each build starts in a home folder of its own, as a user's
// program finds the one its earlier starts left. One turn comes first uncounted: the first start in a
// fresh home folder makes what every later start of a user's finds there (the parsed compose table),
// and warms the files of each.
inline void run_in_turns(benchmark::State& state, bool memory, const Tool& tool, double goal) {
  const std::string what =
      memory ? "idle memory of the " + tool.name + " (its peak resident set 3 s after the window stands)"
             : "CPU time of the " + tool.name + " to its window's final picture";
  const std::vector<Build> builds = builds_of(tool);
  qor::test::TempDir bare_dir;
  std::vector<std::unique_ptr<qor::test::TempDir>> dirs;
  for (std::size_t i = 0; i < builds.size(); ++i)
    dirs.push_back(std::make_unique<qor::test::TempDir>());
  Screen screen;
  if (!screen.ok()) {
    fail_case(state, what, "no display of the benchmark's own (Xvfb -fbdir)");
    return;
  }
  auto bare_start = [&](std::chrono::seconds wait) {
    return start(screen, bare_wish_spec(bare_dir, tool.size, tool.background), "Bare wish", tool.size, wait);
  };
  auto name_of = [&](const Build& b) { return b.label.empty() ? "the " + tool.name : "build " + b.label; };
  const auto wait = std::chrono::seconds(memory ? 3 : 0);
  if (const Start s = bare_start(std::chrono::seconds(0)); s.seconds < 0) {
    fail_case(state, what, "the bare wish: " + s.error);
    return;
  }
  for (std::size_t i = 0; i < builds.size(); ++i)
    if (const Start s = start_tool(screen, tool, builds[i].exe, *dirs[i], std::chrono::seconds(0)); s.seconds < 0) {
      fail_case(state, what, name_of(builds[i]) + ": " + s.error);
      return;
    }
  std::string key = tool.name;
  std::replace(key.begin(), key.end(), ' ', '_');
  Figures bare;
  std::vector<Figures> ours(builds.size());
  std::size_t turn = 0;
  for (auto _ : state) {
    const Start b = bare_start(wait);
    if (b.seconds < 0) {
      fail_case(state, what, "the bare wish: " + b.error);
      return;
    }
    bare.add(b);
    for (std::size_t k = 0; k < builds.size(); ++k) {
      const std::size_t i = (turn + k) % builds.size();
      const Start o = start_tool(screen, tool, builds[i].exe, *dirs[i], wait);
      if (o.seconds < 0) {
        fail_case(state, what, name_of(builds[i]) + ": " + o.error);
        return;
      }
      ours[i].add(o);
      if (i == 0) state.SetIterationTime(o.seconds);
    }
    ++turn;
  }
  for (std::size_t i = 0; i < builds.size(); ++i) {
    const Figures& f = ours[i];
    const std::string prefix = builds[i].label.empty() ? key : builds[i].label;
    const std::string line = builds[i].label.empty() ? what : what + ", build " + builds[i].label;
    char medians[400];
    if (!memory) {
      state.counters[prefix + "_cpu_ms"] = median(f.cpu) * 1000;
      state.counters[prefix + "_ms"] = median(f.seconds) * 1000;
      state.counters[prefix + "_changes"] = median(f.changes);
      const double ratio = median_ratio(f.cpu, bare.cpu);
      if (i == 0) state.counters["ratio"] = ratio;
      std::snprintf(medians, sizeof medians,
                    "CPU medians %.0f ms and %.0f ms; on the clock %.0f ms and %.0f ms, %.2fx; %zu turns, %s",
                    median(f.cpu) * 1000, median(bare.cpu) * 1000, median(f.seconds) * 1000,
                    median(bare.seconds) * 1000, median_ratio(f.seconds, bare.seconds), f.cpu.size(),
                    load_text().c_str());
      goal_line(line, ratio, goal, medians, i == 0);
    } else {
      state.counters[prefix + "_peak_MiB"] = median(f.peak_kib) / 1024;
      state.counters[prefix + "_rss_MiB"] = median(f.rss_kib) / 1024;
      const double ratio = median_ratio(f.peak_kib, bare.peak_kib);
      if (i == 0) state.counters["ratio"] = ratio;
      std::snprintf(medians, sizeof medians, "medians %.2f MiB and %.2f MiB; resident then %.2fx; %zu turns",
                    median(f.peak_kib) / 1024, median(bare.peak_kib) / 1024, median_ratio(f.rss_kib, bare.rss_kib),
                    f.peak_kib.size());
      goal_line(line, ratio, goal, medians, i == 0);
    }
    if (i > 0) {
      // This build beside the other, turn by turn.
      const double beside = memory ? median_ratio(ours[0].peak_kib, f.peak_kib) : median_ratio(ours[0].cpu, f.cpu);
      const double by = memory ? (median(ours[0].peak_kib) - median(f.peak_kib)) / 1024
                               : (median(ours[0].cpu) - median(f.cpu)) * 1000;
      std::printf("  this build beside build %s: %.3fx (%+.2f %s)\n", builds[i].label.c_str(), beside, by,
                  memory ? "MiB" : "ms of CPU");
      std::fflush(stdout);
    }
  }
  state.counters["bare_wish_cpu_ms"] = median(bare.cpu) * 1000;
  state.counters["bare_wish_ms"] = median(bare.seconds) * 1000;
  state.counters["bare_wish_peak_MiB"] = median(bare.peak_kib) / 1024;
}

// Registers the tool's two benchmarks: the start (`starts` turns) within `start_goal` times a bare
// window's CPU time, and the idle memory (`memory_turns` turns) within `memory_goal` times its peak.
inline void register_tool(const Tool& tool, double start_goal, double memory_goal, int starts, int memory_turns) {
  std::string key = tool.name;
  std::replace(key.begin(), key.end(), ' ', '_');
  benchmark::RegisterBenchmark(("BM_" + key + "_cpu_beside_bare_wish_in_turns").c_str(),
                               [tool, start_goal](benchmark::State& s) { run_in_turns(s, false, tool, start_goal); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(starts);
  benchmark::RegisterBenchmark(("BM_" + key + "_peak_memory_beside_bare_wish_in_turns").c_str(),
                               [tool, memory_goal](benchmark::State& s) { run_in_turns(s, true, tool, memory_goal); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(memory_turns);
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
