// The action runner: carries out the plans of folder pairs, and the unattended run that background
// jobs and the window's own timer share.
//
// Threads: worker threads, never the UI thread (a run may take hours). `progress` and `cancel` are
// called on the thread that called run_actions, which starts one helper thread of its own for the
// flushes and renames and joins it before it returns. Runs on several threads at once are safe:
// copies onto one target take turns through safe_copy's registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qorsync/engine/plan.h"

namespace qorsync {

struct SyncProgress {
  std::int64_t pi = 0;
  std::int64_t npairs = 0;
  std::int64_t pair_done = 0;
  std::int64_t pair_total = 0;
  std::int64_t files_done = 0;
  std::int64_t files_total = 0;
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  double speed = 0.0;  // bytes per second, measured at most every 0.4 s
  std::string rel;
};

struct SyncRunResult {
  std::int64_t done = 0;                                    // actions attempted
  std::vector<std::pair<std::string, std::string>> errors;  // (rel, message) per failed action
};

using ProgressFn = std::function<void(const SyncProgress&)>;
using CancelFn = std::function<bool()>;

// Carries out the plan's actions in plan order; cancel is asked before every entry, progress is
// reported once for every attempted action, in plan order. A failed action is recorded and the run
// goes on. Before a deletion or an overwrite the file is looked at again: one that changed since the
// comparison is left alone and recorded as an error.
//
// A copy onto a name where a folder stands (the name was a folder on that side) first carries out
// the plan's deletions below that folder, ahead of their turn and reported as they are done, then
// removes the folder when nothing but empty folders is left in it; a folder that still holds
// anything stays, and the copy fails.
//
// Copies are made as _copy_one makes them, but in batches: the temporaries of a batch are written
// one after another, flushed to disk together, and only then renamed onto their targets, while the
// next batch is already being written (on a second thread that does the flushes and renames). A
// copy counts as attempted, and is reported, once its temporary is written; a rename that fails
// after that is recorded in the errors all the same. A cancel, like the end of the plan, first puts
// every written copy in place, and before the run returns its renames and deletions are flushed to
// disk too.
SyncRunResult run_actions(const std::vector<PairPlan>& pairs_actions, const ProgressFn& progress = nullptr,
                          const CancelFn& cancel = nullptr);

// Tests only: when set, called on the runner's thread as each action starts (before anything of it
// is done), so a test can hold a run at a known entry. Set it only while no run goes on.
inline std::function<void(const std::string& rel)> _test_before_action;

using ErrorList = std::vector<std::pair<std::string, std::string>>;

// One unattended run, as a background job and the window's own timer do it: each available pair is
// compared and planned with its mode's default actions (deletions held back when a mirror's left
// side scans empty), then carried out. Pairs that are not available, places that could not be read
// and failures of the run itself are listed in the errors, so such a run never passes for a clean
// one. Never throws. Worker thread.
SyncRunResult run_unattended(const std::vector<FolderPair>& pairs, const std::string& mode,
                             const PatternList& excludes, const ProgressFn& progress, const CancelFn& cancel);

// Percentage complete of a run from one progress record: bytes when the run copies any, else actions.
int progress_percent(const SyncProgress& d);

}  // namespace qorsync
