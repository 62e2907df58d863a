/*
 * Works out what applies to one file once its own overrides are laid over the batch's settings,
 * and whether its source may be copied instead of encoded. An override counts only when it holds a
 * known value; otherwise the batch's setting stands. The length and frame count follow the trim,
 * speed and rate that the command uses, so they must change together with it. The copy decision
 * builds on the effective key mode and gives its refusal as text, where an empty string means a
 * copy may be made.
 */
#include "qorconvert/engine/file_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "text/numbers.h"

namespace qorconvert {

// An end equal to the length is still a real trim; one beyond it is not. A length of 0 is unknown,
// which leaves only the LONGEST_DURATION test.
bool _end_is_the_clips(double end, double length) {
  return end >= LONGEST_DURATION || (length > 0 && end > length);
}

std::string _frame_rate_text(const FileOverrides& ov) {
  // Whatever is returned here must parse as a number, because _still_frames dereferences the
  // parsed value without a test.
  std::string fps = _valid_num(ov.fps.value_or(""));
  return fps.empty() ? "25" : fps;
}

// ---- Effective settings ----

bool _effective_alpha(const ConvertSettings& s, const FileInfo& info, const FileOverrides& ov) {
  // A file's own "auto" is a choice too: it overrides a batch setting of "on" and goes on to the
  // detected alpha.
  std::string mode = ov.alpha_force.value_or("");
  if (mode != "auto" && mode != "on" && mode != "off") mode = s.alpha_force;
  if (mode == "on") return true;
  if (mode == "off") return false;
  // The alpha recorded in the file's overrides goes before the one in its info.
  if (ov.has_alpha) return *ov.has_alpha;
  return info.has_alpha;
}

std::string _effective_key_mode(const ConvertSettings& s, const FileOverrides* ov) {
  // Without overrides, or with a mode not listed here, the batch's mode holds.
  const std::string km = ov ? ov->key_mode.value_or("") : "";
  if (km == "off" || km == "key" || km == "both") return km;
  return s.key_mode;
}

double _effective_duration(const FileInfo& info, const FileOverrides& ov) {
  double dur = std::isfinite(info.duration) ? info.duration : 0.0;
  // Needed before the trim points are read, since a timecode's frames become seconds at this rate.
  double fps = ov._fps_hint && *ov._fps_hint != 0.0 ? *ov._fps_hint : 25.0;
  // A negative time is no trim in the command, nor here.
  const auto point = [fps](const std::optional<std::string>& v) {
    const std::optional<double> t = _parse_timecode(v, fps);
    return t && *t >= 0 ? t : std::nullopt;
  };
  const std::optional<double> ts = point(ov.trim_start);
  std::optional<double> te = point(ov.trim_end);
  // Dropped before the cases below, so that an out point past the end counts as no out point at
  // all.
  if (te && _end_is_the_clips(*te, dur)) te.reset();
  // An out point at or before the in point sets no limit in the command, so the output runs from
  // the in point to the end: the length follows the same rule.
  if (ts && te && *te > *ts) {
    // A 60 s clip from 10 to 30 gives 20 s, and 10 s at speed 2. With the out point at 5 the last
    // case applies instead: 60 - 10 = 50 s.
    dur = *te - *ts;
  } else if (te && *te > 0 && !ts) {
    dur = *te;
  } else if (ts && dur > *ts) {
    dur = dur - *ts;
  }
  const double sp = ov.speed.value_or(1.0);
  // Speed divides the trimmed length, so this comes after the trim; zero, negative or non-finite
  // speeds leave it alone.
  if (std::isfinite(sp) && sp > 0) dur /= sp;
  return std::max(0.0, dur);
}

long long _still_frames(const FileOverrides& ov) {
  // A typed rate beyond any encoder's stays a whole number (ffmpeg refuses the command anyway).
  const double fps = std::clamp(*text::parse_float(_frame_rate_text(ov)), 0.0, 1e6);
  // A rate of 0.4 rounds to 0 and is raised to one frame.
  return std::max(1LL, std::llround(fps));
}

// ---- Copy decision ----

std::string _copy_reason(const ConvertSettings& s, const FileInfo& info, std::string_view fcodec,
                         bool has_alpha, const FileOverrides& ov, bool with_copy_option) {
  // The first obstacle found is the one returned, so the order of the tests decides which reason
  // is given.
  if (with_copy_option && !s.copy_match) return "copy option is off";
  if (_effective_key_mode(s, &ov) != "off") return "key/matte is on";
  std::string src_variant = info.src_codec;
  // The source's alpha is folded into its name because the target's variant below carries it as
  // well.
  if (src_variant == "hap" && info.has_alpha) src_variant = "hap_alpha";
  if (!is_copyable_codec(src_variant))
    return "source is " + (src_variant.empty() ? std::string("unknown") : src_variant) +
           " (not a copyable codec)";
  const std::string target = _target_variant(fcodec, has_alpha);
  if (target != src_variant) return "source is " + src_variant + " but target is " + target;
  // Zero, false and empty text count as not set; crop and mask count as soon as they are present.
  auto set_str = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  auto set_num = [](const auto& v) { return v && *v != 0; };
  auto set_bool = [](const std::optional<bool>& v) { return v && *v; };
  const std::pair<std::string_view, bool> keys[] = {
      {"crop", ov.crop.has_value()},      {"mask", ov.mask.has_value()},
      {"fps", set_str(ov.fps)},           {"trim_start", set_str(ov.trim_start)},
      {"trim_end", set_str(ov.trim_end)}, {"speed", set_num(ov.speed)},
      {"hflip", set_bool(ov.hflip)},      {"vflip", set_bool(ov.vflip)},
      {"reverse", set_bool(ov.reverse)},  {"pingpong", set_bool(ov.pingpong)},
      {"custom_w", set_num(ov.custom_w)}, {"custom_h", set_num(ov.custom_h)},
      {"rotate", set_num(ov.rotate)}};
  for (const auto& [name, set] : keys)
    if (set) return std::string(name) + " is set";
  const std::string mode = ov.scale_mode && !ov.scale_mode->empty() ? *ov.scale_mode : s.scale;
  if (!mode.empty() && mode != "original") return "scale is \"" + mode + "\"";
  std::string a_mode = ov.audio.value_or("");
  if (a_mode != "auto" && a_mode != "keep" && a_mode != "strip") a_mode = s.audio;
  // Stripping only rules out a copy when there is audio to remove.
  if (a_mode == "strip" && info.has_audio) return "audio is set to strip";
  // A copy keeps the source's container, and the output's name promises the target's.
  const std::string container = _codec_container(fcodec);
  if (!info.path.empty() && lower_ext(info.path) != container) {
    const std::string ext = lower_ext(info.path);
    return "source is in " + (ext.empty() ? std::string("a file without extension") : ext) + ", not " +
           container;
  }
  return "";
}

bool _can_copy(const ConvertSettings& s, const FileInfo& info, std::string_view fcodec, bool has_alpha,
               const FileOverrides& ov) {
  return _copy_reason(s, info, fcodec, has_alpha, ov).empty();
}

}  // namespace qorconvert
