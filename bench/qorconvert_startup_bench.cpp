// From starting the converter's executable to its main window being mapped on the display (the goal is
// under 0.5 s). Run under a display, e.g. xvfb-run -a build/bench/bench_qorconvert_startup.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/tests/x11_windows.h"

namespace {

void BM_StartToFirstMappedWindow(benchmark::State& state) {
  qorconvert::test::TestDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no display");
    return;
  }
  qorconvert::test::TempDir dir;
  for (auto _ : state) {
    platform::ProcessSpec spec;
    spec.argv = {QORCONVERT_EXE};
    spec.env_set = {{"APPDATA", dir.path().string()},
                    {"QORCONVERT_SI_PORT", std::to_string(qorconvert::test::free_port())}};
    const auto start = std::chrono::steady_clock::now();
    platform::ChildProcess child(spec);
    while (display.windows("QOR Convert").empty()) {
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    child.kill();
    child.wait();
  }
}
BENCHMARK(BM_StartToFirstMappedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
