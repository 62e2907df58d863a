// A mirror of 10,000 files of 1 KB and one file of 256 MB into an empty folder, timed against cp and
// rsync on the same trees, each with the same durability at the end of its run, in turns (five
// turns, each side into a fresh empty target with the disk flushed before its clock starts):
//   cp -a, then sync                    (the goal: QOR Sync within 1.2 times its time, judged on the
//                                        median of the turns' ratios)
//   rsync -a --delete, then sync        (reported for comparison)
//   rsync -a --delete --fsync           (reported for comparison)
//   QOR Sync through the real window    (compare, then the run with its progress window and message
//                                        pump; the run flushes its copies before it ends)
// Also reports the longest stall of the window's event loop while the runs went on. A closing line
// gives the ratio beside the goal; exits with 1 when it is missed, a run failed or the window could
// not be made (no display). Needs a display (xvfb-run). QOR_BENCH_SMALL, QOR_BENCH_BIG,
// QOR_BENCH_BIG_MB, QOR_BENCH_TURNS and QOR_BENCH_RATIO_PERCENT (120) change the trees, the turns and
// the goal; QOR_BENCH_RSYNC=0 leaves the rsync forms out; QOR_BENCH_ENGINE=1 times the engine alone
// (plan_pair and run_actions) instead of the window.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "bench/errored_cases.h"
#include "platform/process.h"
#include "qorsync/sync_tool.h"
#include "qorsync/window/sync_app.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long env_num(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run_ok(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  platform::ProcessResult r = platform::run_process(spec);
  if (r.exit_code != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err_tail.c_str());
  return r.exit_code == 0;
}

struct Source {
  fs::path root, left;
  Source() {
    std::string tmpl = (fs::temp_directory_path() / "qorsync-mirror-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    left = root / "L";
    long small = env_num("QOR_BENCH_SMALL", 10000), big = env_num("QOR_BENCH_BIG", 1);
    long big_mb = env_num("QOR_BENCH_BIG_MB", 256);
    std::string kb(1024, 'k');
    for (long i = 0; i < small; ++i) {
      fs::path p = left / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i) + ".bin");
      if (i % 1000 == 0) fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << kb;
    }
    std::string mb(1 << 20, 'B');
    for (long i = 0; i < big; ++i) {
      std::ofstream out(left / ("big" + std::to_string(i) + ".bin"), std::ios::binary);
      for (long m = 0; m < big_mb; ++m) {
        mb[0] = static_cast<char>(m);  // no two megabytes alike
        out << mb;
      }
    }
    std::printf("source: %ld files of 1 KB, %ld of %ld MB in %s\n", small, big, big_mb, left.c_str());
  }
  ~Source() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Times `run` into a fresh empty target; the disk is flushed before the clock starts, so no run
// pays for what the one before it left unwritten. The target is removed afterwards.
double timed(const Source& src, const char* name, const std::function<bool(const fs::path&)>& run) {
  fs::path target = src.root / name;
  fs::remove_all(target);
  fs::create_directories(target);
  ::sync();
  Clock::time_point start = Clock::now();
  bool ok = run(target);
  double took = seconds_since(start);
  // An outside judge: rsync finds nothing left to copy or delete.
  platform::ProcessSpec check;
  check.argv = {
      "rsync", "-an", "--delete", "--itemize-changes", src.left.string() + "/", target.string() + "/"};
  platform::ProcessResult r = platform::run_process(check);
  if (r.exit_code != 0 || r.out.find(">f") != std::string::npos ||
      r.out.find("*deleting") != std::string::npos) {
    std::fprintf(stderr, "%s: the target is not a mirror of the source:\n%.2000s\n", name, r.out.c_str());
    ok = false;
  }
  fs::remove_all(target);
  if (!ok) std::printf("%-34s %8.2f s  (FAILED)\n", name, took);
  std::fflush(stdout);
  return ok ? took : -1.0;
}

bool engine_mirror(const fs::path& left, const fs::path& target) {
  qorsync::PatternList excludes = qorsync::default_excludes();
  qorsync::PairPlan plan = qorsync::plan_pair(left.string(), target.string(), &excludes, "mirror", false);
  return qorsync::run_actions({plan}).errors.empty();
}

// The mirror as a user makes it: Compare, then the run with its progress window. The comparison the
// window makes after the run is not timed.
struct WindowMirror {
  tk::Interp interp;
  std::string win;
  qorsync::SyncApp* app = nullptr;
  double longest_stall_ms = 0;

  explicit WindowMirror(const fs::path& settings) {
    ::setenv("APPDATA", settings.c_str(), 1);
    win = qorsync::open_window(interp, std::string("."));
    app = qorsync::sync_app_of(interp, win);
  }
  ~WindowMirror() { interp.call({"destroy", win}); }

  bool operator()(const fs::path& left, const fs::path& target, Clock::time_point start, double* took) {
    app->pairs[0]->left->set(left.string());
    app->pairs[0]->right->set(target.string());
    app->_compare_clicked();
    interp.run_until([&] { return !app->busy; }, std::chrono::hours(1));
    std::vector<qorsync::PairPlan> plan = app->entries_by_pair;
    std::int64_t n = 0;
    for (const auto& e : plan.at(0).entries)
      n += e.action != qorsync::A_NONE;
    app->_start_manual_sync(std::move(plan), n);
    // A 5 ms heartbeat on the event loop: its longest gap is the longest stretch the window did not
    // answer, the pump's ticks included.
    bool beating = true, stop = false;
    Clock::time_point last = Clock::now();
    std::function<void()> beat = [&] {
      Clock::time_point now = Clock::now();
      longest_stall_ms =
          std::max(longest_stall_ms, std::chrono::duration<double, std::milli>(now - last).count() - 5.0);
      last = now;
      if (stop) {
        beating = false;
        return;
      }
      interp.after(5, beat);
    };
    interp.after(5, beat);
    interp.run_until([&] { return !app->_pm; }, std::chrono::hours(1));  // the run has ended
    *took = seconds_since(start);
    stop = true;
    interp.run_until([&] { return !beating && !app->busy; }, std::chrono::hours(1));  // the re-compare
    return true;
  }
};

// The median of `v` (the mean of the two middle values of an even count).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  const double ratio = static_cast<double>(env_num("QOR_BENCH_RATIO_PERCENT", 120)) / 100.0;
  const bool engine_only = env_num("QOR_BENCH_ENGINE", 0) != 0;
  // The rsync forms (the --fsync one takes minutes on a slow disk) are left out with QOR_BENCH_RSYNC=0.
  const bool with_rsync = env_num("QOR_BENCH_RSYNC", 1) != 0;
  const long turns = std::max(1L, env_num("QOR_BENCH_TURNS", 5));
  Source src;
  std::unique_ptr<WindowMirror> window;
  if (!engine_only) {
    try {
      window = std::make_unique<WindowMirror>(src.root / "settings");
    } catch (const std::exception& e) {
      return qor::bench::not_measured(std::string("the mirror through the window (QOR_BENCH_ENGINE=1 runs the "
                                                  "engine alone): ") +
                                      e.what());
    }
  }
  std::vector<double> cp, plain, fsynced, ours, to_cp, to_plain, to_fsynced;
  for (long turn = 0; turn < turns; ++turn) {
    // cp into the empty target itself (the target's contents), as the others fill it.
    const double c = timed(src, "cp -a; sync", [&](const fs::path& t) {
      return run_ok({"cp", "-a", "-T", src.left.string(), t.string()}) && run_ok({"sync"});
    });
    double o = -1;
    if (engine_only) {
      o = timed(src, "QOR Sync engine", [&](const fs::path& t) { return engine_mirror(src.left, t); });
    } else {
      // The window's own clock stops when the run ends; the re-compare after it is not counted.
      double took = 0;
      const double whole = timed(src, "QOR Sync window (compare + run)",
                                 [&](const fs::path& t) { return (*window)(src.left, t, Clock::now(), &took); });
      o = whole < 0 ? -1 : took;
    }
    const double p = !with_rsync ? 1 : timed(src, "rsync -a --delete; sync", [&](const fs::path& t) {
      return run_ok({"rsync", "-a", "--delete", src.left.string() + "/", t.string() + "/"}) && run_ok({"sync"});
    });
    const double f = !with_rsync ? 1 : timed(src, "rsync -a --delete --fsync", [&](const fs::path& t) {
      return run_ok({"rsync", "-a", "--delete", "--fsync", src.left.string() + "/", t.string() + "/"});
    });
    if (c <= 0 || o <= 0 || p <= 0 || f <= 0) {
      std::printf("FAILED: a run of turn %ld failed\n", turn + 1);
      return 1;
    }
    cp.push_back(c), ours.push_back(o), plain.push_back(p), fsynced.push_back(f);
    to_cp.push_back(o / c), to_plain.push_back(o / p), to_fsynced.push_back(o / f);
    std::printf("turn %ld: cp -a; sync %.2f s, QOR Sync %.2f s (%.2fx)", turn + 1, c, o, o / c);
    if (with_rsync) std::printf(", rsync; sync %.2f s, rsync --fsync %.2f s", p, f);
    std::printf("\n");
    std::fflush(stdout);
  }
  const double judged = median(to_cp);
  std::printf("\nmedians of %ld turns: cp -a; sync %.2f s, QOR Sync %.2f s\n", turns, median(cp), median(ours));
  if (with_rsync) {
    std::printf("QOR Sync / (rsync; sync)    = %.2f (rsync %.2f s)\n", median(to_plain), median(plain));
    std::printf("QOR Sync / (rsync --fsync)  = %.2f (rsync %.2f s)\n", median(to_fsynced), median(fsynced));
  }
  if (window) std::printf("longest window stall        = %.0f ms\n", window->longest_stall_ms);
  const bool met = judged <= ratio;
  std::printf("%s: QOR Sync / (cp -a; sync) = %.2f, the median of the turns' ratios (goal at most %.2f)\n",
              met ? "GOAL MET" : "GOAL MISSED", judged, ratio);
  return met ? 0 : 1;
}
