// Linear timecode: timecode arithmetic with drop frame, the 80-bit LTC frame, the
// biphase-mark line code, and LTC audio as a sample stream or a mono PCM WAV file.
//
// Threads: everything here keeps no shared state. `Timecode` is immutable, the frame builder
// and the line code are pure, and an `LtcSampleStream` belongs to one caller, so the render
// worker and an audio callback may use them at the same time.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qorgenerator/core/definitions.h"

namespace qorgenerator {

// ---------------------------------------------------------------------------------------
// Timecode
// ---------------------------------------------------------------------------------------

// Hours, minutes, seconds and frames at one frame rate, with or without drop-frame
// numbering. Counting is in whole labels per second (FPS_ROUND); frame counts are real
// frames since 00:00:00:00, and every result wraps into one 24-hour day.
class Timecode {
 public:
  // Stores the fields unchanged; only drop frame at a rate outside DROP_FRAME_CAPABLE fails
  // (std::invalid_argument "drop-frame only applies to 29.97 / 59.94, not 25").
  Timecode(int hh, int mm, int ss, int ff, FpsKey fps_key, bool drop_frame = false);

  int hh() const { return hh_; }
  int mm() const { return mm_; }
  int ss() const { return ss_; }
  int ff() const { return ff_; }
  FpsKey fps_key() const { return fps_key_; }
  bool drop_frame() const { return drop_frame_; }

  // "01:02:03:04", or "01:02:03;04" with drop frame; wider or negative fields in full.
  std::string str() const;
  friend bool operator==(const Timecode&, const Timecode&) = default;

  // Labels that drop frame skips at the start of each minute not a multiple of ten.
  static long long _drop_count(long long fps_round);

  // Real frame number of this label since 00:00:00:00; neither validated nor wrapped.
  long long to_frame_count() const;
  // The label of real frame `n`, wrapped into one day.
  static Timecode from_frame_count(long long n, FpsKey fps_key, bool drop_frame = false);
  // A fractional count is truncated toward zero first (-0.5 gives frame 0, -1.5 frame -1).
  template <std::floating_point F>
  static Timecode from_frame_count(F n, FpsKey fps_key, bool drop_frame = false) {
    return from_frame_count(truncate_count(static_cast<double>(n)), fps_key, drop_frame);
  }

  // `seconds` timecode seconds later (rounded to whole frames, halves to even), wrapped;
  // a non-finite number fails with std::invalid_argument.
  Timecode add_seconds(double seconds) const;
  // `count` frames later, wrapped into one day.
  Timecode add_frames(long long count) const;
  Timecode next_frame() const { return add_frames(1); }

 private:
  static long long truncate_count(double n);
  long long frames_per_day() const;

  int hh_;
  int mm_;
  int ss_;
  int ff_;
  FpsKey fps_key_;
  bool drop_frame_;
};

// Frames in one drop-frame day at the whole rate `fps_round` (2589408 at 30).
long long _frames_per_day_dropframe(long long fps_round);

// ---------------------------------------------------------------------------------------
// LTC frame
// ---------------------------------------------------------------------------------------

// 80 bits, each 0 or 1, element 0 sent first.
using LtcFrame = std::array<std::uint8_t, 80>;

// Builds the frame of a time address. Fields out of 0..23, 0..59, 0..59, 0..59 fail with
// std::invalid_argument "timecode field out of range: HH:MM:SS:FF". Only the low four bits
// of each of the first eight user-bit elements are written; fewer than eight elements fail
// with std::out_of_range.
LtcFrame ltc_frame_bits(int hh, int mm, int ss, int ff, bool drop_frame = false, bool color_frame = false);
LtcFrame ltc_frame_bits(int hh, int mm, int ss, int ff, bool drop_frame, bool color_frame,
                        std::span<const int> user_bits);

struct LtcFields {
  int hh = 0;
  int mm = 0;
  int ss = 0;
  int ff = 0;
  bool drop_frame = false;
  bool color_frame = false;
  std::array<int, 8> user_bits{};
  friend bool operator==(const LtcFields&, const LtcFields&) = default;
};

// The inverse of ltc_frame_bits: checks only the length ("expected 80 bits, got 79") and
// the sync word ("sync word mismatch — frame not aligned or corrupt"), both
// std::invalid_argument.
LtcFields decode_ltc_frame_bits(std::span<const int> bits);
LtcFields decode_ltc_frame_bits(std::span<const std::uint8_t> bits);

// The low `nbits` bits of `value`, least significant first.
std::vector<int> _int_to_bits_lsb(long long value, int nbits);
// The number whose bit i is the lowest bit of element i.
long long _bits_to_int_lsb(std::span<const int> bits);

// ---------------------------------------------------------------------------------------
// Biphase-mark line code
// ---------------------------------------------------------------------------------------

// x rounded to the nearest whole number, halves to even; values beyond +-4e18 (and the
// infinities) give that bound, NaN gives 0.
long long round_half_even_ll(double x);

// Calls `run(count, level)` for each stretch of equal samples of the biphase-mark code of
// `bits` (taken by truth), cells of `samples_per_bit` samples, the level before the first
// cell being `start_polarity`. Cell boundaries run as a sum from `start_offset`, and counts
// are differences of boundaries rounded half-to-even. When `total` is given, the end of the
// last cell is that sample instead of its rounded position. Returns the end polarity.
template <class Bits, class Run>
int bmc_encode_runs(const Bits& bits, double samples_per_bit, int start_polarity, double start_offset,
                    std::optional<long long> total, Run&& run) {
  int polarity = start_polarity;
  double t = start_offset;
  long long t_round = round_half_even_ll(t);
  const std::size_t n = std::size(bits);
  std::size_t index = 0;
  for (const auto& bit : bits) {
    ++index;
    const double cell_end = t + samples_per_bit;
    const double middle = t + samples_per_bit / 2;
    const long long end_round = (total && index == n) ? *total : round_half_even_ll(cell_end);
    polarity = -polarity;
    if (bit) {
      const long long middle_round = round_half_even_ll(middle);
      if (middle_round > t_round) run(middle_round - t_round, polarity);
      polarity = -polarity;
      if (end_round > middle_round) run(end_round - middle_round, polarity);
    } else if (end_round > t_round) {
      run(end_round - t_round, polarity);
    }
    t = cell_end;
    t_round = end_round;
  }
  return polarity;
}

// The samples (+1 and -1) of `bits` and the polarity after the last cell. `start_offset`
// is where the first cell starts, in samples (0.0: at the first sample).
std::pair<std::vector<int>, int> _bmc_encode_bits(std::span<const std::uint8_t> bits, double samples_per_bit,
                                                  int start_polarity = 1, double start_offset = 0.0);
std::pair<std::vector<int>, int> _bmc_encode_bits(std::span<const int> bits, double samples_per_bit,
                                                  int start_polarity = 1, double start_offset = 0.0);

// Bits read back from where the sample values change.
std::vector<int> _bmc_decode_samples(std::span<const int> samples, double samples_per_bit);
std::vector<int> _bmc_decode_samples(std::span<const double> samples, double samples_per_bit);

// ---------------------------------------------------------------------------------------
// LTC sample stream and WAV writer
// ---------------------------------------------------------------------------------------

// Raised by a progress callback to stop a running write.
class JobCancelled : public std::runtime_error {
 public:
  JobCancelled() : std::runtime_error("job cancelled") {}
};

// LTC of consecutive frames from a start timecode, one frame at a time, with the line level
// carried from frame to frame (starting at +1). Frame k starts at the sample nearest to
// k x sample_rate / exact frame rate, so at 29.97 frames are 1601 or 1602 samples long and
// the signal keeps real time. The object allocates nothing after construction.
class LtcSampleStream {
 public:
  // `start` is taken as the label of its frame count, so a start that names no real frame
  // (frame 30 at 25, hour 24) becomes the frame it counts as; a label that drop frame skips
  // (00:01:00;00) becomes the next label that exists (00:01:00;02).
  // `sample_rate` must be positive (std::invalid_argument otherwise).
  LtcSampleStream(const Timecode& start, long long sample_rate);

  // Encodes the current frame with `user_bits` (eight nibbles) or none, calls run(count,
  // level) for its stretches of equal samples, and advances to the next frame. Returns the
  // number of samples of the frame.
  template <class Run>
  long long encode_frame(Run&& run, std::span<const int> user_bits = {}) {
    const LtcFrame frame =
        user_bits.empty()
            ? ltc_frame_bits(tc_.hh(), tc_.mm(), tc_.ss(), tc_.ff(), tc_.drop_frame())
            : ltc_frame_bits(tc_.hh(), tc_.mm(), tc_.ss(), tc_.ff(), tc_.drop_frame(), false, user_bits);
    const long long start = frame_start_;
    const long long end = frame_start_sample(frames_ + 1);
    polarity_ =
        bmc_encode_runs(frame, samples_per_bit_, polarity_, frame_offset(frames_, start), end - start, run);
    frame_start_ = end;
    ++frames_;
    tc_ = tc_.next_frame();
    return end - start;
  }

  const Timecode& current() const { return tc_; }
  int polarity() const { return polarity_; }
  long long frames_done() const { return frames_; }
  double samples_per_bit() const { return samples_per_bit_; }
  // The first sample of frame k of the stream.
  long long frame_start_sample(long long k) const;
  // Longest frame in samples (for sizing buffers).
  long long max_frame_samples() const;

 private:
  double frame_offset(long long k, long long start_sample) const;

  Timecode tc_;
  long long sample_rate_;
  long long rate_num_;  // exact frames per second = rate_num_ / rate_den_
  long long rate_den_;
  double samples_per_bit_;
  int polarity_ = 1;
  long long frames_ = 0;
  long long frame_start_ = 0;
};

// Called once for each chunk when it has reached the disk, with (frames on the disk so far, frames of
// the whole file): the last call comes only when the whole file is on the disk, so a JobCancelled
// thrown from any call stops the write before the older file is replaced.
using LtcProgress = std::function<void(long long written, long long total)>;

struct LtcWriteResult {
  long long frames;
  Timecode next;  // the timecode after the last frame written
};

// Frames of a file of `duration_seconds` at the whole rate of `key` (halves to even, at least 1).
long long ltc_num_frames(double duration_seconds, FpsKey key);

// Writes LTC from `start_tc` as a mono PCM WAV (16, 24 or 32 bits), in chunks of at most
// 250 frames with a progress call for each once it is on the disk; the writing stays at most a few
// tens of MB ahead of the disk, so a cancel is seen within that much writing. The file is written under a temporary name of
// its own beside `path`, "<name>.<pid>.<n>.tmp" (with "." and 16 hex digits of the name's hash in
// place of the name when that would pass 255 bytes), created exclusively so that concurrent
// writers of one path never share it, flushed to disk and renamed onto it when complete; on
// failure or cancel the temporary is removed, an older file at `path` stays, and the error
// propagates. A temporary left by a writer that has gone is removed by the next write of `path`. A JobCancelled from the
// callback stops the write; any other error of the callback is ignored. Requests that
// cannot be written (non-finite duration or level, other bit depths, a file beyond the
// 4 GiB size fields) fail with std::invalid_argument before any file is created.
LtcWriteResult write_ltc_wav(const std::filesystem::path& path, const Timecode& start_tc,
                             double duration_seconds, double level_dbfs = -3.0, long long sample_rate = 48000,
                             int bit_depth = 16, const LtcProgress& progress_cb = {});

// Per-frame user bits: (frame index, its timecode) -> eight nibbles.
using LtcUserBits = std::function<std::array<int, 8>(long long index, const Timecode& tc)>;

// LTC at 48000 Hz in memory: `num_frames` frames, each sample +peak or -peak with peak =
// max(1e-9, level).
std::vector<double> generate_ltc_samples(const Timecode& start_tc, long long num_frames, double level = 0.9,
                                         const LtcUserBits& user_bits_fn = {});

}  // namespace qorgenerator
