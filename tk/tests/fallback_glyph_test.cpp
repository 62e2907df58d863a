// The face Tk falls back to for a character its font lacks, and the display's way of laying text.
#include "tk/fallback_glyph.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The display server lays text as pixman composites a solid colour through an 8-bit mask onto the
// window's 24-bit picture: every coverage, on grounds and inks that round differently.
TEST(LayGlyph, EqualsTheDisplaysBlendForEveryCoverage) {
  tk::FallbackGlyph g;
  g.width = 256;
  g.rows = 1;
  for (int m = 0; m < 256; ++m)
    g.coverage.push_back(static_cast<std::uint8_t>(m));
  const std::uint32_t colours[][2] = {{0xe8e8f0, 0x16161c}, {0x000000, 0xffffff}, {0xffffff, 0x000000},
                                      {0x6a6a78, 0x3b5bdb}, {0x7f8081, 0x818079}, {0x010203, 0xfefdfc}};
  for (const auto& [ink, ground] : colours) {
    SCOPED_TRACE(std::to_string(ink) + " on " + std::to_string(ground));
    std::vector<std::uint32_t> dest(256, ground);
    std::vector<std::uint8_t> mask(g.coverage);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, 256, 1, dest.data(), 256 * 4);
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, 256, 1, reinterpret_cast<std::uint32_t*>(mask.data()), 256);
    const pixman_color_t c{static_cast<std::uint16_t>((ink >> 16 & 0xFF) * 257),
                           static_cast<std::uint16_t>((ink >> 8 & 0xFF) * 257),
                           static_cast<std::uint16_t>((ink & 0xFF) * 257), 0xFFFF};
    pixman_image_t* s = pixman_image_create_solid_fill(&c);
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, 256, 1);
    pixman_image_unref(s);
    pixman_image_unref(m);
    pixman_image_unref(d);
    const std::vector<std::uint8_t> ours = tk::lay_glyph(g, ink, ground);
    ASSERT_EQ(ours.size(), 256u * 4);
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t px = (std::uint32_t{ours[i * 4]} << 16) | (ours[i * 4 + 1] << 8) | ours[i * 4 + 2];
      ASSERT_EQ(px, dest[i] & 0xFFFFFF) << "coverage " << i;
      ASSERT_EQ(ours[i * 4 + 3], 0xFF);
    }
  }
}

class LeadingFallback : public ::testing::Test {
 protected:
  tk::Interp interp_;
};

// Which labels get a glyph of their own: a sign only another face has, alone or before a blank, in a
// font whose size is in points; its advance is the width Tk gives that character, and its coverage is
// smoothed.
TEST_F(LeadingFallback, ASignOnlyAnotherFaceHasGetsTheWidthTkGivesIt) {
  interp_.call({"font", "create", "qor_test_named", "-family", "Noto Sans", "-size", 10, "-weight", "bold"});
  struct Case {
    tk::Obj font;
    std::string text;
    std::size_t bytes;  // 0: none
  };
  const Case cases[] = {
      {tk::Obj::list({"Noto Sans", 9, "bold"}), "\u21c4  Sync", 3},
      {tk::Obj::list({"Noto Sans", 8}), "\u2715", 3},
      {tk::Obj::list({"-family", "Noto Sans", "-size", 12}), "\u26a1 Go", 3},
      {tk::Obj("qor_test_named"), "\u27f3  Scan", 3},
      // A sign hard against a letter.
      {tk::Obj::list({"Noto Sans", 9}), "\u21c4Sync", 0},
      // The font's own face has these.
      {tk::Obj::list({"Noto Sans", 9}), "Scan", 0},
      {tk::Obj::list({"Noto Sans", 9}), "\u00e9t\u00e9", 0},
      // Sizes in pixels, a name the font system reads itself, broken text: left to Tk.
      {tk::Obj::list({"Noto Sans", -12}), "\u21c4  Sync", 0},
      {tk::Obj("Noto Sans:bold"), "\u21c4  Sync", 0},
      {tk::Obj::list({"Noto Sans", 9}), std::string("\xe2\x87"), 0},
      {tk::Obj::list({"Noto Sans", 9}), "\U0001f50d", 4},
      {tk::Obj::list({"Noto Sans", 9}), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font.str() + " / " + c.text);
    const std::optional<tk::LeadingFallback> got = tk::leading_fallback(interp_, c.font, c.text);
    ASSERT_EQ(got.has_value(), c.bytes != 0);
    if (!got) continue;
    EXPECT_EQ(got->bytes, c.bytes);
    const std::string sign = c.text.substr(0, c.bytes);
    EXPECT_EQ(got->glyph.advance, std::stoi(interp_.call({"font", "measure", c.font, sign})));
    const tk::FallbackGlyph& g = got->glyph;
    ASSERT_GT(g.width, 0);
    ASSERT_EQ(g.coverage.size(), static_cast<std::size_t>(g.width) * g.rows);
    int partial = 0;
    for (std::uint8_t v : g.coverage)
      partial += v > 0 && v < 255;
    EXPECT_GT(partial, 4);
    // Asked again, the same glyph.
    const std::optional<tk::LeadingFallback> again = tk::leading_fallback(interp_, c.font, c.text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->glyph.coverage, g.coverage);
  }
}

}  // namespace
