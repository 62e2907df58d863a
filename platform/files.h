// Reading and replacing files so that nothing is ever lost or seen half-written. The rules of the
// files a program reads as it starts and writes back are platform/start_files.h, built on these.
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

namespace platform {

// Named here only as a pointer: whoever makes or fires one includes platform/cancel.h.
class CancelToken;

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

// Writes `data` to a temporary of this write's own in the target's own folder (a StagedFile named
// "<name>.<pid>.<n>" + tmp_suffix), flushes it to disk (fsync), and renames it onto `target`
// (retried as `retry` says), then flushes the folder. After any failure the previous target is
// untouched and the temporary is removed; nothing partial ever has the target's name. The new file
// keeps the old one's mode (and its owner, where the process may give files away); a file the user
// may not write is refused with an error that says so; when `target` is a symbolic link, the file it
// leads to is replaced (its temporary written beside it) and the link stays. Temporaries left by
// processes that have gone are removed. Only a regular file is ever replaced: a target that is (or
// leads to) a folder, a pipe, a socket or a device is refused ("cannot replace '<target>': it is a
// device, not a regular file") and left as it is.
bool atomic_write_file(const std::filesystem::path& target, std::string_view data,
                       std::string_view tmp_suffix = ".tmp", std::string* error = nullptr,
                       const RetryPolicy& retry = kQuickRetry);

// The mode bits a new file gets: 0666 less the umask the process had when it started (read once,
// before any thread of ours runs, so no write ever changes the umask under another).
unsigned new_file_mode();

// Gives `tmp`, a finished temporary that another program wrote (an encoder), what the file it
// is about to replace has: that file's mode and owner (the owner where the process may give files
// away), or the usual mode of a new file (new_file_mode()) when there is none. Call it just before
// renaming `tmp` onto `target`. False with `error` set when `tmp` cannot be changed.
bool carry_over_mode(const std::filesystem::path& tmp, const std::filesystem::path& target,
                     std::string* error = nullptr);

// How the temporaries of one kind of writer are named. The temporary of "<dir>/<name>" is
// "<dir>/<head>.<pid>.<n><tail>": head is the name, or with `hidden` a "." and the name; with
// `extension_last` the name's extension moves behind `mark` (".clip.<pid>.<n>.qorpart.mov"), so a
// program that picks a format by the extension writes the right one. A head that would take the
// name past the file system's 255 bytes is replaced by "." and 16 hex digits of its hash, so every
// target has a temporary name that fits. The process id in every name lets any later writer of the
// same target remove what a writer that has gone (a crash, a kill -9) left behind; names of any
// other form are never touched.
struct TempNaming {
  std::string mark = ".tmp";  // not empty
  bool hidden = false;
  bool extension_last = false;
};

// A replacement of one file, made under a temporary name beside the file (see TempNaming) and put
// in place by commit(), with atomic_write_file's rules: a symbolic link is followed and stays a
// link; only a regular file is replaced (a folder, pipe, socket or device there, or where the link
// leads, is refused by open(), and again by commit() when one was put there meanwhile); a file the
// user may not write is refused ("cannot replace '<target>': the file is read-only" when nobody may
// write it); the replacement takes the old file's mode and owner (a new file gets new_file_mode());
// the data and then the folder are flushed to disk; after a failure, or when the object goes without
// commit(), the temporary is removed and the old file is as it was. The writer writes through fd(),
// or closes it with close_descriptor() and lets another program (an encoder) write the temporary by
// its name. Opening removes the temporaries of the same target that writers which have gone left
// behind. One thread at a time per object.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary for `target`. False with `error` set when the target may not be
  // replaced or the temporary cannot be made.
  bool open(const std::filesystem::path& target, const TempNaming& naming = {}, std::string* error = nullptr);
  // The temporary, open for writing (-1 once closed).
  int fd() const { return fd_; }
  // Appends all of `data` to the temporary through fd(), with atomic_write_file's write (short
  // writes and EINTR taken up again). False with `error` set ("cannot write '<temporary>': ...").
  bool write(std::string_view data, std::string* error = nullptr);
  void close_descriptor();
  const std::filesystem::path& temporary() const { return tmp_; }
  // The file that is replaced: the target, or what its links lead to.
  const std::filesystem::path& destination() const { return real_; }
  // Flushes the temporary and renames it onto the destination (retried as `retry` says).
  bool commit(std::string* error = nullptr, const RetryPolicy& retry = kQuickRetry);
  // Removes the temporary (nothing when there is none or it was committed).
  void discard();

 private:
  std::filesystem::path target_, real_, tmp_;
  void release_lock();

  int fd_ = -1;
  int lock_fd_ = -1;  // holds the lock that tells sweeps the writer lives
  bool existed_ = false;
  unsigned old_mode_ = 0, old_uid_ = 0, old_gid_ = 0;
  bool live_ = false;  // a temporary exists that is ours to remove
};

// Where a write to `target` lands: the file a symbolic link (or a chain of them) leads to, so that
// the link stays a link; `target` itself when it is no link. A link that leads nowhere yet gives the
// path it names, which a write then creates. False with `error` set ("cannot follow the link
// '<target>': Too many levels of symbolic links") when the chain cannot be followed.
bool resolve_links(const std::filesystem::path& target, std::filesystem::path& real,
                   std::string* error = nullptr);

// Renames `from` onto `to` in one atomic step that replaces an existing `to`, retried as `retry`
// says. On failure `from` stays where it is (the caller decides whether to delete it).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error = nullptr, const RetryPolicy& retry = {});

// Removes from `folder` the temporaries ".<stem>.<pid>.<n>" + `tail` (TempNaming with the mark
// hidden and the extension last, e.g. ".qorpart.mp4") whose writers have gone, for whatever target
// they were made: StagedFile sweeps those of the file it replaces, and a killed writer of a name
// that is never written again would leave its temporary for good. Other names, files of live
// writers and of this process, links and folders are left alone. Any thread; never throws.
void sweep_dead_temporaries(const std::filesystem::path& folder, std::string_view tail);

// When process `pid` started, in seconds since the epoch, with its state letter ('R', 'S', 'Z'...)
// in `*state`, from /proc; nullopt when it cannot be read (no such process). A temporary's sweep
// tells a writer that has gone from a new process that took its id by this. Any thread.
std::optional<double> process_start_time(long pid, char* state);

// The clause that an error text of the functions above (and of platform/start_files.h) ends in, for
// a sentence of the tool's own: what follows the path ("no space left on device", "no such file or
// directory", "the file is read-only", "it is a pipe, not a regular file"), its first letter in
// lower case; the whole text when it has no such clause. The start files' notices (platform/start_files.h) are made of it.
std::string error_reason(std::string_view error);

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
