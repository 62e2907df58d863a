// Text drawn through the fonts' caches against the same text with every glyph rendered and every
// kerning pair asked of FreeType anew: the same pixels, boxes and advances, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raster/draw.h"
#include "raster/tests/no_fonts.h"
#include "raster/text.h"
#include "text/utf8.h"

namespace fs = std::filesystem;
using raster::Font;
using raster::Image;
using raster::Rgba;

namespace {

const char* kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};

// Kerning pairs, non-ASCII letters, a code point the font lacks, blanks, line breaks, a long line.
const char* kTexts[] = {"1024,1024",
                        "AVAWaTo. LT",
                        "Ünïcödé ĀŁ Ωπ",
                        "漢字 \u20ac",
                        "",
                        " ",
                        "Left\nwing",
                        "a\n\nb\n",
                        "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"};

class CachesOff {
 public:
  CachesOff() { raster::testing::set_text_caches(false); }
  ~CachesOff() { raster::testing::set_text_caches(true); }
};

Image noise(int w, int h, unsigned seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        img.pixel(x, y)[k] = static_cast<std::uint8_t>(rng());
  return img;
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixel(0, 0), b.pixel(0, 0), static_cast<size_t>(a.width) * a.height * 4) == 0;
}

// Everything one font does with each text, on `img`, written down as numbers.
std::vector<double> exercise(const Font& f, Image& img, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> out;
  for (const char* t : kTexts) {
    for (int stroke : {0, 1, 3}) {
      const auto b = f.bbox(t, stroke);
      const auto mb = f.multiline_bbox(t, raster::TextAlign::Center, 4, stroke);
      out.insert(out.end(),
                 {b.left, b.top, b.right, b.bottom, mb.left, mb.top, mb.right, mb.bottom, f.advance(t)});
      // Anywhere, across the edges too (clipped on every side), off whole pixels.
      const double x = static_cast<int>(rng() % (img.width + 200)) - 100 + 0.37;
      const double y = static_cast<int>(rng() % (img.height + 200)) - 100 + 0.61;
      const Rgba fill{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                      static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 2 ? 255 : rng())};
      const Rgba outline{static_cast<std::uint8_t>(rng()), 10, 200, 128};
      const auto pb = f.draw(img, x, y, t, fill, stroke, outline);
      const auto pm = f.draw_multiline(img, y, x, t, fill,
                                       stroke ? raster::TextAlign::Center : raster::TextAlign::Left, stroke);
      // Flush with the right edge: no room past the glyphs' own columns.
      const auto pe = f.draw(img, img.width - f.bbox(t).right, y, t, fill);
      out.insert(out.end(), {double(pb.x0), double(pb.y0), double(pb.x1), double(pb.y1), double(pm.x0),
                             double(pm.y0), double(pm.x1), double(pm.y1), double(pe.x0), double(pe.x1)});
    }
  }
  return out;
}

// A grid of small tiles, each numbered by its centred row and column, the numbers spilling over
// their neighbours.
void number_tiles(const Font& f, Image& img, int tile) {
  for (int r = 0; r * tile < img.height; ++r)
    for (int c = 0; c * tile < img.width; ++c) {
      const std::string t = std::to_string(r + 1) + "," + std::to_string(c + 1);
      const auto tb = f.bbox(t);
      f.draw(img, c * tile + (tile - (tb.right - tb.left)) / 2 - tb.left,
             r * tile + (tile - (tb.bottom - tb.top)) / 2 - tb.top, t,
             (r + c) % 3 ? Rgba{245, 245, 245, 255} : Rgba{20, 20, 20, 200});
    }
}

}  // namespace

TEST(TextCaches, DrawTheSamePixelsBoxesAndAdvancesAsGlyphsRenderedAnew) {
  int fonts = 0;
  for (const char* file : kFonts) {
    if (!fs::exists(file)) continue;
    ++fonts;
    for (const raster::Advances adv : {raster::Advances::Unhinted, raster::Advances::Hinted})
      for (int size : {6, 9, 13, 20, 48, 300}) {
        SCOPED_TRACE(std::string(file) + " at " + std::to_string(size) +
                     (adv == raster::Advances::Hinted ? " hinted" : ""));
        const auto fast = Font::from_file(file, size, adv);
        Image a = noise(701, 433, size), b = a;
        // Twice through the caches: filling them, then from them.
        const auto first = exercise(*fast, a, 1);
        const auto again = exercise(*fast, a, 2);
        std::vector<double> ref1, ref2;
        {
          CachesOff off;
          const auto slow = Font::from_file(file, size, adv);
          ref1 = exercise(*slow, b, 1);
          ref2 = exercise(*slow, b, 2);
        }
        EXPECT_EQ(first, ref1);
        EXPECT_EQ(again, ref2);
        EXPECT_TRUE(same_pixels(a, b));
      }
  }
  if (!fonts) GTEST_SKIP() << "no DejaVu fonts";
}

TEST(TextAdvances, HintedMovesByWholePixelsAndOnlyWhenAskedFor) {
  const char* file = kFonts[0];
  if (!fs::exists(file)) GTEST_SKIP() << "no DejaVu fonts";
  bool differs = false;
  for (int size : {13, 36, 54}) {
    const auto plain = Font::from_file(file, size);
    const auto hinted = Font::from_file(file, size, raster::Advances::Hinted);
    EXPECT_EQ(plain->advances(), raster::Advances::Unhinted);
    EXPECT_EQ(hinted->advances(), raster::Advances::Hinted);
    for (const char* t : kTexts) {
      const double a = hinted->advance(t);
      EXPECT_EQ(a, std::floor(a)) << t << " at " << size;
      differs = differs || a != plain->advance(t);
    }
  }
  EXPECT_TRUE(differs);
}

TEST(TextCaches, ATileGridOfNumbersIsPixelEqual) {
  if (!fs::exists(kFonts[0])) GTEST_SKIP() << "no DejaVu fonts";
  for (int size : {9, 14}) {
    const auto f = Font::from_file(kFonts[0], size);
    Image a = noise(517, 389, 7), b = a;
    number_tiles(*f, a, 8);
    {
      CachesOff off;
      number_tiles(*Font::from_file(kFonts[0], size), b, 8);
    }
    EXPECT_TRUE(same_pixels(a, b)) << size;
  }
}

TEST(TextCaches, OneFontSharedByThreadsDrawsWhatOneThreadDraws) {
  if (!fs::exists(kFonts[0])) GTEST_SKIP() << "no DejaVu fonts";
  Image want = noise(300, 200, 3);
  number_tiles(*Font::from_file(kFonts[0], 11), want, 10);
  const auto shared = Font::from_file(kFonts[0], 11);  // caches filled by all threads at once
  std::vector<Image> got(8, noise(300, 200, 3));
  std::vector<std::thread> threads;
  for (auto& img : got)
    threads.emplace_back([&shared, &img] { number_tiles(*shared, img, 10); });
  for (auto& t : threads)
    t.join();
  for (const auto& img : got)
    EXPECT_TRUE(same_pixels(img, want));
}

// Fonts of several sizes opened from one file share its face: drawn in turns, each by threads of its
// own and with every glyph and kerning pair asked of FreeType as it is drawn, each draws what it draws
// opened alone.
TEST(TextFaces, FontsOfSeveralSizesFromOneFileDrawAsEachDrawsAlone) {
  if (!fs::exists(kFonts[0])) GTEST_SKIP() << "no DejaVu fonts";
  const int sizes[] = {9, 14, 31};
  auto picture = [](const Font& f) {
    Image img = noise(240, 160, 5);
    number_tiles(f, img, 40);
    f.draw(img, 3, 100, "AVAWaTo. LT", Rgba{250, 200, 10, 255});
    return img;
  };
  CachesOff off;
  std::vector<Image> alone;
  for (int size : sizes)
    alone.push_back(picture(*Font::from_file(kFonts[0], size)));
  std::vector<std::shared_ptr<Font>> fonts;
  for (int size : sizes)
    fonts.push_back(Font::from_file(kFonts[0], size));
  for (int round = 0; round < 2; ++round) {
    std::vector<Image> got(std::size(sizes) * 3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = picture(*fonts[i % fonts.size()]); });
    for (auto& t : threads)
      t.join();
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same_pixels(got[i], alone[i % fonts.size()])) << sizes[i % fonts.size()];
  }
  // One that goes leaves the others their face.
  fonts.erase(fonts.begin());
  EXPECT_TRUE(same_pixels(picture(*fonts[0]), alone[1]));
  EXPECT_TRUE(same_pixels(picture(*Font::from_file(kFonts[0], 9)), alone[0]));
}

TEST(TextCaches, GlyphsKeptStayWithinTheBudgetAndThoseBeyondStillDraw) {
  if (!fs::exists(kFonts[0])) GTEST_SKIP() << "no DejaVu fonts";
  // Every letter the font has up to U+0FFF at 180 px: far more than the budget holds.
  std::string all;
  for (char32_t cp = 0x21; cp < 0x1000; ++cp)
    text::append_utf8(all, cp);
  const auto f = Font::from_file(kFonts[0], 180);
  Image a = noise(400, 300, 5), b = a;
  for (size_t i = 0; i < all.size(); i += 64)
    f->draw(a, 10, 10, std::string_view(all).substr(i, 64), {200, 30, 30, 255});
  EXPECT_LE(raster::testing::cached_glyph_bytes(*f), size_t{32} << 20);
  EXPECT_GT(raster::testing::cached_glyph_bytes(*f), size_t{16} << 20);
  const std::string tail = "\u0f40\u0f41 AV 1,2";
  f->draw(a, 5, 40, tail, {10, 200, 30, 255}, 2, {0, 0, 0, 255});
  {
    CachesOff off;
    const auto slow = Font::from_file(kFonts[0], 180);
    for (size_t i = 0; i < all.size(); i += 64)
      slow->draw(b, 10, 10, std::string_view(all).substr(i, 64), {200, 30, 30, 255});
    slow->draw(b, 5, 40, tail, {10, 200, 30, 255}, 2, {0, 0, 0, 255});
  }
  EXPECT_TRUE(same_pixels(a, b));
}

// Glyphs too large for the cache, held while a text is drawn in strips of rows: each strip shows what
// the whole text drawn at once shows there, nested and moved holds included, and after the last hold
// the font draws the same again.
TEST(TextCaches, LargeGlyphsHeldForTextDrawnInStripsDrawTheSamePixels) {
  if (!fs::exists(kFonts[0])) GTEST_SKIP() << "no DejaVu fonts";
  const std::string text = "AVg \u00c4W";
  const Rgba fill{30, 60, 220, 200}, outline{250, 250, 0, 255};
  Image whole = noise(1500, 1100, 9);
  {
    CachesOff off;
    const auto ref = Font::from_file(kFonts[0], 700);
    ref->draw(whole, 20.4, 30.6, text, fill, 3, outline);
  }
  const auto f = Font::from_file(kFonts[0], 700);
  Image strips = noise(1500, 1100, 9);
  auto draw_in_strips = [&](int rows) {
    for (int y0 = 0; y0 < strips.height; y0 += rows) {
      Image strip(strips.width, std::min(rows, strips.height - y0));
      std::memcpy(strip.pixel(0, 0), strips.pixel(0, y0), strip.rgba.size());
      f->draw(strip, 20.4, 30.6 - y0, text, fill, 3, outline);
      std::memcpy(strips.pixel(0, y0), strip.pixel(0, 0), strip.rgba.size());
    }
  };
  {
    auto outer = f->hold_glyphs();
    {
      auto inner = f->hold_glyphs();
      Font::GlyphHold moved(std::move(inner));
      draw_in_strips(97);
    }
    EXPECT_TRUE(same_pixels(strips, whole));
    strips = noise(1500, 1100, 9);
    draw_in_strips(250);
    EXPECT_TRUE(same_pixels(strips, whole));
  }
  strips = noise(1500, 1100, 9);
  draw_in_strips(1100);
  EXPECT_TRUE(same_pixels(strips, whole));
}

// A text drawn band by band, each call writing only its band's rows, gives the pixels of the text drawn
// at once: one-line and multi-line texts, outlines, bands of one row and bands that do not divide the
// height; a range beyond the image or empty writes nothing.
TEST(TextRows, TextDrawnBandByBandEqualsTheWholeText) {
  if (!fs::exists(kFonts[0])) GTEST_SKIP() << "no DejaVu fonts";
  for (const char* file : kFonts) {
    const auto f = Font::from_file(file, 23);
    for (const char* t : kTexts)
      for (const int stroke : {0, 2}) {
        const Rgba fill{200, 40, 90, 230}, outline{10, 250, 10, 255};
        Image whole = noise(160, 90, 3);
        const Image before = whole;
        f->draw(whole, -7.3, 11.6, t, fill, stroke, outline);
        f->draw_multiline(whole, 20.5, 40.2, t, fill, raster::TextAlign::Center);
        for (const int rows : {1, 5, 37}) {
          Image banded = before;
          for (int y0 = 0; y0 < banded.height; y0 += rows) {
            const raster::RowRange band{y0, y0 + rows - 1};
            f->draw(banded, -7.3, 11.6, t, fill, stroke, outline, band);
            f->draw_multiline(banded, 20.5, 40.2, t, fill, raster::TextAlign::Center, 4, band);
          }
          EXPECT_TRUE(same_pixels(banded, whole))
              << file << " \"" << t << "\" stroke " << stroke << ", bands of " << rows;
        }
        Image untouched = before;
        for (const raster::RowRange r :
             {raster::RowRange{-50, -1}, raster::RowRange{90, 400}, raster::RowRange{30, 29}}) {
          const auto box = f->draw(untouched, 0, 0, t, fill, stroke, outline, r);
          EXPECT_TRUE(box.empty());
        }
        EXPECT_TRUE(same_pixels(untouched, before));
      }
  }
}

TEST(BlendCoverageRow, EqualsThePixelByPixelBlendForEveryCoverageAndLength) {
  std::mt19937 rng(11);
  for (int n = 0; n <= 9; ++n) {  // the vector steps and every tail
    for (int round = 0; round < 2000; ++round) {
      std::vector<std::uint8_t> cov(n), px(4 * n);
      for (auto& m : cov) {
        const unsigned r = rng() % 4;  // plenty of 0 and 255
        m = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng());
      }
      for (auto& v : px)
        v = static_cast<std::uint8_t>(rng());
      const Rgba c{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                   static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
      auto want = px;
      for (int i = 0; i < n; ++i)
        raster::blend_coverage(want.data() + 4 * i, c, cov[i]);
      raster::blend_coverage_row(px.data(), c, cov.data(), n);
      ASSERT_EQ(px, want) << n;
    }
  }
  // Every coverage over every channel value, against every ink value.
  std::vector<std::uint8_t> cov(65536), px(4 * 65536);
  for (int i = 0; i < 65536; ++i)
    cov[i] = static_cast<std::uint8_t>(i >> 8);
  for (int ink = 0; ink < 256; ++ink) {
    for (int i = 0; i < 65536; ++i)
      std::memset(px.data() + 4 * i, i & 255, 4);
    auto want = px;
    const Rgba c{static_cast<std::uint8_t>(ink), static_cast<std::uint8_t>(255 - ink),
                 static_cast<std::uint8_t>(ink * 7), static_cast<std::uint8_t>(ink ^ 0x5a)};
    for (int i = 0; i < 65536; ++i)
      raster::blend_coverage(want.data() + 4 * i, c, cov[i]);
    raster::blend_coverage_row(px.data(), c, cov.data(), 65536);
    ASSERT_EQ(px, want) << ink;
  }
}

// ---- The built-in face ----

namespace {

// The ink of one text drawn by the built-in face at (3, 2) on a clear image, as a mask of '#' and '.'.
struct Inked {
  std::string mask;
  raster::PixelBox drawn;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // the pixels that changed
};

Inked ink_of(std::string_view text, int stroke = 0) {
  Image img(40, 20);
  Inked out;
  out.drawn = Font::builtin()->draw(img, 3, 2, text, Rgba{255, 255, 255, 255}, stroke, Rgba{255, 0, 0, 255});
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      const bool on = p[3] != 0;
      if (on) {
        EXPECT_EQ(p[0], 255) << text;  // whole pixels of the fill colour, never the outline's
        EXPECT_EQ(p[1], 255) << text;
        out.x0 = std::min(out.x0, x), out.y0 = std::min(out.y0, y);
        out.x1 = std::max(out.x1, x), out.y1 = std::max(out.y1, y);
      }
      out.mask += on ? '#' : '.';
    }
  return out;
}

TEST(BuiltinFace, DrawsEveryPrintableCharacterOfItsOwnAndABoxForOthers) {
  const auto face = Font::builtin();
  ASSERT_TRUE(face->has_face());
  EXPECT_TRUE(face->is_builtin());
  EXPECT_EQ(face->pixel_size(), 11);  // its one size
  std::set<std::string> masks;
  for (char c = '!'; c <= '~'; ++c) {
    const std::string t(1, c);
    const Inked ink = ink_of(t);
    ASSERT_GE(ink.x1, 0) << "no ink for " << t;
    EXPECT_TRUE(masks.insert(ink.mask).second) << t << " looks like another character";
    // The box reported is the ink drawn: relative to the origin, and what draw says it wrote.
    const raster::TextBox box = face->bbox(t);
    EXPECT_EQ(box.left + 3, std::min(ink.x0, 3)) << t;
    EXPECT_EQ(box.top + 2, ink.y0) << t;
    EXPECT_EQ(box.bottom + 2, ink.y1 + 1) << t;
    EXPECT_EQ(ink.drawn.x0, ink.x0) << t;
    EXPECT_EQ(ink.drawn.y1, ink.y1) << t;
    EXPECT_EQ(face->advance(t), 6.0) << t;
    // Capitals stand on the baseline, 7 rows tall, below two free rows of the ascent.
    if (c >= 'A' && c <= 'Z') {
      EXPECT_EQ(ink.y0, 2 + 2) << t;
      EXPECT_EQ(ink.y1, 2 + 8) << t;
    }
  }
  for (char c : std::string("gjpqy")) EXPECT_EQ(ink_of(std::string(1, c)).y1, 2 + 10) << c;  // descenders
  const Inked blank = ink_of(" ");
  EXPECT_LT(blank.x1, 0);
  EXPECT_EQ(face->advance("  "), 12.0);
  // Any other character, however it is encoded, is one hollow box of its own.
  const std::string box = ink_of("\u00e9").mask;
  EXPECT_FALSE(masks.count(box));
  for (const char* other : {"\u26a1", "\u00a0", "\t", "\u6f22", "\U0001F600"}) EXPECT_EQ(ink_of(other).mask, box) << other;
  // Whole lines: one cell a character, and an outline asked for draws the plain letters.
  EXPECT_EQ(face->advance("Label 1920x1080"), 15 * 6.0);
  EXPECT_EQ(ink_of("QC", 3).mask, ink_of("QC").mask);
  EXPECT_EQ(face->bbox("QC", 3), face->bbox("QC"));
  const raster::TextBox two = face->multiline_bbox("A\nA");
  EXPECT_EQ(two.bottom - two.top, 7 + 9 + 4);  // the second line one "A" bottom plus the spacing lower
}

TEST(BuiltinFace, IsTheSystemDefaultOnAMachineWithoutFonts) {
  const int rc = raster::testing::run_without_fonts("DISABLED_WithoutFonts.*");
  if (rc == raster::testing::kNoNamespace) GTEST_SKIP() << "a private mount namespace is not permitted here";
  EXPECT_EQ(rc, 0);
}

TEST(DISABLED_WithoutFonts, TextStillDraws) {
  if (!raster::testing::without_fonts()) GTEST_SKIP() << "runs only without fonts";
  EXPECT_FALSE(Font::from_family("DejaVu Sans", false, 20));
  EXPECT_FALSE(Font::from_file_name("DejaVuSans.ttf", 20));
  const auto f = Font::system_default(20);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->is_builtin());
  Image img(80, 20, 0, 0, 0, 255);
  const raster::PixelBox box = f->draw(img, 2, 2, "QC 25.00", Rgba{255, 255, 255, 255});
  int lit = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) lit += img.pixel(x, y)[0] == 255;
  EXPECT_GT(lit, 40);
  EXPECT_FALSE(box.empty());
}

}  // namespace
