// The automatic job manager of a Tk root, the unattended run that its jobs and the window's own
// timer share, and the window's automatic controls.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <cmath>
#include <ctime>
#include <map>
#include <thread>

#include "qorsync/sync_app.h"
#include "text/numbers.h"

namespace qorsync {

// ---- The unattended run ---------------------------------------------------------------------------

SyncRunResult run_unattended(const std::vector<FolderPair>& pairs, const std::string& mode,
                             const PatternList& excludes, const ProgressFn& progress,
                             const CancelFn& cancel) {
  SyncRunResult result;
  // Kept apart from result because the assignment from run_actions replaces result whole and would
  // wipe anything noted in it earlier.
  ErrorList before;  // what kept parts of the job from being planned at all
  try {
    std::vector<PairPlan> data;
    for (const FolderPair& p : pairs) {
      // A pair with a missing side is reported and skipped, and the remaining pairs are still
      // planned and run.
      if (!_dir_available(p.left) || !_dir_available(p.right)) {
        before.emplace_back("", p.left + " \u2192 " + p.right + ": folder not available");
        continue;
      }
      PairPlan plan = plan_pair(p.left, p.right, &excludes, mode, true);
      // A hold carries its relative path as the error's key, and its text starts with the folder
      // of the side it belongs to.
      for (const SideHold& h : plan.holds)
        before.emplace_back(h.hold.rel, (h.left ? p.left : p.right) + ": " + h.hold.reason);
      for (const std::string& n : plan.notes)
        before.emplace_back("", n);
      data.push_back(std::move(plan));
    }
    result = run_actions(data, progress, cancel);
  } catch (const std::exception& e) {
    // Both callers run this on a detached thread, where an escaping exception would end the whole
    // process, so a failure becomes an error entry instead.
    result.errors.emplace_back("", std::string("the sync stopped: ") + e.what());
  } catch (...) {
    result.errors.emplace_back("", "the sync stopped");
  }
  // Planning errors go in front of those from the run, and they survive even when planning itself
  // threw.
  result.errors.insert(result.errors.begin(), before.begin(), before.end());
  return result;
}

// Bytes decide when their total is known, otherwise the file count does, and with both totals zero
// the answer is 0. With 199 of 200 bytes done the quotient 99.5 is cut to 99, so 100 is not shown
// early.
int progress_percent(const SyncProgress& d) {
  double pct = 0;
  if (d.bytes_total != 0) {
    // The product is formed in double, so a large byte count times 100 cannot overflow an integer.
    pct = std::trunc(static_cast<double>(d.bytes_done) * 100.0 / static_cast<double>(d.bytes_total));
  } else if (d.files_total != 0) {
    pct = std::trunc(static_cast<double>(d.files_done) * 100.0 / static_cast<double>(d.files_total));
  }
  // A done count that has outgrown its total, say 120 of 100, still reads as 100.
  return static_cast<int>(std::clamp(pct, 0.0, 100.0));
}

namespace {

// A whole number too large for long long, written as decimal digits (with a sign, blanks around and
// "_" between digits, as int() takes them): the sign's end of the range, so an interval past the range
// is the longest interval rather than a wrapped or default one.
std::optional<long long> saturated_int_text(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Refusing a "_" at either end also guarantees that s[i - 1] exists when the loop below meets
  // one.
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A single "_" between digits passes, as in "1_000"; two in a row, or any other character,
    // make the text no number.
    if (s[i] == '_' ? s[i - 1] == '_' : (s[i] < '0' || s[i] > '9')) return std::nullopt;
    // Leading zeros are dropped because the range test below goes by length: "000123" must count
    // as three digits.
    if (s[i] != '_' && !(digits.empty() && s[i] == '0')) digits += s[i];
  }
  // Only a number that really is past the range; the rest is parse_int's to judge.
  const std::string_view top = "9223372036854775807";
  // Digit strings of equal length compare as text just as they do as numbers.
  // "9223372036854775808" has the same 19 digits as the limit but sorts after it, so it saturates,
  // while the limit itself is left to parse_int.
  if (digits.size() < top.size() || (digits.size() == top.size() && digits <= top)) return std::nullopt;
  return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

}  // namespace

// Turns whatever the settings hold into minutes, with 15 for what cannot be read as a number. Zero
// and negative values pass through; set_job raises them to 1.
long long stored_minutes(const nlohmann::ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // This test must come before is_number_integer, which is also true for unsigned values.
  if (v.is_number_unsigned()) {
    // Above the signed range, get<long long>() would wrap to a negative number.
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
               ? std::numeric_limits<long long>::max()
               : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    std::optional<long long> n = text::trunc_to_int(d);
    if (n) return *n;
    // A finite value that did not convert goes to the end of the range on its side; infinity and
    // NaN fall through to 15.
    if (std::isfinite(d)) return d > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    return 15;
  }
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    std::optional<long long> n = text::parse_int(t);
    // The second parser sees only what parse_int refused, so "99999999999999999999" gives the
    // longest interval and "abc" gives 15.
    if (!n) n = saturated_int_text(t);
    return n ? *n : 15;
  }
  return 15;
}

// ---- Registry -------------------------------------------------------------------------------------

namespace {

std::map<tk::Interp*, std::shared_ptr<AutoManager>>& managers() {
  static auto* all = new std::map<tk::Interp*, std::shared_ptr<AutoManager>>;  // never destroyed
  return *all;
}

}  // namespace

// Looks up without creating, so asking whether a root has a manager does not start one.
std::shared_ptr<AutoManager> existing_auto_manager(tk::Interp& root) {
  auto it = managers().find(&root);
  return it == managers().end() ? nullptr : it->second;
}

std::shared_ptr<AutoManager> _get_auto_manager(tk::Interp& root) {
  if (std::shared_ptr<AutoManager> m = existing_auto_manager(root)) return m;
  // The manager must be owned by a shared_ptr, since its timers, worker threads and keep guards
  // rely on weak_from_this and shared_from_this.
  auto m = std::make_shared<AutoManager>(root);
  managers()[&root] = m;
  // A root that goes takes its manager along, so a new interpreter at the same address starts afresh.
  tk::Interp* key = &root;
  // This drops the registry's reference only; a method holding its own keep pointer can still
  // finish before the manager is destroyed.
  root.on_destroy(".", [key] { managers().erase(key); });
  return m;
}

// ---- The manager ----------------------------------------------------------------------------------

AutoManager::AutoManager(tk::Interp& r) : root(r) {}

// Errors are swallowed one job at a time, because a destructor must not throw and one failed
// cancel should not leave the other timers set.
AutoManager::~AutoManager() {
  for (auto& [name, j] : jobs) {
    try {
      root.cancel(j.after);
    } catch (...) {
    }
  }
}

// The pointer leads into jobs, so it must not be kept across a step that may change the list; look
// the name up again, as _tick does.
AutoJob* AutoManager::find(const std::string& name) {
  for (auto& [n, j] : jobs) {
    if (n == name) return &j;
  }
  return nullptr;
}

// Adds or updates a job in place. The countdown restarts only for a new job, a changed interval or
// a lost timer: pushing an unchanged 15 minute job with 4 minutes left leaves those 4 minutes
// running. A run already under way keeps the settings it was started with.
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
    // A half-filled pair is dropped here. A job left with no pairs keeps its timer, but _run
    // returns without starting anything.
    if (!p.left.empty() && !p.right.empty()) j->pairs.push_back(p);
  }
  j->excludes = excludes ? *excludes : PatternList{};
  j->serialize = serialize;
  // The has_timer test gives a job whose timer could not be created another chance at the next
  // push.
  if (fresh || old_minutes != minutes || !j->has_timer) _schedule(name);
}

// Ends the job's timer and its place in the queue, but not a run in progress: that worker goes on
// with its copies and still reports through _finish.
void AutoManager::remove_job(const std::string& name) {
  for (auto it = jobs.begin(); it != jobs.end(); ++it) {
    if (it->first == name) {
      _cancel(it->second);
      jobs.erase(it);
      break;
    }
  }
  // _process_queue takes one name per call, so a removed job left here would use up a turn of the
  // waiting ones.
  _queue.erase(std::remove(_queue.begin(), _queue.end(), name), _queue.end());
}

std::vector<std::string> AutoManager::active_names() const {
  std::vector<std::string> out;
  for (const auto& [n, j] : jobs)
    out.push_back(n);
  return out;
}

// Each manual run gets a token of its own, so overlapping runs can end in any order without
// releasing each other.
std::uint64_t AutoManager::begin_manual() {
  std::uint64_t token = ++next_token_;
  manual_.insert(token);
  return token;
}

void AutoManager::end_manual(std::uint64_t token) {
  manual_.erase(token);
  // Queued jobs may have been waiting for this manual run, so the queue is tried as soon as it
  // ends.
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
  // A new generation turns any callback still carrying the old number into a no-op, even when
  // cancelling the timer failed.
  ++j.generation;
}

// Tcl timers take an int of milliseconds: a longer interval is waited for in steps.
void AutoManager::arm(const std::string& name, std::uint64_t generation) {
  AutoJob* j = find(name);
  if (!j || j->generation != generation) return;
  // At 60000 ms a minute, 43200 minutes are 2592000000 ms: the first step waits 2147483647 ms and
  // the second the remaining 444516353, and only then does the job tick.
  long long step = std::min<long long>(j->remaining_ms, INT_MAX);
  j->remaining_ms -= step;
  // The timer holds the manager weakly, so a pending interval does not keep it alive after its
  // root has gone.
  std::weak_ptr<AutoManager> weak = weak_from_this();
  try {
    j->after = root.after(
        static_cast<int>(step),
        [weak, name, generation] {
          std::shared_ptr<AutoManager> self = weak.lock();
          if (!self) return;
          AutoJob* job = self->find(name);
          // The job may have been removed, or rescheduled with a new generation, since this timer
          // was set; either way the callback is stale.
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
    // A failed timer is recorded rather than thrown, and the next set_job for this name sees
    // has_timer false and schedules again.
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
  j->remaining_ms = std::min(j->minutes, LLONG_MAX / per_minute) * per_minute;
  // The generation is read after _cancel has raised it; the earlier value would make arm return at
  // once.
  arm(name, j->generation);
}

void AutoManager::_tick(const std::string& name) {
  // The handler called further down may release the last other reference to the manager, so this
  // one holds it until the method returns.
  std::shared_ptr<AutoManager> keep = shared_from_this();
  AutoJob* j = find(name);
  if (!j) return;
  // The next tick is set before anything can return, so a turn skipped for a pause or an
  // unfinished run does not end the schedule. The interval therefore counts from tick to tick, not
  // from the end of a run.
  _schedule(name);
  if (paused || running.count(name)) return;
  j = find(name);
  if (j->serialize && is_syncing()) {
    // A name waits at most once, so several ticks missed during a long sync lead to one run
    // afterwards.
    if (std::find(_queue.begin(), _queue.end(), name) == _queue.end()) _queue.push_back(name);
    return;
  }
  _run(name);
}

// Starts a job outside its schedule and leaves its timer alone. Unlike _tick it does not turn away
// a running job that is not serialized, so the caller checks running first, as resume does.
void AutoManager::_kick(const std::string& name) {
  AutoJob* j = find(name);
  if (paused || !j) return;
  if (j->serialize && is_syncing()) {
    // The running test matters after resume, where _process_queue may just have started this very
    // job.
    if (!running.count(name) && std::find(_queue.begin(), _queue.end(), name) == _queue.end())
      _queue.push_back(name);
    return;
  }
  _run(name);
}

// Starts at most one waiting job; _finish calls this again when that job is done, which takes the
// queue forward one by one.
void AutoManager::_process_queue() {
  if (paused || is_syncing() || _queue.empty()) return;
  std::string name = _queue.front();
  _queue.erase(_queue.begin());
  if (find(name)) _run(name);
}

void AutoManager::_run(const std::string& name) {
  AutoJob* j = find(name);
  if (!j || j->pairs.empty()) return;
  // The settings are copied before the start event, whose handler may change or remove the job,
  // and the worker thread then needs nothing from jobs.
  std::vector<FolderPair> pairs = j->pairs;
  std::string mode = j->mode;
  PatternList excludes = j->excludes;
  running.insert(name);
  // Sent before the thread exists, so the start event comes ahead of any progress of this run.
  _emit(name, "start", 0, {});
  std::weak_ptr<AutoManager> weak = weak_from_this();
  tk::Poster poster = root.poster();
  // The worker touches the manager only inside posted closures, and each of those first checks
  // that it still exists. The cancel flag is shared, so it stays valid even if the manager goes
  // first.
  std::thread([weak, poster, name, pairs = std::move(pairs), mode, excludes = std::move(excludes),
               cancel = _bg_cancel] {
    // Starting at -1 lets a first 0 percent through, while later repeats of the same percentage
    // post nothing.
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
  // The name leaves running before the event is sent, because _mgr_event shows the "synced" text
  // only when no job is left running. The queue comes last, so the next job's start follows this
  // job's done.
  running.erase(name);
  log(name, done, errs.size());
  _emit(name, "done", done, errs);
  _process_queue();
}

void AutoManager::log(const std::string& name, long long done, std::size_t errs) {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  history.push_back({now, name, done, static_cast<long long>(errs)});
  // Once the cap is passed the oldest entries go, from the front.
  if (history.size() > HISTORY_CAP)
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(history.size() - HISTORY_CAP));
}

// Raises the shared flag the workers poll and returns without waiting for them. Timers keep
// rescheduling during the pause, but _tick starts nothing.
void AutoManager::pause() {
  paused = true;
  _bg_cancel->store(true);
  // Remembers which runs were cut short, so resume can start them again without waiting for their
  // next interval.
  _interrupted = running;
}

void AutoManager::resume() {
  std::shared_ptr<AutoManager> keep = shared_from_this();
  paused = false;
  _bg_cancel->store(false);
  std::vector<std::string> restart;
  for (const std::string& n : _interrupted) {
    // A job whose earlier run has not reported back yet is left out, as a second run would overlap
    // it.
    if (find(n) && !running.count(n)) restart.push_back(n);
  }
  _interrupted.clear();
  // Jobs already waiting in the queue go ahead of the interrupted ones.
  _process_queue();
  for (const std::string& n : restart)
    _kick(n);
}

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

// ---- The window's automatic controls --------------------------------------------------------------

namespace {

std::string stamp_now(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  // strftime returns 0 when the text does not fit, which gives an empty string instead of reading
  // an unfinished buffer.
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "\"" : ", \"") + n + "\"";
  return out;
}

using Json = nlohmann::ordered_json;

// A missing value and one of another type both give the fallback, so a hand-edited settings file
// does not throw here.
std::string str_or(const Json* v, const std::string& fallback) {
  if (!v) return fallback;
  if (v->is_string()) return v->get<std::string>();
  return fallback;
}

}  // namespace

void SyncApp::_set_auto_status(const std::string& text, const char* color) {
  try {
    interp.call({auto_status, "configure", "-text", text, "-foreground", color});
  } catch (const tk::Error&) {
  }
}

// Every call makes this window the receiver of the manager's events, replacing any earlier one.
// The handler holds a bare this, so it must be detached before the window is destroyed.
std::shared_ptr<AutoManager> SyncApp::_get_mgr() {
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(*_parent_root);
  mgr->on_event = [this](const std::string& name, const std::string& kind, long long done,
                         const ErrorList& errs) { _mgr_event(name, kind, done, errs); };
  mgr->on_event_owner = this;
  return mgr;
}

void SyncApp::_mgr_event(const std::string& name, const std::string& kind, long long done,
                         const ErrorList& errs) {
  try {
    if (_dead()) return;
    std::shared_ptr<AutoManager> mgr = _get_auto_manager(*_parent_root);
    std::vector<std::string> names = mgr->running_jobs();
    if (kind == "progress") {
      // For progress events done carries a percentage, not an action count: 37 is shown as 63%
      // left.
      long long left = std::max(0LL, 100 - done);
      _set_auto_status("\u25cf Syncing \"" + name + "\" \u2014 " + std::to_string(left) + "% left", YELLOW);
    } else if (!names.empty()) {
      _set_auto_status("\u25cf Syncing " + quoted_names(names) + "\u2026", YELLOW);
    } else {
      // Reached only with no job running; while others still run, a finished job's result gives
      // way to their names above.
      std::string text = "\u25cf \"" + name + "\" synced " + stamp_now("%H:%M") + " \u2014 " +
                         std::to_string(done) + " actions";
      if (!errs.empty()) text += " (" + std::to_string(errs.size()) + " err)";
      _set_auto_status(text, ACCENT);
    }
  } catch (const std::exception&) {
  }
}

// Brings the manager in line with the saved profiles: enabled background and queued ones are added
// or updated, then every job no longer among them is removed.
void SyncApp::_push_all_jobs_to_mgr(AutoManager& mgr) {
  std::set<std::string> active;
  for (const SyncProfile& p : profiles) {
    const Json* a = json_member(p, "auto");
    Json au = a && a->is_object() ? *a : Json::object();
    std::string amode = str_or(json_member(au, "mode"), "single");
    // Profiles in "single" mode are skipped, since the window's own timer in _start_auto serves
    // that mode.
    if (!json_true(json_member(au, "enabled")) || (amode != "background" && amode != "queued")) continue;
    std::string name = str_or(json_member(p, "name"), "");
    const Json* minutes = json_member(au, "minutes");
    std::string mode = str_or(json_member(p, "mode"), "mirror");
    std::vector<FolderPair> pairs;
    if (const Json* ps = json_member(p, "pairs"); ps && ps->is_array()) {
      for (const Json& x : *ps) {
        if (!x.is_object()) continue;
        auto side = [&](const char* k) {
          const Json* v = json_member(x, k);
          // A missing or null side becomes empty, which makes set_job drop the pair; another type
          // is kept as its JSON text.
          return !v || v->is_null() ? std::string() : v->is_string() ? v->get<std::string>() : v->dump();
        };
        pairs.push_back({side("left"), side("right")});
      }
    }
    PatternList excludes = exclude_patterns;
    // A profile's own list replaces the window's patterns rather than adding to them, so an empty
    // array means no excludes.
    if (const Json* ex = json_member(p, "excludes"); ex && ex->is_array()) {
      excludes.clear();
      for (const Json& x : *ex)
        excludes.push_back(x.is_string() ? x.get<std::string>() : x.dump());
    }
    // A stored interval that is no number runs every 15 minutes rather than keeping the tool from opening.
    mgr.set_job(name, minutes ? stored_minutes(*minutes) : 15, mode, pairs, &excludes, amode == "queued");
    active.insert(name);
  }
  // active_names returns a copy, so removing jobs inside this loop does not disturb the iteration.
  for (const std::string& n : mgr.active_names()) {
    if (!active.count(n)) mgr.remove_job(n);
  }
}

void SyncApp::_reconcile_auto() {
  std::shared_ptr<AutoManager> mgr = _get_mgr();
  // Automatic jobs stay paused while any sync is going on or a manual one is still pending.
  if (mgr->paused && !mgr->is_syncing() && !_pending_manual) {
    _manual_paused_auto = false;
    mgr->resume();
  }
  if (auto_mode.get() == "single" && auto_var.get_bool_or(false)) {
    _start_auto();
  } else {
    _stop_auto();
  }
  _push_all_jobs_to_mgr(*mgr);
  // Checked last because _start_auto and _stop_auto both write the status line; the manager's jobs
  // take precedence over their text.
  std::vector<std::string> names = mgr->running_jobs();
  if (!names.empty()) {
    _set_auto_status("\u25cf Syncing " + quoted_names(names) + "\u2026", YELLOW);
  } else if (std::size_t n = mgr->active_names().size(); n >= 1) {
    _set_auto_status("\u25cf BG auto: " + std::to_string(n) + " background profile(s)", ACCENT);
  }
}

void SyncApp::_toggle_auto() {
  std::string name = trimmed(profile_var.get());
  if (SyncProfile* p = _find_profile(name)) {
    SyncProfile fresh = _profile_from_ui(name);
    // Values are written key by key, so entries of the saved profile that the window does not
    // produce are kept.
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
      (*p)[it.key()] = it.value();
    _save_profiles();
  } else if (auto_mode.get() != "single" && auto_var.get_bool_or(false)) {
    _mbox(
        {"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
         "Background auto works per profile. Save this as a profile first (New / Save), then enable auto."});
    // The message box lets events through while it is open, so the window may be gone by the time
    // it returns.
    if (_dead()) return;
    auto_var.set_bool(false);
    return;
  }
  _reconcile_auto();
}

void SyncApp::_on_auto_mode() {
  std::string wanted = "single";
  for (const auto& [code, label] : AUTO_MODE_LABELS) {
    if (label == _auto_mode_disp->get()) wanted = code;
  }
  // Asked only when switching to background, not when that mode is chosen again.
  if (wanted == "background" && auto_mode.get() != "background") {
    std::string answer = _mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title",
                                "Background auto \u2014 parallel", "-message",
                                "This profile will keep syncing in the background, even after you close this "
                                "window (QOR Convert must "
                                "stay open).\n\n\u26a0  It can run AT THE SAME TIME as other background "
                                "profiles. If they touch the same "
                                "folders that can conflict.\n\nUse this mode for this profile?"});
    if (_dead()) return;
    if (answer != "yes") {
      // After a refusal the selector already shows the new label, so it is set back to that of the
      // unchanged mode.
      for (const auto& [code, label] : AUTO_MODE_LABELS) {
        if (code == auto_mode.get()) _auto_mode_disp->set(label);
      }
      return;
    }
  }
  auto_mode.set(wanted);
  if (SyncProfile* p = _find_profile(trimmed(profile_var.get()))) {
    if (!p->contains("auto") || !(*p)["auto"].is_object()) (*p)["auto"] = Json::object();
    (*p)["auto"]["mode"] = wanted;
    _save_profiles();
  }
  _reconcile_auto();
}

// Fractions are cut and the result is kept between a minute and a day: "7.9" gives 7, "0" gives 1,
// "5000" gives 1440, and text that is no finite number gives 15.
int SyncApp::_auto_minutes() const {
  std::optional<double> v = text::parse_float(auto_min_var.get());
  if (!v || !std::isfinite(*v)) return 15;
  return static_cast<int>(std::clamp(std::trunc(*v), 1.0, 1440.0));
}

void SyncApp::_start_auto() {
  // Any earlier timer is cancelled first, so repeated calls leave one timer rather than several
  // ticking side by side.
  _stop_auto();
  int minutes = _auto_minutes();
  _auto_after = interp.after(
      static_cast<int>(
          std::min<long long>(static_cast<long long>(minutes) * AutoManager::ms_per_minute, INT_MAX)),
      [this] { _auto_tick(); }, root);
  _set_auto_status(
      "\u25cf AUTO ON \u2014 every " + std::to_string(_auto_minutes()) + " min (" + mode_var.get() + ")",
      ACCENT);
}

// Stops the timer only; a run already on its thread carries on and still delivers its result.
void SyncApp::_stop_auto() {
  if (_auto_after) {
    try {
      interp.cancel(_auto_after);
    } catch (...) {
    }
    _auto_after = {};
  }
  _set_auto_status("", FG_DIM);
}

void SyncApp::_auto_tick() {
  if (auto_var.get_bool_or(false)) {
    // The next tick is set before the checks below, so a turn skipped because the window is busy
    // only waits for the next interval.
    _auto_after = interp.after(
        static_cast<int>(std::min<long long>(
            static_cast<long long>(_auto_minutes()) * AutoManager::ms_per_minute, INT_MAX)),
        [this] { _auto_tick(); }, root);
  }
  if (busy || _auto_busy) return;
  std::vector<FolderPair> todo = filled_pairs();
  if (todo.empty()) return;
  _auto_busy = true;
  std::string mode = mode_var.get();
  _set_auto_status("\u25cf AUTO \u2014 running\u2026", YELLOW);
  // The thread captures copies and the queue but not the window, so it does not depend on the
  // window staying open. The two null arguments mean this run reports no progress and has no
  // cancel check.
  std::thread([q = q, todo = std::move(todo), mode, excludes = exclude_patterns] {
    SyncRunResult r = run_unattended(todo, mode, excludes, nullptr, nullptr);
    q->put(MsgAutoDone{r.done, std::move(r.errors)});
  }).detach();
}

}  // namespace qorsync
