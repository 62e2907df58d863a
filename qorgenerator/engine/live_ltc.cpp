/*
 * Turns elapsed time into frame counts, cuts coded LTC frames into blocks of the requested size,
 * and vets the typed start time. The frame count uses the exact rate, while the tick interval and
 * timeline length use the whole rate. The generator keeps a partly used frame between fills, so
 * its fills must not overlap; only its delivered count is atomic.
 */
#include "qorgenerator/engine/live_ltc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "qorgenerator/core/text_helpers.h"
#include "text/strings.h"

namespace qorgenerator {

long long LiveClockCounter::frames_at(Clock::time_point now) const {
  if (now <= origin_) return 0;
  const std::chrono::duration<double> elapsed = now - origin_;
  // Flooring holds a frame until its full time has passed: 0.999 s at 25 fps gives 24.
  return static_cast<long long>(std::floor(elapsed.count() * FPS_EXACT[shown_.fps_key()]));
}

int live_clock_tick_ms(FpsKey key) {
  return static_cast<int>(std::max(1LL, round_half_even_ll(1000.0 / FPS_ROUND[key])));
}

LiveLtcGenerator::LiveLtcGenerator(const Timecode& start) : stream_(start, LIVE_LTC_SAMPLE_RATE) {
  buf_.resize(static_cast<std::size_t>(stream_.max_frame_samples()) + 1);
}

bool LiveLtcGenerator::fill(float* out, unsigned long frames) noexcept {
  unsigned long done = 0;
  bool ok = true;
  try {
    while (done < frames) {
      // A frame may span calls: at 25 fps it has 1920 samples, so the fourth 512-sample fill takes
      // the last 384 and 128 of the next.
      if (pos_ == len_) {
        std::size_t n = 0;
        float* const buf = buf_.data();
        const std::size_t cap = buf_.size();
        stream_.encode_frame([&](long long count, int level) {
          const float v = level > 0 ? LIVE_LTC_LEVEL : -LIVE_LTC_LEVEL;
          const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count), cap - n);
          std::fill_n(buf + n, take, v);
          n += take;
        });
        pos_ = 0;
        len_ = n;
        // An empty frame would never advance `done`, and the loop would not end.
        if (n == 0) throw std::logic_error("empty LTC frame");
      }
      const std::size_t take = std::min<std::size_t>(len_ - pos_, frames - done);
      std::copy_n(buf_.data() + pos_, take, out + done);
      pos_ += take;
      done += static_cast<unsigned long>(take);
    }
  } catch (...) {
    std::fill(out + done, out + frames, 0.0f);
    ok = false;
  }
  // Counts coded samples only, not the silence written after a failure.
  delivered_.fetch_add(static_cast<long long>(done), std::memory_order_relaxed);
  return ok;
}

std::string ltc_start_problem(std::string_view text_in, FpsKey key) {
  const std::string_view s = text::strip(text_in);
  const Timecode parsed = _parse_tc_string(s, key);
  if (parsed.hh() != 0 || parsed.mm() != 0 || parsed.ss() != 0 || parsed.ff() != 0) return {};
  // A zero result is either a typed zero or the parser's fallback: tell them apart.
  bool digit = false, nonzero = false, semicolon = false, other = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
      nonzero = nonzero || c != '0';
    } else if (c == ';') {
      semicolon = true;
    } else if (c != ':' && c != ' ') {
      other = true;
    }
  }
  // Tested before the general refusal, which would otherwise claim "01:00:00;00" at 25 fps.
  if (semicolon && !is_drop_frame_capable(key) && !other)
    return "The start timecode \"" + std::string(s) +
           "\" is written as drop-frame (\";\"), which only applies at 29.97 and 59.94 fps.";
  // A nonzero digit with a zero result means the parser fell back; "00:00:00:00" passes.
  if (!digit || nonzero || other)
    return "The start timecode \"" + std::string(s) + "\" cannot be read (HH:MM:SS:FF).";
  return {};
}

long long timeline_total_frames(double duration, FpsKey key) {
  // For example, 0.5 s at 25 fps is 12.5, which rounds to 12.
  return std::max(1LL, round_half_even_ll(duration * FPS_ROUND[key]));
}

}  // namespace qorgenerator
