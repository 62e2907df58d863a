// Posting from any thread to an interpreter's UI thread.
//
// Items wait in a mutex-guarded queue of our own; a Tcl event only wakes the UI thread
// (Tcl_ThreadQueueEvent, then Tcl_ThreadAlert, since queueing alone does not wake a waiting notifier).
// The event carries a key, not a pointer, so one left in Tcl's queue after its interpreter died finds
// nothing and does nothing.
#include <deque>
#include <mutex>

#include "tk/internal.h"

namespace tk {

struct Poster::Target {
  std::uint64_t key = 0;
  Tcl_ThreadId thread = nullptr;
  std::mutex mutex;
  bool alive = true;           // guarded by mutex
  bool wake_queued = false;    // guarded by mutex: a wake event is in Tcl's queue or being handled
  std::deque<Callback> items;  // guarded by mutex
};

namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t next_key = 1;
  std::map<std::uint64_t, std::shared_ptr<Poster::Target>> targets;  // oldest first; guarded by mutex
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: workers may post while the process exits
  return *r;
}

struct WakeEvent {
  Tcl_Event header;
  std::uint64_t key;
};

std::shared_ptr<Poster::Target> find_target(std::uint64_t key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.targets.find(key);
  return it == r.targets.end() ? nullptr : it->second;
}

int wake_proc(Tcl_Event* event, int flags);

// Tcl gives every thread that allocates through it a cache of its own and frees that cache only in
// Tcl_FinalizeThread: a worker or library thread (libmpv starts several per player) that posts once
// would leave some 16 KB behind when it ends. The first wake from such a thread arranges that call
// for its end.
struct ThreadCacheRelease {
  bool armed = false;
  ~ThreadCacheRelease() {
    if (armed) Tcl_FinalizeThread();
  }
};

void release_cache_at_thread_end(const Poster::Target& target) {
  if (Tcl_GetCurrentThread() == target.thread) return;  // an interpreter's own thread finalizes itself
  thread_local ThreadCacheRelease release;
  release.armed = true;
}

// Called with target.mutex held, when items wait and no wake event is queued.
void queue_wake(Poster::Target& target) {
  release_cache_at_thread_end(target);
  auto* ev = reinterpret_cast<WakeEvent*>(Tcl_Alloc(sizeof(WakeEvent)));
  ev->header.proc = wake_proc;
  ev->header.nextPtr = nullptr;
  ev->key = target.key;
  Tcl_ThreadQueueEvent(target.thread, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(target.thread);
  target.wake_queued = true;
}

int wake_proc(Tcl_Event* event, int flags) {
  if ((flags & (TCL_WINDOW_EVENTS | TCL_FILE_EVENTS)) == 0) return 0;  // not now: `update idletasks`
  std::shared_ptr<Poster::Target> t = find_target(reinterpret_cast<WakeEvent*>(event)->key);
  if (!t) return 1;
  std::size_t budget;
  {
    std::lock_guard lock(t->mutex);
    t->wake_queued = false;
    // Only what waits now runs in this turn, so a steady stream of posts cannot starve the loop.
    budget = t->items.size();
  }
  for (; budget > 0; --budget) {
    Callback item;
    {
      std::lock_guard lock(t->mutex);
      if (!t->alive || t->items.empty()) break;
      item = std::move(t->items.front());
      t->items.pop_front();
      // Items are taken one at a time, front first, and a wake event stays queued while any wait:
      // an item that runs the loop itself (a modal dialog) lets the later ones through, in order.
      if (!t->items.empty() && !t->wake_queued) queue_wake(*t);
    }
    guarded("a posted callback", item);
  }
  return 1;
}

}  // namespace

std::shared_ptr<Poster::Target> open_post_target() {
  auto target = std::make_shared<Poster::Target>();
  target->thread = Tcl_GetCurrentThread();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  target->key = r.next_key++;
  r.targets.emplace(target->key, target);
  return target;
}

void close_post_target(const std::shared_ptr<Poster::Target>& target) {
  if (!target) return;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.targets.erase(target->key);
  }
  std::deque<Callback> dropped;
  {
    std::lock_guard lock(target->mutex);
    target->alive = false;
    dropped.swap(target->items);
  }
  // `dropped` goes here, on the UI thread, outside the lock.
}

bool Poster::post(Callback fn) const {
  if (!target_) return false;
  std::lock_guard lock(target_->mutex);
  if (!target_->alive) return false;
  target_->items.push_back(std::move(fn));
  if (!target_->wake_queued) queue_wake(*target_);
  return true;
}

bool Poster::alive() const {
  if (!target_) return false;
  std::lock_guard lock(target_->mutex);
  return target_->alive;
}

bool post(Callback fn) {
  std::shared_ptr<Poster::Target> oldest;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.targets.empty()) return false;
    oldest = r.targets.begin()->second;
  }
  return Poster(std::move(oldest)).post(std::move(fn));
}

}  // namespace tk
