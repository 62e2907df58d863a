// Records that travel between the converter's parts: a file of the list, a saved list mode, the
// workers' messages to the UI thread, and the queue that carries them.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qorconvert {

// One file of the converter's list.
struct FileInfo {
  std::string path;    // absolute path of the source file
  std::string rel;     // path shown in the list, relative to the source folder
  std::string status;  // one of the STATUS_* texts
};

// One list mode as it was left when the user switched to the other mode.
struct ListSnapshot {
  std::string source;
  std::string output;
  std::vector<FileInfo> files;
  std::optional<std::string> source_root;
  std::optional<std::string> sort_col;
  bool sort_rev = false;
};

// A worker's message for the UI thread. Kinds: "status_text" (a new status line).
struct StatusTextMsg {
  std::string text;
};
using StatusMessage = std::variant<StatusTextMsg>;

// A (text, level) pair of the log queue.
struct LogItem {
  std::string text;
  std::string level;
};

// An unbounded first-in first-out queue, safe for any number of producing threads; one consumer
// takes items out without waiting.
template <class T>
class SafeQueue {
 public:
  void put(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::optional<T> get_nowait() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;  // guarded by mutex_
};

}  // namespace qorconvert
