// The generator's render queue: jobs from the pages to the one render worker, progress
// messages from the worker back to the window.
//
// Threads: `RenderQueueState` is shared by the UI thread and the worker; its queues are
// thread-safe and `proc_lock` guards `running_procs` and `cancel_requested`. The worker
// never touches Tcl: it reports through `progress_q`, which the window drains on a timer.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace qorgenerator {

// An unbounded FIFO that any thread may push to; pop blocks until an item arrives.
template <class T>
class BlockingQueue {
 public:
  void push(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
  }
  T pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  std::optional<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

// (job id, kind, payload) from the worker to the window.
struct ProgressMessage {
  std::string job_id;
  std::string kind;
  nlohmann::ordered_json payload;
};

using ProgressReport = std::function<void(ProgressMessage)>;

// One job as a page hands it to the queue: its id, its kind, and the work, which runs on the
// worker thread and reports through the function it is given. A job without work stops the
// worker (sent when the panel goes).
struct RenderJob {
  std::string job_id;
  std::string kind;
  std::function<void(const ProgressReport& report)> run;
};

struct RenderQueueState {
  BlockingQueue<RenderJob> render_q;
  BlockingQueue<ProgressMessage> progress_q;
  std::mutex proc_lock;
  std::map<std::string, std::shared_ptr<platform::CancelToken>> running_procs;  // guarded by proc_lock
  std::set<std::string> cancel_requested;                                       // guarded by proc_lock
};

// The worker's body: takes one job at a time until a job without work arrives. A job that
// throws is reported as kind "error" with the message as payload.
void _render_worker(std::shared_ptr<RenderQueueState> state);

}  // namespace qorgenerator
