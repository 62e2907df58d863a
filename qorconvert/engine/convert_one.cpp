#include "qorconvert/engine/convert_one.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/output_check.h"
#include "qorconvert/engine/reverse.h"
#include "qorconvert/engine/source_audio.h"
#include "qorconvert/media/probe.h"
#include "text/numbers.h"

namespace qorconvert {

namespace fs = std::filesystem;

void post_file_status(const BatchContext& ctx, const FileRef& info, std::string_view status, std::string note) {
  ctx.run.post(FileStatusMsg{info, std::string(status), std::move(note)});
}

void post_file_done(const BatchContext& ctx, const FileRef& info, std::string note, const fs::path& output,
                    std::optional<fs::path> key, bool key_refused) {
  ctx.run.post(FileStatusMsg{info, std::string(STATUS_DONE), std::move(note), output.string(),
                             key ? std::optional(key->string()) : std::nullopt, key_refused});
}

namespace {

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

// After a failed run: a source that ffmpeg cannot open at all, or a still its decoder gives no
// picture of, gets the one line that says why, whatever the route printed around it; any other
// failure its encoder's words. An output that could not be written is not the source's fault: it is
// not probed for one.
void report_failed_run(const BatchContext& ctx, const FileRef& info, const fs::path& src, const std::string& err) {
  if (err != "cancelled" && !ctx.run.cancelled() && !is_write_failure(err)) {
    std::string why = source_open_error(ctx.settings.ffprobe_path, src);
    // A decoder that refuses the still ends its run at once: one stopped for making no progress
    // was not refused.
    if (why.empty() && IMAGE_EXTENSIONS.count(lower_ext(src)) && !err.ends_with(stall_note(ctx.run.stall_limit)))
      why = still_decoder_refusal(ctx.settings.ffmpeg_path, src, ctx.run.cancel);
    if (!why.empty()) {
      post_file_status(ctx, info, STATUS_ERROR, why);
      return;
    }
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

namespace {

// One file's conversion as it goes: what the batch froze for it, the route it takes and what its
// steps found.
struct OneFile {
  const BatchContext& ctx;
  const BatchItem& item;
  const FileRef& info;
  const ConvertSettings& s;
  const FileOverrides& ov;
  fs::path src, out_path;  // the source (a Media Encoder decode once one is made) and the output
  std::string rel, src_codec;  // as the batch started
  std::string fcodec, alpha_mode, key_mode, action;
  bool has_alpha = false;
  // What the encode routes need, set by plan_encode.
  std::string note = "  OK";  // the note of a Done
  bool dxv_ame = false, is_image = false, reverse = false, pingpong = false, want_extra_key = false;
  double duration = 0.0, d = 0.0;  // the length the output should have; the probed one
  long long still_frames = 0;
};

// The file's codec, its DXV alpha route and its output path, as its own settings and the batch's give them.
OneFile begin_file(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                   std::string_view dxv_alpha_mode) {
  OneFile f{ctx, item, item.info, ctx.settings, item.ov, item.info->path, item.out_path, item.info->rel_path,
            item.info->src_codec};
  const ConvertSettings& s = f.s;
  const FileOverrides& ov = f.ov;
  f.has_alpha = _effective_alpha(s, *f.info, ov);
  f.key_mode = _effective_key_mode(s, &ov);
  f.action = ov.action.value_or("");
  if (f.action == "copy" && !f.out_path.filename().empty()) f.out_path.replace_extension(f.src.extension());
  f.fcodec = ov.codec && !ov.codec->empty() ? *ov.codec : std::string(codec);
  auto good_mode = [](std::string_view m) { return m == "alley" || m == "hap_alpha" || m == "ame"; };
  f.alpha_mode = good_mode(ov.dxv_alpha.value_or("")) ? *ov.dxv_alpha : std::string(dxv_alpha_mode);
  if (f.fcodec == "dxv" && !good_mode(f.alpha_mode))
    f.alpha_mode = good_mode(s.dxv_alpha) ? s.dxv_alpha : "hap_alpha";
  return f;
}

// Whether the file ends before any route: a source no route takes (source_refusal; an older output
// stays), an output that exists and is not to be replaced, or an output that is the source itself.
bool ends_before_routes(const OneFile& f) {
  if (const std::optional<SourceRefusal> no = source_refusal(f.s.ffprobe_path, *f.info, f.src, f.fcodec, f.action)) {
    post_file_status(f.ctx, f.info, no->status, no->note);
    return true;
  }
  std::error_code ec;
  if (fs::exists(f.out_path, ec) && !ec && !f.item.force) {
    f.info->_protected = true;
    // An output that stands without its entry (a batch killed before it recorded the file) is
    // recorded now: the message names it.
    f.ctx.run.post(FileStatusMsg{f.info, std::string(STATUS_SKIPPED),
                                 "Output already exists — not overwritten: " + f.out_path.string(),
                                 f.item.recorded ? std::nullopt : std::optional(f.out_path.string())});
    return true;
  }
  if (same_file(f.src, f.out_path)) {
    post_file_status(f.ctx, f.info, STATUS_ERROR, std::string(OUTPUT_IS_SOURCE));
    return true;
  }
  return false;
}

void copy_file(const OneFile& f, const std::string& done_note) {
  try {
    fs::create_directories(f.out_path.parent_path());
    post_file_status(f.ctx, f.info, STATUS_CONVERTING, "→ copying…  " + f.rel);
    _copy_with_progress(f.ctx.run, f.src, f.out_path, f.info);
    f.info->dxv_copied = true;
    post_file_done(f.ctx, f.info, done_note, f.out_path);
  } catch (const std::exception& e) {
    post_file_status(f.ctx, f.info, STATUS_ERROR, e.what());
  }
}

// Whether the file is copied as it is: asked to be, already in the codec asked for, or a NotchLC
// source for a NotchLC output that needs no change.
bool copied(const OneFile& f) {
  const std::string& src_codec = f.src_codec;
  if (f.action != "convert" &&
      (f.action == "copy" || _can_copy(f.s, *f.info, f.fcodec, f.has_alpha, f.ov))) {
    copy_file(f, f.action == "copy" ? "  (copied)" : "  (copied — already " + upper_ascii(src_codec) + ")");
    return true;
  }
  if (src_codec == "notchlc" && f.fcodec == "notchlc" && f.action != "convert" && f.key_mode != "both" &&
      _copy_reason(f.s, *f.info, "notchlc", f.has_alpha, f.ov, false).empty()) {
    copy_file(f, "  (copied — already NotchLC)");
    return true;
  }
  return false;
}

// A NotchLC source for another codec, decoded by Media Encoder when the settings say so: the decode
// becomes the source. False when the file ended there (the route reported it).
bool decoded_for_encoding(OneFile& f) {
  if (f.src_codec != "notchlc" || f.fcodec == "notchlc" || f.s.notchlc_decode != "ame") return true;
  if (!f.ctx.ame.decode_notchlc) {
    post_file_status(f.ctx, f.info, STATUS_ERROR, std::string(MEDIA_ENCODER_MISSING));
    return false;
  }
  const std::optional<fs::path> decoded = f.ctx.ame.decode_notchlc(f.item, f.src);
  if (!decoded) return false;
  f.src = *decoded;
  f.info->_nlc_tmp = decoded->string();
  return true;
}

// A still that the encoder cannot decode would hold it for good: the picture is read again for
// every frame of its second, and each failed read starts the next.
bool still_refused(const OneFile& f) {
  if (!IMAGE_EXTENSIONS.count(lower_ext(f.src))) return false;
  std::string why = still_refusal(f.src);
  if (why.empty()) return false;
  post_file_status(f.ctx, f.info, STATUS_ERROR, why);
  return true;
}

// The note of the file's outcome and what its encode needs; false when the file ends here: a DXV
// with alpha left to the user (Manual), or an in point at or after the clip's end.
bool plan_encode(OneFile& f) {
  const FileInfo& info = *f.info;
  f.info->_recode_reason.clear();
  std::string done_note;
  if (is_copyable_codec(f.src_codec)) {
    const std::string reason =
        f.action == "convert" ? "you chose Convert" : _copy_reason(f.s, info, f.fcodec, f.has_alpha, f.ov);
    if (!reason.empty()) {
      done_note = "  · re-encoded, not copied: " + reason;
      f.info->_recode_reason = reason;
    }
  }
  if (f.fcodec == "dxv" && f.has_alpha) {
    if (f.alpha_mode == "alley") {
      post_file_status(f.ctx, f.info, STATUS_MANUAL, "");
      return false;
    }
    if (f.alpha_mode == "ame") f.dxv_ame = true;
    if (f.alpha_mode == "hap_alpha") f.fcodec = "hap", f.note = "  HAP α";
  } else if (f.fcodec == "hap_q") {
    f.note = f.has_alpha ? "  HAP α  (HAP Q has no alpha)" : "  OK";
  }
  f.note += done_note;
  fs::create_directories(f.out_path.parent_path());

  const std::string ext = lower_ext(f.src);
  f.is_image = IMAGE_EXTENSIONS.count(ext) > 0;
  // A still, an audio source and a WAV target have no pictures to turn round.
  const bool directional = !f.is_image && !AUDIO_EXTENSIONS.count(ext) && f.fcodec != "wav";
  f.reverse = f.ov.reverse.value_or(false) && directional;
  f.pingpong = f.ov.pingpong.value_or(false) && directional;
  f.duration = f.is_image ? 0.0 : _effective_duration(info, f.ov);
  f.still_frames = f.is_image ? _still_frames(f.ov) : 0;
  f.d = info.duration;
  f.want_extra_key = f.key_mode == "both" && f.has_alpha;
  // An in-point at or after the end leaves the encoder nothing to read: it still ends well and
  // writes a file without a single frame, which must not pass for a conversion.
  if (!f.is_image && std::isfinite(f.d) && f.d > 0) {
    const double fps = f.ov._fps_hint && *f.ov._fps_hint != 0.0 ? *f.ov._fps_hint : 25.0;
    if (const std::optional<double> ts = _parse_timecode(f.ov.trim_start, fps); ts && *ts >= f.d) {
      post_file_status(f.ctx, f.info, STATUS_ERROR,
                       "The trim in-point (" + text::format_fixed(*ts, 2) + " s) is at or after the end of the clip (" +
                           text::format_fixed(f.d, 2) + " s): nothing to convert.");
      return false;
    }
  }
  return true;
}

// An output that holds clearly less than the probed source asks for stays, and the file says so
// with both figures instead of passing for a conversion; its record entry keeps the mark. `times`:
// the source's length the output holds (2 for ping-pong).
ShortMark short_mark(const OneFile& f, int times) {
  return [&f, times](const EncoderProgress& p) {
    if (f.src != fs::path(f.info->path)) return std::string();
    return short_output_text(expected_length(*f.info, f.ov, f.fcodec, times), p);
  };
}

// After a run that put the output in place: whether it ends early, which the file then shows.
bool ends_early(const OneFile& f, const EncoderRunResult& r, int times) {
  const std::string why = short_mark(f, times)(r.progress);
  if (why.empty()) return false;
  f.ctx.run.post(FileStatusMsg{f.info, std::string(STATUS_ERROR), why, f.out_path.string()});
  return true;
}

// The file's Done with `done`, after the key matte beside the output when both are asked for.
void finish_done(const OneFile& f, const std::string& done) {
  std::string n = done;
  std::optional<fs::path> key;
  bool refused = false;
  if (f.want_extra_key) {
    const std::string why = _write_extra_key(f.ctx, f.item, f.src, f.out_path, f.fcodec, f.duration);
    if (why.empty()) key = key_companion_path(f.out_path);
    refused = why.starts_with("key matte not written");
    if (!why.empty()) n += "  · " + why;
  }
  post_file_done(f.ctx, f.info, n, f.out_path, key, refused);
}

// The end of an encode route: the output's Done (`done`), unless it ends early; a failed run's line.
void finish_encode(const OneFile& f, const EncoderRunResult& r, int times, const std::string& done) {
  if (r.rc != 0) return report_failed_run(f.ctx, f.info, f.src, r.text);
  if (!ends_early(f, r, times)) finish_done(f, done);
}

// Whether Media Encoder converts the file: a preset of the user's, NotchLC, or DXV with alpha by
// Media Encoder. Each hand-off reports the file itself.
bool handed_to_media_encoder(const OneFile& f) {
  const AmeRoutes& ame = f.ctx.ame;
  const auto missing = [&] { post_file_status(f.ctx, f.info, STATUS_ERROR, std::string(MEDIA_ENCODER_MISSING)); };
  if (f.fcodec.starts_with("ame:")) {
    const std::string id = f.fcodec.substr(4);
    if (!ame.custom_exists || !ame.encode_custom)
      missing();
    else if (!ame.custom_exists(id))
      post_file_status(f.ctx, f.info, STATUS_ERROR, "Unknown AME codec — recreate it in AME settings.");
    else
      ame.encode_custom(f.item, f.src, f.out_path, f.duration, f.has_alpha, id);
    return true;
  }
  if (f.fcodec == "notchlc") {
    if (f.key_mode == "key" && !f.has_alpha) {
      post_file_status(f.ctx, f.info, STATUS_SKIPPED, "No alpha channel — no key to render");
    } else if (!ame.encode_notchlc) {
      missing();
    } else if (f.key_mode == "key") {
      ame.encode_notchlc(f.item, f.src, f.out_path, f.duration, f.has_alpha, true, false);
    } else {
      ame.encode_notchlc(f.item, f.src, f.out_path, f.duration, f.has_alpha, false, false);
      const fs::path key_path = key_companion_path(f.out_path);
      if (f.key_mode == "both" && f.has_alpha && key_matte_refusal(f.ctx, f.item, key_path).empty())
        ame.encode_notchlc(f.item, f.src, key_path, f.duration, f.has_alpha, true, true);
    }
    return true;
  }
  if (!f.dxv_ame) return false;
  if (!ame.encode_dxv_alpha)
    missing();
  else
    ame.encode_dxv_alpha(f.item, f.src, f.out_path, f.duration, f.has_alpha);
  return true;
}

// The key matte alone, in the output's place.
void encode_key_only(const OneFile& f) {
  if (!f.has_alpha) {
    post_file_status(f.ctx, f.info, STATUS_SKIPPED, "No alpha channel — no key to render");
    return;
  }
  const EncoderCommand cmd =
      _build_cmd(f.s, f.src, f.out_path, f.fcodec, false, &f.ov, false, f.d, true, facts_of(*f.info, f.src));
  const EncoderRunResult r =
      encode_then_place(f.ctx, cmd, f.out_path, f.info, f.duration, {0.0, 1.0}, short_mark(f, 1), f.still_frames);
  if (r.rc != 0) return report_failed_run(f.ctx, f.info, f.src, r.text);
  if (!ends_early(f, r, 1)) post_file_done(f.ctx, f.info, "  key", f.out_path);
}

// Reversed or ping-ponged inside the encoder's own filter graph, for the encoders whose clips cannot
// be reversed by stream copy.
void encode_reversed_in_one_pass(const OneFile& f) {
  const int times = f.pingpong ? 2 : 1;
  const EncoderCommand cmd =
      _build_cmd(f.s, f.src, f.out_path, f.fcodec, f.has_alpha, &f.ov, false, f.d, false, facts_of(*f.info, f.src));
  const EncoderRunResult r =
      encode_then_place(f.ctx, cmd, f.out_path, f.info, f.duration, {0.0, 1.0}, short_mark(f, times));
  finish_encode(f, r, times, f.pingpong ? "  ↔ pingpong" : "  ↩ reverse");
}

// Forwards into a temporary, then reversed frame by frame onto the output.
void encode_reversed_in_two_passes(const OneFile& f) {
  FileOverrides fwd_ov = f.ov;
  fwd_ov.reverse.reset();
  fwd_ov.pingpong.reset();
  const std::string& rel = f.rel;
  post_file_status(f.ctx, f.info, STATUS_CONVERTING, "→ 1/2 converting…  " + rel);
  const EncoderRunResult r = reverse_two_pass(
      f.ctx, f.src, f.out_path, f.fcodec, f.has_alpha, fwd_ov, f.pingpong, f.info, f.duration, false, {0.0, 0.75},
      [&] {
        post_file_status(f.ctx, f.info, STATUS_CONVERTING, "→ 2/2 reversing…  " + rel);
        f.ctx.run.post(FileProgressMsg{f.info, 0.78});
      },
      short_mark(f, 1));
  finish_encode(f, r, 1, f.pingpong ? "  ↔ pingpong" : "  ↩ reverse");
}

void encode_forwards(const OneFile& f) {
  SourceFacts facts = facts_of(*f.info, f.src);
  if (!facts.audio_codec && f.ctx.source_audio && f.src == fs::path(f.info->path))
    facts.audio_codec = f.ctx.source_audio->get(f.info->path);
  const EncoderCommand cmd =
      _build_cmd(f.s, f.src, f.out_path, f.fcodec, f.has_alpha, &f.ov, std::nullopt, f.d, false, facts);
  const EncoderRunResult r =
      encode_then_place(f.ctx, cmd, f.out_path, f.info, f.duration, {0.0, 1.0}, short_mark(f, 1), f.still_frames);
  finish_encode(f, r, 1, f.note);
}

}  // namespace

void _convert_one(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                  std::string_view dxv_alpha_mode) {
  OneFile f = begin_file(ctx, item, codec, dxv_alpha_mode);
  if (ends_before_routes(f)) return;
  post_file_status(ctx, f.info, STATUS_CONVERTING, "→ " + f.rel);
  ctx.run.post(FileProgressMsg{f.info, 0.0});
  if (copied(f) || !decoded_for_encoding(f) || still_refused(f) || !plan_encode(f)) return;
  if (handed_to_media_encoder(f)) return;
  if (f.key_mode == "key") return encode_key_only(f);
  if ((f.reverse || f.pingpong) && _one_pass_reverse(f.fcodec)) return encode_reversed_in_one_pass(f);
  if (f.reverse || f.pingpong) return encode_reversed_in_two_passes(f);
  encode_forwards(f);
}

}  // namespace qorconvert
