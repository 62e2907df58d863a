#include "qorsync/engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "qorsync/engine/definitions.h"

namespace qorsync {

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
void scan_folder(ScanTask task, const Excludes& ex, const std::string& root, const std::string& real_root,
                 std::vector<ScanTask>& more) {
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
  const std::string& rel_dir = task.rel;
  auto on_file = [&](const std::string& name, const struct stat* known) {
    std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
    if (ex.scanned_file(rel, name)) return;
    struct stat st;
    if (known) {
      // A link to a file outside the folder is not synced, as folder links are not: its copy would
      // hand out a file from elsewhere (the copy refuses it), and on the other side it is no file of
      // the pair to overwrite or delete.
      const std::string path = full_path(task.shown, name);
      const std::string target = resolved(path);
      if (target.empty() || real_root.empty() || target == real_root || !within(real_root, target)) {
        if (!target.empty())
          node.item_holds.push_back({rel, false, "symbolic link points outside the folder and is not synced: " + path});
        return;
      }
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
  const int listing_error = classify_folder(
      d, on_file, [&](std::string name, bool link) { subs.push_back({std::move(name), link}); },
      [&](const std::string& name, int err) {
        // A folder that may be listed but not searched, on a file system that does not tell types
        // apart: the scan cannot see the entry, and it must not look absent.
        node.item_holds.push_back(ScanHold{rel_dir.empty() ? name : rel_dir + "/" + name, true,
                                           os_error(err, full_path(task.shown, name))});
      });
  if (listing_error != 0) {
    node.item_holds.push_back(ScanHold{task.rel, true, os_error(listing_error, task.shown)});
    return;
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
    const std::string real_root = resolved(root);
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
          scan_folder(std::move(task), ex, root, real_root, more);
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

}  // namespace qorsync
