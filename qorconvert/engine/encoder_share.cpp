/*
 * Splits the machine between encoders that run side by side. The callers chain the steps, as no
 * function here calls another: the number running at once sets the core share, which with the
 * pixel sizes bounds a still's threads. Nothing is kept between calls, and each result is at least
 * 1 even for zero or negative input.
 */
#include "qorconvert/engine/encoder_share.h"

#include <algorithm>

#include "platform/process.h"

namespace qorconvert {

int encoders_at_once(int jobs, std::size_t files, std::size_t index) {
  const std::size_t n = static_cast<std::size_t>(std::max(1, jobs));
  // With 4 jobs and 6 files, indexes 0 to 3 give 4, index 4 gives 2 and index 5 gives 1. Past the
  // last file the unsigned subtraction would wrap, hence the fixed 1.
  const std::size_t to_start = index < n ? files : files > index ? files - index : 1;
  return static_cast<int>(std::clamp<std::size_t>(to_start, 1, n));
}

int core_share(int at_once) {
  // 15 cores for 8 encoders: (15 + 7) / 8 gives 2 threads each.
  const int cores = static_cast<int>(platform::usable_cores()), n = std::max(1, at_once);
  return std::max(1, (cores + n - 1) / n);
}

int pixel_bytes(std::string_view f) {
  // The byte order is no size.
  if (f.size() > 2 && (f.ends_with("le") || f.ends_with("be"))) f.remove_suffix(2);
  // Names stand without their byte order: an entry ending in "le" or "be" would never match.
  static constexpr struct {
    std::string_view name;
    int bytes;
  } kFormats[] = {
      {"monob", 1},       {"monow", 1},       {"gray", 1},         {"pal8", 1},        {"gray16", 2},
      {"ya8", 2},         {"yuv420p", 2},     {"yuvj420p", 2},     {"nv12", 2},        {"nv21", 2},
      {"yuv422p", 2},     {"yuvj422p", 2},    {"uyvy422", 2},      {"yuyv422", 2},     {"rgb24", 3},
      {"bgr24", 3},       {"gbrp", 3},        {"yuv444p", 3},      {"yuvj444p", 3},    {"yuva420p", 3},
      {"yuv420p10", 3},   {"ya16", 4},        {"rgba", 4},         {"bgra", 4},        {"argb", 4},
      {"abgr", 4},        {"rgb0", 4},        {"bgr0", 4},         {"0rgb", 4},        {"0bgr", 4},
      {"gbrap", 4},       {"yuva444p", 4},    {"yuv422p10", 4},    {"grayf32", 4},     {"rgb48", 6},
      {"bgr48", 6},       {"yuv444p10", 6},   {"yuv444p12", 6},    {"yuv444p16", 6},   {"rgba64", 8},
      {"bgra64", 8},      {"yuva444p10", 8},  {"yuva444p12", 8},   {"yuva444p16", 8},  {"gbrpf32", 12},
      {"gbrapf32", 16},
  };
  for (const auto& k : kFormats)
    if (k.name == f) return k.bytes;
  return 8;
}

StillThreads still_threads(const StillLoad& l) {
  const int most = std::max(1, l.threads);
  if (l.width <= 0 || l.height <= 0) return {most, most};
  const double pixels = static_cast<double>(l.width) * static_cast<double>(l.height);
  const double frame = pixels * (std::max(1, l.decode_bytes) + std::max(1, l.encoder_bytes));
  const double memory = static_cast<double>(l.memory);
  // The frames of the decoder's threads and the two the filters and the encoder hold beside them.
  const double frames = memory / kMostEncodersAtOnce / frame;
  // Clamped as a double, so the cast stays in range. With 64 GB and a frame of 1 GB, 8 frames fit
  // and 6 go to the decoder.
  const int decoder = static_cast<int>(std::clamp(frames - 2.0, 1.0, static_cast<double>(most)));
  // Can fall below zero with many encoders at once; the clamp below then still gives one thread.
  const double left = memory / std::max(1, l.at_once) - (decoder + 2) * frame;
  const double per_encoder_thread = pixels * 2.0 * std::max(1, l.encoder_bytes);
  const int encoder = static_cast<int>(std::clamp(left / per_encoder_thread, 1.0, static_cast<double>(most)));
  return {decoder, encoder};
}

}  // namespace qorconvert
