#include "testing/private_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/process.h"

namespace qor::test {

PrivateDisplay& PrivateDisplay::get(int dpi, const std::string& screen) {
  static std::map<std::pair<int, std::string>, std::unique_ptr<PrivateDisplay>> displays;
  std::unique_ptr<PrivateDisplay>& d = displays[{dpi, screen}];
  if (!d) d.reset(new PrivateDisplay(dpi, screen));
  if (d->ok()) ::setenv("DISPLAY", d->name_.c_str(), 1);
  return *d;
}

PrivateDisplay::PrivateDisplay(int dpi, const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  const std::string dpi_text = std::to_string(dpi);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server goes when the test process does.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-dpi",
             dpi_text.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  // Xvfb writes the display number it took once it accepts connections.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(fds[0]);
  if (number.empty()) return;
  name_ = ":" + number;
}

Shot PrivateDisplay::shot(const std::string& id, int width, int height) const {
  platform::ProcessSpec spec;
  spec.argv = {"import", "-window", id, "-depth", "8", "rgb:-"};
  spec.env_set = {{"DISPLAY", name_}};
  spec.timeout = std::chrono::seconds(30);
  const platform::ProcessResult r = platform::run_process(spec);
  Shot s;
  if (r.exit_code != 0 || r.out.size() != static_cast<std::size_t>(width) * height * 3) return s;
  s.width = width;
  s.height = height;
  s.rgb.assign(r.out.begin(), r.out.end());
  return s;
}

namespace {

platform::ProcessResult run_xdotool(const std::string& display, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.argv = {"xdotool"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env_set = {{"DISPLAY", display}};
  spec.timeout = std::chrono::seconds(30);
  return platform::run_process(spec);
}

}  // namespace

bool PrivateDisplay::xdotool(const std::vector<std::string>& args) const {
  return run_xdotool(name_, args).exit_code == 0;
}

std::string PrivateDisplay::xdotool_output(const std::vector<std::string>& args) const {
  const platform::ProcessResult r = run_xdotool(name_, args);
  return r.exit_code == 0 ? r.out : std::string();
}

}  // namespace qor::test
