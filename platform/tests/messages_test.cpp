// The queue between workers and a window, and the visitor of variant messages.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using platform::MessageQueue;

TEST(MessageQueue, OldestFirstAndNoneWhenEmpty) {
  MessageQueue<std::unique_ptr<int>> q;  // items are moved, never copied
  EXPECT_FALSE(q.get_nowait());
  for (int i = 0; i < 3; ++i)
    q.put(std::make_unique<int>(i));
  EXPECT_EQ(*q.get(), 0);
  EXPECT_EQ(**q.get_nowait(), 1);
  EXPECT_EQ(*q.get(), 2);
  EXPECT_FALSE(q.get_nowait());
}

TEST(MessageQueue, RemoveIfKeepsTheOrderOfTheRest) {
  MessageQueue<int> q;
  for (int i = 0; i < 10; ++i)
    q.put(i);
  EXPECT_EQ(q.remove_if([](int v) { return v % 3 == 0; }), 4u);
  EXPECT_EQ(q.remove_if([](int v) { return v > 100; }), 0u);
  std::vector<int> rest;
  while (auto v = q.get_nowait())
    rest.push_back(*v);
  EXPECT_EQ(rest, (std::vector<int>{1, 2, 4, 5, 7, 8}));
}

// Producers on threads of their own: nothing is lost, and each producer's items come out in the
// order it put them. The consumer's get() waits for whatever is not there yet.
TEST(MessageQueue, ManyProducersAndAWaitingConsumer) {
  constexpr int kProducers = 4, kEach = 2000;
  MessageQueue<std::pair<int, int>> q;
  std::vector<std::vector<int>> seen(kProducers);
  std::thread consumer([&] {
    for (int n = 0; n < kProducers * kEach; ++n) {
      const auto [who, k] = q.get();
      seen[who].push_back(k);
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&q, p] {
      for (int k = 0; k < kEach; ++k)
        q.put({p, k});
    });
  for (std::thread& t : producers)
    t.join();
  consumer.join();
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kEach)) << p;
    for (int k = 0; k < kEach; ++k)
      ASSERT_EQ(seen[p][k], k) << p;
  }
  EXPECT_FALSE(q.get_nowait());
}

TEST(Overloaded, VisitsEachKindWithItsOwnLambda) {
  struct Progress {
    double frac;
  };
  struct Status {
    std::string text;
  };
  using Message = std::variant<Progress, Status>;
  const auto describe = [](const Message& m) {
    return std::visit(platform::Overloaded{
                          [](const Progress& p) { return "progress " + std::to_string(int(p.frac * 100)); },
                          [](const Status& s) { return "status " + s.text; }},
                      m);
  };
  EXPECT_EQ(describe(Progress{0.5}), "progress 50");
  EXPECT_EQ(describe(Status{"Done"}), "status Done");
}

}  // namespace
