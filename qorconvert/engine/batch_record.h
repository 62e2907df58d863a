// The output record's side of a batch in a scanned folder. The worker that puts an output in place
// writes its entry: an encode's output and its entry go in together (BatchContext::place_output), any
// other route's output (a copy, a Media Encoder result, one found in place) and a key matte written
// beside one when the file's message is posted (RunContext::on_status). A batch that is killed or
// crashes leaves the entries of what it finished.
//
// The window asks, for each message that tells of an output, whether that output's entry was on disk
// when the message was posted (`holds`): then the finished file costs the window no save of the whole
// list, which it makes once as the batch ends (and at close) for what only it knows. A file of a
// batch thus costs the record one write of its entry, not a save that grows with the list.
//
// Threads: made and filled on the UI thread as the batch starts (the entries' settings are read there:
// the workers touch no record's settings); its hooks run on the workers; `holds` on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qorconvert/core/records.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/manifest.h"

namespace qorconvert {

class BatchRecord {
 public:
  // What the record learns of one file of the batch.
  struct Entry {
    std::string key;          // its record key
    ManifestJson overrides;   // its own settings as the record stores them (overrides_json)
    std::string named;        // output_key of the output the file is named for
    std::string codec;        // the codec that output is named for; "" for a copy
  };

  // The record of `folder`; outputs inside `output_root` are recorded relative to it.
  BatchRecord(std::filesystem::path folder, std::filesystem::path output_root);
  // Before attach.
  void add(const FileInfo* info, Entry entry);
  // Points the batch's ctx.place_output and ctx.run.on_status at `record`, which they keep alive.
  static void attach(const std::shared_ptr<BatchRecord>& record, BatchContext& ctx);

  // Whether the entry of the output that `m` tells of (a Done, or an output standing without one) was
  // in the record on disk when `m` was posted. False for a message of no output, of a file that is
  // not the batch's, and for an entry whose write failed.
  bool holds(const FileStatusMsg& m) const;

 private:
  void place(const FileRef& f, const std::filesystem::path& out, const std::string& mark,
             const std::function<void(bool)>& place_it);
  void on_status(const FileStatusMsg& m);

  const std::filesystem::path folder_, output_root_;
  std::map<const FileInfo*, Entry> entries_;  // set before the batch starts, then only read
  mutable std::mutex mutex_;
  std::set<const FileInfo*> placed_;  // guarded by mutex_: entries written as their outputs were placed
  // Guarded by mutex_: the output of each file's last message that told of one, when its entry was
  // on disk as the message was posted.
  std::map<const FileInfo*, std::string> held_;
};

}  // namespace qorconvert
