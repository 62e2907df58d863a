// The stand-alone program as it starts: its window under the display, found by its title, and what
// the desktop reads of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorgenerator/window/window_entry.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/x11_windows.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string xprop(std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.argv = {"xprop"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = 20s;
  const platform::ProcessResult r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return r.out;
}

// Its window has the program's own class and the program its own application name, not Tk's; it
// closes as the window manager's close button asks, with status 0.
TEST(Program, HasItsOwnWindowClassAndApplicationName) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
  qor::test::TempDir dir("qorgen-program");
  platform::ProcessSpec spec;
  spec.argv = {QORGENERATOR_EXE};
  spec.cwd = dir.path();
  spec.env_set = {{"APPDATA", (dir.path() / "appdata").string()}, {"HOME", dir.path().string()}};
  spec.timeout = 60s;
  auto child = std::make_unique<platform::ChildProcess>(spec);
  qor::test::TestDisplay x;
  ASSERT_TRUE(x.ok());
  const std::optional<qor::test::TestDisplay::WindowId> w = x.wait_window(std::string(WINDOW_TITLE), 30s);
  ASSERT_TRUE(w) << "no window";
  EXPECT_EQ(xprop({"-id", std::to_string(*w), "WM_CLASS"}), "WM_CLASS(STRING) = \"QorGenerator\", \"QorGenerator\"\n");
  // Tk lists the application names of a display on its root window.
  EXPECT_NE(xprop({"-root", "InterpRegistry"}).find(" QorGenerator"), std::string::npos)
      << xprop({"-root", "InterpRegistry"});
  x.close(*w);
  const platform::ProcessResult r = child->wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
}

}  // namespace
}  // namespace qorgenerator
