// Running part of a test as an unprivileged user. The suite runs as the superuser in CI, and the
// superuser reads and writes through any file mode, so a test of what a mode refuses runs that part in
// a child process as the user "nobody".
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace qor::test {

// The user and group ids of "nobody" and "nogroup".
inline constexpr uid_t NOBODY_UID = 65534;
inline constexpr gid_t NOGROUP_GID = 65534;

// Runs `fn(said)` in a child process as the unprivileged user "nobody" when this process is the
// superuser (as in CI), in a child as this same user otherwise; gives back its exit code (100 when
// the user could not be changed, -1 when the child did not exit) and the text it left in `said`.
template <class F>
std::pair<int, std::string> as_unprivileged(F fn) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP_GID) != 0 || ::setuid(NOBODY_UID) != 0))
      ::_exit(100);
    std::string said;
    const int code = fn(said);
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (long n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

}  // namespace qor::test
