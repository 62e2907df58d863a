// Scan and compare of two trees of small files (100,000 a side, or QOR_BENCH_FILES), one side with 1%
// changed, 1% added and 1% removed, against rsync's dry run over the same trees
// (rsync -an --delete --itemize-changes).
//
// After the Google Benchmark cases, five pairs run in turns (QOR Sync, then rsync) and the median
// of their ratios is held against the goal: QOR Sync at most 0.35 of rsync's time; the run ends
// non-zero with a line that says so when it is missed. Memory: the plan holds one entry per file
// (its relative path, both sides' size and time, category, action and reason texts), about 270
// bytes an entry, so it grows in proportion to the files of the pair (some 27 MB for 100,000, some
// 270 MB for a million), where rsync streams its file list; the harness prints the heap the plan
// holds per entry as it measures it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "qorsync/engine/definitions.h"
#include "qorsync/engine/excludes.h"
#include "qorsync/engine/plan.h"
#include "qorsync/engine/runner.h"
#include "qorsync/engine/safe_copy.h"
#include "qorsync/engine/scan.h"

namespace {

namespace fs = std::filesystem;
const int kFiles = [] {
  const char* n = std::getenv("QOR_BENCH_FILES");
  return n && std::atoi(n) >= 1000 ? std::atoi(n) : 100000;
}();

// Builds the two trees once per process: 100 folders of 1,000 files on the left, the right a copy
// with every 100th file changed, every 100th (offset) removed and 1% more of its own.
struct Trees {
  fs::path root, left, right;
  Trees() {
    std::string tmpl = (fs::temp_directory_path() / "qorsync-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    left = root / "L";
    right = root / "R";
    for (int i = 0; i < kFiles; ++i) {
      fs::path rel = fs::path("d" + std::to_string(i / 1000)) / ("file" + std::to_string(i) + ".txt");
      if (i % 1000 == 0) {
        fs::create_directories(left / rel.parent_path());
        fs::create_directories(right / rel.parent_path());
      }
      std::string content = "content " + std::to_string(i);
      write(left / rel, content, 1700000000);
      if (i % 100 == 1) continue;  // removed on the right
      write(right / rel, i % 100 == 0 ? content + " changed" : content, 1700000000 + (i % 100 == 0 ? 60 : 0));
      if (i % 100 == 2)
        write(right / rel.parent_path() / ("extra" + std::to_string(i) + ".txt"), "x", 1700000000);
    }
  }
  ~Trees() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void write(const fs::path& p, const std::string& s, time_t mtime) {
    std::ofstream(p, std::ios::binary) << s;
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
  }
};

Trees& trees() {
  static Trees t;
  return t;
}

void BM_ScanAndCompare(benchmark::State& state) {
  Trees& t = trees();
  const qorsync::PatternList excludes = qorsync::default_excludes();
  std::size_t entries = 0;
  for (auto _ : state) {
    qorsync::PairPlan plan =
        qorsync::plan_pair(t.left.string(), t.right.string(), &excludes, "mirror", false);
    entries = plan.entries.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ScanAndCompare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsyncDryRun(benchmark::State& state) {
  Trees& t = trees();
  platform::ProcessSpec spec;
  spec.argv = {
      "rsync", "-an", "--delete", "--itemize-changes", t.left.string() + "/", t.right.string() + "/"};
  std::size_t lines = 0;
  for (auto _ : state) {
    platform::ProcessResult r = platform::run_process(spec);
    if (r.exit_code != 0) state.SkipWithError(("rsync failed: " + r.err_tail).c_str());
    lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_RsyncDryRun)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Trees& t = trees();
  const qorsync::PatternList excludes = qorsync::default_excludes();
  platform::ProcessSpec rsync;
  rsync.argv = {"rsync", "-an", "--delete", "--itemize-changes", t.left.string() + "/", t.right.string() + "/"};
  std::vector<double> ratios;
  for (int pair = 0; pair < 5; ++pair) {
    const double ours = seconds_of([&] {
      benchmark::DoNotOptimize(qorsync::plan_pair(t.left.string(), t.right.string(), &excludes, "mirror", false));
    });
    bool ok = true;
    const double theirs = seconds_of([&] { ok = platform::run_process(rsync).exit_code == 0; });
    if (!ok || theirs <= 0) {
      std::printf("rsync failed\n");
      return 1;
    }
    ratios.push_back(ours / theirs);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];

  // Large blocks come from mmap and are counted apart from the heap's own.
  auto heap = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t before = heap();
  std::size_t entries = 0, held = 0;
  {
    qorsync::PairPlan plan = qorsync::plan_pair(t.left.string(), t.right.string(), &excludes, "mirror", false);
    entries = plan.entries.size();
    held = heap() - before;
  }
  std::printf("\n%d files a side: QOR Sync / rsync -an --delete = %.3f (median of 5 pairs; goal at most 0.35)\n",
              kFiles, median);
  std::printf("the plan holds %.0f bytes of heap an entry (%zu entries, %.1f MiB)\n",
              entries ? static_cast<double>(held) / static_cast<double>(entries) : 0.0, entries,
              static_cast<double>(held) / (1024.0 * 1024.0));
  if (median > 0.35) {
    std::printf("GOAL MISSED: the comparison takes %.3f of rsync's dry run (goal at most 0.35)\n", median);
    return 1;
  }
  return 0;
}
