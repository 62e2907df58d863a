// From starting the stand-alone QOR Generator to a usable window: mapped at its start-up size with
// the first page drawn (the live clock's digits, the timeline's timecode at the foot of the window
// and the two green-framed buttons are on the screen), set beside a bare `wish` window of the same
// size mapped with its background drawn, the two started in turns. Goals: the
// start within 1.5 times the bare window's, and the peak resident memory, read 3 s after the window
// stands, within 1.5 times the bare window's. Each goal prints a line that says whether it holds.
// Run pinned, under a display of 96 DPI (QORGENERATOR_BENCH_EXE=<path> starts another build), e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" taskset -c 2,3 build/bench/bench_qorgenerator_startup
#include <cstdlib>
#include <string>

#include "bench/startup_support.h"

namespace {

using namespace qor::bench;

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
      state, memory, "generator", kGoal,
      [](TestDisplay& display, const qor::test::TempDir& dir, std::chrono::seconds settle) {
        return start(display, bare_wish_spec(dir, kSize, "#0b0b0e"), "Bare wish", kSize, {{kWishBg, 1000000}},
                     settle);
      },
      [](TestDisplay& display, const qor::test::TempDir& dir, std::chrono::seconds settle) {
        return start(display, generator_spec(dir), kGeneratorTitle, kSize,
                     {{kAccent, kAccentWhole}, {kPrimaryFill, kPrimaryWhole}}, settle);
      });
}

void BM_GeneratorBesideBareWishInTurns(benchmark::State& state) {
  run_in_turns(state, false);
}
BENCHMARK(BM_GeneratorBesideBareWishInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_GeneratorPeakMemoryBesideBareWish(benchmark::State& state) {
  run_in_turns(state, true);
}
BENCHMARK(BM_GeneratorPeakMemoryBesideBareWish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
