// Output naming: where each file's output goes and what it is called, worked out afresh from the
// file's record, its own settings and a snapshot of the global settings, and the numbering of
// quick-convert outputs that would land on one file.
//
// Threads: pure functions over the values given; any thread. Nothing here touches the disk.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorconvert/core/records.h"

namespace qorconvert {

// The global settings the naming reads, copied on the UI thread.
struct NamingSettings {
  std::string output;            // the OUTPUT field as typed
  std::string codec = "hap";     // the global codec
  std::string key_mode = "off";  // the global key-matte mode
};

// The last extension of a file name as the naming rules see it: from the last dot, unless that dot
// is the name's first or last character ("a.b.MOV" -> ".MOV"; ".mov", "a." -> "").
std::string name_suffix(std::string_view name);
// The name without that extension ("take.01.mov" -> "take.01"; ".mov" -> ".mov"; "a." -> "a.").
std::string name_stem(std::string_view name);

// The local date of `when` as YYYYMMDD, the stamp in the default names of saved files.
std::string date_stamp(std::time_t when);

// Removes < > : " / \ | ? *, then blanks at both ends, then dots at the end.
std::string _safe_name(std::string_view text);

// The file's own key mode when it is "off", "key" or "both", else the global one.
std::string effective_key_mode(const FileInfo& info, const NamingSettings& s);

// The file's own codec when it has one, else the global one: the codec its output is named for.
std::string naming_codec(const FileInfo& info, const NamingSettings& s);
// Whether an output at the file's name counts as the output of the codec it is named for now: yes
// unless it is known to have been written for another codec of the same container: by a batch of
// this run, or as the quick intake read it from the output (`_out_codecs`), or as the output record
// says of its output (`_recorded_codec`). An output nothing tells of counts as the codec's.
bool output_is_for_codec(const FileInfo& info, const NamingSettings& s);
// Whether anything tells the codec of one of the file's outputs (output_is_for_codec can say no).
bool knows_output_codecs(const FileInfo& info);
// Whether `out` is the output the record names for the file (`_recorded_out`: a relative one lies
// below the OUTPUT field of `s`); letter case aside, as output_key compares.
bool is_recorded_output(const FileInfo& info, const NamingSettings& s, const std::filesystem::path& out);

// The output name without extension: the rename (cleaned) or `default_stem`, the clash tail, "_key"
// for a key matte alone, then the user's suffix.
std::string _out_stem(const FileInfo& info, std::string_view default_stem, const NamingSettings& s);
// The output extension of the file's codec (its own, else the global one).
std::string _out_ext(const FileInfo& info, const NamingSettings& s);
// The OUTPUT field as a folder; none when it is blank.
std::optional<std::filesystem::path> output_root_of(const NamingSettings& s);

// The file's output path: its own output folder, else the quick-convert rule, else the folder-list
// rule below `output_root` (or the OUTPUT field, or a path relative to the working folder).
std::filesystem::path _out_path_for(const FileInfo& info, const NamingSettings& s,
                                    const std::optional<std::filesystem::path>& output_root = std::nullopt);

// Two output paths are the same output when their texts agree without regard to letter case.
std::string output_key(const std::filesystem::path& p);

// Gives every quick-convert record of `records` a `quick_rel` whose output no earlier record has
// claimed: the first keeps its own name, later ones get "_2", "_3"... in their stem. Records are
// taken in the order they entered the list, so a re-sort never swaps two files' names. A record whose
// name no number can change (a rename fixes it) keeps its own name.
void dedupe_quick_outputs(const std::vector<FileRef>& records, const NamingSettings& s);

// The Pending or Skipped status a quick-convert record should have by whether its output exists
// (and is the output of the codec it is named for); none for records the refresh leaves alone. `exists` tests a path (a failure counts as absent).
std::optional<std::string> quick_status_for(const FileInfo& info, const NamingSettings& s,
                                            const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace qorconvert
