#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "platform/cancel.h"
#include "platform/files_internal.h"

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

namespace detail {

const testing::FileOps& ops() {
  return testing::current_ops();
}

void set_error(std::string* error, const std::string& what, const std::filesystem::path& path, int err) {
  if (error) *error = what + " '" + path.string() + "': " + std::strerror(err);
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

}  // namespace detail

namespace {

using namespace detail;

// Failures that another process holding the file can cause, and that go away when it lets go.
bool transient(int err) {
  return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY;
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

const char* kind_of(mode_t mode) {
  return S_ISDIR(mode)                    ? "a folder"
         : S_ISFIFO(mode)                 ? "a pipe"
         : S_ISSOCK(mode)                 ? "a socket"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                          : "not a file";
}

// Why a read was refused: the whole error text, "<what> '<path>': <clause>".
struct Refusal {
  std::string* error;
  void set(const std::string& what, const std::filesystem::path& path, const std::string& clause) const {
    if (error) *error = what + " '" + path.string() + "': " + clause;
  }
  void set_errno(const std::string& what, const std::filesystem::path& path, int err) const {
    set(what, path, std::strerror(err));
  }
};

void set_not_regular(const Refusal& r, const std::filesystem::path& path, mode_t mode) {
  r.set("cannot read", path, std::string("it is ") + kind_of(mode) + ", not a regular file");
}

void set_too_large(const Refusal& r, const std::filesystem::path& path, std::uintmax_t limit) {
  r.set("cannot read", path, "it is larger than " + size_text(limit));
}

// A regular file of at most `max_bytes`, by its `st`; else false with the reason.
bool readable_within(const struct stat& st, const std::filesystem::path& path, std::uintmax_t max_bytes,
                     const Refusal& r) {
  if (!S_ISREG(st.st_mode)) {
    set_not_regular(r, path, st.st_mode);
    return false;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    set_too_large(r, path, max_bytes);
    return false;
  }
  return true;
}

std::optional<std::string> read_checked(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                        const Refusal& r) {
  // A look at the name first, so that a device is never even opened (opening some has effects).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    r.set_errno("cannot open", path, errno);
    return std::nullopt;
  }
  if (!readable_within(st, path, max_bytes, r)) return std::nullopt;
  // The name may have been replaced since: what counts is what is open. Non-blocking, so that a
  // pipe put there meanwhile is not waited on; a regular file reads the same either way.
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    r.set_errno("cannot open", path, errno);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) {
    r.set_errno("cannot examine", path, errno);
    return std::nullopt;
  }
  if (!readable_within(st, path, max_bytes, r)) return std::nullopt;
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
        set_too_large(r, path, max_bytes);
        return std::nullopt;
      }
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      r.set_errno("cannot read", path, errno);
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                          std::string* error) {
  return read_checked(path, max_bytes, Refusal{error});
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

namespace {

// Whether a rename may put a file at `real` (what `target` leads to): nothing there, a regular
// file, or a link (put there since the links were followed; the rename replaces the link itself).
bool replaceable(const std::filesystem::path& real, const std::filesystem::path& target, std::string* error) {
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  if (error)
    *error = "cannot replace '" + target.string() + "': " + (real == target ? "it is " : "it leads to ") +
             kind_of(st.st_mode) + ", not a regular file";
  return false;
}

constexpr std::size_t kNameMax = 255;

std::string hex16(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a: the same name gives the same hash in every process
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace

TempParts detail::temp_parts(const std::filesystem::path& real, const TempNaming& naming) {
  const std::string name = real.filename().string();
  std::string base = name, tail = naming.mark;
  if (naming.extension_last) {
    const std::string ext = real.extension().string();
    base = real.stem().string();
    tail += ext;
  }
  std::string head = (naming.hidden ? "." : "") + base + ".";
  // Room for the longest process id and a counter of 20 digits.
  constexpr std::size_t marks = 10 + 1 + 20;
  if (head.size() + marks + tail.size() > kNameMax) head = "." + hex16(head + '/' + tail) + ".";
  if (head.size() + marks + tail.size() > kNameMax) return {};
  return {head, tail};
}

namespace {

// Whether a writer holds the lock that it keeps on its temporary for as long as it lives.
bool held_by_writer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;  // cannot tell: kept
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// Whether the writer `pid` of the temporary `path` (last changed as `st` says) is gone: no such
// process, one that has died and waits to be reaped, or a newer process that was given the same id
// after the writer died (it started after the temporary was last written, and nobody holds the
// temporary's lock, so a clock set forward never takes a live writer's file).
bool writer_gone(long pid, const std::filesystem::path& path, const struct stat& st) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  const std::optional<double> start = process_start_time(pid, &state);
  if (!start) return false;
  if (state == 'Z' || state == 'X') return true;
  // Two seconds for the whole seconds of the boot time.
  return *start > static_cast<double>(st.st_mtim.tv_sec) + 2.0 && !held_by_writer(path);
}

// Removes the temporary `path` named for writer `pid` when it is a regular file and that writer has
// gone; this process's own and any other id are left alone.
void remove_if_writer_gone(const std::filesystem::path& path, long pid) {
  if (pid <= 0 || pid == ::getpid() || pid > std::numeric_limits<pid_t>::max()) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (writer_gone(pid, path, st)) ops().unlink(path.c_str());
}

// The temporaries of one target are "<head><pid>.<n><tail>" beside it. Those of writers that have
// gone (a crash, a kill) are removed, once per target and process, so they never pile up.
void remove_dead_temporaries(const std::filesystem::path& real, const TempParts& parts) {
  static std::mutex mutex;
  static std::set<std::string> done;
  const std::string& prefix = parts.head;
  const std::string& suffix = parts.tail;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(real.string() + '\n' + prefix + '\n' + suffix).second) return;
  }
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
    remove_if_writer_gone(it->path(), std::strtol(middle.substr(0, dot).c_str(), nullptr, 10));
  }
}

mode_t read_umask() {
  // The kernel tells it without changing it; older kernels only through umask itself.
  if (const std::optional<std::string> status = read_file("/proc/self/status")) {
    const auto at = status->find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Read while the program starts, before main and any thread of its own.
const mode_t g_start_umask = read_umask();

}  // namespace

unsigned new_file_mode() {
  return 0666 & ~static_cast<unsigned>(g_start_umask);
}

bool carry_over_mode(const std::filesystem::path& tmp, const std::filesystem::path& target, std::string* error) {
  int fd;
  while ((fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    set_error(error, "cannot open", tmp, errno);
    return false;
  }
  struct stat mine {}, old{};
  bool ok = ::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode);
  if (ok && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  } else if (ok && (mine.st_mode & 07777) != new_file_mode()) {
    ok = ::fchmod(fd, new_file_mode()) == 0;
  }
  if (!ok) set_error(error, "cannot set the mode of", tmp, errno ? errno : EINVAL);
  ::close(fd);
  return ok;
}

StagedFile::~StagedFile() {
  discard();
}

void StagedFile::close_descriptor() {
  if (fd_ >= 0) ops().close(fd_);
  fd_ = -1;
}

void StagedFile::discard() {
  close_descriptor();
  if (live_) ops().unlink(tmp_.c_str());
  live_ = false;
  release_lock();
}

void StagedFile::release_lock() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

bool StagedFile::open(const std::filesystem::path& target, const TempNaming& naming, std::string* error) {
  discard();
  target_ = target;
  if (naming.mark.empty() || target.filename().empty()) {
    if (error) *error = "no temporary name for '" + target.string() + "'";
    return false;
  }
  if (!resolve_links(target, real_, error)) return false;
  if (real_.filename().empty()) {
    if (error) *error = "no temporary name for '" + target.string() + "'";
    return false;
  }
  const TempParts parts = temp_parts(real_, naming);
  if (parts.head.empty()) {
    set_error(error, "no temporary name for", target, ENAMETOOLONG);
    return false;
  }
  // Whatever happens to this write, what dead writers left goes.
  remove_dead_temporaries(real_, parts);
  // Only a regular file is replaced: a rename onto a device, a pipe or a socket would put our file
  // in place of the node (a link to one is followed to it), and a folder is no file to replace.
  struct stat old {};
  if (!replaceable(real_, target, error)) return false;
  // What the user set on the file stays: its mode and owner go to the replacement, and a file the
  // user may not write is refused rather than replaced behind their back.
  existed_ = ::stat(real_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (existed_ && ::faccessat(AT_FDCWD, real_.c_str(), W_OK, AT_EACCESS) != 0) {
    const int err = errno;
    if (error && (old.st_mode & 0222) == 0)
      *error = "cannot replace '" + target.string() + "': the file is read-only";
    else
      set_error(error, "cannot replace", target, err);
    return false;
  }
  old_mode_ = old.st_mode & 07777;
  old_uid_ = old.st_uid;
  old_gid_ = old.st_gid;

  // A name of this write's own, made exclusively: two processes (or threads) writing one file at
  // once never share a temporary, and the last rename leaves one of the two contents whole.
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tmp_ = real_.parent_path() /
           (parts.head + std::to_string(::getpid()) + "." + std::to_string(++counter) + parts.tail);
    while ((fd_ = ops().open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
    }
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    set_error(error, "cannot create", tmp_, errno);
    return false;
  }
  live_ = true;
  // Held until the temporary is committed or removed, through a descriptor of its own that stays
  // open while another program writes the file by its name.
  lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (lock_fd_ >= 0) (void)::flock(lock_fd_, LOCK_EX | LOCK_NB);
  // While it is written, the temporary is never open to more people than the old file was; the
  // owner writes it, by its name too (an encoder).
  if (existed_) {
    struct stat mine {};
    if (::fstat(fd_, &mine) == 0 && (mine.st_uid != old_uid_ || mine.st_gid != old_gid_)) {
      if (::fchown(fd_, old_uid_, old_gid_) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), old_gid_);
    }
    (void)::fchmod(fd_, (old_mode_ & 0777) | 0600);
  }
  return true;
}

bool StagedFile::write(std::string_view data, std::string* error) {
  int err = EBADF;
  if (fd_ >= 0 && write_all(fd_, data, err)) return true;
  set_error(error, "cannot write", tmp_, err);
  return false;
}

bool StagedFile::commit(std::string* error, const RetryPolicy& retry) {
  if (!live_) {
    if (error) *error = "nothing to put in place for '" + target_.string() + "'";
    return false;
  }
  auto fail = [&](const char* what, const std::filesystem::path& path, int err) {
    set_error(error, what, path, err);
    discard();
    return false;
  };
  int fd = fd_;
  fd_ = -1;
  if (fd < 0) {
    // Written by another program: opened again only to set it up and flush it, never followed
    // through a link that was put in its place.
    while ((fd = ops().open(tmp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0)) < 0 && errno == EINTR) {
    }
    if (fd < 0) return fail("cannot open", tmp_, errno);
  }
  struct stat mine {};
  if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
    const int err = errno ? errno : EINVAL;
    ops().close(fd);
    return fail("cannot write", tmp_, err);
  }
  if (existed_) {
    // The owner first (changing it may clear the set-id bits that the mode then restores). Only
    // the superuser may give a file away; anyone else keeps the file as their own.
    if (mine.st_uid != old_uid_ || mine.st_gid != old_gid_) {
      if (::fchown(fd, old_uid_, old_gid_) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old_gid_);
    }
    (void)::fchmod(fd, old_mode_);
  } else if ((mine.st_mode & 07777) != new_file_mode()) {
    // A program that made it private (mkstemp's 0600) does not decide who may read the output.
    (void)::fchmod(fd, new_file_mode());
  }
  if (fsync_retry(fd) < 0) {
    const int err = errno;
    ops().close(fd);
    return fail("cannot write", tmp_, err);
  }
  // Some file systems report a failed write only when the file is closed.
  if (ops().close(fd) < 0 && errno != EINTR) return fail("cannot write", tmp_, errno);
  // Something else may have been put in the file's place while the temporary was written.
  if (!replaceable(real_, target_, error)) {
    discard();
    return false;
  }
  if (!replace_file(tmp_, real_, error, retry)) {
    discard();
    return false;
  }
  live_ = false;
  release_lock();
  sync_folder(real_.parent_path());
  return true;
}

bool atomic_write_file(const std::filesystem::path& target, std::string_view data,
                       std::string_view tmp_suffix, std::string* error, const RetryPolicy& retry) {
  if (tmp_suffix.empty()) {
    if (error) *error = "no temporary name for '" + target.string() + "'";
    return false;
  }
  StagedFile file;
  if (!file.open(target, TempNaming{std::string(tmp_suffix)}, error)) return false;
  // The one name of earlier versions is only ever a leftover (or anything planted under it, such
  // as a link): it goes, and is never written through.
  ops().unlink((file.destination().string() + std::string(tmp_suffix)).c_str());
  // The copy of an unusable file kept as "<name>.bad" is written the same way, but seldom: its
  // temporaries go with those of the file itself.
  const std::filesystem::path bad = file.destination().string() + ".bad";
  if (const TempParts parts = temp_parts(bad, TempNaming{std::string(tmp_suffix)}); !parts.head.empty())
    remove_dead_temporaries(bad, parts);
  int err = 0;
  if (!write_all(file.fd(), data, err)) {
    set_error(error, "cannot write", file.temporary(), err);
    return false;
  }
  return file.commit(error, retry);
}

std::string error_reason(std::string_view error) {
  // "<what> '<path>': <clause>", or "<what> '<path>' to '<path>': <clause>"; a clause of our own
  // may name a path itself ("every name up to '<path>' is taken") after its ": ".
  std::size_t at = error.rfind("': ");
  if (at != std::string_view::npos) {
    at += 3;
  } else if ((at = error.find(": ")) != std::string_view::npos) {
    at += 2;
  } else {
    at = 0;
  }
  std::string clause(error.substr(at));
  // The system's own texts begin with a capital ("No space left on device"); inside a sentence of
  // ours they do not. "I/O error" keeps its capitals.
  if (clause.size() > 1 && std::isupper(static_cast<unsigned char>(clause[0])) &&
      std::islower(static_cast<unsigned char>(clause[1])))
    clause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(clause[0])));
  return clause;
}

std::optional<double> process_start_time(long pid, char* state) {
  const std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  *state = (*stat)[close + 2];
  // Fields after the name: state is the 3rd field, the start time (clock ticks after boot) the 22nd.
  std::size_t pos = close + 2;
  for (int field = 3; field < 22; ++field) {
    pos = stat->find(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  const double ticks = std::strtod(stat->c_str() + pos, nullptr);
  static const double boot = [] {
    const std::optional<std::string> all = read_file("/proc/stat");
    if (!all) return -1.0;
    const auto at = all->find("\nbtime ");
    return at == std::string::npos ? -1.0 : std::strtod(all->c_str() + at + 7, nullptr);
  }();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot < 0 || hz <= 0) return std::nullopt;
  return boot + ticks / static_cast<double>(hz);
}

void sweep_dead_temporaries(const std::filesystem::path& folder, std::string_view tail) {
  if (tail.empty()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".<stem>.<pid>.<n>" + tail, the stem itself perhaps holding dots.
    if (name.size() <= tail.size() + 5 || name[0] != '.' ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string rest = name.substr(0, name.size() - tail.size());
    const auto last = rest.rfind('.');
    if (last == std::string::npos || last < 3 || last + 1 == rest.size()) continue;
    const auto before = rest.rfind('.', last - 1);
    if (before == std::string::npos || before < 2 || before + 1 == last) continue;
    const std::string count = rest.substr(last + 1), id = rest.substr(before + 1, last - before - 1);
    if (count.find_first_not_of("0123456789") != std::string::npos ||
        id.find_first_not_of("0123456789") != std::string::npos || id.size() > 10)
      continue;
    remove_if_writer_gone(it->path(), std::strtol(id.c_str(), nullptr, 10));
  }
}

}  // namespace platform
