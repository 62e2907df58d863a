#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

bool atomic_write_file(const std::filesystem::path& target, std::string_view data,
                       std::string_view tmp_suffix, std::string* error, const RetryPolicy& retry) {
  if (tmp_suffix.empty() || target.filename().empty()) {
    if (error) *error = "no temporary name for '" + target.string() + "'";
    return false;
  }
  const std::filesystem::path tmp = target.string() + std::string(tmp_suffix);
  // A leftover of an earlier crash (or anything planted under that name, such as a link) goes first,
  // so that the exclusive create below writes a fresh file of our own.
  ops().unlink(tmp.c_str());
  int fd;
  while ((fd = ops().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) {
    set_error(error, "cannot create", tmp, errno);
    return false;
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
  if (!replace_file(tmp, target, error, retry)) {
    ops().unlink(tmp.c_str());
    return false;
  }
  sync_folder(target.parent_path());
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
