// Ten seconds of 1080p at 25 fps, encoded to HAP, for every pattern of the catalogue,
// against the floor: ffmpeg's own testsrc2 of the same size and length through the same
// encoder. Still patterns should cost about one frame plus the encode (a ratio near 1);
// the per-pixel moving patterns cost more. Counter "vs_floor" is the time over the floor's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorgenerator/commands.h"
#include "qorgenerator/definitions.h"

namespace {

namespace fs = std::filesystem;

fs::path out_file() {
  return fs::temp_directory_path() / ("qorgen-bench-" + std::to_string(::getpid()) + ".mov");
}

double run_seconds(const std::vector<std::string>& cmd) {
  platform::ProcessSpec spec;
  spec.argv = cmd;
  const auto start = std::chrono::steady_clock::now();
  platform::ProcessResult r = platform::run_process(spec);
  const auto end = std::chrono::steady_clock::now();
  if (r.exit_code != 0) return -1.0;
  return std::chrono::duration<double>(end - start).count();
}

double floor_seconds() {
  static const double seconds = [] {
    std::vector<std::string> cmd{"ffmpeg", "-y",    "-v", "error",
                                 "-f",     "lavfi", "-i", "testsrc2=s=1920x1080:rate=25:d=10"};
    for (const std::string& a : qorgenerator::codec_video_args("hap"))
      cmd.push_back(a);
    cmd.push_back(out_file().string());
    return run_seconds(cmd);
  }();
  return seconds;
}

void BM_Floor(benchmark::State& state) {
  for (auto _ : state)
    state.counters["seconds"] = floor_seconds();
}
BENCHMARK(BM_Floor)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Pattern(benchmark::State& state, std::string pattern) {
  qorgenerator::PatternCommandOptions o;
  o.codec = "hap";
  if (pattern == qorgenerator::PATTERN_TEXT_TIMECODE)
    o.pattern_opts = qorgenerator::PatternOptions{{"text_mode", "count_up"}};
  for (auto _ : state) {
    qorgenerator::EncoderCommand c =
        qorgenerator::build_pattern_command("ffmpeg", out_file().string(), pattern, 1920, 1080, 25, 10, o);
    c.cmd.insert(c.cmd.begin() + 1, {"-v", "error"});
    const double seconds = run_seconds(c.cmd);
    state.counters["seconds"] = seconds;
    state.counters["vs_floor"] = seconds / floor_seconds();
    std::error_code ignored;
    fs::remove(out_file(), ignored);
  }
}

const bool registered = [] {
  for (const auto& [id, label] : qorgenerator::PATTERN_LABELS)
    benchmark::RegisterBenchmark(("BM_Pattern/" + std::string(id)).c_str(), BM_Pattern, std::string(id))
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
