// The live preview frames: colour bars, charts, crosshatch and Align Grid against their
// drawing rules at known sizes, the moving patterns against the encoder's own frames of the
// same instant, the Timer card, the overlays, the cards and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/patterns/dispatcher.h"
#include "qorgenerator/preview/preview_render.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using testing::rgb_frames;

struct Px {
  int r, g, b;
  friend bool operator==(const Px&, const Px&) = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}
Px at(const raster::Image& img, int x, int y) {
  const std::uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2]};
}
Px hex(const char* h) {
  auto c = _hex_to_rgb(std::string_view(h));
  return {c[0], c[1], c[2]};
}
Px grey(int v) {
  return {v, v, v};
}

// Every column x0..x1 of a row has colour `c`.
void expect_run(const raster::Image& img, int y, int x0, int x1, Px c, const char* what) {
  for (int x = x0; x <= x1; ++x)
    ASSERT_EQ(at(img, x, y), c) << what << " x=" << x << " y=" << y;
}

raster::Image frame(std::string_view pattern, int w = 1920, int h = 1080, double index = 0, double fps = 25,
                    const PatternOptions& o = nullptr) {
  return render_pattern_preview_pil(pattern, w, h, index, fps, o);
}

TEST(PreviewBars, SmpteAt1920And1280) {
  // The bars span whole chroma samples: (1920 + 6) / 7 = 275 rounds up to 276 columns.
  raster::Image img = frame("smpte_bars");
  const char* top[] = {"#bfbfbf", "#bfbf00", "#00bfbf", "#00bf00", "#bf00bf", "#bf0000", "#0000bf"};
  const char* mid[] = {"#0000bf", "#000000", "#bf00bf", "#000000", "#00bfbf", "#000000", "#bfbfbf"};
  for (int i = 0; i < 7; ++i) {
    const int x0 = 276 * i, x1 = i == 6 ? 1919 : 276 * i + 275;
    expect_run(img, 0, x0, x1, hex(top[i]), "top");
    expect_run(img, 719, x0, x1, hex(top[i]), "top");
    expect_run(img, 720, x0, x1, hex(mid[i]), "middle");
    expect_run(img, 809, x0, x1, hex(mid[i]), "middle");
  }
  const std::vector<std::tuple<int, int, const char*>> bottom{
      {0, 345, "#003d67"},     {346, 691, "#ffffff"},   {692, 1037, "#3e0076"},
      {1038, 1563, "#000000"}, {1564, 1655, "#090909"}, {1656, 1919, "#000000"}};
  for (const auto& [x0, x1, c] : bottom) {
    expect_run(img, 810, x0, x1, hex(c), "bottom");
    expect_run(img, 1079, x0, x1, hex(c), "bottom");
  }
  raster::Image small = frame("smpte_bars", 1280, 720);
  expect_run(small, 479, 184, 367, hex("#bfbf00"), "top 720");
  expect_run(small, 480, 1104, 1279, hex("#bfbfbf"), "middle 720");
  expect_run(small, 540, 1044, 1105, hex("#090909"), "bottom 720");
  // Two pixels: the first bar is one chroma sample wide and takes both columns; the later bars land
  // on the last column, and the rows below the top band, cut to no height, still paint the last row.
  raster::Image tiny = frame("smpte_bars", 2, 2);
  EXPECT_EQ(at(tiny, 0, 0), hex("#bfbfbf"));
  EXPECT_EQ(at(tiny, 1, 0), hex("#0000bf"));
  EXPECT_EQ(at(tiny, 0, 1), hex("#003d67"));
  EXPECT_EQ(at(tiny, 1, 1), hex("#000000"));
}

TEST(PreviewBars, EbuBothLevels) {
  raster::Image img = frame("ebu_bars_75");
  const Px want[] = {{255, 255, 255}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  for (int i = 0; i < 8; ++i)
    for (int y : {0, 1079})
      expect_run(img, y, 240 * i, 240 * i + 239, want[i], "ebu75");
  raster::Image tiny = frame("ebu_bars_100", 2, 2);
  EXPECT_EQ(at(tiny, 0, 0), (Px{0, 255, 0}));
  EXPECT_EQ(at(tiny, 1, 1), (Px{0, 0, 0}));
}

TEST(PreviewBars, HdBarsAndRamp) {
  raster::Image img = frame("smpte_hd_bars");
  const std::vector<std::tuple<int, int, const char*>> top{
      {0, 239, "#666666"},     {240, 445, "#bfbfbf"},   {446, 651, "#bfbf00"},
      {652, 857, "#00bfbe"},   {858, 1063, "#00bf00"},  {1064, 1269, "#bf00c0"},
      {1270, 1475, "#bf0001"}, {1476, 1681, "#0000bf"}, {1682, 1919, "#666666"}};
  for (const auto& [x0, x1, c] : top)
    expect_run(img, 629, x0, x1, hex(c), "top");
  for (const auto& [x0, x1, c] : std::vector<std::tuple<int, int, const char*>>{
           {0, 239, "#00feff"}, {240, 445, "#003a6b"}, {446, 1681, "#bfbfbf"}, {1682, 1919, "#0100ff"}})
    expect_run(img, 630, x0, x1, hex(c), "second");
  expect_run(img, 720, 0, 239, hex("#feff00"), "third");
  expect_run(img, 720, 240, 445, hex("#430d7b"), "third");
  expect_run(img, 809, 1682, 1919, hex("#ff0100"), "third");
  // The ramp: luma i * 255 / 1236 in steps of two columns, shown in video range.
  EXPECT_EQ(at(img, 446, 720), grey(0));
  EXPECT_EQ(at(img, 447, 720), grey(0));
  EXPECT_EQ(at(img, 1063, 800), grey(129));  // luma 127
  EXPECT_EQ(at(img, 1681, 720), grey(255));
  for (const auto& [x0, x1, c] : std::vector<std::tuple<int, int, const char*>>{{0, 239, "#262626"},
                                                                                {240, 549, "#000000"},
                                                                                {550, 961, "#ffffff"},
                                                                                {962, 1269, "#000000"},
                                                                                {1270, 1337, "#050505"},
                                                                                {1338, 1405, "#000000"},
                                                                                {1406, 1473, "#0a0a0a"},
                                                                                {1474, 1681, "#000000"},
                                                                                {1682, 1919, "#262626"}})
    expect_run(img, 810, x0, x1, hex(c), "bottom");
  raster::Image steps = frame("smpte_hd_bars", 1120, 720);  // the ramp runs from 260 over 720 columns
  EXPECT_EQ(at(steps, 284, 500).r, 0);                      // luma 8
  EXPECT_EQ(at(steps, 332, 500).r, 10);                     // luma 25
  raster::Image narrow = frame("smpte_hd_bars", 100, 100);
  EXPECT_EQ(at(narrow, 23, 70).r, 0);
  EXPECT_EQ(at(narrow, 87, 70), hex("#ff0100"));  // past the 60 columns of ramp
}

TEST(PreviewCharts, MultiburstStepWedgeGradientPluge) {
  raster::Image mb = frame("multiburst");
  for (auto [x0, x1] : std::vector<std::pair<int, int>>{
           {0, 146}, {296, 442}, {591, 737}, {887, 1032}, {1182, 1328}, {1477, 1623}, {1773, 1919}})
    expect_run(mb, 500, x0, x1, grey(128), "gap");
  EXPECT_EQ(at(mb, 147, 0), grey(254));
  EXPECT_EQ(at(mb, 148, 0), grey(255));
  EXPECT_EQ(at(mb, 149, 0), grey(252));
  EXPECT_EQ(at(mb, 150, 0), grey(245));
  EXPECT_NE(at(mb, 1772, 0), grey(128));

  auto levels = [](const PatternOptions& o, int count) {
    raster::Image img = frame("step_wedge", 1920, 8, 0, 25, o);
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
      v.push_back(at(img, static_cast<int>((i + 0.5) * 1920.0 / count), 4).r);
    return v;
  };
  EXPECT_EQ(levels(nullptr, 10), (std::vector<int>{0, 28, 57, 85, 113, 142, 170, 198, 227, 255}));
  EXPECT_EQ(levels(PatternOptions{{"steps", 3}}, 3), (std::vector<int>{0, 128, 255}));
  EXPECT_EQ(levels(PatternOptions{{"steps", 11}}, 11),
            (std::vector<int>{0, 26, 51, 76, 102, 128, 153, 178, 204, 230, 255}));
  EXPECT_EQ(levels(PatternOptions{{"steps", 5}}, 5), (std::vector<int>{0, 64, 128, 191, 255}));
  EXPECT_EQ(levels(PatternOptions{{"steps", -5}}, 2), (std::vector<int>{0, 255}));
  EXPECT_EQ(levels(PatternOptions{{"steps", "12"}}, 12).size(), 12u);
  EXPECT_EQ(levels(PatternOptions{{"steps", 7.9}}, 7), (std::vector<int>{0, 42, 85, 128, 170, 212, 255}));
  EXPECT_THROW(levels(PatternOptions{{"steps", "7.5"}}, 2), std::invalid_argument);

  raster::Image g = frame("gradient_ramp");
  EXPECT_EQ(at(g, 3, 0).r, 0);
  EXPECT_EQ(at(g, 4, 0).r, 1);
  EXPECT_EQ(at(g, 959, 0).r, 127);
  EXPECT_EQ(at(g, 960, 0).r, 128);
  EXPECT_EQ(at(g, 1918, 0).r, 255);
  raster::Image g511 = frame("gradient_ramp", 511, 2);
  std::vector<int> first;
  for (int x = 0; x < 8; ++x)
    first.push_back(at(g511, x, 1).r);
  EXPECT_EQ(first, (std::vector<int>{0, 0, 1, 2, 2, 2, 3, 4}));

  raster::Image p = frame("pluge");
  expect_run(p, 0, 0, 805, grey(128), "field");
  expect_run(p, 1079, 806, 882, grey(12), "super-black");
  expect_run(p, 0, 883, 959, grey(16), "reference black");
  expect_run(p, 0, 960, 1036, grey(20), "above-black");
  expect_run(p, 0, 1037, 1919, grey(128), "field");
}

TEST(PreviewCharts, CrosshatchFollowsTheRender) {
  // The render's lines start at 0 and every pitch (1920 / 9, 1080 / 7), thickness pixels wide.
  raster::Image img = frame("crosshatch");
  for (int k = 0; k <= 8; ++k) {
    int x = static_cast<int>(std::ceil(k * 213.3333 - 1e-9));
    EXPECT_EQ(at(img, x, 77), grey(255)) << k;
    EXPECT_EQ(at(img, x + 1, 77), grey(255)) << k;
    EXPECT_EQ(at(img, x + 2, 77), grey(0)) << k;
  }
  for (int k = 0; k <= 6; ++k)
    EXPECT_EQ(at(img, 100, static_cast<int>(std::ceil(k * 154.2857 - 1e-9))), grey(255)) << k;
  EXPECT_EQ(at(img, 1919, 77), grey(0));
  raster::Image one =
      frame("crosshatch", 1920, 1080, 0, 25, PatternOptions{{"vcount", 0}, {"color", "#ff0000"}});
  EXPECT_EQ(at(one, 960, 77), (Px{255, 0, 0}));
  EXPECT_EQ(at(one, 1200, 77), grey(0));
  raster::Image bad = frame("crosshatch", 64, 64, 0, 25, PatternOptions{{"color", "nocolour"}});
  EXPECT_EQ(at(bad, 0, 30), grey(255));  // the render's rule: an unreadable colour draws white
  EXPECT_THROW(frame("crosshatch", 64, 64, 0, 25, PatternOptions{{"hcount", "12.5"}}), std::invalid_argument);
  for (const PatternOptions& o :
       {PatternOptions::object(), PatternOptions{{"hcount", 3}, {"vcount", 5}, {"thickness", 3}}}) {
    std::string enc = rgb_frames(
        {"-f", "lavfi", "-i", build_pattern_source("crosshatch", 97, 61, 25, 0.04, o).source}, {}, 1);
    raster::Image pre = frame("crosshatch", 97, 61, 0, 25, o);
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) {
        auto e = testing::pixel(enc, 97, x, y);
        ASSERT_EQ(at(pre, x, y), (Px{e.r, e.g, e.b})) << x << "," << y << " " << o.dump();
      }
  }
}

// The encoder's frame `n` of a pattern, decoded to RGB.
std::string encoder_frame(std::string_view pattern, int w, int h, double fps, int n,
                          const PatternOptions& o) {
  PatternSource s = build_pattern_source(pattern, w, h, fps, (n + 2) / fps, o);
  return rgb_frames({"-f", "lavfi", "-i", s.source}, "select=eq(n\\," + std::to_string(n) + ")", 1);
}

TEST(PreviewMoving, LinesAndGridEqualTheEncodersFrames) {
  const std::vector<PatternOptions> options{PatternOptions::object(),
                                            PatternOptions{{"speed", 100}, {"count", 3}, {"thickness", 2}},
                                            PatternOptions{{"speed", -70}, {"color", "#ff8800"}}};
  for (const char* pattern :
       {"move_hline", "move_vline", "move_hlines_multi", "move_vlines_multi", "move_grid"}) {
    for (const PatternOptions& o : options) {
      for (int n : {0, 3, 11}) {
        std::string enc = encoder_frame(pattern, 64, 48, 25, n, o);
        raster::Image pre = render_pattern_preview_pil(pattern, 64, 48, n, 25, o);
        int diff = 0;
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 64; ++x) {
            auto e = testing::pixel(enc, 64, x, y);
            if (!(at(pre, x, y) == Px{e.r, e.g, e.b})) ++diff;
          }
        EXPECT_EQ(diff, 0) << pattern << " " << o.dump() << " frame " << n;
      }
    }
  }
}

TEST(PreviewMoving, WorkedPositionsAtOneSecond) {
  // 1920 x 1080, frame 25 at 25 fps, defaults: the preview follows the render's line rules.
  raster::Image h = frame("move_hline", 1920, 1080, 25);
  for (int y = 115; y <= 125; ++y)
    EXPECT_EQ(at(h, 500, y).g, (y >= 117 && y <= 123) ? 230 : 24) << y;  // |y - 120| < 4
  raster::Image set = frame("move_hlines_multi", 1920, 1080, 25);
  // Lines start at 120 + k * 216 and are 3 rows tall, moving down like the render.
  for (int y : {120, 121, 122, 336, 552, 768, 984})
    EXPECT_EQ(at(set, 10, y).g, 230) << y;
  for (int y : {119, 123, 96})
    EXPECT_EQ(at(set, 10, y).g, 24) << y;
  raster::Image grid = frame("move_grid", 1920, 1080, 25);
  EXPECT_EQ(at(grid, 10, 120).g, 230);
  EXPECT_EQ(at(grid, 120, 10).g, 230);
  EXPECT_EQ(at(grid, 504, 10).g, 230);
  // A speed that is no number leaves the background.
  for (const char* p : {"move_hline", "move_hlines_multi", "move_grid"}) {
    raster::Image nan = frame(p, 64, 48, 3, 25, PatternOptions{{"speed", "nan"}});
    expect_run(nan, 0, 0, 63, grey(24), p);
    raster::Image inf = frame(p, 64, 48, 3, 25, PatternOptions{{"speed", "inf"}});
    expect_run(inf, 20, 0, 63, grey(24), p);
  }
}

TEST(PreviewMoving, DiagonalBarsWorkedBlocksAndDirection) {
  raster::Image img = frame("move_diag_bars", 1920, 1080, 25);
  EXPECT_EQ(at(img, 0, 0), hex("#0000c0"));
  EXPECT_EQ(at(img, 95, 5), hex("#c0c0c0"));     // block (90, 0)
  EXPECT_EQ(at(img, 5, 95), hex("#c0c0c0"));     // block (0, 90)
  EXPECT_EQ(at(img, 200, 0), hex("#c0c000"));    // block (198, 0)
  EXPECT_EQ(at(img, 940, 545), hex("#c00000"));  // block (936, 540)
  EXPECT_EQ(at(img, 1919, 1079), hex("#c00000"));
  EXPECT_EQ(at(frame("move_diag_bars"), 0, 0), hex("#c0c0c0"));
  EXPECT_EQ(at(frame("move_diag_bars", 1920, 1080, 25, 25, PatternOptions{{"speed", -90}}), 0, 0),
            hex("#c0c0c0"));
  EXPECT_THROW(frame("move_diag_bars", 64, 64, 1, 25, PatternOptions{{"speed", "nan"}}),
               std::invalid_argument);
  EXPECT_THROW(frame("move_diag_bars", 64, 64, 1, 25, PatternOptions{{"bar_width", "12.5"}}),
               std::invalid_argument);
  // Every pixel has the encoder's colour at that pixel: same bands, same motion.
  for (double fps : {25.0, 29.97}) {
    for (int n : {0, 4, 9}) {
      std::string enc = encoder_frame("move_diag_bars", 120, 90, fps, n, PatternOptions::object());
      raster::Image pre = render_pattern_preview_pil("move_diag_bars", 120, 90, n, fps, nullptr);
      int diff = 0;
      for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
          auto e = testing::pixel(enc, 120, x, y);
          if (!(at(pre, x, y) == Px{e.r, e.g, e.b})) ++diff;
        }
      // At 29.97 the preview's time n / 29.97 is a hair off the encoder's n * 1001 / 30000,
      // which can move an edge that falls on a pixel.
      EXPECT_LE(diff, fps == 25.0 ? 0 : 120) << fps << " " << n;
    }
  }
}

TEST(PreviewStill, ChartsAgreeWithTheEncoder) {
  // Static charts: the preview and the encoder's frame differ only by a level of rounding
  // and, at a band edge, by one column.
  for (const char* pattern :
       {"pluge", "multiburst", "step_wedge", "gradient_ramp", "ebu_bars_100", "ebu_bars_75", "solid_red",
        "solid_green", "solid_blue", "solid_white", "solid_black"}) {
    const int w = 320, h = 16;
    std::string enc = encoder_frame(pattern, w, h, 25, 0, PatternOptions::object());
    raster::Image pre = frame(pattern, w, h);
    int off_columns = 0;
    for (int x = 0; x < w; ++x) {
      auto e = testing::pixel(enc, w, x, h / 2);
      Px p = at(pre, x, h / 2);
      int dmax = std::max({std::abs(e.r - p.r), std::abs(e.g - p.g), std::abs(e.b - p.b)});
      if (dmax > 4) ++off_columns;
    }
    // Multiburst: one column at each of 12 burst edges; the bars: one per edge.
    EXPECT_LE(off_columns, 12) << pattern;
  }
}

TEST(PreviewTimer, WorkedExampleAndBoard) {
  PatternOptions o{{"bg_color", "#2040c0"}, {"bg_alpha", 50},      {"text_mode", "count_down"},
                   {"countdown_start", 10}, {"countdown_stop", 0}, {"time_unit", "seconds"},
                   {"tc_format", "hms_f"}};
  raster::Image img = frame("text_timecode", 1920, 1080, 37, 25, o);
  EXPECT_EQ(at(img, 0, 0), (Px{96, 112, 176}));
  EXPECT_EQ(at(img, 21, 0), (Px{66, 82, 146}));
  EXPECT_EQ(at(img, 20, 20), (Px{96, 112, 176}));
  EXPECT_EQ(at(img, 1911, 1071), at(img, 1919, 1079));
  EXPECT_EQ(_format_timer_value(10.0 - 1.48, TC_FORMAT_HMSF, 25), "00:00:08:13");
  // The text sits on the centre: white pixels there, none in a corner square.
  int white = 0;
  for (int y = 480; y < 600; ++y)
    for (int x = 600; x < 1320; ++x)
      if (at(img, x, y) == Px{255, 255, 255}) ++white;
  EXPECT_GT(white, 1000);
  raster::Image half = frame("text_timecode", 64, 64, 0, 25,
                             PatternOptions{{"bg_color", "#210000"}, {"bg_alpha", 50}, {"text", ""}});
  EXPECT_EQ(at(half, 0, 0), (Px{96, 80, 80}));
  EXPECT_EQ(at(half, 6, 0), (Px{66, 50, 50}));
  raster::Image board = frame("text_timecode", 80, 80, 0, 25, PatternOptions{{"bg_alpha", -3}, {"text", ""}});
  EXPECT_EQ(at(board, 5, 5), grey(160));
  EXPECT_EQ(at(board, 6, 5), grey(100));
  raster::Image solid =
      frame("text_timecode", 80, 80, 0, 25, PatternOptions{{"bg_color", "red"}, {"text", ""}});
  EXPECT_EQ(at(solid, 7, 3), (Px{255, 0, 0}));  // a colour name is read as the clip reads it
}

TEST(PreviewTimer, ModesAndClock) {
  auto same = [](const raster::Image& a, const raster::Image& b) { return a.rgba == b.rgba; };
  PatternOptions up{{"text_mode", "count_up"}, {"countup_stop", 2}};
  // Count-up holds at its stop: frames at 3 s and 5 s look the same, 0 s does not.
  EXPECT_TRUE(
      same(frame("text_timecode", 320, 180, 75, 25, up), frame("text_timecode", 320, 180, 125, 25, up)));
  EXPECT_FALSE(
      same(frame("text_timecode", 320, 180, 0, 25, up), frame("text_timecode", 320, 180, 125, 25, up)));
  // The preview draws exactly the text the formatter gives: a static card of that text matches.
  PatternOptions down{{"text_mode", "count_down"}, {"countdown_start", 1.5}, {"time_unit", "minutes"}};
  PatternOptions lit{{"text", _format_timer_value(90.0 - 0.52, TC_FORMAT_HMSF, 25)}};
  EXPECT_TRUE(
      same(frame("text_timecode", 320, 180, 13, 25, down), frame("text_timecode", 320, 180, 0, 25, lit)));
  PatternOptions clock{{"text_mode", "realtime_tc"}, {"tc_format", "hms"}};
  auto at_time = [&](std::time_t when) {
    return render_pattern_preview_pil("text_timecode", 320, 180, 0, 25, clock, when);
  };
  EXPECT_TRUE(same(at_time(1000000), at_time(1000000)));
  EXPECT_FALSE(same(at_time(1000000), at_time(1000001)));
  std::time_t when = 1000000;
  std::tm local{};
  localtime_r(&when, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  EXPECT_TRUE(same(at_time(when), frame("text_timecode", 320, 180, 0, 25, PatternOptions{{"text", buf}})));
  // A colour the clip cannot read takes its default there, and here.
  EXPECT_TRUE(same(frame("text_timecode", 64, 64, 0, 25, PatternOptions{{"text_color", "bogus"}}),
                   frame("text_timecode", 64, 64, 0, 25, PatternOptions{{"text_color", "#ffffff"}})));
  EXPECT_THROW(frame("text_timecode", 64, 64, 0, 25, PatternOptions{{"pos_x", "left"}}),
               std::invalid_argument);
}

TEST(PreviewTimer, ColoursDrawAsInTheClip) {
  // Each form the page takes, drawn by the clip (PNG, read back by ffmpeg) and by the preview: the
  // same background and the same text colour in both.
  struct Case {
    const char* bg;
    const char* text;
    Px bg_px, text_px;
  };
  const Case cases[] = {{"#fff", "#f00", {255, 255, 255}, {255, 0, 0}},
                        {"#2040C0", "#00ff80", {32, 64, 192}, {0, 255, 128}},
                        {"orange", "Purple", {255, 165, 0}, {128, 0, 128}},
                        {"grey", "pink", {128, 128, 128}, {255, 192, 203}},
                        {"bogus", "", {0, 0, 0}, {255, 255, 255}}};
  constexpr int w = 160, h = 90;
  qor::test::TempDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.bg) + " / " + k.text);
    const PatternOptions o{{"bg_color", k.bg}, {"text_color", k.text}, {"text", "HH"},
                           {"text_size_pct", 60},  {"tc_thickness", 0}};
    PatternCommandOptions p;
    p.codec = "png";
    p.pattern_opts = o;
    const std::string out = dir.file("timer.png");
    testing::run_ok(build_pattern_command("ffmpeg", out, PATTERN_TEXT_TIMECODE, w, h, 25, 0.04, p).cmd);
    const std::string clip = rgb_frames({"-i", out});
    ASSERT_EQ(clip.size(), static_cast<std::size_t>(w * h * 3));
    const raster::Image pre = frame(PATTERN_TEXT_TIMECODE, w, h, 0, 25, o);
    const testing::Rgb corner = testing::pixel(clip, w, 1, 1);
    EXPECT_EQ((Px{corner.r, corner.g, corner.b}), k.bg_px) << "clip";
    EXPECT_EQ(at(pre, 1, 1), k.bg_px) << "preview";
    int in_clip = 0, in_preview = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const testing::Rgb c = testing::pixel(clip, w, x, y);
        in_clip += Px{c.r, c.g, c.b} == k.text_px;
        in_preview += at(pre, x, y) == k.text_px;
      }
    EXPECT_GT(in_clip, 200);
    EXPECT_GT(in_preview, 200);
  }
}

TEST(PreviewAlignGrid, WorkedColoursAndLines) {
  // The clip's values: the darker checker cuts its shade down, as the clip's filter stores it.
  raster::Image img = frame("color_grid");
  EXPECT_EQ(at(img, 5, 1025), (Px{255, 40, 40}));
  EXPECT_EQ(at(img, 5, 1040), (Px{213, 31, 31}));
  EXPECT_EQ(at(img, 5, 1076), (Px{213, 31, 31}));
  EXPECT_EQ(at(img, 50, 1076), (Px{255, 40, 40}));
  EXPECT_EQ(at(img, 16 * 60 + 5, 1025), (Px{40, 255, 255}));
  EXPECT_EQ(at(img, 0, 1050), grey(0));
  EXPECT_EQ(at(img, 1, 1050), grey(0));
  EXPECT_EQ(at(img, 60, 1050), grey(60));
  EXPECT_EQ(at(img, 120, 1050), grey(0));
  // Labels are composited: some white and black label pixels near a tile centre.
  int white = 0;
  for (int y = 40; y < 80; ++y)
    for (int x = 40; x < 80; ++x)
      if (at(img, x, y) == Px{255, 255, 255}) ++white;
  EXPECT_GT(white, 20);
  // The densest manual grid stays bounded and still shows its columns.
  raster::Image dense = frame(
      "color_grid", 1920, 1080, 0, 25,
      PatternOptions{{"grid_auto", false}, {"grid_rows", 500}, {"grid_cols", 500}, {"grid_checker_n", 16}});
  EXPECT_EQ(dense.width, 1920);
}

// The grid's preview against its makings put together by outside tools: ffmpeg draws the clip's
// expression for the frame, Pillow lays the label layer over it. Every pixel must agree, on the
// first picture of a size and on the kept one, and a new size or geometry must not get the last one.
TEST(PreviewAlignGrid, PictureIsTheExpressionsFrameUnderItsLabels) {
  struct Case {
    int w, h;
    PatternOptions o;
  };
  const Case cases[] = {{1920, 1080, PatternOptions::object()},
                        {853, 481, PatternOptions{{"grid_cell_px", 37.5}, {"grid_checker_n", 3}}},
                        {640, 360, PatternOptions{{"grid_auto", false}, {"grid_rows", 7}, {"grid_cols", 13}, {"grid_group", 3}}},
                        {1920, 1080, PatternOptions{{"grid_cell_px", 90}}}};
  qor::test::TempDir dir;
  std::vector<std::string> wants;
  for (const Case& k : cases) {
    const std::string expr = build_pattern_source(PATTERN_COLOR_GRID, k.w, k.h, 25, 0.04, k.o).source;
    testing::run_ok({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", expr, "-frames:v", "1", dir.file("grid.png")});
    ASSERT_TRUE(raster::save_png(dir.file("labels.png"), _color_grid_labels_image(k.w, k.h, k.o)));
    testing::run_ok({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\n"
                     "g = Image.open(sys.argv[1]).convert('RGBA')\nl = Image.open(sys.argv[2]).convert('RGBA')\n"
                     "Image.alpha_composite(g, l).convert('RGB').save(sys.argv[3])\n",
                     dir.file("grid.png"), dir.file("labels.png"), dir.file("want.png")});
    wants.push_back(rgb_frames({"-i", dir.file("want.png")}));
    ASSERT_EQ(wants.back().size(), static_cast<std::size_t>(k.w) * k.h * 3);
  }
  // Each picture twice (made, then kept), and the first size again after the others.
  for (const std::size_t i : {0, 1, 2, 3, 0}) {
    const Case& k = cases[i];
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " " + k.o.dump());
    for (int pass = 0; pass < 2; ++pass) {
      const raster::Image got = frame(PATTERN_COLOR_GRID, k.w, k.h, pass, 25, k.o);
      long long differ = 0;
      for (int y = 0; y < k.h; ++y)
        for (int x = 0; x < k.w; ++x) {
          const testing::Rgb c = testing::pixel(wants[i], k.w, x, y);
          if (!(at(got, x, y) == Px{c.r, c.g, c.b}) && ++differ <= 3)
            ADD_FAILURE() << "pass " << pass << " at " << x << "," << y << ": " << at(got, x, y) << " for "
                          << Px{c.r, c.g, c.b};
        }
      EXPECT_EQ(differ, 0) << "pass " << pass;
    }
  }
}

TEST(PreviewOverlays, CirclesOutlineLabel) {
  PatternOptions c{{"circle", true}};
  raster::Image one = frame("solid_black", 1080, 1080, 0, 25, c);
  EXPECT_EQ(at(one, 540, 0), hex("#00e676"));
  EXPECT_EQ(at(one, 540, 1079), hex("#00e676"));
  EXPECT_EQ(at(one, 0, 540), hex("#00e676"));
  EXPECT_EQ(at(one, 540, 540), grey(0));
  raster::Image three = frame("solid_black", 1920, 1080, 0, 25, c);
  EXPECT_EQ(at(three, 420, 540), hex("#00e676"));  // where two circles touch
  EXPECT_EQ(at(three, 1500, 540), hex("#00e676"));
  EXPECT_EQ(at(three, 960, 0), hex("#00e676"));
  raster::Image out = frame("solid_white", 64, 48, 0, 25, PatternOptions{{"outline", true}});
  // The outline lies on the frame's edge, as in the render: three columns from column 0.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(at(out, i, 20), hex("#ff3b5c")) << i;
  EXPECT_EQ(at(out, 3, 20), grey(255));
  EXPECT_EQ(at(out, 63, 20), hex("#ff3b5c"));
  EXPECT_EQ(at(out, 30, 0), hex("#ff3b5c"));
  raster::Image thin =
      frame("solid_white", 64, 48, 0, 25, PatternOptions{{"outline", true}, {"outline_thickness", -2}});
  EXPECT_EQ(at(thin, 0, 20), hex("#ff3b5c"));
  EXPECT_EQ(at(thin, 1, 20), grey(255));
  raster::Image labelled = frame("solid_white", 640, 360, 0, 25, PatternOptions{{"label", true}});
  EXPECT_NE(at(labelled, 320, 180), grey(255));  // the wash darkens the centre
  EXPECT_EQ(at(labelled, 5, 5), grey(255));
  EXPECT_EQ(
      frame("solid_white", 640, 360, 0, 25, PatternOptions{{"label", true}, {"label_content", "x"}}).rgba,
      frame("solid_white", 640, 360).rgba);
}

TEST(PreviewOverlays, LabelWashWhereTheRenderPutsIt) {
  // The preview's wash covers exactly the box of the render's drawbox, in every position.
  for (const char* pos : {"center", "top_left", "top_right", "bottom_left", "bottom_right"}) {
    PatternOptions o{{"label", true}, {"label_position", pos}, {"label_bg_alpha", 100}};
    std::string chain = *_global_label_filter("solid_white", 640, 360, o);
    int x = 0, y = 0, bw = 0, bh = 0;
    ASSERT_EQ(std::sscanf(chain.c_str(), "drawbox=x=%d:y=%d:w=%d:h=%d", &x, &y, &bw, &bh), 4) << chain;
    raster::Image img = frame("solid_white", 640, 360, 0, 25, o);
    auto washed = [&](int px, int py) { return at(img, px, py).r < 200; };
    EXPECT_TRUE(washed(x, y) && washed(x + bw - 1, y + bh - 1)) << pos;
    if (x > 0) EXPECT_FALSE(washed(x - 1, y)) << pos;
    if (y + bh < 360) EXPECT_FALSE(washed(x + bw - 1, y + bh)) << pos;
  }
}

TEST(PreviewCards, PlaceholdersFallbackAndSizes) {
  for (const char* p : {"moving_testsrc", "zoneplate", "no_such_pattern"}) {
    raster::Image img = frame(p, 640, 360);
    EXPECT_EQ(at(img, 2, 2), hex("#1c1c22")) << p;
    int grey88 = 0;
    for (int y = 0; y < 360; ++y)
      for (int x = 0; x < 640; ++x)
        if (at(img, x, y) == hex("#888888")) ++grey88;
    EXPECT_GT(grey88, 10) << p;
  }
  EXPECT_FALSE(_pattern_is_animated("moving_testsrc"));
  raster::Image small = render_pattern_preview_pil("solid_red", -5, 1.9);
  EXPECT_EQ(small.width, 2);
  EXPECT_EQ(small.height, 2);
  EXPECT_THROW(render_pattern_preview_pil("solid_red", 100000, 100000), std::invalid_argument);
  EXPECT_THROW(render_pattern_preview_pil("solid_red", std::nan(""), 10), std::invalid_argument);
  // A frame rate of 1 or less counts as 1 for the time.
  EXPECT_EQ(render_pattern_preview_pil("move_hline", 64, 48, 1, 0.5).rgba,
            render_pattern_preview_pil("move_hline", 64, 48, 25, 25).rgba);
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

TEST(PreviewColours, CheckerShadeTable) {
  struct Case {
    std::array<int, 3> base;
    double factor;
    std::array<int, 3> out;
  };
  const Case cases[] = {
      {{255, 128, 0}, 1.12, {255, 143, 0}},
      {{255, 128, 0}, 0.88, {224, 113, 0}},
      {{242, 36, 36}, 1.12, {255, 40, 40}},
      {{242, 36, 36}, 0.88, {213, 32, 32}},
      {{228, 229, 227}, 1.12, {255, 255, 254}},  // 255.36 -> 255; 256.48 held at 255; 254.24
      {{0, 1, 2}, 0.88, {0, 1, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checker_shade(c.base, c.factor), c.out) << c.base[0] << " x" << c.factor;
  // No product of a channel and either factor is a tie; the upper clamp acts from 228 at 1.12.
  for (int v = 0; v <= 255; ++v) {
    EXPECT_EQ(checker_shade({v, v, v}, 1.12)[0], std::min(255, static_cast<int>(std::lround(v * 1.12))));
    EXPECT_EQ(checker_shade({v, v, v}, 0.88)[0], static_cast<int>(std::lround(v * 0.88)));
  }
}

TEST(PreviewColours, TimerBlendTable) {
  struct Case {
    double alpha;
    std::array<int, 3> bg, light, dark;
  };
  const Case cases[] = {
      {0.5, {0, 0, 0}, {80, 80, 80}, {50, 50, 50}},
      {0.5, {1, 3, 255}, {80, 82, 208}, {50, 52, 178}},  // 80.5 -> 80, 81.5 -> 82, 207.5 -> 208
      {0.25, {255, 0, 0}, {184, 120, 120}, {139, 75, 75}},
      {1.0, {12, 34, 56}, {12, 34, 56}, {12, 34, 56}},
      {0.0, {12, 34, 56}, {160, 160, 160}, {100, 100, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(background_blend({160, 160, 160}, c.bg, c.alpha), c.light) << c.alpha;
    EXPECT_EQ(background_blend({100, 100, 100}, c.bg, c.alpha), c.dark) << c.alpha;
  }
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

struct LabelCase {
  int w, h;
  double scale_pct;
  const char* pos;
  const char* content;
  const char* name = nullptr;  // the pattern's own name when none
};

// The ink box of the text's pixels (red above half) in an RGB24 frame, and in a preview image.
struct Ink {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  void add(int x, int y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
};

TEST(PreviewLabel, TextOnTheRenderedFramesPixels) {
  // The small sizes through every place and content; the large ones where long lines show any
  // drift of the glyph advances (a label scaled to 250% as well).
  std::vector<LabelCase> cases;
  for (const char* pos : {"center", "top_left", "bottom_right"})
    for (const char* content : {"both", "name_only", "resolution_only"})
      cases.push_back({320, 180, 100, pos, content});
  const char* typed = "Wavy Typeface AVAWAY Test";
  for (const LabelCase c :
       {LabelCase{1280, 720, 100, "center", "both"}, LabelCase{1280, 720, 100, "top_right", "both", typed},
        LabelCase{1920, 1080, 100, "center", "both"},
        LabelCase{1920, 1080, 100, "bottom_left", "both", typed}, LabelCase{1280, 720, 250, "center", "both"},
        LabelCase{1920, 1080, 250, "top_left", "name_only", typed}})
    cases.push_back(c);
  qor::test::TempDir dir;
  for (const LabelCase& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                             std::to_string(static_cast<int>(c.scale_pct)) + "% " + c.pos + " " + c.content;
    PatternOptions o{{"label", true},
                     {"label_position", c.pos},
                     {"label_content", c.content},
                     {"label_scale_pct", c.scale_pct}};
    if (c.name) o["label_name"] = c.name;
    PatternCommandOptions p;
    p.codec = "png";
    p.pattern_opts = o;
    testing::run_ok(
        build_pattern_command("ffmpeg", dir.file("l.png"), "solid_black", c.w, c.h, 25, 0.04, p).cmd);
    const std::string enc = testing::rgb_frames({"-i", dir.file("l.png")});
    const raster::Image pre = render_pattern_preview_pil("solid_black", c.w, c.h, 0, 25, o);
    Ink e, q;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        if (testing::pixel(enc, c.w, x, y).r > 128) e.add(x, y);
        if (pre.pixel(x, y)[0] > 128) q.add(x, y);
      }
    ASSERT_GE(e.x1, 0) << what;
    EXPECT_NEAR(q.x0, e.x0, 1) << what;
    EXPECT_NEAR(q.y0, e.y0, 1) << what;
    EXPECT_NEAR(q.x1, e.x1, 1) << what;
    EXPECT_NEAR(q.y1, e.y1, 1) << what;
  }
}

// The hash of every frame that ffmpeg makes of `input` through the filter script `vf`.
std::vector<std::string> frame_hashes(const std::string& input, const std::string& script_path) {
  const platform::ProcessResult r =
      testing::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", input, "-filter_script:v", script_path, "-f",
                    "framemd5", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

TEST(TimerPreview, EveryFrameOfACountDownShowsTheClipsText) {
  // A start that is no whole number of frames at any rate: frames fall on rounding ties.
  const double start = 10.02;
  qor::test::TempDir dir;
  for (const FpsKey key : {FpsKey::Fps25, FpsKey::Fps29_97, FpsKey::Fps59_94}) {
    SCOPED_TRACE(frame_rate(key).repr);
    const double fps = frame_rate(key).nominal;
    const PatternOptions o{{"text_mode", "count_down"}, {"countdown_start", start}, {"tc_format", "hms_f"},
                           {"duration", start}};
    // The clip's source and filters, as the generator's own command has them.
    PatternCommandOptions options;
    options.pattern_opts = o;
    options.logo.mode = std::string(LOGO_MODE_NONE);
    const EncoderCommand cmd =
        build_pattern_command("ffmpeg", dir.file("clip.mp4"), PATTERN_TEXT_TIMECODE, 256, 144, fps, start, options);
    const auto at = [&](const char* flag) {
      const auto it = std::find(cmd.cmd.begin(), cmd.cmd.end(), flag);
      return it == cmd.cmd.end() || it + 1 == cmd.cmd.end() ? std::string() : *(it + 1);
    };
    const std::string source = at("-i"), chain = at("-vf");
    ASSERT_NE(chain.find("drawtext=text='%{eif"), std::string::npos) << chain;
    std::ofstream(dir.file("clip.vf")) << chain;
    const std::vector<std::string> clip = frame_hashes(source, dir.file("clip.vf"));
    ASSERT_GE(clip.size(), static_cast<std::size_t>(start * fps));

    // The same frames with the preview's text of each frame drawn as plain text instead.
    const std::size_t cut = chain.find("drawtext=text='");
    const std::size_t opts_at = chain.find("':", cut) + 1;
    const std::size_t end = chain.find(',', opts_at);
    const std::string draw_options = chain.substr(opts_at, end == std::string::npos ? end : end - opts_at);
    std::vector<std::string> texts;
    std::string frames_vf = chain.substr(0, cut);
    for (std::size_t n = 0; n < clip.size(); ++n) {
      texts.push_back(timer_preview_text(static_cast<double>(n), fps, o));
      frames_vf += (n ? "," : "") + std::string("drawtext=text='") + _escape_drawtext(texts.back()) +
                   "':expansion=none" + draw_options + ":enable='eq(n\\," + std::to_string(n) + ")'";
    }
    if (end != std::string::npos) frames_vf += chain.substr(end);
    std::ofstream(dir.file("preview.vf")) << frames_vf;
    const std::vector<std::string> preview = frame_hashes(source, dir.file("preview.vf"));
    ASSERT_EQ(preview.size(), clip.size());
    int differ = 0;
    for (std::size_t n = 0; n < clip.size(); ++n)
      if (preview[n] != clip[n] && ++differ <= 5) ADD_FAILURE() << "frame " << n << ": the preview shows " << texts[n];
    EXPECT_EQ(differ, 0) << "of " << clip.size() << " frames";
  }
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// Where a still preview's brightness is far from the clip's frame (more than 32 of 255 in luma; the
// clip keeps luma at full resolution while its 4:2:0 chroma smears every colour edge), and how many
// of those lie away from any edge of the preview (a band or line in the wrong place).
struct StillDiff {
  long long far = 0, far_off_edges = 0, edges = 0;
};

StillDiff diff_against_clip(std::string_view pattern, int w, int h, const PatternOptions& o,
                            const qor::test::TempDir& dir) {
  PatternCommandOptions p;  // the product's clip: H.264 in 4:2:0
  p.pattern_opts = o;
  const std::string out = dir.file("still.mp4");
  testing::run_ok(build_pattern_command("ffmpeg", out, pattern, w, h, 25, 0.04, p).cmd);
  const std::string enc = testing::rgb_frames({"-i", out});
  const raster::Image pre = render_pattern_preview_pil(pattern, w, h, 0, 25, o);
  auto luma = [](int r, int g, int b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
  StillDiff d;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* q = pre.pixel(x, y);
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && std::memcmp(pre.pixel(nx, ny), q, 3) != 0)
            edge = true;
        }
      d.edges += edge;
      const testing::Rgb e = testing::pixel(enc, w, x, y);
      if (std::fabs(luma(e.r, e.g, e.b) - luma(q[0], q[1], q[2])) > 32) {
        ++d.far;
        d.far_off_edges += !edge;
      }
    }
  return d;
}

TEST(PreviewStill, BarsLookLikeTheClip) {
  qor::test::TempDir dir;
  for (const char* pattern : {"smpte_bars", "smpte_hd_bars"}) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}, std::pair{720, 576},
                               std::pair{642, 480}, std::pair{720, 486}, std::pair{100, 100}}) {
      const StillDiff d = diff_against_clip(pattern, w, h, PatternOptions::object(), dir);
      // No band in the wrong place, and edges off by their smear on at most 1% of the edge pixels.
      EXPECT_EQ(d.far_off_edges, 0) << pattern << " " << w << "x" << h;
      EXPECT_LE(d.far, d.edges / 100) << pattern << " " << w << "x" << h;
    }
  }
  // The Align Grid's cells, checkers, lines and labels, at the defaults and with other counts.
  for (const PatternOptions& o :
       {PatternOptions::object(),
        PatternOptions{{"grid_auto", false}, {"grid_cols", 7}, {"grid_rows", 5}, {"grid_checker_n", 3}}}) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}, std::pair{720, 576}}) {
      const StillDiff d = diff_against_clip("color_grid", w, h, o, dir);
      EXPECT_EQ(d.far_off_edges, 0) << "color_grid " << o.dump() << " " << w << "x" << h;
      EXPECT_LE(d.far, d.edges / 100) << "color_grid " << o.dump() << " " << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace qorgenerator
