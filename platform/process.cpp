#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

extern char** environ;

namespace platform {

// ---- CancelToken ---------------------------------------------------------------------------------

void CancelToken::cancel() {
  std::lock_guard lock(mutex_);
  if (flag_.exchange(true, std::memory_order_acq_rel)) return;
  cv_.notify_all();
  for (Listener* l : listeners_)
    l->fn_();
}

bool CancelToken::wait_for(std::chrono::milliseconds ms) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, ms, [this] { return cancelled(); });
}

void CancelToken::reset() {
  std::lock_guard lock(mutex_);
  flag_.store(false, std::memory_order_release);
}

CancelToken::Listener::Listener(const CancelToken* token, std::function<void()> fn)
    : token_(token), fn_(std::move(fn)) {
  if (!token_) return;
  std::lock_guard lock(token_->mutex_);
  token_->listeners_.push_back(this);
  if (token_->cancelled()) fn_();
}

CancelToken::Listener::~Listener() {
  if (!token_) return;
  std::lock_guard lock(token_->mutex_);
  auto& ls = token_->listeners_;
  ls.erase(std::remove(ls.begin(), ls.end(), this), ls.end());
}

// ---- helpers -------------------------------------------------------------------------------------

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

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

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  // Descriptors that other threads opened without close-on-exec must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!spec_.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec_.cwd.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv, envp;
  for (auto& a : spec_.argv)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close_fd(out[1]);
  close_fd(errp[1]);
  if (rc != 0) {
    error_ = errno_text(rc) + ": '" + spec_.argv[0] + "'";
    if (!spec_.cwd.empty() && rc == ENOENT && !std::filesystem::is_directory(spec_.cwd))
      error_ = errno_text(rc) + ": working folder '" + spec_.cwd.string() + "'";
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
