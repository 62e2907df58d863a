// From starting the stand-alone QOR Sync to a usable window: mapped at its start-up size with its
// widgets drawn (the "Synchronise" button at the bottom is on the screen), set beside a bare `wish`
// window of the same size mapped with its background drawn, the two started in turns. Goals: the
// start within 1.5 times the bare window's, and the peak resident memory, read 3 s after the window
// stands, within 1.5 times the bare window's. Each goal prints a line that says whether it holds.
// Run pinned, under a display of 96 DPI, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" taskset -c 2,3 build/bench/bench_qorsync_startup
#include <cstdlib>
#include <string>

#include "bench/startup_support.h"

namespace {

using namespace qor::bench;

constexpr double kGoal = 1.5;
constexpr std::pair<int, int> kSize{1000, 680};  // the tool's start-up size at 96 DPI
constexpr unsigned long kSyncButton = 0x123a22;  // the Synchronise button's fill
constexpr unsigned long kWishBg = 0x141416;      // the bare window's background, the tool's own
constexpr const char* kSyncTitle = "QOR Sync \u2014 folder synchronisation";

platform::ProcessSpec sync_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  // QORSYNC_BENCH_EXE names another build of the program to measure (an older one, to compare).
  const char* other = std::getenv("QORSYNC_BENCH_EXE");
  spec.argv = {other && *other ? other : QORSYNC_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()}};
  return qor::bench::as_desktop_user(spec, dir.path());
}

void run_in_turns(benchmark::State& state, bool memory) {
  qor::bench::run_in_turns(
      state, memory, "sync", kGoal,
      [](TestDisplay& display, const qor::test::TempDir& dir, std::chrono::seconds settle) {
        return start(display, bare_wish_spec(dir, kSize, "#141416"), "Bare wish", kSize, {{kWishBg, 100000}}, settle);
      },
      [](TestDisplay& display, const qor::test::TempDir& dir, std::chrono::seconds settle) {
        return start(display, sync_spec(dir), kSyncTitle, kSize, {{kSyncButton, 100}}, settle);
      });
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
