// The tool's settings files: a saved configuration (and "last.json", read the same way) and
// "profiles.json". A profile is kept as the very object the file holds, so keys this version does
// not know survive, and saving onto a profile keeps its keys where they stand. Values read from the
// files are checked before use: a value of the wrong type counts as absent.
//
// Files are written to a temporary name in their own folder and renamed into place. A start file of
// the tool's that exists but cannot be read is moved aside to <name>.bad (numbered when an earlier
// copy is there): as the window starts, or before it is first written again. A file the user picked
// to save to is never moved: it is replaced whole, or left as it was.
//
// Threads: any thread; the window calls these on its UI thread (an automatic job's worker is handed
// its pairs, mode and patterns by value, never a profile). The notes of files set aside are kept by
// platform/start_files.h under its own lock. Two writers of one file at once each write it whole
// (atomic_write_file), and the last rename wins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qorsync/engine/plan.h"

namespace qorsync {

using Json = nlohmann::ordered_json;
using SyncProfile = nlohmann::ordered_json;

// A member of an object (nullptr when absent or not an object).
const Json* json_member(const Json& obj, const char* key);
// Python's truth of a value (nullptr counts as false).
bool json_truthy(const Json* v);
// True only for the JSON value true: a switch stored as any other type ("false", 1, ...) is off.
bool json_true(const Json* v);
// A string as it is, null as "", anything else as compact JSON.
std::string json_text(const Json& v);

// The file's JSON object; nullopt when it is missing, unreadable or not an object. `bad` is set
// when the file exists but cannot be used as it stands (or fails `shape_ok`), and `reason` then says
// why ("it is a pipe, not a regular file", "not valid JSON"). Only a regular file within the
// settings limit is read: nothing under the name ever holds the caller up.
// Strings come back as the bytes the writer stored: a name that is not UTF-8, which the writer
// stores as escaped lone surrogates (\udcff), reads as its own bytes again (text::json_loads_bytes).
// `text`, when given, gets the file's text.
std::optional<Json> read_json(const std::string& path, bool* bad = nullptr,
                              bool (*shape_ok)(const Json&) = nullptr, std::string* reason = nullptr,
                              std::string* text = nullptr);
// The member of a stored object that holds a value of the wrong kind (its name), or none.
using UnusableMember = std::optional<std::string> (*)(const Json&);
// read_json for a file read as the window starts: one that cannot be used as it stands is set aside
// at once (platform::set_aside_start_file) and reads as missing; `kept` is set when it could not be
// moved, so that it is not written over. One that reads but holds a value that `unusable` names
// (which the window drops, and its next write with it) is copied beside at once
// (platform::keep_start_copy) and read as it is.
std::optional<Json> read_start_json(const std::string& path, bool (*shape_ok)(const Json&) = nullptr,
                                    bool* kept = nullptr, UnusableMember unusable = nullptr);
// A file the user picked to save to ("Save config…"): indent 2, ASCII only, no newline at the end,
// written atomically over whatever file is there, which is never moved away: after a failure (a full
// disk; a folder, a pipe or a device at the name) it is as it was, and false comes with the reason.
// Nor is a start file whose copy read_start_json could not make written over before that copy is made.
bool write_json(const std::string& path, const Json& j, std::string* error);
// One of the tool's own start files ("last.json", "profiles.json") in write_json's form, written by
// platform::replace_start_file: a file there that cannot be read (or fails `shape_ok`), or that the
// start found `damaged` and could not move, goes aside first, and when it cannot, nothing is written
// (false, with the reason).
bool write_start_json(const std::string& path, const Json& j, std::string* error,
                      bool (*shape_ok)(const Json&) = nullptr, bool damaged = false);

// The member of a configuration ("last.json", a saved one, a profile) that holds a value the window
// cannot take: "mode" that is no sync mode, "pairs" that is no list of pairs of texts, "excludes"
// that is no list of texts.
std::optional<std::string> unusable_config_member(const Json& cfg);
// The same for the profiles file: "current" or "geometry" that is no text, and any profile's
// configuration, "name" or "auto" ("enabled", "minutes" and "mode" of their kinds).
std::optional<std::string> unusable_profiles_member(const Json& file);

// An object whose "profiles", when present and not null, is a list of objects.
bool profiles_shape_ok(const Json& j);

// The pairs of a stored "pairs" list; items that are not objects are left out, a missing side is "".
std::vector<FolderPair> pairs_of(const Json* j);
Json pairs_json(const std::vector<FolderPair>& pairs);

// A profile's "auto" when it is an object, else an empty one.
Json profile_auto(const SyncProfile& p);
// A profile's "name" when it is a string, else "".
std::string profile_name(const SyncProfile& p);

// The minutes of a stored profile as a number: integers and reals (cut toward zero), true as 1,
// decimal text; anything else gives 15.
long long stored_minutes(const Json& v);

// What a configuration sets: the mode only when it names one of the three ("mirror" when the
// file has none), the patterns only when the file holds a list, and the pairs it lists.
struct StoredConfig {
  std::optional<std::string> mode;
  std::optional<PatternList> excludes;
  std::vector<FolderPair> pairs;
};
StoredConfig config_of(const Json& cfg);

// "profiles.json" in the settings folder.
std::string profiles_path();

// What the profiles file holds: its profiles that are objects, the name of the current one, and
// whether a file that cannot be used as it stands is still there (read_start_json sets it aside as
// it reads; one it could not move goes aside before it is written, or is not written over).
struct StoredProfiles {
  std::vector<SyncProfile> profiles;
  std::string current;
  bool damaged = false;
};
StoredProfiles read_profiles(const std::string& path);
// Writes the profiles file whole, as write_start_json writes: "current", "geometry" and "profiles" in that
// order, each profile the very object it is. `damaged` is StoredProfiles::damaged: a file that could
// not be set aside as it was read is tried again first. False when nothing was written.
bool write_profiles(const std::string& path, const std::vector<SyncProfile>& profiles, const std::string& current,
                    const std::string& geometry, bool damaged, std::string* error = nullptr);
// The window geometry the profiles file keeps; "" when none.
std::string read_geometry(const std::string& path);

// The lines that tell which of the tool's files ("last.json", "profiles.json") were set aside as it
// started, one a line; "" when none. Each is told once.
std::string start_notice();

}  // namespace qorsync
