// What the generator's and the converter's late-graphics tests check of the first calls into the
// drawing libraries that their programs open late: each call works as it does through a linked
// library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorgenerator/patterns/patterns.h"
#include "raster/image.h"
#include "raster/resample.h"

namespace qorgenerator::test {

// The libraries the programs open at their first call (pixman comes with cairo).
inline const char* const kLateLibraries[] = {"libcairo.so", "libpixman-1.so", "libjpeg.so"};

// cairo draws the colour grid's tile letters, our scalers resample a flat colour (with and without
// its alpha) without opening any of them, and libjpeg reads `grey_jpeg`, a 48x32 picture of 0x808080
// made by another encoder.
inline void expect_first_calls_draw(const std::string& grey_jpeg) {
  // cairo: the colour grid's tile letters, white with a black outline, on a clear ground.
  const raster::Image labels = _color_grid_labels_image(240, 240);
  ASSERT_EQ(labels.width, 240);
  EXPECT_EQ(labels.pixel(2, 2)[3], 0);
  bool white = false, black = false;
  for (int i = 0; i < 240 * 240; ++i) {
    const uint8_t* p = labels.rgba.data() + i * 4;
    if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) white = true;
    if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0) black = true;
  }
  EXPECT_TRUE(white && black);

  // The scalers: a flat colour stays that colour when resampled.
  const raster::Image flat(40, 30, 200, 100, 50, 255);
  for (const raster::Image& small : {raster::resize_lanczos(flat, 17, 11), raster::resize_lanczos_opaque(flat, 61, 45)}) {
    ASSERT_GT(small.width, 0);
    const uint8_t* p = small.pixel(small.width / 2, small.height / 2);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{200, 100, 50, 255}));
  }

  // libjpeg: the grey picture reads back grey, at its size.
  const std::optional<raster::Image> read = raster::load_jpeg(grey_jpeg);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 48);
  EXPECT_EQ(read->height, 32);
  const uint8_t* q = read->pixel(24, 16);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(q[c], 128, 3) << c;
}

}  // namespace qorgenerator::test
