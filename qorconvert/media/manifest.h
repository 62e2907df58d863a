// The output record ".qorconvert.json" kept in a scanned source folder: per source file where its
// output went, its own settings, whether the user skipped it by hand and whether the user took it off
// the list. Reading, checking, merging and writing it; no Tk here.
//
// Threads: any thread. The writers below take one lock, so the UI thread's saves and the entries
// the batch's workers write as each output is put in place never undo each other. Readers always
// see a whole file, because writes go through a temporary and a rename.
//
// Cost: every write reads the record on disk first and writes it whole. A save is one pass over the
// list and one over the record (its entries are looked up by key, record_files.h); a write that finds
// on disk the text this process wrote last starts from the entries it was written from instead of
// parsing it again, so an output's entry costs a read and a write of the record's bytes and nothing
// that grows with it beyond them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorconvert/core/records.h"

namespace qorconvert {

using ManifestJson = nlohmann::ordered_json;

// The record's "files" object as read: key -> entry, in file order. Entries are kept as stored, so
// that the entries of files that are not listed come through a save unchanged.
struct OutputManifest {
  enum class State {
    missing,     // no record file
    ok,          // read and understood
    unreadable,  // the file is there but could not be read (an I/O error): never overwritten
    invalid,     // read but not a record (bad JSON, a byte-order mark, wrong shape): kept aside as .bad
  };
  State state = State::missing;
  ManifestJson files = ManifestJson::object();
  // Why a record that is there could not be read (State::unreadable), as a clause: "permission
  // denied"; empty when what lay there was set aside and noted instead.
  std::string reason;
};

// The record key of a relative path: backslashes as "/", then the Unicode lower-case mapping. On a
// file system that tells letter case apart, "Clip.mov" and "clip.mov" share one key (and so one
// entry), as they do on the systems the record also travels to.
std::string _manifest_key(std::string_view rel_path);

std::filesystem::path manifest_path(const std::filesystem::path& folder);

// The largest record read (a folder of some hundred thousand files with their settings); a larger
// file under the name counts as damaged.
inline constexpr std::uintmax_t kManifestLimit = std::uintmax_t{64} << 20;

// Reads the record in `folder`, a regular file of at most kManifestLimit: a pipe, a device or a
// folder under the name is never waited on (unreadable: left alone). Never throws.
OutputManifest read_manifest(const std::filesystem::path& folder);
// read_manifest for the scan of `folder`, whose window tells what it set aside: a record that is not
// one (State::invalid), and anything at its name that is not a regular file (a pipe, a device, a
// folder, a link of any kind, moved as it lies without being opened), is set aside at once
// (platform::set_aside_start_file) and reads as missing; a
// record with an entry that holds a value of the wrong kind (which the scan drops, and the next save
// with it) is copied beside (platform::keep_start_copy). Both are noted under manifest_path(folder).
// A record that cannot be read at all is left as read_manifest leaves it. Never throws.
OutputManifest read_scanned_manifest(const std::filesystem::path& folder);
// The line a scan shows for a record it could not read: "<name> could not be read (<reason>): what
// it records is not in this list, and it is left as it is".
std::string unread_record_notice(const std::filesystem::path& record, const std::string& reason);
// The member of the stored entry `entry` (of the record key `key`) that holds a value of the wrong
// kind: `key` itself for an entry that is no object, "output", "skipped", "overrides", or an
// override's own key ("crop" holding a number; a text holding a NUL, which no member takes, counts
// as one); none when each has its kind.
std::optional<std::string> unusable_entry_member(const ManifestJson& entry, const std::string& key);

// What a scan takes from one entry, every value checked: an entry that is not an object, and any
// member of the wrong type or outside its allowed values, reads as absent.
struct ManifestEntry {
  FileOverrides overrides;
  std::string output;  // empty when none (a relative value with a ".." step is dropped)
  // "codec": the codec that output was written with (the file's own codec, else the global one),
  // empty when the entry does not say (a record of an earlier version, an output found in place).
  std::string codec;
  // "short": why that output ends early ("46 of 90 frames: the source ends early"); empty when whole.
  std::string short_mark;
  bool skipped = false;
  bool removed = false;
  // The key matte this program wrote beside the output: an absolute path, else empty.
  std::string key_output;
};
ManifestEntry parse_entry(const ManifestJson& entry);
// The stored "overrides" object as a checked FileOverrides: unknown keys are dropped; text choices
// must be one of their set; numbers finite and in range; crop and mask exactly four whole numbers;
// out_dir an absolute folder without ".." steps; name parts any non-empty text (cleaned at use).
FileOverrides parse_overrides(const ManifestJson& overrides);
// The overrides as the record stores them, working values left out: the members of `stored` (the
// record's earlier "overrides" of the file, when given) in their stored order, then the other set
// members in their fixed order.
ManifestJson overrides_json(const FileOverrides& o, const ManifestJson* stored = nullptr);

// The record text: {"version": 1, "files": ...}, indented by two, ASCII-only, LF line ends and no
// line end after the last brace.
std::string manifest_text(const ManifestJson& files);

// Merges the listed files and the removed marks into `files` (the stored map), what a save does to
// the stored entries, in one pass over each: a listed file's entry is rebuilt from its record (or
// dropped when it has nothing to keep); a removed file's stored entry gains "removed" true and, once,
// "rel"; every other entry is left as it was. The output of a file that is converting, or whose
// record names none yet, is the one the stored entry names (with its codec, short mark and key
// matte): a worker writes it there as the output is put in place.
void merge_manifest(ManifestJson& files, const std::vector<FileRef>& listed,
                    const std::map<std::string, std::string>& removed);
// The same map with the removed mark of `key` lifted; false when there was nothing to lift.
bool clear_removed_mark(ManifestJson& files, const std::string& key);

// Writes the record of `folder` after reading it back first. A record that could not be read is left
// alone (false), and so is anything at its name that is not a regular file (a pipe, a device, a
// folder, a link of any kind: never opened, written through or replaced); one that is not a record is
// moved aside to ".qorconvert.json.bad" first. The write goes through a temporary and a rename; on
// failure the old record stays and no temporary is left. True when the record on disk is the new
// one; false with `error` set ("cannot replace '<record>': it is a pipe, not a regular file", the
// writer's own error) otherwise.
bool save_manifest(const std::filesystem::path& folder, const std::vector<FileRef>& listed,
                   const std::map<std::string, std::string>& removed, std::string* error = nullptr);
// What an entry says of an output a worker put in place.
struct RecordedOutput {
  std::string output;      // as the record stores it (manifest_out_str)
  std::string codec;       // the codec it was written with; "" when not known
  std::string short_mark;  // why it ends early; "" for a whole output
  std::optional<std::string> key_output = std::nullopt;  // the key matte written beside it
};
// One file's entry as a finished output makes it: the stored entry's members kept, "output",
// "codec" and "short" as `out` gives them (a member it leaves empty goes), "key_output" when given,
// the hand-made "skipped" mark gone; `overrides` (the record's own settings as overrides_json gives
// them) when the record has none stored yet. Members come in the order a save writes them.
ManifestJson output_entry(const ManifestJson* stored, const ManifestJson& overrides, const RecordedOutput& out);
// Writes the entry of `key` for an output just put in place into the record of `folder`, with
// save_manifest's rules (a record that cannot be read is left alone). True when written.
bool record_output(const std::filesystem::path& folder, const std::string& key, const ManifestJson& overrides,
                   const RecordedOutput& out);
// Puts an output in place with `place` and its entry into the record of `folder` at that moment:
// the new record is written and flushed beside the old one first, `place(true)` renames the output
// with one try, and the record's rename follows at once, so a process killed at any point leaves at
// most the one output whose rename it was between without its entry. When that try fails, the
// writers' lock goes while `place(false)` retries (another program may hold the file) and the entry
// is written once the output is in place. Whatever `place(false)` throws comes through, the record
// left as it was. False when the record could not be written (the output is in place all the same).
bool record_placed(const std::filesystem::path& folder, const std::string& key, const ManifestJson& overrides,
                   const RecordedOutput& out, const std::function<void(bool once)>& place);
// Lifts one removed mark on disk. True when written, or when there was no mark to lift.
bool clear_manifest_mark(const std::filesystem::path& folder, const std::string& key);

// The output as the record stores it: relative to `root` with "/" separators when it lies inside
// it (components compared without regard to letter case), else the whole path.
std::string manifest_out_str(const std::filesystem::path& out_path, const std::filesystem::path& root);

}  // namespace qorconvert
