// The window's automatic controls: its own timer, the background jobs of its profiles, and what
// the manager tells it.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "qorsync/window/sync_app.h"
#include "text/numbers.h"

namespace qorsync {

// ---- The window's automatic controls --------------------------------------------------------------

namespace {

// Formats the local time, "%H:%M" giving for example "09:05". A result that does not fit the 32
// bytes makes strftime return 0, and so an empty string.
std::string stamp_now(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The names a and b give "a", "b" with the quotes included; an empty list gives an empty string.
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "\"" : ", \"") + n + "\"";
  return out;
}

using Json = nlohmann::ordered_json;

// `v` is null when the member is absent; that and a value of another type both give the fallback.
std::string str_or(const Json* v, const std::string& fallback) {
  if (!v) return fallback;
  if (v->is_string()) return v->get<std::string>();
  return fallback;
}

}  // namespace

// Timers and manager events can come when the label no longer exists, so a Tk error is dropped
// here instead of ending the caller's work.
void SyncApp::_set_auto_status(const std::string& text, const char* color) {
  try {
    interp.call({auto_status, "configure", "-text", text, "-foreground", color});
    _fit_rows_later();
  } catch (const tk::Error&) {
  }
}

// Fetching the manager also makes this window its receiver and replaces any earlier handler, since
// there is one slot. The handler holds a bare `this`; on_event_owner records whose it is.
std::shared_ptr<AutoManager> SyncApp::_get_mgr() {
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(*_parent_root);
  mgr->on_event = [this](const std::string& name, const std::string& kind, long long done,
                         const ErrorList& errs) { _mgr_event(name, kind, done, errs); };
  mgr->on_event_owner = this;
  return mgr;
}

// The text follows the set of running jobs more than the event: when one job is done while another
// still runs, the running one is shown, and the "synced" text appears only once none is left.
void SyncApp::_mgr_event(const std::string& name, const std::string& kind, long long done,
                         const ErrorList& errs) {
  try {
    if (_dead()) return;
    // Asks the registry directly instead of _get_mgr, so handling an event does not install the
    // handler again.
    std::shared_ptr<AutoManager> mgr = _get_auto_manager(*_parent_root);
    std::vector<std::string> names = mgr->running_jobs();
    if (kind == "progress") {
      // For "progress", `done` is a percentage and not a count: 35 shows "65% left". The lower
      // bound keeps a value above 100 from showing as negative.
      long long left = std::max(0LL, 100 - done);
      _set_auto_status("\u25cf Syncing \"" + name + "\" \u2014 " + std::to_string(left) + "% left", YELLOW);
    } else if (!names.empty()) {
      _set_auto_status("\u25cf Syncing " + quoted_names(names) + "\u2026", YELLOW);
    } else {
      std::string text = "\u25cf \"" + name + "\" synced " + stamp_now("%H:%M") + " \u2014 " +
                         std::to_string(done) + " actions";
      if (!errs.empty()) text += " (" + std::to_string(errs.size()) + " err)";
      _set_auto_status(text, ACCENT);
    }
  } catch (const std::exception&) {
  }
}

// Makes the manager's jobs match the profiles: enabled ones in "background" or "queued" mode are
// set, all others removed. "single" is left out because the window's own timer serves it.
void SyncApp::_push_all_jobs_to_mgr(AutoManager& mgr) {
  std::set<std::string> active;
  for (const SyncProfile& p : profiles) {
    const Json* a = json_member(p, "auto");
    Json au = a && a->is_object() ? *a : Json::object();
    std::string amode = str_or(json_member(au, "mode"), "single");
    if (!json_true(json_member(au, "enabled")) || (amode != "background" && amode != "queued")) continue;
    std::string name = str_or(json_member(p, "name"), "");
    const Json* minutes = json_member(au, "minutes");
    std::string mode = str_or(json_member(p, "mode"), "mirror");
    std::vector<FolderPair> pairs;
    if (const Json* ps = json_member(p, "pairs"); ps && ps->is_array()) {
      for (const Json& x : *ps) {
        if (!x.is_object()) continue;
        // A missing or null side becomes "", and a value that is no string becomes its JSON text.
        // set_job later drops pairs with an empty side.
        auto side = [&](const char* k) {
          const Json* v = json_member(x, k);
          return !v || v->is_null() ? std::string() : v->is_string() ? v->get<std::string>() : v->dump();
        };
        pairs.push_back({side("left"), side("right")});
      }
    }
    // A profile without its own list uses the window's patterns; an empty array of its own means
    // no patterns at all.
    PatternList excludes = exclude_patterns;
    if (const Json* ex = json_member(p, "excludes"); ex && ex->is_array()) {
      excludes.clear();
      for (const Json& x : *ex)
        excludes.push_back(x.is_string() ? x.get<std::string>() : x.dump());
    }
    // A stored interval that is no number runs every 15 minutes rather than keeping the tool from opening.
    mgr.set_job(name, minutes ? stored_minutes(*minutes) : 15, mode, pairs, &excludes, amode == "queued");
    active.insert(name);
  }
  // Jobs whose profile was deleted, renamed or switched off go here. active_names returns a copy,
  // so removing while looping does not disturb the loop.
  for (const std::string& n : mgr.active_names()) {
    if (!active.count(n)) mgr.remove_job(n);
  }
}

// Brings timer, jobs and status text in line with the present settings; it can be called
// repeatedly, because set_job keeps a timer whose interval is unchanged.
void SyncApp::_reconcile_auto() {
  std::shared_ptr<AutoManager> mgr = _get_mgr();
  // A paused manager is resumed only when nothing syncs and no manual run is waiting, as its
  // restarted jobs would otherwise get in that run's way.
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
  std::vector<std::string> names = mgr->running_jobs();
  // This comes after _start_auto and _stop_auto because both write the same label. Running jobs
  // take precedence over the count of waiting ones; with neither, the timer's text stays.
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
    // Merged key by key instead of replaced, so keys in the stored profile that _profile_from_ui
    // does not produce survive.
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
      (*p)[it.key()] = it.value();
    _autosave(false, true);
    // Without a saved profile there is nothing to make a background job from, so the switch is
    // turned off again. "single" needs no profile and goes on to _reconcile_auto.
    if (_dead()) return;
  } else if (auto_mode.get() != "single" && auto_var.get_bool_or(false)) {
    _mbox(
        {"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
         "Background auto works per profile. Save this as a profile first (New / Save), then enable auto."});
    if (_dead()) return;
    auto_var.set_bool(false);
    return;
  }
  _reconcile_auto();
}

// Translates the chosen label back to its code; a label that matches none counts as "single".
void SyncApp::_on_auto_mode() {
  std::string wanted = "single";
  for (const auto& [code, label] : AUTO_MODE_LABELS) {
    if (label == _auto_mode_disp->get()) wanted = code;
  }
  // Asked only on the change to "background", so choosing the mode that is already set brings no
  // question.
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
      // The selector already shows the refused choice while auto_mode still holds the old one, so
      // the old label is put back.
      for (const auto& [code, label] : AUTO_MODE_LABELS) {
        if (code == auto_mode.get()) _auto_mode_disp->set(label);
      }
      return;
    }
  }
  auto_mode.set(wanted);
  if (SyncProfile* p = _find_profile(trimmed(profile_var.get()))) {
    // Indexing by key throws on a JSON value such as a string or a number, so anything that is no
    // object is replaced first.
    if (!p->contains("auto") || !(*p)["auto"].is_object()) (*p)["auto"] = Json::object();
    (*p)["auto"]["mode"] = wanted;
    _autosave(false, true);
    if (_dead()) return;
  }
  _reconcile_auto();
}

// "2.9" gives 2, "0.5" gives 1 and "99999" gives 1440; text that is no finite number gives 15. The
// finite check comes before the cast because NaN would pass through the clamp, and casting it to
// int is undefined.
int SyncApp::_auto_minutes() const {
  std::optional<double> v = text::parse_float(auto_min_var.get());
  if (!v || !std::isfinite(*v)) return 15;
  return static_cast<int>(std::clamp(std::trunc(*v), 1.0, 1440.0));
}

void SyncApp::_start_auto() {
  // Stopping first leaves at most one timer. It also clears the label, so the "AUTO ON" text has
  // to be set afterwards.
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

// Ends the timer only: a run that _auto_tick has already handed to its thread goes on to its end.
// Calling this without a timer just clears the label.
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
  // The next tick is armed before the early returns below, so a skipped turn does not end the
  // cycle. The interval is read anew, so an edited value counts from the next round.
  if (auto_var.get_bool_or(false)) {
    _auto_after = interp.after(
        static_cast<int>(std::min<long long>(
            static_cast<long long>(_auto_minutes()) * AutoManager::ms_per_minute, INT_MAX)),
        [this] { _auto_tick(); }, root);
  }
  // A tick that meets another run is dropped, not saved up. _auto_busy stays true until the window
  // takes MsgAutoDone from its queue.
  if (busy || _auto_busy) return;
  std::vector<FolderPair> todo = filled_pairs();
  if (todo.empty()) return;
  _auto_busy = true;
  std::string mode = mode_var.get();
  _set_auto_status("\u25cf AUTO \u2014 running\u2026", YELLOW);
  // The thread gets copies and the queue, never `this`, so it touches neither Tk nor the window,
  // and later edits do not change a run under way.
  std::thread([q = q, todo = std::move(todo), mode, excludes = exclude_patterns] {
    SyncRunResult r = run_unattended(todo, mode, excludes, nullptr, nullptr);
    q->put(MsgAutoDone{r.done, std::move(r.errors)});
  }).detach();
}

}  // namespace qorsync
