// The Lanczos scaler for opaque frames against a plain Lanczos written here from the textbook
// formula, in double precision: a 3-lobe windowed sinc whose support widens by the reduction
// factor, rows first, rounded to bytes between the two passes as Pillow does. A table of
// shapes: reductions, odd sizes, one pixel wide or tall, enlargements, extreme proportions,
// and sizes that stay.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/image.h"
#include "raster/resample.h"

namespace {

double sinc(double x) {
  return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

// L(x) = sinc(x) sinc(x / 3) for |x| < 3, else 0.
double lanczos(double x) {
  return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// One channel of `n` samples (every `step` values from `in`) resampled to `out_n` samples: each
// output sample is the normalised sum of the input samples whose centres lie within the
// filter's support around its own centre.
std::vector<double> resample_line(const std::vector<double>& in, int n, int out_n) {
  const double scale = static_cast<double>(n) / out_n;
  const double widen = std::max(1.0, scale);
  std::vector<double> out(static_cast<std::size_t>(out_n));
  for (int i = 0; i < out_n; ++i) {
    const double centre = (i + 0.5) * scale;
    double sum = 0, wsum = 0;
    for (int j = 0; j < n; ++j) {
      const double w = lanczos((j + 0.5 - centre) / widen);
      sum += w * in[static_cast<std::size_t>(j)];
      wsum += w;
    }
    out[static_cast<std::size_t>(i)] = wsum != 0 ? sum / wsum : 0;
  }
  return out;
}

double to_level(double v) {
  return std::clamp(std::round(v), 0.0, 255.0);
}

raster::Image reference(const raster::Image& src, int w, int h) {
  raster::Image out(w, h, 0, 0, 0, 255);
  for (int c = 0; c < 3; ++c) {
    std::vector<std::vector<double>> mid(static_cast<std::size_t>(src.height));
    for (int y = 0; y < src.height; ++y) {
      std::vector<double> row(static_cast<std::size_t>(src.width));
      for (int x = 0; x < src.width; ++x)
        row[static_cast<std::size_t>(x)] = src.pixel(x, y)[c];
      mid[static_cast<std::size_t>(y)] = resample_line(row, src.width, w);
      for (double& v : mid[static_cast<std::size_t>(y)])
        v = to_level(v);
    }
    for (int x = 0; x < w; ++x) {
      std::vector<double> col(static_cast<std::size_t>(src.height));
      for (int y = 0; y < src.height; ++y)
        col[static_cast<std::size_t>(y)] = mid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      const std::vector<double> down = resample_line(col, src.height, h);
      for (int y = 0; y < h; ++y)
        out.pixel(x, y)[c] = static_cast<std::uint8_t>(to_level(down[static_cast<std::size_t>(y)]));
    }
  }
  return out;
}

// Hard edges (bars, a checker), smooth ramps and noise, with a random alpha the scaler must
// ignore.
raster::Image test_frame(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  raster::Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>((x / 3) % 2 ? 255 : 0);
      p[1] = static_cast<std::uint8_t>(((x / 5 + y / 4) % 2) ? 235 : 16);
      p[2] = static_cast<std::uint8_t>(y % 7 == 0 ? byte(rng) : (x * 255) / std::max(1, w - 1));
      p[3] = static_cast<std::uint8_t>(byte(rng));
    }
  return img;
}

TEST(ResizeLanczosOpaque, MatchesAPlainLanczosWithinALevelOrTwo) {
  const struct {
    int sw, sh, w, h;
  } cases[] = {
      {192, 108, 83, 46},   // a frame into a canvas, as the preview does
      {37, 23, 11, 7},      // odd sizes
      {101, 67, 50, 33},    // just under half
      {1, 50, 1, 13},       // one pixel wide
      {50, 1, 7, 1},        // one pixel tall
      {64, 1, 1, 1},        // down to a single pixel
      {8, 6, 29, 17},       // enlarged
      {40, 10, 13, 31},     // narrower and taller
      {1000, 3, 10, 1},     // extreme proportions
      {3, 1000, 1, 77},     //
      {16, 9, 16, 9},       // same size
      {300, 200, 299, 199}  // one pixel less
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    const raster::Image src = test_frame(c.sw, c.sh, static_cast<unsigned>(c.sw * 31 + c.sh));
    const raster::Image got = raster::resize_lanczos_opaque(src, c.w, c.h);
    ASSERT_EQ(got.width, c.w);
    ASSERT_EQ(got.height, c.h);
    const raster::Image want = reference(src, c.w, c.h);
    int worst = 0;
    long long off = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        EXPECT_EQ(got.pixel(x, y)[3], 255);
        for (int ch = 0; ch < 3; ++ch) {
          const int d = std::abs(got.pixel(x, y)[ch] - want.pixel(x, y)[ch]);
          worst = std::max(worst, d);
          off += d != 0;
        }
      }
    EXPECT_LE(worst, 2);
    // Off at all only where a value lies within rounding of a half: a few in a hundred.
    EXPECT_LE(off, 4 + 3LL * c.w * c.h / 20);
  }
}

TEST(ResizeLanczosOpaque, EmptyInOrOutGivesAnEmptyImage) {
  EXPECT_TRUE(raster::resize_lanczos_opaque(raster::Image(), 10, 10).empty());
  EXPECT_TRUE(raster::resize_lanczos_opaque(raster::Image(4, 4), 0, 3).empty());
  EXPECT_TRUE(raster::resize_lanczos_opaque(raster::Image(4, 4), 3, -1).empty());
}

// Frames larger than a band (so the work is split over threads) and a second size in turn,
// so the kept filter taps are replaced: every band meets its neighbours without a seam.
TEST(ResizeLanczosOpaque, BandsAndChangingSizesAgreeWithTheReference) {
  const raster::Image src = test_frame(300, 260, 7);
  for (const auto& [w, h] : {std::pair{131, 113}, std::pair{77, 70}, std::pair{131, 113}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const raster::Image got = raster::resize_lanczos_opaque(src, w, h);
    const raster::Image want = reference(src, w, h);
    int worst = 0;
    for (std::size_t i = 0; i < got.rgba.size(); ++i)
      if (i % 4 != 3) worst = std::max(worst, std::abs(got.rgba[i] - want.rgba[i]));
    EXPECT_LE(worst, 2);
  }
}

// A change inside a rectangle of the source, brought into a scaled copy by computing again only
// what the change reaches: the copy equals a whole new scaling byte for byte, for rectangles at
// the edges, inside one pixel, across band seams, enlarged and reduced, and one that covers all.
TEST(ResizeLanczosOpaque, UpdateOfAChangedRectangleEqualsAWholeScaling) {
  const struct {
    int sw, sh, w, h;
    raster::PixelRect changed;
  } cases[] = {
      {1917, 1079, 1397, 787, {1203, 611, 1517, 893}},  // a logo moved inside a frame, odd sizes
      {1917, 1079, 1397, 787, {0, 0, 37, 29}},          // at the top left corner
      {1917, 1079, 1397, 787, {1900, 1070, 1917, 1079}},  // at the bottom right corner
      {301, 263, 131, 113, {150, 130, 151, 131}},       // one pixel
      {301, 263, 131, 113, {-20, 40, 400, 41}},         // a row, the rectangle beyond the frame
      {37, 23, 83, 61, {10, 5, 17, 9}},                 // enlarged
      {300, 260, 131, 113, {0, 0, 300, 260}},           // everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " at " + std::to_string(c.changed.x0) + "," + std::to_string(c.changed.y0));
    const raster::Image before = test_frame(c.sw, c.sh, 11);
    raster::Image after = before;
    std::mt19937 rng(5);
    for (int y = std::max(0, c.changed.y0); y < std::min(c.sh, c.changed.y1); ++y)
      for (int x = std::max(0, c.changed.x0); x < std::min(c.sw, c.changed.x1); ++x)
        for (int ch = 0; ch < 4; ++ch)
          after.pixel(x, y)[ch] = static_cast<std::uint8_t>(rng());
    raster::Image shown = raster::resize_lanczos_opaque(before, c.w, c.h);
    const raster::PixelRect done = raster::resize_lanczos_opaque_update(after, shown, c.changed);
    const raster::Image want = raster::resize_lanczos_opaque(after, c.w, c.h);
    EXPECT_TRUE(shown.rgba == want.rgba);
    // Only what the change reaches is computed again: Lanczos 3 widened by the reduction.
    ASSERT_FALSE(done.empty());
    const double reach = 3.0 * std::max(1.0, static_cast<double>(c.sw) / c.w) + 1;
    EXPECT_LE(done.x1 - done.x0, (std::min(c.sw, c.changed.x1) - std::max(0, c.changed.x0) + 2 * reach) * c.w / c.sw + 2);
    EXPECT_LE(done.y1 - done.y0, (std::min(c.sh, c.changed.y1) - std::max(0, c.changed.y0) + 2 * reach) * c.h / c.sh + 2);
  }
  // Nothing changed, or a change wholly outside: nothing computed.
  raster::Image shown = raster::resize_lanczos_opaque(test_frame(64, 48, 3), 20, 15);
  const raster::Image kept = shown;
  EXPECT_TRUE(raster::resize_lanczos_opaque_update(test_frame(64, 48, 3), shown, {5, 5, 5, 9}).empty());
  EXPECT_TRUE(raster::resize_lanczos_opaque_update(test_frame(64, 48, 3), shown, {70, 0, 90, 48}).empty());
  EXPECT_TRUE(shown.rgba == kept.rgba);
}

}  // namespace

// The scaler with alpha against pixman's separable convolution (Lanczos-3, sixteen phases, edge
// pixels repeated), which drew our logos before: the same pictures to the bit, premultiplied
// colour included, for reductions by whole and odd factors, enlargements, one-pixel lines and
// sizes whose centres fall between phases.
namespace pixman_oracle {

raster::Image resize(const raster::Image& src, int w, int h) {
  std::vector<std::uint32_t> words(static_cast<std::size_t>(src.width) * src.height);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint8_t* p = &src.rgba[i * 4];
    const unsigned a = p[3];
    auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
    words[i] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
  }
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, src.width, src.height, words.data(), src.width * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
  const double sx = static_cast<double>(src.width) / w, sy = static_cast<double>(src.height) / h;
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(s, &t);
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  std::free(params);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
  pixman_image_unref(s);
  pixman_image_unref(d);
  raster::Image img(w, h);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned a = out[i] >> 24;
    auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    img.rgba[i * 4] = static_cast<std::uint8_t>(un((out[i] >> 16) & 0xff));
    img.rgba[i * 4 + 1] = static_cast<std::uint8_t>(un((out[i] >> 8) & 0xff));
    img.rgba[i * 4 + 2] = static_cast<std::uint8_t>(un(out[i] & 0xff));
    img.rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return img;
}

}  // namespace pixman_oracle

TEST(ResizeLanczos, EqualsPixmansSeparableConvolutionToTheBit) {
  const struct {
    int sw, sh, w, h;
  } cases[] = {
      {512, 512, 128, 128},  // a logo file at a quarter
      {600, 200, 173, 61},   // odd factors
      {37, 23, 11, 7},       //
      {101, 67, 50, 33},     // just under half
      {8, 6, 29, 17},        // enlarged
      {3, 2, 200, 150},      // enlarged far
      {40, 10, 13, 31},      // narrower and taller
      {1, 50, 1, 13},        // one pixel wide
      {50, 1, 7, 1},         // one pixel tall
      {64, 1, 1, 1},         // down to a single pixel
      {1000, 3, 10, 1},      // extreme proportions
      {300, 200, 299, 199},  // one pixel less
      {97, 89, 96, 89},      // one axis the same size
      {1920, 1080, 7, 5},    // far down: a wide filter
      {256, 256, 40, 40},    // the default pixelmap's logo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    // Opaque, half-transparent and clear areas: the random alpha of the test frame, with runs of
    // full and of none.
    raster::Image src = test_frame(c.sw, c.sh, static_cast<unsigned>(c.sw * 17 + c.h));
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x)
        if ((x / 9 + y / 7) % 3 != 2) src.pixel(x, y)[3] = (x / 9 + y / 7) % 3 ? 255 : 0;
    const raster::Image got = raster::resize_lanczos(src, c.w, c.h);
    const raster::Image want = pixman_oracle::resize(src, c.w, c.h);
    ASSERT_EQ(got.width, c.w);
    ASSERT_EQ(got.height, c.h);
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < got.rgba.size(); ++i)
      if (got.rgba[i] != want.rgba[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at pixel " << first / 4 << " channel " << first % 4 << ": "
                          << int(got.rgba[first]) << " against " << int(want.rgba[first]);
  }
}

// At its own size pixman skips the transform and sums in another way, where a negative sum (the
// dark side of a hard edge) wraps round to full brightness: bright specks beside every edge. Ours
// filters as at any other size and clips the sum, so dark stays dark.
TEST(ResizeLanczos, AtItsOwnSizeTheDarkSideOfAnEdgeStaysDark) {
  raster::Image src(30, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 30; ++x) {
      std::uint8_t* p = src.pixel(x, y);
      const bool white = (x / 3) % 2 == 0;
      p[0] = p[1] = p[2] = white ? 255 : 0;
      p[3] = 255;
    }
  const raster::Image got = raster::resize_lanczos(src, 30, 4);
  ASSERT_EQ(got.width, 30);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 30; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const int level = got.pixel(x, y)[0];
      if ((x / 3) % 2 == 0)
        EXPECT_GE(level, 200);
      else
        EXPECT_LE(level, 60);
      EXPECT_EQ(got.pixel(x, y)[3], 255);
    }
}

// A source wider than 32767 pixels, where 16.16 positions no longer fit 32 bits: each output pixel
// still takes the colour of its own part of the source.
TEST(ResizeLanczos, AVeryWideSourceKeepsItsPartsInPlace) {
  raster::Image src(40000, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 40000; ++x) {
      std::uint8_t* p = src.pixel(x, y);
      p[0] = x < 20000 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 20000 ? 0 : 255;
      p[3] = 255;
    }
  const raster::Image got = raster::resize_lanczos(src, 4000, 1);
  ASSERT_EQ(got.width, 4000);
  // Away from the edge (more than the filter's three lobes), the colours as they are; across it,
  // red gives way to blue between pixels 1999 and 2000.
  for (int x = 0; x < 4000; ++x) {
    if (x > 1995 && x < 2004) continue;
    SCOPED_TRACE("pixel " + std::to_string(x));
    const std::uint8_t* p = got.pixel(x, 0);
    ASSERT_EQ(p[0], x < 2000 ? 255 : 0);
    ASSERT_EQ(p[2], x < 2000 ? 0 : 255);
    ASSERT_EQ(p[3], 255);
  }
  EXPECT_GT(got.pixel(1999, 0)[0], 128);
  EXPECT_LT(got.pixel(2000, 0)[0], 128);
}

TEST(ResizeLanczos, EmptyInOrOutGivesAnEmptyImage) {
  EXPECT_TRUE(raster::resize_lanczos(raster::Image(), 10, 10).empty());
  EXPECT_TRUE(raster::resize_lanczos(raster::Image(4, 4), 0, 3).empty());
  EXPECT_TRUE(raster::resize_lanczos(raster::Image(4, 4), 3, -1).empty());
}
