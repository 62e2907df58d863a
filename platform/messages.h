// What worker threads send a window: a queue of messages, and the visitor for messages that are a
// std::variant of one struct per kind. Each tool keeps its own name for its queue (the converter's
// SafeQueue, the sync tool's MessageQueue, the generator's job and progress queues).
//
// Threads: any number of threads may put into and take from one queue at once. The queue owns its
// items; a taken item belongs to the taker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// An unbounded first-in first-out queue. put() never waits; get_nowait() takes the oldest item or
// none at once; get() waits until there is one (the generator's worker sleeps there between jobs).
template <class T>
class MessageQueue {
 public:
  void put(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  std::optional<T> get_nowait() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  T get() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // Takes out every waiting item for which `drop` holds; the others keep their order. Gives the
  // number taken out.
  template <class Pred>
  std::size_t remove_if(Pred drop) {
    std::lock_guard lock(mutex_);
    const std::size_t before = items_.size();
    std::erase_if(items_, drop);
    return before - items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;  // guarded by mutex_
};

// std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, message): one lambda per kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace platform
