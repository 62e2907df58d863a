// Real pointer events for the window tests, through xdotool on the test display.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/window_look.h"
#include "tk/tk.h"

namespace qorgenerator::testing {

// Runs xdotool with `args`; a failure fails the test.
inline void xdo(std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.argv = std::move(args);
  spec.argv.insert(spec.argv.begin(), "xdotool");
  spec.timeout = std::chrono::seconds(20);
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
}

// Moves the pointer to root (x, y) (qor::test::move_pointer); a failure fails the test.
inline void move_pointer(tk::Interp& interp, int x, int y) { ASSERT_TRUE(qor::test::move_pointer(interp, x, y)); }

// A left click at root (x, y), handled by the time this returns: the pointer then moves on by
// one pixel, and the server sends that motion after the click, so the update that reads the
// motion has read the click too.
inline void click_at(tk::Interp& interp, int x, int y) {
  move_pointer(interp, x, y);
  xdo({"click", "1"});
  xdo({"mousemove", "--sync", std::to_string(x + 1), std::to_string(y + 1)});
  interp.update();
}

}  // namespace qorgenerator::testing
