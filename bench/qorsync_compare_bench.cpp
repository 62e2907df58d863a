// Scan and compare of two trees of 100,000 small files, one side with 1% changed, 1% added and 1%
// removed, against rsync's dry run over the same trees (rsync -an --delete --itemize-changes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "qorsync/engine.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 100000;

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

}  // namespace

BENCHMARK_MAIN();
