// Folder scans and their comparison.
//
// Threads: worker threads (any thread); nothing here keeps state between calls. A scan spreads its
// folders over threads of its own and joins them before it returns; _dir_available may leave its
// probe of an unresponsive folder running on a thread of its own after it has answered.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorsync/engine/entry.h"
#include "qorsync/engine/excludes.h"
#include "qorsync/engine/fs.h"

namespace qorsync {

// True when `path` names a folder that answers within `timeout_ms` (an unresponsive network mount
// counts as unavailable; the test itself may linger on a thread of its own).
bool _dir_available(const std::string& path, int timeout_ms = 10000);

// A place the scan could not see into. Entries at or below it get no action on either side, so a
// folder that cannot be read never turns into deletions or overwrites on the other side.
struct ScanHold {
  std::string rel;     // folder or file, relative to the scanned root ("" is the root itself)
  bool folder = true;  // true: everything below `rel` is held; false: the one file `rel`
  std::string reason;  // for the user: what could not be read and why
};

struct ScanResult {
  std::vector<std::pair<std::string, FileStat>> files;  // sorted by rel, byte order
  std::vector<ScanHold> holds;
};

// Walks `root` top-down; prunes folders by name, skips excluded files, never enters folder links
// (they become holds), skips files that vanish, and records unreadable folders and files as holds.
ScanResult scan_tree(const std::string& root, const PatternList* excludes = nullptr);

// "equal", "left_newer", "right_newer" or "conflict" for a path found on both sides.
const char* _cmp(const FileStat& l, const FileStat& r);

// Both scans, then one entry per relative path of either side, in ascending byte order of rel.
// The holds of both scans, with the side they belong to, go to `holds` when given.
struct SideHold {
  bool left = true;
  ScanHold hold;
};
std::vector<SyncEntry> compare(const std::string& left_root, const std::string& right_root,
                               const PatternList* excludes = nullptr, std::vector<SideHold>* holds = nullptr);


}  // namespace qorsync
