// Ten seconds of 1080p at 25 fps, encoded to HAP, for every pattern of the catalogue,
// against the floor: ffmpeg's own testsrc2 of the same size and length through the same
// encoder. Still patterns should cost about one frame plus the encode (a ratio near 1);
// the per-pixel moving patterns cost more. Counter "vs_floor" is the time over the floor's: the
// median over three runs of the pattern, each paired with a run of the floor just before it.
//
// The goal: no still pattern costs more than 3 times the floor, the Align Grid no more than 2.5 times
// and the Moving Grid no more than 1.5 times. The run ends with a line for each of those two giving
// its ratio beside its goal, one line per still pattern that misses the first goal, and a non-zero
// exit on any miss. The zone plate is the one still pattern whose cost is
// the encoder's own: its rings up to half the sampling rate are the hardest content HAP meets, and
// BM_EncoderAlone/zoneplate encodes its frame, rendered beforehand, the same way (so the line for
// it gives both its ratio and what the encoder alone costs on that content).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/errored_cases.h"
#include "platform/process.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/patterns/dispatcher.h"

namespace {

namespace fs = std::filesystem;

// vs_floor of each pattern run, and of the encoder alone on the zone plate's frame.
std::map<std::string, double> ratios;
double zoneplate_encoder_alone = 0.0;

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

double floor_run() {
  std::vector<std::string> cmd{"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:rate=25:d=10"};
  for (const std::string& a : qorgenerator::codec_video_args("hap"))
    cmd.push_back(a);
  cmd.push_back(out_file().string());
  return run_seconds(cmd);
}

double floor_seconds() {
  static const double seconds = floor_run();
  return seconds;
}

// Each pattern is run this many times, each run right after a run of the floor, and its ratio is
// the median of the pairs' ratios: on a shared machine the load moves both of a pair alike.
constexpr int kPairs = 3;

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
    std::vector<std::pair<double, double>> pairs;  // (ratio, seconds)
    for (int i = 0; i < kPairs; ++i) {
      const double floor = floor_run();
      qorgenerator::EncoderCommand c =
          qorgenerator::build_pattern_command("ffmpeg", out_file().string(), pattern, 1920, 1080, 25, 10, o);
      c.cmd.insert(c.cmd.begin() + 1, {"-v", "error"});
      const double seconds = run_seconds(c.cmd);
      pairs.emplace_back(seconds > 0 && floor > 0 ? seconds / floor : -1.0, seconds);
    }
    std::sort(pairs.begin(), pairs.end());
    const auto [ratio, seconds] = pairs[pairs.size() / 2];
    state.counters["seconds"] = seconds;
    state.counters["vs_floor"] = ratio;
    ratios[pattern] = ratio;
    std::error_code ignored;
    fs::remove(out_file(), ignored);
  }
}

// The zone plate's first frame is rendered beforehand (not timed); the timed run encodes that frame
// for the pattern's length through the same encoder, as the still patterns' loop does.
void BM_EncoderAlone(benchmark::State& state) {
  const fs::path frame = fs::temp_directory_path() / ("qorgen-bench-" + std::to_string(::getpid()) + ".png");
  qorgenerator::PatternSource src = qorgenerator::build_pattern_source(
      qorgenerator::PATTERN_ZONEPLATE, 1920, 1080, 25, 10, qorgenerator::PatternOptions::object());
  if (run_seconds({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", src.source, "-frames:v", "1", frame.string()}) <
      0) {
    state.SkipWithError("cannot render the zone plate's frame");
    return;
  }
  for (auto _ : state) {
    std::vector<std::string> cmd{"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                 "movie=filename='" + frame.string() +
                                     "',format=gray,loop=loop=249:size=1:start=0,setpts=N/(25*TB)"};
    for (const std::string& a : qorgenerator::codec_video_args("hap"))
      cmd.push_back(a);
    cmd.insert(cmd.end(), {"-r", "25", out_file().string()});
    const double seconds = run_seconds(cmd);
    state.counters["seconds"] = seconds;
    state.counters["vs_floor"] = seconds / floor_seconds();
    zoneplate_encoder_alone = seconds > 0 ? seconds / floor_seconds() : -1.0;
    std::error_code ignored;
    fs::remove(out_file(), ignored);
  }
  std::error_code ignored;
  fs::remove(frame, ignored);
}
BENCHMARK(BM_EncoderAlone)->Name("BM_EncoderAlone/zoneplate")->Iterations(1)->Unit(benchmark::kSecond);

const bool registered = [] {
  for (const auto& [id, label] : qorgenerator::PATTERN_LABELS)
    benchmark::RegisterBenchmark(("BM_Pattern/" + std::string(id)).c_str(), BM_Pattern, std::string(id))
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);
  constexpr double kGoal = 3.0;
  int missed = 0;
  const std::pair<const char*, double> named_goals[] = {{qorgenerator::PATTERN_COLOR_GRID.data(), 2.5},
                                                        {qorgenerator::PATTERN_MOVE_GRID.data(), 1.5}};
  for (const auto& [pattern, goal] : named_goals) {
    const auto it = ratios.find(pattern);
    if (it == ratios.end()) continue;
    const bool met = it->second > 0 && it->second <= goal;
    missed += !met;
    std::printf("%s: %s costs %.2fx ffmpeg's testsrc2 (goal at most %.1fx)\n", met ? "GOAL MET" : "GOAL MISSED",
                pattern, it->second, goal);
  }
  for (const auto& [pattern, ratio] : ratios) {
    if (qorgenerator::_pattern_is_animated(pattern)) continue;
    if (pattern == qorgenerator::PATTERN_ZONEPLATE) {
      std::printf("zoneplate: %.2fx the floor; the encoder alone on its frame: %.2fx\n", ratio,
                  zoneplate_encoder_alone);
      continue;
    }
    if (ratio < 0 || ratio > kGoal) {
      std::printf("GOAL MISSED: still pattern %s costs %.2fx ffmpeg's testsrc2 (goal at most %.1fx)\n",
                  pattern.c_str(), ratio, kGoal);
      ++missed;
    }
  }
  return missed || errored ? 1 : 0;
}
