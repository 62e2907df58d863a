// The cancel event that workers, child processes and file hand-overs share: a flag any thread may
// set, that waiters and listeners see at once.
//
// Threads: every member may be called from any thread, except where its note says otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// A one-way cancel flag that threads share (the batch's cancel event). cancel() may be called from any
// thread, any number of times; waiters and registered listeners wake at once. reset() clears the flag
// for the next run; call it only while nothing waits on the token.
class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void cancel();
  bool cancelled() const { return flag_.load(std::memory_order_acquire); }
  // Waits until the token is cancelled or `ms` has passed; true when cancelled.
  bool wait_for(std::chrono::milliseconds ms) const;
  void reset();

  // A listener is called once, on the cancelling thread and under the token's lock, when cancel()
  // runs (at once when the token is already cancelled). It must be quick and must not call back into
  // the token. Destroying the Listener unregisters it; after that it is never called again.
  class Listener {
   public:
    Listener() = default;
    Listener(const CancelToken* token, std::function<void()> fn);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

   private:
    const CancelToken* token_ = nullptr;
    std::function<void()> fn_;
    friend class CancelToken;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::atomic<bool> flag_{false};
  mutable std::vector<Listener*> listeners_;  // guarded by mutex_
};

}  // namespace platform
