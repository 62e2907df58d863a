// Low-level file access of the folder-sync engine: owned descriptors, the details of a compared file,
// the error every file operation throws, and path helpers.
//
// Paths on this system: relative paths always use "/" between segments and keep every other byte of
// a name as the file system reports it (a "\" is an ordinary character here). A full path is the
// side's root joined with "/" and the relative path. Every write and delete walks from the side's
// root one folder at a time without following symbolic links, so nothing an action does can land
// outside the folder pair, whatever the names or links below the roots.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace qorsync {

// One side of a compared file: size in bytes and modification time in seconds since the epoch
// (fraction kept), both read through symbolic links.
struct FileStat {
  std::int64_t size = 0;
  double mtime = 0.0;
  bool operator==(const FileStat&) const = default;
};

// A failure of a file operation; what() is the system's description with the path concerned.
class SyncError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// "<system's description>: <path>".
std::string os_error(int err, const std::string& path);
// Throws SyncError(os_error(err, path)).
[[noreturn]] void fail(int err, const std::string& path);

// How every folder is opened: for reading, never through a link.
inline constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

double mtime_of(const struct stat& st);
FileStat stat_of(const struct stat& st);

// The path with every link resolved; empty when it cannot be.
std::string resolved(const std::string& path);
// True when resolved `path` is `base` or lies below it.
bool within(const std::string& base, const std::string& path);

// The full path of `rel` on a side, as shown in messages: root + "/" + rel (no second "/").
std::string full_path(const std::string& root, const std::string& rel);

}  // namespace qorsync
