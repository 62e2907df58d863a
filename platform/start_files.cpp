#include "platform/start_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform/files.h"

namespace platform {

static_assert(kStartFileLimit == kSettingsFileLimit,
              "a start file and a settings file the user picks have one limit");

namespace {

std::mutex g_set_aside_mutex;
std::vector<SetAside> g_set_aside;  // guarded by g_set_aside_mutex
// The start files that must not be written over until what they hold is kept: those keep_start_copy
// copied (or could not copy), held as they were read, and those set_aside_start_file could not move.
struct HeldAsRead {
  std::string data;     // the bytes read at the start (none for a file that could not be moved)
  bool copied = false;  // a copy of `data` was made
};
std::map<std::filesystem::path, HeldAsRead> g_held_as_read;  // guarded by g_set_aside_mutex

// The system's text for `err` as a clause of a sentence of ours.
std::string errno_clause(int err) {
  return error_reason(std::strerror(err));
}

}  // namespace

StartFileRead read_start_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  StartFileRead out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing there. A name that cannot even be looked at is there for all the program knows.
    if (errno != ENOENT && errno != ENOTDIR) {
      out.present = true;
      out.reason = errno_clause(errno);
    }
    return out;
  }
  // A link that leads nowhere is no file yet: a write creates what it names. One that leads into a
  // folder that is not there never becomes one (every write through it fails), and is what lies
  // at the name.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    std::filesystem::path real;
    if (!resolve_links(path, real)) return out;
    struct stat folder {};
    const std::filesystem::path parent = real.parent_path().empty() ? "." : real.parent_path();
    if (::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) return out;
    out.present = true;
    out.reason = "it is a link into a folder that does not exist";
    return out;
  }
  out.present = true;
  std::string error;
  out.data = read_user_file(path, max_bytes, &error);
  if (!out.data) out.reason = error_reason(error);
  return out;
}

std::optional<SetAside> set_aside_start_file(const std::filesystem::path& file, std::string reason) {
  SetAside note{file, std::move(reason), {}, {}};
  if (!move_aside_bad(file, &note.error, &note.kept_as) && note.error.empty()) return std::nullopt;
  std::lock_guard lock(g_set_aside_mutex);
  g_set_aside.push_back(note);
  // Still under its name: the first write keeps it first.
  if (note.kept_as.empty()) g_held_as_read[file.lexically_normal()] = HeldAsRead{};
  return note;
}

std::vector<SetAside> take_set_aside(const std::vector<std::filesystem::path>& files) {
  std::vector<SetAside> taken;
  std::lock_guard lock(g_set_aside_mutex);
  auto mine = [&](const SetAside& s) {
    return std::any_of(files.begin(), files.end(), [&](const std::filesystem::path& f) {
      return f.lexically_normal() == s.file.lexically_normal();
    });
  };
  for (auto it = g_set_aside.begin(); it != g_set_aside.end();) {
    if (mine(*it)) {
      taken.push_back(std::move(*it));
      it = g_set_aside.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::string set_aside_notice(const SetAside& s) {
  const std::string name = s.file.filename().string();
  if (s.kept_as.empty())
    return name + " could not be read (" + s.reason + ") nor kept aside (" + s.error +
           "); the defaults are in use and the file is left as it is";
  return name + " could not be read (" + s.reason + "); it was kept as " + s.kept_as.filename().string() +
         " and the defaults are in use";
}

SetAside keep_start_copy(const std::filesystem::path& file, std::string_view data, std::string reason) {
  SetAside note{file, std::move(reason), {}, {}};
  const bool kept = keep_bad_copy(file, data, &note.error, &note.kept_as);
  std::lock_guard lock(g_set_aside_mutex);
  g_set_aside.push_back(note);
  g_held_as_read[file.lexically_normal()] = HeldAsRead{std::string(data), kept};
  return note;
}

bool settle_start_copy(const std::filesystem::path& file, std::string* error) {
  const std::filesystem::path key = file.lexically_normal();
  HeldAsRead held;
  {
    std::lock_guard lock(g_set_aside_mutex);
    const auto it = g_held_as_read.find(key);
    if (it == g_held_as_read.end()) return true;
    held = it->second;
  }
  const StartFileRead now = read_start_file(file, std::numeric_limits<std::uintmax_t>::max());
  std::string why;
  // A file that another writer replaced since is no longer the one that was read; one that still
  // holds what was read has its copy in place (the one made at the start, or made again now when
  // that one has gone). A copy never made is made from the file as it lies.
  const bool replaced = held.copied && now.data && *now.data != held.data;
  const bool settled =
      !now.present || replaced ||
      (now.data ? keep_bad_copy(file, *now.data, &why) : move_aside_bad(file, &why) || why.empty());
  if (!settled) {
    if (error) *error = why.empty() ? "cannot keep '" + file.string() + "' aside: " + now.reason : why;
    return false;
  }
  std::lock_guard lock(g_set_aside_mutex);
  g_held_as_read.erase(key);
  return true;
}

std::string unusable_value(std::string_view key) {
  return "the value of \"" + std::string(key) + "\" cannot be used";
}

namespace {

// What every write of a start file does first: nothing under the name may be lost by the write.
bool clear_for_write(const std::filesystem::path& file, std::string* error, const StartFileWrite& found) {
  if (found.found_unusable) {
    std::string why;
    if (!move_aside_bad(file, &why, found.set_aside_as) && !why.empty()) {
      if (error) *error = why;
      return false;
    }
  }
  return settle_start_copy(file, error);
}

}  // namespace

bool replace_start_file(const std::filesystem::path& file, std::string_view data, std::string* error,
                        const StartFileWrite& found) {
  return clear_for_write(file, error, found) && atomic_write_file(file, data, ".tmp", error, kQuickRetry);
}

bool stage_start_file(StagedFile& staged, const std::filesystem::path& file, std::string* error,
                      const StartFileWrite& found) {
  return clear_for_write(file, error, found) && staged.open(file, TempNaming{".tmp"}, error);
}

std::string save_failure_notice(const std::filesystem::path& file, std::string_view error) {
  return file.filename().string() + " could not be saved (" + error_reason(error) + ")";
}

std::string AutosaveNotice::after(bool ok, const std::filesystem::path& file, std::string_view error) {
  if (ok || told_) {
    if (ok) told_ = false;
    return {};
  }
  told_ = true;
  return save_failure_notice(file, error);
}

}  // namespace platform
