// The largest picture ffmpeg holds, whatever the codec. libavutil refuses a picture of w x h
// ("Picture size WxH is invalid") unless 8 * (w + 128) * (h + 128) is below INT_MAX: a margin of
// 128 pixels on each side and 8 bytes for a pixel at most. Filters, encoders and muxers ask it of the
// size as it is; every decoder asks it again of the width rounded up to its row alignment (64
// pixels in the x86 builds with AVX-512, Debian's among them; 32 or 16 in others), so a picture
// ffmpeg makes may be one that it cannot read back: a 16 x 1397974 PNG is written, and ffmpeg's own
// decoder refuses it. The tools hand ffmpeg only pictures that it both makes and reads.
//
// Found on ffmpeg 5.1 with one-frame clips: 16x1864007 is made and 16x1864008 refused; 16x1397973 and
// 65x1048447 read back, 16x1397974 and 65x1048448 do not; the largest square is 16255 x 16255.
//
// Threads: constant expressions, any thread.
#pragma once

namespace platform {

// The row alignment that a decoder rounds a picture's width up to before it checks the size.
inline constexpr long long kFfmpegRowAlign = 64;
// No side of a picture ffmpeg holds comes near this (INT_MAX / 8): longer ones are refused before the
// product, which stays within 64 bits below it.
inline constexpr long long kFfmpegSideBound = 2147483647LL / 8;

// Whether ffmpeg's filters and encoders take a w x h picture.
constexpr bool ffmpeg_makes_picture(long long w, long long h) {
  if (w < 1 || h < 1 || w > kFfmpegSideBound || h > kFfmpegSideBound) return false;
  return 8 * (w + 128) * (h + 128) < 2147483647LL;
}

// Whether ffmpeg both makes a w x h picture and reads it back (the decoders' rule is the stricter).
constexpr bool ffmpeg_holds_picture(long long w, long long h) {
  if (w < 1 || w > kFfmpegSideBound) return false;
  const long long aligned = (w + kFfmpegRowAlign - 1) / kFfmpegRowAlign * kFfmpegRowAlign;
  return ffmpeg_makes_picture(w, h) && ffmpeg_makes_picture(aligned, h);
}

// The tallest picture `w` pixels wide that ffmpeg holds; 0 when none of that width is held.
constexpr long long ffmpeg_tallest_picture(long long w) {
  if (w < 1 || w > kFfmpegSideBound) return 0;
  const long long aligned = (w + kFfmpegRowAlign - 1) / kFfmpegRowAlign * kFfmpegRowAlign;
  // 8 * (aligned + 128) * (h + 128) <= INT_MAX - 1, so h + 128 <= (INT_MAX - 1) / 8 / (aligned + 128).
  const long long h = (2147483646LL / 8) / (aligned + 128) - 128;
  return h < 1 ? 0 : h;
}

// The largest square picture ffmpeg holds: 16255 x 16255.
constexpr long long ffmpeg_largest_square() {
  long long s = 1;
  while (ffmpeg_holds_picture(s + 1, s + 1))
    ++s;
  return s;
}

}  // namespace platform
