// Starting an X server of the process's own: an Xvfb that goes when this process does, its output
// dropped, which tells the display number it took once it accepts connections (-displayfd).
//
// Threads: any thread; forks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qor::test {

struct StartedXvfb {
  pid_t pid = -1;    // the server, or -1 when it could not be started
  std::string name;  // ":N" once it accepts connections, empty when it never did
};

// An Xvfb of one screen (`screen` as "WxHxD") at `dpi`, with `extra` arguments (an -fbdir, say).
inline StartedXvfb start_xvfb(const std::string& screen, int dpi, const std::vector<std::string>& extra = {}) {
  StartedXvfb out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  // The whole argument list before the fork: the child only calls exec.
  std::vector<std::string> args = {"Xvfb",  "-displayfd", std::to_string(fds[1]), "-screen",
                                   "0",     screen,       "-dpi",                 std::to_string(dpi)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-nolisten", "tcp"});
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server goes when this process does.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return out;
  }
  out.pid = pid;
  // Xvfb writes the display number it took once it accepts connections.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(fds[0]);
  if (!number.empty()) out.name = ":" + number;
  return out;
}

}  // namespace qor::test
