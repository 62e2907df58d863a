#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <malloc.h>

#include "tk/tk.h"

namespace {

using namespace std::chrono_literals;

// Ends the test process when the UI thread never gets what was posted: without a wake-up the loop
// would otherwise wait for ever.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, 60s, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s\n", what);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST(TkPost, EightThreadsDeliverEveryItemOnceInOrderOnTheUiThread) {
  constexpr int kThreads = 8;
  constexpr int kItems = 1000;
  tk::Interp interp;
  interp.update();  // nothing of Tk's own start-up is left to wake the loop
  const std::thread::id ui = std::this_thread::get_id();

  std::vector<std::vector<int>> received(kThreads);
  int total = 0;
  bool off_thread = false;
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  Watchdog watchdog("posted items never arrived");
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < kItems; ++i) {
        // Half through the process-wide entry, half through a handle.
        auto item = [&, t, i] {
          if (std::this_thread::get_id() != ui) off_thread = true;
          received[t].push_back(i);
          if (++total == kThreads * kItems) interp.call({"destroy", "."});
        };
        bool queued = (t % 2 == 0) ? tk::post(item) : interp.poster().post(item);
        if (!queued) std::abort();
      }
    });
  }
  go = true;
  // Blocks in the notifier between events: only a proper wake-up brings the items in.
  interp.main_loop();
  for (auto& w : workers)
    w.join();

  EXPECT_FALSE(off_thread);
  EXPECT_EQ(total, kThreads * kItems);
  std::vector<int> expected(kItems);
  for (int i = 0; i < kItems; ++i)
    expected[i] = i;
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(received[t], expected) << "thread " << t;
}

TEST(TkPost, ALoopRunInsideAnItemDeliversTheLaterOnesInOrder) {
  tk::Interp interp;
  tk::Poster poster = interp.poster();
  std::vector<int> order;
  poster.post([&] {
    order.push_back(1);
    poster.post([&] { order.push_back(3); });
    interp.update();  // the loop runs inside an item
    order.push_back(2);
  });
  poster.post([&] { order.push_back(4); });
  ASSERT_TRUE(interp.run_until([&] { return order.size() == 4; }, 10s));
  // A loop run inside an item (as a modal dialog runs one) delivers what waits, in order.
  EXPECT_EQ(order, (std::vector<int>{1, 4, 3, 2}));
}

TEST(TkPost, IsSafeWhenTheInterpreterIsGone) {
  EXPECT_FALSE(tk::Poster().post([] {}));
  EXPECT_FALSE(tk::Poster().alive());
  bool stale_ran = false;
  std::weak_ptr<int> held;
  tk::Poster poster;
  {
    tk::Interp first;
    poster = first.poster();
    EXPECT_TRUE(poster.alive());
    auto token = std::make_shared<int>(1);
    held = token;
    // Queued but never run: the interpreter goes first.
    EXPECT_TRUE(poster.post([&stale_ran, token] { stale_ran = true; }));
  }
  EXPECT_TRUE(held.expired()) << "a dropped item was kept";
  EXPECT_FALSE(poster.alive());
  EXPECT_FALSE(poster.post([&] { stale_ran = true; }));
  EXPECT_FALSE(tk::post([&] { stale_ran = true; }));
  std::thread([&] { EXPECT_FALSE(poster.post([&] { stale_ran = true; })); }).join();

  // A new interpreter on the same thread gets none of the old one's items.
  tk::Interp second;
  bool reached = false;
  EXPECT_TRUE(tk::post([&] { reached = true; }));
  ASSERT_TRUE(second.run_until([&] { return reached; }, 10s));
  EXPECT_FALSE(stale_ran);
}

}  // namespace

TEST(TkPost, ThreadsThatPostOnceLeaveNothingBehindWhenTheyEnd) {
  // Measured by glibc's own count of the bytes in use: a thread that ended after posting used to
  // leave Tcl's per-thread cache, some 16 KB, in it.
  tk::Interp interp;
  interp.update();
  const auto in_use = [] { return static_cast<long long>(::mallinfo2().uordblks); };
  const auto cycle = [&] {
    int delivered = 0;
    std::thread([&] { interp.poster().post([&] { ++delivered; }); }).join();
    ASSERT_TRUE(interp.run_until([&] { return delivered == 1; }, std::chrono::seconds(30)));
  };
  for (int i = 0; i < 20; ++i)
    cycle();  // Tcl's shared pools settle
  const long long before = in_use();
  for (int i = 0; i < 200; ++i)
    cycle();
  EXPECT_LT(in_use() - before, 200 * 1024) << "bytes kept over 200 threads";
}
