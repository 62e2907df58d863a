// The plan of one folder pair: the comparison with each entry's proposed action.
//
// Threads: worker threads (any thread); a plan is plain data that belongs to one thread at a time,
// handed by value between the worker that makes it, the window and the runner.
#pragma once

#include <cstdint>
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

// What a window's plan was made for: the settings its comparison read. A plan is carried out only
// while the window is still set so; a folder typed, browsed or loaded since, another mode, exclude
// list or profile each want a comparison of their own.
struct PlanBasis {
  std::vector<FolderPair> pairs;  // every filled pair in row order, as folder_key spells them
  std::string mode;
  std::vector<std::string> excludes;  // sorted: their order changes nothing
  std::string profile;                // the selected profile's name, "" for none
};
PlanBasis plan_basis(const std::vector<FolderPair>& pairs, std::string mode,
                     std::vector<std::string> excludes, std::string profile);
// What differs between the basis a plan was made for and the window's now, as a user is told it:
// "folder pairs", "mode", "exclude list" or "profile" (the first of them that differs); empty when
// nothing does.
std::string basis_change(const PlanBasis& made_for, const PlanBasis& now);

// A folder that carrying out plans changes, and how often: copies into it and deletions in it.
struct FolderChange {
  std::string folder;  // the root as compared
  std::int64_t copies = 0, deletions = 0;
};
// Every folder the plans' actions change, in plan order, a pair's right folder before its left;
// a folder that several pairs change is one item, at its first place.
std::vector<FolderChange> folders_changed(const std::vector<PairPlan>& plans);

}  // namespace qorsync
