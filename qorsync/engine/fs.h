// Low-level file access of the folder-sync engine: owned descriptors, the details of a compared file,
// the error every file operation throws, and path helpers.
//
// Paths on this system: relative paths always use "/" between segments and keep every other byte of
// a name as the file system reports it (a "\" is an ordinary character here). A full path is the
// side's root joined with "/" and the relative path. Every write and delete walks from the side's
// root one folder at a time without following symbolic links, so nothing an action does can land
// outside the folder pair, whatever the names or links below the roots.
//
// Threads: any thread; nothing here keeps state. An Fd and a folder stream handed to classify_folder
// belong to one thread at a time.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// One spelling of a folder as the user typed it: made absolute against the working folder, with
// doubled and trailing "/" and "." segments dropped ("/data/./x//" is "/data/x"); empty for an empty
// text. Links are not followed and ".." stays (through a link it leads elsewhere), so two equal
// keys always name one folder, and no file system is asked: a share that does not answer never
// holds the caller.
std::string folder_key(std::string_view text);

// Lists the open folder `d` whole (without "." and ".."), then tells its entries apart in the order
// listed, following a symbolic link only to learn what it points to:
//   on_file(name, known)   a file, or a link to one (known: its details through the link, or nullptr
//                          for anything that is neither a folder nor a link to one, a dangling link too)
//   on_folder(name, link)  a folder (link false) or a link to one (link true); the name is handed over
//   on_untyped(name, err)  an entry whose kind could not be read; one gone meanwhile is simply left out
// Returns 0, or the error of a listing that failed (then no entry is told). The scan and the
// clean-up walk both see a folder through this one reading.
template <class OnFile, class OnFolder, class OnUntyped>
int classify_folder(DIR* d, OnFile&& on_file, OnFolder&& on_folder, OnUntyped&& on_untyped) {
  struct Item {
    std::string name;
    unsigned char type;
  };
  const int fd = ::dirfd(d);
  std::vector<Item> items;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return errno;
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    items.push_back({n, e->d_type});
  }
  for (Item& it : items) {
    unsigned char type = it.type;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, it.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err != ENOENT) on_untyped(it.name, err);
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      on_folder(std::move(it.name), false);
      continue;
    }
    if (type == DT_LNK && ::fstatat(fd, it.name.c_str(), &st, 0) == 0) {
      if (S_ISDIR(st.st_mode)) {
        on_folder(std::move(it.name), true);
      } else {
        on_file(it.name, &st);
      }
      continue;
    }
    on_file(it.name, nullptr);
  }
  return 0;
}

}  // namespace qorsync
