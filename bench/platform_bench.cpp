// Cost of starting, pumping and reaping a short child process through the platform runner.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
