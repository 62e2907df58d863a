// Running one encoder process with progress, cancel and the batch's limit on processes alive at
// once. The files around a run (temporary names, hand-over, copies) are output_files.h's.
//
// Threads: every function runs on the calling worker thread. The queue, the cancel token and the
// semaphore of a RunContext are shared by all workers of a batch; the caller keeps them alive until
// every run has returned. Messages carry the file's very record (FileRef).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/core/records.h"

namespace qorconvert {

using EncoderSemaphore = std::counting_semaphore<64>;

// How long a tracked encoder may go with neither its frame count nor its output time moving before
// it counts as hung. A real encode moves one of them at every frame it takes in or writes out: an 8K
// still into ProRes reports a frame about every second, and the slowest frames seen (8K into
// libaom's AV1 on the one thread a batch of many jobs gives each encoder) take about a minute each.
inline constexpr std::chrono::milliseconds ENCODER_STALL_LIMIT{300000};
// The line a hung run's error text ends with.
std::string stall_note(std::chrono::milliseconds limit);

// What a worker reports through and waits on.
struct RunContext {
  SafeQueue<StatusMessage>* status_queue = nullptr;  // may be null: nothing is posted
  const platform::CancelToken* cancel = nullptr;     // may be null: never cancelled
  EncoderSemaphore* sem = nullptr;                   // may be null: no limit
  // A tracked run whose reported frame count and output time have not moved for this long (counted
  // from its start) is taken for hung: its process group is killed and the run fails with the
  // encoder's words. Zero or below: never.
  std::chrono::milliseconds stall_limit = ENCODER_STALL_LIMIT;
  // Sees every file status on the posting worker just before it is queued (may be empty): the output
  // record takes the entry of an output just put in place there, so that a batch killed before the
  // window has heard of it keeps it. It must not throw.
  std::function<void(const FileStatusMsg&)> on_status = {};
  bool cancelled() const { return cancel && cancel->cancelled(); }
  void post(StatusMessage msg) const {
    if (on_status)
      if (const FileStatusMsg* m = std::get_if<FileStatusMsg>(&msg)) on_status(*m);
    if (status_queue) status_queue->put(std::move(msg));
  }
};

// The last figures of an encoder's own progress report ("-progress pipe:1"): what it had written
// when it ended. Each is none when the report never gave it (an untracked run reads no report).
struct EncoderProgress {
  std::optional<long long> frames;      // "frame=": video frames written
  std::optional<double> out_time;       // "out_time_us=" / "out_time_ms=", in seconds
  std::optional<long long> total_size;  // "total_size=": bytes written
  bool ended = false;                   // "progress=end" came: the encoder finished its output
  // Takes one line of the report.
  void read(std::string_view line);
  // Whether any report came (an encoder that is not ffmpeg prints none).
  bool reported() const { return ended || frames || out_time || total_size; }
};

// (exit code, last 4000 characters of standard error), or (-1, "cancelled") / (-1, "timeout"); with
// the progress report's last figures beside them. Two results are equal when their code and text are.
struct EncoderRunResult {
  int rc = 0;
  std::string text;
  EncoderProgress progress = {};
  friend bool operator==(const EncoderRunResult& a, const EncoderRunResult& b) {
    return a.rc == b.rc && a.text == b.text;
  }
};

// The argument vector a run starts: the executable; for a tracked run (a record and a duration or a
// frame count above 0) "-nostdin", "-progress", "pipe:1", "-nostats"; then, for an ffmpeg command of
// this program (its first option "-hide_banner"), "-v", "error"; then the rest of `cmd`.
std::vector<std::string> runner_argv(const EncoderCommand& cmd, bool tracked);
// The seconds an ffmpeg progress line reports ("out_time_us=" or "out_time_ms=", both microseconds);
// none for any other line or a value that is not a whole number.
std::optional<double> progress_seconds(std::string_view line);
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD, cut to its last `n` characters.
std::string utf8_tail(std::string_view bytes, std::size_t n = 4000);

// Runs `cmd` and waits for it. Holds one permit of ctx.sem from just before the start until the child
// has been reaped. A cancel kills the child at once. Throws std::runtime_error when the program cannot
// be started (the permit is back by then). A run with a record is tracked when it has a length: its
// output `duration` in seconds, or its output's `frames` (a still, whose one second may be a single
// frame), which measure its progress when above 0. A tracked run whose frame count and output time
// stop moving for ctx.stall_limit is killed and gives (1, its standard error and stall_note).
EncoderRunResult _run_ffmpeg(const RunContext& ctx, const EncoderCommand& cmd, const FileRef& info = nullptr,
                             double duration = 0.0, std::pair<double, double> span = {0.0, 1.0},
                             std::optional<double> timeout_s = std::nullopt, long long frames = 0);

// How much of a failed run's words its file keeps (kept_error_text).
inline constexpr std::size_t KEPT_ERROR_LINES = 10;
inline constexpr std::size_t KEPT_ERROR_CHARS = 1000;
// The error text a failed file keeps of `err`: each distinct line once, in the order the lines first
// came, blank lines and ffmpeg's "Last message repeated N times" left out; lines that differ only in
// ffmpeg's "[name @ 0x...] " context count as one (each thread of a decoder has its own), the first
// standing for them. Of more than KEPT_ERROR_LINES lines or KEPT_ERROR_CHARS characters, the last
// ones (the cause stands at the end); a single line past the bound keeps its end.
std::string kept_error_text(std::string_view err);

// After a failed run: Pending with an empty note for a cancel, else Error with kept_error_text of
// `err` ("ffmpeg failed" when that is empty).
void _report_ffmpeg_fail(const RunContext& ctx, const FileRef& info, const std::string& err);

}  // namespace qorconvert
