/*
 * Runs real programs through run_process and ChildProcess and checks what reaches the child, what
 * comes back, and that nothing is left behind. A spec goes in, stdout lines arrive through a
 * callback, and a result carries exit code, captured text and the reason for a kill. Helpers read
 * /proc to see whether a process has ended and whether this one still has children, zombies
 * included, so tests that use the child list need earlier ones to have reaped theirs. The binary
 * also serves as its own helper program when an environment variable asks for it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

ProcessSpec spec_of(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

// A part counts only once its NUL has come: "a\0\0" gives "a" and "", while text after the last
// NUL is dropped. Empty arguments therefore survive the round trip.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t z; (z = s.find('\0', start)) != std::string::npos; start = z + 1)
    parts.push_back(s.substr(start, z - start));
  return parts;
}

// The children of this process that still exist in any state (zombies included).
std::vector<int> children_of_self() {
  std::vector<int> kids;
  const std::string self = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only folders with all-digit names in /proc are processes; the digits also make the stoi
    // below valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with our own reader: a process that ends meanwhile is an error result, not an exception.
    std::string stat = read_file(e.path() / "stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // The command name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last ")". For "12 (a) b) S 7" the text from close + 2 is "S 7", which gives
    // state S and parent 7.
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) kids.push_back(std::stoi(name));
  }
  return kids;
}

// True once `pid` has ended: gone, or a zombie that is not ours to reap.
bool process_ended(int pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return true;
  const std::string& stat = *text;
  auto close = stat.rfind(')');
  // A zombie still has its stat entry until its parent reaps it, so the state letter after the
  // command name has to be looked at as well.
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

// Polls for a process to end; SIGKILL is delivered at once, but the kernel tears down asynchronously.
bool wait_until_ended(int pid) {
  // At least 1 ms a turn, so a process that does not end is given some 20 seconds before the
  // answer is false.
  for (int i = 0; i < 20000; ++i) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The child was killed for the given reason, its background grandchild ended too, nothing is left.
void expect_whole_group_killed(const ProcessResult& r, int grandchild, bool by_timeout) {
  // An ASSERT here returns from this helper only; the calling test goes on after it.
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.timed_out, by_timeout);
  EXPECT_EQ(r.cancelled, !by_timeout);
  EXPECT_EQ(r.exit_code, -SIGKILL);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(wait_until_ended(grandchild));
  // A killed child that was not reaped would still be listed as a zombie, so this also proves the
  // reaping.
  EXPECT_TRUE(children_of_self().empty());
}

// Started as the helper of ChildProcess.EndsWhenTheProgramThatStartedItIsKilled: starts an encoder
// from a thread that ends at once, says the encoder's pid, and waits to be killed.
const bool g_is_helper = [] {
  // The initializer of this global runs before any test does. In an ordinary run the variable is
  // unset and the tests follow; in the helper the loop at the end never returns, so no test starts
  // there.
  if (!std::getenv("QOR_PROCESS_TEST_HELPER")) return false;
  ChildProcess* encoder = nullptr;
  std::thread([&] {
    // Never deleted: destroying the object would end the encoder, and the test must see it die
    // from the helper's death alone.
    encoder = new ChildProcess(spec_of({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                        "testsrc=size=64x48:rate=50", "-t", "600", "-f", "null", "-"}));
  }).join();
  std::printf("%d\n", encoder->started() ? encoder->pid() : -1);
  // Stdout is a pipe here and so fully buffered; without the flush the pid would stay in the
  // buffer while the helper pauses for good.
  std::fflush(stdout);
  while (true)
    ::pause();
}();

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "two words",
      "'single'",
      "\"double\"",
      "$(echo injected)",
      "`id`",
      "line\nbreak",
      "*.?[ab]",
      "~",
      "ünïcødé €",
      "",
      "-n",
      "back\\slash",
      "semi;colon|pipe&amp",
      "  lead and trail  ",
  };
  ProcessSpec spec;
  // printf repeats its format for each remaining argument, so each one comes back ended by a NUL.
  // That is the one byte an argument cannot hold, whereas a newline, as in "line\nbreak", could
  // not serve as separator.
  spec.argv = {"printf", "%s\\0"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  ProcessResult r = run_process(spec);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(split_nul(r.out), args);
}

TEST(RunProcess, ProgramThatCannotStart) {
  qor::test::TempDir dir;
  const auto not_exec = dir / "plain.txt";
  std::ofstream(not_exec) << "echo hi\n";
  struct Case {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
  };
  // In turn: a bare name that is not found, a missing absolute path, a file without execute
  // permission, a good program with a missing working folder, and an empty argv. All must be
  // reported as not started, with an error text, and leave no child.
  const std::vector<Case> cases = {
      {{"qor-no-such-program-anywhere"}, {}},
      {{"/nonexistent/folder/prog"}, {}},
      {{not_exec.string()}, {}},
      {{"true"}, dir / "missing-folder"},
      {{}, {}},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    ProcessResult r = run_process(spec);
    EXPECT_FALSE(r.started) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_TRUE(children_of_self().empty());
}

TEST(RunProcess, StdoutLinesArriveInOrder) {
  struct Case {
    std::string script;
    bool universal;
    std::vector<std::string> lines;
  };
  // A last line without a newline is still delivered, and a final newline adds no empty line. With
  // universal newlines "\r\n" and a lone "\r" end a line too, so "a\r\nb\rc\r" gives a, b, c;
  // without them only "\n" does and the "\r" stays in the text.
  const std::vector<Case> cases = {
      {"printf 'one\\ntwo\\n\\nthree'", false, {"one", "two", "", "three"}},
      {"printf 'a\\nb\\n'", false, {"a", "b"}},
      {"printf ''", false, {}},
      {"printf 'a\\r\\nb\\rc\\r'", true, {"a", "b", "c"}},
      {"printf 'a\\r\\nb\\rc'", false, {"a\r", "b\rc"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    ProcessSpec spec;
    spec.argv = {"sh", "-c", c.script};
    spec.universal_newlines = c.universal;
    spec.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
    ProcessResult r = run_process(spec);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(lines, c.lines) << c.script;
  }
}

TEST(RunProcess, ManyLinesAcrossReadsAreNeitherLostNorReordered) {
  std::vector<std::string> lines;
  ProcessSpec spec;
  spec.argv = {"seq", "1", "100000"};
  // Turning the capture off leaves r.out empty but must not silence the line callback.
  spec.capture_stdout = false;
  spec.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
  ProcessResult r = run_process(spec);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.out.empty());
  ASSERT_EQ(lines.size(), 100000u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], std::to_string(i + 1));
}

TEST(RunProcess, StderrTailIsBoundedAndKeepsTheEnd) {
  std::string all;
  for (int i = 1; i <= 100000; ++i)
    all += std::to_string(i) + "\n";
  // The whole output is 588895 bytes: 488895 digits and 100000 newlines. A tail of 4000 must
  // therefore start at byte 584895, a tail of 1 is just the last newline, 0 is empty, and a bound
  // larger than the output returns all of it. It is also more than a Linux pipe holds by default,
  // so the child can finish only if stderr is drained while it runs.
  for (std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{4000}, all.size() + 10}) {
    ProcessSpec spec;
    spec.argv = {"sh", "-c", "seq 1 100000 >&2"};
    spec.stderr_tail_bytes = tail;
    ProcessResult r = run_process(spec);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.err_tail, all.substr(all.size() - std::min(tail, all.size()))) << tail;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(RunProcess, ExitStatusAndSignals) {
  // An exit status comes back as it is, up to 255, and death by a signal as the negative signal
  // number, so SIGTERM gives -15. The shell signals itself through $$, which must not be mistaken
  // for a time-out or a cancel.
  const std::vector<std::pair<std::string, int>> cases = {{"exit 0", 0},
                                                          {"exit 3", 3},
                                                          {"exit 255", 255},
                                                          {"kill -TERM $$", -SIGTERM},
                                                          {"kill -KILL $$", -SIGKILL}};
  for (const auto& [script, code] : cases) {
    ProcessSpec spec;
    spec.argv = {"sh", "-c", script};
    ProcessResult r = run_process(spec);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, code) << script;
    EXPECT_FALSE(r.timed_out || r.cancelled);
  }
}

TEST(RunProcess, WorkingFolderEnvironmentAndPathOfTheChild) {
  qor::test::TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  { std::ofstream(bin / "qor-helper-prog") << "#!/bin/sh\necho \"helper $QOR_TEST_VALUE\"\npwd\n"; }
  std::filesystem::permissions(bin / "qor-helper-prog", std::filesystem::perms::owner_all);
  ProcessSpec spec;
  spec.argv = {"qor-helper-prog"};
  spec.cwd = dir.path();
  // The name given twice takes its last value, and "$b" and the backticks arrive as plain text.
  // The PATH set here is also the one the bare program name is looked up in, since the script's
  // folder is on no other.
  spec.env_set = {{"QOR_TEST_VALUE", "overridden"},
                  {"PATH", bin.string() + ":/usr/bin:/bin"},
                  {"QOR_TEST_VALUE", "a $b `c`"}};
  ProcessResult r = run_process(spec);
  ASSERT_TRUE(r.started) << r.error;
  // The shell prints the resolved working folder, so the expected path is resolved as well in case
  // the temporary folder lies behind a link.
  EXPECT_EQ(r.out, "helper a $b `c`\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, BareNamesAreNeverFoundThroughRelativePathEntries) {
  // A program of that name in the working folder is not run through ".", "" or "bin".
  qor::test::TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  for (const auto& p : {dir / "qor-helper-prog", dir / "bin" / "qor-helper-prog"}) {
    std::ofstream(p) << "#!/bin/sh\necho ran\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  // An empty PATH entry traditionally means the working folder; ":bin:" has one at each end around
  // a relative entry.
  for (const char* path : {".", "", "bin", ":bin:"}) {
    ProcessSpec spec;
    spec.argv = {"qor-helper-prog"};
    spec.cwd = dir.path();
    spec.env_set = {{"PATH", path}};
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    // This process moves into the folder too, so a relative entry would find the program whether
    // it were resolved here or in the child's own working folder.
    std::filesystem::current_path(dir.path());
    ProcessResult r = run_process(spec);
    std::filesystem::current_path(old_cwd);
    EXPECT_FALSE(r.started) << "PATH=" << path << ": " << r.out;
    EXPECT_EQ(find_on_path("qor-helper-prog", path), std::nullopt) << path;
  }
  // The same program is found through an absolute entry, so the refusals above come from the
  // relative entries and not from the file.
  EXPECT_EQ(find_on_path("qor-helper-prog", (dir / "bin").string()), dir / "bin" / "qor-helper-prog");
}

TEST(RunProcess, ChildSeesOnlyItsStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a library on another thread might.
  int leaky = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 100);
  ASSERT_GE(leaky, 100);
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "readlink /proc/self/fd/0; ls /proc/self/fd"};
  ProcessResult r = run_process(spec);
  ::close(leaky);
  ASSERT_TRUE(r.started) << r.error;
  std::istringstream in(r.out);
  std::string stdin_target, fd;
  std::getline(in, stdin_target);
  EXPECT_EQ(stdin_target, "/dev/null");
  std::vector<std::string> fds;
  while (std::getline(in, fd))
    fds.push_back(fd);
  // ls opens the folder it lists, so its own extra descriptor shows up as well. The test therefore
  // looks for particular numbers instead of comparing the whole list; the leaked one is at 100 or
  // above, clear of what ls would get.
  for (const char* std_fd : {"0", "1", "2"})
    EXPECT_NE(std::find(fds.begin(), fds.end(), std_fd), fds.end());
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(leaky)), fds.end());
}

TEST(RunProcess, TimeOutKillsTheWholeGroupGrandchildrenToo) {
  int grandchild = -1;
  ProcessSpec spec;
  // The shell prints the pid of its background sleep and waits for it. The sleep inherits the
  // shell's stdout, so killing the shell alone would leave both a running process and an open
  // pipe.
  spec.argv = {"sh", "-c", "sleep 1000 & echo $!; wait"};
  spec.timeout = 300ms;
  spec.on_stdout_line = [&](std::string_view l) { grandchild = std::stoi(std::string(l)); };
  ProcessResult r = run_process(spec);
  expect_whole_group_killed(r, grandchild, /*by_timeout=*/true);
}

TEST(RunProcess, CancelFromAnotherThreadKillsPromptly) {
  CancelToken token;
  std::promise<void> ready;
  int grandchild = -1;
  // Waits for the pid line before cancelling, so the grandchild surely exists and its pid is
  // stored by the time the group is killed.
  std::thread canceller([&, f = ready.get_future()]() mutable {
    f.wait();
    token.cancel();
  });
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "sleep 1000 & echo $!; wait"};
  spec.cancel = &token;
  spec.on_stdout_line = [&](std::string_view l) {
    grandchild = std::stoi(std::string(l));
    ready.set_value();
  };
  ProcessResult r = run_process(spec);
  canceller.join();
  expect_whole_group_killed(r, grandchild, /*by_timeout=*/false);
}

TEST(RunProcess, TokenCancelledBeforeTheStartEndsAtOnce) {
  CancelToken token;
  token.cancel();
  ProcessSpec spec;
  spec.argv = {"sleep", "1000"};
  spec.cancel = &token;
  ProcessResult r = run_process(spec);
  // A cancel that came first is still told apart from a program that could not start: started is
  // true and cancelled says why it ended.
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(children_of_self().empty());
}

TEST(ChildProcess, KillFromAnotherThreadAndDestroyWithoutWaiting) {
  {
    ProcessSpec spec;
    // exec turns the shell itself into sleep, so there is one process with one pid and no
    // grandchild.
    spec.argv = {"sh", "-c", "echo up; exec sleep 1000"};
    std::promise<void> up;
    spec.on_stdout_line = [&](std::string_view) { up.set_value(); };
    ChildProcess child(spec);
    ASSERT_TRUE(child.started()) << child.error();
    // wait() blocks the test's own thread, so the kill has to come from another one, and only
    // after the child has said it is up.
    std::thread killer([&, f = up.get_future()] {
      f.wait();
      child.kill();
    });
    ProcessResult r = child.wait();
    killer.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.exit_code, -SIGKILL);
    child.kill();  // after the reap: nothing left to signal
  }
  int pid;
  {
    ChildProcess child(spec_of({"sleep", "1000"}));
    ASSERT_TRUE(child.started());
    // Noted while the object lives; the check after the scope needs the number once the child is
    // gone.
    pid = child.pid();
  }
  // No polling here: the destructor must have killed and reaped the child before it returns.
  EXPECT_TRUE(process_ended(pid));
  EXPECT_TRUE(children_of_self().empty());
}

TEST(RunProcess, ThrowingCallbackLeavesNoChildBehind) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "echo boom; exec sleep 1000"};
  spec.on_stdout_line = [](std::string_view) { throw std::runtime_error("callback failed"); };
  // The callback's exception has to reach the caller of run_process, and the child, which would
  // sleep on for 1000 seconds, must be gone by then.
  EXPECT_THROW(run_process(spec), std::runtime_error);
  EXPECT_TRUE(children_of_self().empty());
}

TEST(RunProcess, ManyRunsLeaveNoZombiesOrDescriptors) {
  // The directory iterator holds a descriptor of its own while it counts. Both counts include it,
  // so it cancels out.
  auto count_fds = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  const auto before = count_fds();
  for (int i = 0; i < 50; ++i) {
    ProcessSpec spec;
    spec.argv = {"true"};
    ASSERT_EQ(run_process(spec).exit_code, 0);
    // Failed starts are repeated as well, since they leave by another path that also has pipes to
    // close.
    spec.argv = {"qor-no-such-program-anywhere"};
    ASSERT_FALSE(run_process(spec).started);
  }
  EXPECT_EQ(count_fds(), before);
  EXPECT_TRUE(children_of_self().empty());
}

// A worker that starts a child and then ends leaves the child running: what ends a child is the
// end of the program, not of the thread that asked for it.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> child;
  pid_t worker = 0;
  std::thread([&] {
    // The kernel's thread id names the entry under /proc/self/task. That entry can outlast join()
    // for a moment, which is why its disappearance is waited for below.
    worker = static_cast<pid_t>(::syscall(SYS_gettid));
    child = std::make_unique<ChildProcess>(spec_of({"sleep", "1000"}));
  }).join();
  ASSERT_TRUE(child->started()) << child->error();
  // Once the kernel has let go of the worker thread, anything its end would send has been sent.
  const std::string task = "/proc/self/task/" + std::to_string(worker);
  for (int i = 0; i < 20000 && std::filesystem::exists(task); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(std::filesystem::exists(task));
  // If the child were tied to the thread that started it, it would be dead by now.
  EXPECT_FALSE(process_ended(child->pid()));
  child->kill();
  const ProcessResult r = child->wait();
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exit_code, -SIGKILL);
}

// A program killed outright (kill -9) takes its encoder with it, although the encoder is in a
// process group of its own and nobody is left to kill it.
TEST(ChildProcess, EndsWhenTheProgramThatStartedItIsKilled) {
  ProcessSpec spec;
  // Starts this same test binary again; the variable below turns the new process into the helper.
  spec.argv = {executable_path().string()};
  spec.env_set = {{"QOR_PROCESS_TEST_HELPER", "1"}};
  std::promise<int> said;
  bool told = false;
  spec.on_stdout_line = [&](std::string_view line) {
    // A promise can be set only once and a second set_value would throw, so just the first line is
    // taken as the pid.
    if (!told) said.set_value(std::stoi(std::string(line)));
    told = true;
  };
  ChildProcess helper(spec);
  ASSERT_TRUE(helper.started()) << helper.error();
  ProcessResult result;
  // wait() returns only when the helper has ended, and this thread still has to kill it, so the
  // waiting is done elsewhere. The result may be read only after the join.
  std::thread waiter([&] { result = helper.wait(); });
  auto encoder_pid = said.get_future();
  ASSERT_EQ(encoder_pid.wait_for(60s), std::future_status::ready);
  const int encoder = encoder_pid.get();
  ASSERT_GT(encoder, 0);
  // It runs, as the helper's child, under the name a user sees.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(encoder) + "/exe").filename(), "ffmpeg");
  EXPECT_FALSE(process_ended(encoder));
  helper.kill();
  waiter.join();
  EXPECT_EQ(result.exit_code, -SIGKILL);
  EXPECT_TRUE(wait_until_ended(encoder));
  // Cleans up after a failed check, as the encoder would otherwise run on for up to its 600
  // seconds.
  if (!process_ended(encoder)) ::kill(encoder, SIGKILL);
}

// A library that closes standard input (libmpv does when its video output fails) closes whatever
// has number 0: never one of the pipes of a child, which keeps its whole output, run after run.
TEST(RunProcess, AClosedStandardInputNeverTakesAPipe) {
  // The copy is kept at 3 or above so that it does not occupy a standard number, and close-on-exec
  // keeps it out of the children.
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 3);
  ::close(0);
  // A new descriptor gets the lowest free number, so with 0 closed the first pipe opened would
  // become 0 and the close below would cut it. The second run starts with 0 closed by the first.
  for (int run = 0; run < 2; ++run) {
    ChildProcess child(spec_of({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.1:r=48000",
                                "-show_entries", "stream=codec_type,sample_rate", "-of", "csv=p=0"}));
    ASSERT_TRUE(child.started()) << child.error();
    ::close(0);  // what the library does meanwhile
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    EXPECT_EQ(r.out, "audio,48000\n") << run;
  }
  ::dup2(saved, 0);
  ::close(saved);
}

// Each standard stream that is closed at start-up gets /dev/null; open ones are left as they are.
TEST(EnsureStandardStreams, OpensNullOnClosedOnesOnly) {
  const auto target = [](int fd) {
    // The error code form yields an empty path for a closed descriptor, where the other form would
    // throw.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  };
  const std::string before[3] = {target(0), target(1), target(2)};
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    int saved[3];
    for (int fd = 0; fd < 3; ++fd)
      saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int fd : closed)
      ::close(fd);
    ensure_standard_streams();
    // Read before the streams are put back, and compared only afterwards, so that a failure
    // message is not written to a stdout that is closed or points to /dev/null.
    std::string got[3] = {target(0), target(1), target(2)};
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(saved[fd], fd);
      ::close(saved[fd]);
    }
    for (int fd = 0; fd < 3; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      // For {0, 2} this expects /dev/null, the old target of 1, and /dev/null.
      EXPECT_EQ(got[fd], was_closed ? "/dev/null" : before[fd]) << "fd " << fd;
    }
  }
}

TEST(ScopedProcessRunner, ScriptsAnswersAndRestores) {
  {
    testing::ScopedProcessRunner fake([](const ProcessSpec& s) {
      ProcessResult r;
      r.started = true;
      r.exit_code = 7;
      // Echoes the program name, which shows that the fake received the caller's spec.
      r.out = s.argv.at(0);
      return r;
    });
    ProcessResult r = run_process(spec_of({"anything"}));
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "anything");
  }
  // The fake would report any program as started, so a failed start proves that the real runner is
  // back.
  EXPECT_FALSE(run_process(spec_of({"qor-no-such-program-anywhere"})).started);
}

}  // namespace
}  // namespace platform
