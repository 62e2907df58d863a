/*
 * Checks `tk::ServerImage` from two sides: what Tk reports about the image, and what a private
 * display shows once a canvas has drawn it. The first test writes a generated picture in bands,
 * takes a screenshot and compares it with the source bytes. The second goes through sizes and
 * placements that must be refused, then the end of the image with its owner and the end of the
 * main window.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/private_display.h"
#include "tk/tk.h"

namespace {

// A colour that tells each pixel apart: (x, y) of a picture of `width` columns.
std::vector<std::uint8_t> picture(int width, int height, int stride) {
  // Padding keeps the value 0x77, so code that took the rows as packed would read it as pixels and
  // shift the later rows.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * height, 0x77);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>(y) * stride + x * 4];
      // At 37 x 29, red runs from 3 to 255 and green from 1 to 141. Neither wraps, so the pair is
      // unique to each pixel, and no pixel is as black as the canvas.
      p[0] = static_cast<std::uint8_t>(x * 7 + 3);
      p[1] = static_cast<std::uint8_t>(y * 5 + 1);
      p[2] = static_cast<std::uint8_t>((x * 3 + y * 11) % 256);
      p[3] = static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255);  // ignored: the image is opaque
    }
  return px;
}

TEST(TkServerImage, BandsPutInTurnShowEveryPixelInACanvas) {
  auto& display = qor::test::PrivateDisplay::get();
  ASSERT_TRUE(display.ok());
  tk::Interp interp;
  const int w = 37, h = 29, stride = w * 4 + 12;
  const std::vector<std::uint8_t> px = picture(w, h, stride);
  tk::ServerImage image(interp);
  image.resize(w, h);
  EXPECT_EQ(image.width(), w);
  EXPECT_EQ(image.height(), h);
  EXPECT_EQ(interp.call({"image", "width", image.name()}), std::to_string(w));
  EXPECT_EQ(interp.call({"image", "height", image.name()}), std::to_string(h));
  // Bands of 10, 10 and 9 rows.
  for (int y = 0; y < h; y += 10)
    image.put({px.data() + static_cast<std::size_t>(y) * stride, w, std::min(10, h - y), stride}, 0, y);
  interp.call({"wm", "geometry", ".", "120x90+0+0"});
  // With no highlight ring, canvas point (5, 4) is also window pixel (5, 4), as the comparison
  // needs.
  interp.call({"canvas", ".c", "-background", "#000000", "-highlightthickness", 0, "-width", 120, "-height", 90});
  interp.call({"pack", ".c"});
  interp.call({".c", "create", "image", 5, 4, "-anchor", "nw", "-image", image.name()});
  interp.update();
  const auto shot = display.shot(interp.call({"winfo", "id", ".c"}), 120, 90);
  ASSERT_EQ(shot.width, 120);
  // Counted, so that a broken image gives one failure and not up to 1073.
  long differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &px[static_cast<std::size_t>(y) * stride + x * 4];
      if (shot.at(x + 5, y + 4) != qor::test::Rgb{p[0], p[1], p[2]}) ++differ;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(shot.at(4, 4), (qor::test::Rgb{0, 0, 0}));  // beside the image: the canvas
  EXPECT_EQ(shot.at(5 + w, 4 + h), (qor::test::Rgb{0, 0, 0}));
}

TEST(TkServerImage, RefusesPixelsOutsideItAndGoesWithItsOwner) {
  tk::Interp interp;
  std::string name;
  {
    tk::ServerImage image(interp);
    name = image.name();
    std::vector<std::uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255};
    EXPECT_THROW(image.put({red.data(), 1, 1, 0}, 0, 0), tk::Error);  // no size yet
    image.resize(2, 2);
    image.put({red.data(), 2, 1, 0}, 0, 1);
    // Two columns starting at x = 1 would end at 3, past the width of 2.
    EXPECT_THROW(image.put({red.data(), 2, 1, 0}, 1, 0), tk::Error);
    EXPECT_THROW(image.put({red.data(), 1, 1, 0}, 0, -1), tk::Error);
    // The place and size would fit here, so the null data alone must cause the error.
    EXPECT_THROW(image.put({nullptr, 1, 1, 0}, 0, 0), tk::Error);
    EXPECT_THROW(image.resize(-1, 2), tk::Error);
    image.resize(0, 0);
    EXPECT_EQ(interp.call({"image", "width", name}), "0");
    EXPECT_THROW(interp.call({"image", "create", "qor_server_image", "x", "-width", 4}), tk::Error);
  }
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call({"image", "names"}), name}), "-1");
  // Outlives the main window, so its destructor too runs after Tk's images are gone.
  tk::ServerImage late(interp);
  interp.call({"destroy", "."});
  EXPECT_THROW(late.resize(1, 1), tk::Error);
  EXPECT_THROW(tk::ServerImage again(interp), tk::Error);
}

}  // namespace
