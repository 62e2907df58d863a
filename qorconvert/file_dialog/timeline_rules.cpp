/*
 * Maps the trim track between pixels and seconds and words its readout, as plain functions of
 * their arguments. tl_handle_x and tl_x_to_t share one linear scale over the padded track, so a
 * time within the clip survives the trip to a pixel and back. tl_readout brings the in, out and
 * play times into the clip before tl_fmt turns them into frames, and tl_grab compares positions in
 * those same pixels.
 */
#include "qorconvert/file_dialog/timeline_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qorconvert::dialog {

std::pair<double, double> tl_handle_x(double width, double dur, std::optional<double> in,
                                      std::optional<double> out) {
  const double bw = width - 2 * TL_PAD;
  // The negated comparisons let a NaN duration or width take this way out too, instead of reaching
  // the division below.
  if (!(dur > 0) || !(bw > 0)) return {TL_PAD, TL_PAD + std::max(0.0, bw)};
  return {TL_PAD + in.value_or(0.0) / dur * bw, TL_PAD + out.value_or(dur) / dur * bw};
}

std::optional<double> tl_playhead_x(double width, double dur, std::optional<double> pos) {
  const double bw = width - 2 * TL_PAD;
  if (!pos || !(dur > 0) || !(bw > 0)) return std::nullopt;
  return TL_PAD + std::max(0.0, std::min(dur, *pos)) / dur * bw;
}

double tl_x_to_t(double width, double dur, double x) {
  const double bw = width - 2 * TL_PAD;
  const double t = bw > 0 ? (x - TL_PAD) / bw * dur : 0.0;
  return std::max(0.0, std::min(dur, t));
}

std::string tl_fmt(double secs, double rate) {
  if (!(rate > 0) || !std::isfinite(secs * rate)) return "00:00:00:00";
  const long long n = std::llrint(std::nearbyint(secs * rate));
  const long long s = static_cast<long long>(static_cast<double>(n) / rate);
  // The ceiling gives the first whole frame at or after second s. At 30000/1001 frames a second,
  // 1.0 s is frame 30, s is 1 and ceil(29.97) is 30, so the text ends in 01:00.
  const long long ff = n - static_cast<long long>(std::ceil(static_cast<double>(s) * rate));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60, ff);
  return buf;
}

std::string tl_readout(const TimelineReadout& r, double rate) {
  if (r.image) return "Still image \u2014 no trimming";
  // Every time shown lies within the clip: a stored in point past its end, an out point typed
  // before the in point or a player a little past the end reads as the nearest time there is.
  const double dur = r.duration > 0 ? r.duration : 0.0;
  // Without a known length the upper bound follows t itself, so only negative times change, and
  // the bounds stay in the order std::clamp requires.
  const auto within = [&](double t) { return std::clamp(t, 0.0, dur > 0 ? dur : std::max(t, 0.0)); };
  const double in = within(r.in.value_or(0.0)), out = within(r.out.value_or(dur));
  const double sel = (!r.in && !r.out) ? dur : std::max(0.0, out - in);
  const auto f = [&](double t) { return tl_fmt(t, rate); };
  std::string text = "Dur " + f(dur) + "   \u00b7   In " + f(in) + "  \u2192  Out " + f(out) +
                     "   \u00b7   Sel " + f(sel);
  if (r.buffering) return text + "   \u00b7   \u23f3 Bufferen (eenmalig, daarna vlot)\u2026";
  if (r.play_pos) text += "   \u00b7   \u25b6 " + f(within(*r.play_pos));
  if (r.preview_window) text += "   \u00b7   preview: laatste " + f(*r.preview_window) + " van de selectie";
  return text;
}

std::string tl_grab(double x, double xi, double xo, std::optional<double> playhead_x, double grab) {
  std::vector<std::pair<std::string, double>> cands = {{"start", std::abs(x - xi)},
                                                       {"end", std::abs(x - xo)}};
  if (playhead_x) cands.emplace_back("play", std::abs(x - *playhead_x));
  const auto* best = &cands[0];
  for (const auto& c : cands)
    if (c.second < best->second) best = &c;
  return best->second <= grab ? best->first : "play";
}

}  // namespace qorconvert::dialog
