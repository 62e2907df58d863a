// From starting the stand-alone pixel-map tool to its window's final picture on the screen (mapped at
// its start-up size, 1500x900, with its preview drawn), set beside a bare `wish` window of the same
// size and background, the two started in turns (bench/startup_support.h says how a start is timed).
// Goals: the start within 1.2 times the bare window's, and the idle memory (the peak resident set 3 s
// after the window stands) within 1.35 times the bare window's. Each goal prints a line with its ratio,
// the goal and "ok" or "FAILED"; a missed goal, or a case that could not be measured, makes the
// program exit with status 1. Run pinned (QORPIXELMAP_BENCH_EXE=<path> starts another build), e.g.
//   taskset -c 2,3,9 env QOR_BENCH_WATCHER_CPU=9 build/bench/bench_qorpixelmap_startup
#include <cstdlib>
#include <string>

#include "bench/startup_support.h"

namespace {

using namespace qor::bench;

constexpr double kStartGoal = 1.2;
constexpr double kMemoryGoal = 1.35;
constexpr std::pair<int, int> kSize{1500, 900};  // the tool's start-up size at 96 DPI
constexpr const char* kTitle = "QOR Pixelmap \u2014 test patterns & LED cabling planner";

platform::ProcessSpec pixelmap_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  // QORPIXELMAP_BENCH_EXE names another build of the program to measure (an older one, to compare).
  const char* other = std::getenv("QORPIXELMAP_BENCH_EXE");
  spec.argv = {other && *other ? other : QORPIXELMAP_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()}, {"XDG_CONFIG_HOME", dir.path().string()}};
  return qor::bench::as_desktop_user(spec, dir.path());
}

void run_in_turns(benchmark::State& state, bool memory) {
  qor::bench::run_in_turns(
      state, memory, "pixel map", memory ? kMemoryGoal : kStartGoal,
      [](Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds wait) {
        return start(screen, bare_wish_spec(dir, kSize, "#141416"), "Bare wish", kSize, wait);
      },
      [](Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds wait) {
        return start(screen, pixelmap_spec(dir), kTitle, kSize, wait);
      });
}

void BM_PixelmapBesideBareWishInTurns(benchmark::State& state) {
  run_in_turns(state, false);
}
BENCHMARK(BM_PixelmapBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_PixelmapPeakMemoryBesideBareWish(benchmark::State& state) {
  run_in_turns(state, true);
}
BENCHMARK(BM_PixelmapPeakMemoryBesideBareWish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::startup_main(argc, argv);
}
