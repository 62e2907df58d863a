#include "platform/start_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/files_internal.h"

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

namespace {

using namespace detail;

constexpr int kMaxBadCopies = 999;

// Renames `from` to `to` unless something lies at `to`: false with errno EEXIST then.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  int rc;
  while ((rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)) != 0 &&
         errno == EINTR) {
  }
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return rc;
  // A file system that cannot refuse to replace: the look and the rename are two steps there.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return errno = EEXIST, -1;
  while ((rc = ops().rename(from.c_str(), to.c_str())) != 0 && errno == EINTR) {
  }
  return rc;
}

// Puts `from` at the first free name of the copies of `path`; `kept_as` is set to it. A failed
// rename is told as `failing` followed by the name it was to take and the reason.
bool rename_to_free_bad_name(const std::filesystem::path& from, const std::filesystem::path& path,
                             std::string* error, std::filesystem::path* kept_as, const std::string& failing) {
  const std::string base = path.string() + ".bad";
  for (int n = 0; n <= kMaxBadCopies; ++n) {
    const std::filesystem::path to = n == 0 ? base : base + "." + std::to_string(n);
    if (rename_no_replace(from, to) == 0) {
      if (kept_as) *kept_as = to;
      sync_folder(to.parent_path());
      return true;
    }
    if (errno != EEXIST) {
      set_error(error, failing, to, errno);
      return false;
    }
  }
  if (error)
    *error = "cannot keep '" + path.string() + "' aside: every name up to '" + base + "." +
             std::to_string(kMaxBadCopies) + "' is taken";
  return false;
}

}  // namespace

bool move_aside_bad(const std::filesystem::path& path, std::string* error, std::filesystem::path* kept_as) {
  if (error) error->clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) set_error(error, "cannot examine", path, errno);
    return false;
  }
  return rename_to_free_bad_name(path, path, error, kept_as, "cannot rename '" + path.string() + "' to");
}

namespace {

// The copy of `path` that already holds `data` (a regular file, links not followed), or none: a
// file found damaged the same way at every start is kept once, not once per start.
std::optional<std::filesystem::path> identical_bad_copy(const std::filesystem::path& path,
                                                        std::string_view data) {
  const std::string base = path.string() + ".bad";
  for (int n = 0; n <= kMaxBadCopies; ++n) {
    const std::filesystem::path copy = n == 0 ? base : base + "." + std::to_string(n);
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) != data.size())
      continue;
    const std::optional<std::string> held = read_user_file(copy, data.size());
    if (held && *held == data) return copy;
  }
  return std::nullopt;
}

}  // namespace

bool keep_bad_copy(const std::filesystem::path& path, std::string_view data, std::string* error,
                   std::filesystem::path* kept_as) {
  if (const std::optional<std::filesystem::path> same = identical_bad_copy(path, data)) {
    if (kept_as) *kept_as = *same;
    return true;
  }
  // A failure names the file and the reason, never the hidden temporary the copy is made under.
  const auto failed = [&](int err) {
    set_error(error, "cannot keep a copy of", path, err);
    return false;
  };
  // Written whole under a temporary name first (of the form the sweeps of the copies' temporaries
  // know), so that no name of the copies ever holds half a copy.
  static std::atomic<unsigned long> counter{0};
  const TempParts parts = temp_parts(path.string() + ".bad", TempNaming{".tmp"});
  if (parts.head.empty()) return failed(ENAMETOOLONG);
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path.parent_path() /
          (parts.head + std::to_string(::getpid()) + "." + std::to_string(++counter) + parts.tail);
    while ((fd = ops().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            new_file_mode())) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed(errno);
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // tells the sweeps that its writer lives
  int err = 0;
  bool ok = write_all(fd, data, err);
  if (ok && fsync_retry(fd) < 0) ok = false, err = errno;
  if (ops().close(fd) < 0 && ok && errno != EINTR) ok = false, err = errno;
  if (!ok) {
    ops().unlink(tmp.c_str());
    return failed(err);
  }
  if (!rename_to_free_bad_name(tmp, path, error, kept_as, "cannot keep a copy of '" + path.string() + "' as")) {
    ops().unlink(tmp.c_str());
    return false;
  }
  return true;
}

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

namespace {

// The entry of g_held_as_read for `file`: by its name, or by the file itself when it is named
// another way (through a link, say, as a file dialog may name a start file). Under g_set_aside_mutex.
std::map<std::filesystem::path, HeldAsRead>::iterator held_entry(const std::filesystem::path& file) {
  const auto it = g_held_as_read.find(file.lexically_normal());
  if (it != g_held_as_read.end() || g_held_as_read.empty()) return it;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return g_held_as_read.end();
  return std::find_if(g_held_as_read.begin(), g_held_as_read.end(), [&](const auto& entry) {
    struct stat held {};
    return ::stat(entry.first.c_str(), &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
  });
}

}  // namespace

bool settle_start_copy(const std::filesystem::path& given, std::string* error) {
  std::filesystem::path key;
  HeldAsRead held;
  {
    std::lock_guard lock(g_set_aside_mutex);
    const auto it = held_entry(given);
    if (it == g_held_as_read.end()) return true;
    key = it->first;
    held = it->second;
  }
  // A start file named another way is kept beside itself, under its own name.
  const std::filesystem::path file = key == given.lexically_normal() ? given : key;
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

namespace {

// A file the user picked may be a start file held as it was read: it is written only once its copy
// is in place, and refused in one line while none can be kept.
bool clear_picked_for_write(const std::filesystem::path& file, std::string* error) {
  std::string why;
  if (settle_start_copy(file, &why)) return true;
  if (error)
    *error = "cannot write '" + file.string() +
             "': it is a file the program could not use as it started, and no copy of it can be kept: " +
             error_reason(why);
  return false;
}

}  // namespace

bool replace_picked_file(const std::filesystem::path& file, std::string_view data, std::string* error) {
  return clear_picked_for_write(file, error) && atomic_write_file(file, data, ".tmp", error, kQuickRetry);
}

bool stage_picked_file(StagedFile& staged, const std::filesystem::path& file, std::string* error) {
  return clear_picked_for_write(file, error) && staged.open(file, TempNaming{".tmp"}, error);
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
