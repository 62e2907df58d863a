#include "qorconvert/engine/output_check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/media/probe.h"
#include "text/numbers.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// How every failure to write an output begins.
constexpr std::string_view kCannotWrite = "Cannot write ";

bool full_disk_errno(int err) {
  return err == ENOSPC || err == EDQUOT;
}

// "Cannot write <out>: the disk is full (<why>)", or "Cannot write <out>: <why>".
std::string cannot_write(const fs::path& out, const std::string& why, bool disk_full) {
  const std::string said = why.empty() ? std::string("the encoder could not write it") : why;
  if (disk_full) return std::string(kCannotWrite) + out.string() + ": the disk is full (" + said + ")";
  return std::string(kCannotWrite) + out.string() + ": " + said;
}

}  // namespace

std::string failed_run_text(std::string_view err, const fs::path& tmp, const fs::path& out) {
  std::vector<std::string> names;  // the temporary as the run may have written it
  if (!tmp.empty()) {
    std::error_code ec;
    const fs::path abs = fs::absolute(tmp, ec);
    if (!ec) names.push_back(abs.string());
    names.push_back(tmp.string());
  }
  std::string text;
  for (std::size_t from = 0; from < err.size();) {
    std::size_t nl = err.find('\n', from);
    if (nl == std::string_view::npos) nl = err.size();
    std::string line = platform::drop_ffmpeg_context(err.substr(from, nl - from));
    // "<output>: Permission denied" is how ffmpeg says it cannot open the file it writes.
    for (const std::string& n : names)
      if (line.starts_with(n + ": ")) {
        line = std::string(kCannotWrite) + out.string() + line.substr(n.size());
        break;
      }
    for (const std::string& n : names)
      replace_all(line, n, out.string());
    if (!tmp.empty()) replace_all(line, tmp.filename().string(), out.filename().string());
    text += line;
    if (nl < err.size()) text += '\n';
    from = nl + 1;
  }
  return text;
}

std::string write_failure_text(const fs::path& out, int err) {
  return cannot_write(out, std::strerror(err), full_disk_errno(err));
}

bool is_write_failure(std::string_view text) {
  return text.starts_with(kCannotWrite);
}

std::string finished_run_error(const EncoderRunResult& r, bool tracked, const fs::path& tmp, const fs::path& out) {
  if (r.rc == -1 && (r.text == "cancelled" || r.text == "timeout")) return r.text;
  // A failed exit leaves nothing to read back: only its words are judged.
  const platform::EncoderEnd end = platform::read_encoder_end(r.rc, r.text, r.rc == 0 ? tmp : fs::path());
  using Cause = platform::EncoderEnd::Cause;
  switch (end.cause) {
    case Cause::none: {
      // ffmpeg ends well on a source whose sound or picture it reads as nothing (an AIFF of 0 bits a
      // sample gave a WAV of its header alone): such an output is no conversion.
      const EncoderProgress& p = r.progress;
      if (tracked && p.reported() && p.frames.value_or(0) <= 0 && p.out_time.value_or(0.0) <= 0.0)
        return std::string(EMPTY_OUTPUT);
      return "";
    }
    case Cause::write_error:
    case Cause::unfinished_output:
      return cannot_write(out, end.reason, end.disk_full);
    case Cause::exit_code:
      break;
  }
  if (end.disk_full) return cannot_write(out, end.reason, true);
  if (r.text.find("Empty output on stream") != std::string::npos) return std::string(NO_SOUND_OUTPUT);
  std::string words = failed_run_text(r.text, tmp, out);
  return words.empty() ? end.reason : words;
}

ExpectedLength expected_length(const FileInfo& info, const FileOverrides& ov, std::string_view codec, int times) {
  ExpectedLength want;
  const double d = info.duration;
  if (!std::isfinite(d) || !(d > 0)) return want;
  const double hint = ov._fps_hint && *ov._fps_hint > 0 ? *ov._fps_hint : info.frame_rate.value_or(25.0);
  const double ts = std::max(0.0, _parse_timecode(ov.trim_start, hint).value_or(0.0));
  const std::optional<double> te = _parse_timecode(ov.trim_end, hint);
  // An out point at or before the in point sets no limit; one past the end reads to the end.
  const double end = te && *te > ts ? std::min(*te, d) : d;
  double seconds = std::max(0.0, end - ts);
  const double speed = ov.speed.value_or(1.0);
  if (std::isfinite(speed) && speed > 0) seconds /= speed;
  seconds *= std::max(1, times);
  const std::string ext = lower_ext(info.path);
  if (info.frame_rate && codec != "wav" && !AUDIO_EXTENSIONS.count(ext) && !IMAGE_EXTENSIONS.count(ext)) {
    double rate = *info.frame_rate;
    if (ov.fps)
      if (const std::optional<double> typed = text::parse_float(*ov.fps); typed && std::isfinite(*typed) && *typed > 0)
        rate = *typed;
    want.frames = std::llround(seconds * rate);
    want.seconds = seconds;
  } else if (AUDIO_EXTENSIONS.count(ext)) {
    want.seconds = seconds;
    want.sound_only = true;
  }
  return want;
}

std::string short_output_text(const ExpectedLength& want, const EncoderProgress& got) {
  const auto time_short = [&] {
    return want.seconds && got.out_time && *got.out_time < *want.seconds * 0.9 && *want.seconds - *got.out_time >= 0.1;
  };
  if (want.frames && got.frames) {
    const long long w = *want.frames, g = *got.frames;
    if (g < w * 9 / 10 && w - g >= 3 && (!got.out_time || time_short()))
      return std::to_string(g) + " of " + std::to_string(w) + " frames: the source ends early";
    return "";
  }
  if (want.sound_only && time_short())
    return text::format_fixed(*got.out_time, 2) + " of " + text::format_fixed(*want.seconds, 2) +
           " s: the source ends early";
  return "";
}

bool source_ends_early(std::string_view ffprobe_path, const FileInfo& info) {
  const ExpectedLength want = expected_length(info, info.overrides, info._recorded_codec);
  if (!want.frames && !want.sound_only) return true;
  const std::optional<double> readable = readable_length(ffprobe_path, info.path, !want.sound_only);
  if (!readable) return true;
  // What a conversion of the source as far as it reads would give, as its report would say it.
  FileInfo as_read = info;
  as_read.duration = std::min(info.duration, *readable);
  const ExpectedLength got = expected_length(as_read, info.overrides, info._recorded_codec);
  EncoderProgress report;
  report.frames = got.frames.value_or(0);
  report.out_time = got.seconds.value_or(0.0);
  if (!want.frames) report.frames.reset();
  return !short_output_text(want, report).empty();
}

}  // namespace qorconvert
