// The files a program reads as it starts and writes back itself (its settings, state, presets,
// profiles, the registry file, an output record): how one is read, what becomes of one that cannot be
// used (set aside or copied beside under the ".bad" names, and told once the window is up), the one
// call that writes one, the one call that writes a file the user picked, and the lines a tool shows
// when a save fails.
//
// Every write of a start file goes through replace_start_file (or stage_start_file, for a writer
// that must have the new file whole on disk before it puts it in place), so that no write destroys
// what the program could not use. A file the user picked (an export, a project, a saved
// configuration) is no start file, but the user may pick one: it is written through
// replace_picked_file (or stage_picked_file), which never writes over a start file still held.
//
// Threads: any thread; the notes and the files held as they were read are shared by the process,
// under one lock. Never throws; failures come back through the result and the optional error text,
// whose forms are platform/files.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Named here only as a reference: stage_start_file's caller includes platform/files.h.
class StagedFile;

// Moves a file that cannot be used aside, so that the next write does not destroy it silently: to
// <name>.bad, or when that name is taken by an earlier copy, to the first free one of <name>.bad.1,
// <name>.bad.2, ... <name>.bad.999 (the highest number is the newest copy); earlier copies are never
// replaced. Whatever lies at the name goes, as it is: a link is moved, never followed, and a pipe or
// a device stays what it is. True when it now lies at the new name (`kept_as`, when given); false
// when there was nothing at the name (error left empty) or the move failed (error set; "... every
// name up to <name>.bad.999 is taken" when no name is free).
bool move_aside_bad(const std::filesystem::path& path, std::string* error = nullptr,
                    std::filesystem::path* kept_as = nullptr);

// Keeps a copy of `data`, the content of `path` that cannot be used as it stands, at the first free
// name of move_aside_bad's (written whole under a temporary name first, then given that name);
// `path` itself stays. A copy of the same bytes already kept under one of those names (a regular
// file) is that copy: no second one is made. True with `kept_as` set when the copy is in place; a
// failure's `error` names `path` and the reason ("cannot keep a copy of '<path>': No space left on
// device"), never the temporary.
bool keep_bad_copy(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                   std::filesystem::path* kept_as = nullptr);

// The size past which a start file is set aside unread ("it is larger than 8 MB"): the same as
// kSettingsFileLimit, the limit of a settings file the user picks to load (platform/files.h).
inline constexpr std::uintmax_t kStartFileLimit = std::uintmax_t{8} << 20;

// What reading a start file gave: read_user_file's checks with a short reason for a refusal.
struct StartFileRead {
  std::optional<std::string> data;  // the whole content, when it could be read
  // Something lies at the name: a file, a folder, a pipe, a link (not one that leads nowhere in a
  // folder that exists: that reads as no file, and a write creates what it names; one that leads
  // into a folder that does not exist is present, "it is a link into a folder that does not exist").
  bool present = false;
  // Why a file that is present could not be read, as a clause for a sentence: "it is a pipe, not a
  // regular file", "it is larger than 8 MB", "permission denied", "too many levels of symbolic links".
  std::string reason;
};
StartFileRead read_start_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// A file that a program could not read as it started and set aside, kept so that the program can
// tell the user once its window is up.
struct SetAside {
  std::filesystem::path file;     // where it lay
  std::string reason;             // why it could not be read (a clause: "it is a pipe, not a regular file")
  std::filesystem::path kept_as;  // where it lies now; empty when it could not be moved
  std::string error;              // why it could not be moved, when it could not
};

// Moves the unusable start file `file` aside (move_aside_bad) and notes it, with `reason`, for
// take_set_aside(). When nothing lies at the name, nothing is noted and nullopt comes back. A file
// that cannot be moved is noted so, and held: the first write over it (replace_start_file) tries
// again, and is refused while it still cannot be kept.
std::optional<SetAside> set_aside_start_file(const std::filesystem::path& file, std::string reason);
// The notes of set_aside_start_file() for any of `files` (a tool passes the files it reads at start),
// oldest first; they are taken, so each is told once. Any thread.
std::vector<SetAside> take_set_aside(const std::vector<std::filesystem::path>& files);
// The line a tool shows for one: "<name> could not be read (<reason>); it was kept as <kept name> and
// the defaults are in use", or when it could not be moved, "<name> could not be read (<reason>) nor
// kept aside (<error>); the defaults are in use and the file is left as it is".
std::string set_aside_notice(const SetAside& set_aside);

// Keeps a copy of the start file `file`, whose text `data` reads but holds a value the program
// cannot use (the next write would drop it), at move_aside_bad's first free name (keep_bad_copy), and
// notes it with `reason` for take_set_aside() as set_aside_start_file() notes a file it moved: the
// file itself stays, the program goes on with the values it could use, and its next write replaces
// the file. `kept_as` is empty (and `error` set) when no copy could be made.
SetAside keep_start_copy(const std::filesystem::path& file, std::string_view data, std::string reason);
// Before its first write over a file that keep_start_copy() held as it was read (or that
// set_aside_start_file() could not move): when the file still holds those bytes, sees that a copy of
// them is in place (the one made at the start, or one made now when that one has gone or was never
// made; a copy never made is made from the file as it lies, and what cannot be read is moved aside
// as it lies), so that the write never destroys the only copy. True when the write may go ahead
// (nothing held, the copy in place, the file gone or replaced by another writer since); false with
// `error` set while no copy can be made. Once true, the file is held no longer. replace_start_file
// and replace_picked_file call it.
bool settle_start_copy(const std::filesystem::path& file, std::string* error = nullptr);
// The reason given for such a file: "the value of \"<key>\" cannot be used".
std::string unusable_value(std::string_view key);

// What the writer's own read of a start file, just before its write, found under the name.
struct StartFileWrite {
  // What lies there is no file the program can use (it cannot be read, or it reads as nothing the
  // program takes): it is moved aside as it lies before the write (move_aside_bad), without a note.
  bool found_unusable = false;
  // Where it went, when it went; left as it was otherwise.
  std::filesystem::path* set_aside_as = nullptr;
};

// The one call that writes a start file: replaces `file` with `data` by atomic_write_file (".tmp",
// kQuickRetry), once nothing under the name can be lost by it: what `found` says cannot be used is
// moved aside, and the copy of a file held as it was read is in place (settle_start_copy; a file
// set_aside_start_file could not move is moved now). False with `error` set, and `file` as it lay,
// when any of these steps fails: the move's or the copy's error ("cannot keep '<file>' aside: every
// name up to '<file>.bad.999' is taken"), or the write's ("cannot write '<temporary>': No space left
// on device", "cannot replace '<file>': it is a pipe, not a regular file").
bool replace_start_file(const std::filesystem::path& file, std::string_view data,
                        std::string* error = nullptr, const StartFileWrite& found = {});
// replace_start_file's first steps, for a writer that has the new file whole on disk before it puts
// it in place: opens `staged` for `file` (TempNaming ".tmp") once nothing under the name can be lost;
// the writer writes it and commits it. False with `error` set, and nothing made, otherwise.
bool stage_start_file(StagedFile& staged, const std::filesystem::path& file, std::string* error = nullptr,
                      const StartFileWrite& found = {});

// The one call that writes a file the user picked (an export, a project file, a saved
// configuration): replaces `file` with `data` as replace_start_file does (atomic_write_file, ".tmp",
// kQuickRetry). A start file held as it was read (settle_start_copy: one this process could not use
// and left as it was, which the user may pick like any other) is written only once its copy is in
// place; while none can be kept it is refused and left byte for byte, with `error` in one line:
// "cannot write '<file>': it is a file the program could not use as it started, and no copy of it
// can be kept: <reason>". False with `error` set, and `file` as it lay, when the write fails.
bool replace_picked_file(const std::filesystem::path& file, std::string_view data, std::string* error = nullptr);
// replace_picked_file's first step, for a writer that has the new file whole on disk before it puts
// it in place: opens `staged` for `file` (TempNaming ".tmp") unless `file` is refused as above.
bool stage_picked_file(StagedFile& staged, const std::filesystem::path& file, std::string* error = nullptr);

// The line a tool shows when a save of `file` failed with `error` (an error text of platform/files.h
// or of the calls above): "<name> could not be saved (<reason>)", the reason by error_reason().
std::string save_failure_notice(const std::filesystem::path& file, std::string_view error);

// For a file that a tool saves without being asked (after an export, at each comparison): tells the
// first failure of a run of failures and keeps quiet on the ones after it, until a save succeeds
// again. One object per file and window; the window's thread only.
class AutosaveNotice {
 public:
  // The notice to show after a save of `file` that succeeded (`ok`) or failed with `error`: empty
  // when there is nothing new to tell.
  std::string after(bool ok, const std::filesystem::path& file, std::string_view error);

 private:
  bool told_ = false;
};

}  // namespace platform
