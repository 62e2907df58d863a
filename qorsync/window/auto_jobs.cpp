// The automatic job manager of a Tk root: its jobs, their timers, the running set and the history.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <cmath>
#include <ctime>
#include <map>
#include <thread>

#include "qorsync/window/auto_jobs.h"

namespace qorsync {

// ---- Registry -------------------------------------------------------------------------------------

namespace {

// Since the map outlives static destruction, no manager's destructor calls into an interpreter at
// program exit. There is no lock, so use it from the interpreter's thread.
std::map<tk::Interp*, std::shared_ptr<AutoManager>>& managers() {
  static auto* all = new std::map<tk::Interp*, std::shared_ptr<AutoManager>>;  // never destroyed
  return *all;
}

}  // namespace

// Looks up without creating, for callers that must not bring a manager into being.
std::shared_ptr<AutoManager> existing_auto_manager(tk::Interp& root) {
  auto it = managers().find(&root);
  return it == managers().end() ? nullptr : it->second;
}

std::shared_ptr<AutoManager> _get_auto_manager(tk::Interp& root) {
  if (std::shared_ptr<AutoManager> m = existing_auto_manager(root)) return m;
  auto m = std::make_shared<AutoManager>(root);
  managers()[&root] = m;
  // A root that goes takes its manager along, so a new interpreter at the same address starts afresh.
  tk::Interp* key = &root;
  // Erasing drops only the registry's reference; a caller still holding the shared_ptr keeps the
  // manager alive a little longer. The address serves purely as a key here.
  root.on_destroy(".", [key] { managers().erase(key); });
  return m;
}

// ---- The manager ----------------------------------------------------------------------------------

AutoManager::AutoManager(tk::Interp& r) : root(r) {}

AutoManager::~AutoManager() {
  for (auto& [name, j] : jobs) {
    try {
      root.cancel(j.after);
    } catch (...) {
    }
  }
}

// The pointer leads into `jobs` and is void once a job is added or removed, which is why later
// steps look the name up again.
AutoJob* AutoManager::find(const std::string& name) {
  for (auto& [n, j] : jobs) {
    if (n == name) return &j;
  }
  return nullptr;
}

// Adds the job or updates it in place. A run already going keeps the settings it copied at its
// start; the new ones count from the next run.
void AutoManager::set_job(const std::string& name, long long minutes, const std::string& mode,
                          const std::vector<FolderPair>& pairs, const PatternList* excludes, bool serialize) {
  minutes = std::max(1LL, minutes);
  AutoJob* j = find(name);
  bool fresh = j == nullptr;
  if (fresh) {
    jobs.emplace_back(name, AutoJob{});
    j = &jobs.back().second;
  }
  long long old_minutes = j->minutes;
  j->minutes = minutes;
  j->mode = mode;
  j->pairs.clear();
  for (const FolderPair& p : pairs) {
    // A pair with an empty side is dropped; a job left without pairs keeps its timer, but _run
    // does nothing for it.
    if (!p.left.empty() && !p.right.empty()) j->pairs.push_back(p);
  }
  j->excludes = excludes ? *excludes : PatternList{};
  j->serialize = serialize;
  // An unchanged interval keeps its timer: a 15-minute job with 3 minutes to go still fires in 3
  // when it is set again. Otherwise frequent updates would keep pushing the run away.
  if (fresh || old_minutes != minutes || !j->has_timer) _schedule(name);
}

// Removes the timer and any place in the queue, but does not stop a run under way; that one still
// reports through _finish.
void AutoManager::remove_job(const std::string& name) {
  for (auto it = jobs.begin(); it != jobs.end(); ++it) {
    if (it->first == name) {
      _cancel(it->second);
      jobs.erase(it);
      break;
    }
  }
  _queue.erase(std::remove(_queue.begin(), _queue.end(), name), _queue.end());
}

std::vector<std::string> AutoManager::active_names() const {
  std::vector<std::string> out;
  for (const auto& [n, j] : jobs)
    out.push_back(n);
  return out;
}

// Each manual run gets its own token, so overlapping runs can end in any order without ending each
// other.
std::uint64_t AutoManager::begin_manual() {
  std::uint64_t token = ++next_token_;
  manual_.insert(token);
  return token;
}

void AutoManager::end_manual(std::uint64_t token) {
  manual_.erase(token);
  // Jobs may have queued up during the manual run, and no other event need come soon to start
  // them.
  _process_queue();
}

void AutoManager::_cancel(AutoJob& j) {
  if (j.after) {
    try {
      root.cancel(j.after);
    } catch (...) {
    }
  }
  j.after = {};
  j.has_timer = false;
  // A callback armed under the old number finds a mismatch and returns, so it cannot act for a job
  // that was rescheduled meanwhile.
  ++j.generation;
}

// Tcl timers take an int of milliseconds: a longer interval is waited for in steps.
void AutoManager::arm(const std::string& name, std::uint64_t generation) {
  AutoJob* j = find(name);
  if (!j || j->generation != generation) return;
  // A wait of 5184000000 ms (60 days) takes three steps: 2147483647 twice, then 889032706.
  long long step = std::min<long long>(j->remaining_ms, INT_MAX);
  j->remaining_ms -= step;
  std::weak_ptr<AutoManager> weak = weak_from_this();
  try {
    j->after = root.after(
        static_cast<int>(step),
        [weak, name, generation] {
          // The callback holds no owning reference, so a pending timer does not keep the manager
          // alive; once locked, `self` holds it through the tick.
          std::shared_ptr<AutoManager> self = weak.lock();
          if (!self) return;
          AutoJob* job = self->find(name);
          if (!job || job->generation != generation) return;
          job->after = {};
          if (job->remaining_ms > 0) {
            self->arm(name, generation);
          } else {
            job->has_timer = false;
            self->_tick(name);
          }
        },
        ".");
    j->has_timer = static_cast<bool>(j->after);
  } catch (const std::exception&) {
    // Without a timer the job stays listed, and has_timer being false makes the next set_job try
    // again.
    j->after = {};
    j->has_timer = false;
  }
}

void AutoManager::_schedule(const std::string& name) {
  AutoJob* j = find(name);
  if (!j) return;
  _cancel(*j);
  // A stored interval has no upper bound: it is clamped before the multiplication can overflow into a
  // negative delay, which would fire the job without pause.
  long long per_minute = std::max(1, ms_per_minute);
  // At 60000 ms per minute, 15 minutes give 900000 ms. _cancel has just raised the generation, so
  // arm must get the number as it is now.
  j->remaining_ms = std::min(j->minutes, LLONG_MAX / per_minute) * per_minute;
  arm(name, j->generation);
}

void AutoManager::_tick(const std::string& name) {
  // Event handlers run inside this call and may release the last outside reference; `keep` holds
  // the manager until it returns.
  std::shared_ptr<AutoManager> keep = shared_from_this();
  AutoJob* j = find(name);
  if (!j) return;
  // Scheduled again before anything can return, so a paused or still running job only misses this
  // turn. Intervals therefore count from tick to tick, not from the end of a run.
  _schedule(name);
  if (paused || running.count(name)) return;
  j = find(name);
  // A serialised job waits while anything syncs and stands in the queue at most once, however many
  // ticks pass. Other jobs start alongside whatever is running.
  if (j->serialize && is_syncing()) {
    if (std::find(_queue.begin(), _queue.end(), name) == _queue.end()) _queue.push_back(name);
    return;
  }
  _run(name);
}

// Starts a job out of turn, for resume, and leaves its timer alone.
void AutoManager::_kick(const std::string& name) {
  AutoJob* j = find(name);
  if (paused || !j) return;
  if (j->serialize && is_syncing()) {
    if (!running.count(name) && std::find(_queue.begin(), _queue.end(), name) == _queue.end())
      _queue.push_back(name);
    return;
  }
  _run(name);
}

// Starts at most one job; _finish calls this again, so the queue empties one run at a time, oldest
// first.
void AutoManager::_process_queue() {
  if (paused || is_syncing() || _queue.empty()) return;
  std::string name = _queue.front();
  _queue.erase(_queue.begin());
  if (find(name)) _run(name);
}

void AutoManager::_run(const std::string& name) {
  AutoJob* j = find(name);
  if (!j || j->pairs.empty()) return;
  std::vector<FolderPair> pairs = j->pairs;
  std::string mode = j->mode;
  PatternList excludes = j->excludes;
  // Entered before the "start" event, so a receiver that asks for the running jobs already finds
  // this one.
  running.insert(name);
  _emit(name, "start", 0, {});
  // The worker reaches the manager only through posted calls, which run on the interpreter's
  // thread. The weak pointer lets the manager go while the thread still works; late posts then do
  // nothing.
  std::weak_ptr<AutoManager> weak = weak_from_this();
  tk::Poster poster = root.poster();
  std::thread([weak, poster, name, pairs = std::move(pairs), mode, excludes = std::move(excludes),
               cancel = _bg_cancel] {
    // Starting at -1 lets 0% through as the first report. Repeated percentages are dropped, so a
    // large run does not flood the event loop.
    int last_pct = -1;
    auto prog = [&](const SyncProgress& d) {
      int pct = progress_percent(d);
      if (pct == last_pct) return;
      last_pct = pct;
      poster.post([weak, name, pct] {
        if (auto self = weak.lock()) self->_emit(name, "progress", pct, {});
      });
    };
    SyncRunResult r = run_unattended(pairs, mode, excludes, prog, [&] { return cancel->load(); });
    poster.post([weak, name, done = r.done, errs = std::move(r.errors)] {
      if (auto self = weak.lock()) self->_finish(name, done, errs);
    });
  }).detach();
}

void AutoManager::_finish(const std::string& name, long long done, const ErrorList& errs) {
  std::shared_ptr<AutoManager> keep = shared_from_this();
  // The name leaves the running set before the "done" event, so receivers see the true state, and
  // before the queue is looked at, since a set still holding it could block the next job.
  running.erase(name);
  log(name, done, errs.size());
  _emit(name, "done", done, errs);
  _process_queue();
}

void AutoManager::log(const std::string& name, long long done, std::size_t errs) {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  history.push_back({now, name, done, static_cast<long long>(errs)});
  // Once over the cap, the oldest entries go from the front, so the newest HISTORY_CAP remain in
  // order.
  if (history.size() > HISTORY_CAP)
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(history.size() - HISTORY_CAP));
}

// Timers keep ticking while paused, but _tick starts nothing. Runs under way see the shared flag
// and end by themselves; their names are noted for resume.
void AutoManager::pause() {
  paused = true;
  _bg_cancel->store(true);
  _interrupted = running;
}

void AutoManager::resume() {
  std::shared_ptr<AutoManager> keep = shared_from_this();
  paused = false;
  // Cleared before anything starts, because new runs share this flag and would otherwise stop at
  // once.
  _bg_cancel->store(false);
  std::vector<std::string> restart;
  for (const std::string& n : _interrupted) {
    // A run that has not ended yet is not started a second time, and a job removed during the
    // pause is left out.
    if (find(n) && !running.count(n)) restart.push_back(n);
  }
  _interrupted.clear();
  _process_queue();
  for (const std::string& n : restart)
    _kick(n);
}

// `done` depends on `kind`: 0 for "start", a percentage for "progress", the number of actions for
// "done".
void AutoManager::_emit(const std::string& name, const std::string& kind, long long done,
                        const ErrorList& errs) {
  if (!on_event) return;
  AutoEventFn fn = on_event;  // the handler may detach itself
  try {
    fn(name, kind, done, errs);
  } catch (...) {
    // A receiver's trouble is its own; the manager's step goes on.
  }
}

}  // namespace qorsync
