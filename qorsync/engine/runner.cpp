#include "qorsync/engine/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "qorsync/engine/definitions.h"
#include "qorsync/engine/safe_copy.h"

namespace qorsync {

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

// Batches end at this many files or bytes, whichever comes first. Each batch costs one flush of the
// file system, which waits for its journal and the disk's cache as well as for the data, and its
// renames; both run on the committer while the next batch is written. Batches of a few thousand
// small files keep the flushes to a few a second and leave only the last batch's flush and renames
// to wait for at the end: a run of ten thousand files as one batch would write them all before the
// first flush began, and then wait for it and for every rename.
constexpr std::size_t kBatchFiles = 2048;
constexpr std::int64_t kBatchBytes = std::int64_t{1} << 30;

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

  for (std::int64_t pi = 0; pi < npairs; ++pi) {
    const PairPlan& pair = pairs_actions[static_cast<std::size_t>(pi)];
    const std::vector<SyncEntry>& entries = pair.entries;
    std::int64_t pair_total = pair_totals[static_cast<std::size_t>(pi)].first, pair_done = 0;
    // Deletions carried out ahead of their turn, to clear a folder that a file is to replace.
    std::vector<bool> done_early;
    auto attempted = [&](const SyncEntry& e, std::int64_t bytes) {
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
    };
    auto run_delete = [&](const SyncEntry& e) {
      if (_test_before_action) _test_before_action(e.rel);
      try {
        if (!e.blocked.empty()) throw SyncError("not synced: " + e.blocked.str());
        const bool del_r = e.action == A_DELR;
        const std::string& root = del_r ? pair.right_root : pair.left_root;
        DirCache* dirs = del_r ? &right_dirs : &left_dirs;
        if (!batch.empty() && target_locked(root, e.rel, dirs)) settle();
        delete_file(root, e.rel, del_r ? e.right : e.left, dirs);
      } catch (const std::exception& ex) {
        result.errors.emplace_back(e.rel, ex.what());
      }
      attempted(e, 0);
    };
    bool cancelled = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const SyncEntry& e = entries[i];
      if (cancel && cancel()) {
        cancelled = true;
        break;
      }
      if (e.action == A_NONE || (!done_early.empty() && done_early[i])) continue;
      const bool l2r = e.action == A_L2R, r2l = e.action == A_R2L;
      const bool del_r = e.action == A_DELR, del_l = e.action == A_DELL;
      if (del_r || del_l) {
        run_delete(e);
        continue;
      }
      if (_test_before_action) _test_before_action(e.rel);
      std::int64_t bytes = copy_bytes(e);
      try {
        if ((l2r || r2l) && !e.blocked.empty()) throw SyncError("not synced: " + e.blocked.str());
        if (l2r || r2l) {
          const std::string& from = l2r ? pair.left_root : pair.right_root;
          const std::string& to = l2r ? pair.right_root : pair.left_root;
          const std::optional<FileStat> expect_stat = l2r ? e.right : e.left;
          const std::optional<FileStat>* expect = &expect_stat;
          DirCache* to_dirs = l2r ? &right_dirs : &left_dirs;
          DirCache* from_dirs = l2r ? &left_dirs : &right_dirs;
          const std::string rel = e.rel;
          std::optional<StagedCopy> c = stage_copy(from, to, rel, expect, false, to_dirs, from_dirs);
          if (!c) {
            // The target waits in a batch of this run or is being written by another copy: the run
            // lets go of every target it holds before it waits.
            settle();
            c = stage_copy(from, to, rel, expect, true, to_dirs, from_dirs);
          }
          if (c->onto_folder) {
            // A folder stands where the file goes (a name that was a folder on this side). The
            // plan's deletions below it come first, in plan order, then the folder goes if they
            // left it empty; the plan's later entries below it are already sorted after this one.
            const std::string below = rel + "/";
            const char* del = l2r ? A_DELR : A_DELL;
            for (std::size_t j = i + 1; j < entries.size() && entries[j].rel.starts_with(rel); ++j) {
              if (entries[j].action != del || !entries[j].rel.starts_with(below)) continue;
              if (cancel && cancel()) {
                cancelled = true;
                break;
              }
              if (done_early.empty()) done_early.resize(entries.size());
              done_early[j] = true;
              run_delete(entries[j]);
            }
            if (cancelled) break;  // the copy is given up with its temporary
            remove_empty_folder(to, e.rel, to_dirs);
          }
          waiting[c->tmp_path] = e.rel;
          batch.push_back(std::move(*c));
          batch_bytes += bytes;
          if (batch.size() >= kBatchFiles || batch_bytes >= kBatchBytes) hand_over();
        }
        // Any other action changes nothing.
      } catch (const std::exception& ex) {
        result.errors.emplace_back(e.rel, ex.what());
      }
      attempted(e, bytes);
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

// ---- The unattended run ---------------------------------------------------------------------------

SyncRunResult run_unattended(const std::vector<FolderPair>& pairs, const std::string& mode,
                             const PatternList& excludes, const ProgressFn& progress,
                             const CancelFn& cancel) {
  SyncRunResult result;
  ErrorList before;  // what kept parts of the job from being planned at all
  try {
    std::vector<PairPlan> data;
    for (const FolderPair& p : pairs) {
      if (!_dir_available(p.left) || !_dir_available(p.right)) {
        before.emplace_back("", p.left + " \u2192 " + p.right + ": folder not available");
        continue;
      }
      PairPlan plan = plan_pair(p.left, p.right, &excludes, mode, true);
      for (const SideHold& h : plan.holds)
        before.emplace_back(h.hold.rel, (h.left ? p.left : p.right) + ": " + h.hold.reason);
      for (const std::string& n : plan.notes)
        before.emplace_back("", n);
      data.push_back(std::move(plan));
    }
    result = run_actions(data, progress, cancel);
  } catch (const std::exception& e) {
    result.errors.emplace_back("", std::string("the sync stopped: ") + e.what());
  } catch (...) {
    result.errors.emplace_back("", "the sync stopped");
  }
  result.errors.insert(result.errors.begin(), before.begin(), before.end());
  return result;
}

int progress_percent(const SyncProgress& d) {
  double pct = 0;
  if (d.bytes_total != 0) {
    pct = std::trunc(static_cast<double>(d.bytes_done) * 100.0 / static_cast<double>(d.bytes_total));
  } else if (d.files_total != 0) {
    pct = std::trunc(static_cast<double>(d.files_done) * 100.0 / static_cast<double>(d.files_total));
  }
  return static_cast<int>(std::clamp(pct, 0.0, 100.0));
}

}  // namespace qorsync
