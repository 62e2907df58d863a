// Reading and replacing files so that nothing is ever lost or seen half-written.
//
// Threads: any thread. Two writers of the same target at the same time (threads or processes) each
// write a temporary of their own, and the target ends up holding one of the two contents whole.
// Every function reports failure through its result and the optional error text (never by throwing).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace platform {

// How often a rename is tried again when another process may be holding the file (permission denied,
// busy). Other failures end at once. The wait between attempts ends early when `cancel` fires, and a
// cancel seen before an attempt fails the call with the error text "cancelled".
struct RetryPolicy {
  int tries = 40;  // below 1 counts as 1
  std::chrono::milliseconds delay{250};
  const CancelToken* cancel = nullptr;
};

// The short retry that settings-type writes use.
inline constexpr RetryPolicy kQuickRetry{5, std::chrono::milliseconds{50}, nullptr};

// The whole content of a file (binary, no newline translation); nullopt with `error` set on failure.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// The limit of the files a user picks to load settings, configurations and presets from.
inline constexpr std::uintmax_t kSettingsFileLimit = std::uintmax_t{8} << 20;

// The whole content of a file that the user picked to open, checked before anything is read: only a
// regular file (once symbolic links are followed) of at most `max_bytes` bytes is read. A folder, a
// pipe, a socket or a device is refused without blocking (a pipe with no writer never holds the
// caller up) and a larger file is refused without reading it, each with an `error` that says so
// ("... is not a regular file", "... is larger than N MB"). A file that grows past the limit while
// it is read is refused too. Any thread; never throws.
std::optional<std::string> read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                          std::string* error = nullptr);

// Writes `data` to a temporary of this write's own ("<name>.<pid>.<n>" + tmp_suffix, created
// exclusively) in the target's own folder, flushes it to disk (fsync), and renames it onto `target`
// (retried as `retry` says), then flushes the folder. After any failure the previous target is
// untouched and the temporary is removed; nothing partial ever has the target's name. The new file
// keeps the old one's mode (and its owner, where the process may give files away); a file the user
// may not write is refused with an error that says so; when `target` is a symbolic link, the file it
// leads to is replaced (its temporary written beside it) and the link stays. Temporaries left by
// processes that have gone are removed.
bool atomic_write_file(const std::filesystem::path& target, std::string_view data,
                       std::string_view tmp_suffix = ".tmp", std::string* error = nullptr,
                       const RetryPolicy& retry = kQuickRetry);

// Renames `from` onto `to` in one atomic step that replaces an existing `to`, retried as `retry`
// says. On failure `from` stays where it is (the caller decides whether to delete it).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error = nullptr, const RetryPolicy& retry = {});

// Moves a file that cannot be used to <name>.bad beside it, replacing an older .bad, so that the
// next write does not destroy it silently. True when the file now lies at <name>.bad; false when
// there was no file (error left empty) or the move failed (error set).
bool move_aside_bad(const std::filesystem::path& path, std::string* error = nullptr);

namespace testing {
// The system calls under the writers above. Tests replace entries to inject failures (ENOSPC, EACCES,
// EINTR, short writes); each function follows its system call's contract (-1 and errno on failure).
struct FileOps {
  int (*open)(const char* path, int flags, int mode);
  long (*write)(int fd, const void* data, unsigned long size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

// The real system calls.
FileOps real_file_ops();

// Installs `ops` for the lifetime of the object (process-wide; install before other threads write).
class ScopedFileOps {
 public:
  explicit ScopedFileOps(const FileOps& ops);
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;
  ~ScopedFileOps();

 private:
  FileOps previous_;
};
}  // namespace testing

}  // namespace platform
