// The manual sync: confirmation, the wait-or-pause choice when a background sync runs, the progress
// window with its two ring gauges, and the window's message pump.
//
// The run works on its own copy of the plan's lists on a worker thread, which reports through the
// window's queue. Progress is drawn at most once per pump tick (the latest report wins), so a run of
// many small files keeps the window responsive.
#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <thread>

#include "qorsync/window/sync_app.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace qorsync {

namespace {

using platform::Overloaded;

// Deletions are counted in both numbers: three copies, one A_DELR and two A_NONE give n = 4 and
// dels = 1. So n == 0 also means that there is nothing to delete.
void counts(const std::vector<PairPlan>& plans, std::int64_t& n, std::int64_t& dels) {
  n = dels = 0;
  for (const PairPlan& p : plans) {
    for (const SyncEntry& e : p.entries) {
      n += e.action != A_NONE;
      dels += e.action == A_DELR || e.action == A_DELL;
    }
  }
}

// A folder as a question names it: whole up to 60 characters, else its start and its end.
std::string short_folder(const std::string& folder) {
  // Lengths are counted in code points, after control characters became visible pictures, so a
  // line break in a folder name cannot split the question's line and no cut falls inside a UTF-8
  // sequence.
  const std::u32string s = text::to_u32(visible_controls(folder));
  if (s.size() <= 60) return text::to_utf8(s);
  // 20 characters, the ellipsis and 39 characters make 60 again. A name of 61 loses the two
  // characters after its twentieth.
  return text::to_utf8(s.substr(0, 20)) + "\u2026" + text::to_utf8(s.substr(s.size() - 39));
}

std::string counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The folders a run changes, for its question: a few lines, the rest counted.
std::string folders_question(const std::vector<PairPlan>& plans) {
  const std::vector<FolderChange> all = folders_changed(plans);
  constexpr std::size_t kLines = 5;
  // The last line is given up for the count only when not all folders fit: five folders are all
  // listed, six give four lines and "and 2 more folders". The rest is therefore at least two.
  const std::size_t listed = all.size() > kLines ? kLines - 1 : all.size();
  std::string out = "Folders to change:";
  for (std::size_t i = 0; i < listed; ++i) {
    std::string what;
    if (all[i].copies != 0) what = counted(all[i].copies, "copy", "copies");
    // The comma comes only after a copy count, giving "3 copies, 1 deletion" or just "1 deletion".
    if (all[i].deletions != 0)
      what += (what.empty() ? "" : ", ") + counted(all[i].deletions, "deletion", "deletions");
    out += "\n" + short_folder(all[i].folder) + "  \u2014  " + what;
  }
  if (listed < all.size())
    out += "\nand " + counted(static_cast<std::int64_t>(all.size() - listed), "more folder", "more folders");
  return out;
}

// The one line that refuses a plan the window no longer shows, or empty when it still does.
std::string changed_since(const PlanBasis& made_for, const PlanBasis& now) {
  // basis_change names the part that differs and is empty when nothing does. The name goes into
  // the sentence as it is, so its wording is part of the message the user reads.
  const std::string change = basis_change(made_for, now);
  return change.empty() ? std::string()
                        : "The " + change + " changed since the last Compare. Click Compare first.";
}

}  // namespace

// ---- Start ----------------------------------------------------------------------------------------

void SyncApp::_sync_clicked() {
  // With a plan in the window, a click while busy is ignored silently. The message depends only on
  // the plan being empty.
  if (busy || entries_by_pair.empty()) {
    if (entries_by_pair.empty())
      _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message", "Click Compare first."});
    return;
  }
  // There is a single slot for a waiting run; going on from here could replace the plan that was
  // already confirmed.
  if (_pending_manual) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
           "A manual sync is already waiting for the running sync to finish."});
    return;
  }
  if (_auto_busy) {
    // The window's own timed run works on the same folders; two runs must not meet there.
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
           "The automatic sync of this window is running. Synchronise again when it has finished."});
    return;
  }
  // The plan is carried out only in the folders the window shows, as it was made for them: after a
  // New, a folder typed, browsed or loaded, another mode, exclude list or profile, the results
  // shown are no longer what Synchronise would do there.
  if (const std::string refused = changed_since(plan_made_for, _plan_basis(filled_pairs()));
      !refused.empty()) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message", refused});
    return;
  }
  std::int64_t n = 0, dels = 0;
  counts(entries_by_pair, n, dels);
  // Results can be listed and still hold no work, when every entry's action is A_NONE.
  if (n == 0) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message", "Nothing to do."});
    return;
  }
  std::string question = "Run " + std::to_string(n) +
                         " actions?\n\nTotal to transfer: " + human_size(_transfer_bytes()) + "\n\n" +
                         folders_question(entries_by_pair);
  if (dels != 0)
    question += "\n\n\u26a0 Including " + std::to_string(dels) + " DELETIONS \u2014 this cannot be undone.";
  std::string answer = _mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "Synchronise",
                              "-message", question});
  // The message box runs a nested event loop in which the window can close, so _dead() has to be
  // asked before any other member is read.
  if (_dead() || answer != "yes") return;
  // Something started, or the window changed, while the question was open.
  if (busy || _auto_busy || !changed_since(plan_made_for, _plan_basis(filled_pairs())).empty()) return;
  std::vector<PairPlan> data = entries_by_pair;
  bool syncing = false;
  // If the manager cannot be reached, syncing stays false and the run starts at once, without the
  // wait-or-pause question.
  try {
    syncing = _get_auto_manager(*_parent_root)->is_syncing();
  } catch (const std::exception&) {
  }
  if (!syncing) {
    _start_manual_sync(std::move(data), n);
    return;
  }
  // No value means the question was cancelled: nothing is queued and the background jobs are left
  // as they were. Both other answers queue the plan the same way; "pause" only adds the request to
  // the manager.
  std::optional<std::string> choice = _ask_manual_busy();
  if (_dead() || !choice) return;
  _pending_manual.emplace(std::move(data), n);
  // The basis is kept beside the waiting plan because plan_made_for belongs to the results shown,
  // which may be replaced during the wait.
  _pending_made_for = plan_made_for;
  if (*choice == "pause") {
    try {
      _get_auto_manager(*_parent_root)->pause();
    } catch (const std::exception&) {
    }
    // This flag is what later leads to resume(), either when the run ends in _on_synced or when
    // the waiting plan is refused in _wait_then_start_manual.
    _manual_paused_auto = true;
    interp.call({status, "configure", "-text", "Pausing background sync\u2026"});
  } else {
    interp.call({status, "configure", "-text", "Waiting for the running sync to finish\u2026"});
  }
  // The first check happens right away, so a background sync that ended while the question was
  // open costs no delay.
  _wait_then_start_manual();
}

// Asks and blocks until the dialog is gone. Returns "wait" or "pause", or nullopt for Cancel and
// for the title bar's close button, which both answer with an empty string that is never stored.
std::optional<std::string> SyncApp::_ask_manual_busy() {
  std::string w = child(root, "busy");
  interp.call({"toplevel", w, "-background", BG});
  interp.call({"wm", "title", w, "Background sync running"});
  interp.call({"wm", "geometry", w, scale_geometry("470x250")});
  interp.call({"wm", "resizable", w, 0, 0});
  interp.call({"wm", "transient", w, root});
  auto label = [&](const std::string& text, const char* fg, tk::Obj font, tk::Obj pady) {
    std::string l = child(w, "lbl");
    interp.call(
        {"label", l, "-text", text, "-background", BG, "-foreground", fg, "-font", font, "-justify", "left"});
    interp.call({"pack", l, "-anchor", "w", "-padx", 18, "-pady", pady});
  };
  label("A background auto-sync is running", ACCENT, tk::Obj::list({family_, 10, "bold"}),
        tk::Obj::list({18, 4}));
  label("How should your manual sync run?", FG, tk::Obj::list({family_, 9}), 0);
  label(
      "\u2022  Wait \u2014 start automatically as soon as the running\n    sync finishes.\n\u2022  Pause "
      "auto \u2014 "
      "pause background auto-sync (it stops after\n    the current file), sync now, then auto resumes.",
      FG_DIM, tk::Obj::list({family_, 9}), tk::Obj::list({10, 12}));
  // Shared between this function and the button callbacks, which keep their own references, so the
  // value outlives the dialog and its widgets.
  auto result = std::make_shared<std::optional<std::string>>();
  std::string bar = child(w, "bar");
  interp.call({"frame", bar, "-background", BG});
  interp.call({"pack", bar, "-side", "bottom", "-fill", "x", "-padx", 18, "-pady", tk::Obj::list({0, 16})});
  auto answer = [this, w, result](const char* a) {
    return [this, w, result, a = std::string(a)] {
      if (!a.empty()) *result = a;
      interp.call({"destroy", w});
    };
  };
  // Packing from the right puts the first button outermost: the bar reads Wait, Pause auto, Cancel
  // from left to right.
  interp.call({"pack", _btn(bar, "Cancel", answer("")), "-side", "right"});
  interp.call({"pack", _btn(bar, "Pause auto", answer("pause"), BtnOptions{"#2c2411", "#e5c46a"}), "-side",
               "right", "-padx", tk::Obj::list({0, 8})});
  interp.call({"pack", _btn(bar, "Wait", answer("wait"), BtnOptions{"#12212c", BLUE}), "-side", "right",
               "-padx", tk::Obj::list({0, 8})});
  interp.call({"wm", "protocol", w, "WM_DELETE_WINDOW", interp.command(w, answer(""))});
  interp.update_idletasks();
  _run_modal(w);
  return *result;
}

// Checks again every 400 ms instead of blocking, so the window stays usable during the wait. The
// chain of timers ends by itself once the window is closing or nothing is pending.
void SyncApp::_wait_then_start_manual() {
  if (_dead() || !_pending_manual) return;
  bool syncing = false;
  try {
    syncing = _get_auto_manager(*_parent_root)->is_syncing();
  } catch (const std::exception&) {
  }
  if (syncing) {
    // A timer of the window: it goes with the window.
    interp.after(
        400, [this] { _wait_then_start_manual(); }, root);
    return;
  }
  // The slot is emptied before the plan is judged, so whether it runs or is refused, a later click
  // on Synchronise is not told that a run is still waiting.
  auto [data, n] = std::move(*_pending_manual);
  _pending_manual.reset();
  // What waited was confirmed for the folders shown then: when they are no longer shown, it does
  // not run, and the background jobs paused for it go on.
  const std::string change = basis_change(_pending_made_for, _plan_basis(filled_pairs()));
  if (!change.empty()) {
    if (_manual_paused_auto) {
      _manual_paused_auto = false;
      try {
        _get_auto_manager(*_parent_root)->resume();
      } catch (const std::exception&) {
      }
    }
    interp.call(
        {status, "configure", "-text",
         "Manual sync not started: the " + change + " changed while it waited. Click Compare first."});
    return;
  }
  _start_manual_sync(std::move(data), n);
}

// Each basis is compared with the present one as if it already had the present profile name, and
// takes that name only if nothing else differs. A plan made under "A" and saved unchanged as "B"
// becomes one of "B"; if the mode changed too, it keeps "A" and is still refused. The waiting run
// has its own basis, hence the loop over both.
void SyncApp::_plan_follows_profile_name() {
  const PlanBasis now = _plan_basis(filled_pairs());
  for (PlanBasis* b : {&plan_made_for, &_pending_made_for}) {
    PlanBasis renamed = *b;
    renamed.profile = now.profile;
    if (basis_change(renamed, now).empty()) b->profile = now.profile;
  }
}

void SyncApp::_start_manual_sync(std::vector<PairPlan> data, std::int64_t n) {
  busy = true;
  // Must come before the thread starts: the flag is shared by all runs of the window, and one left
  // true by an earlier Cancel would count as a cancel of this run.
  cancel_flag->store(false);
  auto run = std::make_shared<ManualRun>();
  // A manager that cannot be reached does not prevent the run; the token then stays 0.
  try {
    run->token = _get_auto_manager(*_parent_root)->begin_manual();
  } catch (const std::exception&) {
  }
  manual_run_ = run;
  _open_progress_modal(n);
  // Taken on the UI thread, because the worker may not touch the interpreter. The poster is its
  // way to have code run there.
  tk::Poster poster = interp.poster();
  tk::Interp* mgr_root = _parent_root;
  // The worker captures no `this`: queue, cancel flag and run record are shared, and the plan is
  // its own. The thread is detached and may outlast the window, so any use of a SyncApp member in
  // here could reach a destroyed object.
  std::thread([q = q, cancel = cancel_flag, data = std::move(data), poster, run, mgr_root] {
    MsgSynced result;
    try {
      SyncRunResult r = run_actions(
          data, [&](const SyncProgress& p) { q->put(MsgProgress{p}); }, [&] { return cancel->load(); });
      result = {r.done, std::move(r.errors)};
    } catch (const std::exception& e) {
      // Whatever ends the run, the window hears of it and leaves its busy state.
      result.errors.emplace_back("", std::string("the sync stopped: ") + e.what());
    } catch (...) {
      result.errors.emplace_back("", "the sync stopped");
    }
    q->put(std::move(result));
    // When the window has gone meanwhile, its pump never takes the end: end the manual run here.
    poster.post([run, mgr_root] {
      // Runs on the UI thread like the window's own code, so the record's two flags need no lock.
      // With the window still there this only marks the end, and _on_synced gives the token back.
      run->finished = true;
      if (run->window_gone) {
        if (std::shared_ptr<AutoManager> m = existing_auto_manager(*mgr_root)) m->end_manual(run->token);
      }
    });
  }).detach();
}

// ---- Progress window ------------------------------------------------------------------------------

void SyncApp::_open_progress_modal(std::int64_t) {
  std::string w = child(root, "progress");
  interp.call({"toplevel", w, "-background", BG});
  interp.call({"wm", "title", w, "Synchronising\u2026"});
  interp.call({"wm", "geometry", w, scale_geometry("480x330")});
  interp.call({"wm", "resizable", w, 0, 0});
  interp.call({"wm", "transient", w, root});
  // The close button does nothing on purpose: the window stays until _close_modal takes it down,
  // and stopping goes through Cancel.
  interp.call({"wm", "protocol", w, "WM_DELETE_WINDOW", interp.command(w, [] {})});
  std::string row = child(w, "row");
  interp.call({"frame", row, "-background", BG});
  interp.call({"pack", row, "-pady", tk::Obj::list({18, 2})});
  ProgressModal pm;
  pm.win = w;
  for (std::string* g : {&pm.g1, &pm.g2}) {
    *g = child(row, "gauge");
    interp.call({"canvas", *g, "-width", px(170), "-height", px(150), "-background", BG,
                 "-highlightthickness", 0, "-borderwidth", 0});
    interp.call({"pack", *g, "-side", "left", "-padx", 6});
  }
  auto label = [&](const char* text, const char* fg, tk::Obj font) {
    std::string l = child(w, "lbl");
    interp.call({"label", l, "-text", text, "-background", BG, "-foreground", fg, "-font", font});
    return l;
  };
  pm.file = label("Preparing\u2026", FG, tk::Obj::list({family_, 9}));
  interp.call({"pack", pm.file});
  pm.info = label("", FG_DIM, tk::Obj::list({family_, 9}));
  interp.call({"pack", pm.info, "-pady", tk::Obj::list({2, 0})});
  pm.speed = label("\u2014", ACCENT, tk::Obj::list({family_, 13, "bold"}));
  interp.call({"pack", pm.speed, "-pady", tk::Obj::list({4, 8})});
  interp.call({"pack", _btn(
                           w, "Cancel", [this] { _cancel(); }, BtnOptions{"#2c1116", RED})});
  _pm = pm;
  _draw_gauge(pm.g1, 0.0, BLUE, "Current pair");
  _draw_gauge(pm.g2, 0.0, ACCENT, "Total");
  interp.update_idletasks();
  // Tk refuses a grab on a window that is not viewable yet. The progress window then simply works
  // without one.
  try {
    interp.call({"grab", "set", w});
  } catch (const tk::Error&) {
  }
}

// Clears the canvas and draws the whole gauge anew. `pct` is a fraction, 1.0 being complete.
void SyncApp::_draw_gauge(const std::string& canvas, double pct, const char* color,
                          const std::string& label) {
  interp.call({canvas, "delete", "all"});
  int w = px(170), h = px(150), pad = px(16), top = px(8);
  // The ring takes the largest square that leaves room for the label below. At a display factor of
  // 1 that is min(138, 116) = 116, giving a ring from (27, 8) to (143, 124) and a label at y =
  // 138.
  int d = std::min(w - 2 * pad, h - top - px(26));
  int x0 = (w - d) / 2, y0 = top, x1 = x0 + d, y1 = top + d;
  int width = px(13);
  // Start 90 is the top and a negative extent runs clockwise. The ring stops just short of 360
  // degrees, since at a full turn both ends of the arc would coincide.
  interp.call({canvas, "create", "arc", x0, y0, x1, y1, "-style", "arc", "-start", 90, "-extent", -359.999,
               "-outline", BORDER, "-width", width});
  // Nothing is drawn at zero, and the arc is capped at one turn; 0.25 covers a quarter, ending at
  // three o'clock. The percentage below is rounded half up, so 0.125 reads 13%.
  if (pct > 0)
    interp.call({canvas, "create", "arc", x0, y0, x1, y1, "-style", "arc", "-start", 90, "-extent",
                 -359.999 * std::min(1.0, pct), "-outline", color, "-width", width});
  int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  interp.call({canvas, "create", "text", cx, cy, "-text",
               std::to_string(static_cast<long long>(std::floor(pct * 100 + 0.5))) + "%", "-fill", FG,
               "-font", tk::Obj::list({family_, 18, "bold"})});
  interp.call({canvas, "create", "text", cx, y1 + px(14), "-text", label, "-fill", FG_DIM, "-font",
               tk::Obj::list({family_, 9})});
}

void SyncApp::_on_progress(const SyncProgress& p) {
  if (!_pm) return;
  // An empty total counts as complete, which also keeps a division by zero out of the gauges.
  double pair =
      p.pair_total == 0 ? 1.0 : static_cast<double>(p.pair_done) / static_cast<double>(p.pair_total);
  double total =
      p.files_total == 0 ? 1.0 : static_cast<double>(p.files_done) / static_cast<double>(p.files_total);
  _draw_gauge(_pm->g1, pair, BLUE, "Pair " + std::to_string(p.pi + 1) + "/" + std::to_string(p.npairs));
  _draw_gauge(_pm->g2, total, ACCENT, "Total");
  std::string name = shown(p.rel);
  std::u32string rel = text::to_u32(name);
  // The end of the path is kept because it holds the file's name: the ellipsis and the last 57
  // characters make 58.
  if (rel.size() > 58) name = "\u2026" + text::to_utf8(rel.substr(rel.size() - 57));
  interp.call({_pm->file, "configure", "-text", name});
  interp.call({_pm->info, "configure", "-text",
               std::to_string(p.files_done) + "/" + std::to_string(p.files_total) + " files  \u00b7  " +
                   human_size(p.bytes_done) + " / " + human_size(p.bytes_total)});
  // Below 0.05 the one decimal would read 0.0, so the ellipsis stands there instead.
  double mb = p.speed / 1048576.0;
  interp.call(
      {_pm->speed, "configure", "-text", mb >= 0.05 ? text::format_fixed(mb, 1) + " MB/s" : "\u2026"});
}

// Does nothing harmful when no progress window is open. _pm is reset even if Tk reports an error,
// so later progress reports are dropped rather than sent to missing widgets.
void SyncApp::_close_modal() {
  if (_pm) {
    try {
      interp.call({"grab", "release", _pm->win});
      interp.call({"destroy", _pm->win});
    } catch (const tk::Error&) {
    }
  }
  _pm.reset();
}

// Only asks the worker to stop. The window stays busy and the progress window open until the run's
// MsgSynced arrives.
void SyncApp::_cancel() {
  cancel_flag->store(true);
  if (_pm) interp.call({_pm->file, "configure", "-text", "Cancelling\u2026"});
}

// ---- Message pump ---------------------------------------------------------------------------------

void SyncApp::_poll() {
  ModalGuard guard(*this);  // a handler may run a nested loop (the warning box)
  // Empties the queue in one pass. Of 300 progress reports in a row only the last is drawn, while
  // other messages are handled one by one in their order.
  while (std::optional<SyncWindowMessage> m = q->get_nowait()) {
    if (auto* p = std::get_if<MsgProgress>(&*m)) {
      pending_progress_ = std::move(p->progress);  // drawn once, below or before the next other message
      continue;
    }
    try {
      // The kept report is drawn before the other message because that message may be the run's
      // end, which closes the progress window.
      if (pending_progress_) {
        SyncProgress last = std::move(*pending_progress_);
        pending_progress_.reset();
        _on_progress(last);
      }
      _handle(*m);
    } catch (const std::exception&) {
      // One message's trouble must not stop the pump.
    }
    // Returning here sets no new timer, so the pump ends with the window.
    if (_dead()) return;
  }
  try {
    if (pending_progress_) {
      SyncProgress last = std::move(*pending_progress_);
      pending_progress_.reset();
      _on_progress(last);
    }
  } catch (const std::exception&) {
  }
  if (_dead()) return;
  // The next tick is set only after this pass is over, so a handler's nested event loop cannot
  // start a second pass in the middle of this one.
  interp.after(
      120, [this] { _poll(); }, root);
}

// The visitor needs a case for each message type, though _poll itself holds progress reports back
// and does not pass them here.
void SyncApp::_handle(SyncWindowMessage& m) {
  std::visit(Overloaded{
                 [&](MsgCompared& c) { _show_compared(std::move(c)); },
                 [&](MsgProgress& p) { _on_progress(p.progress); },
                 [&](MsgSynced& s) { _on_synced(s); },
                 [&](MsgAutoDone& a) { _on_auto_done(a); },
             },
             m);
}

namespace {

// `kind` brings its own leading space: a profile "Photos" gives "Photos (manual)", and a blank
// name gives a dash in its place.
std::string run_name(const std::string& profile, const char* kind) {
  std::string name = trimmed(profile);
  return (name.empty() ? std::string("\u2014") : name) + kind;
}

}  // namespace

// The end of a run, in a fixed order: the progress window and its grab go first, so that the
// warning box can be answered; then the manual run ends at the manager, and only after that do the
// paused background jobs resume.
void SyncApp::_on_synced(MsgSynced& s) {
  busy = false;
  _close_modal();
  std::shared_ptr<AutoManager> mgr;
  try {
    mgr = _get_auto_manager(*_parent_root);
    if (manual_run_) mgr->end_manual(manual_run_->token);
  } catch (const std::exception&) {
  }
  manual_run_.reset();
  if (_manual_paused_auto) {
    _manual_paused_auto = false;
    try {
      if (mgr) mgr->resume();
    } catch (const std::exception&) {
    }
  }
  // Cancelling is looked at first, so a cancelled run opens no error box; its errors still count
  // in the log entry below.
  if (cancel_flag->load()) {
    interp.call(
        {status, "configure", "-text", "Sync cancelled after " + std::to_string(s.done) + " actions."});
  } else if (!s.errors.empty()) {
    interp.call({status, "configure", "-text",
                 "Finished with " + std::to_string(s.errors.size()) + " error(s). See message."});
    std::string msg =
        std::to_string(s.errors.size()) + " of " + std::to_string(s.done) + " actions failed:\n\n";
    // Lists at most 12 errors, with an ellipsis line when there are more. File names may be any
    // bytes, hence shown() before they go to Tk.
    for (std::size_t i = 0; i < s.errors.size() && i < 12; ++i)
      msg += (i ? "\n" : "") + shown(s.errors[i].first) + " \u2014 " + shown(s.errors[i].second);
    if (s.errors.size() > 12) msg += "\n\u2026";
    _mbox({"tk_messageBox", "-icon", "warning", "-title", "QOR Sync", "-message", msg});
    if (_dead()) return;
  } else {
    interp.call({status, "configure", "-text",
                 "Synchronisation complete \u2014 " + std::to_string(s.done) + " actions."});
  }
  try {
    if (mgr) mgr->log(run_name(profile_var.get(), " (manual)"), s.done, s.errors.size());
  } catch (const std::exception&) {
  }
  // Compares again after each run, cancelled or failed ones too, because the results listed still
  // describe the folders as they were before it.
  _compare_clicked();
}

// Clearing _auto_busy is what lets _sync_clicked accept a manual sync again.
void SyncApp::_on_auto_done(MsgAutoDone& a) {
  _auto_busy = false;
  try {
    _get_auto_manager(*_parent_root)->log(run_name(profile_var.get(), " (auto)"), a.done, a.errors.size());
  } catch (const std::exception&) {
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M", &tm);
  // Automatic syncing may have been switched off while this run was going; its status text is then
  // left alone and only the general status line reports the result.
  if (auto_var.get_bool_or(false)) {
    std::string text =
        std::string("\u25cf AUTO \u2014 last ") + stamp + ": " + std::to_string(a.done) + " actions";
    if (!a.errors.empty()) text += " (" + std::to_string(a.errors.size()) + " errors)";
    _set_auto_status(text, ACCENT);
  }
  std::string tail = a.errors.empty() ? "" : " with " + std::to_string(a.errors.size()) + " error(s)";
  interp.call(
      {status, "configure", "-text",
       std::string("Auto-sync ") + stamp + " \u2014 " + std::to_string(a.done) + " actions" + tail + "."});
}

}  // namespace qorsync
