// From starting the stand-alone QOR Generator to its window's final picture on the screen (mapped at
// its start-up size with the first page drawn), set beside a bare `wish` window of the same size and
// background, the two started in turns (bench/startup_support.h says how a start is timed). Goals:
// the start within 1.2 times the bare window's, and the idle memory (the peak resident set 3 s after
// the window stands) within 1.35 times the bare window's. Each goal prints a line with its ratio, the
// goal and "ok" or "FAILED"; a missed goal, or a case that could not be measured, makes the program
// exit with status 1. Run pinned (QORGENERATOR_BENCH_EXE=<path> starts another build), e.g.
//   taskset -c 2,3,9 env QOR_BENCH_WATCHER_CPU=9 build/bench/bench_qorgenerator_startup
#include <cstdlib>
#include <string>

#include "bench/startup_support.h"

namespace {

using namespace qor::bench;

constexpr double kStartGoal = 1.2;
constexpr double kMemoryGoal = 1.35;
constexpr std::pair<int, int> kSize{1400, 860};  // the tool's start-up size at 96 DPI
constexpr const char* kGeneratorTitle = "QOR Generator \u2014 LTC timecode, test patterns & A/V sync";

// The program built beside the benchmark, or another build of it named by QORGENERATOR_BENCH_EXE
// (to set two builds side by side on one machine's load).
platform::ProcessSpec generator_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  const char* other = std::getenv("QORGENERATOR_BENCH_EXE");
  spec.argv = {other && *other ? other : QORGENERATOR_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()}};
  return qor::bench::as_desktop_user(spec, dir.path());
}

void run_in_turns(benchmark::State& state, bool memory) {
  qor::bench::run_in_turns(
      state, memory, "generator", memory ? kMemoryGoal : kStartGoal,
      [](Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds wait) {
        return start(screen, bare_wish_spec(dir, kSize, "#0b0b0e"), "Bare wish", kSize, wait);
      },
      [](Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds wait) {
        return start(screen, generator_spec(dir), kGeneratorTitle, kSize, wait);
      });
}

void BM_GeneratorBesideBareWishInTurns(benchmark::State& state) {
  run_in_turns(state, false);
}
BENCHMARK(BM_GeneratorBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_GeneratorPeakMemoryBesideBareWish(benchmark::State& state) {
  run_in_turns(state, true);
}
BENCHMARK(BM_GeneratorPeakMemoryBesideBareWish)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::startup_main(argc, argv);
}
