#include "raster/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raster {
namespace {

// Straight RGBA bytes <-> pixman's native-endian premultiplied a8r8g8b8 words.
std::vector<std::uint32_t> to_premultiplied(const Image& img) {
  std::vector<std::uint32_t> out(static_cast<size_t>(img.width) * img.height);
  const std::uint8_t* p = img.rgba.data();
  for (auto& word : out) {
    const unsigned a = p[3];
    auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
    word = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    p += 4;
  }
  return out;
}

void from_premultiplied(const std::vector<std::uint32_t>& words, Image& img) {
  std::uint8_t* p = img.rgba.data();
  for (std::uint32_t word : words) {
    const unsigned a = word >> 24;
    auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    p[0] = static_cast<std::uint8_t>(un((word >> 16) & 0xff));
    p[1] = static_cast<std::uint8_t>(un((word >> 8) & 0xff));
    p[2] = static_cast<std::uint8_t>(un(word & 0xff));
    p[3] = static_cast<std::uint8_t>(a);
    p += 4;
  }
}

// The scaler below works in 16.16 fixed point, as pixman's separable-convolution filter does, and
// gives its results to the bit: the pictures it made when it drew our logos are the ones it makes
// now, without loading pixman (whose set-up at load alone keeps half a MiB resident) into a window
// that only scales a logo.
constexpr std::int64_t kFixedOne = 1 << 16;
constexpr int kPhaseBits = 4;  // sixteen filter phases between two source pixels

// Positions are held in 64 bits: a source of 32768 pixels or more to a side is still placed right
// (pixman's 32-bit positions wrap round there).
std::int64_t to_fixed(double d) {
  return static_cast<std::int64_t>(d * 65536.0);
}

double sinc(double x) {
  return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

// The kernel in pixman's own order of operations (lanczos3 further down is the opaque scaler's, in
// Pillow's): the taps are rounded to 16 bits, and a last-bit difference can move one of them.
double lanczos3_kernel(double x) {
  return sinc(x) * sinc(x * (1.0 / 3));
}

// The taps of a Lanczos-3 sampling filter `scale` source pixels wide per lobe, for each of the
// phases: `width` weights a phase, summing to one (65536) exactly.
std::vector<std::int32_t> lanczos_filter(int width, double scale) {
  constexpr int phases = 1 << kPhaseBits;
  std::vector<std::int32_t> taps(static_cast<std::size_t>(width) * phases);
  const double step = 1.0 / phases;
  std::int32_t* p = taps.data();
  for (int i = 0; i < phases; ++i, p += width) {
    const double frac = step / 2.0 + i * step;
    const int x1 = static_cast<int>(std::ceil(frac - width / 2.0 - 0.5));
    double total = 0;
    for (int k = 0; k < width; ++k) {
      const double pos = x1 + k + 0.5 - frac;
      // The sampling filter's support around this tap; the point at zero is the one sample taken.
      const double slow = pos - scale * 6.0 / 2.0, shigh = slow + scale * 6.0;
      double c = 0.0;
      if (0.0 >= slow && -0.0 <= shigh) {
        const double ilow = slow > -0.0 ? slow : -0.0;
        c = lanczos3_kernel((ilow - pos) * (1.0 / scale));
      }
      p[k] = static_cast<std::int32_t>(std::floor(c * 65536.0 + 0.5));
      total += p[k];
    }
    // Normalised with the rounding error carried along; what is left goes to the first tap.
    total = 65536.0 / total;
    std::int32_t new_total = 0;
    double e = 0.0;
    for (int k = 0; k < width; ++k) {
      const double v = p[k] * total + e;
      const auto t = static_cast<std::int32_t>(std::floor(v + 0.5));
      e = v - t;
      new_total += t;
      p[k] = t;
    }
    p[0] += static_cast<std::int32_t>(kFixedOne - new_total);
  }
  return taps;
}

// One axis of the scaling: the filter, and for each output position its phase and first source.
struct Axis {
  int width = 0;
  std::vector<std::int32_t> taps;
  std::vector<int> first, phase;
};

Axis axis(int in, int out) {
  const std::int64_t m = to_fixed(static_cast<double>(in) / out);
  const double scale = static_cast<double>(to_fixed(std::max(static_cast<double>(in) / out, 1.0))) / 65536.0;
  Axis a;
  a.width = static_cast<int>(std::ceil(scale * 6.0));
  a.taps = lanczos_filter(a.width, scale);
  a.first.resize(static_cast<std::size_t>(out));
  a.phase.resize(static_cast<std::size_t>(out));
  constexpr int shift = 16 - kPhaseBits;
  const std::int64_t off = ((static_cast<std::int64_t>(a.width) << 16) - kFixedOne) >> 1;
  // Each output pixel's centre in the source: m (i + 1/2), the half rounded to the nearest step.
  std::int64_t v = (m * 0x8000 + 0x8000) >> 16;
  for (int i = 0; i < out; ++i, v += m) {
    const std::int64_t x = ((v >> shift) << shift) + ((1 << shift) >> 1);
    a.phase[static_cast<std::size_t>(i)] = static_cast<int>((x & 0xffff) >> shift);
    a.first[static_cast<std::size_t>(i)] = static_cast<int>((x - 1 - off) >> 16);
  }
  return a;
}

// A channel's sum of weighted taps (16.16) as its level.
std::uint32_t level(int t) {
  return static_cast<std::uint32_t>(std::clamp((t + 0x8000) >> 16, 0, 255));
}

// One output pixel of the scaling: the sum over the taps of each channel times its rounded weight.
// Each tap's weight is rounded on its own, so the two axes cannot be taken apart.
std::uint32_t scaled_pixel(const std::vector<std::uint32_t>& words, int src_w, int src_h, const std::int32_t* fys,
                           int y1, int yw, const std::int32_t* fxs, const int* cx, int xw) {
  int sa = 0, sr = 0, sg = 0, sb = 0;
  for (int i = 0; i < yw; ++i) {
    const std::int64_t fy = fys[i];
    if (fy == 0) continue;
    const std::uint32_t* row = &words[static_cast<std::size_t>(std::clamp(y1 + i, 0, src_h - 1)) * src_w];
    for (int j = 0; j < xw; ++j) {
      if (fxs[j] == 0) continue;
      const auto f = static_cast<std::int32_t>((fxs[j] * fy + 0x8000) >> 16);
      const std::uint32_t px = row[cx[j]];
      sa += static_cast<int>(px >> 24) * f;
      sr += static_cast<int>((px >> 16) & 0xff) * f;
      sg += static_cast<int>((px >> 8) & 0xff) * f;
      sb += static_cast<int>(px & 0xff) * f;
    }
  }
  return (level(sa) << 24) | (level(sr) << 16) | (level(sg) << 8) | level(sb);
}

#if defined(__SSE2__)
// The same sums two taps at a time, the four channels side by side: a pair of pixels' channels as
// 16-bit lanes times the pair's weights, added pairwise into 32-bit lanes. Integer sums in any order
// are the same sums, so the result is the same to the bit. Only for weights that fit 16 bits (a
// shrink; an enlargement has taps near one).
std::uint32_t scaled_pixel_pairs(const std::vector<std::uint32_t>& words, int src_w, int src_h,
                                 const std::int32_t* fys, int y1, int yw, const std::int32_t* fxs, const int* cx,
                                 int xw) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int i = 0; i < yw; ++i) {
    const std::int64_t fy = fys[i];
    if (fy == 0) continue;
    const std::uint32_t* row = &words[static_cast<std::size_t>(std::clamp(y1 + i, 0, src_h - 1)) * src_w];
    int j = 0;
    for (; j + 1 < xw; j += 2) {
      const auto f0 = static_cast<std::int32_t>((fxs[j] * fy + 0x8000) >> 16);
      const auto f1 = static_cast<std::int32_t>((fxs[j + 1] * fy + 0x8000) >> 16);
      const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(row[cx[j]])),
                                           _mm_cvtsi32_si128(static_cast<int>(row[cx[j + 1]])));
      const __m128i weights =
          _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(f0) & 0xffffu) |
                                          (static_cast<std::uint32_t>(f1) << 16)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights));
    }
    if (j < xw) {
      const auto f0 = static_cast<std::int32_t>((fxs[j] * fy + 0x8000) >> 16);
      const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(row[cx[j]])), zero);
      const __m128i weights = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(f0) & 0xffffu));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights));
    }
  }
  alignas(16) std::int32_t sums[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), acc);
  // The lanes hold the word's bytes in memory order: blue, green, red, alpha.
  return (level(sums[3]) << 24) | (level(sums[2]) << 16) | (level(sums[1]) << 8) | level(sums[0]);
}
#endif

// Whether every tap's rounded weight fits 16 bits, so that the pairs can carry it.
bool weights_fit_16_bits(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& ys) {
  auto largest = [](const std::vector<std::int32_t>& v) {
    std::int64_t m = 0;
    for (const std::int32_t t : v)
      m = std::max<std::int64_t>(m, std::abs(static_cast<std::int64_t>(t)));
    return m;
  };
  return ((largest(xs) * largest(ys) + 0x8000) >> 16) < 32768;
}

}  // namespace

Image resize_lanczos(const Image& src, int w, int h) {
  if (src.empty() || w <= 0 || h <= 0) return {};
  const std::vector<std::uint32_t> words = to_premultiplied(src);
  const Axis ax = axis(src.width, w), ay = axis(src.height, h);
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(w) * h);
  // The source columns each output column reads, the edge pixel standing for those beyond it.
  std::vector<int> cols(static_cast<std::size_t>(w) * ax.width);
  for (int x = 0; x < w; ++x)
    for (int j = 0; j < ax.width; ++j)
      cols[static_cast<std::size_t>(x) * ax.width + j] =
          std::clamp(ax.first[static_cast<std::size_t>(x)] + j, 0, src.width - 1);
#if defined(__SSE2__)
  const bool pairs = weights_fit_16_bits(ax.taps, ay.taps);
#endif
  for (int y = 0; y < h; ++y) {
    const std::int32_t* fys = &ay.taps[static_cast<std::size_t>(ay.phase[static_cast<std::size_t>(y)]) * ay.width];
    const int y1 = ay.first[static_cast<std::size_t>(y)];
    for (int x = 0; x < w; ++x) {
      const std::int32_t* fxs = &ax.taps[static_cast<std::size_t>(ax.phase[static_cast<std::size_t>(x)]) * ax.width];
      const int* cx = &cols[static_cast<std::size_t>(x) * ax.width];
      std::uint32_t& out = dst[static_cast<std::size_t>(y) * w + x];
#if defined(__SSE2__)
      if (pairs) {
        out = scaled_pixel_pairs(words, src.width, src.height, fys, y1, ay.width, fxs, cx, ax.width);
        continue;
      }
#endif
      out = scaled_pixel(words, src.width, src.height, fys, y1, ay.width, fxs, cx, ax.width);
    }
  }
  Image out(w, h);
  from_premultiplied(dst, out);
  return out;
}

namespace {

// Filter taps from `in` samples to `out`: for each output sample the first input sample, how
// many follow, and their weights (`stride` slots per output sample), summing to one.
struct Taps {
  std::vector<int> first, count;
  std::vector<float> weights;
  int stride = 0;
};

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

Taps lanczos_taps(int in, int out) {
  Taps t;
  const double scale = static_cast<double>(in) / out, fs = std::max(1.0, scale), support = 3.0 * fs;
  t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(static_cast<std::size_t>(out));
  t.count.resize(static_cast<std::size_t>(out));
  t.weights.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(t.stride), 0.0f);
  std::vector<double> w(static_cast<std::size_t>(t.stride));
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
    const int n = std::min(t.stride, std::max(0, hi - lo));
    double sum = 0;
    for (int k = 0; k < n; ++k)
      sum += w[static_cast<std::size_t>(k)] = lanczos3((lo + k - centre + 0.5) / fs);
    for (int k = 0; k < n; ++k)
      t.weights[static_cast<std::size_t>(i) * t.stride + k] =
          static_cast<float>(sum != 0 ? w[static_cast<std::size_t>(k)] / sum : 0.0);
    t.first[static_cast<std::size_t>(i)] = lo;
    t.count[static_cast<std::size_t>(i)] = n;
  }
  return t;
}

// The taps of both passes for one source and target size.
struct Plan {
  int in_w = 0, in_h = 0, out_w = 0, out_h = 0;
  Taps tx, ty;
  // The row weights as whole numbers on 14 bits, held as floats: every product and partial sum
  // of a row's taps stays below 2^24, where floats are exact, so the float sums give exactly
  // the whole-number result, in any order.
  std::vector<float> row_weights;
};

const Plan& plan_for(int in_w, int in_h, int out_w, int out_h) {
  thread_local Plan p;
  if (p.in_w != in_w || p.in_h != in_h || p.out_w != out_w || p.out_h != out_h) {
    p.tx = lanczos_taps(in_w, out_w);
    p.ty = lanczos_taps(in_h, out_h);
    p.row_weights.resize(p.tx.weights.size());
    for (std::size_t i = 0; i < p.row_weights.size(); ++i)
      p.row_weights[i] = static_cast<float>(std::lround(p.tx.weights[i] * 16384.0f));
    p.in_w = in_w;
    p.in_h = in_h;
    p.out_w = out_w;
    p.out_h = out_h;
  }
  return p;
}

// The four channels of one pixel as one value; GCC and Clang keep it in a vector register
// where the target has them and lower it to plain code elsewhere.
typedef float Px4 __attribute__((vector_size(16)));

Px4 load4(const float* p) {
  Px4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One source row scaled across into `out` (out_w pixels of four floats), rounded to bytes as
// the column pass expects them, for the output columns [x0, x1) only. `conv` takes the source
// columns those reach as floats first, so each tap is one load, multiply and add for all four
// channels. Every output value is computed on its own, so a part of a row is exactly that part
// of the whole row.
void scale_row(const Plan& p, const std::uint8_t* __restrict src, float* __restrict conv,
               float* __restrict out, int x0, int x1) {
  if (x0 >= x1) return;
  const std::size_t lo = static_cast<std::size_t>(p.tx.first[static_cast<std::size_t>(x0)]) * 4;
  const std::size_t hi = static_cast<std::size_t>(p.tx.first[static_cast<std::size_t>(x1 - 1)] +
                                                  p.tx.count[static_cast<std::size_t>(x1 - 1)]) *
                         4;
  std::size_t i = lo;
  // Fixed-length blocks: the compiler's cheap vectoriser takes these at -O2.
  for (; i + 16 <= hi; i += 16)
    for (int j = 0; j < 16; ++j)
      conv[i + j] = src[i + j];
  for (; i < hi; ++i)
    conv[i] = src[i];
  const int stride = p.tx.stride;
  for (int x = x0; x < x1; ++x) {
    const float* wk = &p.row_weights[static_cast<std::size_t>(x) * stride];
    const float* px = conv + static_cast<std::size_t>(p.tx.first[static_cast<std::size_t>(x)]) * 4;
    const int n = p.tx.count[static_cast<std::size_t>(x)];
    // Four sums side by side, so that no add waits for the one before it.
    Px4 a0 = {8192.0f, 8192.0f, 8192.0f, 8192.0f}, a1 = {}, a2 = {}, a3 = {};
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      a0 += wk[k] * load4(px + k * 4);
      a1 += wk[k + 1] * load4(px + k * 4 + 4);
      a2 += wk[k + 2] * load4(px + k * 4 + 8);
      a3 += wk[k + 3] * load4(px + k * 4 + 12);
    }
    for (; k < n; ++k)
      a0 += wk[k] * load4(px + k * 4);
    const Px4 acc = (a0 + a1) + (a2 + a3);
    for (int c = 0; c < 4; ++c)
      out[x * 4 + c] = static_cast<float>(std::clamp(static_cast<int>(acc[c]) >> 14, 0, 255));
  }
}

// acc[i] += f * m[i] over n values, in blocks of eight for vector code.
void add_scaled_row(float* __restrict acc, const float* __restrict m, float f, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j)
      acc[i + j] += f * m[i + j];
  for (; i < n; ++i)
    acc[i] += f * m[i];
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::min(std::max(v + 0.5f, 0.0f), 255.0f));
}

// One finished row as opaque bytes, in blocks of sixteen values for vector code.
void store_row(const float* __restrict acc, std::uint8_t* __restrict o, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int j = 0; j < 16; ++j)
      o[i + j] = to_byte(acc[i + j]);
    for (int j = 3; j < 16; j += 4)
      o[i + j] = 255;
  }
  for (; i < n; i += 4) {
    for (int j = 0; j < 3; ++j)
      o[i + j] = to_byte(acc[i + j]);
    o[i + 3] = 255;
  }
}

// Runs fn(first, last) over [0, n) in up to eight bands, each but the first on a thread of its
// own; small jobs stay on the caller's thread.
template <class Fn>
void in_bands(int n, const Fn& fn) {
  const int bands = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
  if (bands == 1 || n < 64) return fn(0, n);
  std::vector<std::thread> threads;
  const int step = (n + bands - 1) / bands;
  for (int b = 1; b < bands && b * step < n; ++b)
    threads.emplace_back([&fn, b, step, n] { fn(b * step, std::min(n, (b + 1) * step)); });
  fn(0, std::min(n, step));
  for (std::thread& t : threads)
    t.join();
}

// The output pixels [x0, x1) x [y0, y1) of `out` computed from `src` through `p`.
void scale_rect(const Image& src, const Plan& p, Image& out, int x0, int y0, int x1, int y1) {
  const std::size_t row_len = static_cast<std::size_t>(out.width) * 4;
  const std::size_t a = static_cast<std::size_t>(x0) * 4, n_vals = static_cast<std::size_t>(x1 - x0) * 4;
  // A row's taps never reach more source rows than these.
  const int ring = std::min(p.ty.stride, src.height);
  // Each band scales across only the source rows its own taps reach, when it first needs
  // them, into a ring of rows small enough to stay in the core's cache; the few rows where two
  // bands meet are scaled by both, which costs less than a second pass over a whole frame.
  in_bands(y1 - y0, [&](int b0, int b1) {
    std::vector<float> conv(static_cast<std::size_t>(src.width) * 4);
    std::vector<float> rows(static_cast<std::size_t>(ring) * row_len);
    std::vector<float> acc(row_len);
    int next = 0;  // the first source row not yet in the ring
    for (int y = y0 + b0; y < y0 + b1; ++y) {
      const int first = p.ty.first[static_cast<std::size_t>(y)], n = p.ty.count[static_cast<std::size_t>(y)];
      next = std::max(next, first);
      for (; next < first + n; ++next)
        scale_row(p, src.pixel(0, next), conv.data(), &rows[static_cast<std::size_t>(next % ring) * row_len], x0,
                  x1);
      std::fill(acc.begin() + static_cast<std::ptrdiff_t>(a), acc.begin() + static_cast<std::ptrdiff_t>(a + n_vals),
                0.0f);
      const float* wt = &p.ty.weights[static_cast<std::size_t>(y) * p.ty.stride];
      for (int k = 0; k < n; ++k)
        add_scaled_row(acc.data() + a, &rows[static_cast<std::size_t>((first + k) % ring) * row_len + a], wt[k],
                       n_vals);
      store_row(acc.data() + a, out.pixel(x0, y), n_vals);
    }
  });
}

// The outputs [lo, hi) whose taps reach any input of [from, to).
std::pair<int, int> reached_by(const Taps& t, int from, int to) {
  const int n = static_cast<int>(t.first.size());
  int lo = n, hi = 0;
  for (int i = 0; i < n; ++i) {
    const int f = t.first[static_cast<std::size_t>(i)], c = t.count[static_cast<std::size_t>(i)];
    if (c > 0 && f < to && f + c > from) {
      lo = std::min(lo, i);
      hi = i + 1;
    }
  }
  return lo < hi ? std::pair{lo, hi} : std::pair{0, 0};
}

}  // namespace

Image resize_lanczos_opaque(const Image& src, int w, int h) {
  if (src.empty() || w <= 0 || h <= 0) return {};
  const Plan& p = plan_for(src.width, src.height, w, h);
  Image out(w, h);
  scale_rect(src, p, out, 0, 0, w, h);
  return out;
}

PixelRect resize_lanczos_opaque_update(const Image& src, Image& dst, PixelRect changed) {
  if (src.empty() || dst.empty()) return {};
  changed.x0 = std::max(changed.x0, 0);
  changed.y0 = std::max(changed.y0, 0);
  changed.x1 = std::min(changed.x1, src.width);
  changed.y1 = std::min(changed.y1, src.height);
  if (changed.empty()) return {};
  const Plan& p = plan_for(src.width, src.height, dst.width, dst.height);
  const auto [x0, x1] = reached_by(p.tx, changed.x0, changed.x1);
  const auto [y0, y1] = reached_by(p.ty, changed.y0, changed.y1);
  const PixelRect out{x0, y0, x1, y1};
  if (out.empty()) return {};
  scale_rect(src, p, dst, x0, y0, x1, y1);
  return out;
}

}  // namespace raster
