// The A/V Sync preview beep without Tk: its settings read from the page's field texts, the
// samples of one stream, and that stream on the default output device.
//
// A stream has a clock of its own, zero at its first sample: sample i sounds at t = i / 48000 s.
// The tone is a free-running 0.5 x sin(2 pi f t), gated on while p < the beep duration, with p
// the time since the offset taken modulo the interval (a floored modulo, so p never goes negative
// before the offset): a positive offset moves each beep that many seconds after the multiples
// of the interval, a negative one before them. No ramp: the gate switches between two samples.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "qorgenerator/engine/audio_output.h"
#include "qorgenerator/core/definitions.h"

namespace qorgenerator {

inline constexpr long long AVSYNC_BEEP_SAMPLE_RATE = 48000;
inline constexpr float AVSYNC_BEEP_GAIN = 0.5f;

// What one stream plays, fixed when it starts.
struct BeepSettings {
  double interval = 1.0;        // seconds, at least 0.04
  long long beep_freq = 1000;   // hertz, at least 1
  double beep_dur = 0.04;       // seconds, at least 0.001
  double offset_seconds = 0.0;  // signed
};

// The settings from the page's texts: the interval and the duration as real numbers raised to
// their bounds (a text reading as NaN takes the bound), the frequency as a whole number raised to 1,
// and the offset in frames over the whole-number rate of `fps` (at least 1), so one frame at 29.97
// is 1/30 s. `offset_frames` is the offset variable's integer value. Fails with
// std::invalid_argument on a text that does not read (a frequency with a fraction, an empty
// field) and on an interval that is not finite, whose modulo would have no meaning.
BeepSettings beep_settings_from(std::string_view interval, std::string_view beep_freq,
                                std::string_view beep_dur, FpsKey fps, long long offset_frames);

// The samples of one stream. `fill` computes each sample from its index alone, so any block
// size gives the same sound; it never allocates, locks or throws.
class BeepGenerator {
 public:
  explicit BeepGenerator(const BeepSettings& settings) : s_(settings) {}
  bool fill(float* out, unsigned long frames) noexcept;
  // The sample with index `i` of the stream.
  float sample(long long i) const noexcept;
  // Samples handed out so far, readable from any thread.
  long long delivered() const { return n_.load(std::memory_order_relaxed); }
  const BeepSettings& settings() const { return s_; }

 private:
  const BeepSettings s_;
  std::atomic<long long> n_{0};
};

// The beep on the default output device, 48 kHz mono float at the device's high latency.
// Opening fails with std::runtime_error; going aborts and closes the stream.
class BeepStream {
 public:
  explicit BeepStream(const BeepSettings& settings)
      : stream_(std::make_unique<BeepGenerator>(settings), static_cast<double>(AVSYNC_BEEP_SAMPLE_RATE),
                OutputLatency::High) {}
  BeepStream(const BeepStream&) = delete;
  BeepStream& operator=(const BeepStream&) = delete;

  const BeepGenerator& generator() const { return stream_.context(); }

 private:
  ContextStream<BeepGenerator> stream_;
};

}  // namespace qorgenerator
