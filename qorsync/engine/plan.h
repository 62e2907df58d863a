// The plan of one folder pair: the comparison with each entry's proposed action.
//
// Threads: worker threads (any thread); a plan is plain data that belongs to one thread at a time,
// handed by value between the worker that makes it, the window and the runner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qorsync/engine/scan.h"

namespace qorsync {

struct FolderPair {
  std::string left, right;
  bool operator==(const FolderPair&) const = default;
};

// The action a mode proposes for a category; throws std::out_of_range for an unknown category.
const char* default_action(std::string_view category, std::string_view mode);

struct PairPlan {
  std::string left_root;
  std::string right_root;
  std::vector<SyncEntry> entries;
  std::vector<SideHold> holds;     // what the scans could not see (shown to the user)
  std::vector<std::string> notes;  // why the planner held back actions it would have proposed
};

// compare + default actions for one pair, the steps every caller runs after the availability test.
// Blocked entries get A_NONE. With `unattended`, a mirror plan whose left side scanned empty while
// the right side holds files proposes no deletions (an unmounted disk leaves an empty mount folder).
PairPlan plan_pair(const std::string& left_root, const std::string& right_root, const PatternList* excludes,
                   std::string_view mode, bool unattended);

}  // namespace qorsync
