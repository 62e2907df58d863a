#include "qorconvert/engine/encoder_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/encoder_end.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorconvert {

namespace {

// Gives the permit back on every way out of a run.
class Permit {
 public:
  explicit Permit(EncoderSemaphore* sem) : sem_(sem) {
    if (sem_) sem_->acquire();
  }
  ~Permit() { release(); }
  void release() {
    if (sem_) sem_->release();
    sem_ = nullptr;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;

 private:
  EncoderSemaphore* sem_;
};

// Decodes one UTF-8 sequence at `i`; false (and one byte consumed) for an invalid one.
bool decode_one(std::string_view s, std::size_t& i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned cp = 0;
  if (b < 0x80) {
    len = 1;
    return true;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3, cp = b & 0x07;
  } else {
    len = 1;
    return false;
  }
  for (std::size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size()) {
      len = 1;
      return false;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      len = 1;
      return false;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool bad = (n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (n == 3 && (cp < 0x10000 || cp > 0x10FFFF));
  len = bad ? 1 : n + 1;
  return !bad;
}

}  // namespace

std::string utf8_tail(std::string_view bytes, std::size_t n) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    if (decode_one(bytes, i, len)) {
      chars.emplace_back(bytes.substr(i, len));
    } else {
      chars.emplace_back("\xEF\xBF\xBD");
    }
    i += len;
  }
  const std::size_t from = chars.size() > n ? chars.size() - n : 0;
  std::string out;
  for (std::size_t k = from; k < chars.size(); ++k)
    out += chars[k];
  return out;
}

std::vector<std::string> runner_argv(const EncoderCommand& cmd, bool tracked) {
  if (cmd.empty()) return cmd;
  std::vector<std::string> argv = {cmd[0]};
  if (tracked) argv.insert(argv.end(), {"-nostdin", "-progress", "pipe:1", "-nostats"});
  // Errors only: the error text a failed file shows is the encoder's cause, not the listing of its
  // input and output streams that came before it (the cause stood some 1,300 characters in). Every
  // ffmpeg command made here opens with "-hide_banner"; any other program is left as it is.
  if (cmd.size() > 1 && cmd[1] == "-hide_banner") argv.insert(argv.end(), {"-v", "error"});
  argv.insert(argv.end(), cmd.begin() + 1, cmd.end());
  return argv;
}

std::optional<double> progress_seconds(std::string_view line) {
  line = text::strip(line);
  if (!line.starts_with("out_time_us=") && !line.starts_with("out_time_ms=")) return std::nullopt;
  const std::optional<long long> us = text::parse_int(line.substr(line.find('=') + 1));
  if (!us) return std::nullopt;
  return static_cast<double>(*us) / 1000000.0;
}

void EncoderProgress::read(std::string_view line) {
  line = text::strip(line);
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
  if (key == "progress") {
    ended = value == "end";
    return;
  }
  const std::optional<long long> n = text::parse_int(value);
  if (!n) return;
  if (key == "frame") frames = *n;
  if (key == "total_size") total_size = *n;
  if (key == "out_time_us" || key == "out_time_ms") out_time = static_cast<double>(*n) / 1000000.0;
}

std::string stall_note(std::chrono::milliseconds limit) {
  const long long secs = std::max<long long>(1, (limit.count() + 999) / 1000);
  return "The encoder made no progress for " + std::to_string(secs) + " s and was stopped.";
}

namespace {

// Watches a run's progress (its frame count and output time) from its own thread and kills the
// child's process group when neither has moved for `limit`. The clock starts when the watch does and
// again at every change, so an encoder that never reports is stopped as well.
class StallWatch {
 public:
  explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit) {}
  ~StallWatch() { stop(); }
  void start(platform::ChildProcess& child) {
    thread_ = std::thread([this, &child] {
      std::unique_lock lock(mutex_);
      while (!done_) {
        const auto deadline = last_change_ + limit_;
        if (cv_.wait_until(lock, deadline, [this] { return done_; })) break;
        if (std::chrono::steady_clock::now() >= last_change_ + limit_) {
          stalled_ = true;
          child.kill();
          break;
        }
      }
    });
  }
  void seen(const EncoderProgress& p) {
    std::lock_guard lock(mutex_);
    if (p.frames == last_frames_ && p.out_time == last_time_) return;
    last_frames_ = p.frames;
    last_time_ = p.out_time;
    last_change_ = std::chrono::steady_clock::now();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }

 private:
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;     // guarded by mutex_
  bool stalled_ = false;  // guarded by mutex_
  std::optional<long long> last_frames_;  // guarded by mutex_
  std::optional<double> last_time_;       // guarded by mutex_
  std::chrono::steady_clock::time_point last_change_ = std::chrono::steady_clock::now();  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

EncoderRunResult _run_ffmpeg(const RunContext& ctx, const EncoderCommand& cmd, const FileRef& info,
                             double duration, std::pair<double, double> span,
                             std::optional<double> timeout_s, long long frames) {
  const bool track = info && (duration > 0 || frames > 0);
  const bool watch = track && ctx.stall_limit.count() > 0;
  StallWatch stall(ctx.stall_limit);
  const auto [lo, hi] = span;
  platform::ProcessSpec spec;
  spec.argv = runner_argv(cmd, track);
  spec.capture_stdout = false;
  // Enough bytes for 4000 characters of any width; cut to characters after decoding.
  spec.stderr_tail_bytes = 4 * 4000 + 4;
  spec.cancel = ctx.cancel;
  if (timeout_s) spec.timeout = std::chrono::milliseconds(static_cast<long long>(*timeout_s * 1000.0));
  EncoderProgress report;
  if (track) {
    spec.on_stdout_line = [&ctx, &stall, &report, info, duration, frames, lo = lo, hi = hi](std::string_view line) {
      report.read(line);
      stall.seen(report);
      // The measure the run was given: frames written of the frames due, else the output's time.
      double done = 0.0;
      if (frames > 0) {
        if (!text::strip(line).starts_with("frame=") || !report.frames) return;
        done = static_cast<double>(*report.frames) / static_cast<double>(frames);
      } else {
        const std::optional<double> secs = progress_seconds(line);
        if (!secs) return;
        done = *secs / duration;
      }
      const double frac = std::max(0.0, std::min(0.995, done));
      ctx.post(FileProgressMsg{info, lo + (hi - lo) * frac});
    };
  }
  Permit permit(ctx.sem);
  if (ctx.cancelled()) return {-1, "cancelled"};
  platform::ChildProcess child(spec);
  if (!child.started()) {
    permit.release();
    throw std::runtime_error(child.error().empty() ? "cannot start " + cmd.at(0) : child.error());
  }
  if (watch) stall.start(child);
  const platform::ProcessResult r = child.wait();
  stall.stop();
  permit.release();
  const std::string all_words = utf8_tail(r.err_tail, SIZE_MAX);
  std::string words = utf8_tail(all_words);
  // Past what is kept, the words start inside a line: from the first whole one.
  if (r.err_tail.size() >= spec.stderr_tail_bytes || words.size() != all_words.size())
    if (const std::size_t nl = words.find('\n'); nl != std::string::npos) words.erase(0, nl + 1);
  if (stall.stalled() && !ctx.cancelled()) {
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r'))
      words.pop_back();
    return {1, words + (words.empty() ? "" : "\n") + stall_note(ctx.stall_limit)};
  }
  if (r.timed_out) return {-1, "timeout", report};
  if (r.cancelled) return {-1, "cancelled", report};
  return {r.exit_code, std::move(words), report};
}

std::string kept_error_text(std::string_view err) {
  std::vector<std::string_view> lines;
  std::set<std::string> seen;  // each line without its ffmpeg context
  for (std::size_t from = 0; from < err.size();) {
    std::size_t nl = err.find('\n', from);
    if (nl == std::string_view::npos) nl = err.size();
    const std::string_view line = text::strip(err.substr(from, nl - from));
    from = nl + 1;
    if (line.empty() || line.starts_with("Last message repeated ")) continue;
    if (seen.insert(platform::drop_ffmpeg_context(line)).second) lines.push_back(line);
  }
  std::size_t first = lines.size() > KEPT_ERROR_LINES ? lines.size() - KEPT_ERROR_LINES : 0;
  std::size_t total = 0;
  for (std::size_t k = lines.size(); k > first; --k) {
    total += text::code_point_count(lines[k - 1]) + (k < lines.size() ? 1 : 0);
    if (total > KEPT_ERROR_CHARS && k < lines.size()) {
      first = k;
      break;
    }
  }
  if (first + 1 == lines.size()) return utf8_tail(lines.back(), KEPT_ERROR_CHARS);
  std::string out;
  for (std::size_t k = first; k < lines.size(); ++k)
    out.append(out.empty() ? "" : "\n").append(lines[k]);
  return out;
}

void _report_ffmpeg_fail(const RunContext& ctx, const FileRef& info, const std::string& err) {
  if (err == "cancelled" || ctx.cancelled()) {
    ctx.post(FileStatusMsg{info, std::string(STATUS_PENDING), ""});
  } else {
    const std::string kept = kept_error_text(err);
    ctx.post(FileStatusMsg{info, std::string(STATUS_ERROR), kept.empty() ? "ffmpeg failed" : kept});
  }
}

}  // namespace qorconvert
