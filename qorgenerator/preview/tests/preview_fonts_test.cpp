// The pattern previews on a machine without any font file (run in a private mount namespace
// that hides the font folders).
#include "qorgenerator/preview/preview_render.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "qorgenerator/core/fonts.h"
#include "raster/tests/no_fonts.h"
#include "raster/text.h"

namespace qorgenerator {
namespace {

// On a machine without any font file the previews still write their texts: the name and resolution
// label, the placeholder's title and hint, and the timer, in the built-in face.
TEST(Fonts, PreviewTextDrawsWithoutAnyFontFile) {
  const int rc = raster::testing::run_without_fonts("DISABLED_PreviewWithoutFonts.*");
  if (rc == raster::testing::kNoNamespace) GTEST_SKIP() << "a private mount namespace is not permitted here";
  EXPECT_EQ(rc, 0);
}

// Pixels of exactly one colour.
int count_colour(const raster::Image& img, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      n += p[0] == r && p[1] == g && p[2] == b;
    }
  return n;
}

TEST(DISABLED_PreviewWithoutFonts, TextIsDrawnInTheBuiltInFace) {
  if (!raster::testing::without_fonts()) GTEST_SKIP() << "runs only without fonts";
  ASSERT_FALSE(_default_font_path());
  EXPECT_FALSE(_pil_font(std::nullopt, 24));  // no font file: the drawing falls to the built-in face
  ASSERT_TRUE(raster::Font::system_default(24)->is_builtin());
  const int w = 640, h = 360;
  struct Case {
    const char* pattern;
    PatternOptions opts;
    std::array<std::uint8_t, 3> background;
    std::optional<std::array<std::uint8_t, 3>> ink;  // a colour only the text has; none: any but the background
  };
  const Case cases[] = {
      // The label's wash is black: on black, every other pixel is the label's text.
      {"solid_black", PatternOptions{{"label", true}}, {0, 0, 0}, std::nullopt},
      {"moving_testsrc", PatternOptions::object(), {0x1c, 0x1c, 0x22}, std::array<std::uint8_t, 3>{0x88, 0x88, 0x88}},
      {"moving_testsrc", PatternOptions::object(), {0x1c, 0x1c, 0x22}, std::array<std::uint8_t, 3>{0x5a, 0x5a, 0x5a}},
  };
  for (const Case& c : cases) {
    const raster::Image img = render_pattern_preview_pil(c.pattern, w, h, 0, 25, c.opts);
    const int bg = count_colour(img, c.background[0], c.background[1], c.background[2]);
    const int ink = c.ink ? count_colour(img, (*c.ink)[0], (*c.ink)[1], (*c.ink)[2]) : w * h - bg;
    EXPECT_GT(bg, w * h / 2) << c.pattern;
    EXPECT_GT(ink, 30) << c.pattern << ": no text pixels of the text's colour";
  }
}

}  // namespace
}  // namespace qorgenerator
