/*
 * Writes RGBA buffers into Tk photo images and reads them back, checking row strides, offsets,
 * alpha and the size the image takes on. It also follows a photo's lifetime: the image goes when
 * its tk::Photo does, and calls made after the main window is destroyed throw tk::Error. The last
 * test reads the window's resolution and sets its icons from photos.
 */
#include <gtest/gtest.h>

#include "tk/tk.h"

namespace {

// The stride is in bytes and must be at least width * 4. Padding after each row keeps the value
// 0xEE, so a reader that ignores the stride gives wrong pixels. At x 2, y 1 the pixel is 81, 62,
// 51 with alpha 255 - 85 = 170.
std::vector<std::uint8_t> pattern(int width, int height, int stride) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>(y) * stride + x * 4];
      p[0] = static_cast<std::uint8_t>(x * 40 + 1);
      p[1] = static_cast<std::uint8_t>(y * 60 + 2);
      p[2] = static_cast<std::uint8_t>((x + y) * 17);
      // Opaque, fully transparent (colour kept) and partial alpha.
      p[3] = static_cast<std::uint8_t>(x == 0 ? 255 : (x == 1 && y == 0) ? 0 : 255 - (x * 37 + y * 11) % 256);
    }
  }
  return px;
}

// Drops the row padding, since read returns tight rows: at width 5 and stride 28, 20 bytes of each
// row are kept and 8 skipped.
std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& px, int width, int height, int stride) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) {
    out.insert(out.end(), px.begin() + y * stride, px.begin() + y * stride + width * 4);
  }
  return out;
}

TEST(TkPhoto, RgbaBufferReadsBackWithTheSamePixels) {
  tk::Interp interp;
  struct Case {
    int width, height, stride;
  };
  // A stride of 0 is handed to put as it is and means tight rows, so the buffer itself is built
  // with width * 4.
  for (const Case& c : {Case{5, 3, 20}, Case{5, 3, 28}, Case{1, 1, 0}, Case{7, 4, 0}}) {
    SCOPED_TRACE(c.width * 100 + c.height);
    int stride = c.stride > 0 ? c.stride : c.width * 4;
    std::vector<std::uint8_t> px = pattern(c.width, c.height, stride);
    // Starting at 2 by 2 shows that put fits the image to the buffer, growing it to 5 by 3 and
    // shrinking it to 1 by 1.
    tk::Photo photo(interp, 2, 2);
    photo.put({px.data(), c.width, c.height, c.stride});
    tk::RgbaImage back = photo.read();
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.pixels, packed(px, c.width, c.height, stride));
    EXPECT_EQ(interp.call({"image", "width", photo.name()}), std::to_string(c.width));
  }
}

TEST(TkPhoto, PutsAtAnOffsetShowsInALabelAndGoesWithItsOwner) {
  tk::Interp interp;
  std::string name;
  {
    tk::Photo photo(interp);
    name = photo.name();
    std::vector<std::uint8_t> red = {255, 0, 0, 255};
    // One pixel at column 2, row 1 makes the image 3 wide and 2 high. It is the last pixel, at
    // bytes (1 * 3 + 2) * 4 = 20 to 23.
    tk::put_photo(interp, photo.name(), {red.data(), 1, 1, 0}, 2, 1);
    tk::RgbaImage back = tk::read_photo(interp, photo.name());
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(back.pixels.begin() + (1 * 3 + 2) * 4,
                                        back.pixels.begin() + (1 * 3 + 3) * 4),
              red);
    interp.call({"label", ".l", "-image", photo.name()});
    interp.call({"pack", ".l"});
    interp.update();
    EXPECT_EQ(interp.call({".l", "cget", "-image"}), photo.name());
  }
  // The label still names the image when the photo's owner goes, yet the name must leave Tk's
  // list.
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call({"image", "names"}), name}), "-1");
  EXPECT_THROW(tk::read_photo(interp, name), tk::Error);
  EXPECT_THROW(tk::put_photo(interp, "nosuch", {}), tk::Error);
}

TEST(TkPhoto, MayOutliveTheWindows) {
  tk::Interp interp;
  tk::Photo photo(interp);
  // The photo is still alive here, so its destructor also runs with the windows already gone,
  // though before the interpreter's.
  interp.call({"destroy", "."});
  EXPECT_THROW(photo.read(), tk::Error);
  EXPECT_THROW(photo.put({}), tk::Error);
  EXPECT_THROW(tk::Photo late(interp), tk::Error);
  EXPECT_THROW(tk::window_dpi(interp), tk::Error);
  EXPECT_THROW(tk::set_window_icon(interp, ".", {photo.name()}), tk::Error);
}

TEST(TkWindow, DpiComesFromTkAndIconsFromPhotos) {
  tk::Interp interp;
  double dpi = tk::window_dpi(interp);
  EXPECT_GT(dpi, 10.0);
  EXPECT_DOUBLE_EQ(dpi, std::stod(interp.call({"winfo", "fpixels", ".", "1i"})));
  tk::Photo small(interp), large(interp);
  // One buffer serves both icons: the large one uses all 1024 bytes, the small one the first 256.
  std::vector<std::uint8_t> px(16 * 16 * 4, 200);
  small.put({px.data(), 8, 8, 0});
  large.put({px.data(), 16, 16, 0});
  EXPECT_NO_THROW(tk::set_window_icon(interp, ".", {large.name(), small.name()}));
  EXPECT_NO_THROW(tk::set_window_icon(interp, ".", {large.name()}, true));
  EXPECT_THROW(tk::set_window_icon(interp, ".", {"nosuch"}), tk::Error);
  EXPECT_THROW(tk::window_dpi(interp, ".nosuch"), tk::Error);
}

}  // namespace
