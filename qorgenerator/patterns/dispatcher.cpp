// The dispatcher: each pattern id to its builder in the catalogue, and still patterns looped.
#include "qorgenerator/patterns/dispatcher.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/patterns/catalogue.h"

namespace qorgenerator {

namespace {

constexpr auto d = fmt_d;
constexpr auto f6 = fmt_f6;

// The lower bound is applied last, so it would win if the two bounds ever crossed.
long long clamp_ll(long long v, long long lo, long long hi) {
  return std::max(lo, std::min(hi, v));
}

}  // namespace

long long pattern_frame_count(std::string_view pattern, double fps, double duration,
                              const PatternOptions& opts) {
  // The same test decides in build_pattern_source whether the source is looped, so the two
  // functions must keep using one predicate or the count would no longer match the clip.
  if (!_pattern_renders_animated(pattern, opts)) return still_frames_total(fps, duration);
  return animated_frames_total(fps, duration);
}

PatternSource build_pattern_source(std::string_view pattern, long long width, long long height, double fps,
                                   double duration, const PatternOptions& opts) {
  // One branch is a temporary, so the conditional copies the record and the reference keeps that
  // copy alive to the end of the function. The default argument, null, becomes an empty object
  // here.
  const PatternOptions& o = opts.is_object() ? opts : PatternOptions::object();
  if (_pattern_renders_animated(pattern, o))
    return _build_pattern_source_raw(pattern, width, height, fps, duration, o);
  // At least 1, so the loop count written below is at least 0. This matters because the loop
  // filter takes -1 as endless. Ten seconds at 25 fps give 250 frames: one original and 249
  // repeats.
  long long frames_total = still_frames_total(fps, duration);
  // Rates below 1 are treated as 1 here, which also avoids a division by zero. At 50 fps this is
  // 0.02 s, which the raw builder raises to 0.04 s, enough for two frames.
  double one_frame = 1.0 / std::max(1.0, fps);
  PatternSource pair = _build_pattern_source_raw(pattern, width, height, fps, one_frame, o);
  // The short source may hold more than one frame (its duration never drops below 0.04 s),
  // so it is cut to its first frame before the loop repeats it.
  pair.source += ",trim=end_frame=1,loop=loop=" + d(frames_total - 1) + ":size=1:start=0";
  return pair;
}

PatternSource _build_pattern_source_raw(std::string_view pattern, long long width, long long height,
                                        double fps, double duration, const PatternOptions& opts) {
  // A static empty object lets both branches be lvalues, so the reference binds straight to the
  // caller's record without copying it.
  static const PatternOptions empty = PatternOptions::object();
  const PatternOptions& o = opts.is_object() ? opts : empty;
  const std::string sz = _lavfi_size_rate(width, height, fps);
  const std::string dur = "d=" + f6(std::max(0.04, duration));
  const std::string sd = sz + ":" + dur;
  // Wraps bare source text with no extra filter chain. The timecode and colour grid builders are
  // returned directly because they already give a PatternSource.
  auto plain = [](std::string s) { return PatternSource{std::move(s), std::nullopt}; };

  if (pattern == PATTERN_SMPTE_BARS) return plain("smptebars=" + sd);
  if (pattern == PATTERN_SMPTE_HD_BARS) return plain("smptehdbars=" + sd);
  if (pattern == PATTERN_EBU_BARS_100) return plain("pal100bars=" + sd);
  if (pattern == PATTERN_EBU_BARS_75) return plain("pal75bars=" + sd);
  // The generators that draw in whatever format follows them are held to a full-chroma one: on a
  // 4:2:0 grid they round an odd size down (853 x 481 would come out 852 x 480).
  const std::string full_chroma = ",format=rgb24";
  if (pattern == PATTERN_MOVING) return plain("testsrc2=" + sd + full_chroma);
  // Asked before the per-pattern moving builders, so those below act as the fallback when it
  // returns nothing. Moving this line after them would stop it from ever being used for their ids.
  if (auto fast = _fast_moving_source(pattern, width, height, fps, duration, o)) return plain(*fast);
  if (pattern == PATTERN_MOVE_HLINE) return plain(_move_hline_source(sz, dur, width, height, o));
  if (pattern == PATTERN_MOVE_VLINE) return plain(_move_vline_source(sz, dur, width, height, o));
  if (pattern == PATTERN_MOVE_HLINES_MULTI)
    return plain(_move_hlines_multi_source(sz, dur, width, height, o));
  if (pattern == PATTERN_MOVE_VLINES_MULTI)
    return plain(_move_vlines_multi_source(sz, dur, width, height, o));
  if (pattern == PATTERN_MOVE_DIAG_BARS) return plain(_move_diag_bars_source(sz, dur, width, height, o));
  if (pattern == PATTERN_MOVE_GRID) return plain(_move_grid_source(sz, dur, width, height, o));
  if (pattern == PATTERN_ZONEPLATE) return plain(_zoneplate_source(sz, dur, width, height));
  if (pattern == PATTERN_MULTIBURST) return plain(_multiburst_source(sz, dur));
  if (pattern == PATTERN_STEP_WEDGE) {
    // The lower bound of 2 is required by _step_wedge_source, which divides by steps - 1.
    long long steps = clamp_ll(opt_int(o, "steps", 10), 2, 100);
    return plain(_step_wedge_source(sz, dur, steps));
  }
  if (pattern == PATTERN_GRADIENT) {
    // A horizontal ramp from 0 at the left edge. At W = 1920 the last column gives 255*1919/1920,
    // about 254.87. The commas inside the expression are escaped so the filter graph does not read
    // them as filter separators.
    return plain("color=c=gray:" + sd + ",format=gray,geq=lum='clip(255*X/W\\,0\\,255)':cb=128:cr=128");
  }
  if (pattern == PATTERN_PLUGE) return plain(_pluge_source(sz, dur));
  if (pattern == PATTERN_SOLID_RED) return plain("color=c=#ff0000:" + sd + full_chroma);
  if (pattern == PATTERN_SOLID_GREEN) return plain("color=c=#00ff00:" + sd + full_chroma);
  if (pattern == PATTERN_SOLID_BLUE) return plain("color=c=#0000ff:" + sd + full_chroma);
  if (pattern == PATTERN_SOLID_WHITE) return plain("color=c=#ffffff:" + sd + full_chroma);
  if (pattern == PATTERN_SOLID_BLACK) return plain("color=c=#000000:" + sd + full_chroma);
  if (pattern == PATTERN_CROSSHATCH) return plain(_crosshatch_source(sz, dur, width, height, o));
  if (pattern == PATTERN_TEXT_TIMECODE)
    return _text_timecode_source(sz, dur, width, height, duration, o, fps);
  if (pattern == PATTERN_COLOR_GRID) return _color_grid_source(sz, dur, width, height, o);
  throw std::invalid_argument("unknown pattern: " + py_repr(pattern));
}

}  // namespace qorgenerator
