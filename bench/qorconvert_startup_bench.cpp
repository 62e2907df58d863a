// From starting the converter's executable to a usable main window: mapped at its full start-up size
// with its widgets drawn (the green Convert button at the bottom is on the screen), set beside a bare
// `wish` window of the same size mapped with its background drawn. The goal: within twice the bare
// window's time. Run under a display of 96 DPI, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/bench_qorconvert_startup
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/tests/x11_windows.h"

namespace {

using qorconvert::test::TestDisplay;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kAccent = 0x00e676;  // the Convert button's fill
constexpr unsigned long kWishBg = 0x0b0b0e;  // the bare window's background, the converter's own

// Starts `spec` and polls (for at most 20 s) until `ready` holds for a window titled `title`; the
// seconds that took, or a negative value when it never did.
double time_to(TestDisplay& display, platform::ProcessSpec spec, const std::string& title,
               const std::function<bool(TestDisplay::WindowId)>& ready) {
  const auto start = Clock::now();
  platform::ChildProcess child(spec);
  double seconds = -1.0;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    const auto all = display.windows(title);
    if (!all.empty() && ready(all.front())) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  child.kill();
  child.wait();
  return seconds;
}

// One timed start per iteration: the program `spec` makes, until a window titled `title` is 1100x740
// with at least `pixels` pixels of `colour` on the screen.
void time_starts(benchmark::State& state, const std::function<platform::ProcessSpec()>& spec,
                 const std::string& title, unsigned long colour, long pixels) {
  TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    const double s = time_to(display, spec(), title, [&](TestDisplay::WindowId w) {
      return display.size(w) == std::pair(1100, 740) && display.count_pixels(w, colour) >= pixels;
    });
    if (s < 0) {
      state.SkipWithError(("the window \"" + title + "\" never stood whole").c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_StartToUsableWindow(benchmark::State& state) {
  qorconvert::test::TempDir dir;
  time_starts(
      state,
      [&] {
        platform::ProcessSpec spec;
        spec.argv = {QORCONVERT_EXE};
        spec.env_set = {{"APPDATA", dir.path().string()},
                        {"QORCONVERT_SI_PORT", std::to_string(qorconvert::test::free_port())}};
        return spec;
      },
      "QOR Convert", kAccent, 100);
}
BENCHMARK(BM_StartToUsableWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareWishWindowOfTheSameSize(benchmark::State& state) {
  qorconvert::test::TempDir dir;
  const auto script = dir.path() / "bare.tcl";
  qorconvert::test::write_file(
      script, "wm title . {Bare wish}\nwm geometry . 1100x740\n. configure -background #0b0b0e\n");
  time_starts(
      state,
      [&] {
        platform::ProcessSpec spec;
        spec.argv = {"wish", script.string()};
        return spec;
      },
      "Bare wish", kWishBg, 100000);
}
BENCHMARK(BM_BareWishWindowOfTheSameSize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
