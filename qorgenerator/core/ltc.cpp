#include "qorgenerator/core/ltc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "qorgenerator/core/output_error.h"

namespace qorgenerator {

namespace {

long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

long long floor_mod(long long a, long long b) {
  return a - floor_div(a, b) * b;
}

std::string drop_frame_error(FpsKey key) {
  return "drop-frame only applies to 29.97 / 59.94, not " + std::string(fps_key_repr(key));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Timecode
// ---------------------------------------------------------------------------------------

Timecode::Timecode(int hh, int mm, int ss, int ff, FpsKey fps_key, bool drop_frame)
    : hh_(hh), mm_(mm), ss_(ss), ff_(ff), fps_key_(fps_key), drop_frame_(drop_frame) {
  if (drop_frame && !is_drop_frame_capable(fps_key)) throw std::invalid_argument(drop_frame_error(fps_key));
}

std::string Timecode::str() const {
  char text[96];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%s%02d", hh_, mm_, ss_, drop_frame_ ? ";" : ":", ff_);
  return text;
}

long long Timecode::_drop_count(long long fps_round) {
  return std::max(1LL, floor_div(fps_round, 15));
}

long long _frames_per_day_dropframe(long long fps_round) {
  const long long d = std::max(1LL, floor_div(fps_round, 15));
  return fps_round * 60 * 1440 - d * 1296;
}

long long Timecode::to_frame_count() const {
  const long long r = FPS_ROUND[fps_key_];
  const long long minutes = static_cast<long long>(hh_) * 60 + mm_;
  const long long dropped = drop_frame_ ? _drop_count(r) * (minutes - floor_div(minutes, 10)) : 0;
  return (static_cast<long long>(hh_) * 3600 + static_cast<long long>(mm_) * 60 + ss_) * r + ff_ - dropped;
}

long long Timecode::truncate_count(double n) {
  if (!std::isfinite(n)) throw std::invalid_argument("frame count is not a finite number");
  return static_cast<long long>(std::trunc(n));
}

Timecode Timecode::from_frame_count(long long n, FpsKey fps_key, bool drop_frame) {
  const long long r = FPS_ROUND[fps_key];
  if (!drop_frame) {
    const long long total_seconds = floor_div(n, r);
    const long long ff = floor_mod(n, r);
    const long long hours = floor_div(total_seconds, 3600);
    const long long rest = floor_mod(total_seconds, 3600);
    return Timecode(static_cast<int>(floor_mod(hours, 24)), static_cast<int>(floor_div(rest, 60)),
                    static_cast<int>(floor_mod(rest, 60)), static_cast<int>(ff), fps_key, false);
  }
  if (!is_drop_frame_capable(fps_key)) throw std::invalid_argument(drop_frame_error(fps_key));
  const long long d = _drop_count(r);
  const long long per_minute = r * 60;
  const long long per_block = per_minute * 10 - d * 9;
  const long long blocks = floor_div(n, per_block);
  const long long rem = floor_mod(n, per_block);
  long long minute_in_block = 0;
  long long frame_in_minute = rem;
  if (rem >= per_minute) {
    const long long a = rem - per_minute;
    minute_in_block = 1 + floor_div(a, per_minute - d);
    frame_in_minute = d + floor_mod(a, per_minute - d);
  }
  const long long total_minutes = blocks * 10 + minute_in_block;
  const long long hours = floor_div(total_minutes, 60);
  return Timecode(static_cast<int>(floor_mod(hours, 24)), static_cast<int>(floor_mod(total_minutes, 60)),
                  static_cast<int>(floor_div(frame_in_minute, r)),
                  static_cast<int>(floor_mod(frame_in_minute, r)), fps_key, true);
}

long long Timecode::frames_per_day() const {
  const long long r = FPS_ROUND[fps_key_];
  return drop_frame_ ? _frames_per_day_dropframe(r) : r * 24 * 3600;
}

Timecode Timecode::add_frames(long long count) const {
  return from_frame_count(floor_mod(to_frame_count() + count, frames_per_day()), fps_key_, drop_frame_);
}

Timecode Timecode::add_seconds(double seconds) const {
  const double frames = std::nearbyint(seconds * FPS_ROUND[fps_key_]);
  if (!std::isfinite(frames)) throw std::invalid_argument("seconds is not a finite number");
  const long long day = frames_per_day();
  // Reduce before converting so that huge (but finite) offsets stay exact in whole days.
  const long long k = static_cast<long long>(std::fmod(frames, static_cast<double>(day)));
  return from_frame_count(floor_mod(to_frame_count() + k, day), fps_key_, drop_frame_);
}

// ---------------------------------------------------------------------------------------
// LTC frame
// ---------------------------------------------------------------------------------------

namespace {

void put_bits(LtcFrame& frame, int first, long long value, int nbits) {
  for (int i = 0; i < nbits; ++i)
    frame[first + i] = static_cast<std::uint8_t>((value >> i) & 1);
}

LtcFrame build_frame(int hh, int mm, int ss, int ff, bool drop_frame, bool color_frame, const int* user) {
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59 || ff < 0 || ff > 59) {
    char text[128];
    std::snprintf(text, sizeof text, "timecode field out of range: %02d:%02d:%02d:%02d", hh, mm, ss, ff);
    throw std::invalid_argument(text);
  }
  const int frame_tens = ff / 10;
  LtcFrame frame{};
  put_bits(frame, 0, ff % 10, 4);
  put_bits(frame, 4, user[0], 4);
  put_bits(frame, 8, frame_tens & 3, 2);
  frame[10] = drop_frame ? 1 : 0;
  frame[11] = color_frame ? 1 : 0;
  put_bits(frame, 12, user[1], 4);
  put_bits(frame, 16, ss % 10, 4);
  put_bits(frame, 20, user[2], 4);
  put_bits(frame, 24, ss / 10, 3);
  frame[27] = static_cast<std::uint8_t>((frame_tens >> 2) & 1);
  put_bits(frame, 28, user[3], 4);
  put_bits(frame, 32, mm % 10, 4);
  put_bits(frame, 36, user[4], 4);
  put_bits(frame, 40, mm / 10, 3);
  put_bits(frame, 44, user[5], 4);
  put_bits(frame, 48, hh % 10, 4);
  put_bits(frame, 52, user[6], 4);
  put_bits(frame, 56, hh / 10, 2);
  put_bits(frame, 60, user[7], 4);
  std::copy(LTC_SYNC_BITS.begin(), LTC_SYNC_BITS.end(), frame.begin() + 64);
  return frame;
}

constexpr int kNoUserBits[8] = {0, 0, 0, 0, 0, 0, 0, 0};

template <class Int>
long long field_value(std::span<const Int> bits, int first, int nbits) {
  long long value = 0;
  for (int i = 0; i < nbits; ++i)
    value |= static_cast<long long>(bits[first + i] & 1) << i;
  return value;
}

template <class Int>
LtcFields decode_frame(std::span<const Int> bits) {
  if (bits.size() != 80) {
    throw std::invalid_argument("expected 80 bits, got " + std::to_string(bits.size()));
  }
  for (int i = 0; i < 16; ++i) {
    if (static_cast<long long>(bits[64 + i]) != LTC_SYNC_BITS[i]) {
      throw std::invalid_argument("sync word mismatch \u2014 frame not aligned or corrupt");
    }
  }
  LtcFields f;
  const long long frame_tens = field_value(bits, 8, 2) | (static_cast<long long>(bits[27]) << 2);
  f.ff = static_cast<int>(field_value(bits, 0, 4) + 10 * frame_tens);
  f.ss = static_cast<int>(field_value(bits, 16, 4) + 10 * field_value(bits, 24, 3));
  f.mm = static_cast<int>(field_value(bits, 32, 4) + 10 * field_value(bits, 40, 3));
  f.hh = static_cast<int>(field_value(bits, 48, 4) + 10 * field_value(bits, 56, 2));
  f.drop_frame = bits[10] != 0;
  f.color_frame = bits[11] != 0;
  constexpr int kNibbles[8] = {4, 12, 20, 28, 36, 44, 52, 60};
  for (int i = 0; i < 8; ++i)
    f.user_bits[i] = static_cast<int>(field_value(bits, kNibbles[i], 4));
  return f;
}

}  // namespace

LtcFrame ltc_frame_bits(int hh, int mm, int ss, int ff, bool drop_frame, bool color_frame) {
  return build_frame(hh, mm, ss, ff, drop_frame, color_frame, kNoUserBits);
}

LtcFrame ltc_frame_bits(int hh, int mm, int ss, int ff, bool drop_frame, bool color_frame,
                        std::span<const int> user_bits) {
  if (user_bits.size() < 8) {
    throw std::out_of_range("user bits: expected 8 nibbles, got " + std::to_string(user_bits.size()));
  }
  return build_frame(hh, mm, ss, ff, drop_frame, color_frame, user_bits.data());
}

LtcFields decode_ltc_frame_bits(std::span<const int> bits) {
  return decode_frame(bits);
}

LtcFields decode_ltc_frame_bits(std::span<const std::uint8_t> bits) {
  return decode_frame(bits);
}

std::vector<int> _int_to_bits_lsb(long long value, int nbits) {
  std::vector<int> bits(static_cast<std::size_t>(std::max(0, nbits)));
  for (int i = 0; i < nbits; ++i)
    bits[i] = static_cast<int>((i < 63 ? value >> i : value >> 63) & 1);
  return bits;
}

long long _bits_to_int_lsb(std::span<const int> bits) {
  unsigned long long value = 0;
  for (std::size_t i = 0; i < bits.size() && i < 64; ++i) {
    value |= static_cast<unsigned long long>(bits[i] & 1) << i;
  }
  return static_cast<long long>(value);
}

// ---------------------------------------------------------------------------------------
// Biphase-mark line code
// ---------------------------------------------------------------------------------------

long long round_half_even_ll(double x) {
  // nearbyint follows the current rounding mode, which the program never changes from
  // round-to-nearest-even. A typed duration such as "1e308" gives products far beyond any
  // count: they stay at a bound that whole-number arithmetic on the count still survives.
  constexpr double kBound = 4.0e18;
  if (std::isnan(x)) return 0;
  return static_cast<long long>(std::nearbyint(std::clamp(x, -kBound, kBound)));
}

namespace {

template <class Int>
std::pair<std::vector<int>, int> encode_bits(std::span<const Int> bits, double samples_per_bit,
                                             int start_polarity, double start_offset) {
  std::vector<int> out;
  const int end = bmc_encode_runs(bits, samples_per_bit, start_polarity, start_offset, std::nullopt,
                                  [&](long long count, int level) { out.insert(out.end(), count, level); });
  return {std::move(out), end};
}

template <class Sample>
std::vector<int> decode_samples(std::span<const Sample> samples, double samples_per_bit) {
  const double half = samples_per_bit / 2;
  std::vector<long long> transitions{0};
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] != samples[i - 1]) transitions.push_back(static_cast<long long>(i));
  }
  transitions.push_back(static_cast<long long>(samples.size()));
  std::vector<int> bits;
  std::size_t pos = 0;
  while (pos + 1 < transitions.size()) {
    const long long gap = transitions[pos + 1] - transitions[pos];
    if (static_cast<double>(gap) < 1.5 * half) {
      bits.push_back(1);
      pos += 2;
    } else {
      bits.push_back(0);
      pos += 1;
    }
  }
  return bits;
}

}  // namespace

std::pair<std::vector<int>, int> _bmc_encode_bits(std::span<const std::uint8_t> bits, double samples_per_bit,
                                                  int start_polarity, double start_offset) {
  return encode_bits(bits, samples_per_bit, start_polarity, start_offset);
}

std::pair<std::vector<int>, int> _bmc_encode_bits(std::span<const int> bits, double samples_per_bit,
                                                  int start_polarity, double start_offset) {
  return encode_bits(bits, samples_per_bit, start_polarity, start_offset);
}

std::vector<int> _bmc_decode_samples(std::span<const int> samples, double samples_per_bit) {
  return decode_samples(samples, samples_per_bit);
}

std::vector<int> _bmc_decode_samples(std::span<const double> samples, double samples_per_bit) {
  return decode_samples(samples, samples_per_bit);
}

// ---------------------------------------------------------------------------------------
// Sample stream
// ---------------------------------------------------------------------------------------

namespace {

Timecode normalised(const Timecode& tc) {
  // A label that drop frame skips (00:01:00;00 and ;01 at 29.97) starts at the next label that
  // exists, 00:01:00;02, as a user who typed the minute expects, not two frames before it.
  if (tc.drop_frame() && tc.ss() == 0 && tc.mm() % 10 != 0) {
    const long long dropped = Timecode::_drop_count(FPS_ROUND[tc.fps_key()]);
    if (tc.ff() >= 0 && tc.ff() < dropped) {
      return Timecode::from_frame_count(
          Timecode(tc.hh(), tc.mm(), 0, static_cast<int>(dropped), tc.fps_key(), true).to_frame_count(),
          tc.fps_key(), true);
    }
  }
  return Timecode::from_frame_count(tc.to_frame_count(), tc.fps_key(), tc.drop_frame());
}

// a / b rounded to the nearest whole number, halves to even (b > 0).
long long div_round_half_even(__int128 a, __int128 b) {
  __int128 q = a / b;
  __int128 r = a % b;
  if (r < 0) {
    r += b;
    --q;
  }
  if (2 * r > b || (2 * r == b && (q & 1) != 0)) ++q;
  return static_cast<long long>(q);
}

}  // namespace

LtcSampleStream::LtcSampleStream(const Timecode& start, long long sample_rate)
    : tc_(normalised(start)),
      sample_rate_(sample_rate),
      rate_num_(frame_rate(start.fps_key()).exact_num),
      rate_den_(frame_rate(start.fps_key()).exact_den),
      samples_per_bit_(static_cast<double>(sample_rate) / (FPS_EXACT[start.fps_key()] * 80)) {
  if (sample_rate <= 0) throw std::invalid_argument("sample rate must be a positive whole number");
}

long long LtcSampleStream::frame_start_sample(long long k) const {
  return div_round_half_even(static_cast<__int128>(k) * sample_rate_ * rate_den_, rate_num_);
}

double LtcSampleStream::frame_offset(long long k, long long start_sample) const {
  const __int128 diff =
      static_cast<__int128>(k) * sample_rate_ * rate_den_ - static_cast<__int128>(start_sample) * rate_num_;
  return static_cast<double>(diff) / static_cast<double>(rate_num_);
}

long long LtcSampleStream::max_frame_samples() const {
  // ceil(sample_rate / exact rate) + 1 covers every rounding of a frame's two ends.
  const __int128 a = static_cast<__int128>(sample_rate_) * rate_den_;
  return static_cast<long long>((a + rate_num_ - 1) / rate_num_) + 1;
}

// ---------------------------------------------------------------------------------------
// WAV writer
// ---------------------------------------------------------------------------------------

long long ltc_num_frames(double duration_seconds, FpsKey key) {
  if (!std::isfinite(duration_seconds)) throw std::invalid_argument("duration is not a finite number");
  const double frames = std::nearbyint(duration_seconds * FPS_ROUND[key]);
  if (frames < 1) return 1;
  // Beyond this no WAV file can hold the frames anyway; keep the count representable.
  if (frames > 1e15) return 1'000'000'000'000'000LL;
  return static_cast<long long>(frames);
}

namespace {

constexpr long long kChunkFrames = 250;
// How far the writing may run ahead of the disk.
constexpr std::uint64_t kWriteBehindBytes = 32ULL << 20;

void put_le(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// The integer of sample s (+1 or -1): (s x level) x maxval, clipped to the integer range and
// truncated toward zero.
long long sample_value(int s, double level, long long maxval) {
  const double v = (static_cast<double>(s) * level) * static_cast<double>(maxval);
  const double clipped = std::clamp(v, static_cast<double>(-maxval - 1), static_cast<double>(maxval));
  return static_cast<long long>(std::trunc(clipped));
}

[[noreturn]] void throw_io(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " '" + path.string() + "'");
}

void write_all(int fd, const unsigned char* data, std::size_t size, const std::filesystem::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io("cannot write", path, errno);
    }
    if (n == 0) throw_io("cannot write", path, ENOSPC);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_header(unsigned char* h, long long sample_rate, int width, std::uint64_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data_bytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);
  put_le(h + 22, 1, 2);
  put_le(h + 24, static_cast<std::uint64_t>(sample_rate), 4);
  put_le(h + 28, static_cast<std::uint64_t>(sample_rate * width), 4);
  put_le(h + 32, static_cast<std::uint64_t>(width), 2);
  put_le(h + 34, static_cast<std::uint64_t>(8 * width), 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
}

// The temporary beside the final file, "<name>.<pid>.<n>.tmp" (a short hashed name when the
// final name is near 255 bytes), created exclusively so that two writers of one path never share
// it; removed unless the write completes, and by a later write of the same path when its writer
// was killed. The data is flushed to disk before the rename and the folder after it, so a crash
// leaves either the older file or the whole new one; a replaced file keeps its mode and owner.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& final_path) : final_(final_path) {
    std::string error;
    if (!file_.open(final_, platform::TempNaming{".tmp"}, &error)) {
      const int err = errno ? errno : EIO;
      if (error.starts_with("cannot create")) throw_io("cannot create", final_, err);
      throw OutputError(err, error);  // its reason is in it already
    }
  }
  int fd() const { return file_.fd(); }
  const std::filesystem::path& temp() const { return file_.temporary(); }
  void commit() {
    std::string error;
    if (!file_.commit(&error, platform::kQuickRetry)) {
      const int err = errno;
      throw std::system_error(err ? err : EIO, std::generic_category(), error);
    }
  }

 private:
  std::filesystem::path final_;
  platform::StagedFile file_;
};

// Makes the chunks of a file in order on a thread of its own, a few buffers ahead of the writer.
// The writer takes each chunk with next() and hands its buffer back once written; leaving early
// (an error, a cancel) stops the thread at its next chunk.
class ChunkMaker {
 public:
  struct Chunk {
    unsigned char* data = nullptr;
    std::size_t bytes = 0;  // the samples' bytes, without the header
    long long frames = 0;
  };
  using Encode = std::function<std::size_t(long long frames, bool first, unsigned char* buffer)>;

  ChunkMaker(long long num_frames, long long chunk_frames, std::size_t buffer_bytes, Encode encode)
      : encode_(std::move(encode)) {
    for (auto& b : buffers_) {
      b.resize(buffer_bytes);
      free_.push_back(b.data());
    }
    thread_ = std::thread([this, num_frames, chunk_frames] { run(num_frames, chunk_frames); });
  }
  ChunkMaker(const ChunkMaker&) = delete;
  ChunkMaker& operator=(const ChunkMaker&) = delete;
  ~ChunkMaker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The next chunk in order; rethrows what stopped the making.
  Chunk next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !ready_.empty() || error_; });
    if (ready_.empty()) std::rethrow_exception(error_);
    const Chunk c = ready_.front();
    ready_.pop_front();
    return c;
  }
  void give_back(const Chunk& c) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(c.data);
    }
    changed_.notify_all();
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void run(long long num_frames, long long chunk_frames) {
    try {
      for (long long made = 0; made < num_frames;) {
        unsigned char* buffer;
        {
          std::unique_lock lock(mu_);
          changed_.wait(lock, [&] { return !free_.empty() || stop_; });
          if (stop_) return;
          buffer = free_.front();
          free_.pop_front();
        }
        const long long n = std::min(chunk_frames, num_frames - made);
        const std::size_t bytes = encode_(n, made == 0, buffer);
        made += n;
        {
          std::lock_guard lock(mu_);
          ready_.push_back({buffer, bytes, n});
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mu_);
        error_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  Encode encode_;
  std::array<std::vector<unsigned char>, 3> buffers_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<unsigned char*> free_;
  std::deque<Chunk> ready_;
  std::exception_ptr error_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

LtcWriteResult write_ltc_wav(const std::filesystem::path& path, const Timecode& start_tc,
                             double duration_seconds, double level_dbfs, long long sample_rate, int bit_depth,
                             const LtcProgress& progress_cb) {
  const long long num_frames = ltc_num_frames(duration_seconds, start_tc.fps_key());
  if (std::isnan(level_dbfs)) throw std::invalid_argument("level is not a number");
  if (bit_depth != 16 && bit_depth != 24 && bit_depth != 32) {
    throw std::invalid_argument("bit depth must be 16, 24 or 32, not " + std::to_string(bit_depth));
  }
  if (sample_rate <= 0 || sample_rate > 0x7fffffffLL / 4) {
    throw std::invalid_argument("sample rate must be a positive whole number");
  }
  const double level = std::pow(10.0, level_dbfs / 20.0);
  const int width = bit_depth / 8;
  const long long maxval = (1LL << (bit_depth - 1)) - 1;

  LtcSampleStream stream(start_tc, sample_rate);
  const long long total_samples = stream.frame_start_sample(num_frames);
  const __int128 total_bytes = static_cast<__int128>(total_samples) * width;
  if (36 + total_bytes > 0xffffffffLL) {
    throw std::invalid_argument("LTC file too long: " + std::to_string(num_frames) +
                                " frames do not fit in a WAV file (at most 4 GiB of samples)");
  }

  // Every sample is +1 or -1, so the whole file holds two values.
  unsigned char positive[4];
  unsigned char negative[4];
  put_le(positive, static_cast<std::uint64_t>(sample_value(+1, level, maxval)), width);
  put_le(negative, static_cast<std::uint64_t>(sample_value(-1, level, maxval)), width);
  // A half bit is a run of one value: runs are copied from a stretch of each value made once (longer
  // than any half bit at the usual rates; a longer run is copied in pieces).
  constexpr long long kRunSamples = 1024;
  std::vector<unsigned char> positive_run(static_cast<std::size_t>(kRunSamples * width));
  std::vector<unsigned char> negative_run(positive_run.size());
  for (long long j = 0; j < kRunSamples; ++j) {
    std::memcpy(positive_run.data() + j * width, positive, static_cast<std::size_t>(width));
    std::memcpy(negative_run.data() + j * width, negative, static_cast<std::size_t>(width));
  }

  const long long chunk_frames = std::max(1LL, std::min(num_frames, kChunkFrames));
  const auto buffer_bytes = static_cast<std::size_t>(44 + chunk_frames * stream.max_frame_samples() * width);

  TempFile file(path);
  // One chunk of frames into `buffer` (the first behind room for the header); returns its sample bytes.
  auto encode_chunk = [&](long long n, bool first, unsigned char* buffer) {
    unsigned char* out = buffer + (first ? 44 : 0);
    unsigned char* const chunk_begin = out;
    for (long long i = 0; i < n; ++i) {
      stream.encode_frame([&](long long count, int polarity) {
        const unsigned char* from = polarity > 0 ? positive_run.data() : negative_run.data();
        for (long long left = count; left > 0;) {
          const long long k = std::min(left, kRunSamples);
          std::memcpy(out, from, static_cast<std::size_t>(k * width));
          out += k * width;
          left -= k;
        }
      });
    }
    return static_cast<std::size_t>(out - chunk_begin);
  };
  // The chunks are made on a thread of their own while this one writes the one before: a write
  // waits whenever the disk falls behind, and the making would otherwise wait with it.
  ChunkMaker maker(num_frames, chunk_frames, buffer_bytes, encode_chunk);

  // The file is flushed before it replaces the older one. Each block is handed to the disk as soon as
  // it is written, so that its write-back runs while the next blocks are made, and its frames are
  // reported once it is on the disk; the writing keeps at most kWriteBehindBytes ahead of the disk.
  // Without that bound a fast machine writes a long take into memory at once and spends seconds in
  // the closing flush, where no report comes and a cancel would go unseen.
  struct Pending {
    std::uint64_t begin, end;
    long long frames;  // frames up to the block's end
  };
  std::deque<Pending> pending;
  auto report = [&](long long frames) {
    if (!progress_cb) return;
    try {
      progress_cb(frames, num_frames);
    } catch (const JobCancelled&) {
      throw;
    } catch (...) {
      // A failing progress report must not stop the write.
    }
  };
  auto settle_oldest = [&] {
    const Pending p = pending.front();
    pending.pop_front();
    const int rc = ::sync_file_range(file.fd(), static_cast<off_t>(p.begin), static_cast<off_t>(p.end - p.begin),
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    // A file system without it only loses the bound; a failed write-back is a failed write.
    if (rc != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ESPIPE)
      throw_io("cannot write", file.temp(), errno);
    report(p.frames);
  };

  long long written = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t file_bytes = 0;
  while (written < num_frames) {
    ChunkMaker::Chunk chunk = maker.next();
    const bool first = written == 0;
    if (first) write_header(chunk.data, sample_rate, width, chunk.bytes);
    const std::size_t block_bytes = chunk.bytes + (first ? 44 : 0);
    write_all(file.fd(), chunk.data, block_bytes, file.temp());
    maker.give_back(chunk);
    (void)::sync_file_range(file.fd(), static_cast<off_t>(file_bytes), static_cast<off_t>(block_bytes),
                            SYNC_FILE_RANGE_WRITE);
    written += chunk.frames;
    pending.push_back({file_bytes, file_bytes + block_bytes, written});
    file_bytes += block_bytes;
    data_bytes += chunk.bytes;
    while (file_bytes - pending.front().begin > kWriteBehindBytes)
      settle_oldest();
  }
  maker.finish();
  while (!pending.empty())
    settle_oldest();

  unsigned char sizes[4];
  put_le(sizes, 36 + data_bytes, 4);
  if (::pwrite(file.fd(), sizes, 4, 4) != 4) throw_io("cannot write", file.temp(), errno);
  put_le(sizes, data_bytes, 4);
  if (::pwrite(file.fd(), sizes, 4, 40) != 4) throw_io("cannot write", file.temp(), errno);
  file.commit();
  return {num_frames, stream.current()};
}

std::vector<double> generate_ltc_samples(const Timecode& start_tc, long long num_frames, double level,
                                         const LtcUserBits& user_bits_fn) {
  std::vector<double> out;
  if (num_frames <= 0) return out;
  LtcSampleStream stream(start_tc, 48000);
  out.reserve(static_cast<std::size_t>(stream.frame_start_sample(num_frames)));
  const double peak = std::max(1e-09, level);
  auto run = [&](long long count, int polarity) { out.insert(out.end(), count, polarity * peak); };
  for (long long i = 0; i < num_frames; ++i) {
    if (user_bits_fn) {
      const std::array<int, 8> user = user_bits_fn(i, stream.current());
      stream.encode_frame(run, user);
    } else {
      stream.encode_frame(run);
    }
  }
  return out;
}

}  // namespace qorgenerator
