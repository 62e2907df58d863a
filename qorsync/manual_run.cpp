// The manual sync and the window's message pump. The run works on its own copy of the plan, on a
// worker thread that reports through the window's queue.
#include <thread>

#include "qorsync/sync_app.h"

namespace qorsync {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void SyncApp::_sync_clicked() {
  if (entries_by_pair.empty()) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message", "Click Compare first."});
    return;
  }
  if (busy) return;
  std::int64_t actions = 0, deletions = 0;
  for (const PairPlan& p : entries_by_pair) {
    for (const SyncEntry& e : p.entries) {
      actions += e.action != A_NONE;
      deletions += e.action == A_DELR || e.action == A_DELL;
    }
  }
  if (actions == 0) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message", "Nothing to do."});
    return;
  }
  std::string question =
      "Run " + std::to_string(actions) + " actions?\n\nTotal to transfer: " + human_size(_transfer_bytes());
  if (deletions > 0)
    question +=
        "\n\n\u26a0 Including " + std::to_string(deletions) + " DELETIONS \u2014 this cannot be undone.";
  if (_mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "Synchronise", "-message",
             question}) != "yes")
    return;
  busy = true;
  cancel_flag->store(false);
  // The worker runs a copy of the plan: the list stays editable while it runs.
  std::thread([q = q, cancel = cancel_flag, plan = entries_by_pair] {
    MsgSynced result;
    try {
      SyncRunResult r = run_actions(
          plan, [&](const SyncProgress& p) { q->put(MsgProgress{p}); }, [&] { return cancel->load(); });
      result = {r.done, std::move(r.errors)};
    } catch (const std::exception& e) {
      // Whatever ends the run, the window hears of it and stops being busy.
      result.errors.emplace_back("", std::string("the sync stopped: ") + e.what());
    }
    q->put(std::move(result));
  }).detach();
}

void SyncApp::_on_progress(const SyncProgress&) {
  // Drawn in the progress window, which only a running manual sync opens.
}

void SyncApp::_poll() {
  while (std::optional<SyncWindowMessage> m = q->get_nowait()) {
    std::visit(Overloaded{
                   [&](MsgCompared& c) { _show_compared(std::move(c)); },
                   [&](MsgProgress& p) { _on_progress(p.progress); },
                   [&](MsgSynced& s) {
                     busy = false;
                     std::string text;
                     if (cancel_flag->load()) {
                       text = "Sync cancelled after " + std::to_string(s.done) + " actions.";
                     } else if (!s.errors.empty()) {
                       text = "Finished with " + std::to_string(s.errors.size()) + " error(s). See message.";
                     } else {
                       text = "Synchronisation complete \u2014 " + std::to_string(s.done) + " actions.";
                     }
                     interp.call({status, "configure", "-text", text});
                     if (!cancel_flag->load() && !s.errors.empty()) {
                       std::string msg = std::to_string(s.errors.size()) + " of " + std::to_string(s.done) +
                                         " actions failed:\n\n";
                       for (std::size_t i = 0; i < s.errors.size() && i < 12; ++i)
                         msg += s.errors[i].first + " \u2014 " + s.errors[i].second + "\n";
                       if (s.errors.size() > 12) msg += "\n\u2026";
                       _mbox({"tk_messageBox", "-icon", "warning", "-title", "QOR Sync", "-message", msg});
                     }
                     _compare_clicked();
                   },
                   [&](MsgAutoDone&) { _auto_busy = false; },
               },
               *m);
  }
  interp.after(
      120, [this] { _poll(); }, root);
}

}  // namespace qorsync
