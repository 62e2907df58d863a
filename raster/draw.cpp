#include "raster/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace raster {
namespace {

// Real coordinates become pixels by truncation toward zero, saturated so that a far-off coordinate
// stays far off instead of overflowing.
int trunc_px(double v) {
  if (!(v == v)) return 0;
  constexpr double lim = 1 << 30;
  return static_cast<int>(std::clamp(v, -lim, lim));
}

// Nearest integer, halves away from zero (a polygon's corners; a wide line's offsets).
int round_up(double f) {
  return static_cast<int>(f >= 0 ? std::floor(f + 0.5) : -std::floor(std::fabs(f) + 0.5));
}
// Nearest integer, halves toward zero.
int round_down(double f) {
  return static_cast<int>(f >= 0 ? std::ceil(f - 0.5) : -std::ceil(std::fabs(f) - 0.5));
}

void put(std::uint8_t* p, Rgba c) {
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

using i64 = std::int64_t;

// Ends and differences are 64-bit: a wide line's corners lie beyond the int range when its ends do.
// Crossings are worked out in float, as the reference imaging library does, while an end is near
// enough for float to hold it to the pixel; an edge with a far-off end is worked out in double,
// which holds whole pixels that far out.
struct Edge {
  i64 x0 = 0, y0 = 0, ymin = 0, ymax = 0;
  float dx = 0;
  double wide_dx = 0;
  bool far = false;

  double crossing(i64 y) const {
    if (far) return static_cast<double>(y - y0) * wide_dx + static_cast<double>(x0);
    return static_cast<float>(y - y0) * dx + static_cast<float>(x0);
  }
};

Edge make_edge(i64 x0, i64 y0, i64 x1, i64 y1) {
  constexpr i64 kFloatExact = i64{1} << 24;
  Edge e;
  e.ymin = std::min(y0, y1);
  e.ymax = std::max(y0, y1);
  e.dx = y0 == y1 ? 0.0f : static_cast<float>(x1 - x0) / static_cast<float>(y1 - y0);
  e.wide_dx = y0 == y1 ? 0.0 : static_cast<double>(x1 - x0) / static_cast<double>(y1 - y0);
  e.far = std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1)}) >= kFloatExact;
  e.x0 = x0;
  e.y0 = y0;
  return e;
}

// Steps i in [lo, hi) of a walk of n steps from `start` (one pixel each, in direction `step`)
// whose position lies in [0, extent).
std::pair<i64, i64> steps_inside(i64 start, int step, i64 n, int extent) {
  i64 lo = step > 0 ? -start : start - (extent - 1);
  i64 hi = step > 0 ? extent - start : start + 1;
  return {std::max<i64>(lo, 0), std::min(hi, n)};
}

// Division rounded toward minus infinity.
__extension__ typedef __int128 i128;
i128 floor_div(i128 a, i128 b) {
  const i128 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Bresenham's walk along the major axis m (n = |dm| steps, the end excluded), minor axis q moving
// |dq| < n times, started at the first step that falls within the image's extent along m so
// that a far-off line costs only its visible part. `put(m, q)` gets every pixel.
template <class Put>
void walk_major(i64 m0, int ms, i64 n, i64 q0, int qs, i64 dq, int extent, Put put) {
  const auto [lo, hi] = steps_inside(m0, ms, n, extent);
  if (lo >= hi) return;
  const i64 two_dq = 2 * dq, two_n = 2 * n, e0 = two_dq - n;
  // The error term after `lo` steps, and how often the minor axis has moved by then.
  i64 k = 0, e = e0;
  if (lo > 0) {
    k = static_cast<i64>(floor_div(static_cast<i128>(e0) + static_cast<i128>(lo - 1) * two_dq, two_n) + 1);
    e = static_cast<i64>(static_cast<i128>(e0) + static_cast<i128>(lo) * two_dq -
                         static_cast<i128>(k) * two_n);
  }
  i64 m = m0 + ms * lo, q = q0 + qs * k;
  for (i64 i = lo; i < hi; ++i) {
    put(m, q);
    if (e >= 0) {
      q += qs;
      e -= two_n;
    }
    e += two_dq;
    m += ms;
  }
}

// Saturated to a value just beyond the image's extent, which clips the same way.
double clamp_to(double v, int extent) {
  return std::clamp(v, -2.0, static_cast<double>(extent) + 1.0);
}

}  // namespace

Image blank_image(int w, int h) {
  Image img;
  if (w <= 0 || h <= 0) return img;
  img.width = w;
  img.height = h;
  img.rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  return img;
}

void Draw::point(int x, int y, Rgba c) {
  if (x < 0 || y < 0 || x >= img_.width || y >= img_.height) return;
  put(img_.pixel(x, y), c);
  touched_.add({x, y, x, y});
}

void Draw::hline(int x0, int y, int x1, Rgba c) {
  if (y < 0 || y >= img_.height) return;
  if (x0 > x1) std::swap(x0, x1);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, img_.width - 1);
  if (x1 < x0) return;
  touched_.add({x0, y, x1, y});
  std::uint8_t* p = img_.pixel(x0, y);
  if (c.r == c.g && c.g == c.b && c.b == c.a) {
    std::memset(p, c.r, static_cast<size_t>(x1 - x0 + 1) * 4);
    return;
  }
  put(p, c);
  // Double the filled run each step: far fewer stores than pixel by pixel on long rows.
  size_t done = 4, total = static_cast<size_t>(x1 - x0 + 1) * 4;
  while (done < total) {
    const size_t n = std::min(done, total - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

void Draw::fill_box(int x0, int y0, int x1, int y1, Rgba c) {
  if (x1 < x0 || y1 < y0) return;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, img_.height - 1);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, img_.width - 1);
  if (x1 < x0 || y1 < y0) return;
  hline(x0, y0, x1, c);
  touched_.add({x0, y0, x1, y1});
  const size_t n = static_cast<size_t>(x1 - x0 + 1) * 4;
  for (int y = y0 + 1; y <= y1; ++y)
    std::memcpy(img_.pixel(x0, y), img_.pixel(x0, y0), n);
}

void Draw::rectangle(double fx0, double fy0, double fx1, double fy1, std::optional<Rgba> fill,
                     std::optional<Rgba> outline, int width) {
  if (fx1 < fx0 || fy1 < fy0) return;
  const int x0 = trunc_px(fx0), y0 = trunc_px(fy0), x1 = trunc_px(fx1), y1 = trunc_px(fy1);
  if (fill) fill_box(x0, y0, x1, y1, *fill);
  if (!outline || (fill && *fill == *outline) || width <= 0) return;
  // A ring at least as thick as half the box covers all of it; the stroke never leaves its box.
  if (2LL * width >= static_cast<long long>(x1) - x0 + 1 ||
      2LL * width >= static_cast<long long>(y1) - y0 + 1) {
    fill_box(x0, y0, x1, y1, *outline);
    return;
  }
  // Ring by ring from the box inward; the sides run between the rows already drawn.
  for (int i = 0; i < width; ++i) {
    hline(x0, y0 + i, x1, *outline);
    hline(x0, y1 - i, x1, *outline);
    line1(x1 - i, y0 + width, x1 - i, y1 - width + 1, *outline);
    line1(x0 + i, y0 + width, x0 + i, y1 - width + 1, *outline);
  }
}

void Draw::line1(int x0, int y0, int x1, int y1, Rgba c) {
  i64 dx = i64{x1} - x0, dy = i64{y1} - y0;
  const int xs = dx < 0 ? -1 : 1, ys = dy < 0 ? -1 : 1;
  dx = std::abs(dx);
  dy = std::abs(dy);
  // The walks stay between the two ends, so every position they pass on fits an int.
  auto put_xy = [&](i64 x, i64 y) { point(static_cast<int>(x), static_cast<int>(y), c); };
  if (dx == 0) {
    // Vertical: clip the run first so that a long one off the image costs nothing.
    if (x0 < 0 || x0 >= img_.width) return;
    const auto [lo, hi] = steps_inside(y0, ys, dy, img_.height);
    for (i64 i = lo; i < hi; ++i)
      put_xy(x0, y0 + ys * i);
  } else if (dy == 0) {
    hline(x0, y0, static_cast<int>(x0 + xs * (dx - 1)), c);
  } else if (dx > dy) {
    walk_major(x0, xs, dx, y0, ys, dy, img_.width, put_xy);
  } else {
    walk_major(y0, ys, dy, x0, xs, dx, img_.height, [&](i64 y, i64 x) { put_xy(x, y); });
  }
}

void Draw::line(double fx0, double fy0, double fx1, double fy1, Rgba c, int width) {
  const int x0 = trunc_px(fx0), y0 = trunc_px(fy0), x1 = trunc_px(fx1), y1 = trunc_px(fy1);
  if (width <= 1) {
    line1(x0, y0, x1, y1, c);
    point(x1, y1, c);
  } else {
    wide_line(x0, y0, x1, y1, c, width);
  }
}

void Draw::wide_line(int x0, int y0, int x1, int y1, Rgba c, int width) {
  const i64 dx = i64{x1} - x0, dy = i64{y1} - y0;
  if (dx == 0 && dy == 0) {
    point(x0, y0, c);
    return;
  }
  const double big = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
  const double small = (width - 1) / 2.0;
  const double ratio_max = round_up(small) / big;
  const double ratio_min = round_down(small) / big;
  // Each offset is at most half the width, so it fits an int; the corners need not.
  const i64 dxmin = round_down(ratio_min * dy), dxmax = round_down(ratio_max * dy);
  const i64 dymin = round_down(ratio_min * dx), dymax = round_down(ratio_max * dx);
  const std::pair<i64, i64> v[4] = {
      {x0 - dxmin, y0 + dymax}, {x1 - dxmin, y1 + dymax}, {x1 + dxmax, y1 - dymin}, {x0 + dxmax, y0 - dymin}};
  polygon_i(v, c);
}

void Draw::polygon(std::span<const PointF> points, Rgba fill) {
  std::vector<std::pair<i64, i64>> pts;
  pts.reserve(points.size());
  for (const auto& p : points)
    pts.emplace_back(trunc_px(p.x), trunc_px(p.y));
  polygon_i(pts, fill);
}

void Draw::polygon_i(std::span<const std::pair<std::int64_t, std::int64_t>> pts, Rgba fill) {
  const size_t n = pts.size();
  if (n == 0) return;
  if (n == 1) {
    // Corners come from whole-pixel coordinates, so a lone one fits an int.
    point(static_cast<int>(pts[0].first), static_cast<int>(pts[0].second), fill);
    return;
  }
  std::vector<Edge> edges;
  i64 ymin = img_.height - 1, ymax = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto [ax, ay] = pts[i];
    const auto [bx, by] = pts[(i + 1) % n];
    const Edge e = make_edge(ax, ay, bx, by);
    ymin = std::min(ymin, e.ymin);
    ymax = std::max(ymax, e.ymax);
    if (e.ymin == e.ymax) continue;  // horizontal edges add no crossing
    edges.push_back(e);
  }
  ymin = std::max<i64>(ymin, 0);
  ymax = std::min<i64>(ymax, img_.height - 1);
  std::vector<double> xx;
  for (int y = static_cast<int>(ymin); y <= ymax; ++y) {
    xx.clear();
    for (const Edge& e : edges) {
      if (y >= e.ymin && y <= e.ymax) xx.push_back(clamp_to(e.crossing(y), img_.width));
      // A crossing at the lower end of an edge counts twice, so that spans pair up at a vertex.
      if (y == e.ymax && y < ymax && !xx.empty()) xx.push_back(xx.back());
    }
    std::sort(xx.begin(), xx.end());
    for (size_t i = 1; i < xx.size(); i += 2)
      hline(round_up(xx[i - 1]), y, round_down(xx[i]), fill);
  }
}

void Draw::ellipse(double fx0, double fy0, double fx1, double fy1, std::optional<Rgba> fill,
                   std::optional<Rgba> outline, int width) {
  if (fx1 < fx0 || fy1 < fy0) return;
  const int x0 = trunc_px(fx0), y0 = trunc_px(fy0), x1 = trunc_px(fx1), y1 = trunc_px(fy1);
  // The ellipse fills the inclusive box: semi-axes of half the pixel counts, centre on the box middle.
  const double a = (static_cast<double>(x1) - x0 + 1) / 2.0, b = (static_cast<double>(y1) - y0 + 1) / 2.0;
  const double cx = (static_cast<double>(x0) + x1 + 1) / 2.0, cy = (static_cast<double>(y0) + y1 + 1) / 2.0;
  const int w = std::max(width, 1);
  const double ai = a - w, bi = b - w;
  const int ya = std::max(y0, 0), yb = std::min(y1, img_.height - 1);
  // Pixels whose centre lies strictly within half-width `hw` of the centre line.
  auto span_of = [&](double hw, int& lo, int& hi) {
    lo = static_cast<int>(std::floor(cx - hw - 0.5)) + 1;
    hi = static_cast<int>(std::ceil(cx + hw - 0.5)) - 1;
  };
  for (int y = ya; y <= yb; ++y) {
    const double dy = y + 0.5 - cy;
    const double t = 1.0 - (dy * dy) / (b * b);
    if (t <= 0) continue;
    int lo, hi;
    span_of(a * std::sqrt(t), lo, hi);
    if (hi < lo) continue;
    if (fill) hline(lo, y, hi, *fill);
    if (!outline || (fill && *fill == *outline)) continue;
    const double ti = (ai > 0 && bi > 0) ? 1.0 - (dy * dy) / (bi * bi) : 0.0;
    if (ti <= 0) {
      hline(lo, y, hi, *outline);
      continue;
    }
    int ilo, ihi;
    span_of(ai * std::sqrt(ti), ilo, ihi);
    if (ihi < ilo) {
      hline(lo, y, hi, *outline);
      continue;
    }
    hline(lo, y, std::min(hi, ilo - 1), *outline);
    hline(std::max(lo, ihi + 1), y, hi, *outline);
  }
}

namespace {
inline unsigned div255(unsigned a) {
  return ((a >> 8) + a) >> 8;
}
}  // namespace

void blend_coverage(std::uint8_t* px, Rgba c, unsigned m) {
  if (m == 0) return;
  if (m >= 255) {
    put(px, c);
    return;
  }
  const std::uint8_t ink[4] = {c.r, c.g, c.b, c.a};
  for (int i = 0; i < 4; ++i) {
    const unsigned t = px[i] * (255 - m) + ink[i] * m + 128;
    px[i] = static_cast<std::uint8_t>(div255(t));
  }
}

// At m = 0 and m = 255 the blend's arithmetic gives the pixel and `c` exactly, so no pixel needs a
// test of its coverage. In 16-bit lanes nothing overflows: a pixel's sum is at most 255 * 255 + 128,
// and div255 adds at most 255 to it.
void blend_coverage_row(std::uint8_t* px, Rgba c, const std::uint8_t* cov, int n) {
  int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ink = _mm_set_epi16(c.a, c.b, c.g, c.r, c.a, c.b, c.g, c.r);
  const __m128i k255 = _mm_set1_epi16(255), k128 = _mm_set1_epi16(128);
  auto blend = [&](__m128i d, __m128i m) {
    const __m128i t = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(k255, m)), _mm_mullo_epi16(ink, m)), k128);
    return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
  };
  for (; i + 4 <= n; i += 4, px += 16) {
    std::uint32_t m4;
    std::memcpy(&m4, cov + i, 4);
    __m128i m = _mm_cvtsi32_si128(static_cast<int>(m4));
    m = _mm_unpacklo_epi8(m, m);
    m = _mm_unpacklo_epi16(m, m);  // each coverage once per channel
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i lo = blend(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(m, zero));
    const __m128i hi = blend(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(m, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(lo, hi));
  }
#endif
  const std::uint8_t ink_c[4] = {c.r, c.g, c.b, c.a};
  for (; i < n; ++i, px += 4) {
    const unsigned m = cov[i];
    for (int k = 0; k < 4; ++k)
      px[k] = static_cast<std::uint8_t>(div255(px[k] * (255 - m) + ink_c[k] * m + 128));
  }
}

namespace {

// Source-over of one straight-alpha pixel onto another, integer arithmetic of the common imaging
// libraries.
inline void over(std::uint8_t* d, const std::uint8_t* s) {
  constexpr unsigned kBits = 7;
  const unsigned sa = s[3];
  if (sa == 0) return;
  if (sa == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  const unsigned blend = d[3] * (255 - sa);
  const unsigned outa255 = sa * 255 + blend;
  // Over an opaque pixel outa255 is 255 * 255, and the quotient is exact without dividing.
  const unsigned coef1 = d[3] == 255 ? sa << kBits : sa * 255 * 255 * (1u << kBits) / outa255;
  const unsigned coef2 = 255 * (1u << kBits) - coef1;
  for (int i = 0; i < 3; ++i) {
    const unsigned tmp = s[i] * coef1 + d[i] * coef2;
    d[i] = static_cast<std::uint8_t>(div255(tmp + (0x80u << kBits)) >> kBits);
  }
  d[3] = static_cast<std::uint8_t>(div255(outa255 + 0x80));
}

#if defined(__SSE2__) || defined(_M_X64)
// `over` of four pixels onto four opaque ones. Over an opaque pixel each colour channel is
// div255((s * sa + d * (255 - sa) + 128) << 7) >> 7 (coef1 = sa << 7), which gives the pixel itself at
// sa = 0 and the source at sa = 255, and the alpha stays 255: the same bytes as `over` one by one.
inline void over4_onto_opaque(std::uint8_t* d, const std::uint8_t* s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  // Per pixel, the 16-bit weights (sa, 255 - sa) side by side, one pair per 32-bit lane.
  const __m128i sa = _mm_srli_epi32(vs, 24);
  const __m128i w = _mm_or_si128(sa, _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(255), sa), 16));
  const __m128i k128 = _mm_set1_epi32(128);
  // (s, d) pairs of each channel, one pixel a vector: multiply-add gives s * sa + d * (255 - sa).
  auto channels = [&](__m128i pairs, __m128i weight) {
    __m128i t = _mm_slli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weight), k128), 7);
    t = _mm_srli_epi32(_mm_add_epi32(_mm_srli_epi32(t, 8), t), 8);
    return _mm_srli_epi32(t, 7);
  };
  const __m128i sd01 = _mm_unpacklo_epi8(vs, vd), sd23 = _mm_unpackhi_epi8(vs, vd);
  const __m128i p0 = channels(_mm_unpacklo_epi8(sd01, zero), _mm_shuffle_epi32(w, 0x00));
  const __m128i p1 = channels(_mm_unpackhi_epi8(sd01, zero), _mm_shuffle_epi32(w, 0x55));
  const __m128i p2 = channels(_mm_unpacklo_epi8(sd23, zero), _mm_shuffle_epi32(w, 0xAA));
  const __m128i p3 = channels(_mm_unpackhi_epi8(sd23, zero), _mm_shuffle_epi32(w, 0xFF));
  const __m128i out = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
}

// Four pixels at `d`: with vector arithmetic when all four are opaque (the common case of an overlay
// laid on a picture), else one by one.
inline void over4(std::uint8_t* d, const std::uint8_t* s) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i da = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), alpha);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, alpha)) == 0xFFFF) {
    over4_onto_opaque(d, s);
    return;
  }
  for (int k = 0; k < 4; ++k)
    over(d + 4 * k, s + 4 * k);
}
#endif

// One row of `n` pixels; runs of fully transparent source pixels are passed over sixteen, four or two at a
// time: a mostly empty overlay costs little more than reading it. With `kClear`, the source pixels
// that were not transparent already are made transparent black once laid on.
template <bool kClear = false>
inline void over_row(std::uint8_t* d, std::conditional_t<kClear, std::uint8_t*, const std::uint8_t*> s, int n) {
  int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm_setzero_si128();
  // Four pixels: laid on when any of them is not transparent, and with `kClear` made transparent black
  // unless they are so already (transparent pixels of another colour than black are cleared too).
  auto quad = [&](std::uint8_t* dq, decltype(s) sq) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sq));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), zero)) != 0xFFFF) {
      over4(dq, sq);
      if constexpr (kClear) _mm_storeu_si128(reinterpret_cast<__m128i*>(sq), zero);
    } else if constexpr (kClear) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, zero)) != 0xFFFF)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sq), zero);
    }
  };
  for (; x + 8 <= n; x += 8, s += 32, d += 32) {
    // Sixteen pixels of nothing at all (most of a layer of thin lines) are passed over with one test:
    // there is nothing to lay on and nothing to clear.
    if (x + 16 <= n) {
      const __m128i any = _mm_or_si128(
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16))),
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48))));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) {
        x += 8, s += 32, d += 32;
        continue;
      }
    }
    quad(d, s);
    quad(d + 16, s + 16);
  }
#endif
  for (; x + 1 < n; x += 2, s += 8, d += 8) {
    std::uint64_t two;
    std::memcpy(&two, s, 8);
    if ((two & 0xFF000000FF000000ull) != 0) {
      over(d, s);
      over(d + 4, s + 4);
    }
    if constexpr (kClear) std::memset(s, 0, 8);
  }
  if (x < n) {
    over(d, s);
    if constexpr (kClear) std::memset(s, 0, 4);
  }
}

// Pixels x0..x1 of rows y0..y1 of `img` (within it) made transparent black.
void clear_part(Image& img, int x0, int y0, int x1, int y1) {
  if (x1 < x0) return;
  for (int y = y0; y <= y1; ++y)
    std::memset(img.pixel(x0, y), 0, static_cast<std::size_t>(x1 - x0 + 1) * 4);
}

}  // namespace

void alpha_composite(Image& dst, const Image& src, int dx, int dy) {
  const int xa = std::max(0, dx), ya = std::max(0, dy);
  const int xb = std::min(dst.width, dx + src.width), yb = std::min(dst.height, dy + src.height);
  if (xb <= xa || yb <= ya) return;
  for (int y = ya; y < yb; ++y)
    over_row(dst.pixel(xa, y), src.pixel(xa - dx, y - dy), xb - xa);
}

void alpha_composite(Image& dst, const Image& src, const PixelBox& box) {
  const int xa = std::max({0, box.x0}), ya = std::max({0, box.y0});
  const int xb = std::min({dst.width, src.width, box.x1 + 1}),
            yb = std::min({dst.height, src.height, box.y1 + 1});
  if (xb <= xa || yb <= ya) return;
  for (int y = ya; y < yb; ++y)
    over_row(dst.pixel(xa, y), src.pixel(xa, y), xb - xa);
}

void alpha_composite(Image& dst, const Image& src, const PixelBox& box, int dx, int dy) {
  const long long bx0 = std::max({0, box.x0}), by0 = std::max({0, box.y0});
  const long long bx1 = std::min(src.width - 1, box.x1), by1 = std::min(src.height - 1, box.y1);
  const long long xa = std::max(0LL, bx0 + dx), ya = std::max(0LL, by0 + dy);
  const long long xb = std::min<long long>(dst.width, bx1 + 1 + dx),
                  yb = std::min<long long>(dst.height, by1 + 1 + dy);
  if (xb <= xa || yb <= ya) return;
  for (long long y = ya; y < yb; ++y)
    over_row(dst.pixel(static_cast<int>(xa), static_cast<int>(y)),
             src.pixel(static_cast<int>(xa - dx), static_cast<int>(y - dy)), static_cast<int>(xb - xa));
}

void alpha_composite_and_clear(Image& dst, Image& src, const PixelBox& box, int dx, int dy) {
  const int bx0 = std::max(0, box.x0), by0 = std::max(0, box.y0);
  const int bx1 = std::min(src.width - 1, box.x1), by1 = std::min(src.height - 1, box.y1);
  if (bx1 < bx0 || by1 < by0) return;
  // The columns of the part that land on `dst`.
  const long long sx0 = std::max<long long>(bx0, -static_cast<long long>(dx));
  const long long sx1 = std::min<long long>(bx1, static_cast<long long>(dst.width) - 1 - dx);
  for (int y = by0; y <= by1; ++y) {
    const long long ty = static_cast<long long>(y) + dy;
    if (ty < 0 || ty >= dst.height || sx1 < sx0) {
      clear_part(src, bx0, y, bx1, y);
      continue;
    }
    over_row<true>(dst.pixel(static_cast<int>(sx0 + dx), static_cast<int>(ty)), src.pixel(static_cast<int>(sx0), y),
                   static_cast<int>(sx1 - sx0 + 1));
    clear_part(src, bx0, y, static_cast<int>(sx0) - 1, y);
    clear_part(src, static_cast<int>(sx1) + 1, y, bx1, y);
  }
}

}  // namespace raster
