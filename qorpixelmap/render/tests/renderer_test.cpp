#include "qorpixelmap/render/renderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorpixelmap/render/tests/pil_case.h"
#include "testing/temp_dir.h"
#include "testing/test_dirs.h"
#include "raster/image.h"
#include "raster/tests/pil_reference.h"

namespace fs = std::filesystem;
using namespace qorpixelmap;
using raster::Image;

namespace {

using raster::testing::have_pil;
using raster::testing::kPython;
using raster::testing::run;

std::vector<int> px(const Image& img, int x, int y) {
  const auto* p = img.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

std::vector<int> v(Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

// A pixelmap with every overlay layer off unless the settings switch it on.
// No logo: the reference draws the map itself, and the program's own logo lies beside this test.
Pixelmap plain(Json settings, PixelmapContents contents = {}) {
  Json s = {{"logo_mode", "none"},
            {"show_center", false},
            {"show_numbers", false},
            {"show_name", false},
            {"show_resolution", false},
            {"show_border", false}};
  for (auto it = settings.begin(); it != settings.end(); ++it)
    s[it.key()] = it.value();
  return Pixelmap(s, std::move(contents));
}

fs::path output_dir() {
  fs::path dir = qor::test::binary_dir() / "render_output";
  fs::create_directories(dir);
  return dir;
}

// Box of the pixels where two images differ.
std::array<int, 4> diff_box(const Image& a, const Image& b, int x0 = 0, int y0 = 0, int x1 = -1,
                            int y1 = -1) {
  if (x1 < 0) x1 = a.width - 1, y1 = a.height - 1;
  std::array<int, 4> box{1 << 30, 1 << 30, -1, -1};
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 4) != 0)
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
  return box;
}

int diff_count(const Image& a, const Image& b) {
  int n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    n += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0;
  return n;
}

}  // namespace

// ---- Colour primitives ---------------------------------------------------------------------------

TEST(ColourPrimitives, HexTextsBecomeColours) {
  struct Case {
    std::optional<std::string> text;
    int alpha;
    std::vector<int> want;
  } cases[] = {
      {std::nullopt, 255, {255, 255, 255, 255}}, {"", 255, {255, 255, 255, 255}},
      {"#abc", 255, {170, 187, 204, 255}},       {"##ff0000", 255, {255, 0, 0, 255}},
      {"#12345", 255, {18, 52, 5, 255}},         {"#1234", 255, {255, 255, 255, 255}},
      {"#ff000080", 255, {255, 0, 0, 255}},      {"#zzzzzz", 100, {255, 255, 255, 100}},
      {"#2F6fED", 7, {47, 111, 237, 7}},         {"# f0000", 255, {255, 255, 255, 255}},
      {"#-f0000", 255, {255, 255, 255, 255}},    {"abcdef", 255, {171, 205, 239, 255}},
  };
  for (const auto& c : cases) {
    const auto got =
        c.text ? _hex_to_rgb(std::string_view(*c.text), c.alpha) : _hex_to_rgb(std::nullopt, c.alpha);
    EXPECT_EQ(v(got), c.want) << (c.text ? *c.text : "<none>");
  }
}

TEST(ColourPrimitives, MixHsvAndReadableText) {
  EXPECT_EQ(v(_mix({0, 0, 0, 255}, {1, 3, 5, 255}, 0.5)), (std::vector<int>{0, 2, 2, 255}));
  EXPECT_EQ(v(_mix({0, 0, 0, 0}, {255, 255, 255, 255}, 0.5)), (std::vector<int>{128, 128, 128, 128}));
  EXPECT_EQ(v(_mix(_hex_to_rgb("#2f6fed"), {255, 255, 255, 255}, 0.4)),
            (std::vector<int>{130, 169, 244, 255}));
  for (double h : {0.0, 1.0, -1.0})
    EXPECT_EQ(v(_hsv_rgba(h, 1, 1)), (std::vector<int>{255, 0, 0, 255})) << h;
  EXPECT_EQ(v(_hsv_rgba(-0.25, 1, 1)), (std::vector<int>{127, 0, 255, 255}));
  EXPECT_EQ(v(_hsv_rgba(0, 0, 0.5)), (std::vector<int>{127, 127, 127, 255}));
  EXPECT_EQ(v(_hsv_rgba(0, 0.75, 0.95, 9)), (std::vector<int>{242, 60, 60, 9}));
  EXPECT_EQ(v(_readable_text_color({150, 150, 150, 255})), (std::vector<int>{245, 245, 245, 255}));
  EXPECT_EQ(v(_readable_text_color({151, 151, 151, 255})), (std::vector<int>{20, 20, 20, 255}));
}

TEST(FontPrimitives, SizesAreTruncatedRaisedAndCached) {
  const auto six = _font(5.9);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->pixel_size(), 6);
  EXPECT_EQ(_font(-3), six);
  EXPECT_EQ(_font(13.2), _font(13.9));
  EXPECT_EQ(_font(13.2)->pixel_size(), 13);
  EXPECT_NE(_font(14), _font(13));
  if (fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")) {
    EXPECT_EQ(_font(20)->file().filename(), "DejaVuSans-Bold.ttf");
  }
  // A size far beyond any screen still gives a font, without asking the engine for it.
  EXPECT_TRUE(_font(1e300));
}

TEST(OverlayPrimitives, RegionOverlayIsThePaddedClippedBox) {
  Image img(100, 50, 10, 10, 10, 255);
  int calls = 0, ox = -1, oy = -1, ow = 0, oh = 0;
  _blend_overlay_region(img, {10.5, 20.2, 30.7, 25.0}, [&](raster::Draw& od, int x, int y) {
    ++calls, ox = x, oy = y, ow = od.image().width, oh = od.image().height;
    od.rectangle(12 - x, 21 - y, 14 - x, 22 - y, Rgba{255, 0, 0, 255}, std::nullopt);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ((std::vector<int>{ow, oh, ox, oy}), (std::vector<int>{29, 13, 6, 16}));
  EXPECT_EQ(px(img, 12, 21), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(px(img, 11, 21), (std::vector<int>{10, 10, 10, 255}));
  _blend_overlay_region(img, {120, 0, 130, 10}, [&](raster::Draw&, int, int) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(OverlayPrimitives, OverlappingTranslucentStrokesDoNotAddUp) {
  Image img(10, 1, 0, 0, 0, 255);
  _blend_overlay(img, [](raster::Draw& od) {
    od.line(0, 0, 9, 0, Rgba{255, 255, 255, 128});
    od.line(3, 0, 6, 0, Rgba{255, 255, 255, 128});
  });
  EXPECT_EQ(px(img, 0, 0), px(img, 4, 0));
  EXPECT_EQ(px(img, 4, 0)[0], 128);
}

TEST(ShapePrimitives, ArrowHeadAndDashedLine) {
  Image img(40, 12, 0, 0, 0, 255);
  raster::Draw d(img);
  _arrow_head(d, {0, 5}, {10, 5}, {255, 255, 255, 255});
  // Corners (2.0535, 9.2252) and (2.0535, 0.7748), tip (10, 5).
  int x0 = 99, x1 = -1, y0 = 99, y1 = -1;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 40; ++x)
      if (img.pixel(x, y)[0])
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  EXPECT_EQ((std::vector<int>{x0, y0, x1, y1}), (std::vector<int>{2, 0, 10, 9}));

  Image line(45, 3, 0, 0, 0, 255);
  raster::Draw dl(line);
  _dashed_line(dl, {0, 1}, {40, 1}, {255, 255, 255, 255});
  std::string row;
  for (int x = 0; x < 45; ++x)
    row += line.pixel(x, 1)[0] ? '#' : '.';
  EXPECT_EQ(row, "###########......###########......#######....");
  const Image before = line;
  _dashed_line(dl, {5, 5}, {5, 5}, {255, 0, 0, 255});
  EXPECT_EQ(line.rgba, before.rgba);
}

// ---- Pattern layer -------------------------------------------------------------------------------

TEST(PatternCells, CustomRasterRowsAndRoundedBoundaries) {
  const auto cells = _pattern_cells(plain({{"mode", "custom"}}), 1920, 1080);
  ASSERT_EQ(cells.size(), 32u);
  EXPECT_EQ(cells[0], (PatternCell{0, 0, 0, 0, 240, 270}));
  EXPECT_EQ(cells[9], (PatternCell{1, 1, 240, 270, 240, 270}));
  const auto narrow =
      _pattern_cells(plain({{"mode", "custom"}, {"grid_h_div", 4}, {"grid_v_div", 1}}), 10, 5);
  std::vector<std::int64_t> widths;
  for (const auto& c : narrow)
    widths.push_back(c.cw);
  EXPECT_EQ(widths, (std::vector<std::int64_t>{2, 3, 3, 2}));
  const auto grid = _pattern_cells(plain({{"cols", 2}, {"rows", 2}, {"tile_w", 10}, {"tile_h", 5}}), 0, 0);
  EXPECT_EQ(grid, (std::vector<PatternCell>{
                      {0, 0, 0, 0, 10, 5}, {1, 0, 10, 0, 10, 5}, {0, 1, 0, 5, 10, 5}, {1, 1, 10, 5, 10, 5}}));
}

TEST(PatternLayer, WorkedExamples) {
  auto col = [](const Image& img, int x) { return img.pixel(x, 0)[0]; };
  {  // 2 x 2 checkerboard: the tint in (1, 0) and (0, 1)
    const auto img = _pattern_base(plain({{"cols", 2}, {"rows", 2}, {"tile_w", 4}, {"tile_h", 4}}), 8, 8);
    EXPECT_EQ(px(img, 0, 0), (std::vector<int>{47, 111, 237, 255}));
    EXPECT_EQ(px(img, 5, 1), (std::vector<int>{130, 169, 244, 255}));
    EXPECT_EQ(px(img, 1, 5), (std::vector<int>{130, 169, 244, 255}));
    EXPECT_EQ(px(img, 6, 6), (std::vector<int>{47, 111, 237, 255}));
  }
  {  // one tile: all base colour
    const auto img = _pattern_base(plain({{"cols", 1}, {"rows", 1}, {"tile_w", 4}, {"tile_h", 4}}), 4, 4);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(px(img, i % 4, i / 4), (std::vector<int>{47, 111, 237, 255}));
  }
  {  // rainbow over the 8 x 4 raster
    const auto img = _pattern_base(plain({{"mode", "custom"}, {"pattern_mode", "rainbow"}}), 1920, 1080);
    EXPECT_EQ(px(img, 0, 0), (std::vector<int>{242, 60, 60, 255}));
    EXPECT_EQ(px(img, 240, 0), v(_hsv_rgba(1.0 / 32, 0.75, 0.95)));
    EXPECT_EQ(px(img, 1919, 1079), v(_hsv_rgba(31.0 / 32, 0.75, 0.95)));
  }
  {  // colour bars
    const auto img = _pattern_base(plain({{"mode", "custom"}, {"pattern_mode", "rgb_bars"}}), 20, 2);
    std::string edges;
    for (int x = 1; x < 20; ++x)
      if (std::memcmp(img.pixel(x, 0), img.pixel(x - 1, 0), 4) != 0) edges += std::to_string(x) + " ";
    EXPECT_EQ(edges, "2 5 8 10 12 15 18 ");
    const auto four = _pattern_base(plain({{"mode", "custom"}, {"pattern_mode", "rgb_bars"}}), 4, 1);
    EXPECT_EQ(px(four, 0, 0), (std::vector<int>{255, 255, 0, 255}));
    EXPECT_EQ(px(four, 1, 0), (std::vector<int>{0, 255, 255, 255}));
    EXPECT_EQ(px(four, 2, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(four, 3, 0), (std::vector<int>{0, 0, 255, 255}));
  }
  {  // gradients
    EXPECT_EQ(px(_pattern_base(plain({{"pattern_mode", "gradient_h"}}), 1, 3), 0, 2),
              (std::vector<int>{242, 48, 48, 255}));
    const auto img = _pattern_base(plain({{"pattern_mode", "gradient_h"}}), 50, 2);
    EXPECT_EQ(px(img, 49, 1), (std::vector<int>{203, 48, 242, 255}));
    const auto vert = _pattern_base(plain({{"pattern_mode", "gradient_v"}}), 3, 50);
    EXPECT_EQ(px(vert, 2, 49), (std::vector<int>{203, 48, 242, 255}));
  }
  {  // ramps
    const auto r3 = _pattern_base(plain({{"pattern_mode", "ramp_black_white_h"}, {"ramp_steps", 3}}), 10, 1);
    std::vector<int> got;
    for (int x = 0; x < 10; ++x)
      got.push_back(col(r3, x));
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 128, 128, 128, 255, 255, 255, 255}));
    const auto r2 = _pattern_base(plain({{"pattern_mode", "ramp_black_white_v"}, {"ramp_steps", 2}}), 1, 6);
    std::vector<int> rows;
    for (int y = 0; y < 6; ++y)
      rows.push_back(r2.pixel(0, y)[0]);
    EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 255, 255, 255}));
    const auto grey = _pattern_base(plain({{"pattern_mode", "ramp_white_grey_h"}}), 1920, 1);
    std::vector<int> greys{col(grey, 0)};
    std::vector<int> band_widths;
    int start = 0;
    for (int x = 1; x <= 1920; ++x)
      if (x == 1920 || col(grey, x) != col(grey, x - 1)) {
        band_widths.push_back(x - start);
        start = x;
        if (x < 1920) greys.push_back(col(grey, x));
      }
    ASSERT_EQ(greys.size(), 18u);
    EXPECT_EQ((std::vector<int>(greys.begin(), greys.begin() + 4)), (std::vector<int>{255, 248, 240, 233}));
    EXPECT_EQ(greys.back(), 128);
    for (int w : band_widths)
      EXPECT_TRUE(w == 106 || w == 107) << w;
    const auto tiny = _pattern_base(plain({{"pattern_mode", "ramp_black_white_h"}}), 3, 1);
    EXPECT_EQ((std::vector<int>{col(tiny, 0), col(tiny, 1), col(tiny, 2)}), (std::vector<int>{0, 135, 255}));
    const auto one = _pattern_base(plain({{"pattern_mode", "ramp_white_grey_v"}}), 2, 1);
    EXPECT_EQ(col(one, 0), 255);
    const auto steps1 =
        _pattern_base(plain({{"pattern_mode", "ramp_white_black_h"}, {"ramp_steps", 1}}), 4, 1);
    EXPECT_EQ((std::vector<int>{col(steps1, 0), col(steps1, 1), col(steps1, 2), col(steps1, 3)}),
              (std::vector<int>{255, 255, 0, 0}));
  }
  {  // keys outside the table (set on the field, past the model's own check)
    Pixelmap pm = plain({});
    pm.pattern_mode = "ramp_anything_v";
    pm.ramp_steps = 3;  // the middle row: 255 - 127.5, a half to even
    const auto img = _pattern_base(pm, 1, 3);
    EXPECT_EQ((std::vector<int>{img.pixel(0, 0)[0], img.pixel(0, 1)[0], img.pixel(0, 2)[0]}),
              (std::vector<int>{255, 128, 0}));
    pm.pattern_mode = "stripes";
    EXPECT_EQ(px(_pattern_base(pm, 2, 2), 1, 1), (std::vector<int>{47, 111, 237, 255}));
  }
}

TEST(PatternLayer, CellsWithoutPixelsKeepTheirPlaceInTheRainbow) {
  const auto pm = plain({{"mode", "custom"},
                         {"custom_w", 3},
                         {"custom_h", 1},
                         {"grid_h_div", 6},
                         {"grid_v_div", 1},
                         {"pattern_mode", "rainbow"}});
  const auto cells = _pattern_cells(pm, 3, 1);
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0].cw, 0);
  const auto img = render_pixelmap(pm);
  // Boundaries 0, 0(.5 to even), 1, 2(1.5), 2, 2(2.5), 3: the pixels belong to cells 1, 2 and 4... of six.
  EXPECT_EQ(px(img, 0, 0), v(_hsv_rgba(1.0 / 6, 0.75, 0.95)));
  EXPECT_EQ(px(img, 2, 0), v(_hsv_rgba(5.0 / 6, 0.75, 0.95)));
  const auto checker = plain({{"mode", "custom"}, {"custom_w", 3}, {"custom_h", 2}, {"grid_h_div", 9}});
  EXPECT_NO_THROW(render_pixelmap(checker));
}

// ---- Render --------------------------------------------------------------------------------------

TEST(RenderPixelmap, SizesBelowOnePixelGiveOnePixelAndHugeOnesAreRefusedBeforeAllocating) {
  const auto zero = render_pixelmap(plain({{"mode", "custom"}, {"custom_w", 0}, {"custom_h", -5}}));
  EXPECT_EQ(zero.width, 1);
  EXPECT_EQ(zero.height, 1);
  const auto neg = render_pixelmap(Pixelmap(Json{{"tile_w", -20}}));
  EXPECT_EQ(neg.width, 1);
  // 1024 columns of 32768 px: a 33-million-pixel-wide image would need far more memory than allowed.
  const Pixelmap huge(Json{{"name", "Wall"}, {"cols", 1024}, {"tile_w", 32768}});
  try {
    render_pixelmap(huge);
    FAIL() << "rendered a pixelmap beyond the limits";
  } catch (const RenderError& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("33554432 x 256 px"), std::string::npos) << e.what();
  }
  EXPECT_THROW(render_pixelmap(plain({{"mode", "custom"}, {"custom_w", 32768}, {"custom_h", 32768}})),
               RenderError);
}

TEST(RenderPixelmap, GridLinesBordersAndCirclesLieWhereTheyShould) {
  {  // (4, 2) divisions on 512 x 256: lines at x = 128, 256, 384 and y = 128, and the frame
    const auto img =
        render_pixelmap(plain({{"pattern_mode", "solid"}, {"show_grid", true}, {"color", "#000000"}}));
    std::string cols;
    for (int x = 0; x < 512; ++x)
      if (img.pixel(x, 60)[0]) cols += std::to_string(x) + " ";
    EXPECT_EQ(cols, "0 128 256 384 511 ");
    std::string rows;
    for (int y = 0; y < 256; ++y)
      if (img.pixel(60, y)[0]) rows += std::to_string(y) + " ";
    EXPECT_EQ(rows, "0 128 255 ");
  }
  {  // opacity 0.3 gives alpha 76 over black: 76 grey
    const auto img = render_pixelmap(
        plain({{"pattern_mode", "solid"}, {"show_grid", true}, {"color", "#000000"}, {"grid_opacity", 0.3}}));
    EXPECT_EQ(px(img, 128, 5), (std::vector<int>{76, 76, 76, 255}));
    const auto none = render_pixelmap(
        plain({{"pattern_mode", "solid"}, {"show_grid", true}, {"color", "#000000"}, {"grid_opacity", 0}}));
    EXPECT_EQ(px(none, 128, 5), (std::vector<int>{0, 0, 0, 255}));
  }
  {  // 4 x 2 tiles of 128 with 3 px borders: 6 px pairs inside, 3 px along the outside
    const auto img = render_pixelmap(
        plain({{"pattern_mode", "solid"}, {"color", "#000000"}, {"show_border", true}, {"border_px", 3}}));
    std::string cols;
    for (int x = 0; x < 512; ++x)
      if (img.pixel(x, 60)[0]) cols += std::to_string(x) + " ";
    EXPECT_EQ(cols,
              "0 1 2 125 126 127 128 129 130 253 254 255 256 257 258 381 382 383 384 385 386 509 510 511 ");
    const auto zero = render_pixelmap(
        plain({{"pattern_mode", "solid"}, {"color", "#000000"}, {"show_border", true}, {"border_px", 0}}));
    EXPECT_EQ(px(zero, 0, 0), (std::vector<int>{0, 0, 0, 255}));
  }
  {  // custom mode: one border in the colour of tile (0, 0)
    PixelmapContents c;
    c.tile_border_colors.set({0, 0}, "#ff0000");
    const auto img = render_pixelmap(plain({{"mode", "custom"},
                                            {"custom_w", 40},
                                            {"custom_h", 20},
                                            {"show_border", true},
                                            {"pattern_mode", "solid"},
                                            {"color", "#000000"}},
                                           std::move(c)));
    EXPECT_EQ(px(img, 39, 10), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(px(img, 20, 10), (std::vector<int>{0, 0, 0, 255}));
  }
  {  // borders win over grid lines
    const auto img = render_pixelmap(plain(
        {{"pattern_mode", "solid"}, {"show_grid", true}, {"grid_color", "#00ff00"}, {"show_border", true}}));
    EXPECT_EQ(px(img, 128, 60), (std::vector<int>{255, 255, 255, 255}));
  }
  {  // 512 x 256: circles of radius 128 centred at 0, 256 and 512 touch the top edge there
    const auto img =
        render_pixelmap(plain({{"pattern_mode", "solid"}, {"color", "#000000"}, {"show_center", true}}));
    std::string top;
    for (int x = 0; x < 512; ++x)
      if (img.pixel(x, 0)[0]) top += std::to_string(x) + " ";
    EXPECT_NE(top.find("0 "), std::string::npos) << top;
    EXPECT_NE(top.find("256 "), std::string::npos) << top;
    EXPECT_NE(top.find("511 "), std::string::npos) << top;
    EXPECT_EQ(top.find("128 "), std::string::npos) << top;
    EXPECT_EQ(img.pixel(256, 0)[0], 200);  // white at alpha 200 over black
  }
}

TEST(RenderPixelmap, TileTextLayerFollowsNumbersAndLabels) {
  const Json base = {{"pattern_mode", "solid"}, {"cols", 2}, {"rows", 2}, {"tile_w", 64}, {"tile_h", 64}};
  const auto empty = render_pixelmap(plain(base));
  {  // a label on a tile the grid no longer has switches the layer on but draws nothing
    PixelmapContents c;
    c.labels.set({5, 5}, "gone");
    const auto pm = plain(base, std::move(c));
    EXPECT_EQ(render_pixelmap(pm).rgba, empty.rgba);
    EXPECT_EQ(pm.to_dict()["labels"], (Json{{"5,5", "gone"}}));
  }
  {  // numbers off, one label: only that tile shows text
    PixelmapContents c;
    c.labels.set({1, 0}, "A");
    const auto img = render_pixelmap(plain(base, std::move(c)));
    EXPECT_EQ(diff_box(img, empty, 0, 0, 63, 127)[2], -1);
    EXPECT_NE(diff_box(img, empty, 64, 0, 127, 63)[2], -1);
    EXPECT_EQ(diff_box(img, empty, 0, 64, 127, 127)[2], -1);
  }
  {  // an empty label adds no line
    PixelmapContents c;
    c.labels.set({0, 0}, "");
    EXPECT_EQ(render_pixelmap(plain(base, std::move(c))).rgba, empty.rgba);
  }
  {  // custom mode never shows tile text
    PixelmapContents c;
    c.labels.set({0, 0}, "X");
    const Json custom = {{"mode", "custom"}, {"custom_w", 64}, {"custom_h", 64}, {"pattern_mode", "solid"}};
    EXPECT_EQ(render_pixelmap(plain(custom, std::move(c))).rgba, render_pixelmap(plain(custom)).rgba);
  }
}

// Tile texts drawn by several threads in bands of rows give the very pixels of one thread drawing
// every tile in turn: texts crossing band edges, bands that do not divide the height, multi-line and
// non-ASCII labels wider than their tiles, over borders and an outlined caption.
TEST(RenderPixelmap, TileTextsDrawnInBandsByThreadsArePixelEqualToOneThread) {
  struct Case {
    const char* what;
    Json settings;
    bool labels;
  };
  const Case cases[] = {
      {"numbers, top-left, odd height",
       {{"pattern_mode", "checkerboard"},
        {"cols", 37},
        {"rows", 23},
        {"tile_w", 13},
        {"tile_h", 11},
        {"show_numbers", true},
        {"number_position", "top-left"},
        {"show_border", true},
        {"border_px", 1}},
       false},
      {"numbers and labels, centred, outlined caption",
       {{"pattern_mode", "rainbow"},
        {"cols", 9},
        {"rows", 7},
        {"tile_w", 40},
        {"tile_h", 31},
        {"show_numbers", true},
        {"number_position", "center"},
        {"show_border", true},
        {"border_px", 2},
        {"show_name", true},
        {"name", "Wall Ä"},
        {"name_outline_thickness", 3},
        {"show_resolution", true}},
       true},
      {"labels only, tall tiles, big text",
       {{"pattern_mode", "solid"},
        {"color", "#f0f0f0"},
        {"cols", 3},
        {"rows", 5},
        {"tile_w", 57},
        {"tile_h", 97},
        {"number_position", "top-left"}},
       true},
  };
  const char* texts[] = {"Ünïcødé ✓ 東京", "two\nlines", "a long label wider than its tile", "é\nÖ\nß", "x"};
  for (const auto& c : cases) {
    PixelmapContents contents;
    if (c.labels) {
      const auto cols = c.settings["cols"].get<std::int64_t>(), rows = c.settings["rows"].get<std::int64_t>();
      int n = 0;
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t col = (r % 2); col < cols; col += 2)
          contents.labels.set({col, r}, texts[n++ % std::size(texts)]);
    }
    const auto pm = plain(c.settings, std::move(contents));
    qorpixelmap::testing::render_threads = 1;
    const auto serial = render_pixelmap(pm);
    Json no_text = c.settings;
    no_text["show_numbers"] = false;
    ASSERT_NE(serial.rgba, render_pixelmap(plain(no_text)).rgba) << c.what << ": the texts drew nothing";
    for (const int threads : {2, 3, 7})
      for (const int band : {0, 1, 6, 14, 34, 1000}) {
        qorpixelmap::testing::render_threads = threads;
        qorpixelmap::testing::text_band_rows = band;
        const auto banded = render_pixelmap(pm);
        EXPECT_EQ(banded.rgba, serial.rgba) << c.what << ", " << threads << " threads, bands of " << band;
      }
    qorpixelmap::testing::render_threads = 0;
    qorpixelmap::testing::text_band_rows = 0;
  }
}

// Every layer drawn in bands of rows, by one thread band after band or by several side by side (the
// pattern, the grid lines, the borders, the circles and the caption on overlays of their own), gives
// the very bytes of one thread drawing the layers over the whole image in turn: shapes crossing band
// edges, bands that do not divide the height, bands of one row, and the fall-back for borders too thick
// to be drawn as strips.
TEST(RenderPixelmap, LayersDrawnInBandsByThreadsArePixelEqualToOneThread) {
  constexpr int kWholeImage = 1 << 30;  // one band: each layer over the whole image in turn
  const Json grid_all = {{"show_grid", true},   {"grid_px", 3},      {"grid_opacity", 0.6},
                         {"show_center", true}, {"circle_px", 7},    {"show_border", true},
                         {"border_px", 2},      {"show_name", true}, {"show_resolution", true}};
  struct Case {
    const char* what;
    Json settings;
  };
  std::vector<Case> cases;
  for (const auto& option : PATTERN_MODES) {
    const char* mode = option.first;
    Json grid = grid_all;
    grid.update({{"pattern_mode", mode},
                 {"cols", 11},
                 {"rows", 7},
                 {"tile_w", 23},
                 {"tile_h", 19},
                 {"col_extra_frac", 0.5},
                 {"row_extra_frac", 0.25},
                 {"ramp_steps", 5}});
    cases.push_back({mode, grid});
    Json custom = grid_all;
    custom.update({{"pattern_mode", mode},
                   {"mode", "custom"},
                   {"custom_w", 203},
                   {"custom_h", 157},
                   {"grid_h_div", 9},
                   {"grid_v_div", 13},
                   {"name_position", "bottom-right"},
                   {"name_outline_thickness", 2}});
    cases.push_back({mode, custom});
  }
  Json thick = grid_all;
  thick.update({{"pattern_mode", "checkerboard"},
                {"cols", 6},
                {"rows", 5},
                {"tile_w", 9},
                {"tile_h", 14},
                {"border_px", 5}});
  cases.push_back({"borders as thick as half a tile", thick});
  Json thin_circles = grid_all;
  thin_circles.update({{"pattern_mode", "rainbow"},
                       {"cols", 40},
                       {"rows", 3},
                       {"tile_w", 10},
                       {"tile_h", 10},
                       {"circle_px", 1},
                       {"grid_px", 1},
                       {"border_px", 1},
                       {"name_position", "top-left"}});
  cases.push_back({"a wide strip of circles", thin_circles});
  // Large enough (over 8 MB) for its pages to be faulted in by the threads ahead of the zeroing.
  Json large = grid_all;
  large.update(
      {{"pattern_mode", "checkerboard"}, {"cols", 31}, {"rows", 29}, {"tile_w", 53}, {"tile_h", 51}});
  cases.push_back({"a large image", large});

  PixelmapContents colours;
  colours.tile_border_colors.set({1, 2}, "#ff0000");
  colours.tile_border_colors.set({3, 0}, "#00ff00");
  for (const auto& c : cases) {
    const auto pm = plain(c.settings, colours);
    qorpixelmap::testing::render_threads = 1;
    qorpixelmap::testing::layer_band_rows = kWholeImage;
    const auto serial = render_pixelmap(pm);
    for (const int threads : {1, 2, 5})
      for (const int band : {0, 1, 7, 64}) {
        qorpixelmap::testing::render_threads = threads;
        qorpixelmap::testing::layer_band_rows = band;
        const auto banded = render_pixelmap(pm);
        EXPECT_TRUE(banded.rgba == serial.rgba) << c.what << " (" << c.settings.value("mode", "grid") << "), "
                                                << threads << " threads, bands of " << band;
      }
    qorpixelmap::testing::render_threads = 0;
    qorpixelmap::testing::layer_band_rows = 0;
  }
}

// The overlays a render leaves for the next one carry nothing over: a pixelmap drawn first, then after
// renders of other sizes and shapes (on one thread and on several), gives the same bytes each time.
TEST(RenderPixelmap, ARenderAfterOthersIsTheSameAsTheFirst) {
  const Json layers = {{"show_grid", true},   {"grid_px", 3},      {"grid_opacity", 0.6},
                       {"show_center", true}, {"circle_px", 7},    {"show_border", true},
                       {"border_px", 2},      {"show_name", true}, {"show_resolution", true},
                       {"name_bg_opacity", 0.5}};
  auto with = [&](Json more) {
    Json j = layers;
    j.update(more);
    return plain(j, {});
  };
  const Pixelmap small = with({{"cols", 5}, {"rows", 3}, {"tile_w", 37}, {"tile_h", 29}});
  const Pixelmap wide = with({{"cols", 40}, {"rows", 2}, {"tile_w", 50}, {"tile_h", 45}, {"name_position", "top-left"}});
  const Pixelmap tall = with({{"mode", "custom"}, {"custom_w", 120}, {"custom_h", 900}});
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    qorpixelmap::testing::render_threads = threads;
    qorpixelmap::testing::layer_band_rows = threads > 1 ? 16 : 0;
    const auto first = render_pixelmap(small);
    const auto wide_first = render_pixelmap(wide);
    render_pixelmap(tall);
    EXPECT_TRUE(render_pixelmap(small).rgba == first.rgba);
    render_pixelmap(tall);
    EXPECT_TRUE(render_pixelmap(wide).rgba == wide_first.rgba);
  }
  qorpixelmap::testing::render_threads = 0;
  qorpixelmap::testing::layer_band_rows = 0;
}

TEST(RenderPixelmap, HugeNameScaleAndOddCaptionsStillRender) {
  // Every layer at its default: pattern, borders, circles, numbers, caption.
  const auto all = render_pixelmap(Pixelmap());
  raster::save_png(output_dir() / "default_pixelmap.png", all);
  EXPECT_EQ(all.width, 512);
  const auto big = render_pixelmap(Pixelmap(Json{{"name_scale", 1e6}, {"cols", 2}, {"rows", 1}}));
  EXPECT_EQ(big.width, 256);
  const auto blank = render_pixelmap(Pixelmap(Json{{"name", ""}, {"show_resolution", false}}));
  EXPECT_EQ(blank.width, 512);
  const auto wide =
      render_pixelmap(Pixelmap(Json{{"name", std::string(200, 'W')}, {"name_position", "top-right"}}));
  EXPECT_EQ(wide.height, 256);
}

// The caption keeps clear of the tiles' numbers and labels: no pixel of theirs is touched by it, in
// the map the tool starts with (whose middle falls on its second row's numbers), with the caption in a
// corner over the first number, and with a label of its own under it; the caption still shows. Where
// no place in the map is clear (numbers in every row closer than the caption is tall), it stays
// where its position puts it.
TEST(RenderPixelmap, TheCaptionKeepsClearOfTheTilesTexts) {
  PixelmapContents labelled;
  labelled.labels.set({1, 0}, "Spare\npanel");
  labelled.labels.set({2, 0}, "Drum riser, left side");
  struct Case {
    const char* what;
    Json settings;
    const PixelmapContents* contents;
    bool clear;  // a place clear of every text exists
  };
  const Case cases[] = {
      {"the map the tool starts with", Json::object(), nullptr, true},
      {"the caption at the top left", {{"name_position", "top-left"}}, nullptr, true},
      {"the caption at the bottom right", {{"name_position", "bottom-right"}}, nullptr, true},
      {"labels of their own", {{"cols", 5}, {"tile_w", 160}}, &labelled, true},
      {"numbers in the middle of their tiles", {{"number_position", "center"}, {"rows", 3}}, nullptr, true},
      {"a 16 x 9 wall", {{"cols", 16}, {"rows", 9}, {"tile_w", 120}, {"tile_h", 120}}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = [&](bool caption, bool texts) {
      Json s = c.settings;
      s["show_name"] = s["show_resolution"] = caption;
      s["show_numbers"] = texts;
      return render_pixelmap(Pixelmap(s, texts && c.contents ? *c.contents : PixelmapContents{}));
    };
    const Image all = made(true, true), uncaptioned = made(false, true), bare = made(false, false);
    long text = 0, touched = 0;
    for (int y = 0; y < all.height; ++y)
      for (int x = 0; x < all.width; ++x) {
        if (std::memcmp(uncaptioned.pixel(x, y), bare.pixel(x, y), 4) == 0) continue;
        ++text;
        touched += std::memcmp(all.pixel(x, y), uncaptioned.pixel(x, y), 4) != 0;
      }
    ASSERT_GT(text, 0);
    EXPECT_GT(diff_count(all, uncaptioned), 0) << "no caption";
    if (c.clear) {
      EXPECT_EQ(touched, 0) << "of " << text << " pixels of the tiles' texts";
      continue;
    }
    EXPECT_GT(touched, 0);
    // Left where it is: the middle.
    const auto box = diff_box(all, uncaptioned);
    EXPECT_NEAR((box[1] + box[3]) / 2.0, all.height / 2.0, 2);
  }
}

// ---- Against the reference drawing ---------------------------------------------------------------

namespace {

using qorpixelmap::testing::pil_case;

struct Reference {
  qor::test::TempDir tmp;
  std::map<std::string, Image> images;

  explicit Reference(const Json& cases) {
    { std::ofstream(tmp / "cases.json") << cases.dump(); }
    const fs::path script = qor::test::source_dir() / "render" / "tests" / "pil_render.py";
    run(std::string(kPython) + " " + script.string() + " " + (tmp / "cases.json").string() + " " +
        tmp.path().string());
    for (const auto& c : cases) {
      auto img = raster::load_png(tmp / (c["name"].get<std::string>() + ".png"));
      if (img) images.emplace(c["name"], *img);
    }
  }
};

// The reference pictures of named pixelmaps, each under its name.
using NamedPixelmaps = std::vector<std::pair<std::string, Pixelmap>>;
Reference reference_of(const NamedPixelmaps& pms) {
  Json cases = Json::array();
  for (const auto& [name, pm] : pms)
    cases.push_back(pil_case(name, pm));
  return Reference(cases);
}

class RenderAgainstReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_pil()) GTEST_SKIP() << "python3-pil is not installed";
    if (_font(20)->is_builtin()) GTEST_SKIP() << "no TrueType font installed";
  }
};

}  // namespace

TEST_F(RenderAgainstReference, PatternsGridLinesAndBordersArePixelEqual) {
  NamedPixelmaps pms;
  int i = 0;
  for (const auto& [mode, label] : PATTERN_MODES) {
    (void)label;
    // Grid mode with fractional extras, raster lines at half opacity, per-tile border overrides.
    PixelmapContents c;
    c.tile_border_colors.set({1, 0}, "#ff00aa");
    c.tile_border_colors.set({0, 1}, "#123");
    pms.emplace_back("grid_" + std::string(mode), plain({{"pattern_mode", mode},
                                                         {"cols", 3 + i % 3},
                                                         {"rows", 2},
                                                         {"tile_w", 37 + i},
                                                         {"tile_h", 29},
                                                         {"col_extra_frac", 0.5},
                                                         {"row_extra_frac", i % 2 ? 0.3 : 0.0},
                                                         {"ramp_steps", 5 + i},
                                                         {"color", DEFAULT_PM_COLORS[i % 10]},
                                                         {"show_grid", true},
                                                         {"grid_opacity", 0.5},
                                                         {"grid_px", 1 + i % 4},
                                                         {"grid_color", "#e0e0ff"},
                                                         {"grid_h_div", i % 3 == 0 ? Json(7) : Json(nullptr)},
                                                         {"show_border", true},
                                                         {"border_px", 1 + i % 3}},
                                                        std::move(c)));
    // Custom mode with its own raster divisions.
    pms.emplace_back("custom_" + std::string(mode), plain({{"mode", "custom"},
                                                           {"pattern_mode", mode},
                                                           {"custom_w", 150 + 7 * i},
                                                           {"custom_h", 61 + i},
                                                           {"grid_h_div", 5 + i % 4},
                                                           {"grid_v_div", 3},
                                                           {"ramp_steps", 3 + i},
                                                           {"show_grid", i % 2 == 0},
                                                           {"grid_px", 3},
                                                           {"grid_opacity", 0.3},
                                                           {"show_border", true},
                                                           {"border_px", 2}}));
    ++i;
  }
  // Tall enough that the translucent grid is drawn in several bands of rows: no seam between them.
  pms.emplace_back("custom_bands", plain({{"mode", "custom"},
                                          {"pattern_mode", "checkerboard"},
                                          {"custom_w", 1500},
                                          {"custom_h", 7000},
                                          {"grid_h_div", 7},
                                          {"grid_v_div", 23},
                                          {"show_grid", true},
                                          {"grid_px", 6},
                                          {"grid_opacity", 0.5},
                                          {"show_border", true},
                                          {"border_px", 3}}));
  ASSERT_GT(7000, kOverlayBandPixels / 1500 * 2);
  const Reference ref = reference_of(pms);
  const fs::path out = output_dir();
  for (const auto& [name, pm] : pms) {
    ASSERT_TRUE(ref.images.count(name)) << name;
    const Image mine = render_pixelmap(pm);
    const Image& theirs = ref.images.at(name);
    ASSERT_EQ(mine.width, theirs.width) << name;
    ASSERT_EQ(mine.height, theirs.height) << name;
    const auto box = diff_box(mine, theirs);
    EXPECT_EQ(diff_count(mine, theirs), 0)
        << name << " differs in " << box[0] << "," << box[1] << " - " << box[2] << "," << box[3];
    if (name.rfind("grid_", 0) == 0 && name.find("ramp") == std::string::npos)
      raster::save_png(out / (name + ".png"), mine);
  }
}

TEST_F(RenderAgainstReference, CirclesTextAndCaptionsKeepTheReferenceBoxes) {
  NamedPixelmaps pms;
  const Json solid = {{"pattern_mode", "solid"}, {"color", "#203040"}};
  auto with = [&](Json extra) {
    Json s = solid;
    for (auto it = extra.begin(); it != extra.end(); ++it)
      s[it.key()] = it.value();
    return s;
  };
  pms.emplace_back("circles_512x256", plain(with({{"show_center", true}})));
  pms.emplace_back("circles_1920x1080",
                   plain(with({{"mode", "custom"}, {"show_center", true}, {"circle_px", 9}})));
  pms.emplace_back(
      "circles_100x400",
      plain(with({{"mode", "custom"}, {"custom_w", 100}, {"custom_h", 400}, {"show_center", true}})));
  {
    PixelmapContents c;
    c.labels.set({0, 1}, "Left\nwing");
    c.labels.set({2, 0}, "Z");
    pms.emplace_back("numbers_center", plain(with({{"show_numbers", true}, {"cols", 3}}), std::move(c)));
  }
  {
    PixelmapContents c;
    c.labels.set({0, 1}, "Label");
    pms.emplace_back(
        "numbers_top_left",
        plain(with({{"show_numbers", true}, {"number_position", "top-left"}, {"tile_w", 90}}), std::move(c)));
  }
  for (const auto& [pos, label] : NAME_POSITIONS) {
    (void)label;
    pms.emplace_back(std::string("caption_") + pos, plain(with({{"mode", "custom"},
                                                                {"custom_w", 960},
                                                                {"custom_h", 540},
                                                                {"show_name", true},
                                                                {"show_resolution", true},
                                                                {"name", "Main wall"},
                                                                {"name_position", pos}})));
  }
  pms.emplace_back("caption_res_only", plain(with({{"show_resolution", true}, {"name_bg_opacity", 1.0}})));
  pms.emplace_back("caption_outline", plain(with({{"show_name", true},
                                                  {"name", "Outlined"},
                                                  {"name_outline_thickness", 4},
                                                  {"name_scale", 1.7},
                                                  {"name_color", "#ffcc00"}})));
  // Drawn in several bands of rows (circles over the whole image, the caption over its own box).
  pms.emplace_back("circles_bands", plain(with({{"mode", "custom"},
                                                {"custom_w", 900},
                                                {"custom_h", 12000},
                                                {"show_center", true},
                                                {"circle_px", 5}})));
  pms.emplace_back("caption_bands", plain(with({{"mode", "custom"},
                                                {"custom_w", 4000},
                                                {"custom_h", 3000},
                                                {"show_name", true},
                                                {"show_resolution", true},
                                                {"name", "Wide"},
                                                {"name_outline_thickness", 3},
                                                {"name_scale", 3.0}})));
  pms.emplace_back("caption_64", plain(with({{"mode", "custom"},
                                             {"custom_w", 64},
                                             {"custom_h", 64},
                                             {"show_name", true},
                                             {"show_resolution", true}})));
  const Reference ref = reference_of(pms);
  const fs::path out = output_dir();
  for (const auto& [name, pm] : pms) {
    ASSERT_TRUE(ref.images.count(name)) << name;
    const Image mine = render_pixelmap(pm);
    const Image& theirs = ref.images.at(name);
    Json bare = pm.to_dict();
    for (const char* k : {"show_center", "show_numbers", "show_name", "show_resolution"})
      bare[k] = false;
    bare["labels"] = Json::object();
    const Image base = render_pixelmap(Pixelmap::from_dict(bare));
    ASSERT_EQ(mine.width, theirs.width) << name;
    const auto a = diff_box(mine, base), b = diff_box(theirs, base);
    ASSERT_GE(b[2], 0) << name << ": the reference drew nothing";
    const int tol = name.rfind("circles", 0) == 0 ? 1 : 3;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(a[k], b[k], tol) << name << " side " << k;
    // Circles differ from the reference at a thin edge at most, never by a band missing or doubled.
    const long drawn = std::max(1L, static_cast<long>(diff_count(theirs, base)));
    if (name.rfind("circles", 0) == 0) EXPECT_LT(diff_count(mine, theirs), drawn / 10 + 50) << name;
    if (name.rfind("numbers", 0) == 0) {
      // Per tile, too: each tile's text sits where the reference puts it.
      for (const auto& t : pm.all_tiles()) {
        const auto r = pm.tile_rect(t.col, t.row);
        const int x0 = static_cast<int>(r.x), y0 = static_cast<int>(r.y);
        const int x1 = static_cast<int>(r.x + r.w - 1), y1 = static_cast<int>(r.y + r.h - 1);
        const auto ta = diff_box(mine, base, x0, y0, x1, y1), tb = diff_box(theirs, base, x0, y0, x1, y1);
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(ta[k], tb[k], 2) << name << " tile " << t.col << "," << t.row << " side " << k;
      }
    }
    raster::save_png(out / (name + ".png"), mine);
  }
}
