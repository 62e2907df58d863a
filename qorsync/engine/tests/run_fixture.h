// What the tests of the copy and of the runner share: a file time, the paths a plan gives one action,
// and the test program started again as a child that does one job.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include "qorsync/engine/plan.h"

namespace qorsync::testing {

// A file time well in the past of every run, in seconds since the epoch.
inline constexpr double T0 = 1700000000.0;

// The relative paths of the plan's entries whose action is `action`.
inline std::set<std::string> rels_with(const PairPlan& plan, const char* action) {
  std::set<std::string> out;
  for (const SyncEntry& e : plan.entries) {
    if (e.action == action) out.insert(e.rel);
  }
  return out;
}

// Some tests start their own test program again with QORSYNC_CHILD naming what it is to do in the
// folder QORSYNC_DIR. A program holds the result of this call in a global, so that a child does its
// job (`child_main(what, dir)`, whose result is the exit status) before GoogleTest starts, and is
// never listed as a test of its own. False when the program is not such a child.
inline bool run_child_if_asked(int (*child_main)(const std::string& what, const std::filesystem::path& dir)) {
  const char* what = std::getenv("QORSYNC_CHILD");
  const char* dir = std::getenv("QORSYNC_DIR");
  if (!what || !dir) return false;
  int code = 3;
  try {
    code = child_main(what, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace qorsync::testing
