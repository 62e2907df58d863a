/*
 * Checks that a cancel from another thread wakes a waiter and runs a live listener once, and that
 * a reset clears the state.
 */
#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, WaitListenAndReset) {
  CancelToken token;
  EXPECT_FALSE(token.cancelled());
  EXPECT_FALSE(token.wait_for(1ms));
  int calls = 0;
  {
    // Destroyed before the cancel; had it still been called, the count would be at least 100.
    CancelToken::Listener gone(&token, [&] { calls += 100; });
  }
  CancelToken::Listener listener(&token, [&] { ++calls; });
  std::thread t([&] { token.cancel(); });
  EXPECT_TRUE(token.wait_for(std::chrono::hours(1)));
  t.join();
  token.cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(token.cancelled());
  token.reset();
  EXPECT_FALSE(token.cancelled());
  CancelToken::Listener late(&token, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
