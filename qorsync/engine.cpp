#include "qorsync/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/paths.h"
#include "text/case.h"
#include "text/wildcard.h"

namespace qorsync {

// ---- Tables and formatting ----------------------------------------------------------------------

const char* lookup(std::span<const CodeText> table, std::string_view code) {
  for (const CodeText& row : table) {
    if (code == row.code) return row.text;
  }
  return nullptr;
}

std::vector<std::string> default_excludes() {
  return {std::begin(DEFAULT_EXCLUDES), std::end(DEFAULT_EXCLUDES)};
}

std::string human_size(std::optional<std::int64_t> n) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(n.value_or(0));
  char buf[64];
  for (int i = 0; i < 5; ++i) {
    if (value < 1024 || i == 4) {
      std::snprintf(buf, sizeof buf, i == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[i]);
      break;
    }
    value /= 1024.0;
  }
  return buf;
}

std::string _fmt(const std::optional<FileStat>& stat) {
  if (!stat) return {};
  std::string when = "?";
  double t = std::floor(stat->mtime);
  // Far outside what time_t and the calendar can hold, local time is not asked at all.
  if (std::isfinite(t) && std::fabs(t) < 1e15) {
    std::time_t secs = static_cast<std::time_t>(t);
    std::tm tm{};
    char buf[64];
    if (localtime_r(&secs, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) > 0) when = buf;
  }
  return human_size(stat->size) + " \u00b7 " + when;
}

std::string _config_dir() {
  std::filesystem::path dir = platform::appdata_dir() / "QOR Sync";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

const std::string& last_config() {
  static const std::string path = (std::filesystem::path(_config_dir()) / "last.json").string();
  return path;
}

// ---- Exclusion patterns -------------------------------------------------------------------------

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

// Lower case as Python's str.lower(), with a quick path for the plain ASCII names that dominate.
std::string lower_name(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::lower(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

enum class Kind { Literal, Suffix, General };

Kind kind_of(std::string_view pat) {
  auto meta = [](std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; };
  if (!meta(pat)) return Kind::Literal;
  if (pat.size() > 1 && pat[0] == '*' && !meta(pat.substr(1))) return Kind::Suffix;
  return Kind::General;
}

// One side of a pattern (the whole, its last segment, or "*/" and the whole) in the form a scan
// tests names against: plain text and "*suffix" need no matcher, the rest is compiled once.
struct Matcher {
  std::string pat;
  Kind kind = Kind::General;
  std::optional<text::Wildcard> wild;

  explicit Matcher(std::string p) : pat(std::move(p)), kind(kind_of(pat)) {
    if (kind == Kind::General) wild.emplace(pat);
  }
  bool operator()(std::string_view textv) const {
    switch (kind) {
      case Kind::Literal:
        return textv == pat;
      case Kind::Suffix:
        return textv.ends_with(std::string_view(pat).substr(1));
      case Kind::General:
        break;
    }
    return wild->match(textv);
  }
};

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The same for a pattern, except inside a complete bracket set: there a "\\" stays itself, so "[\\]"
// names a backslash that is part of a file name (the results list writes such names so). Sets close
// as the matcher closes them: a "!" and then a "]" right after the "[" belong to the set.
std::string pattern_slashed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[') {
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == '!') ++j;
      if (j < s.size() && s[j] == ']') ++j;
      j = s.find(']', j);
      if (j != std::string_view::npos) {
        out.append(s.substr(i, j - i + 1));
        i = j;
        continue;
      }
    }
    out += s[i] == '\\' ? '/' : s[i];
  }
  return out;
}

// A pattern list normalised once, so a scan does not normalise every pattern for every name.
class Excludes {
 public:
  explicit Excludes(const PatternList* patterns) {
    if (!patterns) return;
    for (const std::string& p : *patterns) {
      std::string norm = _norm_pat(p);
      if (norm.empty()) continue;
      std::size_t cut = norm.rfind('/');
      const bool slash = cut != std::string::npos;
      std::string last = slash ? norm.substr(cut + 1) : norm;
      pats_.push_back(Pat{Matcher(norm), Matcher(std::move(last)), Matcher("*/" + norm), slash});
    }
  }

  bool empty() const { return pats_.empty(); }

  // `lname` is already lower-cased.
  bool name(std::string_view lname) const {
    for (const Pat& p : pats_) {
      if (p.last(lname)) return true;
    }
    return false;
  }

  bool path(std::string_view rel) const {
    if (pats_.empty()) return false;
    std::string lpath = lower_name(slashed(rel));
    std::vector<std::string_view> segs;
    for (std::size_t start = 0;;) {
      std::size_t cut = lpath.find('/', start);
      segs.emplace_back(std::string_view(lpath).substr(start, cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    std::string_view fname = segs.back();
    for (const Pat& p : pats_) {
      if (!p.slash) {
        if (p.norm(fname)) return true;
        for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
          if (p.norm(segs[i])) return true;
        }
      } else if (slash_match(fname, lpath, p)) {
        return true;
      }
    }
    return false;
  }

  // The file test of a scan: the folders on `rel` passed name() when the walk entered them, which
  // settles every pattern without "/" for them, so only the file's own name is left to test. The scan
  // puts "/" between segments only: a "\\" in `rel` is part of a name.
  bool scanned_file(std::string_view rel, std::string_view name) const {
    if (pats_.empty()) return false;
    std::string lname = lower_name(name);
    std::string lpath;
    for (const Pat& p : pats_) {
      if (!p.slash) {
        if (p.norm(lname)) return true;
        continue;
      }
      if (lpath.empty()) lpath = lower_name(rel);
      if (slash_match(lname, lpath, p)) return true;
    }
    return false;
  }

 private:
  struct Pat {
    Matcher norm, last, star;
    bool slash = false;
  };

  static bool slash_match(std::string_view fname, std::string_view lpath, const Pat& p) {
    return p.last(fname) || p.norm(lpath) || p.star(lpath);
  }

  std::vector<Pat> pats_;
};

}  // namespace

std::string _norm_pat(std::string_view p) {
  std::size_t a = 0, b = p.size();
  while (a < b && is_space(static_cast<unsigned char>(p[a])))
    ++a;
  while (b > a && is_space(static_cast<unsigned char>(p[b - 1])))
    --b;
  std::string s = pattern_slashed(p.substr(a, b - a));
  std::size_t first = s.find_first_not_of('/');
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of('/') - first + 1);
  return lower_name(s);
}

bool name_excluded(std::string_view name, const PatternList* patterns) {
  Excludes ex(patterns);
  return !ex.empty() && ex.name(lower_name(name));
}

bool path_excluded(std::string_view rel, const PatternList* patterns) {
  return Excludes(patterns).path(rel);
}

// ---- Low-level file access ------------------------------------------------------------------------

namespace {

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

std::string os_error(int err, const std::string& path) {
  return std::string(std::strerror(err)) + ": " + path;
}

[[noreturn]] void fail(int err, const std::string& path) {
  throw SyncError(os_error(err, path));
}

double mtime_of(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
}

FileStat stat_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size), mtime_of(st)};
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The path with every link resolved; empty when it cannot be.
std::string resolved(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

// True when resolved `path` is `base` or lies below it.
bool within(const std::string& base, const std::string& path) {
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  return path.size() == base.size() || base.back() == '/' || path[base.size()] == '/';
}

}  // namespace

std::string full_path(const std::string& root, const std::string& rel) {
  if (root.empty() || root.back() == '/') return root + rel;
  return root + "/" + rel;
}

// ---- Walk, scan and comparison --------------------------------------------------------------------

bool _dir_available(const std::string& path, int timeout_ms) {
  if (path.empty()) return false;
  struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  auto probe = std::make_shared<Probe>();
  try {
    std::thread([probe, path] {
      // A folder counts only when it can be listed: one without access is as good as absent.
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      bool ok = false;
      if (fd >= 0) {
        DIR* d = ::fdopendir(fd);
        if (d) {
          errno = 0;
          ok = ::readdir(d) != nullptr || errno == 0;
          ::closedir(d);
        } else {
          ::close(fd);
        }
      }
      std::lock_guard lock(probe->mu);
      probe->ok = ok;
      probe->done = true;
      probe->cv.notify_all();
    }).detach();
  } catch (...) {
    return false;
  }
  std::unique_lock lock(probe->mu);
  probe->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return probe->done; });
  return probe->done && probe->ok;
}

namespace {

struct Item {
  std::string name;
  unsigned char type;
};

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
  std::vector<Item> items;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        on_hold(ScanHold{rel_dir, true, os_error(errno, shown)});
        return;
      }
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    items.push_back({n, e->d_type});
  }
  struct Sub {
    std::string name;
    bool link;
  };
  std::vector<Sub> subs;
  for (Item& it : items) {
    unsigned char type = it.type;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, it.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone meanwhile, it is simply not there. Otherwise (a folder that may be listed but not
        // searched, on a file system that does not tell types apart) the scan cannot see it, and it
        // must not look absent.
        int err = errno;
        if (err != ENOENT)
          on_hold(ScanHold{rel_dir.empty() ? it.name : rel_dir + "/" + it.name, true,
                           os_error(err, full_path(shown, it.name))});
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      subs.push_back({std::move(it.name), false});
      continue;
    }
    if (type == DT_LNK && ::fstatat(fd, it.name.c_str(), &st, 0) == 0) {
      if (S_ISDIR(st.st_mode)) {
        subs.push_back({std::move(it.name), true});
      } else {
        on_file(fd, rel_dir, it.name, &st);
      }
      continue;
    }
    on_file(fd, rel_dir, it.name, nullptr);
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

}  // namespace

namespace {

// A folder of a scan on several threads: what its own listing found, in the order the one-thread
// walk meets it, so that the holds of the whole scan come out in that walk's order.
struct ScanNode {
  // The folder's own open failed (not for a vanished folder): the hold stands in its place.
  std::optional<ScanHold> open_hold;
  std::vector<std::pair<std::string, FileStat>> files;
  // Holds of the listing and of its files, in listing order; they come before any subfolder's.
  std::vector<ScanHold> item_holds;
  // The subfolders in order: a hold (a folder link), or the folder's own node.
  struct Sub {
    std::optional<ScanHold> hold;
    std::unique_ptr<ScanNode> node;
  };
  std::vector<Sub> subs;
};

using SharedDir = std::shared_ptr<const Fd>;

struct ScanTask {
  SharedDir parent;  // null for the root, which is opened by its path
  std::string name;  // in `parent`
  std::string rel, shown;
  ScanNode* node;
};

// Lists one folder into its node and hands its subfolders back as tasks. Each subfolder is opened
// by its own task relative to this folder's descriptor, which the tasks share, so no more folders
// are open than have subfolders waiting.
void scan_folder(ScanTask task, const Excludes& ex, const std::string& root, std::vector<ScanTask>& more) {
  ScanNode& node = *task.node;
  int fd_in = task.parent ? ::openat(task.parent->get(), task.name.c_str(), kDirFlags)
                          : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_in < 0) {
    int err = errno;
    if (!task.parent || err != ENOENT) node.open_hold = ScanHold{task.rel, true, os_error(err, task.shown)};
    return;
  }
  DIR* d = ::fdopendir(fd_in);
  if (!d) {
    int err = errno;
    ::close(fd_in);
    node.item_holds.push_back(ScanHold{task.rel, true, os_error(err, task.shown)});
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
  int fd = ::dirfd(d);
  std::vector<Item> items;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        node.item_holds.push_back(ScanHold{task.rel, true, os_error(errno, task.shown)});
        return;
      }
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    items.push_back({n, e->d_type});
  }
  const std::string& rel_dir = task.rel;
  auto on_file = [&](const std::string& name, const struct stat* known) {
    std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
    if (ex.scanned_file(rel, name)) return;
    struct stat st;
    if (known) {
      st = *known;
    } else if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
      int err = errno;
      // Vanished since the listing (or a link to nothing): simply not there.
      if (err != ENOENT) node.item_holds.push_back({rel, false, os_error(err, full_path(root, rel))});
      return;
    }
    node.files.emplace_back(std::move(rel), stat_of(st));
  };
  struct Sub {
    std::string name;
    bool link;
  };
  std::vector<Sub> subs;
  for (Item& it : items) {
    unsigned char type = it.type;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, it.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone meanwhile, it is simply not there. Otherwise (a folder that may be listed but not
        // searched, on a file system that does not tell types apart) the scan cannot see it, and it
        // must not look absent.
        int err = errno;
        if (err != ENOENT)
          node.item_holds.push_back(ScanHold{rel_dir.empty() ? it.name : rel_dir + "/" + it.name, true,
                                             os_error(err, full_path(task.shown, it.name))});
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      subs.push_back({std::move(it.name), false});
      continue;
    }
    if (type == DT_LNK && ::fstatat(fd, it.name.c_str(), &st, 0) == 0) {
      if (S_ISDIR(st.st_mode)) {
        subs.push_back({std::move(it.name), true});
      } else {
        on_file(it.name, &st);
      }
      continue;
    }
    on_file(it.name, nullptr);
  }
  SharedDir self;
  for (Sub& sub : subs) {
    if (ex.name(lower_name(sub.name))) continue;
    std::string rel = rel_dir.empty() ? sub.name : rel_dir + "/" + sub.name;
    std::string path = full_path(task.shown, sub.name);
    if (sub.link) {
      node.subs.push_back({ScanHold{rel, true, "folder is a symbolic link and is not synced: " + path}, nullptr});
      continue;
    }
    if (!self) {
      // The listing's own descriptor closes with it; the subfolders' tasks keep a copy.
      Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
      if (!copy) fail(errno, task.shown);
      self = std::make_shared<const Fd>(std::move(copy));
    }
    node.subs.push_back({std::nullopt, std::make_unique<ScanNode>()});
    more.push_back(ScanTask{self, std::move(sub.name), std::move(rel), std::move(path), node.subs.back().node.get()});
  }
}

// The scan's results in the order of a one-thread walk of the tree.
void gather(ScanNode& node, ScanResult& out) {
  if (node.open_hold) {
    out.holds.push_back(std::move(*node.open_hold));
    return;
  }
  for (auto& f : node.files)
    out.files.push_back(std::move(f));
  for (ScanHold& h : node.item_holds)
    out.holds.push_back(std::move(h));
  for (ScanNode::Sub& sub : node.subs) {
    if (sub.hold) {
      out.holds.push_back(std::move(*sub.hold));
    } else if (sub.node) {
      gather(*sub.node, out);
    }
  }
}

// Threads that list and stat the folders of one side at once (most of a scan is one stat per file).
constexpr unsigned kScanThreads = 4;

}  // namespace

ScanResult scan_tree(const std::string& root, const PatternList* excludes) {
  ScanResult out;
  ScanNode top;
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ScanTask> todo;  // taken from the back, so the walk goes deep first
    int busy = 0;
    std::string failure;  // the first unexpected failure; the scan then stops
  } shared;
  try {
    Excludes ex(excludes);
    shared.todo.push_back(ScanTask{nullptr, {}, {}, root, &top});
    auto work = [&] {
      std::vector<ScanTask> more;
      std::unique_lock lock(shared.mu);
      for (;;) {
        shared.cv.wait(lock, [&] { return !shared.todo.empty() || shared.busy == 0; });
        if (shared.todo.empty() || !shared.failure.empty()) {
          shared.todo.clear();
          shared.cv.notify_all();
          if (shared.busy == 0) return;
          continue;
        }
        ScanTask task = std::move(shared.todo.back());
        shared.todo.pop_back();
        ++shared.busy;
        lock.unlock();
        more.clear();
        std::string failed;
        try {
          scan_folder(std::move(task), ex, root, more);
        } catch (const std::exception& e) {
          failed = e.what();
        }
        lock.lock();
        --shared.busy;
        if (!failed.empty() && shared.failure.empty()) shared.failure = failed;
        // Subfolders go on the stack last first, so the first is taken next.
        for (auto it = more.rbegin(); it != more.rend(); ++it)
          shared.todo.push_back(std::move(*it));
        shared.cv.notify_all();
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < kScanThreads; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (...) {
        break;  // fewer threads do the same work
      }
    }
    work();
    for (std::thread& t : helpers)
      t.join();
    if (!shared.failure.empty()) throw std::runtime_error(shared.failure);
    gather(top, out);
    std::sort(out.files.begin(), out.files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  } catch (const std::exception& e) {
    // What was found before an unexpected failure cannot be trusted to be complete.
    out.holds.push_back({"", true, std::string("scan ended early: ") + e.what() + ": " + root});
  }
  return out;
}

const char* _cmp(const FileStat& l, const FileStat& r) {
  if (l.size == r.size && std::fabs(l.mtime - r.mtime) <= MTIME_TOL) return "equal";
  if (l.mtime > r.mtime + MTIME_TOL) return "left_newer";
  if (r.mtime > l.mtime + MTIME_TOL) return "right_newer";
  return "conflict";
}

namespace {

// Gives every entry at or below a hold of either side the reason it must not be touched.
void block_held(std::vector<SyncEntry>& entries, const std::vector<SideHold>& holds) {
  if (holds.empty()) return;
  std::unordered_map<std::string, std::string> folders, files;
  for (const SideHold& h : holds) {
    std::string reason = std::string(h.left ? "left side: " : "right side: ") + h.hold.reason;
    (h.hold.folder ? folders : files).emplace(h.hold.rel, std::move(reason));
  }
  for (SyncEntry& e : entries) {
    const std::string* why = nullptr;
    if (auto it = files.find(e.rel); it != files.end()) why = &it->second;
    if (auto it = folders.find(""); !why && it != folders.end()) why = &it->second;
    for (std::size_t cut = 0; !why && !folders.empty();) {
      cut = e.rel.find('/', cut);
      auto it = folders.find(cut == std::string::npos ? e.rel : e.rel.substr(0, cut));
      if (it != folders.end()) why = &it->second;
      if (cut == std::string::npos) break;
      ++cut;
    }
    if (why) e.blocked = *why;
  }
}

}  // namespace

std::vector<SyncEntry> compare(const std::string& left_root, const std::string& right_root,
                               const PatternList* excludes, std::vector<SideHold>* holds) {
  // The two sides are often different disks; both scans must be complete before comparing.
  ScanResult left, right;
  std::thread right_scan;
  try {
    right_scan = std::thread([&] { right = scan_tree(right_root, excludes); });
  } catch (...) {
    right = scan_tree(right_root, excludes);
  }
  left = scan_tree(left_root, excludes);
  if (right_scan.joinable()) right_scan.join();

  std::vector<SyncEntry> out;
  out.reserve(std::max(left.files.size(), right.files.size()));
  auto l = left.files.begin(), r = right.files.begin();
  while (l != left.files.end() || r != right.files.end()) {
    SyncEntry e;
    if (r == right.files.end() || (l != left.files.end() && l->first < r->first)) {
      e.rel = std::move(l->first);
      e.left = l->second;
      e.category = "left_only";
      ++l;
    } else if (l == left.files.end() || r->first < l->first) {
      e.rel = std::move(r->first);
      e.right = r->second;
      e.category = "right_only";
      ++r;
    } else {
      e.rel = std::move(l->first);
      e.left = l->second;
      e.right = r->second;
      e.category = _cmp(l->second, r->second);
      ++l;
      ++r;
    }
    out.push_back(std::move(e));
  }
  std::vector<SideHold> all;
  for (ScanHold& h : left.holds)
    all.push_back({true, std::move(h)});
  for (ScanHold& h : right.holds)
    all.push_back({false, std::move(h)});
  // A pair whose folders lie inside one another would copy the right side into itself and delete the
  // left side's files as the right's extras: nothing of it is touched.
  std::string l_real = resolved(left_root), r_real = resolved(right_root);
  if (!l_real.empty() && !r_real.empty() && (within(l_real, r_real) || within(r_real, l_real)))
    all.push_back(
        {true,
         {"", true, "the left and right folders lie inside one another: " + left_root + ", " + right_root}});
  block_held(out, all);
  if (holds) *holds = std::move(all);
  return out;
}

const char* default_action(std::string_view category, std::string_view mode) {
  struct Row {
    const char* category;
    const char* mirror;
    const char* update;
    const char* other;
  };
  static constexpr Row kTable[] = {
      {"left_only", A_L2R, A_L2R, A_L2R},  {"right_only", A_DELR, A_NONE, A_R2L},
      {"left_newer", A_L2R, A_L2R, A_L2R}, {"right_newer", A_L2R, A_NONE, A_R2L},
      {"conflict", A_L2R, A_NONE, A_NONE}, {"equal", A_NONE, A_NONE, A_NONE},
  };
  for (const Row& row : kTable) {
    if (category != row.category) continue;
    if (mode == "mirror") return row.mirror;
    if (mode == "update") return row.update;
    return row.other;
  }
  throw std::out_of_range("unknown category: " + std::string(category));
}

PairPlan plan_pair(const std::string& left_root, const std::string& right_root, const PatternList* excludes,
                   std::string_view mode, bool unattended) {
  PairPlan plan{left_root, right_root, {}, {}, {}};
  plan.entries = compare(left_root, right_root, excludes, &plan.holds);
  bool left_empty = true, right_has = false;
  for (SyncEntry& e : plan.entries) {
    e.action = e.blocked.empty() ? default_action(e.category, mode) : A_NONE;
    left_empty = left_empty && !e.left;
    right_has = right_has || e.right.has_value();
  }
  if (unattended && mode == "mirror" && left_empty && right_has) {
    for (SyncEntry& e : plan.entries) {
      if (e.action == A_DELR) e.action = A_NONE;
    }
    plan.notes.push_back(
        "The left folder is empty while the right one is not; nothing is deleted "
        "without confirmation: " +
        left_root);
  }
  return plan;
}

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

using SharedFd = std::shared_ptr<const Fd>;

// The folders a run has reached, kept open so that each file does not walk from its root again. A
// folder is reached from the root one level at a time without following links, once; later files in
// it use the open folder, so a folder swapped for a link while the run goes on is not followed either.
class DirCache {
 public:
  SharedFd find(const std::string& key) const {
    auto it = dirs_.find(key);
    return it == dirs_.end() ? nullptr : it->second;
  }
  void keep(const std::string& key, SharedFd fd) {
    // Plans are sorted by path, so the folders in use are the last few; the rest may go.
    if (dirs_.size() >= kMax) dirs_.clear();
    dirs_.emplace(key, std::move(fd));
  }

 private:
  static constexpr std::size_t kMax = 64;
  std::unordered_map<std::string, SharedFd> dirs_;
};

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

// Copies [from, to) of `in` to the same place in `out`.
void copy_range(int in, int out, off_t from, off_t to, const std::string& src_path,
                const std::string& tmp_path) {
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
        fail(errno, tmp_path);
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
      if (w < 0) fail(errno, tmp_path);
      off += w;
    }
    from += n;
  }
}

// A source with holes (a disk image, a preallocated download) gets only its data copied and the
// holes left as holes; written out in full it could take many times its room on the target or not
// fit at all. False, with nothing written, when the source has no holes or the system cannot say.
bool copy_sparse(int in, int out, const struct stat& st, const std::string& src_path,
                 const std::string& tmp_path) {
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
    copy_range(in, out, data, hole, src_path, tmp_path);
    at = hole;
  }
  off_t end = ::lseek(in, 0, SEEK_END);
  if (end < 0) fail(errno, src_path);
  if (::ftruncate(out, std::max(end, at)) != 0) fail(errno, tmp_path);
  return true;
}

void copy_contents(int in, int out, const struct stat& st, const std::string& src_path,
                   const std::string& tmp_path) {
  if (copy_sparse(in, out, st, src_path, tmp_path)) return;
  bool plain = false;
  std::vector<char> buf;
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        fail(errno, tmp_path);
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
      if (w < 0) fail(errno, tmp_path);
      off += w;
    }
  }
}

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

// One copy between writing and renaming: the complete temporary beside its target. It holds the
// target's lock until it is renamed or given up; one that is never renamed removes its temporary, so
// only a process that dies leaves one behind.
struct StagedCopy {
  SharedFd dir;  // the target's folder
  dev_t dev = 0;
  std::string leaf, path, tmp, tmp_path;
  // With `check`, an existing target must still have the details `expect` (none: no file there).
  bool check = false;
  std::optional<FileStat> expect;
  std::unique_ptr<TargetLock> lock;
  std::unique_ptr<LiveTemp> live_temp;
  bool renamed = false;
  std::string error;  // why it was not renamed

  StagedCopy() = default;
  StagedCopy(StagedCopy&&) = default;
  StagedCopy& operator=(StagedCopy&&) = default;
  ~StagedCopy() {
    if (!renamed && dir && !tmp.empty()) {
      ::unlinkat(dir->get(), tmp.c_str(), 0);
    }
  }
};

// The target at `dst` still holds what the comparison saw (or nothing, which is fine to fill).
void check_unchanged(int dirfd, const std::string& leaf, const std::optional<FileStat>& expect,
                     const std::string& path) {
  struct stat dst_st;
  if (::fstatat(dirfd, leaf.c_str(), &dst_st, 0) == 0 && !S_ISDIR(dst_st.st_mode) &&
      !same_details(dst_st, expect))
    throw SyncError("changed since the comparison, not overwritten: " + path);
}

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
    check_unchanged(dst->dir(), dst->leaf, c.expect, dst->path);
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
    if (!out && (errno != EEXIST || attempt > 16)) fail(errno, c.tmp_path);
  }
  c.dir = dst->fd;  // from here on the temporary exists and the record removes it unless renamed
  c.live_temp = std::make_unique<LiveTemp>(key_of(dst->dir(), c.tmp));
  copy_contents(in.get(), out.get(), sst, src->path, c.tmp_path);
  if (_test_after_contents) _test_after_contents(rel);
  // A source written to while it was read gives a copy that is neither its old nor its new
  // contents; with the old time on it, the next comparison could even call the two equal.
  struct stat after;
  if (::fstat(in.get(), &after) != 0) fail(errno, src->path);
  if (after.st_size != sst.st_size || after.st_mtim.tv_sec != sst.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != sst.st_mtim.tv_nsec)
    throw SyncError("changed while it was copied, not synced: " + src->path);
  struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  if (::futimens(out.get(), times) != 0) fail(errno, c.tmp_path);
  if (::fchmod(out.get(), sst.st_mode & 0777) != 0) fail(errno, c.tmp_path);
  // Writing to disk starts now; the flush before the rename then mostly waits for writes under way.
  ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(out.release()) != 0) fail(errno, c.tmp_path);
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
      if (!fd || ::fsync(fd.get()) != 0) c.error = os_error(errno, c.tmp_path);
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
        check_unchanged(c.dir->get(), c.leaf, c.expect, c.path);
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
                 DirCache* cache = nullptr) {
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

// ---- Action runner --------------------------------------------------------------------------------

namespace {

std::int64_t copy_bytes(const SyncEntry& e) {
  if (e.action == A_L2R) return e.left ? e.left->size : 0;
  if (e.action == A_R2L) return e.right ? e.right->size : 0;
  return 0;
}

// Flushes and renames the runner's batches on a thread of its own, so the next batch is read and
// written while the last one waits for the disk. One batch waits in line at most.
class Committer {
 public:
  Committer() = default;
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;
  ~Committer() {
    {
      std::unique_lock lock(mu_);
      idle_.wait(lock, [&] { return !queued_ && !busy_; });
      stop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Hands a batch over, waiting while the one before it still waits in line. Without a thread of
  // its own (none could be started) the batch is committed here.
  void hand_over(std::vector<StagedCopy> batch) {
    if (batch.empty()) return;
    if (!thread_.joinable() && !failed_start_) {
      try {
        thread_ = std::thread([this] { loop(); });
      } catch (...) {
        failed_start_ = true;
      }
    }
    if (failed_start_) {
      commit_batch(batch);
      std::lock_guard lock(mu_);
      for (StagedCopy& c : batch)
        finished_.push_back(std::move(c));
      return;
    }
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return !queued_; });
    queue_ = std::move(batch);
    queued_ = true;
    work_.notify_all();
  }

  // Waits until every batch handed over is in place.
  void drain() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return !queued_ && !busy_; });
  }

  // The copies put in place (or given up) since the last call.
  std::vector<StagedCopy> take_finished() {
    std::lock_guard lock(mu_);
    return std::exchange(finished_, {});
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return queued_ || stop_; });
      if (!queued_) return;
      std::vector<StagedCopy> batch = std::move(queue_);
      queued_ = false;
      busy_ = true;
      idle_.notify_all();
      lock.unlock();
      commit_batch(batch);
      lock.lock();
      for (StagedCopy& c : batch)
        finished_.push_back(std::move(c));
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_, idle_;
  std::vector<StagedCopy> queue_, finished_;
  bool queued_ = false, busy_ = false, stop_ = false, failed_start_ = false;
  std::thread thread_;
};

// Batches end at this many files or bytes, whichever comes first.
constexpr std::size_t kBatchFiles = 2048;
constexpr std::int64_t kBatchBytes = std::int64_t{256} << 20;

}  // namespace

SyncRunResult run_actions(const std::vector<PairPlan>& pairs_actions, const ProgressFn& progress,
                          const CancelFn& cancel) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pair_totals;
  std::int64_t tot_files = 0, tot_bytes = 0;
  for (const PairPlan& pair : pairs_actions) {
    std::int64_t n = 0, b = 0;
    for (const SyncEntry& e : pair.entries) {
      if (e.action == A_NONE) continue;
      ++n;
      b += copy_bytes(e);
    }
    pair_totals.emplace_back(n, b);
    tot_files += n;
    tot_bytes += b;
  }

  using Clock = std::chrono::steady_clock;
  SyncRunResult result;
  std::int64_t done_bytes = 0, last_b = 0;
  Clock::time_point last_t = Clock::now();
  double speed = 0.0;
  const auto npairs = static_cast<std::int64_t>(pairs_actions.size());

  // Written copies wait in `batch` until it is handed over. A copy counts as attempted once its
  // temporary is written; a rename that then fails is recorded when the committer gives it back.
  std::vector<StagedCopy> batch;
  std::unordered_map<std::string, std::string> waiting;  // temporary's full path -> rel
  std::int64_t batch_bytes = 0;
  DirCache left_dirs, right_dirs;
  Committer committer;  // after `batch`: on the way out it finishes first, then the batch is dropped
  auto collect = [&] {
    for (StagedCopy& c : committer.take_finished()) {
      auto it = waiting.find(c.tmp_path);
      if (it == waiting.end()) continue;
      if (!c.renamed) result.errors.emplace_back(it->second, c.error);
      waiting.erase(it);
    }
  };
  auto hand_over = [&] {
    committer.hand_over(std::exchange(batch, {}));
    batch_bytes = 0;
  };
  // Every copy started so far is in place or given up; nothing of this run holds a target's lock.
  auto settle = [&] {
    hand_over();
    committer.drain();
    collect();
  };
  auto locked = [&](const std::string& root, const std::string& rel, DirCache* dirs) {
    std::optional<Parent> p = open_parent(root, rel, false, dirs);
    if (!p) return false;
    std::string key = key_of(p->dir(), p->leaf);
    std::lock_guard lock(live().mu);
    return live().targets.count(key) != 0;
  };

  for (std::int64_t pi = 0; pi < npairs; ++pi) {
    const PairPlan& pair = pairs_actions[static_cast<std::size_t>(pi)];
    std::int64_t pair_total = pair_totals[static_cast<std::size_t>(pi)].first, pair_done = 0;
    bool cancelled = false;
    for (const SyncEntry& e : pair.entries) {
      if (cancel && cancel()) {
        cancelled = true;
        break;
      }
      if (e.action == A_NONE) continue;
      if (_test_before_action) _test_before_action(e.rel);
      std::int64_t bytes = copy_bytes(e);
      const bool l2r = e.action == A_L2R, r2l = e.action == A_R2L;
      const bool del_r = e.action == A_DELR, del_l = e.action == A_DELL;
      try {
        if ((l2r || r2l || del_r || del_l) && !e.blocked.empty()) throw SyncError("not synced: " + e.blocked);
        if (l2r || r2l) {
          const std::string& from = l2r ? pair.left_root : pair.right_root;
          const std::string& to = l2r ? pair.right_root : pair.left_root;
          const std::optional<FileStat>* expect = l2r ? &e.right : &e.left;
          DirCache* to_dirs = l2r ? &right_dirs : &left_dirs;
          DirCache* from_dirs = l2r ? &left_dirs : &right_dirs;
          std::optional<StagedCopy> c = stage_copy(from, to, e.rel, expect, false, to_dirs, from_dirs);
          if (!c) {
            // The target waits in a batch of this run or is being written by another copy: the run
            // lets go of every target it holds before it waits.
            settle();
            c = stage_copy(from, to, e.rel, expect, true, to_dirs, from_dirs);
          }
          waiting[c->tmp_path] = e.rel;
          batch.push_back(std::move(*c));
          batch_bytes += bytes;
          if (batch.size() >= kBatchFiles || batch_bytes >= kBatchBytes) hand_over();
        } else if (del_r || del_l) {
          const std::string& root = del_r ? pair.right_root : pair.left_root;
          DirCache* dirs = del_r ? &right_dirs : &left_dirs;
          if (!batch.empty() && locked(root, e.rel, dirs)) settle();
          delete_file(root, e.rel, del_r ? e.right : e.left, dirs);
        }
        // Any other action changes nothing.
      } catch (const std::exception& ex) {
        result.errors.emplace_back(e.rel, ex.what());
      }
      collect();
      ++result.done;
      ++pair_done;
      done_bytes += bytes;
      Clock::time_point now = Clock::now();
      double elapsed = std::chrono::duration<double>(now - last_t).count();
      if (elapsed >= 0.4) {
        speed = static_cast<double>(done_bytes - last_b) / elapsed;
        last_t = now;
        last_b = done_bytes;
      }
      if (progress) {
        progress(SyncProgress{pi, npairs, pair_done, pair_total, result.done, tot_files, done_bytes,
                              tot_bytes, speed, e.rel});
      }
    }
    if (cancelled) break;
  }
  settle();
  // The renames and deletions of the run reach the disk before it counts as over.
  if (result.done > 0) {
    std::set<dev_t> devices;
    for (const PairPlan& pair : pairs_actions) {
      for (const std::string* root : {&pair.left_root, &pair.right_root}) {
        struct stat st;
        if (root->empty() || ::stat(root->c_str(), &st) != 0 || !devices.insert(st.st_dev).second) continue;
        Fd fd(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd) ::syncfs(fd.get());
      }
    }
  }
  return result;
}

}  // namespace qorsync
