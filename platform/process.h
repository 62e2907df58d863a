// Child processes: started from an argument vector (never a shell), watched with a time-out and a
// cancel token, killed as a whole process group, always reaped.
//
// Threads: every function here may be called from any thread. A ChildProcess object is used by one
// thread at a time, except kill(), which any thread may call while another waits. The stdout callback
// runs on the thread that waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace platform {

struct ProcessSpec {
  // argv[0] is the program: a path (with a '/') is used as it stands; a bare name is looked up along
  // the PATH of the child's environment. The elements reach the child byte for byte.
  std::vector<std::string> argv;
  std::filesystem::path cwd;  // empty: the caller's working folder
  // Variables set (or replaced) in the child's environment; the rest is inherited. When a name comes
  // twice, the later value holds.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::chrono::milliseconds timeout{0};  // 0 = no limit
  // Called with each line of standard output, without its '\n', in order; a last line without a
  // newline is delivered too. Runs on the waiting thread.
  std::function<void(std::string_view)> on_stdout_line;
  bool capture_stdout = true;  // keep the whole standard output in ProcessResult::out
  // How much of the end of standard error is kept; SIZE_MAX keeps all of it.
  std::size_t stderr_tail_bytes = 4000;
  // When true, "\r\n" and a lone "\r" count as "\n" in lines, in `out` and in `err_tail` (text read
  // as Python's universal newlines do). Leave false for binary output.
  bool universal_newlines = false;
  // Cancelling this token kills the process group; the token must outlive the run.
  const CancelToken* cancel = nullptr;
};

struct ProcessResult {
  bool started = false;  // false: the program could not be started; `error` says why
  // The exit status; -N when the child ended by signal N (-9 after a time-out or cancel); -1 when
  // it never started.
  int exit_code = -1;
  bool timed_out = false;
  bool cancelled = false;  // by the token or by ChildProcess::kill()
  std::string out;         // all of standard output, when captured
  std::string err_tail;    // the last stderr_tail_bytes of standard error
  std::string error;       // why it could not start; empty otherwise
};

// A running child. The constructor starts it (standard input from /dev/null, standard output and
// error to pipes, its own process group, no descriptor of ours inherited). The child is killed when
// this process ends, however it ends (a crash, kill -9), so no encoder outlives the program that
// started it; which thread started it does not matter. The descriptors this layer keeps for the
// child (its pipes) are never below 3, so a library that closes a standard stream cannot close them. wait() pumps its output
// until it ends, honours the time-out and the token, reaps it and returns the result; call it once.
// "Ends" means the child has exited and its output pipes are closed: a grandchild that keeps them open
// keeps wait() reading until it lets go, the time-out passes or the token fires.
// Destroying an object that was not waited for kills and reaps the child, so nothing outlives it.
class ChildProcess {
 public:
  explicit ChildProcess(ProcessSpec spec);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return started_; }
  int pid() const { return pid_; }  // -1 when not started
  const std::string& error() const { return error_; }

  ProcessResult wait();
  // Kills the whole process group (SIGKILL); the result then says cancelled. Any thread, any time,
  // also before or after wait(); a no-op once the child has been reaped.
  void kill();
  // Asks the whole process group to end (SIGTERM), so the program may finish its output first;
  // kill() remains the way to stop one that ignores it. Any thread, any time; a no-op once the
  // child has been reaped. Does not mark the result as cancelled.
  void terminate();

 private:
  void kill_group_locked();
  ProcessSpec spec_;
  bool started_ = false;
  int pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1, pid_fd_ = -1;
  int wake_r_ = -1, wake_w_ = -1;  // kill() writes here to wake wait()
  std::string error_;
  std::mutex mutex_;  // guards reaped_ and the kill against reuse of the pid
  bool reaped_ = false;
  bool waited_ = false;
  std::atomic<bool> kill_requested_{false};
};

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null on any that is closed, so that no
// file or pipe opened later takes a standard stream's number (and is then read, written or closed
// by code that means the stream). Every program calls it first thing in main. Any thread, but it is
// meant for start-up, before other threads open files.
void ensure_standard_streams();

// Starts the program and waits for it: ChildProcess(spec).wait(). Never throws on a program that
// cannot start (started = false with the reason in `error`).
ProcessResult run_process(const ProcessSpec& spec);

// The cores this process may run on: those of its affinity mask (a program started under taskset or
// in a container gets fewer than the machine has), else all the machine's; at least 1. Any thread.
unsigned usable_cores();
// The memory this process's programs may take, in bytes: the machine's (its physical pages), or the
// limit of its control group where that is lower (a container given less than the machine has); at
// least one page. Any thread.
unsigned long long usable_memory();

namespace testing {
// Replaces run_process for the lifetime of the object, for tests that script a program's answers
// (the null runner of a tool). Not for production code; install it before threads start using it.
class ScopedProcessRunner {
 public:
  explicit ScopedProcessRunner(std::function<ProcessResult(const ProcessSpec&)> runner);
  ScopedProcessRunner(const ScopedProcessRunner&) = delete;
  ScopedProcessRunner& operator=(const ScopedProcessRunner&) = delete;
  ~ScopedProcessRunner();

 private:
  std::function<ProcessResult(const ProcessSpec&)> previous_;
};
}  // namespace testing

}  // namespace platform
