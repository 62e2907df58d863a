// Decoding LTC with libltc, a decoder written elsewhere: float samples or a PCM WAV file in,
// the frames it reads out.
#pragma once

#include <ltc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace qorgenerator::testing {

struct LtcRead {
  int hh, mm, ss, ff;
  bool df;
  long long start;  // sample where libltc saw the frame begin
};

class LtcReader {
 public:
  explicit LtcReader(double fps) : decoder_(ltc_decoder_create(static_cast<int>(48000 / fps), 256)) {}
  ~LtcReader() { ltc_decoder_free(decoder_); }
  LtcReader(const LtcReader&) = delete;
  LtcReader& operator=(const LtcReader&) = delete;

  void feed(const float* samples, std::size_t n) {
    std::vector<float> copy(samples, samples + n);
    // libltc writes floats in blocks of its own; feed it in slices it accepts.
    for (std::size_t i = 0; i < n; i += 1024) {
      const std::size_t k = std::min<std::size_t>(1024, n - i);
      ltc_decoder_write_float(decoder_, copy.data() + i, k, offset_ + static_cast<long long>(i));
      drain();
    }
    offset_ += static_cast<long long>(n);
  }
  // A decoder sees a frame's end at the change that starts the next cell: supply it.
  void finish(float last) {
    std::vector<float> tail(64, last > 0 ? -0.5f : 0.5f);
    ltc_decoder_write_float(decoder_, tail.data(), tail.size(), offset_);
    drain();
  }
  const std::vector<LtcRead>& frames() const { return frames_; }

 private:
  void drain() {
    LTCFrameExt frame;
    while (ltc_decoder_read(decoder_, &frame) > 0) {
      const LTCFrame& l = frame.ltc;
      const int frame_tens =
          static_cast<int>(l.frame_tens) | static_cast<int>(l.biphase_mark_phase_correction) << 2;
      frames_.push_back({static_cast<int>(l.hours_units + 10 * l.hours_tens),
                         static_cast<int>(l.mins_units + 10 * l.mins_tens),
                         static_cast<int>(l.secs_units + 10 * l.secs_tens),
                         static_cast<int>(l.frame_units) + 10 * frame_tens, l.dfbit != 0,
                         static_cast<long long>(frame.off_start)});
    }
  }
  LTCDecoder* decoder_;
  long long offset_ = 0;
  std::vector<LtcRead> frames_;
};

// The samples of a mono 16- or 24-bit PCM WAV file (44-byte header), as floats.
inline std::vector<float> read_pcm_wav(const std::filesystem::path& path, int* bits = nullptr) {
  std::vector<float> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  unsigned char header[44];
  if (std::fread(header, 1, 44, f) != 44) {
    std::fclose(f);
    return out;
  }
  const int width = header[34] / 8;
  if (bits) *bits = header[34];
  std::vector<unsigned char> raw(4096 * static_cast<std::size_t>(width));
  for (std::size_t got; (got = std::fread(raw.data(), 1, raw.size(), f)) > 0;) {
    for (std::size_t i = 0; i + width <= got; i += width) {
      unsigned v = 0;
      for (int b = 0; b < width; ++b)
        v |= static_cast<unsigned>(raw[i + b]) << (8 * b);
      const int shift = 32 - 8 * width;
      out.push_back(static_cast<float>(static_cast<int>(v << shift) >> shift) /
                    static_cast<float>(1u << (8 * width - 1)));
    }
  }
  std::fclose(f);
  return out;
}

}  // namespace qorgenerator::testing
