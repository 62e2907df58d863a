// The folder-sync engine: the tool's tables, exclude patterns, folder scans and comparison, the safe
// copy with its ".qstmp" temporaries, and the action runner.
//
// Nothing here touches Tcl/Tk. Everything except the tables' definitions runs on worker threads (the
// window's comparison run, its manual sync and the automatic jobs); functions keep no state between
// calls, except the process-wide registry of copies in progress, which keeps two copies from writing
// the same target at once and keeps the clean-up away from the temporaries of live copies.
//
// Paths on this system: relative paths always use "/" between segments and keep every other byte of
// a name as the file system reports it (a "\" is an ordinary character here). A full path is the
// side's root joined with "/" and the relative path. Every write and delete walks from the side's
// root one folder at a time without following symbolic links, so nothing an action does can land
// outside the folder pair, whatever the names or links below the roots.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorsync {

// ---- Palette and font -------------------------------------------------------------------------
inline constexpr const char* BG = "#141416";
inline constexpr const char* CARD = "#1c1c22";
inline constexpr const char* CARD2 = "#22222a";
inline constexpr const char* BORDER = "#2a2a33";
inline constexpr const char* FG = "#e6e6e6";
inline constexpr const char* FG_DIM = "#9a9aa5";
inline constexpr const char* ACCENT = "#3aa76d";
inline constexpr const char* BLUE = "#4a86e8";
inline constexpr const char* RED = "#e0002d";
inline constexpr const char* YELLOW = "#e0a72d";
inline constexpr const char* FONT = "Segoe UI";

// Two modification times at most this many seconds apart count as the same time.
inline constexpr double MTIME_TOL = 2.0;

// ---- Actions (SyncAction codes) ---------------------------------------------------------------
inline constexpr const char* A_NONE = "none";
inline constexpr const char* A_L2R = "l2r";
inline constexpr const char* A_R2L = "r2l";
inline constexpr const char* A_DELR = "del_r";
inline constexpr const char* A_DELL = "del_l";

struct CodeText {
  const char* code;
  const char* text;
};

// Action code -> text of the Action column, in the order of the codes above.
inline constexpr CodeText ACTION_LABEL[] = {
    {"none", "\u2014  (skip)"},        {"l2r", "\u2192  copy to right"}, {"r2l", "\u2190  copy to left"},
    {"del_r", "\u2192  delete right"}, {"del_l", "\u2190  delete left"},
};

// ---- Categories (SyncCategory) ----------------------------------------------------------------
inline constexpr CodeText CAT_LABEL[] = {
    {"left_only", "left only"},
    {"right_only", "right only"},
    {"left_newer", "left newer"},
    {"right_newer", "right newer"},
    {"conflict", "conflict (same date, diff size)"},
    {"equal", "equal"},
};
inline constexpr CodeText CAT_COLORS[] = {
    {"left_only", "#74d68f"},   {"right_only", "#b3a7d9"}, {"left_newer", "#6db3ff"},
    {"right_newer", "#e28fd0"}, {"conflict", "#f2a63c"},   {"equal", FG_DIM},
};
inline constexpr const char* DEL_COLOR = "#ef8a8a";

// The text for `code` in one of the tables above; nullptr when the code is not in it.
const char* lookup(std::span<const CodeText> table, std::string_view code);

// The patterns that are never synced unless the user changes the list (a window copies it).
inline constexpr const char* DEFAULT_EXCLUDES[] = {
    "System Volume Information",
    "$RECYCLE.BIN",
    "$Recycle.Bin",
    "RECYCLER",
    "RECYCLE?",
    "Recovery",
    "lost+found",
    ".Trash-*",
    "thumbs.db",
    "desktop.ini",
    ".DS_Store",
    "qorconvert.json",
    ".qorconvert.json",
    "*.tmp",
    "*.qstmp",
};
std::vector<std::string> default_excludes();  // a fresh copy of DEFAULT_EXCLUDES

// ---- Formatting -------------------------------------------------------------------------------
// One side of a compared file: size in bytes and modification time in seconds since the epoch
// (fraction kept), both read through symbolic links.
struct FileStat {
  std::int64_t size = 0;
  double mtime = 0.0;
  bool operator==(const FileStat&) const = default;
};

// "0 B", "1023 B", "1.5 KB", "1024.0 KB", ... "1024.0 TB".
std::string human_size(std::optional<std::int64_t> n);
// "1.5 KB · 2024-03-05 09:07" in local time; empty for an absent side. A time that local time
// cannot represent shows "?" in place of the date and time.
std::string _fmt(const std::optional<FileStat>& stat);

// The settings folder "QOR Sync" under the application-data folder, created when missing (a failure
// to create it is ignored; the path is returned all the same).
std::string _config_dir();
// Path of "last.json" in the settings folder, computed on first use and kept for the process.
const std::string& last_config();

// ---- Exclusion patterns -----------------------------------------------------------------------
using PatternList = std::vector<std::string>;

// Trimmed, "\" -> "/", outer "/" removed, lower-cased; empty means the pattern is skipped.
std::string _norm_pat(std::string_view p);
// True when a pattern excludes the single folder or file name `name`.
bool name_excluded(std::string_view name, const PatternList* patterns);
// True when a pattern excludes the file at relative path `rel` ("/" or "\" between segments).
bool path_excluded(std::string_view rel, const PatternList* patterns);

// ---- Scan and comparison ----------------------------------------------------------------------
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

struct SyncEntry {
  std::string rel;
  std::optional<FileStat> left;
  std::optional<FileStat> right;
  std::string category;
  std::string action;  // set by the caller after compare (default_action), edited by the user
  // Not empty when the path lies at or below a place that one side could not read or that is a
  // folder link: the runner then refuses every action on it, and the planners propose none.
  std::string blocked;
};

// Both scans, then one entry per relative path of either side, in ascending byte order of rel.
// The holds of both scans, with the side they belong to, go to `holds` when given.
struct SideHold {
  bool left = true;
  ScanHold hold;
};
std::vector<SyncEntry> compare(const std::string& left_root, const std::string& right_root,
                               const PatternList* excludes = nullptr, std::vector<SideHold>* holds = nullptr);

// The action a mode proposes for a category; throws std::out_of_range for an unknown category.
const char* default_action(std::string_view category, std::string_view mode);

// ---- Plans and runs ---------------------------------------------------------------------------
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
// Tests only: when set, called as a copy has read its source through, before the source is looked
// at again for changes made while it was read.
inline std::function<void(const std::string& rel)> _test_after_contents;

// ---- Safe copy and clean-up -------------------------------------------------------------------
// A failure of a file operation; what() is the system's description with the path concerned.
class SyncError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Copies src_root/rel onto dst_root/rel: missing folders above the target are created, the content
// goes to a temporary "<name>.<8 hex>.qstmp" of its own beside the target (the holes of a sparse
// source stay holes), gets the source's access and modification times and permission bits, is
// flushed to disk and renamed onto the target in one step, so the old target stays whole until the
// new one is complete. A source that changes while it is read is not put in place. A copy to a
// target that another copy of this process is writing waits for that copy. A source that is a
// symbolic link is followed only when its target lies inside src_root. Throws SyncError; a failed
// copy removes its temporary.
void _copy_one(const std::string& src_root, const std::string& dst_root, const std::string& rel);

// Deletes leftover temporaries (names ending ".qstmp", any case) below `root`, outside folders the
// patterns exclude; the temporaries of copies in progress in this process and any modified within
// the last QSTMP_GRACE_SECONDS (another process may be writing it) are left alone, and a root that is
// a file-system root, the home folder or the settings folder is not swept at all. Returns how many
// were deleted.
inline constexpr int QSTMP_GRACE_SECONDS = 300;
int cleanup_qstmp(const std::string& root, const PatternList* excludes = nullptr);

// The full path of `rel` on a side, as shown in messages: root + "/" + rel (no second "/").
std::string full_path(const std::string& root, const std::string& rel);

}  // namespace qorsync
