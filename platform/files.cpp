#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

namespace testing {
namespace {
int real_open(const char* path, int flags, int mode) {
  return ::open(path, flags, mode);
}
long real_write(int fd, const void* data, unsigned long size) {
  return ::write(fd, data, size);
}
int real_fsync(int fd) {
  return ::fsync(fd);
}
int real_close(int fd) {
  return ::close(fd);
}
int real_rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int real_unlink(const char* path) {
  return ::unlink(path);
}

FileOps& current_ops() {
  static FileOps ops = real_file_ops();
  return ops;
}
}  // namespace

FileOps real_file_ops() {
  return {real_open, real_write, real_fsync, real_close, real_rename, real_unlink};
}

ScopedFileOps::ScopedFileOps(const FileOps& ops) : previous_(current_ops()) {
  current_ops() = ops;
}
ScopedFileOps::~ScopedFileOps() {
  current_ops() = previous_;
}
}  // namespace testing

namespace {

const testing::FileOps& ops() {
  return testing::current_ops();
}

void set_error(std::string* error, const std::string& what, const std::filesystem::path& path, int err) {
  if (error) *error = what + " '" + path.string() + "': " + std::strerror(err);
}

// Failures that another process holding the file can cause, and that go away when it lets go.
bool transient(int err) {
  return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY;
}

bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    long n = ops().write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int fsync_retry(int fd) {
  int rc;
  while ((rc = ops().fsync(fd)) < 0 && errno == EINTR) {
  }
  return rc;
}

void sync_folder(const std::filesystem::path& dir) {
  int fd = ops().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  fsync_retry(fd);
  ops().close(fd);
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    set_error(error, "cannot open", path, errno);
    return std::nullopt;
  }
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      set_error(error, "cannot read", path, errno);
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

namespace {

std::string size_text(std::uintmax_t bytes) {
  if (bytes >= (std::uintmax_t{1} << 20) && bytes % (std::uintmax_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

void set_not_regular(std::string* error, const std::filesystem::path& path, mode_t mode) {
  if (!error) return;
  const char* what = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                      : "not a file";
  *error = "cannot read '" + path.string() + "': it is " + what + ", not a regular file";
}

void set_too_large(std::string* error, const std::filesystem::path& path, std::uintmax_t limit) {
  if (error) *error = "cannot read '" + path.string() + "': it is larger than " + size_text(limit);
}

}  // namespace

std::optional<std::string> read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                          std::string* error) {
  // A look at the name first, so that a device is never even opened (opening some has effects).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    set_error(error, "cannot open", path, errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    set_not_regular(error, path, st.st_mode);
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    set_too_large(error, path, max_bytes);
    return std::nullopt;
  }
  // The name may have been replaced since: what counts is what is open. Non-blocking, so that a
  // pipe put there meanwhile is not waited on; a regular file reads the same either way.
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    set_error(error, "cannot open", path, errno);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) {
    set_error(error, "cannot examine", path, errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    set_not_regular(error, path, st.st_mode);
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    set_too_large(error, path, max_bytes);
    return std::nullopt;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
        set_too_large(error, path, max_bytes);
        return std::nullopt;
      }
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      set_error(error, "cannot read", path, errno);
      return std::nullopt;
    }
  }
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error,
                  const RetryPolicy& retry) {
  const int tries = retry.tries < 1 ? 1 : retry.tries;
  int last = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (retry.cancel && retry.cancel->cancelled()) {
      if (error) *error = "cancelled";
      return false;
    }
    if (ops().rename(from.c_str(), to.c_str()) == 0) return true;
    last = errno;
    if (last == EINTR) continue;  // tried again at once
    if (!transient(last)) break;
    if (attempt + 1 < tries && retry.delay.count() > 0) {
      if (retry.cancel)
        retry.cancel->wait_for(retry.delay);
      else
        std::this_thread::sleep_for(retry.delay);
    }
  }
  set_error(error, "cannot rename '" + from.string() + "' to", to, last);
  return false;
}

namespace {

// Where a write to `target` must land: the file a symbolic link (or a chain of them) leads to, so
// that the link stays a link; `target` itself otherwise. A link that leads nowhere yet gives the
// path it names, which the write then creates.
bool resolve_links(const std::filesystem::path& target, std::filesystem::path& real, std::string* error) {
  real = target;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == 40) {
      set_error(error, "cannot follow the link", target, ELOOP);
      return false;
    }
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(real, ec);
    if (ec) {
      set_error(error, "cannot follow the link", target, ec.value());
      return false;
    }
    real = next.is_absolute() ? next : real.parent_path() / next;
  }
}

// The temporaries of one target are "<name>.<pid>.<n><suffix>" beside it. Those of processes that
// have gone (a crash, a kill) are removed, once per target and process, so they never pile up.
void remove_dead_temporaries(const std::filesystem::path& real, std::string_view suffix) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(real.string() + '\n' + std::string(suffix)).second) return;
  }
  const std::string prefix = real.filename().string() + ".";
  std::error_code ec;
  const std::filesystem::path dir = real.parent_path().empty() ? "." : real.parent_path();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() ||
        middle.find_first_not_of("0123456789.") != std::string::npos || middle.find('.', dot + 1) != std::string::npos)
      continue;
    const long pid = std::strtol(middle.substr(0, dot).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || pid > std::numeric_limits<pid_t>::max()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ops().unlink(it->path().c_str());
  }
}

}  // namespace

bool atomic_write_file(const std::filesystem::path& target, std::string_view data,
                       std::string_view tmp_suffix, std::string* error, const RetryPolicy& retry) {
  if (tmp_suffix.empty() || target.filename().empty()) {
    if (error) *error = "no temporary name for '" + target.string() + "'";
    return false;
  }
  std::filesystem::path real;
  if (!resolve_links(target, real, error)) return false;
  if (real.filename().empty()) {
    if (error) *error = "no temporary name for '" + target.string() + "'";
    return false;
  }
  // What the user set on the file stays: its mode and owner go to the replacement, and a file the
  // user may not write is refused rather than replaced behind their back.
  struct stat old {};
  const bool existed = ::stat(real.c_str(), &old) == 0;
  if (existed && S_ISREG(old.st_mode) && ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) {
    const int err = errno;
    if (error && (old.st_mode & 0222) == 0)
      *error = "cannot replace '" + target.string() + "': the file is read-only";
    else
      set_error(error, "cannot replace", target, err);
    return false;
  }
  // The one name of earlier versions is only ever a leftover (or anything planted under it, such
  // as a link): it goes, and is never written through.
  ops().unlink((real.string() + std::string(tmp_suffix)).c_str());
  remove_dead_temporaries(real, tmp_suffix);

  // A name of this write's own, made exclusively: two processes (or threads) writing one file at
  // once never share a temporary, and the last rename leaves one of the two contents whole.
  static std::atomic<unsigned long> counter{0};
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = real.string() + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) +
          std::string(tmp_suffix);
    while ((fd = ops().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
    }
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    set_error(error, "cannot create", tmp, errno);
    return false;
  }
  if (existed && S_ISREG(old.st_mode)) {
    // The owner first (changing it may clear the set-id bits that the mode then restores). Only
    // the superuser may give a file away; anyone else keeps the file as their own.
    struct stat mine {};
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  int err = 0;
  bool ok = write_all(fd, data, err);
  if (ok && fsync_retry(fd) < 0) {
    ok = false;
    err = errno;
  }
  // Some file systems report a failed write only when the file is closed.
  if (ops().close(fd) < 0 && ok && errno != EINTR) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    set_error(error, "cannot write", tmp, err);
    ops().unlink(tmp.c_str());
    return false;
  }
  if (!replace_file(tmp, real, error, retry)) {
    ops().unlink(tmp.c_str());
    return false;
  }
  sync_folder(real.parent_path());
  return true;
}

bool move_aside_bad(const std::filesystem::path& path, std::string* error) {
  if (error) error->clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) set_error(error, "cannot examine", path, errno);
    return false;
  }
  return replace_file(path, path.string() + ".bad", error, kQuickRetry);
}

}  // namespace platform
