// The live timecode clock's arithmetic and its LTC audio, without Tk.
//
// `LiveClockCounter` turns real time into the frame to show: the frame shown at an origin
// plus the whole frames of the exact rate that a monotonic clock says have passed since, so
// the display neither drifts nor runs slow when the UI timer is late.
//
// `LiveLtcGenerator` makes the samples of a live LTC stream just in time: 48 kHz mono
// float, +0.9 or -0.9, frame k starting at the sample nearest k x 48000 / exact rate (the
// frame timing of the WAV writer). `fill` never allocates, locks or throws, so it may run on
// the audio device's thread.
//
// `ClockAudioStream` is that generator on PortAudio's default output device. The UI thread
// opens, aborts and closes it; the generator belongs to the callback between start and close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qorgenerator/engine/audio_output.h"
#include "qorgenerator/core/ltc.h"

namespace qorgenerator {

inline constexpr long long LIVE_LTC_SAMPLE_RATE = 48000;
inline constexpr float LIVE_LTC_LEVEL = 0.9f;

class LiveClockCounter {
 public:
  using Clock = std::chrono::steady_clock;
  // `shown` is on the display at `origin`.
  LiveClockCounter(const Timecode& shown, Clock::time_point origin) : shown_(shown), origin_(origin) {}
  // Whole frames of the exact rate between the origin and `now` (0 before the origin).
  long long frames_at(Clock::time_point now) const;
  // The timecode to show at `now`.
  Timecode at(Clock::time_point now) const { return shown_.add_frames(frames_at(now)); }

 private:
  Timecode shown_;
  Clock::time_point origin_;
};

// The tick interval of the clock's redraw timer: max(1, round(1000 / whole rate)) ms.
int live_clock_tick_ms(FpsKey key);

// Why the start field of the LTC form cannot start a job, or "" when it can: the timecode
// reader falls back to 00:00:00:00 for unreadable text and for a drop-frame (";") timecode at
// a rate without drop frame, and a job must not start at midnight without a word.
std::string ltc_start_problem(std::string_view text, FpsKey key);

// Frames of the timeline's span: duration x whole rate, rounded half to even, at least 1.
long long timeline_total_frames(double duration, FpsKey key);

class LiveLtcGenerator {
 public:
  explicit LiveLtcGenerator(const Timecode& start);
  // Writes `frames` samples to `out`. On an internal failure the rest is silence and the
  // result is false (the stream should end).
  bool fill(float* out, unsigned long frames) noexcept;
  // Samples handed out so far, readable from any thread.
  long long delivered() const { return delivered_.load(std::memory_order_relaxed); }
  // Samples coded but not handed out yet (always fewer than one frame after a fill).
  std::size_t pending() const { return len_ - pos_; }

 private:
  LtcSampleStream stream_;
  std::vector<float> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::atomic<long long> delivered_{0};
};

class ClockAudioStream {
 public:
  // Opens and starts a stream on the default output device coding LTC from `start`.
  // Fails with std::runtime_error (no device, a format the device refuses...).
  explicit ClockAudioStream(const Timecode& start)
      : stream_(std::make_unique<LiveLtcGenerator>(start), static_cast<double>(LIVE_LTC_SAMPLE_RATE),
                OutputLatency::Low) {}
  // Going aborts (drops what is queued) and closes the stream, then frees the generator.
  long long delivered() const { return stream_.context().delivered(); }

 private:
  ContextStream<LiveLtcGenerator> stream_;
};

}  // namespace qorgenerator
