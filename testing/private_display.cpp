/*
 * Keeps one Xvfb server per pair of DPI and screen and runs import and xdotool on it as child
 * processes. A start that failed is kept too and not tried again, so callers check ok() first.
 * Each child gets the display's name in its own environment, so it reaches its server even after
 * get() has pointed DISPLAY at another.
 */
#include "testing/private_display.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/process.h"
#include "testing/xvfb.h"

namespace qor::test {

PrivateDisplay& PrivateDisplay::get(int dpi, const std::string& screen) {
  static std::map<std::pair<int, std::string>, std::unique_ptr<PrivateDisplay>> displays;
  std::unique_ptr<PrivateDisplay>& d = displays[{dpi, screen}];
  if (!d) d.reset(new PrivateDisplay(dpi, screen));
  // Set on every call, not just the first, so asking again for an earlier display switches back to
  // it; a failed one leaves DISPLAY as it was.
  if (d->ok()) ::setenv("DISPLAY", d->name_.c_str(), 1);
  return *d;
}

PrivateDisplay::PrivateDisplay(int dpi, const std::string& screen) {
  const StartedXvfb x = start_xvfb(screen, dpi);
  pid_ = x.pid;
  name_ = x.name;
}

Shot PrivateDisplay::shot(const std::string& id, int width, int height) const {
  platform::ProcessSpec spec;
  spec.argv = {"import", "-window", id, "-depth", "8", "rgb:-"};
  spec.env_set = {{"DISPLAY", name_}};
  spec.timeout = std::chrono::seconds(30);
  const platform::ProcessResult r = platform::run_process(spec);
  Shot s;
  // The raw stream has no header, so its length is the one check on the size: 100x50 must give
  // 15000 bytes.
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
  // A command that succeeds but prints nothing gives "" as well.
  return r.exit_code == 0 ? r.out : std::string();
}

}  // namespace qor::test
