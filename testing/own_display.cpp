// Linked into a test program whose cases move the pointer or rely on the keyboard focus: each case
// (ctest runs every case in a process of its own) gets an X server of its own at the test run's
// screen, 1920x1080 at 96 DPI. Nothing another test does on the shared display can then steal its
// focus or turn its synthesized click into a miss, so these cases run beside the others instead of
// one at a time. Listing the cases starts no server: the environment is set up only to run them.
#include <gtest/gtest.h>

#include "testing/private_display.h"

namespace {

class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto& display = qor::test::PrivateDisplay::get(96, "1920x1080x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start a display for this test";
  }
};

[[maybe_unused]] ::testing::Environment* const kOwnDisplay =
    ::testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace
