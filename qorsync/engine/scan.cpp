#include "qorsync/engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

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
// walk meets it, so that the holds of the whole scan come out in that walk's order. Its files are
// kept small, as the comparison's names are (see PathNames): `names` is the folder's path, a NUL,
// then the file names in byte order, each ended by a NUL; `stats` their details, in that order.
struct ScanNode {
  // The folder's own open failed (not for a vanished folder): the hold stands in its place.
  std::optional<ScanHold> open_hold;
  std::string names;
  std::vector<FileStat> stats;
  // Holds of the listing and of its files, in listing order; they come before any subfolder's.
  std::vector<ScanHold> item_holds;
  // The subfolders in listing order: a hold (a folder link), or the folder's own node.
  struct Sub {
    std::optional<ScanHold> hold;
    std::unique_ptr<ScanNode> node;
    std::string name;
  };
  std::vector<Sub> subs;
};

using SharedDir = std::shared_ptr<const Fd>;

// What a node that is not a regular file is, in a word for the user.
std::string kind_of(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
  return "special file";
}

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
  std::vector<std::pair<std::string, FileStat>> found;
  // Everything the scan leaves out, but for what the patterns exclude and what has vanished, is a hold:
  // it is counted and shown, and its name is left alone on the other side too.
  auto on_file = [&](const std::string& name, const struct stat* known) {
    std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
    if (ex.scanned_file(rel, name)) return;
    const auto hold = [&](std::string why) { node.item_holds.push_back({rel, false, std::move(why)}); };
    struct stat st;
    if (known) {
      const std::string path = full_path(task.shown, name);
      // A link to a file outside the folder is not synced, as folder links are not: its copy would
      // hand out a file from elsewhere (the copy refuses it), and on the other side it is no file of
      // the pair to overwrite or delete.
      const std::string target = resolved(path);
      if (target.empty()) return hold("symbolic link cannot be followed and is not synced: " + path);
      if (real_root.empty() || target == real_root || !within(real_root, target))
        return hold("symbolic link points outside the folder and is not synced: " + path);
      if (!S_ISREG(known->st_mode))
        return hold("symbolic link points to a " + kind_of(*known) + " and is not synced: " + path);
      st = *known;
    } else if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
      int err = errno;
      // Vanished since the listing: simply not there. A link to nothing is there, and left out.
      struct stat link {};
      if (err != ENOENT)
        hold(os_error(err, full_path(root, rel)));
      else if (::fstatat(fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        hold("symbolic link points to nothing and is not synced: " + full_path(task.shown, name));
      return;
    } else if (!S_ISREG(st.st_mode)) {
      // A pipe would hold a copy up for ever, a device copy endlessly; neither is a file to mirror.
      return hold(kind_of(st) + " is not a regular file and is not synced: " + full_path(task.shown, name));
    }
    found.emplace_back(name, stat_of(st));
  };
  struct Sub {
    std::string name;
    bool link;
  };
  std::vector<Sub> subs;
  const int listing_error = classify_folder(
      d, on_file,
      [&](std::string name, bool link) {
        subs.push_back({std::move(name), link});
      },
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
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t bytes = rel_dir.size() + 1;
  for (const auto& f : found)
    bytes += f.first.size() + 1;
  node.names.reserve(bytes);
  node.names.append(rel_dir);
  node.names.push_back('\0');
  node.stats.reserve(found.size());
  for (const auto& [name, st] : found) {
    node.names.append(name);
    node.names.push_back('\0');
    node.stats.push_back(st);
  }
  found = {};
  SharedDir self;
  for (Sub& sub : subs) {
    if (ex.name(lower_name(sub.name))) continue;
    std::string rel = rel_dir.empty() ? sub.name : rel_dir + "/" + sub.name;
    std::string path = full_path(task.shown, sub.name);
    if (sub.link) {
      node.subs.push_back(
          {ScanHold{rel, true, "folder is a symbolic link and is not synced: " + path}, nullptr, {}});
      continue;
    }
    if (!self) {
      // The listing's own descriptor closes with it; the subfolders' tasks keep a copy.
      Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
      if (!copy) fail(errno, task.shown);
      self = std::make_shared<const Fd>(std::move(copy));
    }
    node.subs.push_back({std::nullopt, std::make_unique<ScanNode>(), sub.name});
    more.push_back(
        ScanTask{self, std::move(sub.name), std::move(rel), std::move(path), node.subs.back().node.get()});
  }
}

// The holds of a scan in the order of a one-thread walk of the tree.
void gather_holds(ScanNode& node, std::vector<ScanHold>& out) {
  if (node.open_hold) {
    out.push_back(std::move(*node.open_hold));
    return;
  }
  for (ScanHold& h : node.item_holds)
    out.push_back(std::move(h));
  for (ScanNode::Sub& sub : node.subs) {
    if (sub.hold) {
      out.push_back(std::move(*sub.hold));
    } else if (sub.node) {
      gather_holds(*sub.node, out);
    }
  }
}

std::size_t count_files(const ScanNode& node) {
  std::size_t n = node.stats.size();
  for (const ScanNode::Sub& sub : node.subs) {
    if (sub.node) n += count_files(*sub.node);
  }
  return n;
}

// A child of a folder in the order of the relative paths below it: a subfolder sorts as its name
// with "/" after it, so "b.txt" comes before everything in "b", and "b0" after.
int key_cmp(std::string_view a, bool a_folder, std::string_view b, bool b_folder) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = n ? std::memcmp(a.data(), b.data(), n) : 0; c != 0) return c;
  if (a.size() == b.size()) return static_cast<int>(a_folder) - static_cast<int>(b_folder);
  if (a.size() < b.size()) {
    if (!a_folder) return -1;
    return static_cast<unsigned char>(b[n]) < '/' ? 1 : -1;
  }
  if (!b_folder) return 1;
  return static_cast<unsigned char>(a[n]) < '/' ? -1 : 1;
}

// The subfolders of a node that were entered, in key order.
std::vector<ScanNode::Sub*> sorted_subs(ScanNode* node) {
  std::vector<ScanNode::Sub*> out;
  if (!node) return out;
  for (ScanNode::Sub& sub : node->subs) {
    if (sub.node) out.push_back(&sub);
  }
  // By key, not by name: the folder "b.txt" comes before the folder "b" ("." sorts before "/").
  std::sort(out.begin(), out.end(), [](const ScanNode::Sub* a, const ScanNode::Sub* b) {
    return key_cmp(a->name, true, b->name, true) < 0;
  });
  return out;
}

// Reads the NUL-ended names of a node's block one after the other.
struct NameCursor {
  const std::string* block = nullptr;
  std::size_t at = 0;
  explicit NameCursor(const std::string* b) : block(b) {
    if (block) at = std::strlen(block->c_str()) + 1;  // past the folder's path
  }
  std::string_view peek() const { return std::string_view(block->data() + at); }
  std::size_t next() {
    const std::size_t here = at;
    at += std::strlen(block->data() + at) + 1;
    return here;
  }
};

// What the comparison builds: its entries and the names they share.
struct MergeOut {
  std::shared_ptr<PathNames> names;
  std::shared_ptr<const PathNames> shared;
  std::vector<SyncEntry>& entries;
  // The scans' lists freed since the memory was last handed back, and how much makes it worth it.
  std::size_t freed = 0, hand_back_at = 0;

  // Frees a side's lists of a folder. Freed blocks of the heap stay with the process, where the plan
  // (one large block of its own) cannot use them: from time to time the free pages go back to the
  // system, so the scans' memory and the plan's are not both held at the peak.
  void release(ScanNode* node, bool names_too) {
    if (!node) return;
    freed += node->stats.capacity() * sizeof(FileStat) + (names_too ? node->names.capacity() : 0);
    node->stats = {};
    if (names_too) node->names = {};
    if (freed < hand_back_at) return;
    freed = 0;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  }
};

// Both sides' folder at `rel` (either may be missing) into entries, in relative path order. Each
// side's lists go as soon as they are taken into the plan: the left side's block of names becomes
// the plan's (names only the right side has are added to it), the rest is freed.
void merge(ScanNode* l, ScanNode* r, const std::string& rel, MergeOut& out) {
  if (l && l->open_hold) l = nullptr;
  if (r && r->open_hold) r = nullptr;
  if (!l && !r) return;
  const bool any_files = (l && !l->stats.empty()) || (r && !r->stats.empty());
  std::uint32_t block_index = 0;
  std::string* block = nullptr;
  if (any_files) {
    block_index = static_cast<std::uint32_t>(out.names->blocks.size());
    if (l && !l->stats.empty()) {
      out.names->blocks.push_back(std::move(l->names));
    } else {
      out.names->blocks.push_back(rel);
      out.names->blocks.back().push_back('\0');
    }
    block = &out.names->blocks.back();  // stays in place while subfolders add blocks of their own
  }
  // The left names now live in `block` (read in place); the right ones in the right node.
  NameCursor lc(l && !l->stats.empty() ? block : nullptr), rc(r && !r->stats.empty() ? &r->names : nullptr);
  std::size_t li = 0, ri = 0;
  const std::size_t ln = l ? l->stats.size() : 0, rn = r ? r->stats.size() : 0;
  std::vector<ScanNode::Sub*> lsubs = sorted_subs(l), rsubs = sorted_subs(r);
  std::size_t ls = 0, rs = 0;
  auto add = [&](std::uint32_t leaf, const MaybeStat& left, const MaybeStat& right) {
    SyncEntry e;
    e.rel = RelPath(out.shared, block_index, leaf);
    e.left = left;
    e.right = right;
    if (!left) {
      e.category = "right_only";
    } else if (!right) {
      e.category = "left_only";
    } else {
      e.category = _cmp(*left, *right);
    }
    out.entries.push_back(std::move(e));
  };
  auto sub_rel = [&](const std::string& name) { return rel.empty() ? name : rel + "/" + name; };
  for (;;) {
    // The smallest head of the four lists: left files, right files, left folders, right folders.
    const bool lf = li < ln, rf = ri < rn, lsd = ls < lsubs.size(), rsd = rs < rsubs.size();
    if (!lf && !rf && !lsd && !rsd) break;
    std::string_view best;
    bool best_folder = false, have = false;
    auto consider = [&](bool present, std::string_view key, bool folder) {
      if (!present) return;
      if (!have || key_cmp(key, folder, best, best_folder) < 0) {
        best = key;
        best_folder = folder;
        have = true;
      }
    };
    const std::string_view lk = lf ? lc.peek() : std::string_view(), rk = rf ? rc.peek() : std::string_view();
    consider(lf, lk, false);
    consider(rf, rk, false);
    consider(lsd, lsd ? std::string_view(lsubs[ls]->name) : std::string_view(), true);
    consider(rsd, rsd ? std::string_view(rsubs[rs]->name) : std::string_view(), true);
    if (!best_folder) {
      const bool from_l = lf && lk == best, from_r = rf && rk == best;
      std::uint32_t leaf = 0;
      if (from_l) leaf = static_cast<std::uint32_t>(lc.next());
      if (from_r) {
        const std::size_t at = rc.next();
        if (!from_l) {
          leaf = static_cast<std::uint32_t>(block->size());
          block->append(r->names.data() + at);
          block->push_back('\0');
        }
      }
      add(leaf, from_l ? MaybeStat(l->stats[li]) : MaybeStat(),
          from_r ? MaybeStat(r->stats[ri]) : MaybeStat());
      li += from_l;
      ri += from_r;
      continue;
    }
    ScanNode::Sub* a = lsd && lsubs[ls]->name == best ? lsubs[ls] : nullptr;
    ScanNode::Sub* b = rsd && rsubs[rs]->name == best ? rsubs[rs] : nullptr;
    if (li == ln && ri == rn) {
      // This folder's own lists are all taken: they go before the subfolders are gone through.
      out.release(l, false);
      out.release(r, true);
    }
    merge(a ? a->node.get() : nullptr, b ? b->node.get() : nullptr, sub_rel(std::string(best)), out);
    if (a) {
      a->node.reset();
      ++ls;
    }
    if (b) {
      b->node.reset();
      ++rs;
    }
  }
  out.release(l, false);
  out.release(r, true);
}

// The files of a scan, flattened in relative path order.
void flatten(ScanNode& node, const std::string& rel, std::vector<std::pair<std::string, FileStat>>& out) {
  if (node.open_hold) return;
  NameCursor c(&node.names);
  std::size_t fi = 0;
  std::vector<ScanNode::Sub*> subs = sorted_subs(&node);
  std::size_t si = 0;
  while (fi < node.stats.size() || si < subs.size()) {
    const bool file_first =
        si == subs.size() || (fi < node.stats.size() && key_cmp(c.peek(), false, subs[si]->name, true) < 0);
    if (file_first) {
      std::string name(node.names.data() + c.next());
      out.emplace_back(rel.empty() ? name : rel + "/" + name, node.stats[fi++]);
    } else {
      const std::string& name = subs[si]->name;
      flatten(*subs[si++]->node, rel.empty() ? name : rel + "/" + name, out);
    }
  }
}

// Threads that list and stat the folders of one side at once (most of a scan is one stat per file).
constexpr unsigned kScanThreads = 4;

}  // namespace

namespace {

// One side's scan as a tree of folders; the holds in the walk's order.
struct SideScan {
  std::unique_ptr<ScanNode> top = std::make_unique<ScanNode>();
  std::vector<ScanHold> holds;
};

SideScan scan_side(const std::string& root, const PatternList* excludes) {
  SideScan out;
  ScanNode& top = *out.top;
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
    gather_holds(top, out.holds);
  } catch (const std::exception& e) {
    // What was found before an unexpected failure cannot be trusted to be complete.
    out.top = std::make_unique<ScanNode>();
    out.holds.clear();
    out.holds.push_back({"", true, std::string("scan ended early: ") + e.what() + ": " + root});
  }
  return out;
}

}  // namespace

ScanResult scan_tree(const std::string& root, const PatternList* excludes) {
  SideScan side = scan_side(root, excludes);
  ScanResult out;
  out.holds = std::move(side.holds);
  flatten(*side.top, "", out.files);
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
  std::unordered_map<std::string, Reason> folders, files;
  for (const SideHold& h : holds) {
    Reason reason(std::string(h.left ? "left side: " : "right side: ") + h.hold.reason);
    (h.hold.folder ? folders : files).emplace(h.hold.rel, reason);
  }
  for (SyncEntry& e : entries) {
    const std::string rel = e.rel;
    const Reason* why = nullptr;
    if (auto it = files.find(rel); it != files.end()) why = &it->second;
    if (auto it = folders.find(""); !why && it != folders.end()) why = &it->second;
    for (std::size_t cut = 0; !why && !folders.empty();) {
      cut = rel.find('/', cut);
      auto it = folders.find(cut == std::string::npos ? rel : rel.substr(0, cut));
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
  SideScan left, right;
  std::thread right_scan;
  try {
    right_scan = std::thread([&] { right = scan_side(right_root, excludes); });
  } catch (...) {
    right = scan_side(right_root, excludes);
  }
  left = scan_side(left_root, excludes);
  if (right_scan.joinable()) right_scan.join();

  std::vector<SyncEntry> out;
  // Room for the most entries there can be; pages the plan never reaches are never touched.
  out.reserve(count_files(*left.top) + count_files(*right.top));
  auto names = std::make_shared<PathNames>();
  MergeOut to{names, names, out};
  // About an eighth of what the scans hold, in details and names, at a time.
  to.hand_back_at = std::max<std::size_t>(64 << 10, out.capacity() * (sizeof(FileStat) + 16) / 8);
  merge(left.top.get(), right.top.get(), "", to);
  left.top.reset();
  right.top.reset();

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
