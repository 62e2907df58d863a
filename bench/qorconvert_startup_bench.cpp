// From starting the converter's executable to its main window's final picture on the screen (mapped
// at its full start-up size, every widget drawn), set beside a bare `wish` window of the same size and
// background, the two started in turns (bench/startup_support.h says how a start is timed). Goals: the
// start within 1.3 times the bare window's, and the idle memory (the peak resident set 3 s after the
// window stands) within 1.35 times the bare window's. Each goal prints a line with its ratio, the goal
// and "ok" or "FAILED"; a missed goal, or a case that could not be measured, makes the program exit
// with status 1. Run pinned (QORCONVERT_BENCH_EXE=<path> starts another build), e.g.
//   taskset -c 2,3,9 env QOR_BENCH_WATCHER_CPU=9 build/bench/bench_qorconvert_startup
#include <cstdlib>
#include <string>

#include "bench/startup_support.h"

namespace {

using namespace qor::bench;

constexpr double kStartGoal = 1.3;
constexpr double kMemoryGoal = 1.35;
constexpr std::pair<int, int> kSize{1100, 740};  // the main window's start-up size at 96 DPI

platform::ProcessSpec converter_spec(const qor::test::TempDir& dir) {
  platform::ProcessSpec spec;
  // QORCONVERT_BENCH_EXE names another build of the converter to measure (an older one, to compare).
  const char* other = std::getenv("QORCONVERT_BENCH_EXE");
  spec.argv = {other && *other ? other : QORCONVERT_EXE};
  spec.env_set = {{"APPDATA", dir.path().string()},
                  {"QORCONVERT_SI_PORT", std::to_string(qorconvert::test::free_port())}};
  return qor::bench::as_desktop_user(spec, dir.path());
}

void run_in_turns(benchmark::State& state, bool memory) {
  qor::bench::run_in_turns(
      state, memory, "converter", memory ? kMemoryGoal : kStartGoal,
      [](Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds wait) {
        return start(screen, bare_wish_spec(dir, kSize, "#0b0b0e"), "Bare wish", kSize, wait);
      },
      [](Screen& screen, const qor::test::TempDir& dir, std::chrono::seconds wait) {
        return start(screen, converter_spec(dir), "QOR Convert", kSize, wait);
      });
}

void BM_ConverterBesideBareWishInTurns(benchmark::State& state) {
  run_in_turns(state, false);
}
BENCHMARK(BM_ConverterBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ConverterPeakMemoryBesideBareWish(benchmark::State& state) {
  run_in_turns(state, true);
}
BENCHMARK(BM_ConverterPeakMemoryBesideBareWish)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::startup_main(argc, argv);
}
