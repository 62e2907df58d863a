/*
 * Carries out queued render jobs one at a time on a detached thread and reports progress and
 * outcome as messages. A job passes from `_render_worker` through `render_one` and `render_job` to
 * the LTC writer or an encoder run, and the status text handed back up is the last one posted for
 * it. A cancel leaves a mark in `_cancel_requested`, which the worker erases when it acts on it or
 * when the job ends. Each encoder run also has its own mutex and condition variable, shared by the
 * worker, its watchdog and a cancelling thread; no thread holds that mutex and `_proc_lock`
 * together.
 */
#include "qorgenerator/engine/render_queue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "qorgenerator/core/text_helpers.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorgenerator {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long long> next_job_number{0};

// The result refers into the job, so it is good only while the job lives. For a nested optional
// such as `logo_path` just the outer level is tested: a key that is present but holds no value
// passes.
template <class T>
const T& require(const std::optional<T>& v, const char* key) {
  if (!v) throw std::runtime_error(std::string("missing job key '") + key + "'");
  return *v;
}

std::string done_text(const fs::path& out) {
  return "Done \u2192 " + out.string();
}

}  // namespace

std::string make_job_id(const RenderJob& job) {
  // The increment comes first, so the first job made gets number 1, as in "LTC x.wav#1". The
  // counter is atomic, so two threads making ids at once still get different numbers.
  return (job.label ? *job.label : std::string("job")) + "#" + std::to_string(++next_job_number);
}

// Counts code points rather than bytes, so the cut cannot fall inside a multi-byte character.
std::string last_characters(std::string_view text, std::size_t count) {
  std::u32string cps;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = text::next_code_point(text, pos);
    // These values are lone low surrogates, which have no valid UTF-8 form, so they are replaced
    // before the text is encoded again.
    if (cp >= 0xDC80 && cp <= 0xDCFF) cp = 0xFFFD;
    cps.push_back(cp);
  }
  // With `count` 1200, a text of 1500 code points loses its first 300; a shorter one stays whole.
  if (cps.size() > count) cps.erase(0, cps.size() - count);
  return text::to_utf8(cps);
}

void check_file_name_length(std::string_view name) {
  // Refused when the job is made rather than by the rename after the whole render.
  if (name.size() > kMaxFileNameBytes)
    throw std::invalid_argument("The file name is too long (" + std::to_string(name.size()) +
                                " bytes with its extension); a file name may have at most " +
                                std::to_string(kMaxFileNameBytes) + " bytes.");
}

fs::path job_output_path(const fs::path& folder, std::string_view name_field, std::string_view default_name,
                         std::string_view ext) {
  // Stripped before the tests, so a field of blanks falls back to the default and " .. " is
  // refused like "..".
  std::string name(text::strip(name_field));
  if (name.empty()) name = default_name;
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw std::invalid_argument("The file name must be a plain name without folders: " + name);
  // The limit applies with the extension: a 252-byte name plus ".wav" makes 256 bytes and is
  // refused, while 251 bytes just fit.
  const std::string file = name + std::string(ext);
  check_file_name_length(file);
  return folder / file;
}

// ---------------------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------------------

void RenderEngine::start() {
  // The captured pointer keeps the engine alive for the detached thread. `shared_from_this` needs
  // an engine already owned by a std::shared_ptr and throws std::bad_weak_ptr otherwise.
  std::thread([self = shared_from_this()] { self->_render_worker(); }).detach();
}

bool progress_status(std::string_view text) {
  return text == "Rendering\u2026" || text.starts_with("Rendering\u2026 ");
}

void RenderEngine::finish_after_queued() {
  // A null job is the end mark. The worker returns on the first one it takes, so a job queued
  // behind it is not rendered.
  _render_q.put(nullptr);
}

// The message is queued before `on_message` runs, so the receiver can find it there. Callers hold
// neither `_proc_lock` nor a run's mutex at this point, and new callers should keep to that.
void RenderEngine::post(const std::optional<std::string>& id, std::string kind, std::string payload) {
  _progress_q.put({id, std::move(kind), std::move(payload)});
  if (on_message) on_message();
}

// Only looks at the mark and leaves it in place, because `_cleanup_cancelled` must still find it
// to report the cancel.
bool RenderEngine::marked(const std::string& job_id) {
  std::lock_guard lock(_proc_lock);
  return _cancel_requested.count(job_id) > 0;
}

void RenderEngine::job_ended(const std::optional<std::string>& id, const std::string& last_status) {
  if (!id) return;
  bool stale_mark;
  {
    // Both changes happen under one lock: a cancel either comes before them and has its mark
    // erased here, or comes after them and finds the job ended.
    std::lock_guard lock(_proc_lock);
    _ended.insert(*id);
    stale_mark = _cancel_requested.erase(*id) > 0;
  }
  // A cancel that came too late (after the last report) set the row to "Cancelling…":
  // the outcome is shown again, and the mark goes with the job.
  if (stale_mark && !last_status.empty()) post(id, "status", last_status);
}

bool RenderEngine::cancel_all_and_wait(std::chrono::milliseconds limit) {
  std::optional<std::string> current;
  {
    std::lock_guard lock(_proc_lock);
    _cancel_all = true;
    current = _current_job;
  }
  // `cancel` takes `_proc_lock` itself and the mutex is not recursive, so the block above must
  // have released it.
  if (current) cancel(*current);
  finish_after_queued();
  std::unique_lock lock(_proc_lock);
  // The predicate is tested before sleeping, so a worker that has already ended gives true at
  // once.
  return _worker_ended_cv.wait_for(lock, limit, [this] { return _worker_ended; });
}

void RenderEngine::_render_worker() {
  for (;;) {
    std::shared_ptr<const RenderJob> job = _render_q.get();
    if (!job) {
      {
        // Set under the lock so that a waiter cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(_proc_lock);
        _worker_ended = true;
      }
      _worker_ended_cv.notify_all();
      return;
    }
    const std::optional<std::string>& id = job->id;
    const std::string job_id = id.value_or("");
    bool cancelled;
    {
      std::lock_guard lock(_proc_lock);
      _current_job = job_id;
      // Under the lock: a cancel of everything that comes after this finds the job as the
      // current one and stops it itself.
      if (_cancel_all) {
        _cancel_requested.erase(job_id);
        cancelled = true;
      } else {
        // Consumes a mark set while the job was still waiting in the queue; such a job never
        // reaches `render_one`, so nothing is written for it.
        cancelled = id && _cancel_requested.erase(job_id) > 0;
      }
    }
    if (cancelled) {
      post(id, "status", "Cancelled");
      job_ended(id, {});
      continue;
    }
    std::string last;
    // An exception leaving the thread function would end the whole program. Caught here, it fails
    // this job alone and the loop goes on to the next.
    try {
      last = render_one(*job, job_id);
    } catch (const std::exception& e) {
      post(id, "status", "FAILED");
      post(id, "error", e.what());
      last = "FAILED";
    } catch (...) {
      post(id, "status", "FAILED");
      post(id, "error", "unknown error");
      last = "FAILED";
    }
    // The job is entered as ended before `_current_job` is cleared, so a cancel of everything
    // arriving in between gets false from `cancel` and leaves no mark behind.
    job_ended(id, last);
    std::lock_guard lock(_proc_lock);
    _current_job.reset();
  }
}

// Filesystem errors derive from std::system_error, so a failure to make the output folder passes
// through this handler too. Errors other than a full disk or quota go on to the worker unchanged.
std::string RenderEngine::render_one(const RenderJob& job, const std::string& job_id) {
  post(job.id, "status", "Rendering\u2026");
  const fs::path out = require(job.out_path, "out_path");
  try {
    return render_job(job, job_id, out);
  } catch (const std::system_error& e) {
    // A write of ours (the LTC audio, a temporary) that met a full disk is said as the encoder routes
    // say it; whatever was written has been removed.
    if (e.code() == std::errc::no_space_on_device || e.code().value() == EDQUOT)
      throw std::runtime_error(out.filename().string() + " was not written: the disk is full (" +
                               e.code().message() + ").");
    throw;
  }
}

std::string RenderEngine::render_job(const RenderJob& job, const std::string& job_id, const fs::path& out) {
  // A bare file name has an empty parent path, and then there is no folder to make.
  if (out.has_parent_path()) make_output_folder(out.parent_path());
  if (job.kind == JOB_LTC) {
    const Timecode& start = require(job.start, "start");
    const double duration = require(job.duration, "duration");
    const double level = require(job.level, "level");
    const int bits = require(job.bits, "bits");
    const std::optional<std::string> id = job.id;
    // The progress callback is also the cancel point: throwing from it unwinds out of the writer.
    // The percentage is cut, not rounded, so 999 of 1000 shows 99%, and the lower bound of 1 on
    // the total prevents a division by zero.
    LtcProgress cb = [this, id, job_id](long long done, long long total) {
      const long long pct = static_cast<long long>(
          std::trunc(static_cast<double>(done) * 100.0 / static_cast<double>(std::max(1LL, total))));
      post(id, "status", "Rendering\u2026 " + std::to_string(pct) + "%");
      if (marked(job_id)) throw JobCancelled();
    };
    try {
      write_ltc_wav(out, start, duration, level, 48000, bits, cb);
    } catch (const JobCancelled&) {
      // The writer has removed its temporary; an older file at `out` is untouched.
      if (_cleanup_cancelled(job_id, {})) return "Cancelled";
      throw;
    }
    post(job.id, "status", done_text(out));
    return done_text(out);
  }
  if (job.kind == JOB_PATTERN) return render_pattern(job, job_id, out);
  if (job.kind == JOB_AVSYNC) return render_avsync(job, job_id, out);
  post(job.id, "status", "FAILED (unknown job kind)");
  return "FAILED (unknown job kind)";
}

namespace {

// The error_code overload makes a path that cannot be examined count as no logo instead of
// throwing.
std::optional<std::string> default_logo_if_present() {
  const std::string p = DEFAULT_LOGO_PATH();
  std::error_code ec;
  if (!p.empty() && fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

}  // namespace

PatternCommandOptions pattern_command_options(const RenderJob& job, std::string_view missing) {
  // decltype(auto) returns a reference to the stored value, so strings and overlays are copied
  // once, on assignment. With "missing job key " as prefix, an absent mode reads "missing job key
  // 'logo_mode'".
  auto need = [missing](const auto& value, const char* key) -> decltype(auto) {
    if (!value) throw std::runtime_error(std::string(missing) + "'" + key + "'");
    return *value;
  };
  PatternCommandOptions o;
  o.logo.mode = need(job.logo_mode, "logo_mode");
  o.logo.path = need(job.logo_path, "logo_path");
  o.logo.scale_pct = need(job.logo_scale_pct, "logo_scale_pct");
  o.logo.opacity = need(job.logo_opacity, "logo_opacity");
  o.logo.padding = need(job.logo_padding, "logo_padding");
  o.logo.position = need(job.logo_position, "logo_position");
  o.logo.custom_xy = job.logo_custom_xy;
  o.logo.default_logo_path = default_logo_if_present();
  o.text_overlays = need(job.text_overlays, "text_overlays");
  o.pattern_opts = job.pattern_opts.value_or(PatternOptions(nullptr));
  o.codec = job.codec;
  o.has_alpha = job.has_alpha.value_or(false);
  return o;
}

std::string RenderEngine::report_outcome(const std::string& job_id, const fs::path& out, bool ok,
                                         const std::string& err) {
  const std::optional<std::string> id = job_id;
  if (ok) {
    post(id, "status", done_text(out));
    return done_text(out);
  }
  post(id, "status", "FAILED");
  // ffmpeg usually states the reason for a failure at the end of its output, so the tail is kept.
  // The return value stays the short status, since `job_ended` may post it again.
  post(id, "error", last_characters(err.empty() ? std::string("ffmpeg failed") : err, 1200));
  return "FAILED";
}

std::string RenderEngine::render_pattern(const RenderJob& job, const std::string& job_id,
                                         const fs::path& out) {
  const std::string& pattern = require(job.pattern, "pattern");
  const long long width = require(job.width, "width");
  const long long height = require(job.height, "height");
  const FpsKey fps = require(job.fps, "fps");
  const double duration = require(job.duration, "duration");
  PatternCommandOptions o = pattern_command_options(job, "missing job key ");

  if (job.embed_ltc.value_or(false)) {
    const Timecode start(0, 0, 0, 0, fps);
    // Passing the runner in keeps the encoder registered for cancel and reporting progress while
    // `render_pattern_with_ltc` drives it. `started` can be set to true because a failed start
    // throws before a result exists.
    RunCmd run = [this, job_id, duration](const std::vector<std::string>& cmd) {
      RunResult r = _run_ffmpeg_cancelable(cmd, job_id, duration);
      platform::ProcessResult p;
      p.started = true;
      p.exit_code = r.returncode;
      p.out = std::move(r.out);
      p.err_tail = std::move(r.err);
      return p;
    };
    LtcRenderResult lr = render_pattern_with_ltc(
        ffmpeg_path, out.string(), pattern, width, height, fps_key_value(fps), duration, start,
        job.ltc_level.value_or(-3.0), job.ltc_bits.value_or(16),
        job.ltc_placement.value_or(std::string(LTC_PLACEMENT_MONO)), std::nullopt, run, o);
    std::error_code ec;
    // The separate LTC audio file is removed whether the encoder succeeded or not; the error code
    // keeps a failed removal from failing the job.
    fs::remove(lr.wav_path, ec);
    // The renderer renamed the clip into place only when the encoder succeeded; a cancel
    // seen after that came too late, and the job is done (as for an LTC write).
    if (lr.result.exit_code != 0 && _cleanup_cancelled(job_id, {})) return "Cancelled";
    return report_outcome(job_id, out, lr.result.exit_code == 0, lr.result.err_tail);
  }

  // Capturing by reference works because `run_staged` calls the builder before it returns and does
  // not store it.
  return run_staged(job_id, out, duration, [&](const std::string& temp) {
    return build_pattern_command(ffmpeg_path, temp, pattern, width, height, fps_key_value(fps), duration, o);
  });
}

std::string RenderEngine::render_avsync(const RenderJob& job, const std::string& job_id,
                                        const fs::path& out) {
  const long long width = require(job.width, "width");
  const long long height = require(job.height, "height");
  const FpsKey fps = require(job.fps, "fps");
  const double duration = require(job.duration, "duration");
  AvSyncOptions o;
  o.interval_seconds = require(job.interval_seconds, "interval_seconds");
  o.beep_freq = static_cast<double>(require(job.beep_freq, "beep_freq"));
  o.beep_duration = require(job.beep_duration, "beep_duration");
  // Mode and path are the logo keys required here; scale, opacity, padding and position have
  // defaults, whereas a pattern job must supply all of them.
  o.logo.mode = require(job.logo_mode, "logo_mode");
  o.logo.path = require(job.logo_path, "logo_path");
  o.logo.scale_pct = job.logo_scale_pct.value_or(33);
  o.logo.opacity = job.logo_opacity.value_or(1.0);
  o.logo.padding = job.logo_padding.value_or(24);
  o.logo.position = job.logo_position.value_or(std::string(LOGO_BOTTOM_RIGHT));
  o.logo.custom_xy = job.logo_custom_xy;
  o.offset_frames = job.offset_frames.value_or(0);
  o.logo.default_logo_path = default_logo_if_present();
  o.codec = job.codec;

  return run_staged(job_id, out, duration, [&](const std::string& temp) {
    return build_avsync_command(ffmpeg_path, temp, width, height, fps_key_value(fps), duration, o).first;
  });
}

std::string RenderEngine::run_staged(const std::string& job_id, const fs::path& out, double duration,
                                     const std::function<EncoderCommand(const std::string&)>& build) {
  StagedOutput staged(out);
  EncoderCommand c = build(staged.temp_path().string());
  RunResult r = _run_ffmpeg_cancelable(c.cmd, job_id, duration);
  // Tested before the exit code, because a stopped encoder returns 1 and would otherwise be
  // reported as "FAILED". A cancel arriving after this test is too late: the clip is still moved
  // into place.
  if (_cleanup_cancelled(job_id, staged.temp_path())) return "Cancelled";
  // An exit code of 0 is not enough: ffmpeg ends so after a failed last write (a full disk).
  std::string err = encoder_failure_text(r.returncode, r.err, staged.temp_path(), out);
  bool ok = err.empty();
  std::string why;
  if (ok && !staged.commit(&why)) {
    ok = false;
    err = "cannot move the clip into place: " + why;
  }
  return report_outcome(job_id, out, ok, err);
}

// ---------------------------------------------------------------------------------------
// Cancellation
// ---------------------------------------------------------------------------------------

// One registered encoder run. `done` turns true (under `m`) once the runner's wait has
// returned; until then `child` may be stopped from another thread under `m`.
struct RenderEngine::RunningProcess {
  // Points at an object on the runner's stack, so it may be used only under `m` while `done` is
  // false.
  platform::ChildProcess* child = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;     // guarded by m
  bool stopped = false;  // guarded by m: a cancel or the time limit stopped it
  std::optional<std::chrono::steady_clock::time_point> end_seen;  // guarded by m

  // Kills without the grace time. `stopped` is set first so that the run counts as failed whatever
  // exit code the encoder leaves.
  void stop_now() {
    std::lock_guard lock(m);
    if (done) return;
    stopped = true;
    child->kill();
  }
};

bool RenderEngine::cancel(const std::string& job_id, const std::function<void()>& marked) {
  std::shared_ptr<RunningProcess> p;
  {
    // Marking and looking up under one lock pairs with the runner, which registers and then checks
    // for a mark under the same lock. Whichever comes second sees the other, so no cancel falls
    // between them. The copied pointer keeps the record alive after the runner erases its entry.
    std::lock_guard lock(_proc_lock);
    if (_ended.count(job_id)) return false;
    _cancel_requested.insert(job_id);
    auto it = _running_procs.find(job_id);
    if (it != _running_procs.end()) p = it->second;
  }
  // Told before the encoder is waited for, which may take the whole grace time.
  if (marked) marked();
  if (!p) return true;
  try {
    std::unique_lock lock(p->m);
    if (p->done) return true;
    p->stopped = true;
    p->child->terminate();
    // Waiting releases `p->m`, which lets the runner set `done`. With the default grace of 3000
    // ms, an encoder that ends after 400 ms lets this return then; one still running at 3 s is
    // killed.
    if (!p->cv.wait_for(lock, stop_grace, [&] { return p->done; })) p->child->kill();
  } catch (...) {
  }
  return true;
}

bool RenderEngine::_cleanup_cancelled(const std::string& job_id, const fs::path& temp_path) {
  {
    std::lock_guard lock(_proc_lock);
    // The erase tests and consumes the mark in one step, so "Cancelled" is posted once for it.
    if (_cancel_requested.erase(job_id) == 0) return false;
  }
  if (!temp_path.empty()) {
    std::error_code ec;
    // symlink_status does not follow links, so a link or folder at this path is left alone and
    // just a regular file is removed.
    if (fs::symlink_status(temp_path, ec).type() == fs::file_type::regular) fs::remove(temp_path, ec);
  }
  post(job_id, "status", "Cancelled");
  return true;
}

// ---------------------------------------------------------------------------------------
// Encoder runner
// ---------------------------------------------------------------------------------------

namespace {

// The "-progress" key=value lines of one run turned into status texts.
class ProgressParser {
 public:
  explicit ProgressParser(double duration) : duration_(duration) {}
  // The status text of a finished block, or nothing; `end` is set by "progress=end".
  std::optional<std::string> feed(std::string_view raw, bool& end) {
    const std::string_view line = text::strip(raw);
    const std::size_t eq = line.find('=');
    if (line.empty() || eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = text::strip(line.substr(eq + 1));
    // Despite its name this key counts microseconds: 2500000 becomes 2.5 s. A value that is not a
    // number, such as "N/A", keeps the previous time.
    if (key == "out_time_ms") {
      if (std::optional<long long> v = parse_decimal_int(value))
        out_time_s_ = std::max(0.0, static_cast<double>(*v) / 1000000.0);
    } else if (key == "speed") {
      std::string_view v = value;
      // "1.25x" becomes 1.25. A speed that cannot be read becomes 0, which drops the ETA from the
      // status.
      while (!v.empty() && v.back() == 'x')
        v.remove_suffix(1);
      std::optional<double> x = v.empty() ? std::optional<double>(0.0) : parse_decimal_real(v);
      speed_ = x && std::isfinite(*x) ? *x : 0.0;
    } else if (key == "progress") {
      // For a 10 s clip at 4.25 s and speed 2.3 this gives 42%, with 5.75 s of clip remaining and
      // an ETA of 2.5 s. The clamp holds the figure at 100% when the encoder runs past the nominal
      // duration. The duration must be above 0, which the runner ensures.
      const double pct = std::clamp(std::trunc(100.0 * out_time_s_ / duration_), 0.0, 100.0);
      const double remaining = std::max(0.0, duration_ - out_time_s_);
      std::string suffix;
      if (speed_ > 0.01) suffix = " \u2014 ETA " + _format_eta(remaining / speed_);
      end = value == "end";
      return "Rendering\u2026 " + std::to_string(static_cast<long long>(pct)) + "%" + suffix;
    }
    return std::nullopt;
  }

 private:
  double duration_;
  double out_time_s_ = 0.0;
  double speed_ = 0.0;
};

}  // namespace

RunResult RenderEngine::_run_ffmpeg_cancelable(const std::vector<std::string>& cmd, const std::string& job_id,
                                               std::optional<double> duration) {
  if (cmd.empty()) throw std::runtime_error("no encoder command");
  const bool with_progress = duration && *duration > 0;
  platform::ProcessSpec spec;
  if (with_progress) {
    // Relies on the output path being the last argument: ffmpeg applies output options to the file
    // that follows them, so the additions must go in front of it.
    spec.argv.assign(cmd.begin(), cmd.end() - 1);
    spec.argv.insert(spec.argv.end(), {"-progress", "pipe:1", "-nostats", cmd.back()});
  } else {
    spec.argv = cmd;
  }
  spec.universal_newlines = true;
  spec.stderr_tail_bytes = SIZE_MAX;
  spec.capture_stdout = !with_progress;

  auto rp = std::make_shared<RunningProcess>();
  if (with_progress) {
    auto parser = std::make_shared<ProgressParser>(*duration);
    auto finished = std::make_shared<bool>(false);
    spec.on_stdout_line = [this, job_id, parser, finished, rp](std::string_view line) {
      if (*finished) return;
      try {
        bool end = false;
        if (std::optional<std::string> status = parser->feed(line, end)) post(job_id, "status", *status);
        if (end) {
          *finished = true;
          {
            // Records when the output ended, and the notification after it wakes the watchdog,
            // which has no deadline in a progress run until then.
            std::lock_guard lock(rp->m);
            rp->end_seen = std::chrono::steady_clock::now();
          }
          rp->cv.notify_all();
        }
      } catch (...) {
        *finished = true;  // a report that cannot be made ends the reading, not the run
      }
    };
  }

  platform::ChildProcess child(spec);
  if (!child.started()) throw std::runtime_error("cannot start " + cmd.front() + ": " + child.error());
  // Set before the record enters the map, so a thread that finds the record there also finds a
  // valid child.
  rp->child = &child;
  bool cancel_now;
  {
    std::lock_guard lock(_proc_lock);
    _running_procs[job_id] = rp;
    // A cancel that came while no encoder was registered (the job being prepared, its LTC
    // audio being written) stops this one at once.
    cancel_now = _cancel_requested.count(job_id) > 0;
  }
  if (cancel_now) rp->stop_now();

  // The time limit: `wait_limit` after the progress output ended, or over the whole wait
  // of a run without progress.
  const auto started = std::chrono::steady_clock::now();
  // Each wake-up works out the deadline afresh, since `end_seen` may have just been set. The
  // default `wait_limit` of 600000 ms allows ten minutes. `done` is checked under the mutex before
  // the kill because the child may be gone once it is true.
  std::thread watchdog([rp, with_progress, started, limit = wait_limit] {
    std::unique_lock lock(rp->m);
    while (!rp->done) {
      std::optional<std::chrono::steady_clock::time_point> deadline;
      if (!with_progress) deadline = started + limit;
      if (rp->end_seen) deadline = *rp->end_seen + limit;
      if (!deadline) {
        rp->cv.wait(lock);
        continue;
      }
      if (rp->cv.wait_until(lock, *deadline) == std::cv_status::timeout && !rp->done) {
        rp->stopped = true;
        rp->child->kill();
        return;
      }
    }
  });

  platform::ProcessResult r;
  try {
    r = child.wait();
  } catch (...) {
    {
      // The watchdog must be released and joined before the exception leaves: destroying a
      // joinable std::thread terminates the program, and the child it points to is about to be
      // destroyed.
      std::lock_guard lock(rp->m);
      rp->done = true;
    }
    rp->cv.notify_all();
    watchdog.join();
    std::lock_guard lock(_proc_lock);
    auto it = _running_procs.find(job_id);
    if (it != _running_procs.end() && it->second == rp) _running_procs.erase(it);
    throw;
  }
  bool stopped;
  {
    // Setting `done` and reading `stopped` together settles the outcome: a cancel that takes the
    // mutex later no longer touches the child, though its mark remains for `_cleanup_cancelled`.
    std::lock_guard lock(rp->m);
    rp->done = true;
    stopped = rp->stopped;
  }
  // Wakes the watchdog and also a `cancel` that is waiting out its grace time.
  rp->cv.notify_all();
  watchdog.join();
  {
    std::lock_guard lock(_proc_lock);
    auto it = _running_procs.find(job_id);
    // Comparing the pointers makes sure a run removes its own entry and not one registered later
    // under the same id.
    if (it != _running_procs.end() && it->second == rp) _running_procs.erase(it);
  }
  RunResult result;
  // The conditional covers the whole "or" chain: a run that was stopped, cancelled or timed out
  // gives 1 even if the encoder itself exited with 0.
  result.returncode = stopped || r.cancelled || r.timed_out ? 1 : r.exit_code;
  result.out = with_progress ? std::string() : std::move(r.out);
  result.err = std::move(r.err_tail);
  return result;
}

}  // namespace qorgenerator
