// An hour of 25 fps LTC at 48 kHz, 16 bits (345.6 MB): the goal is under one second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qorgenerator/core/ltc.h"

namespace {

void BM_WriteLtcWavHour25(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qorgen-bench-" + std::to_string(::getpid()) + ".wav");
  for (auto _ : state) {
    const auto result = qorgenerator::write_ltc_wav(
        path, qorgenerator::Timecode(1, 0, 0, 0, qorgenerator::FpsKey::Fps25), 3600.0);
    benchmark::DoNotOptimize(result.frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 345'600'044);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteLtcWavHour25)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeLtcHour25InMemory(benchmark::State& state) {
  for (auto _ : state) {
    qorgenerator::LtcSampleStream stream(qorgenerator::Timecode(1, 0, 0, 0, qorgenerator::FpsKey::Fps25),
                                         48000);
    long long samples = 0;
    for (int i = 0; i < 90000; ++i)
      samples += stream.encode_frame([](long long, int) {});
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_EncodeLtcHour25InMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
