// The safe copy with its ".qstmp" temporaries, deletion, and the clean-up of leftover temporaries.
//
// The process keeps one registry of copies in progress: it keeps two copies from writing the same
// target at once and keeps the clean-up away from the temporaries of live copies.
//
// Threads: worker threads (any thread). The registry takes its own lock, so copies, deletions and
// clean-ups may run on several threads at once. A DirCache and a StagedCopy belong to one thread at a
// time (a run's own); a batch may be handed to another thread to commit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorsync/engine/excludes.h"
#include "qorsync/engine/fs.h"

namespace qorsync {


// Copies src_root/rel onto dst_root/rel: missing folders above the target are created, the content
// goes to a temporary "<name>.<8 hex>.qstmp" of its own beside the target (the holes of a sparse
// source stay holes), gets the source's access and modification times and permission bits, is
// flushed to disk and renamed onto the target in one step, so the old target stays whole until the
// new one is complete. A source that changes while it is read is not put in place. A copy to a
// target that another copy of this process is writing waits for that copy. A source that is a
// symbolic link is followed only when its target lies inside src_root. Throws SyncError; a failed
// copy removes its temporary.
void _copy_one(const std::string& src_root, const std::string& dst_root, const std::string& rel);

// Deletes leftover temporaries (names ending ".qstmp", any case) below `root`, outside folders the
// patterns exclude; the temporaries of copies in progress in this process and any modified within
// the last QSTMP_GRACE_SECONDS (another process may be writing it) are left alone, and a root that is
// a file-system root, the home folder or the settings folder is not swept at all. Returns how many
// were deleted.
inline constexpr int QSTMP_GRACE_SECONDS = 300;
int cleanup_qstmp(const std::string& root, const PatternList* excludes = nullptr);

// Tests only: when set, called on the copying thread as a copy has read its source through, before
// the source is looked at again for changes made while it was read, so a test can change the source
// at that moment and see that a copy torn that way is not put in place. Set it only while no copy
// runs.
inline std::function<void(const std::string& rel)> _test_after_contents;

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
  // Drops the folders whose keys begin with `prefix` (a folder removed, and what was below it).
  void forget_below(const std::string& prefix) {
    std::erase_if(dirs_, [&](const auto& kv) { return kv.first.starts_with(prefix); });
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

class TargetLock;
class LiveTemp;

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
  // With `check`: a folder stood at the target's name when the temporary was written. The rename
  // cannot replace it; the caller first empties it of what its plan deletes and removes it.
  bool onto_folder = false;
  std::unique_ptr<TargetLock> lock;
  std::unique_ptr<LiveTemp> live_temp;
  bool renamed = false;
  std::string error;  // why it was not renamed

  StagedCopy();
  StagedCopy(StagedCopy&&);
  StagedCopy& operator=(StagedCopy&&);
  ~StagedCopy();
};

// Writes the temporary of one copy: everything but the flush and the rename. With `expect_dst`
// given, an existing target must still have the recorded details, so a file changed since the
// comparison is not overwritten. With `wait` false and the target locked by another copy, nothing
// is done and nullopt comes back. Throws SyncError; a failed copy removes its temporary.
std::optional<StagedCopy> stage_copy(const std::string& src_root, const std::string& dst_root,
                                     const std::string& rel, const std::optional<FileStat>* expect_dst,
                                     bool wait, DirCache* dst_cache, DirCache* src_cache);

// Puts a batch of written temporaries in place: their contents reach the disk first (one flush of
// each file system involved, or of each file when only one or two wait), then each is renamed onto
// its target in one step. A temporary whose flush fails, or whose target changed meanwhile, is
// removed and its target left as it was. The old targets stay whole until their rename.
void commit_batch(std::vector<StagedCopy>& batch);

// Deletes root/rel when it still has the details `expected`; a file changed since the comparison is
// left alone (SyncError). Nothing to do when the file or a folder on the way is gone.
void delete_file(const std::string& root, const std::string& rel, const std::optional<FileStat>& expected,
                 DirCache* cache = nullptr);

// Removes the folder root/rel when it holds nothing but empty folders (a file that is to take its
// name cannot be renamed onto it). Never removes a folder that holds anything else: that throws
// SyncError and nothing is removed. Links are never followed.
void remove_empty_folder(const std::string& root, const std::string& rel, DirCache* cache = nullptr);

// True when a copy of this process is writing root/rel now.
bool target_locked(const std::string& root, const std::string& rel, DirCache* cache);

}  // namespace qorsync
