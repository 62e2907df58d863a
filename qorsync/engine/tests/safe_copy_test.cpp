// The safe copy and the clean-up of its temporaries, on real folder trees: the old target survives
// every failure, holes stay holes, links never lead outside the pair. cmp, stat and strace judge.
#include "qorsync/engine/safe_copy.h"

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
#include "qorsync/engine/plan.h"
#include "qorsync/engine/runner.h"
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

// ---- Child processes --------------------------------------------------------------------------
// A test starts this program again as a child (run_fixture.h) to do, in the folder it names:
//   copy           _copy_one of L/doc.txt onto R/doc.txt (run under strace)
int child_main(const std::string& what, const fs::path& dir) {
  std::string L = (dir / "L").string(), R = (dir / "R").string();
  if (what == "copy") {
    _copy_one(L, R, "doc.txt");
    return 0;
  }
  return 2;
}

const bool child_done = testing::run_child_if_asked(child_main);

TEST(SyncCopy, CarriesContentTimesAndPermissions) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(L / "deep" / "er" / "doc.txt", "new contents", T0 + 0.25);
  ::chmod((L / "deep" / "er" / "doc.txt").c_str(), 0444);
  put(R / "deep" / "er" / "doc.txt", "old", T0 - 100);
  ::chmod((R / "deep" / "er" / "doc.txt").c_str(), 0444);  // a read-only target is replaced all the same
  put(L / "fresh" / "a" / "b.txt", "b", T0);
  fs::create_directories(R);

  _copy_one(L.string(), R.string(), "deep/er/doc.txt");
  _copy_one(L.string(), R.string(), "fresh/a/b.txt");
  EXPECT_EQ(slurp(R / "deep" / "er" / "doc.txt"), "new contents");
  EXPECT_EQ(slurp(R / "fresh" / "a" / "b.txt"), "b");
  struct stat st;
  ASSERT_EQ(::stat((R / "deep" / "er" / "doc.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(T0));
  EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
  EXPECT_EQ(files_below(R),
            (std::set<std::string>{"deep/er/doc.txt", "fresh/a/b.txt"}));  // no temporary left
  for (const SyncEntry& e : compare(L.string(), R.string()))
    EXPECT_EQ(e.category, "equal") << e.rel;
}

// A disk image or a preallocated download is mostly holes; written out in full it would take many
// times its room on the target. cmp judges the contents, stat the blocks the copies take.
TEST(SyncCopy, HolesStayHoles) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  const off_t mb = 1 << 20;
  struct Case {
    const char* name;
    off_t size;
    std::vector<std::pair<off_t, std::string>> data;  // what is written where; the rest is holes
  };
  const Case cases[] = {
      {"all-hole.img", 40 * mb, {}},
      {"head-and-tail.img", 40 * mb, {{0, "boot"}, {40 * mb - 4, "tail"}}},
      {"middle.img", 40 * mb, {{20 * mb, std::string(3 * mb, 'x')}}},
      {"data-then-hole.img", 40 * mb, {{0, std::string(mb, 'y')}}},
  };
  fs::create_directories(L);
  for (const Case& c : cases) {
    int fd = ::open((L / c.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : c.data)
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ::close(fd);
  }
  auto blocks = [](const fs::path& p) {
    auto r = run({"stat", "-c", "%b %B", p.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    long long n = 0, unit = 0;
    std::istringstream(r.out) >> n >> unit;
    return n * unit;
  };
  if (blocks(L / "all-hole.img") >= 40 * mb)
    GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  fs::create_directories(R);
  for (const Case& c : cases) {
    _copy_one(L.string(), R.string(), c.name);
    auto same = run({"cmp", (L / c.name).string(), (R / c.name).string()});
    EXPECT_EQ(same.exit_code, 0) << c.name << ": " << same.out << same.err_tail;
    EXPECT_LE(blocks(R / c.name), blocks(L / c.name) + 64 * 1024) << c.name;
  }
  for (const SyncEntry& e : compare(L.string(), R.string()))
    EXPECT_EQ(e.category, "equal") << e.rel;
}

TEST(SyncCopy, FailuresReportTheSystemErrorAndLeaveNoTemporary) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(L / "folder" / "f.txt", "f");
  put(L / "a" / "b" / "c" / "x.txt", "x");
  fs::create_directories(R / "folder" / "f.txt");
  fs::create_directories(L / "missing-parent");
  struct Case {
    const char* rel;
    const char* message_part;
  };
  const Case cases[] = {
      {"folder/f.txt", "Is a directory"},           // the rename decides
      {"missing-parent/gone.txt", "No such file"},  // source vanished
      {"../outside.txt", "unsafe relative path"},  {"a//x", "unsafe relative path"},
      {"a/./x", "unsafe relative path"},           {"", "unsafe relative path"},
  };
  for (const Case& c : cases) {
    try {
      _copy_one(L.string(), R.string(), c.rel);
      ADD_FAILURE() << c.rel << " copied";
    } catch (const SyncError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.rel << ": " << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(R / "folder" / "f.txt"));
  EXPECT_TRUE(fs::is_directory(R / "missing-parent"));  // folders made before the source failed remain
  EXPECT_TRUE(files_below(R).empty());
  EXPECT_FALSE(fs::exists(tmp / "outside.txt"));
}

// Runs `fn` in a forked child and returns its wait status.
template <class Fn>
int in_child(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit no_core {
      0, 0
    };
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int copy_with_file_size_limit(const fs::path& L, const fs::path& R, bool die) {
  ::signal(SIGXFSZ, die ? SIG_DFL : SIG_IGN);
  struct rlimit limit {
    64 * 1024, 64 * 1024
  };
  ::setrlimit(RLIMIT_FSIZE, &limit);
  try {
    _copy_one(L.string(), R.string(), "big.bin");
  } catch (const SyncError& e) {
    // The message names the file the user asked for, not the temporary it never saw.
    const std::string msg = e.what();
    if (msg.find(".qstmp") != std::string::npos || !msg.ends_with((R / "big.bin").string())) return 5;
    return msg.find("too large") != std::string::npos ? 3 : 4;
  }
  return 0;
}

// The old target stays whole while its replacement is written, when the copy fails and when the
// process dies in the middle; the dead copy leaves only its own uniquely named temporary.
TEST(SyncCopy, OldTargetSurvivesFailureAndDeath) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  put(L / "big.bin", std::string(1 << 20, 'n'));
  put(R / "big.bin", "old target");

  int failed = in_child([&] { return copy_with_file_size_limit(L, R, false); });
  ASSERT_TRUE(WIFEXITED(failed));
  EXPECT_EQ(WEXITSTATUS(failed), 3);
  EXPECT_EQ(slurp(R / "big.bin"), "old target");
  EXPECT_EQ(files_below(R), std::set<std::string>{"big.bin"});

  int killed = in_child([&] { return copy_with_file_size_limit(L, R, true); });
  ASSERT_TRUE(WIFSIGNALED(killed));
  EXPECT_EQ(WTERMSIG(killed), SIGXFSZ);
  EXPECT_EQ(slurp(R / "big.bin"), "old target");
  std::set<std::string> left_over = files_below(R);
  left_over.erase("big.bin");
  ASSERT_EQ(left_over.size(), 1u);
  EXPECT_TRUE(std::regex_match(*left_over.begin(), std::regex(R"(big\.bin\.[0-9a-f]{8}\.qstmp)")))
      << *left_over.begin();

  // Fresh temporaries may belong to a copy of another process; an old one is a leftover.
  EXPECT_EQ(cleanup_qstmp(R.string()), 0);
  put(R / *left_over.begin(), "", T0);
  EXPECT_EQ(cleanup_qstmp(R.string()), 1);
  EXPECT_EQ(files_below(R), std::set<std::string>{"big.bin"});

  // The next copy completes over the old target.
  _copy_one(L.string(), R.string(), "big.bin");
  EXPECT_EQ(slurp(R / "big.bin"), std::string(1 << 20, 'n'));
}

TEST(SyncCopy, ConcurrentCopiesToOneTargetEachGiveAWholeFile) {
  TempDir tmp;
  const std::string a(3 << 20, 'a'), b(2 << 20, 'b');
  put(tmp / "A" / "t.bin", a);
  put(tmp / "B" / "t.bin", b);
  fs::create_directories(tmp / "R");
  for (int round = 0; round < 5; ++round) {
    std::thread one([&] { _copy_one((tmp / "A").string(), (tmp / "R").string(), "t.bin"); });
    std::thread two([&] { _copy_one((tmp / "B").string(), (tmp / "R").string(), "t.bin"); });
    one.join();
    two.join();
    std::string got = slurp(tmp / "R" / "t.bin");
    EXPECT_TRUE(got == a || got == b) << "round " << round << ": mixed content of " << got.size() << " bytes";
    EXPECT_EQ(files_below(tmp / "R"), std::set<std::string>{"t.bin"});
  }
}

TEST(SyncCopy, LinksNeverLeadOutsideThePair) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R", elsewhere = tmp / "elsewhere";
  put(elsewhere / "secret.txt", "secret");
  put(L / "real.txt", "real");
  fs::create_symlink(elsewhere / "secret.txt", L / "outside-link.txt");
  fs::create_symlink(L / "real.txt", L / "inside-link.txt");
  put(L / "sub" / "into-link.txt", "would land elsewhere");
  fs::create_directories(R);
  fs::create_directory_symlink(elsewhere, R / "sub");

  _copy_one(L.string(), R.string(), "inside-link.txt");
  EXPECT_EQ(slurp(R / "inside-link.txt"), "real");
  EXPECT_THROW(_copy_one(L.string(), R.string(), "outside-link.txt"), SyncError);
  EXPECT_FALSE(fs::exists(R / "outside-link.txt"));

  // Even with the scan's hold taken off, the runner refuses to write or delete through the link.
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  std::vector<SyncEntry> forced;
  SyncEntry into{"sub/into-link.txt", FileStat{1, 1}, std::nullopt, "left_only", A_L2R, ""};
  SyncEntry del{"sub/secret.txt", std::nullopt, FileStat{6, 0}, "right_only", A_DELR, ""};
  struct stat st;
  ::stat((elsewhere / "secret.txt").c_str(), &st);
  del.right = FileStat{st.st_size, static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9};
  SyncRunResult r = run_actions({PairPlan{L.string(), R.string(), {into, del}, {}, {}}});
  EXPECT_EQ(r.done, 2);
  ASSERT_EQ(r.errors.size(), 2u);
  for (auto& [rel, msg] : r.errors)
    EXPECT_NE(msg.find("symbolic link"), std::string::npos) << rel << ": " << msg;
  EXPECT_EQ(files_below(elsewhere), std::set<std::string>{"secret.txt"});

  // The plan leaves the outside file link alone, as it does the folder link: the comparison holds it
  // with its reason, and the planned run has nothing to do with it.
  bool held = false;
  for (const SideHold& h : plan.holds) {
    if (h.hold.rel != "outside-link.txt") continue;
    held = true;
    EXPECT_TRUE(h.left);
    EXPECT_FALSE(h.hold.folder);
    EXPECT_NE(h.hold.reason.find("symbolic link points outside the folder"), std::string::npos) << h.hold.reason;
  }
  EXPECT_TRUE(held);
  for (const SyncEntry& e : plan.entries) {
    if (e.rel != "outside-link.txt") continue;
    EXPECT_EQ(e.action, A_NONE);
    EXPECT_FALSE(e.blocked.empty());
  }
  EXPECT_EQ(rels_with(plan, A_L2R), (std::set<std::string>{"real.txt"}));  // the inside link is synced
  SyncRunResult planned = run_actions({plan});
  EXPECT_TRUE(planned.errors.empty()) << planned.errors.front().first << ": " << planned.errors.front().second;
  EXPECT_FALSE(fs::exists(R / "outside-link.txt"));
  EXPECT_EQ(files_below(elsewhere), std::set<std::string>{"secret.txt"});
  // A link on the right that points outside is neither overwritten nor deleted.
  fs::create_symlink(elsewhere / "secret.txt", R / "theirs.txt");
  put(L / "theirs.txt", "would replace the link", T0);
  PairPlan second = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  for (const SyncEntry& e : second.entries) {
    if (e.rel == "theirs.txt") EXPECT_EQ(e.action, A_NONE);
  }
  EXPECT_TRUE(run_actions({second}).errors.empty());
  EXPECT_TRUE(fs::is_symlink(R / "theirs.txt"));
  EXPECT_EQ(slurp(elsewhere / "secret.txt"), "secret");
}

// The copy protocol as the kernel sees it: the target's name is never opened for writing nor
// deleted; the content goes to an exclusive temporary that one rename puts in place.
TEST(SyncCopy, SystemCallsNeverWriteUnderTheTargetName) {
  TempDir tmp;
  put(tmp / "L" / "doc.txt", "new content");
  put(tmp / "R" / "doc.txt", "old content");
  fs::path trace = tmp / "trace.txt";
  auto r = run({"strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", trace.string(),
                fs::read_symlink("/proc/self/exe").string()},
               {{"QORSYNC_CHILD", "copy"}, {"QORSYNC_DIR", tmp.str()}});
  if (!r.started || (r.exit_code != 0 && !fs::exists(trace)))
    GTEST_SKIP() << "strace cannot run here: " << r.error << r.err_tail;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err_tail;
  EXPECT_EQ(slurp(tmp / "R" / "doc.txt"), "new content");
  std::istringstream lines(slurp(trace));
  int renames = 0, temps = 0;
  const std::regex temp_name(R"re("doc\.txt\.[0-9a-f]{8}\.qstmp")re");
  for (std::string line; std::getline(lines, line);) {
    bool target = line.find("\"doc.txt\"") != std::string::npos;
    if (line.find("open") != std::string::npos && target) {
      for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
        EXPECT_EQ(line.find(flag), std::string::npos) << line;
    }
    if (line.find("unlink") != std::string::npos) {
      EXPECT_FALSE(target) << line;
    }
    bool writes = line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos;
    if (line.find("open") != std::string::npos && std::regex_search(line, temp_name) && writes) {
      ++temps;
      EXPECT_NE(line.find("O_CREAT|O_EXCL"), std::string::npos) << line;
    }
    if (line.find("rename") != std::string::npos && std::regex_search(line, temp_name) && target) ++renames;
  }
  EXPECT_EQ(temps, 1);
  EXPECT_EQ(renames, 1);
}

TEST(SyncCleanup, DeletesLeftoversOutsideExcludedFolders) {
  TempDir tmp;
  fs::path R = tmp / "R";
  put(R / "a.qstmp", "", T0);
  put(R / "sub" / "B.QSTMP", "", T0);
  put(R / "sub" / "report.qstmp.pdf", "", T0);
  put(R / "Recovery" / "c.qstmp", "", T0);
  put(R / "fresh.qstmp", "");
  const PatternList excludes = default_excludes();
  EXPECT_EQ(cleanup_qstmp(R.string(), &excludes), 2);
  EXPECT_EQ(files_below(R),
            (std::set<std::string>{"Recovery/c.qstmp", "fresh.qstmp", "sub/report.qstmp.pdf"}));
  EXPECT_EQ(cleanup_qstmp((tmp / "missing").string(), &excludes), 0);

  // The home folder is never cleaned as a whole, however it is reached.
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  ::setenv("HOME", R.c_str(), 1);
  fs::create_directory_symlink(R, tmp / "home-link");
  put(R / "z.qstmp", "", T0);
  EXPECT_EQ(cleanup_qstmp((tmp / "home-link").string(), &excludes), 0);
  EXPECT_EQ(cleanup_qstmp("/", &excludes), 0);
  if (home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_TRUE(fs::exists(R / "z.qstmp"));
  EXPECT_EQ(cleanup_qstmp(R.string(), &excludes), 1);
}

}  // namespace
}  // namespace qorsync
