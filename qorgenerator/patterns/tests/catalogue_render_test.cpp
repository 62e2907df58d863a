// The second half of the catalogue rendered by the real ffmpeg: the Timer's encoder text
// against the formatter, literal texts through the escaping, and known pixels of the moving
// lines, the diagonal bars, PLUGE and multiburst.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/patterns/dispatcher.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using testing::pixel;
using testing::frame_hashes;
using testing::rgb_frames;
using testing::run;
using testing::run_ok;

// The tests here that set a font share this file, including the Python script that measures the
// same texts. They need it installed at this path.
const std::string kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One grey frame of 160 x 24 with `text` drawn by drawtext (`text` already in option form).
std::string text_frame(const std::string& text_opt, int frames = 1, const std::string& rate = "25") {
  // Font, size, colour and position are fixed, so two frames can differ only through the text
  // option passed in.
  std::string vf = "drawtext=" + text_opt + ":fontfile=" + kFont + ":fontsize=16:fontcolor=white:x=2:y=4";
  // The source lasts `frames` whole seconds, so at 25 fps even a one-frame request has 25 frames
  // to draw from and cannot run short.
  return rgb_frames(
      {"-f", "lavfi", "-i", "color=c=black:s=160x24:rate=" + rate + ":d=" + std::to_string(frames) + ".0"},
      vf, frames);
}

// With expansion off, drawtext prints percent signs and braces as they are. The result can
// therefore serve as the expected picture for text that drawtext has to evaluate.
std::string literal(const std::string& s) {
  return "text='" + _escape_drawtext(s) + "':expansion=none";
}

// Renders the timer text twice, once evaluated by ffmpeg and once as the formatter's finished
// string, and compares raw pixels. A change to rounding or padding on one side only makes the two
// frames differ.
TEST(TimerRender, EncoderTextDrawsTheFormattersText) {
  // Each running time as a constant expression, every format: the eif text must draw the
  // same pixels as the formatter's text drawn literally.
  struct Case {
    // The running time as expression text, spliced into the encoder's string. `value` must be the
    // same number, because the formatter gets that one.
    const char* r;
    double value;
    long long fps;
  };
  // The values sit where rounding can carry: 59.96 and 59.99 just under a minute, 86399.99 just
  // under 24 hours, 360000 at exactly 100 hours. The last two are ties in the frame field: 10.5
  // and 2.5 frames, where rounding half up gives 11 and 3 but half to even gives 10 and 2.
  const std::vector<Case> cases{
      {"0", 0, 25},           {"0.5", 0.5, 25},           {"59.96", 59.96, 25},
      {"59.99", 59.99, 25},   {"3725.5", 3725.5, 25},     {"86399.99", 86399.99, 30},
      {"360000", 360000, 25}, {"10.5/25", 10.5 / 25, 25}, {"2.5/30", 2.5 / 30, 30}};
  for (const Case& c : cases) {
    for (std::string_view fmt : TC_FORMATS) {
      // No expansion option is given here, so drawtext's normal expansion applies and the
      // expression is evaluated while drawing.
      std::string encoded = text_frame("text='" + _build_timer_drawtext_expr(c.r, fmt, c.fps) + "'");
      std::string plain = text_frame(literal(_format_timer_value(c.value, fmt, c.fps)));
      EXPECT_EQ(encoded, plain) << c.r << " " << fmt << " " << _format_timer_value(c.value, fmt, c.fps);
    }
  }
}

// Checks the count-down as a sequence: ten frames come from one render, and each is compared with
// a static render of the text the formatter gives for that frame's time.
TEST(TimerRender, CountDownFramesMatchThePreviewText) {
  // A start half a frame off the frame grid puts every frame on a rounding tie.
  for (double fps : {25.0, 29.97}) {
    // At 25 fps the start of 10.02 s is 250.5 frames, and frame n stands at 250.5 - n, so the half
    // never goes away.
    PatternOptions o{{"text_mode", "count_down"}, {"countdown_start", 10.02}, {"tc_format", "hms_f"},
                     {"font_path", kFont},        {"tc_thickness", 0},        {"text_size_pct", 50}};
    const std::string rate = _fps_str(fps);
    PatternSource src = _text_timecode_source("s=160x24:rate=" + rate, "d=0.400000", 160, 24, 0.4, o, fps);
    const int frames = 10;
    std::string all = rgb_frames({"-f", "lavfi", "-i", src.source}, *src.extra_vf, frames);
    // Must stop the test on failure, since the loop below cuts frames out by offset. One frame is
    // 160 x 24 x 3 = 11520 bytes.
    ASSERT_EQ(all.size(), 160u * 24 * 3 * frames);
    // 29.97 is only the short name of the rate 30000/1001. Frame times have to use the exact
    // fraction, as the rendered stream does.
    const double exact = fps == 25.0 ? 25.0 : 30000.0 / 1001.0;
    for (int n = 0; n < frames; ++n) {
      std::string text =
          _format_timer_value(std::max(0.0, 10.02 - n / exact), TC_FORMAT_HMSF, timer_fps_round(fps));
      // Copying the options keeps font, size and thickness the same, so the static frame can
      // differ from the count-down frame only in its text.
      PatternOptions lit = o;
      lit["text_mode"] = "static";
      lit["text"] = text;
      PatternSource one =
          _text_timecode_source("s=160x24:rate=" + rate, "d=0.040000", 160, 24, 0.04, lit, fps);
      std::string want = rgb_frames({"-f", "lavfi", "-i", one.source}, *one.extra_vf, 1);
      EXPECT_EQ(all.substr(static_cast<std::size_t>(n) * want.size(), want.size()), want)
          << fps << " " << n << " " << text;
    }
  }
}

TEST(TextEscaping, LiteralTextsReachTheFilterAsTyped) {
  // Holds characters with a meaning to the filter graph or to drawtext: colon, apostrophe, comma,
  // one backslash (doubled only for C++), percent, brackets and semicolon.
  const std::string tricky = "Cam 1: it's 5,0\\on 100% [a];b";
  PatternOptions o{{"text", tricky}, {"font_path", kFont}};
  PatternSource s = _text_timecode_source("s=64x64:rate=25", "d=0.040000", 64, 64, 0.04, o, 25);
  // Debug verbosity is needed because ffmpeg logs the option values it has parsed only at that
  // level. That log line shows the text after all unescaping.
  auto r =
      run({"ffmpeg", "-v", "debug", "-f", "lavfi", "-i", s.source, "-vf", *s.extra_vf, "-f", "null", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
  EXPECT_NE(r.err_tail.find("Setting 'text' to value '" + tricky + "'"), std::string::npos) << r.err_tail;
  // drawtext gives this warning when its expansion meets a percent sign that starts no valid
  // sequence.
  EXPECT_EQ(r.err_tail.find("Stray %"), std::string::npos);
}

TEST(TextEscaping, PercentLabelsDrawWithoutWarnings) {
  PatternOptions o{{"label", true}};
  for (const char* id : {"ebu_bars_100", "ebu_bars_75", "move_diag_bars"}) {
    std::string chain = *_global_label_filter(id, 320, 180, o);
    // At warning level a clean run prints nothing, so the empty error text expected below proves
    // that no warning was raised.
    auto r = run({"ffmpeg", "-v", "warning", "-f", "lavfi", "-i", "smptebars=s=320x180:d=0.12", "-vf", chain,
                  "-f", "null", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    EXPECT_EQ(r.err_tail, "") << id;
    // The label is really drawn: the frame differs from the bare bars.
    std::string with = rgb_frames({"-f", "lavfi", "-i", "smptebars=s=320x180:d=0.04"}, chain, 1);
    // The `null` filter passes frames through unchanged, so both renders take the same route and
    // differ only by the label chain.
    std::string bare = rgb_frames({"-f", "lavfi", "-i", "smptebars=s=320x180:d=0.04"}, "null", 1);
    EXPECT_NE(with, bare) << id;
  }
}

TEST(LabelRender, MeasuredTextMatchesFreeTypeThroughPillow) {
  // Pillow measures the same texts with the same font; our box must be its box.
  auto r = run({"/usr/bin/python3", "-c",
                "from PIL import ImageFont\n"
                "for t,s in (('SMPTE Bars',54),('1920 x 1080 px',35),('EBU Bars 100%',11)):\n"
                "  l,tp,rr,b=ImageFont.truetype('" +
                    kFont +
                    "',s).getbbox(t)\n"
                    "  print(rr-l,b-tp)\n"});
  // A missing Python or Pillow skips the test instead of failing it, as neither belongs to the
  // code under test.
  if (r.exit_code != 0) GTEST_SKIP() << "Pillow not available: " << r.err_tail;
  // Two FreeType setups may place a glyph a pixel apart; the box agrees within one pixel.
  std::istringstream want(r.out);
  // Texts and sizes must stay in the same order as in the Python script: its output is read back
  // as bare number pairs with nothing to identify them.
  for (auto [t, size] : std::vector<std::pair<std::string, long long>>{
           {"SMPTE Bars", 54}, {"1920 x 1080 px", 35}, {"EBU Bars 100%", 11}}) {
    double w = 0, h = 0;
    want >> w >> h;
    auto got = _measure_text(t, kFont, size);
    EXPECT_NEAR(got.first, w, 1.0) << t;
    EXPECT_NEAR(got.second, h, 1.0) << t;
  }
}

// One frame of one line pattern. `lit` has to be complete, because indexes left out of it are
// checked for the background colour.
struct LineCase {
  const char* pattern;
  int frame;
  bool rows;             // lit rows (else lit columns)
  std::vector<int> lit;  // every lit index
};

// Compares lit rows or columns with positions worked out by hand. For the single line, frame 3
// puts the centre at 12, and a distance under 4 lights rows 9 to 15. With four lines on 48 rows
// the spacing is 12, so frame 2 (8 px down) lights three rows from each of 8, 20, 32 and 44.
TEST(MovingRender, LinesAreWhereTheExpressionsSay) {
  // 64 x 48 at 25 fps, 100 px/s: 4 px a frame.
  const std::vector<LineCase> cases{
      {"move_hline", 3, true, {9, 10, 11, 12, 13, 14, 15}},    // |Y - 12| < 4
      {"move_hline", 0, true, {0, 1, 2, 3}},                   // starts at the top edge
      {"move_vline", 5, false, {17, 18, 19, 20, 21, 22, 23}},  // |X - 20| < 4
      {"move_hlines_multi", 2, true, {8, 9, 10, 20, 21, 22, 32, 33, 34, 44, 45, 46}},  // moves down
      {"move_vlines_multi", 1, false, {4, 5, 6, 20, 21, 22, 36, 37, 38, 52, 53, 54}},  // moves right
  };
  for (const LineCase& c : cases) {
    PatternOptions o{{"speed", 100}, {"count", c.rows ? 4 : 4}};
    PatternSource s = build_pattern_source(c.pattern, 64, 48, 25, 0.4, o);
    // The comma is escaped because a bare one would end the filter in the graph text.
    std::string f =
        rgb_frames({"-f", "lavfi", "-i", s.source}, "select=eq(n\\," + std::to_string(c.frame) + ")", 1);
    ASSERT_EQ(f.size(), 64u * 48 * 3);
    for (int i = 0; i < (c.rows ? 48 : 64); ++i) {
      bool want = std::find(c.lit.begin(), c.lit.end(), i) != c.lit.end();
      // A line spans the whole frame, so one probe across it is enough: column 7 for rows, row 7
      // for columns.
      auto px = c.rows ? pixel(f, 64, 7, i) : pixel(f, 64, i, 7);
      if (want) {
        // The options set no colours, so this pins the default line colour, and the branch below
        // pins the default background.
        EXPECT_TRUE(px.r == 0 && px.g == 230 && px.b == 118) << c.pattern << " " << c.frame << " " << i;
      } else {
        EXPECT_TRUE(px.r == 24 && px.g == 24 && px.b == 24) << c.pattern << " " << c.frame << " " << i;
      }
    }
  }
  // The grid lights both families.
  PatternSource g =
      build_pattern_source("move_grid", 64, 48, 25, 0.4, PatternOptions{{"speed", 0}, {"count", 4}});
  std::string f = rgb_frames({"-f", "lavfi", "-i", g.source}, {}, 1);
  // Speed 0 leaves the lines at their starting places. Column 30 lies between the lines at 16 and
  // 32, so only the horizontal family can light this pixel.
  EXPECT_EQ(pixel(f, 64, 30, 12).g, 230);  // row 12 is a line (spacing 12)
  EXPECT_EQ(pixel(f, 64, 16, 30).g, 230);  // column 16 is a line (spacing 16)
  EXPECT_EQ(pixel(f, 64, 30, 30).g, 24);
}

// Recomputes the band of a few pixels from x + y minus the distance travelled, and compares it
// with the colour table. At frame 5 the shift is 18 px, so pixel (0,0) has -18, wraps to 38 and
// falls in band 4, {192, 0, 192}.
TEST(MovingRender, DiagonalBandsMoveTowardTheLowerRight) {
  // 64 x 64: bar width 8, period 56, 90 px/s at 25 fps is 3.6 px a frame.
  PatternSource s = build_pattern_source("move_diag_bars", 64, 64, 25, 0.4);
  std::string frames = rgb_frames({"-f", "lavfi", "-i", s.source}, {}, 6);
  const std::size_t size = 64u * 64 * 3;
  // Indexed by band number, so the order of the rows is part of what is tested.
  const int table[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                           {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  for (int n : {0, 5}) {
    std::string f = frames.substr(n * size, size);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {10, 3}, {40, 21}, {63, 63}, {20, 50}}) {
      double diag = std::fmod(x + y - n / 25.0 * 90.0, 56.0);
      // `fmod` keeps the sign of its first argument, so a negative position needs one period added
      // before it can select a band.
      if (diag < 0) diag += 56.0;
      int band = static_cast<int>(std::floor(diag / 8)) % 7;
      // On a band border a tiny rounding difference could pick either neighbour. Of these samples
      // only (0,0) at frame 0 lies on one.
      if (std::fabs(std::fmod(diag, 8.0)) < 0.01 || std::fabs(std::fmod(diag, 8.0) - 8) < 0.01)
        continue;  // an edge
      auto px = pixel(f, 64, x, y);
      EXPECT_TRUE(px.r == table[band][0] && px.g == table[band][1] && px.b == table[band][2])
          << n << " " << x << "," << y << " band " << band;
    }
  }
}

// Samples the first and last column of the three bars and the column just outside them, so a
// border that moves by one pixel fails. The bars cover 807-883, 884-959 and 960-1036.
TEST(GreyRender, PlugeBarsAtTheirColumns) {
  std::string f = rgb_frames({"-f", "lavfi", "-i", _pluge_source("s=1920x2:rate=25", "d=0.040000")}, {}, 1);
  // Red alone is enough, since a grey frame has equal channels in rgb24.
  auto level = [&](int x) { return pixel(f, 1920, x, 1).r; };
  // Full range grey straight out of geq; rgb24 keeps the code values of a gray frame.
  EXPECT_EQ(level(806), 128);
  EXPECT_EQ(level(807), 12);
  EXPECT_EQ(level(883), 12);
  EXPECT_EQ(level(884), 16);
  EXPECT_EQ(level(959), 16);
  EXPECT_EQ(level(960), 20);
  EXPECT_EQ(level(1036), 20);
  EXPECT_EQ(level(1037), 128);
}

// The width is split into 13 equal parts, with six bursts in the odd-numbered parts and grey gaps
// between and around them. For 1920 a part is 147.69 px, so the first burst covers columns 148 to
// 295.
TEST(GreyRender, MultiburstHoldsWholeCyclesInItsSegments) {
  const int w = 1920;
  std::string f =
      rgb_frames({"-f", "lavfi", "-i", _multiburst_source("s=1920x1:rate=25", "d=0.040000")}, {}, 1);
  std::vector<int> v(w);
  for (int x = 0; x < w; ++x)
    v[static_cast<std::size_t>(x)] = pixel(f, w, x, 0).r;
  const double seg = w / 13.0;
  for (int i = 0; i < 6; ++i) {
    // The small subtraction stops floating-point noise from pushing a border that falls on a whole
    // pixel up to the next one.
    int x0 = static_cast<int>(std::ceil(seg * (2 * i + 1) - 1e-3));
    int x1 = static_cast<int>(std::ceil(seg * (2 * i + 2) - 1e-3));
    // Gaps either side stay at 128.
    EXPECT_EQ(v[static_cast<std::size_t>(x0 - 2)], 128) << i;
    EXPECT_EQ(v[static_cast<std::size_t>(x1 + 1)], 128) << i;
    // Each burst starts near a peak; its cycle count shows as sign changes around 128.
    if (MULTIBURST_CYCLES[static_cast<std::size_t>(i)] > 16) continue;  // too few pixels a cycle to count
    EXPECT_GT(v[static_cast<std::size_t>(x0)], 200) << i;
    int crossings = 0;
    // A wave that starts near its peak and runs for whole cycles passes the middle level twice per
    // cycle, so 8 cycles must give 16 crossings. A burst cut short or stretched would miss that
    // count.
    for (int x = x0 + 1; x < x1; ++x)
      if ((v[static_cast<std::size_t>(x)] >= 128) != (v[static_cast<std::size_t>(x - 1)] >= 128)) ++crossings;
    EXPECT_EQ(crossings, 2 * MULTIBURST_CYCLES[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(v[147], 128);
  // Column 148 is the first of the first burst, as 147.69 rounds up to it, while 147 just above is
  // still gap.
  EXPECT_NE(v[148], 128);
}

TEST(MovingRender, MovingTestPatternRendersEveryFrame) {
  PatternSource s = build_pattern_source("moving_testsrc", 128, 96, 25, 0.2);
  // A looped still would repeat its picture, so this pattern has to be built without the loop
  // filter.
  EXPECT_EQ(s.source.find("loop="), std::string::npos);
  std::string f = rgb_frames({"-f", "lavfi", "-i", s.source}, {}, 5);
  const std::size_t size = 128u * 96 * 3;
  ASSERT_EQ(f.size(), size * 5);
  // `EXPECT_TRUE` on the comparison keeps a failure from printing two raw frames.
  EXPECT_TRUE(f.substr(0, size) != f.substr(4 * size, size));
  // The predicted count must equal the five frames rendered above: 0.2 s at 25 fps.
  EXPECT_EQ(pattern_frame_count("moving_testsrc", 25, 0.2, nullptr), 5);
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// The dispatcher's graph for each line pattern must give the same frames as the per-pixel
// expression source, which acts as the reference. Anyone changing one of the two has to keep the
// other in step.
TEST(FastGraphs, LineStripsGiveTheExpressionsFrames) {
  // Besides the defaults, these give uneven steps and spacings: 37.5 px/s is 1.5 px a frame at 25
  // fps, and -80 runs backwards at 3.2 px. Seven lines do not divide 50 or 30 evenly.
  const std::vector<PatternOptions> options{
      PatternOptions::object(), PatternOptions{{"speed", 37.5}, {"count", 3}, {"thickness", 2}},
      PatternOptions{{"speed", -80}, {"count", 7}, {"color", "#102030"}}};
  for (double fps : {25.0, 29.97}) {
    for (const char* pattern :
         {"move_hline", "move_vline", "move_hlines_multi", "move_vlines_multi", "move_grid"}) {
      for (const PatternOptions& o : options) {
        const std::string sz = _lavfi_size_rate(50, 30, fps);
        // Stays empty unless one of the branches below matches, so a pattern added to the list
        // needs its own branch here.
        std::string reference;
        if (std::string_view(pattern) == "move_hline")
          reference = _move_hline_source(sz, "d=0.500000", 50, 30, o);
        if (std::string_view(pattern) == "move_vline")
          reference = _move_vline_source(sz, "d=0.500000", 50, 30, o);
        if (std::string_view(pattern) == "move_hlines_multi")
          reference = _move_hlines_multi_source(sz, "d=0.500000", 50, 30, o);
        if (std::string_view(pattern) == "move_vlines_multi")
          reference = _move_vlines_multi_source(sz, "d=0.500000", 50, 30, o);
        if (std::string_view(pattern) == "move_grid")
          reference = _move_grid_source(sz, "d=0.500000", 50, 30, o);
        std::string fast = build_pattern_source(pattern, 50, 30, fps, 0.5, o).source;
        // If the dispatcher returned the expression source itself, the comparison below would hold
        // trivially and test nothing.
        ASSERT_NE(fast, reference);
        auto a = frame_hashes(reference);
        auto b = frame_hashes(fast);
        // Checked apart from the contents, so a clip of the wrong length shows up as such and not
        // just as differing hashes.
        EXPECT_EQ(a.size(), b.size()) << pattern;
        EXPECT_EQ(a, b) << pattern << " " << fps << " " << o.dump();
      }
    }
  }
}

TEST(FastGraphs, GridMasksSpreadToAnySize) {
  // The grid's masks are spread from the middle column and row: odd, tiny and one-pixel sides give
  // the expression's frames too.
  for (const auto& [w, h] : {std::pair{51, 31}, std::pair{853, 481}, std::pair{2, 2}, std::pair{1, 7},
                             std::pair{9, 1}, std::pair{3, 4}}) {
    const PatternOptions o{{"speed", 23.3}, {"count", 3}, {"thickness", 1}};
    const std::string sz = _lavfi_size_rate(w, h, 25);
    const std::vector<std::string> a = frame_hashes(_move_grid_source(sz, "d=0.200000", w, h, o));
    const std::vector<std::string> b = frame_hashes(build_pattern_source("move_grid", w, h, 25, 0.2, o).source);
    // Also rules out two empty lists, which would compare equal.
    ASSERT_EQ(a.size(), 5u) << w << "x" << h;
    EXPECT_EQ(a, b) << w << "x" << h;
  }
}

// Compares whole clips byte for byte, with backward motion, fast motion and a narrow bar among the
// options, at whole and fractional rates.
TEST(FastGraphs, DiagonalStillCroppedGivesTheExpressionsFrames) {
  for (double fps : {25.0, 29.97, 60.0}) {
    for (const PatternOptions& o : {PatternOptions::object(), PatternOptions{{"speed", -47.3}},
                                    PatternOptions{{"speed", 200}, {"bar_width", 5}}}) {
      const int w = 48, h = 40;
      PatternSource fast = build_pattern_source("move_diag_bars", w, h, fps, 0.3, o);
      std::string reference = _move_diag_bars_source(_lavfi_size_rate(w, h, fps), "d=0.300000", w, h, o);
      // Counts the frames that start before the end: at 25 fps, 0.3 s is 7.5 frames, and frame 7
      // starts at 0.28 s, so there are 8.
      const int frames = static_cast<int>(pattern_frame_count("move_diag_bars", fps, 0.3, o));
      std::string a = testing::rgb_frames({"-f", "lavfi", "-i", reference}, {}, 0);
      std::string b = testing::rgb_frames({"-f", "lavfi", "-i", fast.source}, {}, 0);
      // Both renders pass 0 where other tests pass a frame count, so the length itself is checked
      // here: 48 x 40 x 3 = 5760 bytes for each predicted frame.
      ASSERT_EQ(a.size(), static_cast<std::size_t>(w * h * 3 * frames)) << fps;
      ASSERT_EQ(b.size(), a.size()) << fps;
      EXPECT_TRUE(a == b) << fps << " " << o.dump();
    }
  }
}

}  // namespace
}  // namespace qorgenerator
