// The generator's own files where it looks for them: the default logo "qorconvert.png" in the
// program's folder (for this test program, its own folder, by the same rule), opened and drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/preview/preview_overlays.h"
#include "raster/image.h"
#include "raster/tests/pil_reference.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;

// Pixels within 2 of a colour in each channel, inside a box.
int near_colour(const raster::Image& img, int x0, int y0, int x1, int y1, int r, int g, int b) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      n += std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
    }
  return n;
}

TEST(ProgramFiles, TheDefaultLogoIsTheBadgeAndOthersReadIt) {
  const std::string logo = DEFAULT_LOGO_PATH();
  std::error_code ec;
  ASSERT_TRUE(fs::is_regular_file(logo, ec)) << logo << " is missing";
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3 with PIL is not installed";
  // What another reader sees: a square RGBA picture, clear in the corners, the badge's dark green
  // inside, "QC" in the accent green.
  const std::string seen = raster::testing::run(
      std::string(raster::testing::kPython) +
      " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); w, h = im.size; "
      "px = im.convert(\"RGBA\"); cs = set(px.getdata()); "
      "print(im.format, im.mode, w == h and w >= 64, px.getpixel((0, 0))[3], px.getpixel((w // 2, h // 8)), "
      "(0, 230, 118, 255) in cs)' '" + logo + "'");
  EXPECT_EQ(seen, "PNG RGBA True 0 (18, 52, 31, 255) True\n");
}

TEST(ProgramFiles, TheDefaultLogoModeDrawsTheLogoNotItsPlaceholder) {
  const std::string logo = DEFAULT_LOGO_PATH();
  std::error_code ec;
  ASSERT_TRUE(fs::is_regular_file(logo, ec)) << logo << " is missing";
  // As the pattern and A/V previews hand it over: the default logo when the file exists.
  PreviewOverlays o;
  o.logo_mode = std::string(LOGO_MODE_DEFAULT);
  o.logo_position = std::string(LOGO_BOTTOM_RIGHT);
  o.default_logo_path = logo;
  const raster::Image black(640, 360, 0, 0, 0, 255);
  std::string message = "unset";
  const raster::Image out = compose_preview_overlays(black, o, &message);
  EXPECT_EQ(message, "");
  // The logo sits in the bottom right quarter: the badge's own dark green fills much of it.
  EXPECT_GT(near_colour(out, 320, 180, 640, 360, 0x12, 0x34, 0x1f), 1000);
  EXPECT_GT(near_colour(out, 320, 180, 640, 360, 0x00, 0xe6, 0x76), 100);
  EXPECT_EQ(near_colour(out, 0, 0, 320, 180, 0x12, 0x34, 0x1f), 0);
}

}  // namespace
}  // namespace qorgenerator
