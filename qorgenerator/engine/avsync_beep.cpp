/*
 * Turns the page's field texts into beep settings and computes the beep's samples from them.
 * beep_settings_from raises or rejects bad values up front, because sample() takes its modulo by
 * the interval unchecked. The stream's callback then calls fill, which carries only a running
 * sample count from block to block.
 */
#include "qorgenerator/engine/avsync_beep.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "text/numbers.h"

namespace qorgenerator {

namespace {

// "r when above the bound, else the bound", so that a NaN takes the bound.
double at_least(double r, double bound) {
  return r > bound ? r : bound;
}

double real_field(std::string_view text, const char* what) {
  const std::optional<double> r = text::parse_float(text);
  if (!r) throw std::invalid_argument(std::string(what) + " is not a number: " + std::string(text));
  return *r;
}

}  // namespace

BeepSettings beep_settings_from(std::string_view interval, std::string_view beep_freq,
                                std::string_view beep_dur, FpsKey fps, long long offset_frames) {
  BeepSettings s;
  s.interval = at_least(real_field(interval, "the flash interval"), 0.04);
  // Infinity passes at_least, so it is caught here; a NaN has already become 0.04.
  if (!std::isfinite(s.interval)) throw std::invalid_argument("the flash interval is not finite");
  const std::optional<long long> freq = text::parse_int(beep_freq);
  if (!freq)
    throw std::invalid_argument("the beep frequency is not a whole number: " + std::string(beep_freq));
  s.beep_freq = std::max(1LL, *freq);
  s.beep_dur = at_least(real_field(beep_dur, "the beep duration"), 0.001);
  s.offset_seconds = static_cast<double>(offset_frames) / static_cast<double>(std::max(1, FPS_ROUND[fps]));
  return s;
}

float BeepGenerator::sample(long long i) const noexcept {
  const double t = static_cast<double>(i) / static_cast<double>(AVSYNC_BEEP_SAMPLE_RATE);
  double p = std::fmod(t - s_.offset_seconds, s_.interval);
  // fmod keeps the dividend's sign: at t = 0, offset 0.2 and interval 1 give -0.2, raised here to
  // 0.8, so a 0.04 s beep stays silent.
  if (p < 0) p += s_.interval;
  const float gate = p < s_.beep_dur ? 1.0f : 0.0f;
  const float tone =
      static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(s_.beep_freq) * t));
  return tone * gate * AVSYNC_BEEP_GAIN;
}

bool BeepGenerator::fill(float* out, unsigned long frames) noexcept {
  const long long n = n_.load(std::memory_order_relaxed);
  for (unsigned long k = 0; k < frames; ++k)
    out[k] = sample(n + static_cast<long long>(k));
  // Stored once per block, so delivered() advances by whole blocks; relaxed order suffices because
  // the count publishes no other data.
  n_.store(n + static_cast<long long>(frames), std::memory_order_relaxed);
  return true;
}

}  // namespace qorgenerator
