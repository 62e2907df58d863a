// Cost of starting, pumping and reaping a short child process through the platform runner.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/errored_cases.h"
#include "platform/process.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
  platform::ProcessSpec spec;
  spec.argv = {"/bin/true"};
  for (auto _ : state) {
    auto r = platform::run_process(spec);
    if (r.exit_code != 0) state.SkipWithError("/bin/true failed");
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

void BM_RunWithLines(benchmark::State& state) {
  platform::ProcessSpec spec;
  spec.argv = {"seq", "1", std::to_string(state.range(0))};
  std::size_t lines = 0;
  spec.on_stdout_line = [&](std::string_view) { ++lines; };
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::run_process(spec));
  state.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_RunWithLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The start alone (constructor to running child), from a process holding `range(0)` MiB of touched
// heap, as the converter does with its window, caches and decoded previews: a start that copies the
// process's page tables costs more the more the process holds, one that shares them does not. The
// goal is under 1 ms a start at every size.
void BM_StartFromAFullProcess(benchmark::State& state) {
  static std::vector<char> held;
  held.assign(static_cast<std::size_t>(state.range(0)) << 20, 1);
  platform::ProcessSpec spec;
  spec.argv = {"/bin/true"};
  double worst_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    platform::ChildProcess child(spec);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (!child.started() || child.wait().exit_code != 0) state.SkipWithError("/bin/true failed");
    worst_ms = std::max(worst_ms, ms);
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worst_ms;
  benchmark::DoNotOptimize(held.data());
}
BENCHMARK(BM_StartFromAFullProcess)->Arg(16)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::main_with_errored_cases(argc, argv);
}
