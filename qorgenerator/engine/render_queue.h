// The generator's render queue engine: the render jobs, the messages about them, the one
// render worker that carries them out, the cancellable encoder runner and the cancel marks.
// No Tk here: the window (`QORGeneratorTab`) submits jobs, cancels them and drains the
// progress messages when the worker tells it of one (`on_message`).
//
// Threads: a `RenderEngine` is shared (std::shared_ptr) by the window on the UI thread and
// the worker thread, which keeps it alive after the window has gone. Its queues are
// thread-safe; `_proc_lock` guards `_cancel_requested`, `_running_procs` and `_ended` and
// is held only for single set and map operations, never while waiting, writing or posting.
//
// Outputs: every job writes under a temporary name beside its output (the LTC writer's own
// temporary, or a StagedOutput for the encoder) that is renamed onto the output only when
// the job succeeds; a failure or a cancel removes the temporary and leaves an older file of
// the same name as it was.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"
#include "platform/process.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/ltc.h"
#include "qorgenerator/patterns/patterns.h"

namespace qorgenerator {

inline constexpr std::string_view JOB_LTC = "ltc";
inline constexpr std::string_view JOB_PATTERN = "pattern";
inline constexpr std::string_view JOB_AVSYNC = "avsync";

// One render request. The page that builds it fills the keys of its kind; `_submit_job`
// adds `id`; nobody changes it afterwards. A key left empty is missing: the worker fails a
// job whose required key is missing (the error names it) and uses the default of an
// optional one.
struct RenderJob {
  // Common
  std::string kind;                               // "ltc", "pattern" or "avsync"
  std::optional<std::string> label;               // "LTC x.wav", "Pattern x.mp4", "A/V Sync x.mov"
  std::optional<std::filesystem::path> out_path;  // required
  std::optional<std::string> id;                  // set by _submit_job

  // LTC (all required)
  std::optional<Timecode> start;
  std::optional<double> duration;  // also pattern and A/V sync (required)
  std::optional<double> level;
  std::optional<int> bits;

  // Pattern and A/V sync
  std::optional<std::string> pattern;
  std::optional<long long> width, height;
  std::optional<FpsKey> fps;
  std::optional<std::string> logo_mode;
  std::optional<std::optional<std::string>> logo_path;  // the key may hold no value
  std::optional<double> logo_scale_pct;                 // A/V sync default 33
  std::optional<double> logo_opacity;                   // A/V sync default 1.0
  std::optional<double> logo_padding;                   // A/V sync default 24
  std::optional<std::string> logo_position;             // A/V sync default "bottom_right"
  std::optional<CenterPoint> logo_custom_xy;
  std::optional<std::vector<TextOverlay>> text_overlays;  // pattern, required
  std::optional<bool> embed_ltc;                          // false
  std::optional<std::string> ltc_placement;               // "mono"
  std::optional<double> ltc_level;                        // -3.0
  std::optional<int> ltc_bits;                            // 16
  std::optional<PatternOptions> pattern_opts;
  std::optional<std::string> codec;
  std::optional<bool> has_alpha;  // false

  // A/V sync
  std::optional<double> interval_seconds;  // required
  std::optional<long long> beep_freq;      // required
  std::optional<double> beep_duration;     // required
  std::optional<long long> offset_frames;  // 0
};

// The encoder options of a pattern job: its logo, text overlays, pattern options, codec and
// alpha, with the installed default logo where there is one. A required key the job lacks
// throws std::runtime_error with `missing` followed by the key in single quotes, so each caller
// keeps its own wording.
PatternCommandOptions pattern_command_options(const RenderJob& job, std::string_view missing);

// (job id, kind, payload): kind "status" carries the new Status text of the job's row,
// kind "error" the text of a failure report.
struct ProgressMessage {
  std::optional<std::string> job_id;
  std::string kind;
  std::string payload;
  friend bool operator==(const ProgressMessage&, const ProgressMessage&) = default;
};

// Whether a status text only tells how far a job has come ("Rendering…", "Rendering… 42%…"), as
// opposed to how it ended.
bool progress_status(std::string_view text);

// The finished-process record of one encoder run.
struct RunResult {
  int returncode = 0;  // 1 when the runner or a cancel stopped the encoder
  std::string out;     // standard output; empty in a run with progress
  std::string err;     // the whole error output, line ends kept
};

// "label#n" ("job#n" without a label), n from a counter that never repeats in the
// program's run, so no two jobs ever share an id.
std::string make_job_id(const RenderJob& job);

// The last `count` characters of `text`, bytes that are not UTF-8 shown as U+FFFD.
std::string last_characters(std::string_view text, std::size_t count);

// The longest file name the file systems take (in bytes of UTF-8).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Refuses, with std::invalid_argument and a message for the user, a file or folder name longer
// than kMaxFileNameBytes.
void check_file_name_length(std::string_view name);

// The output path of a job from the page's folder and name field: folder / (name or
// `default_name`) + ext. A name that would leave the folder (one holding "/" or NUL, or
// "." or "..") or one longer than kMaxFileNameBytes with its extension is refused with
// std::invalid_argument; white space at both ends is dropped.
std::filesystem::path job_output_path(const std::filesystem::path& folder, std::string_view name_field,
                                      std::string_view default_name, std::string_view ext);

class RenderEngine : public std::enable_shared_from_this<RenderEngine> {
 public:
  explicit RenderEngine(std::string ffmpeg_path) : ffmpeg_path(std::move(ffmpeg_path)) {}
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  // Starts the worker thread; it holds the engine until it ends.
  void start();
  // Puts the end mark on the render queue: the worker ends after the jobs ahead of it.
  void finish_after_queued();

  // As the program ends: every job still queued or rendering is cancelled (its temporary
  // removed, its encoder stopped, an older file of its name left alone), the end mark is
  // queued, and the worker is waited for up to `limit`. True when it ended in time.
  bool cancel_all_and_wait(std::chrono::milliseconds limit);

  // UI thread: marks the job cancelled, runs `marked` (where the window shows the cancel, before
  // any wait), then stops its running encoder (terminate, then kill after `stop_grace`),
  // blocking up to that long. A job that has ended already is left alone: false, nothing is
  // marked and `marked` does not run.
  bool cancel(const std::string& job_id, const std::function<void()>& marked = {});

  // Worker thread: when the job carries a cancel mark, consumes it, removes `temp_path`
  // (a temporary of the job; empty: nothing) and posts "Cancelled"; true then.
  bool _cleanup_cancelled(const std::string& job_id, const std::filesystem::path& temp_path);

  // Worker thread: runs `cmd` to its end, registered for cancel under `job_id`. With a
  // duration above 0 it adds "-progress pipe:1 -nostats" before the output path and posts
  // "Rendering… N%" with an ETA at each progress block. Waits at most `wait_limit` after
  // the progress output ends (the whole wait without progress), then stops the encoder.
  // Standard input is /dev/null. Throws std::runtime_error when the encoder cannot start.
  RunResult _run_ffmpeg_cancelable(const std::vector<std::string>& cmd, const std::string& job_id,
                                   std::optional<double> duration = std::nullopt);

  // The worker's body: takes job after job until the end mark.
  void _render_worker();

  platform::MessageQueue<std::shared_ptr<const RenderJob>> _render_q;
  platform::MessageQueue<ProgressMessage> _progress_q;
  // Worker thread: called after each message is put on `_progress_q`, so that the window takes it
  // at once; it must only hand the news on (the window's posts it to its UI thread). Set before
  // `start`; empty: the window drains the queue on its own.
  std::function<void()> on_message;

  const std::string ffmpeg_path;
  std::chrono::milliseconds stop_grace{3000};
  std::chrono::milliseconds wait_limit{600000};

  struct RunningProcess;
  std::mutex _proc_lock;
  std::set<std::string> _cancel_requested;                                // guarded by _proc_lock
  std::map<std::string, std::shared_ptr<RunningProcess>> _running_procs;  // guarded by _proc_lock
  // Jobs the worker has finished with, whatever the ending; a cancel of one is ignored.
  std::set<std::string> _ended;  // guarded by _proc_lock
  // The job the worker is on, whether every job is to be cancelled, and whether the worker
  // has ended; all guarded by _proc_lock.
  std::optional<std::string> _current_job;
  bool _cancel_all = false;
  bool _worker_ended = false;
  std::condition_variable _worker_ended_cv;

 private:
  void post(const std::optional<std::string>& id, std::string kind, std::string payload);
  bool marked(const std::string& job_id);
  // One job after its cancel test: returns the last status it posted.
  std::string render_one(const RenderJob& job, const std::string& job_id);
  std::string render_job(const RenderJob& job, const std::string& job_id, const std::filesystem::path& out);
  std::string render_pattern(const RenderJob& job, const std::string& job_id,
                             const std::filesystem::path& out);
  std::string render_avsync(const RenderJob& job, const std::string& job_id,
                            const std::filesystem::path& out);
  // Builds the command onto a StagedOutput of `out`, runs it, and renames the result into
  // place when it succeeded and the job was not cancelled.
  std::string run_staged(const std::string& job_id, const std::filesystem::path& out, double duration,
                         const std::function<EncoderCommand(const std::string& temp_path)>& build);
  std::string report_outcome(const std::string& job_id, const std::filesystem::path& out, bool ok,
                             const std::string& err);
  void job_ended(const std::optional<std::string>& id, const std::string& last_status);
};

}  // namespace qorgenerator
