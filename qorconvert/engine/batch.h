// A conversion batch: the per-file conversion (copy, encode, key matte, two-pass reverse and
// ping-pong, the Media Encoder routes), the scheduler that runs the files over an encoder pool and a
// Media Encoder pool bounded by one semaphore, copy-only mode, output-name clashes and the texts of
// the batch start.
//
// Threads: _convert_thread and _copy_only_thread are the bodies of the batch's worker thread; they get
// every setting as a snapshot (BatchContext) and every file as a BatchItem frozen on the UI thread at
// the start, so no worker reads Tk or a record's overrides while the UI may change them. Workers write
// only the working keys of their own record (_protected, dxv_copied, _nlc_tmp, _recode_reason,
// _copying) and always before they post the message whose handler reads them; what a file wrote
// travels in its "Done" message (FileStatusMsg::output), and the UI thread clears _force then. A file
// that leaves the list or is marked Skip while it waits is withdrawn through its _batch_turn, which
// both sides change only under one lock (see take_turn). The clash functions and the text helpers run
// on the UI thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qorconvert/engine/command_builder.h"
#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_files.h"

namespace qorconvert {

// One file of a batch as the UI thread froze it when the batch started.
struct BatchItem {
  FileRef info;
  FileOverrides ov;                // the file's own settings at the start
  std::filesystem::path out_path;  // where its conversion writes (or its copy, in copy-only mode)
  bool force = false;              // the record's _force at the start: what exists is replaced on purpose
  bool recorded = false;           // the output record names out_path as this file's output already
};

// A file's turn (FileInfo::_batch_turn). The UI thread puts a batch's files back on free before the
// batch starts; a worker takes the turn before it does anything for the file and ends it afterwards.
void queue_for_batch(const std::vector<BatchItem>& items);
// False when the file was withdrawn: the worker passes it by without a message.
bool take_turn(FileInfo& f);
void end_turn(FileInfo& f);
// The UI thread takes files back (off the list, or marked Skip) so that no worker starts them. A file
// that a worker has started or finished stays as it is; with `all_or_none`, one running file leaves
// every file as it was and the answer is false.
bool withdraw_from_batch(const std::vector<FileRef>& infos, bool all_or_none);
// A file withdrawn by a Skip mark that is taken back may be started again when its turn comes.
void requeue_in_batch(const std::vector<FileRef>& infos);

// The Media Encoder hand-offs, filled in by the watch-folder pipeline; an empty route fails the file
// with MEDIA_ENCODER_MISSING. Each route reports its file itself.
struct AmeRoutes {
  // The decoded file of a NotchLC source, or none when the route has reported the file.
  std::function<std::optional<std::filesystem::path>(const BatchItem&, const std::filesystem::path& src)>
      decode_notchlc;
  std::function<bool(std::string_view id)> custom_exists;
  std::function<void(const BatchItem&, const std::filesystem::path& src, const std::filesystem::path& out,
                     double duration, bool has_alpha, std::string_view id)>
      encode_custom;
  // companion: a key matte beside the file's own output, which stays the file's recorded output.
  std::function<void(const BatchItem&, const std::filesystem::path& src, const std::filesystem::path& out,
                     double duration, bool has_alpha, bool as_key, bool companion)>
      encode_notchlc;
  std::function<void(const BatchItem&, const std::filesystem::path& src, const std::filesystem::path& out,
                     double duration, bool has_alpha)>
      encode_dxv_alpha;
  std::function<void()> sweep_leftovers;
};
// A still whose picture cannot be decoded (cut short, a bad checksum, no bytes at all), and a JPEG
// of a coding process that ffmpeg's decoder lacks.
inline constexpr std::string_view STILL_UNREADABLE = "Cannot read this file: not a readable image";
inline constexpr std::string_view STILL_JPEG_PROCESS =
    "Cannot read this file: ffmpeg does not decode arithmetic-coded or hierarchical JPEGs";
inline constexpr std::string_view MEDIA_ENCODER_MISSING =
    "Adobe Media Encoder is not available on this system.";

// The audio codecs of a batch's sources whose records carry none (their probe at intake failed), read
// by helper threads beside the encodes, so that no job spends its turn on ffprobe. A job that comes to
// a source no helper has reached yet reads it itself.
class SourceAudioCodecs {
 public:
  // `paths`: the sources to read, in the order the jobs take them.
  SourceAudioCodecs(ConvertSettings s, std::vector<std::string> paths);
  ~SourceAudioCodecs();  // waits for the helpers
  SourceAudioCodecs(const SourceAudioCodecs&) = delete;
  SourceAudioCodecs& operator=(const SourceAudioCodecs&) = delete;
  // Starts up to `threads` helpers; they stop taking sources once `cancel` (may be null) is set.
  void start(int threads, const platform::CancelToken* cancel);
  // The codec of `path` ("" for no audio), waiting for a helper that is reading it; none for a path
  // that is not one of the list.
  std::optional<std::string> get(const std::string& path);

 private:
  enum class State : unsigned char { waiting, reading, read };
  struct Entry {
    std::string path;
    State state = State::waiting;
    std::string codec;
  };
  void read_entry(std::size_t i);  // with the entry claimed
  std::optional<std::size_t> claim_next();

  const ConvertSettings settings_;
  std::mutex mutex_;
  std::condition_variable read_cv_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::size_t next_ = 0;        // guarded by mutex_: the first entry a helper may still find waiting
  const platform::CancelToken* cancel_ = nullptr;
  std::vector<std::thread> helpers_;
};

struct BatchContext {
  ConvertSettings settings;
  RunContext run;  // its semaphore is set by _convert_thread for the batch's life
  AmeRoutes ame;
  // _norm_path of every source of the list and every listed file's output at the start: files that a
  // key matte must never land on. None when the caller gave none.
  std::shared_ptr<const std::set<std::string>> taken;
  // Set by _convert_thread when some record lacks its audio codec; none: the builder asks ffprobe.
  std::shared_ptr<SourceAudioCodecs> source_audio;
  // Puts a file's own finished encode in place and writes the file's entry into the output record
  // in the same step, with why the output ends early (`short_mark`, "" for a whole one); runs on the
  // worker. `place(true)` renames the encode onto `out` with one try, `place(false)` with the
  // retries of a hand-over; each throws when the output is not in place. It puts the output in place
  // (or lets the last failure through). Empty: the output is only put in place.
  std::function<void(const FileRef&, const std::filesystem::path& out, const std::string& short_mark,
                     const std::function<void(bool once)>& place)>
      place_output;
};

// Converts one file and reports its outcome; throws only for failures it does not handle itself.
void _convert_one(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                  std::string_view dxv_alpha_mode);
// The batch's job for one file: nothing once cancelled; an escaping error becomes the file's Error;
// a Media Encoder decode of a NotchLC source is deleted afterwards.
void _task(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
           std::string_view dxv_alpha_mode);
// Whether the file's conversion goes through Media Encoder (mirrors the routing of _convert_one).
bool _file_uses_ame(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                    std::string_view dxv_alpha_mode);
// The key matte beside a finished output ("<stem>_key<ext>"), in the output's direction; written
// under a temporary name. Empty when it was made, else the note to add to the file's Done.
std::string _write_extra_key(const BatchContext& ctx, const BatchItem& item, const std::filesystem::path& src,
                             const std::filesystem::path& out_path, std::string_view fcodec, double duration);
std::filesystem::path key_companion_path(const std::filesystem::path& out_path);
// Why a key matte may not be written at `key_path`: it is the source, a source or an output of the
// list (ctx.taken), or an existing file that the batch does not replace on purpose. Empty when it may.
std::string key_matte_refusal(const BatchContext& ctx, const BatchItem& item,
                              const std::filesystem::path& key_path);

// The batch: "convert_start", the leftover sweep, the semaphore of max(1, jobs) permits (ctx.run.sem
// when the caller made it, so that the Media Encoder routes share it; it must outlive the call), the split
// between the pools, every file, "convert_done". One file after another on this thread when both
// limits are 1. Each encoder gets batch_encoder_threads(jobs) threads unless ctx.settings names a
// count (the caller sets it there when routes built before the start build commands too).
void _convert_thread(BatchContext ctx, std::vector<BatchItem> files, std::string codec,
                     std::string dxv_alpha_mode, int jobs);

// Copy-only mode: each file's out_path is its copy destination (_copy_only_dest).
void _copy_only_thread(const BatchContext& ctx, const std::vector<BatchItem>& files);
// The conversion's output path with the source's own extension in place of the container's.
std::filesystem::path _copy_only_dest(const std::filesystem::path& conversion_out,
                                      const std::filesystem::path& src);

// ---- Batch start ----

// The parallel-jobs text as a whole number clamped to 1..8; 2 when it is no whole number.
int parse_jobs(std::string_view text);
// The threads of each encoder of a batch that runs `jobs` at once: the cores this process may use
// divided by the jobs, rounded up, at least 1. The batch's encoders then take the cores about once
// between them (at most jobs - 1 threads more), and the memory that their threads' frames hold
// follows: an 8K still with alpha into ProRes took some 15 GB with a thread per core, so two at once
// wanted twice that. Rounded down, 8 jobs on 15 cores left 7 of them idle.
int batch_encoder_threads(int jobs);
// The Media Encoder jobs text clamped to 1..512; `jobs` when it is no whole number.
int parse_ame_jobs(std::string_view text, int jobs);
// The files of a selection that a batch takes: Pending ones and failed ones (Error), then (when the
// user agreed) those that already have output, marked _force: Done and Skipped ones, and the
// Pending and failed ones for which `has_output` holds (another codec's output at a Pending file's
// name, a failed file's short output or older file).
struct SelectionSplit {
  std::vector<FileRef> pending;
  std::vector<FileRef> already;
};
SelectionSplit split_selection(const std::vector<FileRef>& sel,
                               const std::function<bool(const FileInfo&)>& has_output = {});
// "2 of the 3 selected file(s) already have output." (without "selected" for a whole list's
// Convert), an empty line, "Convert those again as well?".
std::string reconvert_question(std::size_t already, std::size_t selected, bool selection = true);
std::string clash_question(const std::vector<std::string>& clashes);
std::string renamed_line(const std::vector<std::pair<std::string, std::string>>& changed);

// ---- Output-name clashes ----

using OutPathFn = std::function<std::filesystem::path(const FileInfo&)>;  // may throw
using LockedFn = std::function<bool(const FileInfo&)>;

// Gives later claimants of one output an automatic tail (out_dedup): "_" + source extension, then
// "_2".."_99". With inherent_only, only clashes between different source extensions. Returns
// (rel_path, new output file name) for every tail given. `repaint` is called for each file that
// reached the tail step, then for each other file whose tail went (may be empty).
std::vector<std::pair<std::string, std::string>> _auto_resolve_clashes(
    const std::vector<FileRef>& files, bool inherent_only, const OutPathFn& out_path,
    const LockedFn& is_locked, const std::function<void(const FileRef&)>& repaint = {});
// "<first rel>  +  <this rel>" for every file whose output another file earlier in the list has.
std::vector<std::string> _find_output_clashes(const std::vector<FileRef>& files, const OutPathFn& out_path);

}  // namespace qorconvert
