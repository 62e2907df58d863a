#include "qorsync/engine/safe_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "platform/paths.h"
#include "qorsync/engine/definitions.h"
#include "qorsync/engine/excludes.h"
#include "qorsync/engine/scan.h"

namespace qorsync {

// ---- Safe copy, deletion and clean-up -------------------------------------------------------------

namespace {

// Copies in progress in this process: their targets (one copy per target at a time) and their
// temporaries (which the clean-up must not take away). Keys are "<dev>:<inode of folder>/<name>".
struct LiveCopies {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> targets;
  std::set<std::string> temps;
};

LiveCopies& live() {
  static LiveCopies* registry = new LiveCopies;  // never destroyed: detached workers may outlive main
  return *registry;
}

std::string key_of(int dirfd, const std::string& name) {
  struct stat st;
  if (::fstat(dirfd, &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
}

}  // namespace

// Holds the one-writer lock of a target for the lifetime of the object.
class TargetLock {
 public:
  // Waits for the lock; with `wait` false, gives up at once when another copy holds it (held() says).
  TargetLock(std::string key, bool wait) : key_(std::move(key)) {
    std::unique_lock lock(live().mu);
    if (!wait && live().targets.count(key_)) return;
    live().cv.wait(lock, [&] { return !live().targets.count(key_); });
    live().targets.insert(key_);
    held_ = true;
  }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;
  ~TargetLock() {
    if (!held_) return;
    std::lock_guard lock(live().mu);
    live().targets.erase(key_);
    live().cv.notify_all();
  }
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

class LiveTemp {
 public:
  explicit LiveTemp(std::string key) : key_(std::move(key)) {
    std::lock_guard lock(live().mu);
    live().temps.insert(key_);
  }
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;
  ~LiveTemp() {
    std::lock_guard lock(live().mu);
    live().temps.erase(key_);
  }

 private:
  std::string key_;
};

namespace {

bool temp_is_live(const std::string& key) {
  std::lock_guard lock(live().mu);
  return live().temps.count(key) != 0;
}

// The segments of a relative path; refuses anything that could step outside its root.
std::vector<std::string> segments_of(const std::string& rel) {
  std::vector<std::string> segs;
  bool ok = !rel.empty() && rel.find('\0') == std::string::npos;
  for (std::size_t start = 0; ok;) {
    std::size_t cut = rel.find('/', start);
    std::string seg = rel.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    ok = !seg.empty() && seg != "." && seg != "..";
    segs.push_back(std::move(seg));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (!ok) throw SyncError("unsafe relative path, not touched: " + rel);
  return segs;
}

// The folder that holds root/rel, reached from the root one folder at a time without following
// links; with `create`, missing folders are made on the way. nullopt when a folder on the way does
// not exist (or is a file) and `create` is false.
struct Parent {
  SharedFd fd;
  std::string leaf;
  std::string path;  // full path of the entry itself, for messages
  int dir() const { return fd->get(); }
};

std::optional<Parent> open_parent(const std::string& root, const std::string& rel, bool create,
                                  DirCache* cache = nullptr) {
  std::vector<std::string> segs = segments_of(rel);
  Parent p;
  p.leaf = segs.back();
  p.path = full_path(root, rel);
  // keys[i]: the folder reached after the first i segments ("\0" keeps roots and folders apart).
  std::vector<std::string> keys;
  std::size_t have = 0;  // segments already walked into `p.fd`
  if (cache) {
    std::string k = root + '\0';
    keys.push_back(k);
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
      k += segs[i];
      k += '/';
      keys.push_back(k);
    }
    for (std::size_t i = keys.size(); i-- > 0 && !p.fd;) {
      if ((p.fd = cache->find(keys[i]))) have = i;
    }
  }
  if (!p.fd) {
    auto fd = std::make_shared<const Fd>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!*fd) fail(errno, root);
    p.fd = fd;
    if (cache) cache->keep(keys[0], p.fd);
  }
  std::string at = root;
  for (std::size_t i = 0; i < have; ++i)
    at = full_path(at, segs[i]);
  for (std::size_t i = have; i + 1 < segs.size(); ++i) {
    at = full_path(at, segs[i]);
    int fd = ::openat(p.dir(), segs[i].c_str(), kDirFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(p.dir(), segs[i].c_str(), 0777) != 0 && errno != EEXIST) fail(errno, at);
      fd = ::openat(p.dir(), segs[i].c_str(), kDirFlags);
    }
    if (fd < 0) {
      int err = errno;
      struct stat st;
      if (::fstatat(p.dir(), segs[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw SyncError("folder is a symbolic link and is not followed: " + at);
      if (!create && (err == ENOENT || err == ENOTDIR)) return std::nullopt;
      fail(err, at);
    }
    p.fd = std::make_shared<const Fd>(fd);
    if (cache) cache->keep(keys[i + 1], p.fd);
  }
  return p;
}

// Opens the source for reading. A symbolic link is followed only when what it points to lies inside
// the source root, so a link in a shared folder cannot hand out a private file.
Fd open_source(const Parent& src, const std::string& root, struct stat& st) {
  int fd = ::openat(src.dir(), src.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) {
    std::string target = resolved(src.path), base = resolved(root);
    if (target.empty()) fail(ENOENT, src.path);
    if (target == base || !within(base, target))
      throw SyncError("symbolic link points outside the folder and is not copied: " + src.path);
    fd = ::openat(src.dir(), src.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat want, got;
    if (fd >= 0 && (::stat(target.c_str(), &want) != 0 || ::fstat(fd, &got) != 0 ||
                    want.st_dev != got.st_dev || want.st_ino != got.st_ino)) {
      ::close(fd);
      throw SyncError("symbolic link changed while it was opened: " + src.path);
    }
  }
  if (fd < 0) fail(errno, src.path);
  Fd out(fd);
  if (::fstat(fd, &st) != 0) fail(errno, src.path);
  if (!S_ISREG(st.st_mode)) throw SyncError("not a regular file: " + src.path);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return out;
}

// Copies [from, to) of `in` to the same place in `out`. Failures name the source or the target file
// (`dst_path`), never the temporary the user has not heard of.
void copy_range(int in, int out, off_t from, off_t to, const std::string& src_path,
                const std::string& dst_path) {
  std::vector<char> buf;
  while (from < to) {
    if (buf.empty()) {
      off_t in_off = from, out_off = from;
      ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, static_cast<std::size_t>(to - from), 0);
      if (n > 0) {
        from += n;
        continue;
      }
      if (n == 0) return;  // the source got shorter meanwhile
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        fail(errno, dst_path);
      buf.resize(1 << 20);
    }
    ssize_t n =
        ::pread(in, buf.data(), std::min<std::size_t>(buf.size(), static_cast<std::size_t>(to - from)), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, src_path);
    if (n == 0) return;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::pwrite(out, buf.data() + off, static_cast<std::size_t>(n - off), from + off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail(errno, dst_path);
      off += w;
    }
    from += n;
  }
}

// A source with holes (a disk image, a preallocated download) gets only its data copied and the
// holes left as holes; written out in full it could take many times its room on the target or not
// fit at all. False, with nothing written, when the source has no holes or the system cannot say.
bool copy_sparse(int in, int out, const struct stat& st, const std::string& src_path,
                 const std::string& dst_path) {
  if (!S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<std::int64_t>(st.st_blocks) * 512 >= static_cast<std::int64_t>(st.st_size))
    return false;
  off_t first = ::lseek(in, 0, SEEK_HOLE);  // moves the offset, which the plain copy reads from
  if (first < 0 || first >= st.st_size) {
    if (::lseek(in, 0, SEEK_SET) != 0) fail(errno, src_path);
    return false;
  }
  off_t at = 0;
  for (;;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      fail(errno, src_path);
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) fail(errno, src_path);
    copy_range(in, out, data, hole, src_path, dst_path);
    at = hole;
  }
  off_t end = ::lseek(in, 0, SEEK_END);
  if (end < 0) fail(errno, src_path);
  if (::ftruncate(out, std::max(end, at)) != 0) fail(errno, dst_path);
  return true;
}

void copy_contents(int in, int out, const struct stat& st, const std::string& src_path,
                   const std::string& dst_path) {
  if (copy_sparse(in, out, st, src_path, dst_path)) return;
  bool plain = false;
  std::vector<char> buf;
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        fail(errno, dst_path);
      plain = true;
      buf.resize(1 << 20);
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, src_path);
    if (n == 0) return;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail(errno, dst_path);
      off += w;
    }
  }
}

// Files from this size on start their writing to disk as soon as they are written.
constexpr off_t kEarlyWriteBytes = off_t{8} << 20;

std::string temp_name(const std::string& leaf) {
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   std::hash<std::thread::id>{}(std::this_thread::get_id())};
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%08x.qstmp", static_cast<unsigned>(rng() & 0xffffffffu));
  constexpr std::size_t kNameMax = 255;
  std::string head = leaf.substr(0, std::min(leaf.size(), kNameMax - std::strlen(tail)));
  return head + tail;
}

bool same_details(const struct stat& st, const std::optional<FileStat>& expected) {
  return expected && stat_of(st) == *expected;
}

}  // namespace

StagedCopy::StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&&) = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) = default;
StagedCopy::~StagedCopy() {
  if (!renamed && dir && !tmp.empty()) {
    ::unlinkat(dir->get(), tmp.c_str(), 0);
  }
}

namespace {

// The target at `dst` still holds what the comparison saw (or nothing, which is fine to fill).
// True when a folder (not a link to one) stands at the target's name.
bool check_unchanged(int dirfd, const std::string& leaf, const std::optional<FileStat>& expect,
                     const std::string& path) {
  struct stat dst_st;
  if (::fstatat(dirfd, leaf.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(dst_st.st_mode)) return true;
  if (S_ISLNK(dst_st.st_mode) && (::fstatat(dirfd, leaf.c_str(), &dst_st, 0) != 0 || S_ISDIR(dst_st.st_mode)))
    return false;
  if (!same_details(dst_st, expect))
    throw SyncError("changed since the comparison, not overwritten: " + path);
  return false;
}

}  // namespace

// Writes the temporary of one copy: everything but the flush and the rename. With `expect_dst`
// given, an existing target must still have the recorded details, so a file changed since the
// comparison is not overwritten. With `wait` false and the target locked by another copy, nothing
// is done and nullopt comes back. Throws SyncError; a failed copy removes its temporary.
std::optional<StagedCopy> stage_copy(const std::string& src_root, const std::string& dst_root,
                                     const std::string& rel, const std::optional<FileStat>* expect_dst,
                                     bool wait, DirCache* dst_cache, DirCache* src_cache) {
  std::optional<Parent> dst = open_parent(dst_root, rel, true, dst_cache);
  std::optional<Parent> src = open_parent(src_root, rel, false, src_cache);
  if (!src) fail(ENOENT, full_path(src_root, rel));
  struct stat sst;
  Fd in = open_source(*src, src_root, sst);

  StagedCopy c;
  c.lock = std::make_unique<TargetLock>(key_of(dst->dir(), dst->leaf), wait);
  if (!c.lock->held()) return std::nullopt;
  if (expect_dst) {
    c.check = true;
    c.expect = *expect_dst;
    c.onto_folder = check_unchanged(dst->dir(), dst->leaf, c.expect, dst->path);
  }
  struct stat dir_st;
  if (::fstat(dst->dir(), &dir_st) != 0) fail(errno, dst->path);
  c.dev = dir_st.st_dev;
  c.leaf = dst->leaf;
  c.path = dst->path;
  Fd out;
  for (int attempt = 0; !out; ++attempt) {
    c.tmp = temp_name(dst->leaf);
    c.tmp_path = dst->path.substr(0, dst->path.size() - dst->leaf.size()) + c.tmp;
    out = Fd(::openat(dst->dir(), c.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && (errno != EEXIST || attempt > 16)) fail(errno, c.path);
  }
  c.dir = dst->fd;  // from here on the temporary exists and the record removes it unless renamed
  c.live_temp = std::make_unique<LiveTemp>(key_of(dst->dir(), c.tmp));
  copy_contents(in.get(), out.get(), sst, src->path, c.path);
  if (_test_after_contents) _test_after_contents(rel);
  // A source written to while it was read gives a copy that is neither its old nor its new
  // contents; with the old time on it, the next comparison could even call the two equal.
  struct stat after;
  if (::fstat(in.get(), &after) != 0) fail(errno, src->path);
  if (after.st_size != sst.st_size || after.st_mtim.tv_sec != sst.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != sst.st_mtim.tv_nsec)
    throw SyncError("changed while it was copied, not synced: " + src->path);
  struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  if (::futimens(out.get(), times) != 0) fail(errno, c.path);
  if (::fchmod(out.get(), sst.st_mode & 0777) != 0) fail(errno, c.path);
  // A large file's writing to disk starts now, so the flush before the rename mostly waits for
  // writes under way. Small ones are left to the flush of their batch, which writes them together
  // in the file system's own order: started one by one they go to the disk as as many small writes.
  if (sst.st_size >= kEarlyWriteBytes) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(out.release()) != 0) fail(errno, c.path);
  return c;
}

// Puts a batch of written temporaries in place: their contents reach the disk first (one flush of
// each file system involved, or of each file when only one or two wait), then each is renamed onto
// its target in one step. A temporary whose flush fails, or whose target changed meanwhile, is
// removed and its target left as it was. The old targets stay whole until their rename.
void commit_batch(std::vector<StagedCopy>& batch) {
  if (batch.empty()) return;
  auto flush_each = [&](dev_t dev, bool all) {
    for (StagedCopy& c : batch) {
      if ((!all && c.dev != dev) || !c.error.empty()) continue;
      Fd fd(::openat(c.dir->get(), c.tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd || ::fsync(fd.get()) != 0) c.error = os_error(errno, c.path);
    }
  };
  if (batch.size() <= 2) {
    flush_each(0, true);
  } else {
    std::set<dev_t> done;
    for (StagedCopy& c : batch) {
      if (!done.insert(c.dev).second) continue;
      // A failed flush of the whole file system does not say which file it was: each is asked.
      if (::syncfs(c.dir->get()) != 0) flush_each(c.dev, false);
    }
  }
  for (StagedCopy& c : batch) {
    if (c.error.empty() && c.check) {
      try {
        if (check_unchanged(c.dir->get(), c.leaf, c.expect, c.path))
          c.error = "a folder stands in the file's place: " + c.path;
      } catch (const SyncError& e) {
        c.error = e.what();
      }
    }
    // One rename replaces the old target; it stays whole until this moment.
    if (c.error.empty()) {
      if (::renameat(c.dir->get(), c.tmp.c_str(), c.dir->get(), c.leaf.c_str()) == 0) {
        c.renamed = true;
      } else {
        c.error = os_error(errno, c.path);
      }
    }
    c.live_temp.reset();
    c.lock.reset();
  }
}

void delete_file(const std::string& root, const std::string& rel, const std::optional<FileStat>& expected,
                 DirCache* cache) {
  std::optional<Parent> p = open_parent(root, rel, false, cache);
  if (!p) return;  // a folder on the way is gone: so is the file
  TargetLock target(key_of(p->dir(), p->leaf), true);
  struct stat lst, st;
  if (::fstatat(p->dir(), p->leaf.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    fail(errno, p->path);
  }
  if (S_ISDIR(lst.st_mode)) fail(EISDIR, p->path);
  // A link counts only while what it points to exists; the link itself is what gets deleted.
  if (::fstatat(p->dir(), p->leaf.c_str(), &st, 0) != 0) return;
  if (!same_details(st, expected)) throw SyncError("changed since the comparison, not deleted: " + p->path);
  if (::unlinkat(p->dir(), p->leaf.c_str(), 0) != 0) fail(errno, p->path);
}

namespace {

// True when the folder `name` in `parent_fd` holds folders only, down to its last level.
bool holds_only_folders(int parent_fd, const std::string& name, int& err) {
  Fd fd(::openat(parent_fd, name.c_str(), kDirFlags));
  if (!fd) {
    err = errno;
    return false;
  }
  DIR* d = ::fdopendir(fd.get());
  if (!d) {
    err = errno;
    return false;
  }
  fd.release();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
  std::vector<std::string> subs;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        err = errno;
        return false;
      }
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return false;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR) {
      err = ENOTEMPTY;
      return false;
    }
    subs.emplace_back(n);
  }
  for (const std::string& sub : subs) {
    if (!holds_only_folders(::dirfd(d), sub, err)) return false;
  }
  return true;
}

// Removes the empty folder tree `name` in `parent_fd`, deepest first.
int remove_folder_tree(int parent_fd, const std::string& name) {
  {
    Fd fd(::openat(parent_fd, name.c_str(), kDirFlags));
    if (!fd) return errno;
    DIR* d = ::fdopendir(fd.get());
    if (!d) return errno;
    fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    std::vector<std::string> subs;
    while (dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      subs.emplace_back(n);
    }
    for (const std::string& sub : subs) {
      if (int err = remove_folder_tree(::dirfd(d), sub); err != 0) return err;
    }
  }
  return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

void remove_empty_folder(const std::string& root, const std::string& rel, DirCache* cache) {
  std::optional<Parent> p = open_parent(root, rel, false, cache);
  if (!p) return;
  struct stat st;
  if (::fstatat(p->dir(), p->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    fail(errno, p->path);
  }
  if (!S_ISDIR(st.st_mode)) return;
  int err = 0;
  if (!holds_only_folders(p->dir(), p->leaf, err)) {
    if (err == ENOTEMPTY)
      throw SyncError("a folder that is not empty stands in the file's place: " + p->path);
    fail(err, p->path);
  }
  if (cache) cache->forget_below(root + '\0' + rel + '/');
  // Something put there since the look is never removed: rmdir refuses a folder that is not empty.
  if (int e = remove_folder_tree(p->dir(), p->leaf); e != 0) {
    if (e == ENOTEMPTY || e == EEXIST)
      throw SyncError("a folder that is not empty stands in the file's place: " + p->path);
    fail(e, p->path);
  }
}

bool target_locked(const std::string& root, const std::string& rel, DirCache* cache) {
  std::optional<Parent> p = open_parent(root, rel, false, cache);
  if (!p) return false;
  std::string key = key_of(p->dir(), p->leaf);
  std::lock_guard lock(live().mu);
  return live().targets.count(key) != 0;
}

namespace {

// Top-down walk below an open folder. Folders are listed before any subfolder is entered; subfolders
// whose name the patterns exclude are pruned; folder links are reported and never entered.
//   on_file(dirfd, rel_dir, name, known)  known: the details through a link, or nullptr
//   on_hold(ScanHold)                     a folder that could not be listed or a folder link
template <class OnFile, class OnHold>
void walk_dir(int fd_in, const std::string& rel_dir, const std::string& shown, const Excludes& ex,
              OnFile& on_file, OnHold& on_hold) {
  DIR* d = ::fdopendir(fd_in);
  if (!d) {
    int err = errno;
    ::close(fd_in);
    on_hold(ScanHold{rel_dir, true, os_error(err, shown)});
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
  int fd = ::dirfd(d);
  struct Sub {
    std::string name;
    bool link;
  };
  std::vector<Sub> subs;
  const int listing_error = classify_folder(
      d, [&](const std::string& name, const struct stat* known) { on_file(fd, rel_dir, name, known); },
      [&](std::string name, bool link) {
        subs.push_back({std::move(name), link});
      },
      [&](const std::string& name, int err) {
        on_hold(ScanHold{rel_dir.empty() ? name : rel_dir + "/" + name, true,
                         os_error(err, full_path(shown, name))});
      });
  if (listing_error != 0) {
    on_hold(ScanHold{rel_dir, true, os_error(listing_error, shown)});
    return;
  }
  for (const Sub& sub : subs) {
    if (ex.name(lower_name(sub.name))) continue;
    std::string rel = rel_dir.empty() ? sub.name : rel_dir + "/" + sub.name;
    std::string path = full_path(shown, sub.name);
    if (sub.link) {
      on_hold(ScanHold{rel, true, "folder is a symbolic link and is not synced: " + path});
      continue;
    }
    int child = ::openat(fd, sub.name.c_str(), kDirFlags);
    if (child < 0) {
      int err = errno;
      if (err != ENOENT) on_hold(ScanHold{rel, true, os_error(err, path)});
      continue;
    }
    walk_dir(child, rel, path, ex, on_file, on_hold);
  }
}

template <class OnFile, class OnHold>
void walk_tree(const std::string& root, const Excludes& ex, OnFile on_file, OnHold on_hold) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    on_hold(ScanHold{"", true, os_error(errno, root)});
    return;
  }
  walk_dir(fd, "", root, ex, on_file, on_hold);
}

bool ends_with_qstmp(const std::string& name) {
  static constexpr std::string_view kSuffix = ".qstmp";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = name[name.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace

void _copy_one(const std::string& src_root, const std::string& dst_root, const std::string& rel) {
  std::vector<StagedCopy> one;
  one.push_back(*stage_copy(src_root, dst_root, rel, nullptr, true, nullptr, nullptr));
  commit_batch(one);
  if (!one[0].renamed) throw SyncError(one[0].error);
}

int cleanup_qstmp(const std::string& root, const PatternList* excludes) {
  if (!_dir_available(root)) return 0;
  // A file-system root, the home folder and the settings folder are never cleaned as a whole.
  std::string real = resolved(root);
  for (const std::string& off_limits :
       {std::string("/"), resolved(platform::home_dir().string()), resolved(_config_dir())}) {
    if (real.empty() || real == off_limits) return 0;
  }
  int count = 0;
  try {
    Excludes ex(excludes);
    auto now = std::chrono::system_clock::now();
    walk_tree(
        root, ex,
        [&](int fd, const std::string&, const std::string& name, const struct stat*) {
          if (!ends_with_qstmp(name)) return;
          struct stat st;
          if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
          auto modified = std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                  std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
          if (now - modified < std::chrono::seconds(QSTMP_GRACE_SECONDS)) return;
          if (temp_is_live(key_of(fd, name))) return;
          if (::unlinkat(fd, name.c_str(), 0) == 0) ++count;
        },
        [](const ScanHold&) {});
  } catch (const std::exception&) {
    // The count reached so far is the answer.
  }
  return count;
}

}  // namespace qorsync
