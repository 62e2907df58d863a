// A conversion batch: the scheduler that runs the files over an encoder pool and a Media Encoder
// pool bounded by one semaphore (each file converted by _convert_one, engine/convert_one.h), the
// files' turns, copy-only mode, output-name clashes and the texts of the batch start.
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

#include "qorconvert/engine/convert_one.h"
#include "qorconvert/engine/encoder_share.h"
#include "qorconvert/engine/source_audio.h"

namespace qorconvert {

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

// The batch's job for one file: nothing once cancelled; an escaping error becomes the file's Error;
// a Media Encoder decode of a NotchLC source is deleted afterwards.
void _task(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
           std::string_view dxv_alpha_mode);
// Whether the file's conversion goes through Media Encoder (mirrors the routing of _convert_one).
bool _file_uses_ame(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                    std::string_view dxv_alpha_mode);
// The batch: "convert_start", the leftover sweep, the semaphore of max(1, jobs) permits (ctx.run.sem
// when the caller made it, so that the Media Encoder routes share it; it must outlive the call), the split
// between the pools, every file, "convert_done". One file after another on this thread when both
// limits are 1. Unless ctx.settings names a count for every encoder, each file's encoder gets
// core_share(encoders_at_once(jobs, files, k)) threads, k counting the files that run ffmpeg's
// encoders in the order they start; a file of the Media Encoder pool gets core_share(jobs).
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
