// The action runner on real folder trees: mirror runs judged by rsync and diff, progress and
// cancelling, failures, stale plans, and folders the left side cannot see into.
#include "qorsync/engine/runner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "qorsync/engine/definitions.h"
#include "qorsync/engine/excludes.h"
#include "qorsync/engine/plan.h"
#include "qorsync/engine/safe_copy.h"
#include "qorsync/engine/scan.h"
#include "qorsync/engine/tests/run_fixture.h"
#include "qorsync/engine/tests/tree_fixture.h"

namespace qorsync {
namespace {

using testing::files_below;
using testing::put;
using testing::rels_with;
using testing::run;
using testing::slurp;
using testing::T0;
using qor::test::TempDir;
namespace fs = std::filesystem;

// What rsync would copy and delete to make R a mirror of L (files only; folders are not synced).
std::pair<std::set<std::string>, std::set<std::string>> rsync_plan(const fs::path& L, const fs::path& R,
                                                                   const std::vector<std::string>& excludes) {
  std::vector<std::string> argv = {"rsync", "-rtn", "--delete", "--modify-window=2", "--itemize-changes"};
  for (const std::string& x : excludes)
    argv.push_back("--exclude=" + x);
  argv.push_back(L.string() + "/");
  argv.push_back(R.string() + "/");
  auto r = run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  std::set<std::string> copies, deletions;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(">f", 0) == 0) copies.insert(line.substr(12));
    if (line.rfind("*deleting", 0) == 0) {
      std::string path = line.substr(line.find_first_not_of(' ', 9));
      if (path.back() != '/') deletions.insert(path);
    }
  }
  return {copies, deletions};
}

// rsync writes a newline in a name as "\#012".
std::set<std::string> as_rsync_names(const std::set<std::string>& rels) {
  std::set<std::string> out;
  for (std::string s : rels) {
    for (std::size_t at; (at = s.find('\n')) != std::string::npos;)
      s.replace(at, 1, "\\#012");
    out.insert(s);
  }
  return out;
}

// ---- Child processes --------------------------------------------------------------------------
// Some tests start this program again as a child (run_fixture.h) to do, in the folder they name:
//   locked-mirror  a mirror of L onto R; prints how many entries the plan held back, how many of
//                  those still had an action, and the number of errors (run as an ordinary user)
//   mirror         a mirror of L onto R that writes one line to stdout for every progress report
//                  (killed at random moments)
int child_main(const std::string& what, const fs::path& dir) {
  std::string L = (dir / "L").string(), R = (dir / "R").string();
  if (what == "locked-mirror") {
    PairPlan plan = plan_pair(L, R, nullptr, "mirror", true);
    int held = 0, unplanned = 0;
    for (const SyncEntry& e : plan.entries) {
      if (e.blocked.empty()) continue;
      ++held;
      unplanned += e.action != A_NONE;
    }
    SyncRunResult r = run_actions({plan});
    std::printf("held: %d, unplanned: %d, errors: %zu\n", held, unplanned, r.errors.size());
    return 0;
  }
  if (what == "mirror") {
    PairPlan plan = plan_pair(L, R, nullptr, "mirror", false);
    ::write(1, "planned\n", 8);
    run_actions({plan}, [](const SyncProgress&) { (void)!::write(1, "\n", 1); });
    return 0;
  }
  return 2;
}

const bool child_done = testing::run_child_if_asked(child_main);

TEST(SyncMirror, PlanAgreesWithRsyncAndRunLeavesEqualTrees) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(L / "only-left.txt", "left", T0);
  put(L / "a" / "b" / "deep.txt", "deep", T0);
  put(L / "with space.txt", "s", T0);
  put(L / "\u00fcn\u00efcode.txt", "u", T0);
  put(L / "new\nline.txt", "n", T0);
  put(L / "back\\slash.txt", "b", T0);
  put(L / "-leading.txt", "-", T0);
  put(L / "..\\..\\x" / "escape.txt", "e", T0);
  put(L / "newer-left.txt", "abc", T0 + 10);
  put(R / "newer-left.txt", "abcdef", T0);
  put(L / "newer-right.txt", "abc", T0);
  put(R / "newer-right.txt", "xyz", T0 + 30);
  put(L / "conflict.txt", "abc", T0);
  put(R / "conflict.txt", "abcd", T0);
  put(L / "same.txt", "same", T0);
  put(R / "same.txt", "same", T0 + 1);
  put(R / "only-right.txt", "r", T0);
  put(R / "a" / "stale.txt", "old", T0);
  put(L / "cache" / "skip.bin", "x", T0);
  put(R / "cache" / "keep.bin", "y", T0);
  const PatternList excludes = {"cache"};

  PairPlan plan = plan_pair(L.string(), R.string(), &excludes, "mirror", false);
  auto [copies, deletions] = rsync_plan(L, R, excludes);
  EXPECT_EQ(as_rsync_names(rels_with(plan, A_L2R)), copies);
  EXPECT_EQ(as_rsync_names(rels_with(plan, A_DELR)), deletions);
  EXPECT_EQ(rels_with(plan, A_DELR), (std::set<std::string>{"a/stale.txt", "only-right.txt"}));

  SyncRunResult result = run_actions({plan});
  EXPECT_TRUE(result.errors.empty()) << result.errors.front().first << ": " << result.errors.front().second;
  EXPECT_EQ(result.done, static_cast<std::int64_t>(copies.size() + deletions.size()));

  auto diff = run({"diff", "-r", "-x", "cache", L.string(), R.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out;
  auto [copies_after, deletions_after] = rsync_plan(L, R, excludes);
  EXPECT_TRUE(copies_after.empty());
  EXPECT_TRUE(deletions_after.empty());
  for (const SyncEntry& e : compare(L.string(), R.string(), &excludes))
    EXPECT_EQ(e.category, "equal") << e.rel;
  // The odd names stayed inside the pair, under their own names.
  EXPECT_EQ(slurp(R / "..\\..\\x" / "escape.txt"), "e");
  EXPECT_EQ(files_below(tmp.path()).count("x/escape.txt"), 0u);
  EXPECT_EQ(slurp(R / "cache" / "keep.bin"), "y");
}

// A run of more files than one flush takes at a time: the batches written while the one before is
// flushed and renamed all arrive, the old files they replace and the ones the mirror deletes among
// them, and no temporary is left. Judged by rsync comparing contents.
TEST(SyncMirror, ARunOfSeveralBatchesPutsEveryFileInPlace) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  const int files = 5003;
  for (int i = 0; i < files; ++i) {
    const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    put(L / rel, "new " + std::to_string(i), T0 + 100);
    if (i % 4 == 0) put(R / rel, "old", T0);
    if (i % 50 == 0) put(R / ("d" + std::to_string(i % 7)) / ("gone" + std::to_string(i) + ".txt"), "x", T0);
  }
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  const std::int64_t actions = files + (files + 49) / 50;
  std::int64_t last_done = 0;
  SyncRunResult result = run_actions({plan}, [&](const SyncProgress& p) { last_done = p.files_done; });
  ASSERT_TRUE(result.errors.empty()) << result.errors.front().first << ": " << result.errors.front().second;
  EXPECT_EQ(result.done, actions);
  EXPECT_EQ(last_done, actions);
  auto check = run({"rsync", "-rcn", "--delete", "--itemize-changes", L.string() + "/", R.string() + "/"});
  EXPECT_EQ(check.exit_code, 0) << check.err_tail;
  EXPECT_EQ(check.out, "");
  for (const std::string& f : files_below(R))
    EXPECT_FALSE(f.ends_with(".qstmp")) << f;
}

// Starts this program as the "mirror" child over `dir`, waits for its plan and for `reports` of its
// progress reports (or its end), then for `extra_us` more, and kills it with SIGKILL. Returns the
// wait status.
int mirror_killed_after(const fs::path& dir, int reports, int extra_us) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  ::posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text = {"QORSYNC_CHILD=mirror", "QORSYNC_DIR=" + dir.string()};
  std::vector<char*> env;
  for (std::string& e : env_text)
    env.push_back(e.data());
  for (char** e = environ; *e; ++e)
    env.push_back(*e);
  env.push_back(nullptr);
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (spawned != 0) {
    ::close(pipefd[0]);
    return -1;
  }
  // The plan's line, then one line per report; the wait ends early when the child ends.
  int lines = 0;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines < reports + 1 && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{pipefd[0], POLLIN, 0};
    if (::poll(&pfd, 1, 1000) <= 0) continue;
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    lines += static_cast<int>(std::count(buf, buf + n, '\n'));
  }
  if (extra_us > 0) ::usleep(static_cast<useconds_t>(extra_us));  // a moment within the next copies
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipefd[0]);
  return status;
}

// Killed at random moments of a mirror run, the target never holds a partly written file under a
// final name and never loses an old file that the mirror keeps: every file there is whole, either
// the old one or the new one. Judged by Python's filecmp, byte by byte, and by rsync at the end.
TEST(SyncMirror, KilledAtRandomMomentsLeavesOnlyWholeFiles) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R", old = tmp / "old";
  std::mt19937 rng(std::random_device{}());
  int files = 0;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 80; ++f, ++files) {
      std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".bin";
      std::string content(static_cast<std::size_t>(rng() % 20000), static_cast<char>('a' + f % 26));
      put(L / rel, content, T0 + 100);
      if (f % 3 == 0) put(old / rel, "old " + rel, T0);   // overwritten by the mirror
      if (f % 3 == 1) put(old / rel, content, T0 + 100);  // equal: left alone
    }
    put(old / ("d" + std::to_string(d)) / "extra.txt", "deleted by the mirror", T0);
  }
  for (int b = 0; b < 3; ++b) {
    std::string rel = "big" + std::to_string(b) + ".bin";
    put(L / rel, std::string(48u << 20, static_cast<char>('0' + b)), T0 + 100);
    put(old / rel, "old big file", T0);
  }
  const int actions = 12 * 27 + 12 * 26 + 12 + 3;  // copies of new and changed files, deletions
  const char* judge = R"PY(
import filecmp, os, sys
left, right, old = sys.argv[1:4]
bad = []
for base, dirs, names in os.walk(right):
    for n in names:
        full = os.path.join(base, n)
        rel = os.path.relpath(full, right)
        if n.endswith(".qstmp"):
            continue
        was = [p for p in (os.path.join(left, rel), os.path.join(old, rel)) if os.path.isfile(p)]
        if not any(filecmp.cmp(full, p, shallow=False) for p in was):
            bad.append("not whole: " + rel)
for base, dirs, names in os.walk(old):
    for n in names:
        rel = os.path.relpath(os.path.join(base, n), old)
        if os.path.exists(os.path.join(left, rel)) and not os.path.isfile(os.path.join(right, rel)):
            bad.append("lost: " + rel)
print("\n".join(bad) if bad else "ok")
)PY";
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    fs::remove_all(R);
    ASSERT_EQ(run({"cp", "-a", old.string(), R.string()}).exit_code, 0);
    // Every other round dies while the large files (first in the plan) are being written.
    bool early = round % 2 == 0;
    int reports = static_cast<int>(early ? rng() % 3 : rng() % (actions + 1));
    int extra_us = static_cast<int>(rng() % (early ? 40000 : 4000));
    SCOPED_TRACE("killed after " + std::to_string(reports) + " reports and " + std::to_string(extra_us) +
                 " us more");
    int status = mirror_killed_after(tmp.path(), reports, extra_us);
    ASSERT_NE(status, -1);
    killed += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    auto verdict = run({"python3", "-c", judge, L.string(), R.string(), old.string()});
    ASSERT_EQ(verdict.exit_code, 0) << verdict.err_tail;
    EXPECT_EQ(verdict.out, "ok\n");
  }
  EXPECT_GT(killed, 6);  // most rounds end in the middle of the run

  // The next run finishes the job: after it the leftovers of the dead run can be cleaned away, and
  // rsync finds nothing to copy or delete, comparing contents.
  SyncRunResult r = run_actions({plan_pair(L.string(), R.string(), nullptr, "mirror", false)});
  EXPECT_TRUE(r.errors.empty());
  for (const std::string& f : files_below(R)) {
    if (f.ends_with(".qstmp")) put(R / f, "", T0);  // old enough to count as a leftover
  }
  cleanup_qstmp(R.string());
  auto check = run({"rsync", "-rcn", "--delete", "--itemize-changes", L.string() + "/", R.string() + "/"});
  EXPECT_EQ(check.exit_code, 0) << check.err_tail;
  EXPECT_EQ(check.out, "");
}

// Makes or removes root/seg/seg/.../name, `depth` folders deep, one folder at a time, so the whole
// path may be longer than the system's limit for one path.
void deep_file(const fs::path& root, int depth, const std::string& seg, const std::string& content,
               bool remove) {
  std::vector<int> fds{::open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < depth; ++i) {
    if (!remove) ::mkdirat(fds.back(), seg.c_str(), 0755);
    int fd = ::openat(fds.back(), seg.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  if (remove) {
    ::unlinkat(fds.back(), "deep.txt", 0);
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
      ::close(fds[i]);
      ::unlinkat(fds[i - 1], seg.c_str(), AT_REMOVEDIR);
    }
  } else {
    int fd = ::openat(fds.back(), "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    for (std::size_t i = 1; i < fds.size(); ++i)
      ::close(fds[i]);
  }
  ::close(fds[0]);
}

TEST(SyncMirror, PathsLongerThanTheSystemLimit) {
  TempDir tmp;
  const std::string seg(250, 'd');
  const int depth = 18;  // about 4,500 bytes below the root
  fs::create_directories(tmp / "L");
  fs::create_directories(tmp / "R");
  deep_file(tmp / "L", depth, seg, "far down", false);
  PairPlan plan = plan_pair((tmp / "L").string(), (tmp / "R").string(), nullptr, "mirror", false);
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_GT(plan.entries[0].rel.size(), 4096u);
  SyncRunResult r = run_actions({plan});
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().second;
  std::vector<SyncEntry> again = compare((tmp / "L").string(), (tmp / "R").string());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].category, "equal");
  deep_file(tmp / "L", depth, seg, "", true);
  deep_file(tmp / "R", depth, seg, "", true);
}

struct Recorder {
  std::vector<SyncProgress> reports;
  int cancel_calls = 0;
  ProgressFn progress() {
    return [this](const SyncProgress& p) { reports.push_back(p); };
  }
};

TEST(SyncRunner, TotalsProgressAndPairIndex) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(L / "x" / "one.bin", std::string(100, '1'));
  put(R / "two.bin", std::string(300, '2'));
  put(R / "gone.txt", "g");
  fs::create_directories(L);
  auto plan = [&](const char* mode) { return plan_pair(L.string(), R.string(), nullptr, mode, false); };
  PairPlan twoway = plan("twoway");  // gone.txt r2l, two.bin r2l, x/one.bin l2r
  twoway.entries[0].action = A_DELR;
  PairPlan idle{L.string(), R.string(), {}, {}, {}};
  Recorder rec;
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  SyncRunResult r = run_actions({twoway, idle, PairPlan{}}, rec.progress());
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.done, 3);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(rec.reports.size(), 3u);
  const std::int64_t want_bytes[] = {0, 300, 400};
  const char* want_rel[] = {"gone.txt", "two.bin", "x/one.bin"};
  for (int i = 0; i < 3; ++i) {
    const SyncProgress& p = rec.reports[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.pi, 0);
    EXPECT_EQ(p.npairs, 3);
    EXPECT_EQ(p.pair_done, i + 1);
    EXPECT_EQ(p.pair_total, 3);
    EXPECT_EQ(p.files_done, i + 1);
    EXPECT_EQ(p.files_total, 3);
    EXPECT_EQ(p.bytes_done, want_bytes[i]);
    EXPECT_EQ(p.bytes_total, 400);
    EXPECT_EQ(p.rel, want_rel[i]);
    if (took < 0.4) {
      EXPECT_EQ(p.speed, 0.0);
    }
  }
  EXPECT_FALSE(fs::exists(R / "gone.txt"));
  EXPECT_EQ(slurp(L / "two.bin"), std::string(300, '2'));
  EXPECT_EQ(slurp(R / "x" / "one.bin"), std::string(100, '1'));

  // A pair without actions makes no report, so pi jumps while npairs counts every pair.
  put(L / "late.txt", "l");
  Recorder rec2;
  run_actions({idle, PairPlan{}, plan("mirror")}, rec2.progress());
  ASSERT_EQ(rec2.reports.size(), 1u);
  EXPECT_EQ(rec2.reports[0].pi, 2);
  EXPECT_EQ(rec2.reports[0].npairs, 3);
}

TEST(SyncRunner, CancelIsAskedBeforeEveryEntry) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  for (const char* n : {"a", "b", "c"})
    put(L / n, n);
  put(L / "same", "s", T0);
  put(R / "same", "s", T0);
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  ASSERT_EQ(plan.entries.size(), 4u);

  int asked = 0;
  SyncRunResult none = run_actions({plan}, nullptr, [&] {
    ++asked;
    return true;
  });
  EXPECT_EQ(none.done, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(R / "a"));

  bool stop = false;
  asked = 0;
  SyncRunResult one = run_actions(
      {plan}, [&](const SyncProgress&) { stop = true; },
      [&] {
        ++asked;
        return stop;
      });
  EXPECT_EQ(one.done, 1);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(fs::exists(R / "a"));
  EXPECT_FALSE(fs::exists(R / "b"));

  PairPlan quiet = plan;
  for (SyncEntry& e : quiet.entries)
    e.action = A_NONE;
  asked = 0;
  Recorder rec;
  SyncRunResult idle = run_actions({quiet, PairPlan{}}, rec.progress(), [&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(idle.done, 0);
  EXPECT_EQ(asked, 4);
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(run_actions({}).done, 0);
}

TEST(SyncRunner, FailuresAreListedAndTheRunGoesOn) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(L / "ok.txt", "ok");
  fs::create_directories(R);
  PairPlan plan{L.string(), R.string(), {}, {}, {}};
  plan.entries = {
      {"already-gone.txt", std::nullopt, FileStat{1, 0}, "right_only", A_DELR, ""},
      {"no-left-details.txt", std::nullopt, FileStat{5, 0}, "right_only", A_L2R, ""},
      {"ok.txt", FileStat{2, 0}, std::nullopt, "left_only", A_L2R, ""},
      {"vanished.txt", FileStat{50, 0}, std::nullopt, "left_only", A_L2R, ""},
      {"weird.txt", FileStat{1, 0}, std::nullopt, "left_only", "sideways", ""},
      {"a-folder", std::nullopt, FileStat{4096, 0}, "right_only", A_DELR, ""},
  };
  fs::create_directories(R / "a-folder");
  Recorder rec;
  SyncRunResult r = run_actions({plan}, rec.progress());
  EXPECT_EQ(r.done, 6);
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].first, "no-left-details.txt");
  EXPECT_EQ(r.errors[1].first, "vanished.txt");
  EXPECT_EQ(r.errors[2].first, "a-folder");  // the runner never deletes a folder
  EXPECT_NE(r.errors[2].second.find("Is a directory"), std::string::npos) << r.errors[2].second;
  EXPECT_TRUE(fs::is_directory(R / "a-folder"));
  EXPECT_NE(r.errors[1].second.find((L / "vanished.txt").string()), std::string::npos) << r.errors[1].second;
  EXPECT_EQ(rec.reports.back().bytes_total, 52);
  EXPECT_EQ(rec.reports.back().bytes_done, 52);
  EXPECT_EQ(slurp(R / "ok.txt"), "ok");
}

// Two pairs of one run that write the same target: the second waits until the first copy is in
// place (no deadlock on the run's own batch), then finds the target changed since its comparison.
TEST(SyncRunner, PairsSharingATargetTakeTurns) {
  TempDir tmp;
  fs::path L1 = tmp / "L1", L2 = tmp / "L2", R = tmp / "R";
  for (int i = 0; i < 5; ++i)
    put(L1 / ("n" + std::to_string(i)), "first");
  put(L1 / "x.txt", "from the first pair");
  put(L2 / "x.txt", "from the second pair");
  fs::create_directories(R);
  PairPlan one = plan_pair(L1.string(), R.string(), nullptr, "mirror", false);
  PairPlan two = plan_pair(L2.string(), R.string(), nullptr, "update", false);
  SyncRunResult r = run_actions({one, two});
  EXPECT_EQ(r.done, 7);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].first, "x.txt");
  EXPECT_NE(r.errors[0].second.find("changed since the comparison"), std::string::npos) << r.errors[0].second;
  EXPECT_EQ(slurp(R / "x.txt"), "from the first pair");
  auto diff = run({"diff", "-r", L1.string(), R.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out;
}

// A file changed after the comparison is neither deleted nor overwritten by the stale plan.
TEST(SyncRunner, StalePlanLeavesChangedFilesAlone) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(R / "extra.txt", "planned for deletion", T0);
  put(L / "doc.txt", "left", T0 + 100);
  put(R / "doc.txt", "right", T0);
  put(L / "plain.txt", "p", T0 + 100);
  put(R / "plain.txt", "q", T0);
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  put(R / "extra.txt", "edited after the comparison", T0 + 500);
  put(R / "doc.txt", "also edited", T0 + 600);
  SyncRunResult r = run_actions({plan});
  ASSERT_EQ(r.errors.size(), 2u);
  for (auto& [rel, msg] : r.errors)
    EXPECT_NE(msg.find("changed since the comparison"), std::string::npos) << msg;
  EXPECT_EQ(slurp(R / "extra.txt"), "edited after the comparison");
  EXPECT_EQ(slurp(R / "doc.txt"), "also edited");
  EXPECT_EQ(slurp(R / "plain.txt"), "p");
}

// A name that is a file on one side and a folder on the other. The plan's deletions below the folder
// run before the copy onto its name, and the emptied folder goes; the other way round the file's
// deletion comes first. A folder left empty by an earlier run is removed too; one that holds a file
// the plan does not delete stays, and the copy fails with a message that says why. Judged by diff -r
// and by what rsync would still copy or delete; a second comparison finds every file equal.
TEST(SyncMirror, FileAndFolderSwapPlaces) {
  struct Case {
    const char* name;
    std::vector<std::string> left, right;  // files to make; a name ending in "/" is an empty folder
    PatternList excludes;
    bool ok = true;
  };
  const Case cases[] = {
      {"file over folder", {"notes", "notes.txt", "notes-a"}, {"notes/a.txt", "notes/sub/b.txt", "notes.txt"}},
      {"folder over file", {"notes/a.txt", "notes/sub/b.txt", "notes-a"}, {"notes", "notes-a"}},
      {"deeper", {"x/notes"}, {"x/notes/deep/er/c.txt", "x/notes/d.txt", "x/notes0"}},
      {"folder left empty before", {"notes"}, {"notes/", "notes/empty/"}},
      {"folder holds an excluded file", {"notes"}, {"notes/keep.bin", "notes/a.txt"}, {"keep.bin"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path L = tmp / "L", R = tmp / "R";
    auto make = [](const fs::path& root, const std::vector<std::string>& names) {
      fs::create_directories(root);
      for (const std::string& n : names) {
        if (n.ends_with("/")) {
          fs::create_directories(root / n);
        } else {
          put(root / n, "content of " + n, T0);
        }
      }
    };
    make(L, c.left);
    make(R, c.right);
    for (int run_no = 0; run_no < 2; ++run_no) {
      SCOPED_TRACE("run " + std::to_string(run_no + 1));
      std::vector<SyncProgress> reports;
      PairPlan plan = plan_pair(L.string(), R.string(), &c.excludes, "mirror", false);
      SyncRunResult r = run_actions({plan}, [&](const SyncProgress& p) { reports.push_back(p); });
      std::int64_t actions = 0;
      for (const SyncEntry& e : plan.entries)
        actions += e.action != A_NONE;
      EXPECT_EQ(r.done, actions);
      ASSERT_EQ(reports.size(), static_cast<std::size_t>(actions));
      for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i].files_done, static_cast<std::int64_t>(i + 1));
      if (!c.ok) {
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].first, "notes");
        EXPECT_NE(r.errors[0].second.find("not empty"), std::string::npos) << r.errors[0].second;
        EXPECT_EQ(r.errors[0].second.find(".qstmp"), std::string::npos) << r.errors[0].second;
        EXPECT_EQ(files_below(R), std::set<std::string>{"notes/keep.bin"});
        continue;
      }
      EXPECT_TRUE(r.errors.empty()) << r.errors.front().first << ": " << r.errors.front().second;
      auto diff = run({"diff", "-r", L.string(), R.string()});
      EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err_tail;
      auto [copies, deletions] = rsync_plan(L, R, {});
      EXPECT_TRUE(copies.empty()) << *copies.begin();
      EXPECT_TRUE(deletions.empty()) << *deletions.begin();
      for (const SyncEntry& e : compare(L.string(), R.string()))
        EXPECT_EQ(e.category, "equal") << e.rel;
    }
  }
}

// A file written to while it is copied: what was read is neither its old nor its new contents, so it
// is not put in place and the old target stays; a later run copies the settled file. Written in
// place with the same size and a time within the comparison's tolerance, a torn copy would otherwise
// pass as equal for good. cmp is the judge.
TEST(SyncRunner, SourceChangedWhileCopiedIsNotPutInPlace) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  const std::string before(1 << 16, 'a');
  struct Case {
    const char* name;
    bool grow;  // appended to, or rewritten in place with the same size
  };
  const Case cases[] = {{"appended.log", true}, {"rewritten.db", false}};
  for (const Case& c : cases) {
    put(L / c.name, before, T0 + 100);
    put(R / c.name, "old target", T0);
  }
  put(L / "quiet.txt", "q", T0 + 100);
  fs::create_directories(R);
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  _test_after_contents = [&](const std::string& rel) {
    for (const Case& c : cases) {
      if (rel != c.name) continue;
      int fd = ::open((L / c.name).c_str(), O_WRONLY | (c.grow ? O_APPEND : 0));
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "zz", 2), 2);
      ::close(fd);
      ::utimensat(AT_FDCWD, (L / c.name).c_str(), nullptr, 0);
      if (!c.grow) put(L / c.name, std::string(1 << 16, 'b'), T0 + 101);
    }
  };
  SyncRunResult r = run_actions({plan});
  _test_after_contents = nullptr;
  EXPECT_EQ(r.done, 3);
  std::set<std::string> failed;
  for (auto& [rel, msg] : r.errors) {
    failed.insert(rel);
    EXPECT_NE(msg.find("changed while it was copied"), std::string::npos) << msg;
  }
  EXPECT_EQ(failed, (std::set<std::string>{"appended.log", "rewritten.db"}));
  for (const Case& c : cases)
    EXPECT_EQ(slurp(R / c.name), "old target") << c.name;
  EXPECT_EQ(files_below(R), (std::set<std::string>{"appended.log", "quiet.txt", "rewritten.db"}));

  SyncRunResult again = run_actions({plan_pair(L.string(), R.string(), nullptr, "mirror", false)});
  EXPECT_TRUE(again.errors.empty());
  for (const Case& c : cases) {
    auto same = run({"cmp", (L / c.name).string(), (R / c.name).string()});
    EXPECT_EQ(same.exit_code, 0) << c.name << ": " << same.out << same.err_tail;
  }
}

// The trees of the tests of folders the left side cannot see into: `folder` holds a.txt on both
// sides and b.txt on the right only; open.txt is on the left only, stale.txt on the right only.
void put_held_trees(const fs::path& L, const fs::path& R, const std::string& folder) {
  put(L / folder / "a.txt", "a", T0);
  put(R / folder / "a.txt", "a", T0);
  put(R / folder / "b.txt", "b", T0);
  put(L / "open.txt", "o", T0);
  put(R / "stale.txt", "s", T0);
}

// Runs the locked-mirror child over `dir` as an ordinary user: root reads through any permission
// bits, so as root everything from `owned` down is handed to nobody and the child runs as nobody.
platform::ProcessResult run_locked_mirror(const fs::path& owned, const fs::path& dir) {
  std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string()};
  if (::getuid() == 0) {
    for (auto& e : fs::recursive_directory_iterator(owned))
      ::lchown(e.path().c_str(), 65534, 65534);
    ::chown(owned.c_str(), 65534, 65534);
    argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  }
  return run(argv, {{"QORSYNC_CHILD", "locked-mirror"}, {"QORSYNC_DIR", dir.string()}});
}

bool could_not_switch_user(const platform::ProcessResult& child) {
  return !child.started || child.err_tail.find("setpriv:") != std::string::npos;
}

// A folder the left side cannot read must not become deletions on the right.
TEST(SyncRunner, UnreadableLeftFolderNeverTurnsIntoDeletions) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put_held_trees(L, R, "locked");
  ::chmod((L / "locked").c_str(), 0);
  auto child = run_locked_mirror(tmp.path(), tmp.path());
  if (could_not_switch_user(child))
    GTEST_SKIP() << "cannot run as an unprivileged user here: " << child.error << child.err_tail;
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err_tail;
  EXPECT_EQ(child.out, "held: 2, unplanned: 0, errors: 0\n");
  ::chmod((L / "locked").c_str(), 0755);
  EXPECT_EQ(files_below(R), (std::set<std::string>{"locked/a.txt", "locked/b.txt", "open.txt"}));
}

// Some file systems do not say in a folder listing which names are folders, so every name is looked
// at on its own. In a folder that may be listed but not searched that look fails: the file is there
// but cannot be seen, and its counterpart on the right must stay. Made on an ext4 image without file
// types, mounted through a loop device, so it runs only where this process may mount.
TEST(SyncRunner, UntypedListingOfAnUnsearchableFolderNeverTurnsIntoDeletions) {
  TempDir tmp;
  fs::path image = tmp / "untyped.img", mnt = tmp / "mnt";
  fs::create_directories(mnt);
  {
    std::ofstream(image).close();
    fs::resize_file(image, 8 << 20);
  }
  auto made = run({"mkfs.ext4", "-q", "-F", "-O", "^filetype,^has_journal", image.string()});
  if (!made.started || made.exit_code != 0) GTEST_SKIP() << "cannot make an ext4 image: " << made.err_tail;
  auto mounted = run({"mount", "-o", "loop", image.string(), mnt.string()});
  if (!mounted.started || mounted.exit_code != 0)
    GTEST_SKIP() << "cannot mount a loop image here: " << mounted.error << mounted.err_tail;
  struct Unmount {
    fs::path at;
    ~Unmount() { run({"umount", at.string()}); }
  } unmount{mnt};
  fs::path L = mnt / "L", R = mnt / "R";
  put_held_trees(L, R, "listed");
  ::chmod((L / "listed").c_str(), 0644);  // names can be read, the files in it cannot be looked at
  auto child = run_locked_mirror(tmp.path(), mnt);
  if (could_not_switch_user(child))
    GTEST_SKIP() << "cannot run as an unprivileged user here: " << child.error << child.err_tail;
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err_tail;
  EXPECT_EQ(child.out, "held: 1, unplanned: 0, errors: 0\n");
  ::chmod((L / "listed").c_str(), 0755);
  // b.txt is truly missing on the left (the listing was whole), so the mirror removes it.
  auto listing = run({"find", R.string(), "-type", "f", "-printf", "%P\\n"});
  std::set<std::string> found;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);)
    found.insert(line);
  EXPECT_EQ(found, (std::set<std::string>{"listed/a.txt", "open.txt"}));
}

}  // namespace
}  // namespace qorsync
