// The automatic job manager: one per Tk interpreter (the tool's root), holding the background jobs
// of saved profiles, their timers, the running set, the pause state and the in-memory history of
// finished runs. It outlives the tool window: a window attaches to it, and detaches when it closes.
//
// Threads: every member function runs on the interpreter's thread. A job runs on a worker thread of
// its own, which shares only the manager's cancel flag; it hands its progress and its end back to the
// interpreter's thread through a tk::Poster, and those hand-backs find the manager through a weak
// reference, so nothing runs on a manager that is gone.
//
// The manual sync of a window is kept apart from the job names: each manual run is a token, so no
// profile name can be mistaken for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorsync/engine/excludes.h"
#include "qorsync/engine/plan.h"
#include "qorsync/engine/runner.h"
#include "tk/tk.h"

namespace qorsync {

struct AutoJob {
  long long minutes = 1;
  std::string mode;
  std::vector<FolderPair> pairs;
  PatternList excludes;
  bool serialize = false;
  bool has_timer = false;  // a firing is pending
  tk::TimerId after;
  long long remaining_ms = 0;  // of the pending firing, beyond the timer armed now
  std::uint64_t generation = 0;
};

struct SyncHistoryEntry {
  double t = 0;  // seconds since the epoch
  std::string name;
  long long done = 0;
  long long errs = 0;
};

// (name, kind, done, errs): kind "start", "progress" (done = percent complete) or "done".
using AutoEventFn = std::function<void(const std::string&, const std::string&, long long, const ErrorList&)>;

inline constexpr std::size_t HISTORY_CAP = 400;

class AutoManager : public std::enable_shared_from_this<AutoManager> {
 public:
  explicit AutoManager(tk::Interp& root);
  ~AutoManager();
  AutoManager(const AutoManager&) = delete;
  AutoManager& operator=(const AutoManager&) = delete;

  // Milliseconds in a job's minute; tests shorten it so timers fire quickly.
  static inline int ms_per_minute = 60000;

  tk::Interp& root;
  std::vector<std::pair<std::string, AutoJob>> jobs;  // in insertion order
  std::set<std::string> running;                      // job names whose run is in progress
  std::vector<std::string> _queue;                    // one-at-a-time jobs waiting, first in first out
  AutoEventFn on_event;
  const void* on_event_owner = nullptr;  // the window whose handler on_event is
  std::vector<SyncHistoryEntry> history;
  bool paused = false;
  std::shared_ptr<std::atomic<bool>> _bg_cancel = std::make_shared<std::atomic<bool>>(false);
  std::set<std::string> _interrupted;

  AutoJob* find(const std::string& name);
  // minutes below 1 count as 1; pairs with an empty side are left out.
  void set_job(const std::string& name, long long minutes, const std::string& mode,
               const std::vector<FolderPair>& pairs, const PatternList* excludes, bool serialize);
  void remove_job(const std::string& name);
  std::vector<std::string> active_names() const;
  bool is_syncing() const { return !running.empty() || !manual_.empty(); }
  // Job names in `running` (the manual runs are never among them).
  std::vector<std::string> running_jobs() const { return {running.begin(), running.end()}; }
  // A manual sync is running from begin_manual until end_manual of its token; ending twice is harmless.
  std::uint64_t begin_manual();
  void end_manual(std::uint64_t token);
  void pause();
  void resume();
  void log(const std::string& name, long long done, std::size_t errs);

  // Internal steps, public for the tests that drive them.
  void _kick(const std::string& name);
  void _cancel(AutoJob& j);
  void _schedule(const std::string& name);
  void _tick(const std::string& name);
  void _run(const std::string& name);
  void _finish(const std::string& name, long long done, const ErrorList& errs);
  void _process_queue();
  void _emit(const std::string& name, const std::string& kind, long long done, const ErrorList& errs);

 private:
  void arm(const std::string& name, std::uint64_t generation);
  std::set<std::uint64_t> manual_;
  std::uint64_t next_token_ = 0;
};

// The manager of `root`, made on first use; it goes when the root's main window is destroyed.
std::shared_ptr<AutoManager> _get_auto_manager(tk::Interp& root);
// The manager of `root` when there is one.
std::shared_ptr<AutoManager> existing_auto_manager(tk::Interp& root);

// One line of the history window: "<local time>   <name padded to 26>  <n> action(s)[  · <k> error(s)]".
std::string history_line(const SyncHistoryEntry& h);

}  // namespace qorsync
