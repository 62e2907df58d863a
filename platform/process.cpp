#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

// ---- helpers -------------------------------------------------------------------------------------

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves a descriptor of ours off the standard streams' numbers: a library that closes "its" standard
// input (libmpv does when its video output fails) must not close one of our pipes instead.
bool raise_fd(int& fd) {
  if (fd < 0 || fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  fd = moved;
  errno = err;
  return moved >= 0;
}

bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fds[0] = fds[1] = -1;
    return false;
  }
  if (raise_fd(fds[0]) && raise_fd(fds[1])) return true;
  const int err = errno;
  close_fd(fds[0]);
  close_fd(fds[1]);
  errno = err;
  return false;
}

// ---- the spawner -----------------------------------------------------------------------------------
// Children are started from one thread that lives as long as the process, so that the kernel's
// "kill the child when its parent dies" (which follows the thread that forked, not the process)
// fires only when the program itself ends. A worker thread that starts an encoder and then ends
// leaves the encoder running.

struct SpawnRequest {
  // Input, prepared by the caller (nothing is allocated after the fork).
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: the caller's working folder
  int out_w = -1, err_w = -1;
  // Output.
  pid_t pid = -1;
  int error = 0;            // errno of the failed start; 0 on success
  bool cwd_failed = false;  // the failure was the change of working folder
  bool done = false;        // guarded by the spawner's mutex
};

// What the child reports through its close-on-exec pipe when it cannot run the program.
struct ExecFailure {
  int stage;  // 0: exec, 1: working folder, 2: set-up
  int error;
};

// Where the child reports a failed start: through the close-on-exec pipe of a forked child, or
// straight into the record of a child that shares our memory until it execs.
struct FailureReport {
  int pipe_fd = -1;                         // a forked child
  volatile ExecFailure* shared = nullptr;   // a child that shares our memory
};

[[noreturn]] void child_fail(const FailureReport& report, int stage, int err) {
  if (report.shared) {
    report.shared->stage = stage;
    report.shared->error = err;
  } else {
    const ExecFailure f{stage, err};
    [[maybe_unused]] auto n = ::write(report.pipe_fd, &f, sizeof f);
  }
  ::_exit(127);
}

// Runs in the child between its start and exec: only async-signal-safe calls, no allocation, and
// nothing written to memory but the failure record (a child that shares our memory must leave it
// as it found it).
[[noreturn]] void child_exec(const SpawnRequest& r, const FailureReport& report, pid_t parent, int max_fd) {
  ::setpgid(0, 0);
  // Dies with the parent. A parent that died before this was set would never send it: the child
  // then sees another parent and gives up.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report, 2, errno);
  if (::getppid() != parent) ::_exit(127);
  // The pipe ends are never below 3, so these never overwrite each other.
  if (::dup2(r.out_w, 1) < 0 || ::dup2(r.err_w, 2) < 0) child_fail(report, 2, errno);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) child_fail(report, 2, errno);
  if (null_fd != 0) {
    if (::dup2(null_fd, 0) < 0) child_fail(report, 2, errno);
    ::close(null_fd);
  }
  // Descriptors that other threads opened without close-on-exec must not reach the child either.
  const int keep = report.pipe_fd;  // -1 for a child that reports in memory
  bool closed = ::syscall(SYS_close_range, static_cast<unsigned>(std::max(keep + 1, 3)), ~0u, 0u) == 0;
  if (closed && keep > 3) closed = ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0;
  if (!closed) {
    for (int fd = 3; fd < max_fd; ++fd)
      if (fd != keep) ::close(fd);
  }
  if (r.cwd && ::chdir(r.cwd) != 0) child_fail(report, 1, errno);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(r.program, r.argv, r.envp);
  child_fail(report, 0, errno);
}

int max_descriptors() {
  struct rlimit lim {};
  return ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536
             ? static_cast<int>(lim.rlim_cur)
             : 65536;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOR_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QOR_SANITIZED_BUILD 1
#endif
#endif

#ifdef QOR_SANITIZED_BUILD
// A child that is a copy of the whole process until it execs: its start costs a copy of the
// process's page tables, more the more the process holds. Kept for the sanitizer builds, whose
// run-time keeps state of its own in the calls the child makes.
void fork_now(SpawnRequest& r) {
  int report[2];
  if (!make_pipe(report)) {
    r.error = errno;
    return;
  }
  const int max_fd = max_descriptors();
  const pid_t parent = ::getpid();
  // _Fork runs no fork handlers: the child only makes system calls until exec.
  const pid_t pid = ::_Fork();
  if (pid == 0) child_exec(r, FailureReport{report[1], nullptr}, parent, max_fd);
  const int fork_err = errno;
  close_fd(report[1]);
  if (pid < 0) {
    close_fd(report[0]);
    r.error = fork_err;
    return;
  }
  ExecFailure f{};
  ssize_t n;
  while ((n = ::read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
  }
  close_fd(report[0]);
  if (n == static_cast<ssize_t>(sizeof f)) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.error = f.error ? f.error : EIO;
    r.cwd_failed = f.stage == 1;
    return;
  }
  r.pid = pid;
}

#else
// What a child that shares our memory runs on: a stack of its own, used by one start at a time
// (the spawner thread's), and what it needs to know.
struct SharedStart {
  const SpawnRequest* request = nullptr;
  pid_t parent = 0;
  int max_fd = 0;
  volatile ExecFailure failure{-1, 0};
};

int shared_child(void* arg) {
  auto* s = static_cast<SharedStart*>(arg);
  child_exec(*s->request, FailureReport{-1, &s->failure}, s->parent, s->max_fd);
}

// A child that shares our memory and stops this thread until it has exec'd or given up (clone
// with CLONE_VM | CLONE_VFORK, as posix_spawn does): its start costs the same whatever the process
// holds, and its report is in `failure` when the call returns. posix_spawn itself cannot ask for
// the child's death with its parent. The thread that calls it blocks every signal (the spawner's
// does), so no handler of ours runs in the child before it sets them to their defaults.
void share_now(SpawnRequest& r) {
  static constexpr std::size_t kStack = 64 * 1024;
  alignas(64) static char stack[kStack];
  SharedStart start;
  start.request = &r;
  start.parent = ::getpid();
  start.max_fd = max_descriptors();
  const pid_t pid = ::clone(shared_child, stack + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  if (pid < 0) {
    r.error = errno;
    return;
  }
  if (start.failure.stage >= 0) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.error = start.failure.error ? start.failure.error : EIO;
    r.cwd_failed = start.failure.stage == 1;
    return;
  }
  r.pid = pid;
}
#endif

void spawn_now(SpawnRequest& r) {
#ifdef QOR_SANITIZED_BUILD
  fork_now(r);
#else
  share_now(r);
#endif
}

class Spawner {
 public:
  static Spawner& get() {
    // Never destroyed: the thread waits on it until the process ends. A fork() of the whole program
    // (tests do it) gives the child a fresh one: the parent's mutex and condition variable may be
    // caught mid-use by the fork, with waiters that do not exist in the child, and would hang it.
    static std::once_flag once;
    std::call_once(once, [] {
      instance() = new Spawner;
      ::pthread_atfork(nullptr, nullptr, [] { instance() = new Spawner; });
    });
    return *instance();
  }

  void spawn(SpawnRequest& r) {
    std::unique_lock lock(mutex_);
    // After a fork() of the whole program (tests do it) the child has no spawner thread yet.
    if (owner_ != ::getpid()) {
      owner_ = ::getpid();
      queue_.clear();
      sigset_t all, old;
      sigfillset(&all);
      // The thread takes no signals meant for the program.
      ::pthread_sigmask(SIG_SETMASK, &all, &old);
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error& e) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        owner_ = 0;
        r.error = e.code().value() ? e.code().value() : EAGAIN;
        return;
      }
      ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    queue_.push_back(&r);
    cv_.notify_all();
    cv_.wait(lock, [&] { return r.done; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      SpawnRequest* r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      spawn_now(*r);
      lock.lock();
      r->done = true;
      cv_.notify_all();
    }
  }

  static Spawner*& instance() {
    static Spawner* s = nullptr;
    return s;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<SpawnRequest*> queue_;  // guarded by mutex_
  pid_t owner_ = 0;                  // the process whose thread serves the queue; guarded by mutex_
};

// The child's environment: ours with the caller's variables set over it.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(spec.env_set.begin(), spec.env_set.end(),
                                [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (std::size_t i = 0; i < spec.env_set.size(); ++i) {
    const auto& name = spec.env_set[i].first;
    bool set_later = std::any_of(spec.env_set.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 spec.env_set.end(), [&](const auto& kv) { return kv.first == name; });
    if (!set_later) env.push_back(name + "=" + spec.env_set[i].second);
  }
  return env;
}

// PATH lookup for a bare program name, as execvp does, but along the child's own PATH and, like
// find_on_path, only through absolute entries: an empty or relative entry would run whatever lies
// in the current folder. Returns the path to start, or empty with `err` set.
std::string resolve_program(const std::string& name, const std::vector<std::string>& env, int& err) {
  if (name.find('/') != std::string::npos) return name;
  std::string path_var = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env)
    if (e.rfind("PATH=", 0) == 0) path_var = e.substr(5);
  err = ENOENT;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = path_var.find(':', pos);
    std::string dir = path_var.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (!dir.empty() && dir[0] == '/' && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

// Turns "\r\n" and a lone "\r" into "\n"; a "\r" at the end of a chunk waits for the next one.
struct NewlineFilter {
  bool enabled = false;
  bool pending_cr = false;
  std::string apply(std::string_view in) {
    if (!enabled) return std::string(in);
    std::string out;
    out.reserve(in.size() + 1);
    for (char c : in) {
      if (pending_cr) {
        out.push_back('\n');
        pending_cr = false;
        if (c == '\n') continue;
      }
      if (c == '\r')
        pending_cr = true;
      else
        out.push_back(c);
    }
    return out;
  }
  std::string finish() {
    if (!pending_cr) return {};
    pending_cr = false;
    return "\n";
  }
};

std::function<ProcessResult(const ProcessSpec&)>& process_runner_hook() {
  static std::function<ProcessResult(const ProcessSpec&)> hook;
  return hook;
}

}  // namespace

// ---- ChildProcess --------------------------------------------------------------------------------

ChildProcess::ChildProcess(ProcessSpec spec) : spec_(std::move(spec)) {
  if (spec_.argv.empty()) {
    error_ = "no program given";
    return;
  }
  std::vector<std::string> env = child_environment(spec_);
  int err = 0;
  std::string program = resolve_program(spec_.argv[0], env, err);
  if (program.empty()) {
    error_ = errno_text(err) + ": '" + spec_.argv[0] + "'";
    return;
  }

  int out[2] = {-1, -1}, errp[2] = {-1, -1}, wake[2] = {-1, -1};
  if (!make_pipe(out) || !make_pipe(errp) || !make_pipe(wake)) {
    error_ = "cannot create pipes: " + errno_text(errno);
    for (int* p : {out, errp, wake}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return;
  }

  std::vector<char*> argv, envp;
  for (auto& a : spec_.argv)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnRequest request;
  request.program = program.c_str();
  request.argv = argv.data();
  request.envp = envp.data();
  request.cwd = spec_.cwd.empty() ? nullptr : spec_.cwd.c_str();
  request.out_w = out[1];
  request.err_w = errp[1];
  Spawner::get().spawn(request);
  const pid_t pid = request.pid;
  const int rc = request.error;
  close_fd(out[1]);
  close_fd(errp[1]);
  if (rc != 0) {
    error_ = errno_text(rc) + ": '" + spec_.argv[0] + "'";
    if (request.cwd_failed) error_ = errno_text(rc) + ": working folder '" + spec_.cwd.string() + "'";
    for (int* fd : {&out[0], &errp[0], &wake[0], &wake[1]})
      close_fd(*fd);
    return;
  }
  started_ = true;
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = errp[0];
  wake_r_ = wake[0];
  wake_w_ = wake[1];
  for (int fd : {out_fd_, err_fd_, wake_r_, wake_w_})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Readable when the child ends; without it (old kernels) the wait loop looks every few milliseconds.
  pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (!raise_fd(pid_fd_)) pid_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (started_ && !waited_) {
    kill();
    wait();
  }
  for (int* fd : {&out_fd_, &err_fd_, &pid_fd_, &wake_r_, &wake_w_})
    close_fd(*fd);
}

void ChildProcess::kill_group_locked() {
  // The leader stays a zombie until wait() reaps it, so its pid still names our group here.
  if (started_ && !reaped_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (!started_ || reaped_) return;
  kill_requested_.store(true);
  kill_group_locked();
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_w_, &b, 1);
}

void ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  if (started_ && !reaped_) ::kill(-pid_, SIGTERM);
}

ProcessResult ChildProcess::wait() {
  ProcessResult r;
  if (!started_ || waited_) {
    r.error = started_ ? "already waited for" : error_;
    return r;
  }
  waited_ = true;
  r.started = true;
  CancelToken::Listener on_cancel(spec_.cancel, [this] { kill(); });

  using clock = std::chrono::steady_clock;
  const bool has_deadline = spec_.timeout.count() > 0;
  const auto deadline = clock::now() + spec_.timeout;
  NewlineFilter out_nl{spec_.universal_newlines}, err_nl{spec_.universal_newlines};
  std::string line;
  const std::size_t tail = spec_.stderr_tail_bytes;

  auto take_out = [&](std::string_view chunk) {
    std::string data = out_nl.apply(chunk);
    if (spec_.capture_stdout) r.out += data;
    if (!spec_.on_stdout_line) return;
    std::size_t start = 0;
    for (std::size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
      line.append(data, start, nl - start);
      spec_.on_stdout_line(line);
      line.clear();
    }
    line.append(data, start, std::string::npos);
  };
  auto take_err = [&](std::string_view chunk) {
    if (tail == 0) return;
    r.err_tail += err_nl.apply(chunk);
    if (tail != std::numeric_limits<std::size_t>::max() && r.err_tail.size() > 2 * tail + 65536)
      r.err_tail.erase(0, r.err_tail.size() - tail);
  };
  // Reads what is there now; false at end of stream.
  auto drain = [&](int& fd, bool is_out) {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        is_out ? take_out({buf, static_cast<std::size_t>(n)}) : take_err({buf, static_cast<std::size_t>(n)});
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      close_fd(fd);
      return false;
    }
  };

  bool exited = false;  // the leader has ended (seen without reaping it)
  int status_code = -1;
  auto check_exit = [&] {
    if (exited) return;
    siginfo_t si{};
    while (::waitid(P_PID, pid_, &si, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (si.si_pid != pid_) return;
    exited = true;
    status_code = si.si_code == CLD_EXITED ? si.si_status : -si.si_status;
  };

  bool killed = false;
  auto kill_now = [&] {
    std::lock_guard lock(mutex_);
    kill_group_locked();
    killed = true;
  };

  try {
    while (out_fd_ >= 0 || err_fd_ >= 0 || !exited) {
      if (kill_requested_.load() && !killed) {
        if (!r.timed_out) r.cancelled = true;
        kill_now();
      }
      if (!killed && has_deadline && clock::now() >= deadline) {
        r.timed_out = true;
        kill_now();
      }
      if (killed) break;

      pollfd fds[4];
      int n = 0;
      int i_out = -1, i_err = -1, i_pid = -1;
      if (out_fd_ >= 0) fds[i_out = n++] = {out_fd_, POLLIN, 0};
      if (err_fd_ >= 0) fds[i_err = n++] = {err_fd_, POLLIN, 0};
      if (!exited && pid_fd_ >= 0) fds[i_pid = n++] = {pid_fd_, POLLIN, 0};
      fds[n++] = {wake_r_, POLLIN, 0};
      int wait_ms = -1;
      if (has_deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      }
      if (!exited && pid_fd_ < 0) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
      int rc = ::poll(fds, n, wait_ms);
      if (rc < 0 && errno != EINTR) {
        kill_now();
        break;
      }
      if (rc <= 0) {
        check_exit();
        continue;
      }
      if (i_out >= 0 && fds[i_out].revents) drain(out_fd_, true);
      if (i_err >= 0 && fds[i_err].revents) drain(err_fd_, false);
      if (i_pid >= 0 && fds[i_pid].revents) check_exit();
      if (pid_fd_ < 0) check_exit();
      if (fds[n - 1].revents) {
        char b[64];
        while (::read(wake_r_, b, sizeof b) > 0) {
        }
      }
    }
  } catch (...) {
    kill_now();
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    reaped_ = true;
    throw;
  }

  // Reap the leader. After a kill, take what the pipes still hold without waiting for a holder that
  // escaped the group.
  int st = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  {
    // A kill that came in before the reap counts, even when the loop ended on its own meanwhile.
    std::lock_guard lock(mutex_);
    reaped_ = true;
    if (kill_requested_.load() && !r.timed_out) r.cancelled = true;
  }
  if (got == pid_) status_code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
  if (killed) {
    if (out_fd_ >= 0) drain(out_fd_, true);
    if (err_fd_ >= 0) drain(err_fd_, false);
  }
  close_fd(out_fd_);
  close_fd(err_fd_);

  take_out(out_nl.finish());
  if (spec_.on_stdout_line && !line.empty()) spec_.on_stdout_line(line);
  take_err(err_nl.finish());
  if (tail != std::numeric_limits<std::size_t>::max() && r.err_tail.size() > tail)
    r.err_tail.erase(0, r.err_tail.size() - tail);
  r.exit_code = status_code;
  return r;
}

void ensure_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, as the ones below it are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

unsigned usable_cores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
    return static_cast<unsigned>(CPU_COUNT(&mask));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned long long usable_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  unsigned long long bytes = pages > 0 && page > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page)
                                                   : 0;
  // "max" when the group has no limit of its own.
  if (std::FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "r")) {
    unsigned long long limit = 0;
    if (std::fscanf(f, "%llu", &limit) == 1 && limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
    std::fclose(f);
  }
  return std::max<unsigned long long>(bytes, page > 0 ? static_cast<unsigned long long>(page) : 4096);
}

ProcessResult run_process(const ProcessSpec& spec) {
  if (auto& hook = process_runner_hook()) return hook(spec);
  ChildProcess child(spec);
  return child.wait();
}

namespace testing {
ScopedProcessRunner::ScopedProcessRunner(std::function<ProcessResult(const ProcessSpec&)> runner)
    : previous_(std::exchange(process_runner_hook(), std::move(runner))) {}
ScopedProcessRunner::~ScopedProcessRunner() {
  process_runner_hook() = std::move(previous_);
}
}  // namespace testing

}  // namespace platform
