// What the pixel-map tool's window tests share: a private settings folder for the test process,
// dialogs answered by the test instead of the user, and input from the X server through xdotool.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "qorpixelmap/pixelmap_tool.h"
#include "qorpixelmap/window/pixelmap_app.h"

namespace qorpixelmap::testing {

// Every test process gets a private settings folder before anything computes its paths.
inline const std::filesystem::path& settings_root() {
  static qor::test::TempDir dir;
  static bool set = (::setenv("APPDATA", dir.path().c_str(), 1), true);
  (void)set;
  return dir.path();
}

// Each dialog the tool runs is noted in `dialogs` (its words) and answered with `answer` as it
// stands then; both must outlive the tool.
inline void answer_dialogs(PixelmapApp& app, std::vector<std::vector<std::string>>& dialogs,
                           const std::string& answer) {
  app.dialog_hook = [&dialogs, &answer](const std::vector<tk::Obj>& words) {
    std::vector<std::string> w;
    for (const auto& o : words)
      w.push_back(o.str());
    dialogs.push_back(w);
    return answer;
  };
}

// Interpreter options with a window class of the tests' own, so that nothing looking for the
// stand-alone program's windows finds the tests' windows.
inline tk::InterpOptions test_interp_options() {
  tk::InterpOptions o;
  o.class_name = "QorPixelmapTest";
  return o;
}

// Opens the tool's window in `interp` (its path in `win`), with its dialogs answered as
// answer_dialogs says; null when no tool came up.
inline PixelmapApp* open_test_tool(tk::Interp& interp, std::string& win,
                                   std::vector<std::vector<std::string>>& dialogs,
                                   const std::string& answer) {
  win = open_window(interp);
  interp.update();
  PixelmapApp* a = pixelmap_app_of(interp, win);
  if (a) answer_dialogs(*a, dialogs, answer);
  return a;
}

// Runs xdotool with `args` (the rest of a shell command line) while `interp` keeps its event loop
// going, until `done` holds (20 s at the most). False when xdotool could not be started or `done`
// never held.
inline bool xdo_until(tk::Interp& interp, const std::string& args, const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  pid_t pid = 0;
  const std::string cmd = "xdotool " + args;
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  const bool ok = interp.run_until(done, 20s);
  int status = 0;
  waitpid(pid, &status, 0);
  interp.update();
  return ok;
}

}  // namespace qorpixelmap::testing
