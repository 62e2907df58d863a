// A manual mirror run through the real window (compare, then the run with its progress window and
// message pump) of 50,000 files of 1 KB and 5 files of 1 GB into an empty folder, against
// `rsync -a --delete` of the same trees. Reports both wall times and the longest stall of the
// window's event loop while the run goes on (the longest pump tick, since the pump runs on it).
// Needs a display (run under xvfb-run). QOR_BENCH_SMALL and QOR_BENCH_BIG_MB shrink the trees.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "qorsync/sync_app.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Source {
  fs::path root, left;
  Source() {
    std::string tmpl = (fs::temp_directory_path() / "qorsync-mirror-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    left = root / "L";
    int small = env_int("QOR_BENCH_SMALL", 50000), big_mb = env_int("QOR_BENCH_BIG_MB", 1024);
    std::string kb(1024, 'k');
    for (int i = 0; i < small; ++i) {
      fs::path p = left / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i) + ".bin");
      if (i % 1000 == 0) fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << kb;
    }
    std::string mb(1 << 20, 'B');
    for (int i = 0; i < 5; ++i) {
      std::ofstream out(left / ("big" + std::to_string(i) + ".bin"), std::ios::binary);
      for (int m = 0; m < big_mb; ++m)
        out << mb;
    }
  }
  ~Source() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Source& source() {
  static Source s;
  return s;
}

void BM_RsyncMirror(benchmark::State& state) {
  fs::path target = source().root / "rsync";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    platform::ProcessSpec spec;
    spec.argv = {"rsync", "-a", "--delete", source().left.string() + "/", target.string() + "/"};
    platform::ProcessResult r = platform::run_process(spec);
    if (r.exit_code != 0) state.SkipWithError(r.err_tail.c_str());
  }
}

void BM_WindowMirror(benchmark::State& state) {
  static const char* appdata = [] {
    static std::string dir = (source().root / "settings").string();
    ::setenv("APPDATA", dir.c_str(), 1);
    return dir.c_str();
  }();
  (void)appdata;
  fs::path target = source().root / "window";
  tk::Interp interp;
  std::string win = qorsync::open_window(interp, std::string("."));
  qorsync::SyncApp* app = qorsync::sync_app_of(interp, win);
  app->pairs[0]->left->set(source().left.string());
  app->pairs[0]->right->set(target.string());
  double longest_ms = 0;
  bool beating = false, stop = false;
  Clock::time_point last = Clock::now();
  // A 5 ms heartbeat on the event loop: its longest gap is the longest stretch the window did not
  // answer, the pump's ticks included.
  std::function<void()> beat = [&] {
    Clock::time_point now = Clock::now();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count() - 5.0);
    last = now;
    if (stop) {
      beating = false;
      return;
    }
    interp.after(5, beat);
  };
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    app->_compare_clicked();
    interp.run_until([&] { return !app->busy; }, std::chrono::hours(1));
    std::vector<qorsync::PairPlan> plan = app->entries_by_pair;
    std::int64_t n = 0;
    for (const auto& e : plan[0].entries)
      n += e.action != qorsync::A_NONE;
    app->_start_manual_sync(std::move(plan), n);
    beating = true;
    last = Clock::now();
    interp.after(5, beat);
    interp.run_until([&] { return !app->_pm; }, std::chrono::hours(1));  // the run has ended
    state.PauseTiming();
    stop = true;
    interp.run_until([&] { return !beating && !app->busy; }, std::chrono::hours(1));  // the re-compare
    state.ResumeTiming();
  }
  state.counters["longest_stall_ms"] = longest_ms;
  interp.call({"destroy", win});
}

BENCHMARK(BM_RsyncMirror)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WindowMirror)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
