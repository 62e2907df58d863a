// The live preview of the Test Patterns page in a real window: a huge typed frame previewed at a
// capped size, the picture on the canvas against Pillow's Lanczos of the frame and, through logo
// drags and window resizes, against the two-pass scaler it replaced, the red message
// of a failing draw and a page that goes on, the 100 ms steps of a moving pattern and when they
// stop, the placeholder without the image library, and a real press that moves the logo in the
// picture (changed pixels found by Pillow).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/bar_values.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "qorgenerator/tests/x_input.h"
#include "raster/resample.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* PYTHON = "/usr/bin/python3";

// The two-pass scaler the preview used before its faster one, kept as the oracle of the shown
// picture: Lanczos (3 lobes) widened by the reduction factor, rows on whole-number weights of
// 14 bits rounded to bytes, then columns in float, one output row and one tap at a time.
raster::Image two_pass_lanczos(const raster::Image& src, int w, int h) {
  struct Taps {
    std::vector<int> first, count;
    std::vector<float> weights;
    int stride = 0;
  };
  const auto lanczos3 = [](double x) {
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  };
  const auto taps = [&](int in, int out) {
    Taps t;
    const double scale = static_cast<double>(in) / out, fs = std::max(1.0, scale), support = 3.0 * fs;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.weights.assign(static_cast<std::size_t>(out) * t.stride, 0.0f);
    for (int i = 0; i < out; ++i) {
      const double centre = (i + 0.5) * scale;
      const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
      const int hi = std::min(in, static_cast<int>(centre + support + 0.5));
      const int n = std::min(t.stride, std::max(0, hi - lo));
      std::vector<double> wt(static_cast<std::size_t>(n));
      double sum = 0;
      for (int k = 0; k < n; ++k)
        sum += wt[static_cast<std::size_t>(k)] = lanczos3((lo + k - centre + 0.5) / fs);
      for (int k = 0; k < n; ++k)
        t.weights[static_cast<std::size_t>(i) * t.stride + k] =
            static_cast<float>(sum != 0 ? wt[static_cast<std::size_t>(k)] / sum : 0.0);
      t.first.push_back(lo);
      t.count.push_back(n);
    }
    return t;
  };
  const Taps tx = taps(src.width, w), ty = taps(src.height, h);
  raster::Image mid(w, src.height);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = src.pixel(tx.first[static_cast<std::size_t>(x)], y);
      int sum[3] = {1 << 13, 1 << 13, 1 << 13};
      for (int k = 0; k < tx.count[static_cast<std::size_t>(x)]; ++k, p += 4) {
        const int wk =
            static_cast<int>(std::lround(tx.weights[static_cast<std::size_t>(x) * tx.stride + k] * 16384.0f));
        for (int c = 0; c < 3; ++c)
          sum[c] += wk * p[c];
      }
      for (int c = 0; c < 3; ++c)
        mid.pixel(x, y)[c] = static_cast<std::uint8_t>(std::clamp(sum[c] >> 14, 0, 255));
      mid.pixel(x, y)[3] = 255;
    }
  raster::Image out(w, h);
  std::vector<float> acc(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < ty.count[static_cast<std::size_t>(y)]; ++k) {
      const float f = ty.weights[static_cast<std::size_t>(y) * ty.stride + k];
      const std::uint8_t* row = mid.pixel(0, ty.first[static_cast<std::size_t>(y)] + k);
      for (std::size_t i = 0; i < acc.size(); ++i)
        acc[i] += f * static_cast<float>(row[i]);
    }
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c)
        out.pixel(x, y)[c] = static_cast<std::uint8_t>(
            std::clamp(acc[static_cast<std::size_t>(x) * 4 + c] + 0.5f, 0.0f, 255.0f));
      out.pixel(x, y)[3] = 255;
    }
  }
  return out;
}

class PatternPreview : public testing::PanelTest<> {
 protected:
  PatternPreview() : PanelTest("qorgen-patprev") {}
  QORGeneratorTab& open() {
    PanelTest::open();
    tk().call({tab_->nb, "select", tab_->tab_patterns});
    tk().update();
    return *tab_;
  }
  std::vector<std::string> items() { return tk().call_list({tab_->preview_canvas, "find", "all"}); }
  std::string item(const std::string& id, const char* option) {
    return tk().call({tab_->preview_canvas, "itemcget", id, option});
  }
  std::vector<double> coords(const std::string& id) {
    std::vector<double> out;
    for (const std::string& c : tk().call_list({tab_->preview_canvas, "coords", id})) out.push_back(std::stod(c));
    return out;
  }
  // The image on the canvas written as PNG by Tk itself.
  std::string shown_png(const std::string& name) {
    const std::string path = (dir_.path() / (name + ".png")).string();
    tk().call({tab_->_preview_photo->name(), "write", path, "-format", "png"});
    return path;
  }
  // Runs a Pillow script with the given arguments; returns what it prints.
  std::string pillow(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {PYTHON, "-c", script});
    const platform::ProcessResult r = testing::run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
    return r.out;
  }
};

TEST_F(PatternPreview, HugeFramesArePreviewedAtACappedSize) {
  QORGeneratorTab& t = open();
  struct Case {
    const char *w, *h;
    long long pw, ph;
  };
  const Case cases[] = {{"1920", "1080", 1920, 1080},
                        {"16384", "16384", 16384, 16384},
                        {"100000", "100000", 100000, 100000},
                        {"19200", "1080", 19200, 1080},
                        {"1080", "16384", 1080, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.w) + "x" + c.h);
    t.var("v_pat_w").set(c.w);
    t.var("v_pat_h").set(c.h);
    tk().update();
    ASSERT_TRUE(t._preview_cache_img);
    const raster::Image& img = *t._preview_cache_img;
    EXPECT_LE(static_cast<long long>(img.width) * img.height, 3840LL * 2160LL);
    EXPECT_LE(std::max(img.width, img.height), 16384);
    // Same shape as the typed frame, to within the cut of one pixel.
    const double typed = static_cast<double>(c.pw) / static_cast<double>(c.ph);
    const double drawn = static_cast<double>(img.width) / img.height;
    EXPECT_NEAR(drawn / typed, 1.0, 2.0 / std::min(img.width, img.height));
    if (c.pw * c.ph <= 3840LL * 2160LL) {
      EXPECT_EQ(img.width, c.pw);
      EXPECT_EQ(img.height, c.ph);
    }
    // Drawn, not an error: the black ground, the picture and its outline.
    const std::vector<std::string> ids = items();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(tk().call({t.preview_canvas, "type", ids[1]}), "image");
  }
  // The job keeps the typed size.
  EXPECT_EQ(t._pattern_job_params().width.value_or(0), 1080);
  EXPECT_EQ(t._pattern_job_params().height.value_or(0), 16384);
}

TEST_F(PatternPreview, ShownPictureIsTheFrameScaledByLanczos) {
  QORGeneratorTab& t = open();
  const struct {
    std::string_view pattern;
    const char *w, *h;
  } cases[] = {{PATTERN_SMPTE_HD_BARS, "1920", "1080"}, {PATTERN_CROSSHATCH, "1280", "1024"}, {PATTERN_ZONEPLATE, "720", "1280"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern));
    t.var("v_pat_w").set(c.w);
    t.var("v_pat_h").set(c.h);
    select_pattern(c.pattern);
    ASSERT_TRUE(t._preview_cache_img && t._preview_box);
    const auto box = *t._preview_box;
    // The whole canvas is the box; the picture touches two opposite edges and is centred.
    const int cw = std::stoi(tk().call({"winfo", "width", t.preview_canvas}));
    const int ch = std::stoi(tk().call({"winfo", "height", t.preview_canvas}));
    EXPECT_TRUE(box[2] == cw || box[3] == ch);
    EXPECT_EQ(box[0], std::floor((cw - box[2]) / 2));
    EXPECT_EQ(box[1], std::floor((ch - box[3]) / 2));
    // The frame at its own size, through a Tk photo of our own, and the picture shown.
    const raster::Image& full = *t._preview_cache_img;
    tk::Photo frame(tk(), full.width, full.height);
    frame.put(tk::RgbaView{full.rgba.data(), full.width, full.height, 0});
    const std::string frame_png = (dir_.path() / "frame.png").string();
    tk().call({frame.name(), "write", frame_png, "-format", "png"});
    const std::string shown = shown_png("shown");
    const std::string out = pillow(
        "import sys\nfrom PIL import Image, ImageChops, ImageStat\n"
        "f = Image.open(sys.argv[1]).convert('RGB'); s = Image.open(sys.argv[2]).convert('RGB')\n"
        "r = f.resize(s.size, Image.LANCZOS)\n"
        "d = ImageChops.difference(r, s)\n"
        "print(s.size[0], s.size[1], max(b[1] for b in d.getextrema()), max(ImageStat.Stat(d).mean))\n",
        {frame_png, shown});
    std::istringstream in(out);
    int sw = 0, sh = 0, worst = 255;
    double mean = 255;
    in >> sw >> sh >> worst >> mean;
    EXPECT_EQ(sw, box[2]);
    EXPECT_EQ(sh, box[3]);
    EXPECT_LE(worst, 3) << out;
    EXPECT_LT(mean, 0.5) << out;
  }
}

// Logo drags over moving and still patterns, the window resized in between (a new picture
// size): each picture on the canvas is the composited frame through the oracle scaler, compared
// by Pillow to within a level.
TEST_F(PatternPreview, DraggedPictureIsTheFrameThroughTheTwoPassScaler) {
  QORGeneratorTab& t = open();
  const struct {
    std::string_view pattern;
    const char *w, *h, *geometry;
    double fx, fy;  // where the drag ends, as fractions of the picture
  } cases[] = {{PATTERN_MOVE_GRID, "1920", "1080", "1400x860", 0.3, 0.6},
               {PATTERN_MOVE_GRID, "1920", "1080", "1400x860", 0.7, 0.2},
               {PATTERN_ZONEPLATE, "1280", "720", "1211x777", 0.5, 0.5},
               {PATTERN_CROSSHATCH, "721", "1279", "1300x803", 0.1, 0.9},
               {PATTERN_SMPTE_HD_BARS, "1920", "1080", "1400x860", 0.95, 0.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.geometry);
    tk().call({"wm", "geometry", ".", c.geometry});
    tk().update();
    t.var("v_pat_w").set(c.w);
    t.var("v_pat_h").set(c.h);
    select_pattern(c.pattern);
    ASSERT_TRUE(t._preview_box);
    const auto box = *t._preview_box;
    for (double f = 0; f <= 1.0; f += 0.25)
      t._preview_logo_drag(static_cast<int>(box[0] + box[2] * (c.fx * f + 0.5 * (1 - f))),
                           static_cast<int>(box[1] + box[3] * (c.fy * f + 0.5 * (1 - f))));
    ASSERT_TRUE(t._preview_cache_img && t._preview_box);
    EXPECT_EQ(t.var("v_logo_pos").get(), LOGO_POS_CUSTOM);
    const raster::Image want = two_pass_lanczos(*t._preview_cache_img, static_cast<int>((*t._preview_box)[2]),
                                                static_cast<int>((*t._preview_box)[3]));
    tk::Photo oracle(tk(), want.width, want.height);
    oracle.put(tk::RgbaView{want.rgba.data(), want.width, want.height, 0});
    const std::string want_png = (dir_.path() / "want.png").string();
    tk().call({oracle.name(), "write", want_png, "-format", "png"});
    const std::string out = pillow(
        "import sys\nfrom PIL import Image, ImageChops\n"
        "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
        "d = ImageChops.difference(a, b).convert('L')\n"
        "print(a.size[0], a.size[1], b.size[0], b.size[1], d.getextrema()[1], sum(d.histogram()[1:]))\n",
        {want_png, shown_png("shown")});
    std::istringstream in(out);
    int ww = 0, wh = 0, sw = -1, sh = -1, worst = 255, changed = -1;
    in >> ww >> wh >> sw >> sh >> worst >> changed;
    EXPECT_EQ(sw, ww) << out;
    EXPECT_EQ(sh, wh) << out;
    EXPECT_LE(worst, 1) << out;
    EXPECT_LE(changed, ww * wh / 1000) << out;
  }
}

// Drags that move only the overlays compose them over the frame already drawn; the picture is
// the one a draw from nothing gives. The Timer's drag moves its text, which is part of the
// pattern itself (a still Timer here, so that a draw does not step it on).
TEST_F(PatternPreview, DragPicturesEqualPicturesDrawnFromNothing) {
  QORGeneratorTab& t = open();
  t.var("v_tc_mode").set(std::string(TEXT_MODE_STATIC));
  t.var("v_pat_w").set("1280");
  t.var("v_pat_h").set("720");
  t.var("v_text_show").set("1");
  t.var("v_text_str").set("QOR");
  for (std::string_view pattern : {PATTERN_COLOR_GRID, PATTERN_SMPTE_HD_BARS, PATTERN_TEXT_TIMECODE}) {
    SCOPED_TRACE(std::string(pattern));
    select_pattern(pattern);
    ASSERT_TRUE(t._preview_box);
    const auto box = *t._preview_box;
    for (const auto& [fx, fy] : {std::pair{0.2, 0.3}, std::pair{0.6, 0.7}, std::pair{0.9, 0.1}}) {
      t._preview_logo_drag(static_cast<int>(box[0] + fx * box[2]), static_cast<int>(box[1] + fy * box[3]));
      ASSERT_TRUE(t._preview_cache_img);
      const raster::Image dragged = *t._preview_cache_img;
      // Nothing kept: the pattern is drawn again.
      t._preview_cache_img.reset();
      t._update_preview();
      ASSERT_TRUE(t._preview_cache_img);
      EXPECT_EQ(t._preview_cache_img->width, dragged.width);
      EXPECT_EQ(t._preview_cache_img->height, dragged.height);
      EXPECT_TRUE(t._preview_cache_img->rgba == dragged.rgba);
    }
  }
}

// A drag over the Align Grid at a frame and a window of odd sizes, with the text overlay shown:
// at every step the photo on the canvas holds, byte for byte, the whole composited frame scaled
// anew, though each step scales and hands over only the part the logo left and reached. The
// steps go into the corners and past the picture's edges, jump across it, stand still, and come
// after a resize of the window.
TEST_F(PatternPreview, EveryDragStepShowsTheWholeFrameScaledAnew) {
  QORGeneratorTab& t = open();
  tk().call({"wm", "geometry", ".", "1311x797"});
  tk().update();
  t.var("v_pat_w").set("1917");
  t.var("v_pat_h").set("1079");
  t.var("v_text_show").set("1");
  t.var("v_text_str").set("QOR 47");
  select_pattern(PATTERN_COLOR_GRID);
  const auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(t._preview_cache_img && t._preview_box && t._preview_photo);
    const auto box = *t._preview_box;
    const raster::Image want =
        raster::resize_lanczos_opaque(*t._preview_cache_img, static_cast<int>(box[2]), static_cast<int>(box[3]));
    const tk::RgbaImage shown = t._preview_photo->read();
    ASSERT_EQ(shown.width, want.width);
    ASSERT_EQ(shown.height, want.height);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < want.rgba.size(); ++i)
      differ += shown.pixels[i] != want.rgba[i];
    EXPECT_EQ(differ, 0u);
  };
  const std::pair<double, double> path[] = {{0.5, 0.5},   {0.513, 0.497}, {0.531, 0.489}, {0.001, 0.002},
                                            {-0.2, -0.1}, {0.999, 0.998}, {1.3, 1.2},     {0.07, 0.93},
                                            {0.07, 0.93}, {0.93, 0.07},   {0.4617, 0.3331}};
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // A new picture size: the next step is scaled whole, the ones after it in part again.
      tk().call({"wm", "geometry", ".", "1243x811"});
      tk().update();
    }
    ASSERT_TRUE(t._preview_box);
    const auto box = *t._preview_box;
    int n = 0;
    for (const auto& [fx, fy] : path) {
      t._preview_logo_drag(static_cast<int>(box[0] + fx * box[2]), static_cast<int>(box[1] + fy * box[3]));
      check("round " + std::to_string(round) + " step " + std::to_string(n++));
    }
  }
  // The text moved too: the photo follows a change of the overlay's place.
  t.var("v_text_position").set(std::string(LOGO_TOP_RIGHT));
  tk().update();
  check("text moved");
}

TEST_F(PatternPreview, FailureShowsItsMessageAndThePageGoesOn) {
  QORGeneratorTab& t = open();
  select_pattern(PATTERN_MOVE_DIAG_BARS);
  ASSERT_TRUE(tk().run_until([&] { return t._preview_frame_i >= 2; }, 10s));
  // A speed the bars cannot be placed at: the message in red at the top left, and no more steps.
  t.var("v_move_speed").set("inf");
  tk().update();
  std::vector<std::string> ids = items();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(tk().call({t.preview_canvas, "type", ids[0]}), "text");
  EXPECT_EQ(item(ids[0], "-text").rfind("Preview error:\n", 0), 0u) << item(ids[0], "-text");
  EXPECT_GT(item(ids[0], "-text").size(), std::string("Preview error:\n").size());
  EXPECT_EQ(item(ids[0], "-fill"), RED);
  EXPECT_EQ(item(ids[0], "-anchor"), "nw");
  EXPECT_EQ(coords(ids[0]), (std::vector<double>{10, 10}));
  EXPECT_FALSE(t._preview_anim_job);
  const long long stood = t._preview_frame_i;
  EXPECT_FALSE(tk().run_until([&] { return t._preview_frame_i != stood; }, 400ms));
  // Mended, the picture and its animation come back.
  t.var("v_move_speed").set("90");
  tk().update();
  ids = items();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(tk().call({t.preview_canvas, "type", ids[1]}), "image");
  EXPECT_TRUE(tk().run_until([&] { return t._preview_frame_i >= stood + 3; }, 10s));
}

TEST_F(PatternPreview, DraggingTheLogoKeepsTheMovingFrameOnShow) {
  // Each motion redraws the frame on show with the logo at its new place; only the animation's own
  // step moves the pattern on.
  QORGeneratorTab& t = open();
  t.var("v_logo_mode").set(std::string(LOGO_MODE_DEFAULT));
  select_pattern(PATTERN_MOVE_GRID);
  ASSERT_TRUE(tk().run_until([&] { return t._preview_frame_i >= 2; }, 10s));
  ASSERT_TRUE(t._preview_box && t._preview_cache_img);
  const long long frame = t._preview_frame_i;
  const auto box = *t._preview_box;
  std::vector<std::uint8_t> last = t._preview_cache_img->rgba;
  for (int i = 1; i <= 5; ++i) {
    t._preview_logo_drag(static_cast<int>(box[0] + 0.15 * i * box[2]), static_cast<int>(box[1] + 0.5 * box[3]));
    EXPECT_EQ(t._preview_frame_i, frame) << "motion " << i;
    EXPECT_NE(t._preview_cache_img->rgba, last) << "motion " << i;
    last = t._preview_cache_img->rgba;
  }
  EXPECT_TRUE(tk().run_until([&] { return t._preview_frame_i > frame; }, 10s));
}

TEST_F(PatternPreview, MovingPatternsStepUntilThePageIsLeftOrFrozen) {
  QORGeneratorTab& t = open();
  select_pattern(PATTERN_MOVE_HLINE);
  ASSERT_TRUE(tk().run_until([&] { return t._preview_frame_i >= 3; }, 10s));
  EXPECT_TRUE(t._preview_anim_job);
  // A still pattern goes back to frame 0 and arms nothing.
  select_pattern(PATTERN_SMPTE_HD_BARS);
  t._update_preview();
  EXPECT_EQ(t._preview_frame_i, 0);
  EXPECT_FALSE(t._preview_anim_job);
  // Another page: no drawing and no steps.
  select_pattern(PATTERN_MOVE_VLINE);
  ASSERT_TRUE(tk().run_until([&] { return t._preview_frame_i >= 2; }, 10s));
  tk().call({t.nb, "select", t.tab_ltc});
  tk().update();
  EXPECT_FALSE(t._preview_anim_job);
  const long long left_at = t._preview_frame_i;
  t._update_preview();
  EXPECT_EQ(t._preview_frame_i, left_at);
  // Back on the page it steps again; with the accurate frame shown a redraw leaves the canvas alone.
  tk().call({t.nb, "select", t.tab_patterns});
  tk().update();
  ASSERT_TRUE(tk().run_until([&] { return t._preview_frame_i >= left_at + 2; }, 10s));
  tk().call({t.preview_canvas, "delete", "all"});
  t._accurate_preview_active = true;
  t._update_preview();
  EXPECT_TRUE(items().empty());
  t._accurate_preview_active = false;
}

TEST_F(PatternPreview, PlaceholderWithoutTheImageLibrary) {
  QORGeneratorTab::_raster_check = [](tk::Interp&) { return false; };
  QORGeneratorTab& t = open();
  ASSERT_FALSE(t._pil_ok);
  struct Case {
    std::string_view pos, mode, text;
    int w;
    std::vector<double> logo;  // the placeholder's corners; empty: none drawn
  };
  const Case cases[] = {
      {LOGO_BOTTOM_RIGHT, LOGO_MODE_DEFAULT, "QOR GENERATOR TEST", 480, {420, 210, 466, 256}},
      {LOGO_TOP_LEFT, LOGO_MODE_CUSTOM, "x", 480, {14, 14, 60, 60}},
      {LOGO_TOP_RIGHT, LOGO_MODE_DEFAULT, "x", 480, {420, 14, 466, 60}},
      {LOGO_BOTTOM_LEFT, LOGO_MODE_DEFAULT, "x", 480, {14, 210, 60, 256}},
      {LOGO_CENTER, LOGO_MODE_DEFAULT, "x", 481, {217.5, 112, 263.5, 158}},
      {LOGO_POS_CUSTOM, LOGO_MODE_DEFAULT, "x", 480, {420, 210, 466, 256}},
      {LOGO_BOTTOM_RIGHT, LOGO_MODE_NONE, "", 480, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pos) + " " + std::string(c.mode));
    t.var("v_logo_pos").set(std::string(c.pos));
    t.var("v_logo_mode").set(std::string(c.mode));
    t.var("v_text_str").set(std::string(c.text));
    t._update_preview_fallback(t.preview_canvas, c.w, 270, std::string(PATTERN_SMPTE_HD_BARS));
    const std::vector<std::string> ids = items();
    ASSERT_EQ(ids.size(), 2u + (c.logo.empty() ? 0 : 2) + (c.text.empty() ? 0 : 1));
    EXPECT_EQ(coords(ids[0]), (std::vector<double>{2, 2, c.w - 2.0, 268}));
    EXPECT_EQ(item(ids[0], "-outline"), ACCENT);
    EXPECT_EQ(coords(ids[1]), (std::vector<double>{c.w / 2.0, 135}));
    EXPECT_EQ(item(ids[1], "-text"), "HD SMPTE Bars");
    std::size_t next = 2;
    if (!c.logo.empty()) {
      EXPECT_EQ(coords(ids[2]), c.logo);
      EXPECT_EQ(item(ids[2], "-fill"), SEL_BG);
      EXPECT_EQ(item(ids[3], "-text"), "LOGO");
      EXPECT_EQ(coords(ids[3]), (std::vector<double>{c.logo[0] + 23, c.logo[1] + 23}));
      next = 4;
    }
    if (!c.text.empty()) {
      EXPECT_EQ(item(ids[next], "-text"), c.text);
      EXPECT_EQ(coords(ids[next]), (std::vector<double>{10, 260}));
      EXPECT_EQ(item(ids[next], "-anchor"), "sw");
    }
  }
  // The live preview hands over to it and records no box, arms no step.
  select_pattern(PATTERN_MOVE_GRID);
  t._update_preview();
  EXPECT_FALSE(t._preview_box);
  EXPECT_FALSE(t._preview_anim_job);
}

TEST_F(PatternPreview, PressMovesTheLogoInThePicture) {
  QORGeneratorTab& t = open();
  t.var("v_text_show").set("0");
  select_pattern(PATTERN_SOLID_BLUE);
  ASSERT_TRUE(t._preview_box);
  const std::string before = shown_png("before");
  const auto box = *t._preview_box;
  // A real press a quarter across and a third down the picture.
  const int x = static_cast<int>(box[0] + box[2] / 4), y = static_cast<int>(box[1] + box[3] / 3);
  const int rx = std::stoi(tk().call({"winfo", "rootx", t.preview_canvas}));
  const int ry = std::stoi(tk().call({"winfo", "rooty", t.preview_canvas}));
  testing::click_at(tk(), rx + x, ry + y);
  EXPECT_EQ(t.var("v_logo_pos").get(), LOGO_POS_CUSTOM);
  EXPECT_NEAR(t.v_logo_custom_x, 0.25, 2.0 / box[2]);
  EXPECT_NEAR(t.v_logo_custom_y, 1.0 / 3, 2.0 / box[3]);
  const std::string after = shown_png("after");
  // Where the picture changed: the logo left the corner and now stands around the press.
  const std::string out = pillow(
      "import sys\nfrom PIL import Image, ImageChops\n"
      "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
      "base = Image.new('RGB', b.size, b.getpixel((1, 1)))\n"
      "now = ImageChops.difference(b, base).convert('L').point(lambda v: 255 if v > 40 else 0)\n"
      "was = ImageChops.difference(a, base).convert('L').point(lambda v: 0 if v > 40 else 255)\n"
      "l, t, r, u = ImageChops.darker(now, was).getbbox()\n"
      "print((l + r) / 2, (t + u) / 2, ImageChops.difference(a, b).getbbox() is not None)\n",
      {before, after});
  std::istringstream in(out);
  double cx = -1, cy = -1;
  std::string changed;
  in >> cx >> cy >> changed;
  EXPECT_EQ(changed, "True") << out;
  EXPECT_NEAR(cx, box[2] / 4, 3) << out;
  EXPECT_NEAR(cy, box[3] / 3, 3) << out;
}

TEST_F(PatternPreview, OptionSectionsFollowEveryPattern) {
  QORGeneratorTab& t = open();
  auto packed = [&](const std::string& w) { return tk().call({"winfo", "manager", w}) == "pack"; };
  // Each pattern's shown frames: step, crosshatch, align grid, moving, Timer, line count, loop.
  for (const Label& l : PATTERN_LABELS) {
    const std::string id(l.first);
    SCOPED_TRACE(id);
    select_pattern(id);
    const bool line = id == "move_hline" || id == "move_vline" || id == "move_hlines_multi" ||
                      id == "move_vlines_multi" || id == "move_grid";
    const bool multi = id == "move_hlines_multi" || id == "move_vlines_multi" || id == "move_grid";
    EXPECT_EQ(packed(t.f_opt_step), id == "step_wedge");
    EXPECT_EQ(packed(t.f_opt_crosshatch), id == "crosshatch");
    EXPECT_EQ(packed(t.f_opt_colorgrid), id == "color_grid");
    EXPECT_EQ(packed(t.f_opt_moving), line);
    EXPECT_EQ(packed(t.f_opt_tc), id == "text_timecode");
    EXPECT_EQ(packed(t.f_move_count_row), multi);
    EXPECT_EQ(packed(t.f_move_loop_row), line || id == "move_diag_bars");
    // What is shown stands just above GLOBAL OVERLAY, the loop row last.
    const std::vector<std::string> order =
        tk().call_list({"pack", "slaves", tk().call({"winfo", "parent", t.f_global_overlay})});
    const auto g = std::find(order.begin(), order.end(), t.f_global_overlay);
    ASSERT_NE(g, order.end());
    if (packed(t.f_move_loop_row)) EXPECT_EQ(*(g - 1), t.f_move_loop_row);
    // The preview follows the pick.
    EXPECT_EQ(t._preview_cache_img != nullptr, true);
  }
  // No current entry: every section goes, and the next refilter selects the first listed pattern
  // rather than keeping one.
  select_pattern(PATTERN_CROSSHATCH);
  tk().call({t.cb_pattern, "set", "no such pattern"});
  ASSERT_EQ(tk().call({t.cb_pattern, "current"}), "-1");
  t._update_pattern_option_visibility();
  EXPECT_FALSE(packed(t.f_opt_crosshatch));
  t.var("v_pattern_search").set("bars");
  EXPECT_EQ(t.selected_pattern_id(), "smpte_bars");
  EXPECT_EQ(t.pattern_ids.size(), 5u);
  // Specials of Tcl in the search are plain text: nothing matches, so all patterns are listed.
  t.var("v_pattern_search").set("{ } [ ] $ \\");
  EXPECT_EQ(t.pattern_ids.size(), 24u);
  EXPECT_EQ(tk().call_list({t.cb_pattern, "cget", "-values"}).size(), 24u);
  EXPECT_EQ(t.selected_pattern_id(), "smpte_bars");
}

// Every bar pattern in every codec this ffmpeg encodes, made by the page's own job at the page's
// defaults (its logo in the corner and its text overlay on, 1920 x 1080) through the render queue:
// the first frame, decoded with the matrix the stream is tagged with and exact rounding (RGB codecs
// as they are), holds each bar of the top row at its centre within 2 levels of its nominal value
// (HAP and HAP Q within the 3 their texture blocks cost). For the HD bars the page's preview and
// the clip also agree within those levels at the centre of every bar and patch.
class PageBars : public PatternPreview, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(PageBars, ClipsHoldTheBarsAtThePagesDefaults) {
  const std::string pattern(GetParam());
  QORGeneratorTab& t = open();
  ASSERT_EQ(t.var("v_logo_mode").get(), LOGO_MODE_DEFAULT);
  ASSERT_EQ(t.var("v_text_show").get(), "1");
  const fs::path out = dir_.path() / "clips";
  t.var("v_pat_out_dir").set(out.string());
  t.var("v_pat_dur").set("00:00:01");
  select_pattern(pattern);
  t._update_preview();
  ASSERT_TRUE(t._preview_box);
  const std::string shown = shown_png("bars-shown");
  // Where to look, as fractions of the frame, with the colour the bar must have (none: the
  // preview's own colour there).
  std::string points;
  for (const testing::Bar& b : testing::bars_of(pattern))
    points += std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.rgb[0]) + "," +
              std::to_string(b.rgb[1]) + "," + std::to_string(b.rgb[2]) + " ";
  if (pattern == PATTERN_SMPTE_HD_BARS) {
    // The centres of the HD bars' patches: the top row's nine, the side patches and the 75 % bar of
    // the second row, the side patches of the third, and the bottom row's nine.
    const double top = 315 / 1080.0, second = 675 / 1080.0, third = 765 / 1080.0, bottom = 945 / 1080.0;
    const std::pair<std::vector<int>, double> rows[] = {
        {{120, 343, 549, 755, 961, 1167, 1373, 1579, 1801}, top},
        {{120, 343, 1063, 1801}, second},
        {{120, 343, 1801}, third},
        {{120, 395, 755, 1115, 1303, 1371, 1439, 1577, 1801}, bottom}};
    for (const auto& [xs, y] : rows)
      for (int x : xs)
        points += std::to_string(x / 1920.0) + "," + std::to_string(y) + " ";
  }
  struct Codec {
    const char* key;
    const char* ext;
    int levels;
  };
  const Codec codecs[] = {
      {"libx264", ".mp4", 2}, {"prores_ks", ".mov", 2}, {"png", ".png", 2}, {"hap", ".mov", 3}, {"hap_q", ".mov", 3}};
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.key);
    t.var("v_pat_codec").set(c.key);
    t.var("v_pat_out_name").set(std::string("bars_") + c.key);
    t._on_generate_pattern();
    const fs::path clip = out / (std::string("bars_") + c.key + c.ext);
    ASSERT_TRUE(tk().run_until([&] { return fs::exists(clip); }, 60s));
    EXPECT_TRUE(boxes_.empty());
    const std::string tag = testing::probe_stream(clip.string(), "color_space");
    const std::string matrix = tag == "bt709" ? "bt709" : "bt601";
    if (std::string(c.ext) == ".png" || std::string(c.key).starts_with("hap"))
      EXPECT_EQ(tag, "unknown");
    else
      EXPECT_EQ(tag, pattern == PATTERN_SMPTE_HD_BARS ? "bt709" : pattern == PATTERN_SMPTE_BARS ? "smpte170m" : "bt470bg");
    const std::string first = (dir_.path() / (std::string("bars-first-") + c.key + ".png")).string();
    testing::run_ok({"ffmpeg", "-v", "error", "-i", clip.string(), "-frames:v", "1", "-vf",
                     "scale=in_color_matrix=" + matrix + ":flags=accurate_rnd+full_chroma_int,format=rgb24",
                     "-update", "1", first});
    const std::string got = pillow(
        "import sys\nfrom PIL import Image\n"
        "s = Image.open(sys.argv[1]).convert('RGB'); c = Image.open(sys.argv[2]).convert('RGB')\n"
        "for p in sys.argv[3].split():\n"
        "    v = p.split(','); fx, fy = float(v[0]), float(v[1])\n"
        "    a = tuple(map(int, v[2:])) or s.getpixel((int(fx * s.size[0]), int(fy * s.size[1])))\n"
        "    b = c.getpixel((int(fx * c.size[0]), int(fy * c.size[1])))\n"
        "    print(max(abs(x - y) for x, y in zip(a, b)), '%d,%d,%d' % a, '%d,%d,%d' % b, p)\n",
        {shown, first, points});
    std::istringstream in(got);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      std::istringstream l(line);
      int worst = 255;
      std::string want, clip_px, where;
      l >> worst >> want >> clip_px >> where;
      EXPECT_LE(worst, c.levels) << "at " << where << ": wanted " << want << ", the clip has " << clip_px;
    }
    EXPECT_EQ(n, static_cast<std::size_t>(std::count(points.begin(), points.end(), ' '))) << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Bars, PageBars,
                         ::testing::Values(PATTERN_SMPTE_BARS, PATTERN_SMPTE_HD_BARS, PATTERN_EBU_BARS_75,
                                           PATTERN_EBU_BARS_100),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(PatternPreview, ResizeReusesTheFrameAndAnInputRendersAnew) {
  QORGeneratorTab& t = open();
  select_pattern(PATTERN_SMPTE_HD_BARS);
  t._update_preview();
  const std::shared_ptr<raster::Image> first = t._preview_cache_img;
  ASSERT_TRUE(first && t._preview_box);
  const auto box = *t._preview_box;
  // A smaller window: the same frame, fitted anew.
  tk().call({"wm", "geometry", ".", "1200x760"});
  tk().update();
  t._update_preview();
  EXPECT_EQ(t._preview_cache_img, first);
  ASSERT_TRUE(t._preview_box);
  EXPECT_NE(*t._preview_box, box);
  // The custom logo centre is an input: a new frame.
  t.v_logo_custom_x = 0.2;
  t.var("v_logo_pos").set(LOGO_POS_CUSTOM);
  EXPECT_NE(t._preview_cache_img, first);
  const std::shared_ptr<raster::Image> moved = t._preview_cache_img;
  t._update_preview();
  EXPECT_EQ(t._preview_cache_img, moved);
}

}  // namespace
}  // namespace qorgenerator
