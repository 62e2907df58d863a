// The folder-sync tool's tables (action and category codes with their texts, the default exclusion
// patterns), its formatting of sizes and times, and where its settings live.
//
// Threads: any thread. The tables are constants and the formatting keeps no state (times go through
// localtime_r); _config_dir reads the environment and makes the folder when it is missing, so no
// thread may change APPDATA while another asks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorsync/engine/fs.h"

namespace qorsync {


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

}  // namespace qorsync
