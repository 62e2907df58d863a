#include "platform/files.h"
#include "platform/start_files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace platform {
namespace {

using testing::FileOps;
using testing::ScopedFileOps;

std::string slurp(const std::filesystem::path& p) {
  return read_file(p).value_or("<missing>");
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Scripted failures for the injected system calls: the n-th call (counted from 1) of an operation
// fails with the given errno; 0 means never, -1 means every call.
struct Script {
  int write_fail_at = 0, write_errno = 0;
  int fsync_fail_at = 0, fsync_errno = 0;
  int close_fail_at = 0, close_errno = 0;
  int rename_fail_at = 0, rename_errno = 0;
  int open_fail_at = 0, open_errno = 0;
  std::size_t max_write = 0;  // >0: short writes of at most this many bytes
  int writes = 0, fsyncs = 0, closes = 0, renames = 0, opens = 0;
};
Script g_script;

bool hit(int& counter, int fail_at) {
  ++counter;
  return fail_at == -1 || (fail_at > 0 && counter == fail_at);
}

FileOps scripted_ops() {
  FileOps ops = testing::real_file_ops();
  ops.open = [](const char* p, int flags, int mode) -> int {
    if ((flags & O_CREAT) && hit(g_script.opens, g_script.open_fail_at))
      return errno = g_script.open_errno, -1;
    return ::open(p, flags, mode);
  };
  ops.write = [](int fd, const void* d, unsigned long n) -> long {
    if (hit(g_script.writes, g_script.write_fail_at)) return errno = g_script.write_errno, -1;
    if (g_script.max_write) n = std::min<unsigned long>(n, g_script.max_write);
    return ::write(fd, d, n);
  };
  ops.fsync = [](int fd) -> int {
    if (hit(g_script.fsyncs, g_script.fsync_fail_at)) return errno = g_script.fsync_errno, -1;
    return ::fsync(fd);
  };
  ops.close = [](int fd) -> int {
    int rc = ::close(fd);
    if (hit(g_script.closes, g_script.close_fail_at)) return errno = g_script.close_errno, -1;
    return rc;
  };
  ops.rename = [](const char* a, const char* b) -> int {
    if (hit(g_script.renames, g_script.rename_fail_at)) return errno = g_script.rename_errno, -1;
    return ::rename(a, b);
  };
  return ops;
}

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override { g_script = Script{}; }
  qor::test::TempDir dir_;
  std::filesystem::path target_ = dir_ / "settings.json";
};

TEST_F(AtomicWrite, WritesNewAndReplacesOldLeavingNoTemporary) {
  std::string err;
  ASSERT_TRUE(atomic_write_file(target_, "first", ".tmp", &err)) << err;
  EXPECT_EQ(slurp(target_), "first");
  std::string big(3 << 20, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(atomic_write_file(target_, big, ".tmp", &err)) << err;
  EXPECT_EQ(slurp(target_), big);
  ASSERT_TRUE(atomic_write_file(target_, "", ".qstmp", &err)) << err;
  EXPECT_EQ(slurp(target_), "");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, EveryInjectedFailureKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    const char* name;
    Script script;
  };
  const std::vector<Case> cases = {
      {"create refused", {.open_fail_at = 1, .open_errno = EACCES}},
      {"disk full at once", {.write_fail_at = 1, .write_errno = ENOSPC}},
      {"disk full part way", {.write_fail_at = 3, .write_errno = ENOSPC, .max_write = 1000}},
      {"write refused", {.write_fail_at = 1, .write_errno = EACCES}},
      {"flush fails", {.fsync_fail_at = 1, .fsync_errno = EIO}},
      {"close reports the lost write", {.close_fail_at = 1, .close_errno = EDQUOT}},
      {"rename refused every time", {.rename_fail_at = -1, .rename_errno = EACCES}},
      {"rename across devices", {.rename_fail_at = 1, .rename_errno = EXDEV}},
      {"rename into a full folder", {.rename_fail_at = 1, .rename_errno = ENOSPC}},
  };
  const std::string old_content = "{\"old\": true}\n";
  const std::string new_content(10000, 'n');
  for (const auto& c : cases) {
    std::ofstream(target_, std::ios::trunc) << old_content;
    g_script = c.script;
    std::string err;
    {
      ScopedFileOps inject(scripted_ops());
      EXPECT_FALSE(atomic_write_file(target_, new_content, ".tmp", &err)) << c.name;
    }
    EXPECT_FALSE(err.empty()) << c.name;
    EXPECT_EQ(slurp(target_), old_content) << c.name;
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.json"}) << c.name;
  }
}

TEST_F(AtomicWrite, InterruptionsAndShortWritesStillWriteEverything) {
  const std::vector<Script> scripts = {
      {.write_fail_at = 1, .write_errno = EINTR},
      {.fsync_fail_at = 1, .fsync_errno = EINTR},
      {.rename_fail_at = 1, .rename_errno = EINTR},
      {.max_write = 7},
  };
  std::string content;
  for (int i = 0; i < 2000; ++i)
    content += "line " + std::to_string(i) + "\n";
  for (const auto& s : scripts) {
    std::ofstream(target_, std::ios::trunc) << "old";
    g_script = s;
    std::string err;
    {
      ScopedFileOps inject(scripted_ops());
      EXPECT_TRUE(atomic_write_file(target_, content, ".tmp", &err)) << err;
    }
    EXPECT_EQ(slurp(target_), content);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(AtomicWrite, StaleTemporaryOrPlantedLinkIsReplacedNotFollowed) {
  const auto outside = dir_ / "outside.txt";
  std::ofstream(outside) << "keep me";
  std::filesystem::create_symlink(outside, dir_ / "settings.json.tmp");
  std::string err;
  ASSERT_TRUE(atomic_write_file(target_, "new", ".tmp", &err)) << err;
  EXPECT_EQ(slurp(target_), "new");
  EXPECT_EQ(slurp(outside), "keep me");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "settings.json.tmp")));
}

TEST_F(AtomicWrite, RefusesAnEmptySuffixThatWouldWriteInPlace) {
  std::ofstream(target_) << "old";
  std::string err;
  EXPECT_FALSE(atomic_write_file(target_, "new", "", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(slurp(target_), "old");
}

struct stat stat_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST_F(AtomicWrite, KeepsTheModeOfTheFileItReplaces) {
  for (const mode_t mode : {0600, 0640, 0664, 0700, 0604}) {
    std::ofstream(target_, std::ios::trunc) << "old";
    ASSERT_EQ(::chmod(target_.c_str(), mode), 0);
    std::string err;
    ASSERT_TRUE(atomic_write_file(target_, "new", ".tmp", &err)) << err;
    EXPECT_EQ(slurp(target_), "new");
    EXPECT_EQ(stat_of(target_).st_mode & 07777, mode) << std::oct << mode;
  }
  // A new file gets the usual mode of a new file (0666 less the umask).
  std::filesystem::remove(target_);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(atomic_write_file(target_, "fresh"));
  EXPECT_EQ(stat_of(target_).st_mode & 07777, 0666 & ~mask);
}

TEST_F(AtomicWrite, RefusesAReadOnlyFileOfAnUnprivilegedUserAndKeepsOwnersOfTheSuperuser) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  std::ofstream(target_) << "read-only content";
  ASSERT_EQ(::chmod(target_.c_str(), 0444), 0);
  if (::geteuid() == 0) ASSERT_EQ(::chown(target_.c_str(), 65534, 65534), 0);
  const auto path = target_;
  const auto [code, said] = qor::test::as_unprivileged([&](std::string& out) {
    const bool ok = atomic_write_file(path, "replaced", ".tmp", &out);
    return ok ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "the read-only file was replaced";
  EXPECT_NE(said.find("read-only"), std::string::npos) << said;
  EXPECT_NE(said.find(target_.string()), std::string::npos) << said;
  EXPECT_EQ(slurp(target_), "read-only content");
  EXPECT_EQ(stat_of(target_).st_mode & 07777, 0444u);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.json"});

  // A file another user may write but not this one: refused with the system's reason.
  ASSERT_EQ(::chmod(target_.c_str(), 0644), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs the superuser";
  ASSERT_EQ(::chown(target_.c_str(), 0, 0), 0);
  const auto [code2, said2] = qor::test::as_unprivileged([&](std::string& out) {
    return atomic_write_file(path, "replaced", ".tmp", &out) ? 1 : 0;
  });
  EXPECT_EQ(code2, 0);
  EXPECT_NE(said2.find(std::strerror(EACCES)), std::string::npos) << said2;
  EXPECT_EQ(slurp(target_), "read-only content");

  // The superuser saving a user's 0600 file leaves it that user's, with its mode.
  ASSERT_EQ(::chown(target_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(target_.c_str(), 0600), 0);
  std::string err;
  ASSERT_TRUE(atomic_write_file(target_, "saved by root", ".tmp", &err)) << err;
  const struct stat st = stat_of(target_);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(target_), "saved by root");
}

TEST_F(AtomicWrite, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  std::filesystem::create_directories(dir_ / "real");
  std::ofstream(dir_ / "real" / "profile.json") << "old";
  ASSERT_EQ(::chmod((dir_ / "real" / "profile.json").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it holds
    std::string lands;                                         // the file written, under the folder
  };
  const std::vector<Case> cases = {
      {"relative link", {{"settings.json", "real/profile.json"}}, "real/profile.json"},
      {"absolute link", {{"settings.json", (dir_ / "real" / "profile.json").string()}}, "real/profile.json"},
      {"chain of links", {{"settings.json", "hop"}, {"hop", "real/profile.json"}}, "real/profile.json"},
      {"link to nothing yet", {{"settings.json", "real/new.json"}}, "real/new.json"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, to] : c.links)
      std::filesystem::create_symlink(to, dir_ / name);
    std::string err;
    ASSERT_TRUE(atomic_write_file(target_, c.name, ".tmp", &err)) << c.name << ": " << err;
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(S_ISLNK(stat_of(dir_ / name).st_mode)) << c.name << ": " << name;
      EXPECT_EQ(std::filesystem::read_symlink(dir_ / name).string(), to) << c.name;
    }
    EXPECT_EQ(slurp(dir_ / c.lands), c.name);
    EXPECT_TRUE(S_ISREG(stat_of(dir_ / c.lands).st_mode));
    if (c.lands == "real/profile.json") EXPECT_EQ(stat_of(dir_ / c.lands).st_mode & 07777, 0600u) << c.name;
    std::vector<std::string> real_names = {"profile.json"};
    if (c.lands != "real/profile.json") real_names.push_back("new.json");
    std::sort(real_names.begin(), real_names.end());
    EXPECT_EQ(names_in(dir_ / "real"), real_names) << c.name << ": a temporary was left";
    for (const auto& [name, to] : c.links)
      std::filesystem::remove(dir_ / name);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"real"}) << c.name;
  }
  // A loop of links is refused, and nothing is written.
  std::filesystem::create_symlink("loop_b", dir_ / "settings.json");
  std::filesystem::create_symlink("settings.json", dir_ / "loop_b");
  std::string err;
  EXPECT_FALSE(atomic_write_file(target_, "x", ".tmp", &err));
  EXPECT_NE(err.find(std::strerror(ELOOP)), std::string::npos) << err;
}

// Two processes saving one settings file over and over: every read in between sees one of the two
// contents whole, and no temporary is left at the end.
TEST_F(AtomicWrite, TwoProcessesWritingOneFileNeverMixOrLoseIt) {
  const std::string a(200000, 'a'), b(300000, 'b');
  std::ofstream(target_) << a;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    if (writers[w] == 0) {
      int failures = 0;
      for (int i = 0; i < 150; ++i)
        failures += !atomic_write_file(target_, w == 0 ? a : b, ".tmp");
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  int odd_reads = 0, reads = 0;
  for (int alive = 2; alive > 0;) {
    const auto seen = read_file(target_);
    ++reads;
    if (!seen || (*seen != a && *seen != b)) ++odd_reads;
    for (pid_t& p : writers) {
      int status = 0;
      if (p > 0 && ::waitpid(p, &status, WNOHANG) == p) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
        p = 0;
        --alive;
      }
    }
  }
  EXPECT_EQ(odd_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, TemporariesOfProcessesThatHaveGoneAreRemoved) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = "settings.json." + std::to_string(gone) + ".7.tmp";
  const std::string dead_bad = "settings.json.bad." + std::to_string(gone) + ".2.tmp";
  const std::string live = "settings.json." + std::to_string(::getppid()) + ".3.tmp";
  const std::vector<std::string> others = {"settings.json.7.tmp", "settings.json.x.1.tmp",
                                           "settings.json." + std::to_string(gone) + ".7.part",
                                           "other.json." + std::to_string(gone) + ".1.tmp"};
  std::ofstream(dir_ / dead) << "half";
  std::ofstream(dir_ / dead_bad) << "half of the kept copy";
  std::ofstream(dir_ / live) << "in progress";
  for (const auto& n : others)
    std::ofstream(dir_ / n) << "not ours";
  std::string err;
  ASSERT_TRUE(atomic_write_file(target_, "new", ".tmp", &err)) << err;
  std::vector<std::string> want = others;
  want.push_back(live);
  want.push_back("settings.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir_.path()), want);
}

// Where a child writer stops to be killed: the temporary just made, part way through the data
// (after the third of 1 MB writes), or written whole just before the rename.
enum class Stop { made, writing, before_rename };
Stop g_stop = Stop::made;
int g_stop_fd = -1;
int g_writes = 0;

[[noreturn]] void stop_here() {
  (void)!::write(g_stop_fd, "s", 1);
  for (;;)
    ::pause();
}

FileOps stopping_ops() {
  FileOps ops = testing::real_file_ops();
  ops.open = [](const char* p, int flags, int mode) -> int {
    const int fd = ::open(p, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && g_stop == Stop::made) stop_here();
    return fd;
  };
  ops.write = [](int fd, const void* d, unsigned long n) -> long {
    if (g_stop == Stop::writing && ++g_writes == 4) stop_here();
    return ::write(fd, d, std::min<unsigned long>(n, 1 << 20));
  };
  ops.rename = [](const char* a, const char* b) -> int {
    if (g_stop == Stop::before_rename) stop_here();
    return ::rename(a, b);
  };
  return ops;
}

// A writer killed with kill -9 at any moment leaves its temporary (20 MB, as a large settings
// import); the next write of the same file removes it, whether the killed process has been reaped
// yet or not, and keeps the file's mode.
TEST_F(AtomicWrite, KilledWritersLeaveNothingForTheNextWrite) {
  struct Case {
    Stop stop;
    bool reaped;
    std::string name;
  };
  const std::string long_name = std::string(250, 'q') + ".json";
  const std::vector<Case> cases = {
      {Stop::made, true, "settings.json"},          {Stop::writing, true, "settings.json"},
      {Stop::before_rename, true, "settings.json"}, {Stop::writing, false, "settings.json"},
      {Stop::before_rename, false, "settings.json"}, {Stop::writing, true, long_name},
      {Stop::before_rename, false, long_name},
  };
  const std::string big(20 << 20, 'i');
  for (const Case& c : cases) {
    qor::test::TempDir dir;
    const auto target = dir / c.name;
    const std::string what = std::to_string(static_cast<int>(c.stop)) + (c.reaped ? " reaped" : " unreaped") +
                             ", name of " + std::to_string(c.name.size());
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      g_stop = c.stop;
      g_stop_fd = fds[1];
      ScopedFileOps stop(stopping_ops());
      atomic_write_file(target, big);
      ::_exit(0);
    }
    ::close(fds[1]);
    char got = 0;
    ASSERT_EQ(::read(fds[0], &got, 1), 1) << what;
    ::close(fds[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    if (c.reaped) {
      ::waitpid(child, nullptr, 0);
    } else {
      siginfo_t info{};  // dead, but left unreaped
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    }
    const std::vector<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 2u) << what << ": the killed writer left no temporary";
    const std::string temp = left[0] == c.name ? left[1] : left[0];
    EXPECT_LE(temp.size(), 255u) << temp;
    EXPECT_NE(temp.find("." + std::to_string(child) + "."), std::string::npos) << temp;
    EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
    std::string err;
    ASSERT_TRUE(atomic_write_file(target, "new", ".tmp", &err)) << what << ": " << err;
    if (!c.reaped) ::waitpid(child, nullptr, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name}) << what;
    EXPECT_EQ(slurp(target), "new") << what;
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0640u) << what;
  }
}

TEST_F(AtomicWrite, TemporariesWhoseProcessIdANewerProcessHasAreRemoved) {
  // A process that started after a temporary was last written cannot be its writer.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t newer = ::fork();
  if (newer == 0) {
    ::close(fds[1]);
    char c;
    (void)!::read(fds[0], &c, 1);
    ::_exit(0);
  }
  ::close(fds[0]);
  const std::string stale = "settings.json." + std::to_string(newer) + ".1.tmp";
  const std::string fresh = "settings.json." + std::to_string(newer) + ".2.tmp";
  std::ofstream(dir_ / stale) << "left by a writer long gone";
  std::ofstream(dir_ / fresh) << "being written";
  const struct timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / stale).c_str(), hour_ago, 0), 0);
  std::string err;
  ASSERT_TRUE(atomic_write_file(target_, "new", ".tmp", &err)) << err;
  ::close(fds[1]);
  ::waitpid(newer, nullptr, 0);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"settings.json", fresh}));

  // A live writer whose temporary looks older than the writer itself (the clock was set forward
  // meanwhile) keeps it: it holds the temporary's lock.
  qor::test::TempDir other;
  const auto clip = other / "clip.mov";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    StagedFile staged;
    if (!staged.open(clip, {".qorpart", true, true})) ::_exit(1);
    staged.close_descriptor();  // written by another program from here on
    (void)!::write(ready[1], "r", 1);
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  const std::vector<std::string> held = names_in(other.path());
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(::utimensat(AT_FDCWD, (other / held[0]).c_str(), hour_ago, 0), 0);
  StagedFile mine;
  ASSERT_TRUE(mine.open(clip, {".qorpart", true, true}, &err)) << err;
  EXPECT_TRUE(std::filesystem::exists(other / held[0])) << "a live writer's temporary was removed";
  mine.discard();
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

// Every kind of temporary name fits 255 bytes, keeps its writer's marks, and a file written under
// it by another program (as an encoder writes its output by name) is put in place with the usual
// mode of a new file, or the mode of the file it replaces.
TEST(StagedFile, NamesFitAndOtherProgramsWriteByName) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    TempNaming naming;
    std::string head, tail;  // of the temporary of "clip.mov"
  };
  const std::vector<Case> cases = {
      {{".tmp"}, "clip.mov.", ".tmp"},
      {{".partial", true, true}, ".clip.", ".partial.mov"},
      {{".qorpart", true, false}, ".clip.mov.", ".qorpart"},
  };
  const std::string pid = std::to_string(::getpid());
  for (const Case& c : cases) {
    for (const std::size_t length : {8u, 200u, 236u, 245u, 255u}) {
      for (const mode_t before : {mode_t(0), mode_t(0640)}) {
        qor::test::TempDir dir;
        const std::string name = length == 8 ? "clip.mov" : std::string(length - 4, 'c') + ".mov";
        const auto target = dir / name;
        if (before) {
          std::ofstream(target) << "old";
          ASSERT_EQ(::chmod(target.c_str(), before), 0);
        }
        StagedFile staged;
        std::string err;
        ASSERT_TRUE(staged.open(target, c.naming, &err)) << err;
        const std::string temp = staged.temporary().filename().string();
        EXPECT_LE(temp.size(), 255u);
        EXPECT_EQ(staged.temporary().parent_path(), dir.path());
        EXPECT_TRUE(temp.ends_with(c.tail)) << temp;
        EXPECT_NE(temp.find("." + pid + "."), std::string::npos) << temp;
        if (length == 8) EXPECT_TRUE(temp.starts_with(c.head + pid + ".")) << temp;
        staged.close_descriptor();
        // Made private by the program that writes it, as mkstemp makes a file.
        ASSERT_EQ(::chmod(staged.temporary().c_str(), 0600), 0);
        std::ofstream(staged.temporary(), std::ios::trunc) << "written by name";
        ASSERT_TRUE(staged.commit(&err)) << err;
        EXPECT_EQ(slurp(target), "written by name");
        EXPECT_EQ(stat_of(target).st_mode & 07777, before ? before : (0666 & ~mask)) << name.size();
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
      }
    }
  }
  // Not committed: the temporary goes, the old file stays.
  qor::test::TempDir dir;
  std::ofstream(dir / "kept.mov") << "old";
  {
    StagedFile staged;
    ASSERT_TRUE(staged.open(dir / "kept.mov", {".qorpart", true, true}));
    EXPECT_EQ(::write(staged.fd(), "half", 4), 4);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.mov"});
  EXPECT_EQ(slurp(dir / "kept.mov"), "old");
  EXPECT_EQ(new_file_mode(), 0666u & ~mask);
}

class ReplaceFile : public AtomicWrite {};

TEST_F(ReplaceFile, RetriesOnlyFailuresThatAnotherProcessCauses) {
  struct Case {
    int err;
    int fail_first;  // how many attempts fail before the rename works
    bool ok;
    int renames;
  };
  const RetryPolicy policy{4, std::chrono::milliseconds(0), nullptr};
  const std::vector<Case> cases = {
      {EBUSY, 2, true, 3},   {EACCES, 3, true, 4},  {EPERM, 1, true, 2},  {ETXTBSY, 1, true, 2},
      {EACCES, 4, false, 4}, {ENOENT, 1, false, 1}, {EXDEV, 1, false, 1}, {EISDIR, 1, false, 1},
  };
  for (const auto& c : cases) {
    const auto from = dir_ / "part.tmp";
    std::ofstream(from) << "fresh";
    std::ofstream(target_, std::ios::trunc) << "old";
    g_script = Script{};
    g_script.rename_errno = c.err;
    std::string err;
    FileOps ops = scripted_ops();
    static int fail_first;
    fail_first = c.fail_first;
    ops.rename = [](const char* a, const char* b) -> int {
      if (++g_script.renames <= fail_first) return errno = g_script.rename_errno, -1;
      return ::rename(a, b);
    };
    {
      ScopedFileOps inject(ops);
      EXPECT_EQ(replace_file(from, target_, &err, policy), c.ok) << std::strerror(c.err);
    }
    EXPECT_EQ(g_script.renames, c.renames) << std::strerror(c.err);
    EXPECT_EQ(slurp(target_), c.ok ? "fresh" : "old");
    EXPECT_EQ(std::filesystem::exists(from), !c.ok) << "the source stays after a failure";
    if (!c.ok) {
      EXPECT_NE(err.find(std::strerror(c.err)), std::string::npos) << err;
    }
    std::filesystem::remove(from);
  }
}

TEST_F(ReplaceFile, CancelStopsTheRetriesAndReportsCancelled) {
  const auto from = dir_ / "part.tmp";
  std::ofstream(from) << "fresh";
  CancelToken token;
  g_script = Script{.rename_fail_at = -1, .rename_errno = EBUSY};
  FileOps ops = scripted_ops();
  static CancelToken* tok;
  tok = &token;
  // The holder lets go only when the user cancels: the second attempt must not happen.
  ops.rename = [](const char*, const char*) -> int {
    ++g_script.renames;
    tok->cancel();
    return errno = EBUSY, -1;
  };
  std::string err;
  {
    ScopedFileOps inject(ops);
    EXPECT_FALSE(replace_file(from, target_, &err, RetryPolicy{40, std::chrono::hours(1), &token}));
  }
  EXPECT_EQ(err, "cancelled");
  EXPECT_EQ(g_script.renames, 1);
  EXPECT_TRUE(std::filesystem::exists(from));

  token.reset();
  token.cancel();
  EXPECT_FALSE(replace_file(from, target_, &err, RetryPolicy{40, std::chrono::milliseconds(0), &token}));
  EXPECT_EQ(err, "cancelled");
  EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(ReplaceFile, ReplacesAnExistingTargetForReal) {
  const auto from = dir_ / "job.tmppart";
  std::ofstream(from) << "complete";
  std::ofstream(target_) << "older";
  std::string err;
  ASSERT_TRUE(replace_file(from, target_, &err)) << err;
  EXPECT_EQ(slurp(target_), "complete");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReadFile, ContentOrAnError) {
  qor::test::TempDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
  std::string err;
  EXPECT_EQ(read_file(dir / "f.bin", &err), bytes);
  for (const auto& bad : {dir / "missing", dir.path()}) {
    err.clear();
    EXPECT_FALSE(read_file(bad, &err).has_value()) << bad;
    EXPECT_NE(err.find(bad.string()), std::string::npos) << err;
  }
}

// Whatever the user picks, the reader answers at once: only regular files within the limit are
// read; pipes without a writer, endless devices, folders and files over the limit (sparse ones
// too, which cost nothing to make) are refused before anything is read.
TEST(ReadUserFile, ReadsOnlyRegularFilesWithinTheLimit) {
  qor::test::TempDir dir;
  const auto& d = dir.path();
  const std::string content(1000, 'x');
  std::ofstream(d / "exact.json", std::ios::binary) << content;
  std::filesystem::create_symlink(d / "exact.json", d / "link.json");
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(d / "fifo.json", d / "fifo-link.json");
  std::filesystem::create_directory(d / "folder.json");
  std::filesystem::create_symlink("/dev/zero", d / "zero.json");
  {
    std::ofstream(d / "sparse.json", std::ios::binary) << "{";
    std::filesystem::resize_file(d / "sparse.json", 1001);
  }
  std::ofstream(d / "empty.json", std::ios::binary).flush();

  // What the fixtures are, as another tool sees them.
  const auto kind = [&](const std::string& name) {
    std::string cmd = "stat -L -c %F '" + (d / name).string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[128] = {};
    std::string out = p && std::fgets(buf, sizeof buf, p) ? buf : "";
    if (p) ::pclose(p);
    return out;
  };
  EXPECT_EQ(kind("fifo-link.json"), "fifo\n");
  EXPECT_EQ(kind("zero.json"), "character special file\n");
  EXPECT_EQ(kind("sparse.json"), "regular file\n");

  struct Case {
    std::string name;
    std::uintmax_t limit;
    std::optional<std::string> content;  // nullopt: refused
    std::string error_end;
  };
  const Case cases[] = {
      {"exact.json", 1000, content, ""},
      {"link.json", 1000, content, ""},
      {"empty.json", 0, std::string(), ""},
      {"exact.json", 999, std::nullopt, "': it is larger than 999 bytes"},
      {"sparse.json", 1000, std::nullopt, "': it is larger than 1000 bytes"},
      {"sparse.json", 1024, std::string("{") + std::string(1000, '\0'), ""},
      {"fifo.json", 1000, std::nullopt, "': it is a pipe, not a regular file"},
      {"fifo-link.json", 1000, std::nullopt, "': it is a pipe, not a regular file"},
      {"folder.json", 1000, std::nullopt, "': it is a folder, not a regular file"},
      {"zero.json", 1 << 20, std::nullopt, "': it is a device, not a regular file"},
      {"missing.json", 1000, std::nullopt, "': No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto got = read_user_file(d / c.name, c.limit, &error);
    EXPECT_EQ(got, c.content) << c.name;
    if (!c.content) {
      EXPECT_EQ(error.rfind("cannot ", 0), 0u) << c.name << ": " << error;
      EXPECT_TRUE(error.ends_with(c.error_end)) << c.name << ": " << error;
    }
  }
  // A file whose size the system does not know beforehand is stopped at the limit while it is read.
  std::string error;
  EXPECT_FALSE(read_user_file("/proc/self/maps", 16, &error));
  EXPECT_EQ(error, "cannot read '/proc/self/maps': it is larger than 16 bytes");
  EXPECT_EQ(read_user_file(d / "sparse.json", kSettingsFileLimit, &error).value_or("").size(), 1001u);
  std::filesystem::resize_file(d / "sparse.json", kSettingsFileLimit + 1);
  EXPECT_FALSE(read_user_file(d / "sparse.json", kSettingsFileLimit, &error));
  EXPECT_TRUE(error.ends_with("': it is larger than 8 MB")) << error;
}

// What lies at a name, as another program sees it (stat(1), a link not followed): its type, inode,
// device numbers and size.
std::string stat_line(const std::filesystem::path& p) {
  const ProcessResult r = run_process({{"stat", "-c", "%F %i %t:%T %s", p.string()}});
  return r.exit_code == 0 ? r.out : "<no file>";
}

// Copies that cannot be used are kept, every one: the first as <name>.bad, the later ones numbered,
// and whatever lay at the name moves as it is (a link is not followed, a pipe stays a pipe).
TEST(MoveAsideBad, KeepsEveryEarlierCopyUnderANumberedName) {
  qor::test::TempDir dir;
  const auto file = dir / "state.json";
  const char* contents[] = {"{broken", "[1, 2]", "\"text\""};
  const char* kept[] = {"state.json.bad", "state.json.bad.1", "state.json.bad.2"};
  for (int i = 0; i < 3; ++i) {
    std::ofstream(file) << contents[i];
    std::string err;
    std::filesystem::path kept_as;
    EXPECT_TRUE(move_aside_bad(file, &err, &kept_as)) << err;
    EXPECT_EQ(kept_as, dir / kept[i]);
    EXPECT_FALSE(std::filesystem::exists(file));
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(slurp(dir / kept[j]), contents[j]) << "an earlier copy is kept as it was";
  }
  // A gap left by a copy the user removed is filled first.
  std::filesystem::remove(dir / "state.json.bad.1");
  std::ofstream(file) << "gap";
  std::filesystem::path kept_as;
  ASSERT_TRUE(move_aside_bad(file, nullptr, &kept_as));
  EXPECT_EQ(kept_as, dir / "state.json.bad.1");

  // A link moves as a link; a pipe moves as itself, never opened.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string pipe_before = stat_line(dir / "pipe");
  std::filesystem::create_symlink("pipe", file);
  ASSERT_TRUE(move_aside_bad(file, nullptr, &kept_as));
  EXPECT_EQ(kept_as, dir / "state.json.bad.3");
  EXPECT_TRUE(std::filesystem::is_symlink(kept_as));
  EXPECT_EQ(stat_line(dir / "pipe"), pipe_before);
  std::filesystem::rename(dir / "pipe", file);
  ASSERT_TRUE(move_aside_bad(file, nullptr, &kept_as));
  EXPECT_EQ(kept_as, dir / "state.json.bad.4");
  EXPECT_EQ(stat_line(kept_as), pipe_before) << "the same pipe, untouched";

  // Nothing there: false with no error. No free name left: false, the file where it was.
  std::string err = "stale";
  EXPECT_FALSE(move_aside_bad(dir / "never-there.json", &err));
  EXPECT_TRUE(err.empty());
  std::ofstream(dir / "full.json") << "x";
  std::ofstream(dir / "full.json.bad") << "";
  for (int n = 1; n <= 999; ++n)
    std::ofstream(dir / ("full.json.bad." + std::to_string(n))) << "";
  EXPECT_FALSE(move_aside_bad(dir / "full.json", &err));
  EXPECT_TRUE(err.ends_with("every name up to '" + (dir / "full.json.bad.999").string() + "' is taken"))
      << err;
  EXPECT_EQ(slurp(dir / "full.json"), "x");
}

TEST(KeepBadCopy, WritesACopyUnderTheFirstFreeNameAndLeavesTheFile) {
  qor::test::TempDir dir;
  const auto file = dir / "qorconvert_config.json";
  std::ofstream(file) << "{\"audio\": \"mute\"}";
  std::ofstream(dir / "qorconvert_config.json.bad") << "older";
  std::filesystem::path kept_as;
  std::string err;
  ASSERT_TRUE(keep_bad_copy(file, "{\"audio\": \"mute\"}", &err, &kept_as)) << err;
  EXPECT_EQ(kept_as, dir / "qorconvert_config.json.bad.1");
  EXPECT_EQ(slurp(kept_as), "{\"audio\": \"mute\"}");
  EXPECT_EQ(slurp(dir / "qorconvert_config.json.bad"), "older");
  EXPECT_EQ(slurp(file), "{\"audio\": \"mute\"}");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"qorconvert_config.json", "qorconvert_config.json.bad",
                                      "qorconvert_config.json.bad.1"}))
      << "no temporary is left";
  // A failed write leaves no copy and no temporary.
  g_script = Script{};
  g_script.write_fail_at = 1;
  g_script.write_errno = ENOSPC;
  {
    ScopedFileOps scoped(scripted_ops());
    EXPECT_FALSE(keep_bad_copy(file, "data", &err));
  }
  EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

// A copy that cannot be made is told by the file's own name and the reason, whichever step failed:
// the hidden temporary it was being made under is neither named nor left behind, and the notice of a
// start file that could not be copied says the same.
TEST(KeepBadCopy, AFailureNamesTheFileAndTheReason) {
  struct Case {
    const char* what;
    Script script;
    int err;
  };
  const Case cases[] = {
      {"no temporary can be made", {.open_fail_at = 1, .open_errno = EACCES}, EACCES},
      {"the disk is full", {.write_fail_at = 1, .write_errno = ENOSPC}, ENOSPC},
      {"the flush fails", {.fsync_fail_at = 1, .fsync_errno = EIO}, EIO},
      {"the close fails", {.close_fail_at = 1, .close_errno = EDQUOT}, EDQUOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qor::test::TempDir dir;
    const auto file = dir / "qorsync_last.json";
    std::ofstream(file) << "{\"mode\": 7}";
    const std::string said = "cannot keep a copy of '" + file.string() + "': " + std::strerror(c.err);
    g_script = c.script;
    std::string err;
    SetAside note;
    {
      ScopedFileOps scoped(scripted_ops());
      EXPECT_FALSE(keep_bad_copy(file, "{\"mode\": 7}", &err));
      g_script = c.script;
      note = keep_start_copy(file, "{\"mode\": 7}", unusable_value("mode"));
    }
    EXPECT_EQ(err, said);
    EXPECT_EQ(set_aside_notice(note), "qorsync_last.json could not be read (the value of \"mode\" cannot be used) nor "
                                      "kept aside (" + said + "); the defaults are in use and the file is left as it is");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"qorsync_last.json"});
    take_set_aside({file});
    EXPECT_TRUE(settle_start_copy(file, &err)) << err;  // no longer held once a copy is in place
  }
}

// A start file found with the same unusable content at every start is copied once: the copy that
// holds those bytes already is the copy. A copy of other bytes, one of the same size, or a link to
// the same bytes is not it.
TEST(KeepBadCopy, TheSameContentAtEveryStartIsKeptOnce) {
  qor::test::TempDir dir;
  const auto file = dir / "last.json";
  const std::string damaged = "{\"pairs\": 5}";
  std::ofstream(file) << damaged;
  std::ofstream(dir / "last.json.bad") << "{\"pairs\": 6}";  // the same size, other bytes
  std::ofstream(dir / "elsewhere.json") << damaged;
  std::filesystem::create_symlink("elsewhere.json", dir / "last.json.bad.1");
  std::filesystem::path first;
  for (int start = 0; start < 3; ++start) {
    std::filesystem::path kept_as;
    std::string err;
    ASSERT_TRUE(keep_bad_copy(file, damaged, &err, &kept_as)) << err;
    if (start == 0) first = kept_as;
    EXPECT_EQ(kept_as, dir / "last.json.bad.2") << "start " << start;
  }
  EXPECT_EQ(slurp(first), damaged);
  // A copy removed by the user leaves a gap: the one after it still counts.
  std::filesystem::remove(dir / "last.json.bad");
  std::filesystem::path kept_as;
  ASSERT_TRUE(keep_bad_copy(file, damaged, nullptr, &kept_as));
  EXPECT_EQ(kept_as, dir / "last.json.bad.2");
  // Other bytes get a copy of their own, at the first free name.
  ASSERT_TRUE(keep_bad_copy(file, "{\"pairs\": 7}", nullptr, &kept_as));
  EXPECT_EQ(kept_as, dir / "last.json.bad");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"elsewhere.json", "last.json", "last.json.bad", "last.json.bad.1",
                                      "last.json.bad.2"}));
}

// A start file that cannot be read is told apart from a missing one, with a reason a sentence can
// hold; nothing blocks and nothing is read past the limit.
TEST(ReadStartFile, TellsMissingFromUnreadableWithAReason) {
  qor::test::TempDir dir;
  const auto& d = dir.path();
  std::ofstream(d / "ok.json") << "{}";
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(d / "fifo.json", d / "fifo-link.json");
  std::filesystem::create_directory(d / "folder.json");
  std::filesystem::create_symlink("/dev/zero", d / "zero.json");
  std::filesystem::create_symlink("loop-b.json", d / "loop-a.json");
  std::filesystem::create_symlink("loop-a.json", d / "loop-b.json");
  std::filesystem::create_symlink("nowhere.json", d / "dangling.json");
  std::filesystem::create_symlink(d / "gone" / "x.json", d / "into-gone.json");
  std::filesystem::create_symlink("into-gone.json", d / "to-into-gone.json");
  {
    std::ofstream(d / "sparse.json") << "{";
    std::filesystem::resize_file(d / "sparse.json", std::uintmax_t{64} << 30);
  }
  struct Case {
    const char* name;
    bool present;
    std::optional<std::string> data;
    const char* reason;
  };
  const Case cases[] = {
      {"ok.json", true, "{}", ""},
      {"missing.json", false, std::nullopt, ""},
      {"dangling.json", false, std::nullopt, ""},
      {"into-gone.json", true, std::nullopt, "it is a link into a folder that does not exist"},
      {"to-into-gone.json", true, std::nullopt, "it is a link into a folder that does not exist"},
      {"fifo.json", true, std::nullopt, "it is a pipe, not a regular file"},
      {"fifo-link.json", true, std::nullopt, "it is a pipe, not a regular file"},
      {"folder.json", true, std::nullopt, "it is a folder, not a regular file"},
      {"zero.json", true, std::nullopt, "it is a device, not a regular file"},
      {"loop-a.json", true, std::nullopt, "too many levels of symbolic links"},
      {"sparse.json", true, std::nullopt, "it is larger than 8 MB"},
  };
  for (const Case& c : cases) {
    const StartFileRead r = read_start_file(d / c.name, kSettingsFileLimit);
    EXPECT_EQ(r.present, c.present) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
  }
  // A file its reader may not read (as root every file can be read: that part runs as nobody).
  std::ofstream(d / "locked.json") << "{}";
  ASSERT_EQ(::chmod((d / "locked.json").c_str(), 0), 0);
  ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  const auto [code, said] = qor::test::as_unprivileged([&](std::string& out) {
    const StartFileRead r = read_start_file(d / "locked.json", kSettingsFileLimit);
    out = r.reason;
    return r.present && !r.data ? 0 : 1;
  });
  if (code == 100) GTEST_SKIP() << "no unprivileged user to read as";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(said, "permission denied");
}

TEST(SetAside, NotesEachFileOnceForTheToolThatReadsIt) {
  qor::test::TempDir dir;
  std::ofstream(dir / "a.json") << "{";
  std::ofstream(dir / "b.json") << "[";
  const auto a = set_aside_start_file(dir / "a.json", "not valid JSON");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kept_as, dir / "a.json.bad");
  ASSERT_TRUE(set_aside_start_file(dir / "b.json", "not a JSON object"));
  EXPECT_FALSE(set_aside_start_file(dir / "c.json", "nothing there")) << "nothing at the name, nothing noted";
  // Each tool takes its own files' notes, once.
  const std::vector<SetAside> mine = take_set_aside({dir / "b.json", dir / "c.json"});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(
      set_aside_notice(mine[0]),
      "b.json could not be read (not a JSON object); it was kept as b.json.bad and the defaults are in use");
  EXPECT_TRUE(take_set_aside({dir / "b.json"}).empty());
  const std::vector<SetAside> other = take_set_aside({dir / "sub" / ".." / "a.json"});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(
      set_aside_notice(other[0]),
      "a.json could not be read (not valid JSON); it was kept as a.json.bad and the defaults are in use");
  // One that cannot be moved says so.
  EXPECT_EQ(
      set_aside_notice({dir / "c.json", "it is a pipe, not a regular file", {}, "Permission denied"}),
      "c.json could not be read (it is a pipe, not a regular file) nor kept aside (Permission denied); the "
      "defaults are in use and the file is left as it is");
}

// A write replaces a regular file and nothing else: a pipe, a socket, a folder or a device at the
// name, or where a link leads, is left exactly as it was and the write is refused.
TEST(AtomicWriteTargets, OnlyARegularFileIsEverReplaced) {
  qor::test::TempDir dir;
  const auto& d = dir.path();
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(d / "folder");
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::mknod((d / "null-device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  struct Case {
    std::string name;               // the target
    std::string link_to;            // when not empty, the target is a link to this
    std::filesystem::path special;  // what must stay as it is
    std::string error_end;
  };
  std::vector<Case> cases = {
      {"pipe.json", "", d / "pipe.json", "': it is a pipe, not a regular file"},
      {"to-fifo.json", "fifo", d / "fifo", "': it leads to a pipe, not a regular file"},
      {"to-null.json", "/dev/null", "/dev/null", "': it leads to a device, not a regular file"},
      {"to-folder.json", "folder", d / "folder", "': it leads to a folder, not a regular file"},
      {"folder", "", d / "folder", "': it is a folder, not a regular file"},
  };
  ASSERT_EQ(::mkfifo((d / "pipe.json").c_str(), 0600), 0);
  if (root) {
    cases.push_back({"null-device", "", d / "null-device", "': it is a device, not a regular file"});
    cases.push_back(
        {"to-device.json", "null-device", d / "null-device", "': it leads to a device, not a regular file"});
  }
  for (const Case& c : cases) {
    if (!c.link_to.empty()) std::filesystem::create_symlink(c.link_to, d / c.name);
    const std::string before = stat_line(c.special);
    std::string err;
    EXPECT_FALSE(atomic_write_file(d / c.name, std::string(3000, 'x'), ".tmp", &err)) << c.name;
    EXPECT_EQ(err, "cannot replace '" + (d / c.name).string() + c.error_end) << c.name;
    EXPECT_EQ(stat_line(c.special), before) << c.name << ": the special file is untouched";
    if (!c.link_to.empty()) EXPECT_TRUE(std::filesystem::is_symlink(d / c.name)) << c.name;
  }
  if (!root) std::cout << "[  NOTE    ] not root: a device node of our own was not tried\n";
  std::vector<std::string> left = names_in(d);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& n) {
    return n.ends_with(".tmp");
  })) << "no temporary is left";
}

// A device put in the file's place while the temporary was written is not replaced either.
TEST(StagedFile, CommitRefusesWhatWasPutInTheFilesPlaceMeanwhile) {
  qor::test::TempDir dir;
  const auto target = dir / "state.json";
  std::ofstream(target) << "old";
  StagedFile file;
  std::string err;
  ASSERT_TRUE(file.open(target, {}, &err)) << err;
  ASSERT_EQ(::write(file.fd(), "new", 3), 3);
  std::filesystem::remove(target);
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  const std::string before = stat_line(target);
  EXPECT_FALSE(file.commit(&err));
  EXPECT_EQ(err, "cannot replace '" + target.string() + "': it is a pipe, not a regular file");
  EXPECT_EQ(stat_line(target), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace platform
