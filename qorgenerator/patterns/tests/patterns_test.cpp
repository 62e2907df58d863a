// The pattern sources as texts, the Align Grid's geometry and label image, and known pixels
// of the rendered patterns (real ffmpeg, one frame each).
#include "qorgenerator/patterns/patterns.h"

#include <gtest/gtest.h>

#include <regex>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/patterns/dispatcher.h"
#include "qorgenerator/tests/media_helpers.h"

namespace qorgenerator {
namespace {

using testing::pixel;
using testing::rgb_frames;

TEST(LavfiSizeRate, SizeAndRate) {
  // The broadcast rate is written as its exact fraction; the rounded 29.97 would drift over a long
  // clip.
  EXPECT_EQ(_lavfi_size_rate(1920, 1080, 29.97), "s=1920x1080:rate=30000/1001");
}

TEST(PatternSource, StillPathLoopsOneFrame) {
  // 10 s at 25 fps are 250 frames: trim keeps one, and loop=249 repeats it 249 times after the
  // first showing. At 29.97 the 299.7 frames round to 300, hence 299 below.
  PatternSource s = build_pattern_source("smpte_bars", 1920, 1080, 25, 10);
  EXPECT_EQ(s.source,
            "smptebars=s=1920x1080:rate=25:d=0.040000,trim=end_frame=1,loop=loop=249:size=1:start=0");
  EXPECT_FALSE(s.extra_vf);
  EXPECT_EQ(build_pattern_source("smpte_bars", 64, 64, 29.97, 10).source,
            "smptebars=s=64x64:rate=30000/1001:d=0.040000,trim=end_frame=1,loop=loop=299:size=1:start=0");
  // An exact half goes to the even count: 12.5 frames become 12 (loop=11) and 17.5 become 18
  // (loop=17). A duration of 0 still leaves one frame, so the loop count never goes negative.
  const std::vector<std::pair<double, std::string>> loops{
      {0.5, "loop=11:"}, {0.7, "loop=17:"}, {0, "loop=0:"}};
  for (const auto& [dur, text] : loops)
    EXPECT_NE(build_pattern_source("solid_red", 8, 8, 25, dur).source.find(text), std::string::npos) << dur;
  // The source runs for 0.04 s or one frame, whichever is longer. At 24 fps a frame lasts 0.041667
  // s; at 60 fps the 0.04 s stay and trim drops the surplus.
  EXPECT_NE(build_pattern_source("solid_red", 8, 8, 24, 1).source.find("d=0.041667,"), std::string::npos);
  EXPECT_NE(build_pattern_source("solid_red", 8, 8, 60, 1).source.find("d=0.040000,"), std::string::npos);
  // The Moving Test Pattern changes every frame, so it is rendered for the whole clip.
  EXPECT_EQ(build_pattern_source("moving_testsrc", 8, 8, 25, 1).source,
            "testsrc2=s=8x8:rate=25:d=1.000000,format=rgb24");
}

TEST(PatternSource, AnimatedPathRunsTheWholeClip) {
  PatternSource s = build_pattern_source("move_hline", 64, 64, 25, 10);
  // The full duration and the absence of a loop belong together: looping a moving pattern would
  // repeat its first frame.
  EXPECT_NE(s.source.find(":d=10.000000,"), std::string::npos);
  EXPECT_EQ(s.source.find("loop="), std::string::npos);
  // The Timer takes either path by its mode. Counting down, it is rendered for the whole clip; as
  // static text, 3 s * 25 = 75 frames come from one frame and 74 repeats.
  PatternOptions count_down{{"text_mode", "count_down"}};
  PatternSource t = build_pattern_source("text_timecode", 64, 64, 25, 3, count_down);
  EXPECT_EQ(t.source.find("loop="), std::string::npos);
  ASSERT_TRUE(t.extra_vf);
  EXPECT_TRUE(t.extra_vf->starts_with("drawtext="));
  PatternSource st =
      build_pattern_source("text_timecode", 64, 64, 25, 3, PatternOptions{{"text_mode", "static"}});
  EXPECT_NE(st.source.find("loop=74"), std::string::npos);
  // The still path must hand on the drawtext chain too, or the card would be only its background.
  EXPECT_TRUE(st.extra_vf);
}

TEST(PatternSource, SimpleTemplates) {
  const std::string sd = "s=8x8:rate=25:d=0.040000";
  // The centre is half of each side, 4.0 and 3.0, where the cosine of 0 gives the brightest value,
  // 255. A duration of 0 is raised to 0.04 s.
  EXPECT_EQ(_build_pattern_source_raw("zoneplate", 8, 6, 25, 0).source,
            "color=c=gray:s=8x6:rate=25:d=0.040000,format=gray,geq=lum='128+127*cos(PI/"
            "8*(pow(X-4.0\\,2)+pow(Y-3.0\\,2)))'"
            ":cb=128:cr=128");
  // The ramp divides by W and not by W - 1, so the last column stays below 255: at 8 px, 255 * 7 /
  // 8 is about 223.
  EXPECT_EQ(_build_pattern_source_raw("gradient_ramp", 8, 8, 25, 0).source,
            "color=c=gray:" + sd + ",format=gray,geq=lum='clip(255*X/W\\,0\\,255)':cb=128:cr=128");
  // Held to a full-chroma format, which keeps an odd size.
  EXPECT_EQ(_build_pattern_source_raw("solid_blue", 8, 8, 25, 0).source, "color=c=#0000ff:" + sd + ",format=rgb24");
  EXPECT_EQ(_build_pattern_source_raw("ebu_bars_75", 8, 8, 25, 0).source, "pal75bars=" + sd);
}

TEST(PatternSource, StepCountsAreClamped) {
  // With n steps the brightness rises by 255 / (n - 1), so the last of ten steps is 9 * 255 / 9 =
  // 255. At least two steps are needed, as one would divide by zero, and 100 is the upper limit.
  // Fractions are cut and numeric texts accepted.
  const std::vector<std::pair<PatternOptions, std::string>> cases{
      {nullptr, "floor(X*10/W)*(255/9)"},
      {{{"steps", 1}}, "floor(X*2/W)*(255/1)"},
      {{{"steps", 500}}, "floor(X*100/W)*(255/99)"},
      {{{"steps", 7.9}}, "floor(X*7/W)*(255/6)"},
      {{{"steps", "12"}}, "floor(X*12/W)*(255/11)"}};
  for (const auto& [opts, expr] : cases)
    EXPECT_NE(build_pattern_source("step_wedge", 8, 8, 25, 1, opts).source.find(expr), std::string::npos)
        << expr;
  EXPECT_THROW(build_pattern_source("step_wedge", 8, 8, 25, 1, PatternOptions{{"steps", "ten"}}),
               std::invalid_argument);
}

TEST(PatternSource, UnknownIdsNameThemselves) {
  // The message puts the id in single quotes, or in double quotes when the id itself holds an
  // apostrophe.
  for (const auto& [id, message] :
       std::vector<std::pair<std::string, std::string>>{{"solid_grey", "unknown pattern: 'solid_grey'"},
                                                        {"", "unknown pattern: ''"},
                                                        {"it's", "unknown pattern: \"it's\""}}) {
    try {
      build_pattern_source(id, 8, 8, 25, 1);
      // Reached only when nothing was thrown; without it an accepted id would pass unnoticed.
      ADD_FAILURE() << id;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(Crosshatch, Expressions) {
  // "S" and "D" are pasted in as the size and duration texts. The default lines are 1920 / 9 =
  // 213.3333 and 1080 / 7 = 154.2857 px apart, and a sum of tests above 0 means the pixel lies on
  // a line of either direction.
  std::string s = _crosshatch_source("S", "D", 1920, 1080, PatternOptions::object());
  EXPECT_EQ(s,
            "color=c=black:S:D,format=rgb24,geq=r='if(gt(lt(mod(X\\,213.3333)\\,2)+lt(mod(Y\\,154.2857)\\,2)"
            "\\,0)\\,255\\,0)'"
            ":g='if(gt(lt(mod(X\\,213.3333)\\,2)+lt(mod(Y\\,154.2857)\\,2)\\,0)\\,255\\,0)'"
            ":b='if(gt(lt(mod(X\\,213.3333)\\,2)+lt(mod(Y\\,154.2857)\\,2)\\,0)\\,255\\,0)'");
  // Counts below two are raised to two, giving 1920 / 2 = 960 and 1080 / 2 = 540, and 3.9 is cut
  // to 3. The colour splits into ff, 3b and 5c, which are 255, 59 and 92.
  std::string c = _crosshatch_source(
      "S", "D", 1920, 1080,
      PatternOptions{{"color", "#ff3b5c"}, {"hcount", 0}, {"vcount", 1}, {"thickness", 3.9}});
  EXPECT_NE(c.find("geq=r='if(gt(lt(mod(X\\,960.0000)\\,3)+lt(mod(Y\\,540.0000)\\,3)\\,0)\\,255\\,0)'"),
            std::string::npos);
  EXPECT_NE(c.find("\\,59\\,0)'"), std::string::npos);
  EXPECT_NE(c.find("\\,92\\,0)'"), std::string::npos);
}

TEST(GlobalOverlay, OnlyWhenAnAidIsOn) {
  EXPECT_FALSE(_global_overlay_filter(1920, 1080));
  EXPECT_FALSE(_global_overlay_filter(1920, 1080, PatternOptions{{"circle", false}, {"outline", 0}}));
  auto circle = _global_overlay_filter(1920, 1080, PatternOptions{{"circle", true}});
  ASSERT_TRUE(circle);
  // The circles repeat every 1080 px from the middle one, and rounding picks the nearest centre. X
  // = 1900 gives 940 / 1080, which rounds to 1, so its centre is 2040.
  EXPECT_NE(circle->find("(960.0000+1080.0000*round((X-960.0000)/1080.0000))"), std::string::npos);
  // Off the ring the expression returns the picture's own pixel with g(X,Y); a constant there
  // would paint over the pattern.
  EXPECT_NE(circle->find("\\,230\\,g(X\\,Y))"), std::string::npos);
  EXPECT_NE(circle->find(":a='if(lt(abs(hypot("), std::string::npos);
  auto both = _global_overlay_filter(1920, 1080, PatternOptions{{"circle", 1}, {"outline", "yes"}});
  ASSERT_TRUE(both);
  // The outline is tested first, so it wins where the two meet. Both comparisons are strict:
  // columns 0 to 2 belong to the band on the left, and those beyond W - 3 on the right.
  EXPECT_TRUE(both->starts_with(
      "geq=r='if(gt(lt(X\\,3)+gt(X\\,W-3)+lt(Y\\,3)+gt(Y\\,H-3)\\,0)\\,255\\,if(lt(abs(hypot("));
}

TEST(AlignGrid, Geometry) {
  struct Case {
    double w, h;
    PatternOptions opts;
    long long rows, cols;
    double cell_w, cell_h;
  };
  // Automatic cells are 60 px squares and a cut cell still counts: 1280 / 60 = 21.3 gives 22
  // columns. Too many columns enlarge the cell instead: 40000 / 500 = 80, and 1080 / 80 = 13.5
  // gives 14 rows. For 2018 px, dividing back by 4.036 and rounding up gives 501, so 500 is not a
  // strict bound for automatic columns. Manual counts are held to 1..500, and their cells need not
  // be square.
  const std::vector<Case> cases{
      {1920, 1080, nullptr, 18, 32, 60.0, 60.0},
      {1280, 720, nullptr, 12, 22, 60.0, 60.0},
      {1024, 768, nullptr, 13, 18, 60.0, 60.0},
      {40000, 1080, nullptr, 14, 500, 80.0, 80.0},
      {1, 1, nullptr, 1, 1, 60.0, 60.0},
      {1920, 1080, {{"grid_cell_px", 2}}, 270, 480, 4.0, 4.0},
      {3840, 2160, {{"grid_cell_px", 2}}, 282, 500, 7.68, 7.68},
      {2018, 100, {{"grid_cell_px", 4}}, 25, 501, 4.036, 4.036},
      {1920, 1080, {{"grid_auto", false}, {"grid_rows", 10}, {"grid_cols", 7}}, 10, 7, 1920.0 / 7, 108.0},
      {1920, 1080, {{"grid_auto", ""}, {"grid_rows", 0}, {"grid_cols", 900}}, 1, 500, 3.84, 1080.0},
  };
  for (const Case& c : cases) {
    AlignGridGeometry g = _color_grid_resolve(c.w, c.h, c.opts);
    EXPECT_EQ(g.rows, c.rows) << c.w << "x" << c.h;
    EXPECT_EQ(g.cols, c.cols) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(g.cell_w, c.cell_w);
    EXPECT_DOUBLE_EQ(g.cell_h, c.cell_h);
  }
  AlignGridGeometry g =
      _color_grid_resolve(1920, 1080, PatternOptions{{"grid_checker_n", 40}, {"grid_group", 0}});
  // The checker count stops at 16, and a group has at least one cell, which keeps the division by
  // the group size valid.
  EXPECT_EQ(g.checker_n, 16);
  EXPECT_EQ(g.group, 1);
  EXPECT_EQ(_color_grid_resolve(1920, 1080, PatternOptions{{"grid_rows", 18.9}, {"grid_auto", 0}}).rows, 18);
  EXPECT_THROW(_color_grid_resolve(1920, 1080, PatternOptions{{"grid_rows", "18.5"}, {"grid_auto", false}}),
               std::invalid_argument);
}

TEST(AlignGrid, RowLetters) {
  // The letters count as spreadsheet columns do, with no zero digit: 26 one-letter names, then 676
  // of two letters, so 701 is ZZ and 702 begins AAA. A negative index gives an empty text.
  const std::vector<std::pair<long long, std::string>> cases{
      {0, "A"},   {1, "B"},   {8, "I"},   {25, "Z"},   {26, "AA"},   {27, "AB"},
      {35, "AJ"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {-1, ""}};
  for (const auto& [i, text] : cases)
    EXPECT_EQ(_grid_row_letters(i), text) << i;
}

TEST(AlignGrid, FixedLengthExpressions) {
  auto hue = _color_grid_hue_channel_exprs(32, 60.0);
  // The cap at 31 keeps pixels at the right edge in the last column when the division lands on 32.
  EXPECT_NE(hue[0].find("min(31\\,floor(X/60.0000))"), std::string::npos);
  // The column becomes a hue in steps of 360 / 32 degrees, then a sixth of the colour wheel by the
  // division by 60. Column 16 is at 180 degrees, sixth 3, which is cyan.
  EXPECT_NE(hue[0].find("((min(31\\,floor(X/60.0000)))*360.0/32/60.0)"), std::string::npos);
  EXPECT_TRUE(hue[0].starts_with("clip(36.3375+if(eq(mod(floor("));
  EXPECT_NE(hue[0].find("205.9125"), std::string::npos);
  const std::regex digits("[0-9.]+");
  PatternSource a = _color_grid_source("S", "D", 1920, 1080, nullptr);
  PatternSource b = _color_grid_source("S", "D", 30000, 1080, nullptr);
  // With every number replaced by "#", 32 and 500 columns must leave the same text. A term for
  // each column would make the expression grow with the frame's width.
  EXPECT_EQ(std::regex_replace(a.source, digits, "#"), std::regex_replace(b.source, digits, "#"));
  EXPECT_LT(a.source.size(), 3000u);
  // Thick lines stand at every second cell, 2 * 60 = 120 px, around the tiles that carry the
  // labels.
  EXPECT_NE(a.source.find("gt(lt(mod(X\\,120.0000)\\,3)+lt(mod(Y\\,120.0000)\\,3)\\,0)"), std::string::npos);
  // Each 60 px cell holds a 4 x 4 checker of 15 px squares, and the parity of the two square
  // numbers added gives light or dark.
  EXPECT_NE(a.source.find("mod(floor(mod(X\\,60.0000)/15.0000)+floor(mod(Y\\,60.0000)/15.0000)\\,2)"),
            std::string::npos);
}

// The centre of the ink found in a box around (x, y).
std::pair<double, double> ink_centre(const raster::Image& img, int x, int y, int half) {
  // The box starts inside out, so the first inked pixel sets all four edges, and x1 still at -1
  // afterwards means that no ink was found.
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  // The search is cut to the image, so a point near an edge cannot read outside the pixels.
  for (int yy = std::max(0, y - half); yy < std::min(img.height, y + half); ++yy)
    for (int xx = std::max(0, x - half); xx < std::min(img.width, x + half); ++xx)
      if (img.pixel(xx, yy)[3] > 0) {
        x0 = std::min(x0, xx), y0 = std::min(y0, yy), x1 = std::max(x1, xx), y1 = std::max(y1, yy);
      }
  if (x1 < 0) return {-1, -1};
  // The + 1 counts the full width of the last pixel: ink on columns 10 and 11 has its centre at
  // 11.0, on the same scale as the tile coordinates.
  return {(x0 + x1 + 1) / 2.0, (y0 + y1 + 1) / 2.0};
}

TEST(AlignGrid, LabelsSitOnTheirTiles) {
  // 4 x 4 cells of 60 px, tiles of 2 x 2: A is the bottom row.
  raster::Image img = _color_grid_labels_image(240, 240);
  ASSERT_EQ(img.width, 240);
  // Away from the letters the image must be transparent, since it is laid over the grid.
  EXPECT_EQ(img.pixel(2, 2)[3], 0);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{60, 60}, {180, 60}, {60, 180}, {180, 180}}) {
    // A half size of 58 keeps the box inside the tile of 120 px, so a neighbour's ink cannot shift
    // the centre.
    auto [cx, cy] = ink_centre(img, x, y, 58);
    EXPECT_NEAR(cx, x, 2.5) << x << "," << y;
    EXPECT_NEAR(cy, y, 2.5) << x << "," << y;
  }
  // White ink with a black outline.
  bool white = false, black = false;
  for (int i = 0; i < 240 * 240; ++i) {
    const std::uint8_t* p = img.rgba.data() + i * 4;
    // Only fully opaque pixels count, because the smoothed edges of the letters mix the two
    // colours.
    if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) white = true;
    if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0) black = true;
  }
  EXPECT_TRUE(white && black);
}

TEST(AlignGrid, PartialBottomTileRowKeepsItsLabel) {
  // 200 px high: 4 rows of 60 px, the last cut by the frame; the bottom tile (rows 2-3) is
  // centred 180 px from the top, where the grid draws it.
  raster::Image img = _color_grid_labels_image(120, 200);
  // The box is cut at row 200, so ink centred on 180 shows that the label keeps to the full tile's
  // middle and is not moved up into the visible part.
  auto [cx, cy] = ink_centre(img, 60, 180, 40);
  EXPECT_NEAR(cx, 60, 2.5);
  EXPECT_NEAR(cy, 180, 2.5);
  auto [tx, ty] = ink_centre(img, 60, 60, 40);
  EXPECT_NEAR(ty, 60, 2.5);
  // Sizes of zero or less are raised to one pixel.
  EXPECT_EQ(_color_grid_labels_image(0, -3).width, 1);
}

TEST(AlignGrid, FramesWiderThanCairoSurfacesKeepEveryLabel) {
  // Cairo surfaces end at 32767 px; wider frames are drawn in tiles, and a label across a
  // tile seam must come out whole, so every label's ink is centred on its tile.
  for (long long width : {32768LL, 40000LL}) {
    raster::Image img = _color_grid_labels_image(width, 240);
    ASSERT_EQ(img.width, width);
    ASSERT_EQ(img.height, 240);
    // Null options give the same defaults that the label image was drawn with, so these numbers
    // describe the same grid. At 32768 px the cell is 32768 / 500 = 65.536 px.
    AlignGridGeometry g = _color_grid_resolve(static_cast<double>(width), 240.0, nullptr);
    const double span = g.cell_w * static_cast<double>(g.group);
    // Division rounding up, so that a last tile with fewer cells is counted.
    const long long tiles_c = (g.cols + g.group - 1) / g.group;
    std::vector<int> ys;
    // Collects the middle of each tile row. For cells of 65.536 px, rows 0 and 1 give 65.5,
    // rounded to 66, and rows 2 and 3 give 196.6, rounded to 197.
    for (long long r0 = 0; r0 < g.rows; r0 += g.group)
      ys.push_back(static_cast<int>(
          std::lround(static_cast<double>(r0 + std::min(g.rows, r0 + g.group)) / 2.0 * g.cell_h)));
    // Without rows the loops below would check nothing and the test would still pass.
    ASSERT_FALSE(ys.empty());
    // Ends before the last tile column, which may hold fewer cells than a full group.
    for (long long tc = 0; tc + 1 < tiles_c; ++tc) {
      int x = static_cast<int>(std::lround((static_cast<double>(tc) + 0.5) * span));
      for (int y : ys) {
        // Half a cell less 2 px keeps the search within the tile: 65.536 / 2 - 2 is cut to 30.
        auto [cx, cy] = ink_centre(img, x, y, static_cast<int>(std::min(span, g.cell_h) / 2) - 2);
        ASSERT_NEAR(cx, x, 2.5) << width << " tile " << tc;
        ASSERT_NEAR(cy, y, 2.5) << width << " tile " << tc;
      }
    }
  }
  // A frame whose label image would take gigabytes is refused, not drawn.
  EXPECT_THROW(_color_grid_labels_image(40000, 40000), std::length_error);
}

// ----- Known pixels of rendered patterns -----

std::string frame_of(const std::string& source, const std::string& vf = {}) {
  // The source runs as a lavfi input and vf is an optional filter after it; the result is the raw
  // RGB bytes that pixel() reads.
  return rgb_frames({"-f", "lavfi", "-i", source}, vf);
}

void expect_near(testing::Rgb got, testing::Rgb want, int tol, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tol) << what;
  EXPECT_NEAR(got.g, want.g, tol) << what;
  EXPECT_NEAR(got.b, want.b, tol) << what;
}

TEST(RenderedPixels, SmpteBars) {
  const int w = 280, h = 120;
  std::string f = frame_of(build_pattern_source("smpte_bars", w, h, 25, 0.04).source);
  // Three bytes a pixel and exactly one frame, as 0.04 s at 25 fps gives. The pixel reads below
  // rely on this length.
  ASSERT_EQ(f.size(), static_cast<std::size_t>(w * h * 3));
  // The bars are at 75 %, and 0.75 * 255 is about 191.
  const std::vector<testing::Rgb> bars{{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                       {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  // Each bar is 280 / 7 = 40 px wide and is read at its middle, away from blended edges. The
  // tolerance of 8 leaves room for the conversion from YUV to RGB.
  for (int i = 0; i < 7; ++i)
    expect_near(pixel(f, w, 20 + 40 * i, 10), bars[static_cast<std::size_t>(i)], 8,
                "bar " + std::to_string(i));
}

TEST(RenderedPixels, CrosshatchLines) {
  std::string f = frame_of(build_pattern_source("crosshatch", 1920, 1080, 25, 0.04).source);
  // A line covers the columns less than 2 px after a multiple of 213.3333: 214 is 0.67 past and
  // 215 is 1.67 past, while 213 lies before it and 216 is 2.67 past. Row 80 is clear of the
  // horizontal lines.
  for (int x : {0, 1, 214, 215, 1707, 1708})
    expect_near(pixel(f, 1920, x, 80), {255, 255, 255}, 0, "col " + std::to_string(x));
  for (int x : {2, 213, 216, 1919})
    expect_near(pixel(f, 1920, x, 80), {0, 0, 0}, 0, "col " + std::to_string(x));
  // The same rule for rows: 6 * 154.2857 = 925.71, so 926 is the first row of the seventh line.
  for (int y : {155, 156, 926})
    expect_near(pixel(f, 1920, 100, y), {255, 255, 255}, 0, "row " + std::to_string(y));
  for (int y : {154, 157, 1079})
    expect_near(pixel(f, 1920, 100, y), {0, 0, 0}, 0, "row " + std::to_string(y));
}

TEST(RenderedPixels, CircleRingAndOutlineBand) {
  PatternOptions opts{{"circle", true}, {"outline", true}};
  std::string vf = *_global_overlay_filter(1920, 1080, opts);
  std::string f = frame_of("color=c=black:s=1920x1080:d=0.04,format=rgba", vf);
  // The middle circle and its neighbour touch at X = 420 on the centre row.
  expect_near(pixel(f, 1920, 420, 540), {0, 230, 118}, 0, "ring at 420");
  // 430 is 530 px from the centre at 960, well inside the radius of 540, so the black picture must
  // show through.
  expect_near(pixel(f, 1920, 430, 540), {0, 0, 0}, 0, "inside");
  // The topmost point of the middle circle is both ring and outline, which checks the order of the
  // two tests on a real pixel.
  expect_near(pixel(f, 1920, 960, 0), {255, 59, 92}, 0, "band wins over ring");
  for (int x : {0, 1, 2, 1918, 1919})
    expect_near(pixel(f, 1920, x, 300), {255, 59, 92}, 0, "band " + std::to_string(x));
  // Column 1917 equals W - 3 and the comparison is strict, so it stays outside the band.
  for (int x : {3, 1917})
    expect_near(pixel(f, 1920, x, 300), {0, 0, 0}, 0, "no band " + std::to_string(x));
}

TEST(RenderedPixels, AlignGridLinesAndHues) {
  std::string f = frame_of(build_pattern_source("color_grid", 1920, 1080, 25, 0.04).source);
  // 60 is a cell border but no multiple of 120, so it gets the thin grey line of one pixel.
  expect_near(pixel(f, 1920, 60, 30), {60, 60, 60}, 0, "thin line x=60");
  for (int x : {120, 121, 122})
    expect_near(pixel(f, 1920, x, 30), {0, 0, 0}, 0, "thick " + std::to_string(x));
  // Column 0: hue (242.25, 36.34, 36.34), brighter by 1.12 in the top-left checker square.
  expect_near(pixel(f, 1920, 8, 8), {255, 40, 40}, 1, "column 0, even square");
  // Column 22 is in the second 15 px square, an odd one, where the colour is darkened: 242.25 *
  // 0.88 is about 213 and 36.34 * 0.88 is just under 32, cut to 31.
  expect_near(pixel(f, 1920, 22, 8), {213, 31, 31}, 1, "column 0, odd square");
  // Half way through 32 columns the hue is 180 degrees. The 8 px offset steps clear of the thick
  // line at 960 to 962.
  expect_near(pixel(f, 1920, 16 * 60 + 8, 8), {40, 255, 255}, 1, "column 16");
}

}  // namespace
}  // namespace qorgenerator
