// The converter's main window in the real application object on a display of the test's own, at
// 1100 x 740 with its settings in a temporary folder, and real pointer moves onto its file list.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"

namespace qorconvert::test {

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : folders_(fresh_process_folders()) {
    using namespace std::chrono_literals;
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    interp_->call({"wm", "geometry", ".", "1100x740+0+0"});
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", *app().tree}) == "1"; }, 20s));
    // The start-up look-up of the tools reports on the UI thread once it is done, and would replace
    // an encoder or probe that a case sets before then.
    EXPECT_TRUE(tk().run_until([&] { return app().tools_checked(); }, 60s));
  }
  ~MainWindowTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  const std::string& tree() { return *app().tree; }
  void xdo(const std::vector<std::string>& args) { ASSERT_TRUE(qor::test::PrivateDisplay::get().xdotool(args)); }

  // Moves the pointer to root (x, y), then does `extra` there. "mousemove --sync" waits for the
  // pointer to move, so a move to the place it is at goes three pixels to the right instead.
  void pointer_to(int x, int y, const std::vector<std::string>& extra) {
    if (std::pair(x, y) == last_pointer_) x += 3;
    last_pointer_ = {x, y};
    std::vector<std::string> args = {"mousemove", "--sync", std::to_string(x), std::to_string(y)};
    args.insert(args.end(), extra.begin(), extra.end());
    xdo(args);
  }

  qor::test::TempDir dir_;
  const ProcessFolders& folders_;  // the settings folder and stand-in programs, emptied
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
  std::pair<int, int> last_pointer_{-1, -1};
};

}  // namespace qorconvert::test
