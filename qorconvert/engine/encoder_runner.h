// Running one encoder process with progress, cancel and the batch's limit on processes alive at
// once; and the file routines around it: outputs written under a temporary name and moved into place,
// copies into watched folders, quiet deletion of partial files, the block copy with progress.
//
// Threads: every function runs on the calling worker thread. The queue, the cancel token and the
// semaphore of a RunContext are shared by all workers of a batch; the caller keeps them alive until
// every run has returned. Messages carry the file's very record (FileRef).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/core/records.h"

namespace qorconvert {

using EncoderSemaphore = std::counting_semaphore<64>;

// How long a tracked encoder may go without its output time moving before it counts as hung.
inline constexpr std::chrono::milliseconds ENCODER_STALL_LIMIT{120000};
// The line a hung run's error text ends with.
std::string stall_note(std::chrono::milliseconds limit);

// What a worker reports through and waits on.
struct RunContext {
  SafeQueue<StatusMessage>* status_queue = nullptr;  // may be null: nothing is posted
  const platform::CancelToken* cancel = nullptr;     // may be null: never cancelled
  EncoderSemaphore* sem = nullptr;                   // may be null: no limit
  // A tracked run whose reported output time has not moved for this long is taken for hung: its
  // process group is killed and the run fails with the encoder's words.
  std::chrono::milliseconds stall_limit = ENCODER_STALL_LIMIT;
  bool cancelled() const { return cancel && cancel->cancelled(); }
  void post(StatusMessage msg) const {
    if (status_queue) status_queue->put(std::move(msg));
  }
};

// (exit code, last 4000 characters of standard error), or (-1, "cancelled") / (-1, "timeout").
struct EncoderRunResult {
  int rc = 0;
  std::string text;
  friend bool operator==(const EncoderRunResult&, const EncoderRunResult&) = default;
};

// The argument vector a run starts: the executable; for a tracked run (a record and a duration above
// 0) "-nostdin", "-progress", "pipe:1", "-nostats"; then, for an ffmpeg command of this program (its
// first option "-hide_banner"), "-v", "error"; then the rest of `cmd`.
std::vector<std::string> runner_argv(const EncoderCommand& cmd, bool tracked);
// The seconds an ffmpeg progress line reports ("out_time_us=" or "out_time_ms=", both microseconds);
// none for any other line or a value that is not a whole number.
std::optional<double> progress_seconds(std::string_view line);
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD, cut to its last `n` characters.
std::string utf8_tail(std::string_view bytes, std::size_t n = 4000);

// Runs `cmd` and waits for it. Holds one permit of ctx.sem from just before the start until the child
// has been reaped. A cancel kills the child at once. Throws std::runtime_error when the program cannot
// be started (the permit is back by then). A tracked run (a record and a duration above 0) whose
// output time stops moving for ctx.stall_limit is killed and gives (1, its standard error and
// stall_note).
EncoderRunResult _run_ffmpeg(const RunContext& ctx, const EncoderCommand& cmd, const FileRef& info = nullptr,
                             double duration = 0.0, std::pair<double, double> span = {0.0, 1.0},
                             std::optional<double> timeout_s = std::nullopt);

// Deletes each path that is set, ignoring every failure.
void _discard_partial(std::initializer_list<std::optional<std::filesystem::path>> paths);
// After a failed run: Pending with an empty note for a cancel, else Error with `err` ("ffmpeg failed"
// when empty).
void _report_ffmpeg_fail(const RunContext& ctx, const FileRef& info, const std::string& err);

// ---- Hand-over ----

// The temporary name an output is written under before it takes its final name: a hidden file beside
// it that keeps its extension, so the encoder still picks the container from it
// ("/out/clip.mov" -> "/out/.clip.qorpart.mov"); when that name would pass the system's 255-byte
// limit, a short one made from a hash of the whole path (".<16 hex>.qorpart.mov").
std::filesystem::path partial_path(const std::filesystem::path& dst);
// True when `a` and `b` name one file: the same device and inode, or the same resolved path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames tmp onto dst in one step, retried while another process holds the file (permission denied,
// busy), stopping when the batch is cancelled. Throws std::runtime_error ("cancelled", or the
// system's text) on failure; tmp then stays.
void _replace_with_retry(const RunContext& ctx, const std::filesystem::path& tmp,
                         const std::filesystem::path& dst, int tries = 40, double delay_s = 0.25);
// The file an output at `dst` is written to: `dst` itself, or, when it is a symbolic link, the file
// its links lead to (the link stays a link and that file is replaced, as StagedFile does). The
// temporary of an encode is partial_path() of this file, so that it lies on that file's own system.
std::filesystem::path placement_target(const std::filesystem::path& dst);
// The hand-over of a finished encode `tmp` onto `dst` with StagedFile's rules: a symbolic link stays
// a link and the file it leads to (placement_target) is replaced; the new file takes the mode and
// owner of the one it replaces (a new file the usual mode); renamed while another process holds the
// file, as _replace_with_retry does. Throws std::runtime_error on failure; tmp then stays.
void _place_encoded(const RunContext& ctx, const std::filesystem::path& tmp, const std::filesystem::path& dst);
// The retries of every hand-over: 40 tries a quarter of a second apart, stopped by the batch's cancel.
platform::RetryPolicy hand_over_retry(const RunContext& ctx, int tries = 40, double delay_s = 0.25);
// Copies src into a watched folder under a temporary beside dst ending in ".tmppart" (named by the
// shared TempNaming rule, so that it fits for any name dst may have), with its times, then renames it
// onto dst. Throws on failure, and the temporary is gone.
void _copy_into_watch(const RunContext& ctx, const std::filesystem::path& src,
                      const std::filesystem::path& dst);
// Deletes one file (never a folder); every failure is ignored.
void _safe_unlink(const std::optional<std::filesystem::path>& p);
// One comparison key per folder however it is spelled: absolute, resolved as far as it exists, no
// trailing separator. Names on this system are case-sensitive, so letter case is kept.
std::string _norm_path(const std::filesystem::path& p);

// Copies src to dst in blocks of 4 MiB with a progress message per block, through dst's temporary
// name; the finished copy keeps the source's times and permission bits. Refuses a dst that is the
// source itself before opening anything. Throws std::runtime_error ("cancelled" after a cancel) and
// leaves no partial file; an older dst stays until the copy is complete.
void _copy_with_progress(const RunContext& ctx, const std::filesystem::path& src,
                         const std::filesystem::path& dst, const FileRef& info);

// The error text of an output that would overwrite its own source.
inline constexpr std::string_view OUTPUT_IS_SOURCE = "Output is the source file itself — not overwritten";

}  // namespace qorconvert
