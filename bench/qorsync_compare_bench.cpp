// Scan and compare of two trees of small files (100,000 a side, or QOR_BENCH_FILES), one side with 1%
// changed, 1% added and 1% removed, against rsync's dry run over the same trees
// (rsync -an --delete --itemize-changes).
//
// After the Google Benchmark cases, five pairs run in turns (QOR Sync, then rsync) and the median
// of their ratios is held against the goal: QOR Sync at most 0.25 of rsync's time. Memory: the
// comparison runs once more in a process of its own (this program started again), which reports how
// much its peak resident memory grew over what it held before the comparison, per entry of the
// plan; the goal is at most 150 bytes an entry (rsync's dry run streams its file list: its peak is
// printed beside). The run ends non-zero, with a line that says which, when a goal is missed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/errored_cases.h"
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

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(std::string(field) + ":", 0) == 0)
      return std::stoull(line.substr(line.find(':') + 1)) * 1024;
  }
  return 0;
}

// The child's part: one comparison, then "<rss before> <peak rss> <entries>" on stdout.
int measure_plan(const char* left, const char* right) {
  const qorsync::PatternList excludes = qorsync::default_excludes();
  // A first comparison of two small folders brings in what any comparison needs once (the code's
  // pages, the scan threads' stacks and heaps), so what is measured is what the entries take.
  {
    std::string tmpl = (fs::temp_directory_path() / "qorsync-bench-warm-XXXXXX").string();
    const fs::path warm = ::mkdtemp(tmpl.data());
    for (const char* side : {"L", "R"}) {
      fs::create_directories(warm / side / "sub");
      Trees::write(warm / side / "sub" / "a.txt", side, 1700000000);
    }
    benchmark::DoNotOptimize(
        qorsync::plan_pair((warm / "L").string(), (warm / "R").string(), &excludes, "mirror", false));
    std::error_code ec;
    fs::remove_all(warm, ec);
  }
  const std::size_t before = status_bytes("VmRSS");
  std::size_t entries = 0;
  {
    qorsync::PairPlan plan = qorsync::plan_pair(left, right, &excludes, "mirror", false);
    entries = plan.entries.size();
    benchmark::DoNotOptimize(plan);
  }
  std::printf("%zu %zu %zu\n", before, status_bytes("VmHWM"), entries);
  return 0;
}

// Runs argv to its end; gives its standard output and its peak resident memory in bytes, when asked.
bool run_measured(const std::vector<std::string>& argv, std::string* out, long* peak) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  posix_spawn_file_actions_adddup2(&acts, fds[1], 1);
  posix_spawn_file_actions_addclose(&acts, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, args[0], &acts, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acts);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return false;
  }
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) return false;
  if (out) *out = std::move(text);
  // wait4's figure is the largest of the process and of the processes it waited for (rsync runs two
  // or three).
  if (peak) *peak = ru.ru_maxrss * 1024;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// rsync's dry run started from a small process: a process started from a large one would report
// that one's resident memory as its own peak (Linux keeps it through exec). Prints the peak in bytes.
int measure_rsync(const char* left, const char* right) {
  long peak = 0;
  if (!run_measured({"rsync", "-an", "--delete", "--itemize-changes", std::string(left) + "/",
                     std::string(right) + "/"},
                    nullptr, &peak))
    return 1;
  std::printf("%ld\n", peak);
  return 0;
}

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure-plan") return measure_plan(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--measure-rsync") return measure_rsync(argv[2], argv[3]);
  qor::bench::ErrorNotingReporter reporter;
  if (!qor::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const int errored = qor::bench::errored_status(reporter);

  Trees& t = trees();
  const qorsync::PatternList excludes = qorsync::default_excludes();
  platform::ProcessSpec rsync;
  rsync.argv = {
      "rsync", "-an", "--delete", "--itemize-changes", t.left.string() + "/", t.right.string() + "/"};
  std::vector<double> ratios;
  for (int pair = 0; pair < 5; ++pair) {
    const double ours = seconds_of([&] {
      benchmark::DoNotOptimize(
          qorsync::plan_pair(t.left.string(), t.right.string(), &excludes, "mirror", false));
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

  // Memory, each in a process of its own: the comparison (this program again), then rsync.
  std::string report;
  if (!run_measured({"/proc/self/exe", "--measure-plan", t.left.string(), t.right.string()}, &report,
                    nullptr)) {
    std::printf("the comparison's own process failed\n");
    return 1;
  }
  std::size_t before = 0, peak = 0, entries = 0;
  std::istringstream(report) >> before >> peak >> entries;
  long rsync_peak = 0;
  if (run_measured({"/proc/self/exe", "--measure-rsync", t.left.string(), t.right.string()}, &report,
                   nullptr))
    rsync_peak = std::atol(report.c_str());
  const double per_entry = entries ? static_cast<double>(peak - before) / static_cast<double>(entries) : 0.0;
  constexpr double kTimeGoal = 0.25, kBytesGoal = 150;
  std::printf(
      "\n%d files a side: QOR Sync / rsync -an --delete = %.3f (median of 5 pairs; goal at most %.2f)\n",
      kFiles, median, kTimeGoal);
  std::printf(
      "the comparison's peak resident memory grows %.0f bytes an entry (goal at most %.0f; %zu entries, "
      "%.1f MiB; rsync's dry run peaks at %.1f MiB)\n",
      per_entry, kBytesGoal, entries, static_cast<double>(peak - before) / (1024.0 * 1024.0),
      static_cast<double>(rsync_peak) / (1024.0 * 1024.0));
  int code = 0;
  if (median > kTimeGoal) {
    std::printf("GOAL MISSED: the comparison takes %.3f of rsync's dry run (goal at most %.2f)\n", median,
                kTimeGoal);
    code = 1;
  }
  if (per_entry > kBytesGoal) {
    std::printf("GOAL MISSED: the comparison holds %.0f bytes an entry at its peak (goal at most %.0f)\n",
                per_entry, kBytesGoal);
    code = 1;
  }
  return code || errored;
}
