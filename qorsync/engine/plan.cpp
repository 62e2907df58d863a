#include "qorsync/engine/plan.h"

#include <stdexcept>

#include "qorsync/engine/definitions.h"

namespace qorsync {

const char* default_action(std::string_view category, std::string_view mode) {
  struct Row {
    const char* category;
    const char* mirror;
    const char* update;
    const char* other;
  };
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
    e.action = e.blocked.empty() ? default_action(e.category.view(), mode) : A_NONE;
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

}  // namespace qorsync
