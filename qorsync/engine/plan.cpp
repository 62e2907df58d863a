/*
 * Builds a pair's plan by running compare and mapping each entry's category and the mode to an
 * action. Finished plans are then checked against the current settings by basis_change, or summed
 * per folder by folders_changed. Both rely on folder_key, so "/data/x" and "/data/x/" count as one
 * folder.
 */
#include "qorsync/engine/plan.h"

#include <algorithm>
#include <stdexcept>

#include "qorsync/engine/definitions.h"
#include "qorsync/engine/fs.h"

namespace qorsync {

const char* default_action(std::string_view category, std::string_view mode) {
  struct Row {
    const char* category;
    const char* mirror;
    const char* update;
    const char* other;
  };
  // Only the mirror column deletes, and it also overwrites a newer right file. A mode that is
  // neither "mirror" nor "update" takes the last column, whatever its text.
  static constexpr Row kTable[] = {
      {"left_only", A_L2R, A_L2R, A_L2R},  {"right_only", A_DELR, A_NONE, A_R2L},
      {"left_newer", A_L2R, A_L2R, A_L2R}, {"right_newer", A_L2R, A_NONE, A_R2L},
      {"conflict", A_L2R, A_NONE, A_NONE}, {"equal", A_NONE, A_NONE, A_NONE},
  };
  for (const Row& row : kTable) {
    if (category != row.category) continue;
    if (mode == "mirror") return row.mirror;
    if (mode == "update") return row.update;
    return row.other;
  }
  throw std::out_of_range("unknown category: " + std::string(category));
}

PairPlan plan_pair(const std::string& left_root, const std::string& right_root, const PatternList* excludes,
                   std::string_view mode, bool unattended) {
  PairPlan plan{left_root, right_root, {}, {}, {}};
  plan.entries = compare(left_root, right_root, excludes, &plan.holds);
  bool left_empty = true, right_has = false;
  for (SyncEntry& e : plan.entries) {
    // A blocked entry skips the lookup, so its category cannot make default_action throw.
    e.action = e.blocked.empty() ? default_action(e.category.view(), mode) : A_NONE;
    // Blocked entries count here too: one file seen on the left is enough to keep the deletions.
    left_empty = left_empty && !e.left;
    right_has = right_has || e.right.has_value();
  }
  if (unattended && mode == "mirror" && left_empty && right_has) {
    for (SyncEntry& e : plan.entries) {
      if (e.action == A_DELR) e.action = A_NONE;
    }
    plan.notes.push_back(
        "The left folder is empty while the right one is not; nothing is deleted "
        "without confirmation: " +
        left_root);
  }
  return plan;
}

PlanBasis plan_basis(const std::vector<FolderPair>& pairs, std::string mode,
                     std::vector<std::string> excludes, std::string profile) {
  PlanBasis b{{}, std::move(mode), std::move(excludes), std::move(profile)};
  for (const FolderPair& p : pairs)
    b.pairs.push_back({folder_key(p.left), folder_key(p.right)});
  std::sort(b.excludes.begin(), b.excludes.end());
  return b;
}

// Both arguments should come from plan_basis, which sorts the patterns this compares in order.
// Pair order matters: swapping two rows reports "folder pairs".
std::string basis_change(const PlanBasis& made_for, const PlanBasis& now) {
  if (made_for.pairs != now.pairs) return "folder pairs";
  if (made_for.mode != now.mode) return "mode";
  if (made_for.excludes != now.excludes) return "exclude list";
  if (made_for.profile != now.profile) return "profile";
  return {};
}

std::vector<FolderChange> folders_changed(const std::vector<PairPlan>& plans) {
  std::vector<FolderChange> out;
  std::vector<std::string> keys;  // folder_key of each folder of `out`
  const auto add = [&](const std::string& root, std::int64_t copies, std::int64_t deletions) {
    if (copies == 0 && deletions == 0) return;
    const std::string key = folder_key(root);
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      out.push_back({root});
      // push_back may have moved the keys and left the iterator invalid, so it is taken again.
      at = keys.end() - 1;
    }
    // keys and out grow together, so one index serves both. If one pair copies 3 files into "/b"
    // and a later pair deletes 2 in "/b/", the result is one item "/b" with 3 copies and 2
    // deletions.
    FolderChange& c = out[static_cast<std::size_t>(at - keys.begin())];
    c.copies += copies;
    c.deletions += deletions;
  };
  for (const PairPlan& p : plans) {
    std::int64_t to_right = 0, in_right = 0, to_left = 0, in_left = 0;
    for (const SyncEntry& e : p.entries) {
      // Each comparison adds 0 or 1, so entries with A_NONE count nowhere.
      to_right += e.action == A_L2R;
      in_right += e.action == A_DELR;
      to_left += e.action == A_R2L;
      in_left += e.action == A_DELL;
    }
    // The right folder first: it is the target of a pair.
    add(p.right_root, to_right, in_right);
    add(p.left_root, to_left, in_left);
  }
  return out;
}

}  // namespace qorsync
