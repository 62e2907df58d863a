#include "qorconvert/engine/batch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/output_check.h"
#include "qorconvert/engine/reverse.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/sound_header.h"
#include "raster/image.h"
#include "text/case.h"
#include "text/numbers.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

void post_status(const BatchContext& ctx, const FileRef& info, std::string_view status, std::string note) {
  ctx.run.post(FileStatusMsg{info, std::string(status), std::move(note)});
}

// The file is done and `output` is what it wrote; `key` is the key matte written beside it, if any.
void post_done(const BatchContext& ctx, const FileRef& info, std::string note, const fs::path& output,
               std::optional<fs::path> key = std::nullopt, bool key_refused = false) {
  ctx.run.post(FileStatusMsg{info, std::string(STATUS_DONE), std::move(note), output.string(),
                             key ? std::optional(key->string()) : std::nullopt, key_refused});
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// What the intake's probe read of the file, when `src` is that file (a decode made for this run is
// another one).
SourceFacts facts_of(const FileInfo& info, const fs::path& src) {
  return src == fs::path(info.path) ? source_facts(info) : SourceFacts{};
}

// The command with the forward-pass options put just before its output path.
EncoderCommand with_before_output(EncoderCommand cmd, const std::vector<std::string>& extra) {
  cmd.insert(cmd.end() - 1, extra.begin(), extra.end());
  return cmd;
}

struct TempDir {
  fs::path dir;
  ~TempDir() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// The context for moving a finished output into place: a cancel that comes after the work is done
// does not throw the finished file away.
RunContext finished(const RunContext& ctx) {
  return RunContext{ctx.status_queue, nullptr, nullptr};
}

// Why a file's own output ends early, from the encoder's report ("" for a whole one).
using ShortMark = std::function<std::string(const EncoderProgress&)>;

// Moves the finished temporary `tmp` onto `out`. The file's own output (`own` given) has its entry
// written into the output record in the same step, with the mark `own` gives it.
void place_finished(const BatchContext& ctx, const FileRef& info, const fs::path& tmp, const fs::path& out,
                    const ShortMark& own, const EncoderProgress& report) {
  const auto place = [&](bool once) { _place_encoded(finished(ctx.run), tmp, out, once ? 1 : 40); };
  if (own && info && ctx.place_output) {
    ctx.place_output(info, out, own(report), place);
  } else {
    place(false);
  }
}

// Encodes `cmd` (whose last item is the temporary path) and moves the result onto `final_path`, the
// file's own output when `own` is given (see place_finished). Returns the run's result with the
// encoder's progress report; when nothing was put in place, its text is what the file shows
// (finished_run_error): a failed or cancelled run, a write the encoder could not finish (a full
// disk, whatever its exit code) or an output with nothing in it leaves nothing at the temporary
// name, and the file that stood at `final_path` stays. `frames`: a still's output frames, which
// measure its progress (it has no duration).
EncoderRunResult encode_then_place(const BatchContext& ctx, EncoderCommand cmd, const fs::path& final_path,
                                   const FileRef& info, double duration,
                                   std::pair<double, double> span = {0.0, 1.0}, const ShortMark& own = {},
                                   long long frames = 0) {
  // Beside the file that is replaced: a link's own file, which may lie on another file system.
  const fs::path tmp = partial_path(placement_target(final_path));
  cmd.back() = fs::absolute(tmp).string();
  EncoderRunResult r;
  try {
    r = _run_ffmpeg(ctx.run, cmd, info, duration, span, std::nullopt, frames);
    if (std::string why = finished_run_error(r, info && (duration > 0 || frames > 0), tmp, final_path);
        !why.empty()) {
      if (r.rc == 0) r.rc = 1;
      r.text = std::move(why);
    }
    if (r.rc == 0) {
      try {
        place_finished(ctx, info, tmp, final_path, own, r.progress);
      } catch (const std::exception& e) {
        r.rc = 1;
        r.text = failed_run_text(e.what(), tmp, final_path);
      }
    }
  } catch (...) {
    _discard_partial({tmp});
    throw;
  }
  if (r.rc != 0) _discard_partial({tmp});
  return r;
}

// Why ffmpeg would get no picture out of a still, in one line; "" when it may (what this program's
// reader cannot tell is left to the encoder, whose stall is watched).
std::string_view still_refusal(const fs::path& src) {
  if (raster::check_decode(src) == raster::DecodeCheck::damaged) return STILL_UNREADABLE;
  // The picture reader decodes a still as its name says, so other content (a GIF or a WebP saved
  // as ".png" or ".jpg") fails every frame and never ends. A file that does not open is left for
  // ffmpeg to name why.
  if (std::ifstream opens(src, std::ios::binary); opens) {
    const raster::ImageFormat named =
        lower_ext(src) == ".png" ? raster::ImageFormat::Png : raster::ImageFormat::Jpeg;
    if (raster::image_format(src) != named) return STILL_UNREADABLE;
  }
  // ffmpeg's JPEG decoder takes the baseline, extended, progressive and lossless processes alone.
  const std::optional<raster::ImageInfo> head = raster::read_image_info(src);
  if (head && head->format == raster::ImageFormat::Jpeg && (head->frame_marker < 0xC0 || head->frame_marker > 0xC3))
    return STILL_JPEG_PROCESS;
  return "";
}

// After a failed run: a source that ffmpeg cannot open at all gets the one line that says why,
// whatever the route printed around it; any other failure its encoder's words. An output that could
// not be written is not the source's fault: it is not probed for one.
void report_failed_run(const BatchContext& ctx, const FileRef& info, const fs::path& src, const std::string& err) {
  if (err != "cancelled" && !ctx.run.cancelled() && !is_write_failure(err))
    if (std::string why = source_open_error(ctx.settings.ffprobe_path, src); !why.empty()) {
      post_status(ctx, info, STATUS_ERROR, why);
      return;
    }
  _report_ffmpeg_fail(ctx.run, info, err);
}

// Forward pass into a temporary folder, then the frame-exact reversal onto `out_path` through its
// temporary name. On failure the returned result holds the text to report.
EncoderRunResult reverse_two_pass(const BatchContext& ctx, const fs::path& src, const fs::path& out_path,
                                  std::string_view fcodec, bool has_alpha, const FileOverrides& fwd_ov,
                                  bool pingpong, const FileRef& info, double duration, bool as_key,
                                  std::pair<double, double> span, const std::function<void()>& between,
                                  const ShortMark& own = {}) {
  TempDir tmp{make_temp_dir("qorconvert_")};
  // The intermediate takes the output's container, which is the one the codec is known to fit, and a
  // neutral name: the output's own may hold what the join list cannot (a line break).
  const fs::path fwd_tmp = tmp.dir / ("forward" + out_path.extension().string());
  const EncoderCommand cmd =
      with_before_output(_build_cmd(ctx.settings, src, fwd_tmp, fcodec, has_alpha, &fwd_ov, false,
                                    as_key ? info->duration : 0.0, as_key, facts_of(*info, src)),
                         FORWARD_PASS_ARGS);
  EncoderRunResult r = _run_ffmpeg(ctx.run, cmd, info, duration, span);
  if (std::string why = finished_run_error(r, info && duration > 0, fwd_tmp, fwd_tmp); !why.empty()) {
    if (r.rc == 0) r.rc = 1;
    r.text = std::move(why);
  }
  if (r.rc != 0) return r;
  if (between) between();
  const fs::path part = partial_path(placement_target(out_path));
  auto [ok, err] = _reverse_stream_copy(ctx.settings.ffmpeg_path, ctx.settings.ffprobe_path, fwd_tmp, part,
                                        pingpong, ctx.run.cancel);
  if (ok) {
    try {
      // The reversal keeps every frame the forward pass wrote: its report tells the output's length.
      place_finished(ctx, info, part, out_path, own, r.progress);
    } catch (const std::exception& e) {
      ok = false;
      err = e.what();
    }
  }
  if (!ok) {
    _discard_partial({part});
    return {1, err.empty() ? "ffmpeg failed" : err == "cancelled" ? err : failed_run_text(err, part, out_path)};
  }
  // The forward pass's report: the reversal keeps every frame it wrote.
  return {0, "", r.progress};
}

// A forward key-matte command turned round inside its own filter graph, for the encoders whose
// clips cannot be reversed by stream copy.
EncoderCommand key_reversed_in_graph(EncoderCommand cmd, bool pingpong) {
  // The out point limits the reading, as in the picture's own command: a limit of the output
  // would keep the end of the reversed clip.
  if (const auto in = std::find(cmd.begin(), cmd.end(), "-i");
      in != cmd.end() && cmd.end() - in >= 4 && *(in + 2) == "-t") {
    const std::string limit = *(in + 3);
    cmd.erase(in + 2, in + 4);
    const auto at = std::find(cmd.begin(), cmd.end(), "-i");
    cmd.insert(at, {"-t", limit});
  }
  const auto vf = std::find(cmd.begin(), cmd.end(), "-vf");
  if (vf == cmd.end() || vf + 1 == cmd.end()) return cmd;
  const std::string chain = *(vf + 1);
  if (!pingpong) {
    *(vf + 1) = chain + "," + std::string(REVERSE_STEP);
    return cmd;
  }
  *vf = "-filter_complex";
  *(vf + 1) = "[0:v]" + chain + "," + std::string(PINGPONG_GRAPH_TAIL);
  cmd.insert(vf + 2, {"-map", "[v]"});
  return cmd;
}

}  // namespace

fs::path key_companion_path(const fs::path& out_path) {
  return out_path.parent_path() / (out_path.stem().string() + "_key" + out_path.extension().string());
}

std::string key_matte_refusal(const BatchContext& ctx, const BatchItem& item, const fs::path& key_path) {
  const std::string name = key_path.filename().string();
  if (same_file(item.info->path, key_path) || (ctx.taken && ctx.taken->count(_norm_path(key_path))))
    return "key matte not written: " + name + " is another file of the list";
  std::error_code ec;
  if (!fs::exists(key_path, ec)) return "";
  // A forced conversion replaces the matte the output record says this program wrote there, never
  // a file of the user's own at that name.
  const std::optional<std::string>& ours = item.info->key_output;
  if (item.force && ours && !ours->empty() && same_file(*ours, key_path)) return "";
  return "key matte not written: " + name + " already exists";
}

std::string _write_extra_key(const BatchContext& ctx, const BatchItem& item, const fs::path& src,
                             const fs::path& out_path, std::string_view fcodec, double duration) {
  static const std::string failed = "key matte failed";
  // The note says why in one line: a full disk, the encoder's cause.
  const auto outcome = [](const EncoderRunResult& r) {
    if (r.rc == 0) return std::string();
    const std::string why = platform::last_error_line(r.text);
    return why.empty() ? failed : failed + ": " + why;
  };
  try {
    const fs::path key_path = key_companion_path(out_path);
    if (std::string refused = key_matte_refusal(ctx, item, key_path); !refused.empty()) return refused;
    const FileOverrides& ov = item.ov;
    const bool is_still =
        IMAGE_EXTENSIONS.count(lower_ext(src)) > 0 || AUDIO_EXTENSIONS.count(lower_ext(src)) > 0;
    const bool pingpong = ov.pingpong.value_or(false) && !is_still;
    const bool reverse = ov.reverse.value_or(false) && !is_still;
    if ((reverse || pingpong) && _one_pass_reverse(fcodec)) {
      FileOverrides fwd = ov;
      fwd.reverse.reset();
      fwd.pingpong.reset();
      const EncoderCommand cmd = key_reversed_in_graph(
          _build_cmd(ctx.settings, src, key_path, fcodec, false, &fwd, false, item.info->duration, true,
                     facts_of(*item.info, src)),
          pingpong);
      return outcome(encode_then_place(ctx, cmd, key_path, item.info, duration));
    }
    if (reverse || pingpong) {
      // The matte plays in step with its picture: rendered forwards, then reversed the same way.
      FileOverrides fwd = ov;
      fwd.reverse.reset();
      fwd.pingpong.reset();
      return outcome(reverse_two_pass(ctx, src, key_path, fcodec, false, fwd, pingpong, item.info, duration, true,
                                      {0.0, 1.0}, {}));
    }
    const EncoderCommand cmd =
        _build_cmd(ctx.settings, src, key_path, fcodec, false, &ov, false, item.info->duration, true,
                   facts_of(*item.info, src));
    const long long frames = IMAGE_EXTENSIONS.count(lower_ext(src)) ? _still_frames(ov) : 0;
    return outcome(encode_then_place(ctx, cmd, key_path, item.info, duration, {0.0, 1.0}, {}, frames));
  } catch (const std::exception&) {
    return failed;
  }
}

void _convert_one(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                  std::string_view dxv_alpha_mode) {
  const FileRef& info = item.info;
  const ConvertSettings& s = ctx.settings;
  const FileOverrides& ov = item.ov;
  const std::string rel = info->rel_path;
  fs::path src = info->path;
  fs::path out_path = item.out_path;
  const std::string src_codec = info->src_codec;
  const bool has_alpha = _effective_alpha(s, *info, ov);
  const std::string key_mode = _effective_key_mode(s, &ov);
  const std::string action = ov.action.value_or("");

  if (action == "copy" && !out_path.filename().empty()) out_path.replace_extension(src.extension());
  std::string fcodec = ov.codec && !ov.codec->empty() ? *ov.codec : std::string(codec);
  auto good_mode = [](std::string_view m) { return m == "alley" || m == "hap_alpha" || m == "ame"; };
  std::string alpha_mode = good_mode(ov.dxv_alpha.value_or("")) ? *ov.dxv_alpha : std::string(dxv_alpha_mode);
  if (fcodec == "dxv" && !good_mode(alpha_mode))
    alpha_mode = good_mode(s.dxv_alpha) ? s.dxv_alpha : "hap_alpha";

  // A sound file is its sound: one whose header gives its samples no width, or in which the probe
  // read no stream of sound, fails before any encoder (which would write noise, or stop on its own
  // stream map), whatever the codec; an older output stays. A copy takes its bytes as they are.
  const bool sound_file = AUDIO_EXTENSIONS.count(lower_ext(src)) > 0 && action != "copy";
  if (sound_file)
    if (const std::string_view why = sound_header_refusal(src); !why.empty()) {
      post_status(ctx, info, STATUS_ERROR, std::string(why));
      return;
    }
  const bool read_no_sound = sound_file && !info->has_audio && info->audio_codec;
  if ((fcodec == "wav" || read_no_sound) && !info->has_audio) {
    // A file that ffmpeg cannot open at all has no sound the probe could see either: that is an
    // error, not a file without sound.
    if (std::string why = source_open_error(s.ffprobe_path, src); !why.empty()) {
      post_status(ctx, info, STATUS_ERROR, why);
      return;
    }
    if (read_no_sound) {
      post_status(ctx, info, STATUS_ERROR, std::string(NO_SOUND_IN_FILE));
      return;
    }
    post_status(ctx, info, STATUS_SKIPPED, "No audio track — nothing to write to WAV.");
    return;
  }
  std::error_code ec;
  const bool exists = fs::exists(out_path, ec) && !ec;
  if (exists && !item.force) {
    info->_protected = true;
    // An output that stands without its entry (a batch killed before it recorded the file) is
    // recorded now: the message names it.
    ctx.run.post(FileStatusMsg{info, std::string(STATUS_SKIPPED),
                               "Output already exists — not overwritten: " + out_path.string(),
                               item.recorded ? std::nullopt : std::optional(out_path.string())});
    return;
  }
  if (same_file(src, out_path)) {
    post_status(ctx, info, STATUS_ERROR, std::string(OUTPUT_IS_SOURCE));
    return;
  }
  post_status(ctx, info, STATUS_CONVERTING, "→ " + rel);
  ctx.run.post(FileProgressMsg{info, 0.0});

  auto copy_route = [&](const std::string& done_note) {
    try {
      fs::create_directories(out_path.parent_path());
      post_status(ctx, info, STATUS_CONVERTING, "→ copying…  " + rel);
      _copy_with_progress(ctx.run, src, out_path, info);
      info->dxv_copied = true;
      post_done(ctx, info, done_note, out_path);
    } catch (const std::exception& e) {
      post_status(ctx, info, STATUS_ERROR, e.what());
    }
  };
  if (action != "convert" && (action == "copy" || _can_copy(s, *info, fcodec, has_alpha, ov))) {
    copy_route(action == "copy" ? "  (copied)" : "  (copied — already " + upper_ascii(src_codec) + ")");
    return;
  }
  if (src_codec == "notchlc" && fcodec == "notchlc" && action != "convert" && key_mode != "both" &&
      _copy_reason(s, *info, "notchlc", has_alpha, ov, false).empty()) {
    copy_route("  (copied — already NotchLC)");
    return;
  }
  if (src_codec == "notchlc" && fcodec != "notchlc" && s.notchlc_decode == "ame") {
    if (!ctx.ame.decode_notchlc) {
      post_status(ctx, info, STATUS_ERROR, std::string(MEDIA_ENCODER_MISSING));
      return;
    }
    const std::optional<fs::path> decoded = ctx.ame.decode_notchlc(item, src);
    if (!decoded) return;
    src = *decoded;
    info->_nlc_tmp = decoded->string();
  }

  // A still that the encoder cannot decode would hold it for good: the picture is read again for
  // every frame of its second, and each failed read starts the next.
  if (IMAGE_EXTENSIONS.count(lower_ext(src)))
    if (const std::string_view why = still_refusal(src); !why.empty()) {
      post_status(ctx, info, STATUS_ERROR, std::string(why));
      return;
    }

  info->_recode_reason.clear();
  std::string done_note;
  if (is_copyable_codec(src_codec)) {
    const std::string reason =
        action == "convert" ? "you chose Convert" : _copy_reason(s, *info, fcodec, has_alpha, ov);
    if (!reason.empty()) {
      done_note = "  · re-encoded, not copied: " + reason;
      info->_recode_reason = reason;
    }
  }
  bool dxv_ame = false;
  std::string note = "  OK";
  if (fcodec == "dxv" && has_alpha) {
    if (alpha_mode == "alley") {
      post_status(ctx, info, STATUS_MANUAL, "");
      return;
    }
    if (alpha_mode == "ame") dxv_ame = true;
    if (alpha_mode == "hap_alpha") fcodec = "hap", note = "  HAP α";
  } else if (fcodec == "hap_q") {
    note = has_alpha ? "  HAP α  (HAP Q has no alpha)" : "  OK";
  }
  note += done_note;
  fs::create_directories(out_path.parent_path());

  const std::string ext = lower_ext(src);
  const bool is_image = IMAGE_EXTENSIONS.count(ext) > 0;
  const bool is_audio = AUDIO_EXTENSIONS.count(ext) > 0;
  // A still, an audio source and a WAV target have no pictures to turn round.
  const bool directional = !is_image && !is_audio && fcodec != "wav";
  const bool reverse = ov.reverse.value_or(false) && directional;
  const bool pingpong = ov.pingpong.value_or(false) && directional;
  const double duration = is_image ? 0.0 : _effective_duration(*info, ov);
  const long long still_frames = is_image ? _still_frames(ov) : 0;
  const double d = info->duration;
  const bool want_extra_key = key_mode == "both" && has_alpha;
  // An in-point at or after the end leaves the encoder nothing to read: it still ends well and
  // writes a file without a single frame, which must not pass for a conversion.
  if (!is_image && std::isfinite(d) && d > 0) {
    const double fps = ov._fps_hint && *ov._fps_hint != 0.0 ? *ov._fps_hint : 25.0;
    if (const std::optional<double> ts = _parse_timecode(ov.trim_start, fps); ts && *ts >= d) {
      post_status(ctx, info, STATUS_ERROR,
                  "The trim in-point (" + text::format_fixed(*ts, 2) +
                      " s) is at or after the end of the clip (" + text::format_fixed(d, 2) +
                      " s): nothing to convert.");
      return;
    }
  }

  // An output that holds clearly less than the probed source asks for stays, and the file says so
  // with both figures instead of passing for a conversion; its record entry keeps the mark.
  auto mark = [&](int times) -> ShortMark {
    return [&, times](const EncoderProgress& p) {
      if (src != fs::path(info->path)) return std::string();
      return short_output_text(expected_length(*info, ov, fcodec, times), p);
    };
  };
  auto ends_early = [&](const EncoderRunResult& r, int times) {
    const std::string why = mark(times)(r.progress);
    if (why.empty()) return false;
    ctx.run.post(FileStatusMsg{info, std::string(STATUS_ERROR), why, out_path.string()});
    return true;
  };
  auto finish_done = [&](const std::string& done) {
    std::string n = done;
    std::optional<fs::path> key;
    bool refused = false;
    if (want_extra_key) {
      const std::string why = _write_extra_key(ctx, item, src, out_path, fcodec, duration);
      if (why.empty()) key = key_companion_path(out_path);
      refused = why.starts_with("key matte not written");
      if (!why.empty()) n += "  · " + why;
    }
    post_done(ctx, info, n, out_path, key, refused);
  };

  if (fcodec.starts_with("ame:")) {
    const std::string id = fcodec.substr(4);
    if (!ctx.ame.custom_exists || !ctx.ame.encode_custom) {
      post_status(ctx, info, STATUS_ERROR, std::string(MEDIA_ENCODER_MISSING));
    } else if (!ctx.ame.custom_exists(id)) {
      post_status(ctx, info, STATUS_ERROR, "Unknown AME codec — recreate it in AME settings.");
    } else {
      ctx.ame.encode_custom(item, src, out_path, duration, has_alpha, id);
    }
    return;
  }
  if (fcodec == "notchlc") {
    if (key_mode == "key" && !has_alpha) {
      post_status(ctx, info, STATUS_SKIPPED, "No alpha channel — no key to render");
    } else if (!ctx.ame.encode_notchlc) {
      post_status(ctx, info, STATUS_ERROR, std::string(MEDIA_ENCODER_MISSING));
    } else if (key_mode == "key") {
      ctx.ame.encode_notchlc(item, src, out_path, duration, has_alpha, true, false);
    } else {
      ctx.ame.encode_notchlc(item, src, out_path, duration, has_alpha, false, false);
      const fs::path key_path = key_companion_path(out_path);
      if (key_mode == "both" && has_alpha && key_matte_refusal(ctx, item, key_path).empty())
        ctx.ame.encode_notchlc(item, src, key_path, duration, has_alpha, true, true);
    }
    return;
  }
  if (dxv_ame) {
    if (!ctx.ame.encode_dxv_alpha)
      post_status(ctx, info, STATUS_ERROR, std::string(MEDIA_ENCODER_MISSING));
    else
      ctx.ame.encode_dxv_alpha(item, src, out_path, duration, has_alpha);
    return;
  }
  if (key_mode == "key") {
    if (!has_alpha) {
      post_status(ctx, info, STATUS_SKIPPED, "No alpha channel — no key to render");
      return;
    }
    const EncoderCommand cmd = _build_cmd(s, src, out_path, fcodec, false, &ov, false, d, true, facts_of(*info, src));
    const EncoderRunResult r = encode_then_place(ctx, cmd, out_path, info, duration, {0.0, 1.0}, mark(1), still_frames);
    if (r.rc == 0) {
      if (!ends_early(r, 1)) post_done(ctx, info, "  key", out_path);
    } else {
      report_failed_run(ctx, info, src, r.text);
    }
    return;
  }
  if ((reverse || pingpong) && _one_pass_reverse(fcodec)) {
    const EncoderCommand cmd =
        _build_cmd(s, src, out_path, fcodec, has_alpha, &ov, false, d, false, facts_of(*info, src));
    const EncoderRunResult r = encode_then_place(ctx, cmd, out_path, info, duration, {0.0, 1.0}, mark(pingpong ? 2 : 1));
    if (r.rc == 0) {
      if (!ends_early(r, pingpong ? 2 : 1)) finish_done(pingpong ? "  ↔ pingpong" : "  ↩ reverse");
    } else {
      report_failed_run(ctx, info, src, r.text);
    }
    return;
  }
  if (reverse || pingpong) {
    FileOverrides fwd_ov = ov;
    fwd_ov.reverse.reset();
    fwd_ov.pingpong.reset();
    post_status(ctx, info, STATUS_CONVERTING, "→ 1/2 converting…  " + rel);
    const EncoderRunResult r = reverse_two_pass(
        ctx, src, out_path, fcodec, has_alpha, fwd_ov, pingpong, info, duration, false, {0.0, 0.75}, [&] {
          post_status(ctx, info, STATUS_CONVERTING, "→ 2/2 reversing…  " + rel);
          ctx.run.post(FileProgressMsg{info, 0.78});
        },
        mark(1));
    if (r.rc == 0) {
      if (!ends_early(r, 1)) finish_done(pingpong ? "  ↔ pingpong" : "  ↩ reverse");
    } else {
      report_failed_run(ctx, info, src, r.text);
    }
    return;
  }
  SourceFacts facts = facts_of(*info, src);
  if (!facts.audio_codec && ctx.source_audio && src == fs::path(info->path))
    facts.audio_codec = ctx.source_audio->get(info->path);
  const EncoderCommand cmd = _build_cmd(s, src, out_path, fcodec, has_alpha, &ov, std::nullopt, d, false, facts);
  const EncoderRunResult r = encode_then_place(ctx, cmd, out_path, info, duration, {0.0, 1.0}, mark(1), still_frames);
  if (r.rc == 0) {
    if (!ends_early(r, 1)) finish_done(note);
  } else {
    report_failed_run(ctx, info, src, r.text);
  }
}

namespace {

// Guards every change of a _batch_turn, so a group of files is withdrawn as one step.
std::mutex& turn_mutex() {
  static std::mutex m;
  return m;
}

// Ends the file's turn however its work ends.
struct TurnGuard {
  FileInfo& f;
  ~TurnGuard() { end_turn(f); }
};

}  // namespace

void queue_for_batch(const std::vector<BatchItem>& items) {
  std::lock_guard lock(turn_mutex());
  for (const BatchItem& item : items)
    item.info->_batch_turn.set(BatchTurn::State::free);
}

bool take_turn(FileInfo& f) {
  std::lock_guard lock(turn_mutex());
  if (f._batch_turn.get() == BatchTurn::State::withdrawn) return false;
  f._batch_turn.set(BatchTurn::State::running);
  return true;
}

void end_turn(FileInfo& f) {
  std::lock_guard lock(turn_mutex());
  f._batch_turn.set(BatchTurn::State::ended);
}

bool withdraw_from_batch(const std::vector<FileRef>& infos, bool all_or_none) {
  std::lock_guard lock(turn_mutex());
  auto running = [](const FileRef& f) { return f->_batch_turn.get() == BatchTurn::State::running; };
  if (all_or_none && std::any_of(infos.begin(), infos.end(), running)) return false;
  for (const FileRef& f : infos)
    if (f->_batch_turn.get() == BatchTurn::State::free) f->_batch_turn.set(BatchTurn::State::withdrawn);
  return true;
}

void requeue_in_batch(const std::vector<FileRef>& infos) {
  std::lock_guard lock(turn_mutex());
  for (const FileRef& f : infos)
    if (f->_batch_turn.get() == BatchTurn::State::withdrawn) f->_batch_turn.set(BatchTurn::State::free);
}

void _task(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
           std::string_view dxv_alpha_mode) {
  if (ctx.run.cancelled()) return;
  // A file that left the list or was marked Skip while it waited is not converted.
  if (!take_turn(*item.info)) return;
  const TurnGuard turn{*item.info};
  try {
    _convert_one(ctx, item, codec, dxv_alpha_mode);
  } catch (const std::exception& e) {
    post_status(ctx, item.info, STATUS_ERROR, e.what());
  } catch (...) {
    post_status(ctx, item.info, STATUS_ERROR, "");
  }
  const std::string nlc = std::exchange(item.info->_nlc_tmp, std::string());
  if (!nlc.empty()) {
    _safe_unlink(fs::path(nlc));
    std::error_code ec;
    const fs::path folder = fs::path(nlc).parent_path();
    if (folder.filename().string().starts_with("qorconv_nlc_")) fs::remove_all(folder, ec);
  }
}

bool _file_uses_ame(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                    std::string_view dxv_alpha_mode) {
  const FileOverrides& ov = item.ov;
  const std::string fcodec = ov.codec && !ov.codec->empty() ? *ov.codec : std::string(codec);
  const std::string& src_codec = item.info->src_codec;
  if (src_codec == "notchlc" && fcodec != "notchlc" && ctx.settings.notchlc_decode == "ame") return true;
  if (fcodec == "notchlc") return true;
  if (fcodec.starts_with("ame:")) return true;
  if (fcodec != "dxv") return false;
  auto good = [](std::string_view m) { return m == "alley" || m == "hap_alpha" || m == "ame"; };
  std::string mode = "hap_alpha";
  // The file's own choice is held here: a view of value_or's temporary would outlive it in the loop.
  const std::string own_mode = ov.dxv_alpha.value_or("");
  for (std::string_view cand :
       {std::string_view(own_mode), dxv_alpha_mode, std::string_view(ctx.settings.dxv_alpha)})
    if (good(cand)) {
      mode = std::string(cand);
      break;
    }
  if (mode != "ame") return false;
  return _effective_alpha(ctx.settings, *item.info, ov);
}

SourceAudioCodecs::SourceAudioCodecs(ConvertSettings s, std::vector<std::string> paths)
    : settings_(std::move(s)) {
  for (std::string& p : paths)
    entries_.push_back({std::move(p)});
}

SourceAudioCodecs::~SourceAudioCodecs() {
  for (std::thread& t : helpers_)
    if (t.joinable()) t.join();
}

void SourceAudioCodecs::start(int threads, const platform::CancelToken* cancel) {
  cancel_ = cancel;
  const int n = std::min<int>(std::max(1, threads), static_cast<int>(entries_.size()));
  for (int i = 0; i < n; ++i)
    helpers_.emplace_back([this] {
      while (const std::optional<std::size_t> k = claim_next())
        read_entry(*k);
    });
}

std::optional<std::size_t> SourceAudioCodecs::claim_next() {
  std::lock_guard lock(mutex_);
  if (cancel_ && cancel_->cancelled()) return std::nullopt;
  while (next_ < entries_.size() && entries_[next_].state != State::waiting)
    ++next_;
  if (next_ == entries_.size()) return std::nullopt;
  entries_[next_].state = State::reading;
  return next_++;
}

void SourceAudioCodecs::read_entry(std::size_t i) {
  // The path never changes once the table is made, so it is read without the lock.
  const std::string& path = entries_[i].path;
  std::string codec;
  try {
    // A pipe or a device could hold ffprobe until its other end acts.
    if (!is_special_file(path)) codec = _source_audio_codec(settings_, path);
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lock(mutex_);
    entries_[i].codec = std::move(codec);
    entries_[i].state = State::read;
  }
  read_cv_.notify_all();
}

std::optional<std::string> SourceAudioCodecs::get(const std::string& path) {
  std::unique_lock lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
  if (it == entries_.end()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(it - entries_.begin());
  if (entries_[i].state == State::waiting) {
    entries_[i].state = State::reading;
    lock.unlock();
    read_entry(i);
    lock.lock();
  }
  read_cv_.wait(lock, [&] { return entries_[i].state == State::read; });
  return entries_[i].codec;
}

namespace {

// Runs `work` on every item with at most `workers` threads of `threads`, first come first served. A
// worker that cannot be started leaves its share to the others (and the batch thread's last round).
template <class Work>
void start_pool(std::vector<std::thread>& threads, const std::vector<const BatchItem*>& items, int workers,
                std::shared_ptr<std::atomic<std::size_t>> next, Work work) {
  const int n = std::max(1, std::min<int>(workers, static_cast<int>(items.size())));
  for (int i = 0; i < n; ++i) {
    try {
      threads.emplace_back([&items, next, work] {
        for (std::size_t k; (k = next->fetch_add(1)) < items.size();)
          work(*items[k]);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
}

}  // namespace

void _convert_thread(BatchContext ctx, std::vector<BatchItem> files, std::string codec,
                     std::string dxv_alpha_mode, int jobs) {
  ctx.run.post(ConvertStartMsg{static_cast<long long>(files.size())});
  if (ctx.ame.sweep_leftovers) ctx.ame.sweep_leftovers();
  const int ame_jobs = parse_ame_jobs(ctx.settings.ame_jobs, jobs);
  if (ctx.settings.encoder_threads <= 0) ctx.settings.encoder_threads = batch_encoder_threads(jobs);
  // The caller may give the semaphore, so routes built before the start (Media Encoder) share it.
  EncoderSemaphore own(std::max(1, std::min(jobs, 64)));
  if (!ctx.run.sem) ctx.run.sem = &own;
  std::vector<const BatchItem*> cpu_files, ame_files;
  for (const BatchItem& item : files) {
    bool uses = false;
    try {
      uses = _file_uses_ame(ctx, item, codec, dxv_alpha_mode);
    } catch (...) {
    }
    (uses ? ame_files : cpu_files).push_back(&item);
  }
  // Sources whose records lack their audio codec are read beside the encodes, ahead of their turns.
  std::vector<std::string> unread;
  for (const BatchItem* item : cpu_files) {
    const FileOverrides& ov = item->ov;
    const std::string fcodec = ov.codec && !ov.codec->empty() ? *ov.codec : codec;
    if (!item->info->audio_codec && _may_copy_audio(ctx.settings, item->info->path, &ov, fcodec))
      unread.push_back(item->info->path);
  }
  if (!unread.empty()) {
    ctx.source_audio = std::make_shared<SourceAudioCodecs>(ctx.settings, std::move(unread));
    try {
      ctx.source_audio->start(jobs, ctx.run.cancel);
    } catch (const std::system_error&) {
      // Fewer helpers: a job reads a source no helper has reached itself.
    }
  }
  platform::set_thread_execution_state(platform::ES_CONTINUOUS | platform::ES_SYSTEM_REQUIRED);
  auto work = [&ctx, &codec, &dxv_alpha_mode](const BatchItem& item) {
    _task(ctx, item, codec, dxv_alpha_mode);
  };
  try {
    if (std::max(jobs, ame_jobs) <= 1) {
      for (const BatchItem& item : files)
        work(item);
    } else {
      std::vector<std::thread> threads;
      if (!cpu_files.empty())
        start_pool(threads, cpu_files, std::max(1, jobs), std::make_shared<std::atomic<std::size_t>>(0), work);
      if (!ame_files.empty())
        start_pool(threads, ame_files, std::max(1, ame_jobs), std::make_shared<std::atomic<std::size_t>>(0), work);
      for (std::thread& t : threads)
        t.join();
    }
    // A file that no worker came to has its turn here (no worker could be started, or a Skip was
    // taken back after its turn had passed): the batch ends once every file has had one.
    for (const BatchItem& item : files)
      if (!ctx.run.cancelled() && item.info->_batch_turn.get() == BatchTurn::State::free) work(item);
  } catch (...) {
  }
  platform::set_thread_execution_state(platform::ES_CONTINUOUS);
  ctx.source_audio.reset();
  ctx.run.sem = nullptr;
  ctx.run.post(ConvertDoneMsg{});
}

fs::path _copy_only_dest(const fs::path& conversion_out, const fs::path& src) {
  if (conversion_out.filename().empty()) return conversion_out;
  fs::path out = conversion_out;
  out.replace_extension(src.extension());
  return out;
}

void _copy_only_thread(const BatchContext& ctx, const std::vector<BatchItem>& files) {
  ctx.run.post(ConvertStartMsg{static_cast<long long>(files.size())});
  // Two files of one run with one destination would overwrite each other: the later one is refused.
  std::set<std::string> claimed;
  for (const BatchItem& item : files) {
    if (ctx.run.cancelled()) break;
    const FileRef& info = item.info;
    if (!take_turn(*info)) continue;
    const TurnGuard turn{*info};
    try {
      const fs::path& dst = item.out_path;
      if (dst.empty()) throw std::runtime_error("No output path for this file");
      if (!claimed.insert(text::lower(_norm_path(dst))).second)
        throw std::runtime_error("Another file of this run is copied to " + dst.string());
      fs::create_directories(dst.parent_path());
      post_status(ctx, info, STATUS_CONVERTING, "→ copying…  " + info->rel_path);
      _copy_with_progress(ctx.run, info->path, dst, info);
      info->dxv_copied = true;
      post_done(ctx, info, "  (copied — no convert)", dst);
    } catch (const std::exception& e) {
      post_status(ctx, info, STATUS_ERROR, e.what());
    }
  }
  ctx.run.post(ConvertDoneMsg{});
}

// ---- Batch start ----

// A count beyond 64 bits is still a count: it clamps as any large one does.
int parse_jobs(std::string_view t) {
  const std::optional<long long> n = text::parse_int_saturated(t);
  if (!n) return 2;
  return static_cast<int>(std::clamp(*n, 1LL, 8LL));
}

int batch_encoder_threads(int jobs) {
  const int cores = static_cast<int>(platform::usable_cores()), n = std::max(1, jobs);
  return std::max(1, (cores + n - 1) / n);
}

int parse_ame_jobs(std::string_view t, int jobs) {
  const std::optional<long long> n = text::parse_int_saturated(t);
  if (!n) return jobs;
  return static_cast<int>(std::clamp(*n, 1LL, 512LL));
}

SelectionSplit split_selection(const std::vector<FileRef>& sel, const std::function<bool(const FileInfo&)>& has_output) {
  SelectionSplit out;
  for (const FileRef& f : sel) {
    if (f->status == STATUS_DONE || f->status == STATUS_SKIPPED) {
      out.already.push_back(f);
    } else if (f->status == STATUS_PENDING || f->status == STATUS_ERROR) {
      (has_output && has_output(*f) ? out.already : out.pending).push_back(f);
    }
  }
  return out;
}

std::string reconvert_question(std::size_t already, std::size_t selected, bool selection) {
  return std::to_string(already) + " of the " + std::to_string(selected) + (selection ? " selected" : "") +
         " file(s) already have output.\n\nConvert those again as well?";
}

std::string clash_question(const std::vector<std::string>& clashes) {
  std::string t = "These files would end up as the same output file:\n\n";
  for (std::size_t i = 0; i < clashes.size() && i < 6; ++i)
    t += clashes[i] + "\n";
  if (clashes.size() > 6) t += "…and " + std::to_string(clashes.size() - 6) + " more\n";
  return t +
         "\nGive them unique names automatically and continue?\n"
         "(No = stop, so you can set a name, suffix or folder yourself)";
}

std::string renamed_line(const std::vector<std::pair<std::string, std::string>>& changed) {
  std::string names;
  for (std::size_t i = 0; i < changed.size() && i < 3; ++i)
    names += (i ? ", " : "") + changed[i].second;
  if (changed.size() > 3) names += " …";
  return "Renamed " + std::to_string(changed.size()) + " file(s): " + names;
}

// ---- Clashes ----

namespace {

std::string source_ext(const FileInfo& f) {
  return text::lower(fs::path(f.path).extension().string());
}

std::optional<std::string> key_of(const OutPathFn& out_path, const FileInfo& f) {
  try {
    return text::lower(out_path(f).string());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> _auto_resolve_clashes(
    const std::vector<FileRef>& files, bool inherent_only, const OutPathFn& out_path,
    const LockedFn& is_locked, const std::function<void(const FileRef&)>& repaint) {
  std::set<const FileInfo*> locked;
  for (const FileRef& f : files) {
    bool l = false;
    try {
      l = is_locked && is_locked(*f);
    } catch (...) {
    }
    if (l) locked.insert(f.get());
  }
  // The tails before this run, so that a file whose tail goes (or changes) gets its row repainted
  // too: its conflict mark would otherwise stay after the clash is gone.
  std::map<const FileInfo*, std::optional<std::string>> before;
  for (const FileRef& f : files) {
    if (locked.count(f.get())) continue;
    before.emplace(f.get(), f->overrides.out_dedup);
    f->overrides.out_dedup.reset();
  }
  std::set<const FileInfo*> repainted;
  std::vector<FileRef> order = files;
  auto claim = [&](const FileRef& f) {
    return std::make_tuple(locked.count(f.get()) ? 0 : 1, IMAGE_EXTENSIONS.count(source_ext(*f)) ? 0 : 1,
                           text::lower(f->rel_path));
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const FileRef& a, const FileRef& b) { return claim(a) < claim(b); });
  std::map<std::string, const FileInfo*> seen;
  std::vector<std::pair<std::string, std::string>> changed;
  for (const FileRef& f : order) {
    const std::optional<std::string> key = key_of(out_path, *f);
    if (!key) continue;
    auto holder = seen.find(*key);
    if (holder == seen.end()) {
      seen.emplace(*key, f.get());
      continue;
    }
    if (locked.count(f.get())) continue;
    if (inherent_only && source_ext(*holder->second) == source_ext(*f)) continue;
    std::string ext = source_ext(*f);
    ext.erase(0, ext.find_first_not_of('.'));
    std::vector<std::string> tails = {"_" + ext};
    for (int i = 2; i <= 99; ++i)
      tails.push_back("_" + std::to_string(i));
    for (const std::string& tail : tails) {
      f->overrides.out_dedup = tail;
      const fs::path p = out_path(*f);
      const std::string k = text::lower(p.string());
      if (seen.count(k)) continue;
      seen.emplace(k, f.get());
      changed.emplace_back(f->rel_path, p.filename().string());
      break;
    }
    if (repaint) repaint(f);
    repainted.insert(f.get());
  }
  if (repaint)
    for (const FileRef& f : files)
      if (const auto it = before.find(f.get());
          it != before.end() && !repainted.count(f.get()) && it->second != f->overrides.out_dedup) {
        repainted.insert(f.get());
        repaint(f);
      }
  return changed;
}

std::vector<std::string> _find_output_clashes(const std::vector<FileRef>& files, const OutPathFn& out_path) {
  std::map<std::string, std::string> first;
  std::vector<std::string> clashes;
  for (const FileRef& f : files) {
    const std::optional<std::string> key = key_of(out_path, *f);
    if (!key) continue;
    auto [it, fresh] = first.emplace(*key, f->rel_path);
    if (!fresh) clashes.push_back(it->second + "  +  " + f->rel_path);
  }
  return clashes;
}

}  // namespace qorconvert
