// The A/V Sync page's preview picture. The frames the preview draws are held against the frames
// the encoder renders for the same instant (real ffmpeg on the page's clip command, frames read
// back as raw RGB): background flash, reticle, flash box, ruler ticks, needle, offset flag,
// timecode corner and logo place. Then the timing and caption rules, and the page itself in a
// real window: the fitted box, the requested size before layout, the red message of a frame
// that cannot be drawn, and the canvas-only frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/preview/avsync_preview.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "raster/image.h"
#include "testing/temp_dir.h"
#include "qorgenerator/core/text_helpers.h"

namespace qorgenerator {
namespace {

using testing::Rgb;

// An RGB frame, from the encoder or from the preview.
struct Frame {
  int w = 0, h = 0;
  std::string rgb;
  Rgb at(int x, int y) const { return testing::pixel(rgb, w, x, y); }
};

Frame from_image(const raster::Image& img) {
  Frame f{img.width, img.height, {}};
  f.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        f.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3 + c] = static_cast<char>(img.pixel(x, y)[c]);
  return f;
}

// Frames `ns` of a clip, decoded by ffmpeg in that order.
std::vector<Frame> clip_frames(const std::string& clip, int w, int h, const std::vector<int>& ns) {
  std::string sel;
  for (int n : ns)
    sel += (sel.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
  const platform::ProcessResult r =
      testing::run_ok({"ffmpeg", "-v", "error", "-i", clip, "-vf", "select='" + sel + "'", "-fps_mode",
                       "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const std::size_t size = static_cast<std::size_t>(w) * h * 3;
  std::vector<Frame> out;
  for (std::size_t i = 0; i < ns.size(); ++i) {
    EXPECT_GE(r.out.size(), (i + 1) * size) << "frame " << ns[i] << " missing";
    if (r.out.size() < (i + 1) * size) break;
    out.push_back({w, h, r.out.substr(i * size, size)});
  }
  return out;
}

bool greenish(Rgb p) {
  return p.g > 100 && p.g > p.r + 50 && p.g > p.b + 30;
}
bool pinkish(Rgb p) {
  return p.r > 170 && p.g < 110 && p.b > 60 && p.b < 190;
}
bool yellowish(Rgb p) {
  return p.r > 170 && p.g > 140 && p.b < 130;
}
// The logo's blue, also where the encoder lays a half-black caption box over it.
bool blueish(Rgb p) {
  return p.b > 100 && p.b > p.r + 60 && p.b > p.g + 60;
}
bool whitish(Rgb p) {
  return p.r > 200 && p.g > 200 && p.b > 200;
}
// Far from the frame's own background (its corner pixel).
bool marked(const Frame& f, Rgb p) {
  const Rgb bg = f.at(2, f.h / 4);
  return std::max({std::abs(p.r - bg.r), std::abs(p.g - bg.g), std::abs(p.b - bg.b)}) > 40;
}

template <class Pred>
std::vector<int> columns_where(const Frame& f, int y, Pred pred) {
  std::vector<int> xs;
  for (int x = 0; x < f.w; ++x)
    if (pred(f.at(x, y))) xs.push_back(x);
  return xs;
}
template <class Pred>
std::vector<int> rows_where(const Frame& f, int x, Pred pred) {
  std::vector<int> ys;
  for (int y = 0; y < f.h; ++y)
    if (pred(f.at(x, y))) ys.push_back(y);
  return ys;
}

// Each value of `a` lies within `tol` of some value of `b`, and the other way round.
void expect_close_sets(const std::vector<int>& a, const std::vector<int>& b, int tol,
                       const std::string& what) {
  auto covered = [tol](const std::vector<int>& from, const std::vector<int>& to) {
    return std::all_of(from.begin(), from.end(), [&](int v) {
      return std::any_of(to.begin(), to.end(), [&](int u) { return std::abs(u - v) <= tol; });
    });
  };
  EXPECT_FALSE(a.empty()) << what;
  EXPECT_TRUE(covered(a, b) && covered(b, a))
      << what << ": " << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}

// Centres of the runs of consecutive values.
std::vector<double> run_centres(const std::vector<int>& xs) {
  std::vector<double> out;
  for (std::size_t i = 0; i < xs.size();) {
    std::size_t j = i;
    while (j + 1 < xs.size() && xs[j + 1] == xs[j] + 1)
      ++j;
    out.push_back((xs[i] + xs[j]) / 2.0);
    i = j + 1;
  }
  return out;
}

struct Bbox {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  double cx() const { return (x0 + x1) / 2.0; }
};
template <class Pred>
Bbox bbox_where(const Frame& f, int ya, int yb, Pred pred) {
  Bbox b;
  for (int y = std::max(0, ya); y < std::min(f.h, yb); ++y)
    for (int x = 0; x < f.w; ++x)
      if (pred(f.at(x, y))) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

// Mean absolute difference over rows [ya, yb).
double mean_abs_diff(const Frame& a, const Frame& b, int ya, int yb) {
  double sum = 0;
  long long n = 0;
  for (int y = ya; y < yb; ++y)
    for (int x = 0; x < a.w; ++x, ++n) {
      const Rgb p = a.at(x, y), q = b.at(x, y);
      sum += (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b)) / 3.0;
    }
  return sum / static_cast<double>(std::max(1LL, n));
}

// The preview frame of a `w` x `h` clip with `offset` at the instant `tm`, without a logo.
AvFrameSpec spec_at(int w, int h, long long offset, const AvFrameTiming& tm) {
  AvFrameSpec spec;
  spec.width = w;
  spec.height = h;
  spec.offset_frames = offset;
  spec.t = tm.t;
  spec.frame_offset = tm.frame_offset;
  spec.interval_frames = tm.interval_frames;
  spec.flash_level = tm.flash_level;
  return spec;
}

class AvPreviewVsEncoder : public ::testing::Test {
 protected:
  qor::test::TempDir dir_{"qorgen-avprev"};
};

// The page's clip and the preview at the same instants, 1920 x 1080 (the size the captions and the
// ruler are laid out for, so that none covers another) at 25 fps, a cycle of 25 frames.
TEST_F(AvPreviewVsEncoder, FramesMatchTheEncodersFramesOfTheSameInstant) {
  constexpr int W = 1920, H = 1080;
  // A plain blue logo, 120 x 60, shown at half size.
  const std::string logo = dir_.file("logo.png");
  testing::run_ok(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x0000ff:s=120x60", "-frames:v", "1", logo});
  struct Case {
    long long offset;
    std::string_view position;
    std::optional<std::pair<double, double>> custom;
  };
  const Case cases[] = {{0, LOGO_TOP_LEFT, {}},     {3, LOGO_TOP_RIGHT, {}},
                        {-2, LOGO_BOTTOM_LEFT, {}}, {40, LOGO_BOTTOM_RIGHT, {}},
                        {-40, LOGO_CENTER, {}},     {1, LOGO_POS_CUSTOM, {{0.3, 0.6}}}};
  const std::vector<int> ns{0, 3, 13};
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", logo " + std::string(c.position));
    AvSyncOptions o;
    o.offset_frames = c.offset;
    o.logo.mode = LOGO_MODE_CUSTOM;
    o.logo.path = logo;
    o.logo.scale_pct = 50;
    o.logo.position = std::string(c.position);
    if (c.custom) o.logo.custom_xy = CenterPoint{c.custom->first, c.custom->second};
    o.codec = "png";
    const std::string clip = dir_.file("clip.mov");
    const auto [cmd, interval_frames] = build_avsync_command("ffmpeg", clip, W, H, 25.0, 0.6, o);
    ASSERT_EQ(interval_frames, 25);
    testing::run_ok(cmd.cmd);
    const std::vector<Frame> enc = clip_frames(clip, W, H, ns);
    ASSERT_EQ(enc.size(), ns.size());

    for (std::size_t i = 0; i < ns.size(); ++i) {
      const int n = ns[i];
      SCOPED_TRACE("frame " + std::to_string(n));
      const AvFrameTiming tm =
          av_frame_timing(av_preview_inputs("1.0", FpsKey::Fps25, "1000", "0.04", c.offset), n / 25.0);
      ASSERT_EQ(tm.frame_offset, n);
      AvFrameSpec spec = spec_at(W, H, c.offset, tm);
      spec.logo.logo_mode = LOGO_MODE_CUSTOM;
      spec.logo.logo_path = logo;
      spec.logo.logo_scale_pct = 50;
      spec.logo.logo_position = std::string(c.position);
      spec.logo.logo_custom_xy = c.custom;
      const Frame pre = from_image(render_av_preview_frame(spec));
      const Frame& e = enc[i];
      const bool flash = n == 0;
      const int ruler_y = H - static_cast<int>(H * 0.09);

      // The background: white on the flash frame, near black otherwise, between the captions and
      // the ruler (the reticle, the flash box and a logo there included). The preview's near
      // black is #050508 where the encoder's is black: 6 of the difference.
      EXPECT_EQ(flash, whitish(e.at(600, 300)));
      EXPECT_EQ(flash, whitish(pre.at(600, 300)));
      EXPECT_LT(mean_abs_diff(pre, e, 120, 900), 8.0);

      if (!flash) {
        // Reticle rows at the left edge and columns at the top edge; the flash box's sides on a row
        // between its top and the centre line, its top and bottom on a column left of the centre.
        expect_close_sets(rows_where(pre, 8, greenish), rows_where(e, 8, greenish), 0, "horizontal line");
        expect_close_sets(columns_where(pre, 8, greenish), columns_where(e, 8, greenish), 0, "vertical line");
        expect_close_sets(columns_where(pre, 480, greenish), columns_where(e, 480, greenish), 1, "box sides");
        std::vector<int> pre_rows = rows_where(pre, 900, greenish), enc_rows = rows_where(e, 900, greenish);
        std::erase_if(pre_rows, [&](int y) { return y > ruler_y - 60; });
        std::erase_if(enc_rows, [&](int y) { return y > ruler_y - 60; });
        expect_close_sets(pre_rows, enc_rows, 1, "box top and bottom");
      }

      // Thirteen ticks, at the same places, on a row below the bar and above the labels.
      const std::vector<double> pre_ticks =
          run_centres(columns_where(pre, ruler_y + 5, [&](Rgb p) { return marked(pre, p); }));
      const std::vector<double> enc_ticks =
          run_centres(columns_where(e, ruler_y + 5, [&](Rgb p) { return marked(e, p); }));
      ASSERT_EQ(pre_ticks.size(), 13u) << ::testing::PrintToString(pre_ticks);
      ASSERT_EQ(enc_ticks.size(), 13u) << ::testing::PrintToString(enc_ticks);
      for (std::size_t k = 0; k < 13; ++k)
        EXPECT_NEAR(pre_ticks[k], enc_ticks[k], 1.5) << "tick " << k;

      // The frame-time caption stands under the counter, clear of the ruler: on the flash frame its
      // half-black box is a run of mid grey, which shows in no row from the needle's top to below the
      // ruler's labels, and which stands in the same rows at the left in both pictures.
      if (flash) {
        const auto box_rows = [](const Frame& f, int ya, int yb) {
          std::vector<int> rows;
          for (int y = ya; y < yb; ++y) {
            int run = 0, longest = 0;
            for (int x = 0; x < 400; ++x) {
              const Rgb p = f.at(x, y);
              const bool grey = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) < 12 && p.r > 112 && p.r < 148;
              run = grey ? run + 1 : 0;
              longest = std::max(longest, run);
            }
            if (longest >= 40) rows.push_back(y);
          }
          return rows;
        };
        EXPECT_EQ(box_rows(pre, ruler_y - 45, ruler_y + 28), std::vector<int>{});
        EXPECT_EQ(box_rows(e, ruler_y - 45, ruler_y + 28), std::vector<int>{});
        const int above_offset = static_cast<int>(AV_OFFSET_CAPTION_Y) - 6;  // the offset caption's box
        const std::vector<int> pc = box_rows(pre, 52, above_offset), ec = box_rows(e, 52, above_offset);
        ASSERT_FALSE(pc.empty() || ec.empty());
        EXPECT_NEAR(pc.front(), ec.front(), 1);
        EXPECT_NEAR(pc.back(), ec.back(), 2);
      }

      // The needle stands at the frame's ruler value: 0, +3, and -6 for frame 13 of 25.
      const Bbox pn = bbox_where(pre, ruler_y - 60, ruler_y + 1, pinkish);
      const Bbox en = bbox_where(e, ruler_y - 60, ruler_y + 1, pinkish);
      ASSERT_FALSE(pn.empty() || en.empty());
      EXPECT_NEAR(pn.cx(), en.cx(), 1.5);
      EXPECT_NEAR(pn.cx(), pre_ticks[static_cast<std::size_t>(av_needle_frame(n, 25) + 6)], 1.5);
      EXPECT_NEAR(pn.y0, en.y0, 1.5);

      // The offset flag at the offset held to the ruler's ends; none without an offset. Where the
      // needle stands on the flag, the encoder draws the needle over it and the preview the flag
      // over the needle.
      if (!flash) {
        const bool under_needle = std::clamp(c.offset, -6LL, 6LL) == av_needle_frame(n, 25);
        const Bbox pf = bbox_where(pre, ruler_y - 40, ruler_y + 1, yellowish);
        const Bbox ef = bbox_where(e, ruler_y - 40, ruler_y + 1, yellowish);
        EXPECT_EQ(pf.empty(), c.offset == 0);
        if (!under_needle) EXPECT_EQ(ef.empty(), c.offset == 0);
        if (c.offset != 0 && !pf.empty() && !ef.empty()) {
          EXPECT_NEAR(pf.cx(), ef.cx(), 1.5);
          EXPECT_NEAR(pf.cx(), pre_ticks[static_cast<std::size_t>(std::clamp(c.offset, -6LL, 6LL) + 6)], 1.5);
          EXPECT_NEAR(pf.y0, ef.y0, 1.5);
        }
      }

      // The logo's place and size. The encoder lays it under the picture, where the flash frame
      // hides it; the preview keeps it on top.
      if (!flash) {
        const Bbox pl = bbox_where(pre, 0, H, blueish), el = bbox_where(e, 0, H, blueish);
        ASSERT_FALSE(pl.empty() || el.empty());
        EXPECT_NEAR(pl.x0, el.x0, 1);
        EXPECT_NEAR(pl.y0, el.y0, 1);
        EXPECT_NEAR(pl.x1, el.x1, 1);
        EXPECT_NEAR(pl.y1, el.y1, 1);
      }

      // The timecode: white ink at the right edge, at the top unless the logo is at the top right,
      // and then above the ruler.
      if (!flash) {
        const bool bottom = c.position == LOGO_TOP_RIGHT;
        const int foot = static_cast<int>(av_timecode_bottom(W, H));
        const int ya = bottom ? foot - 100 : 0, yb = bottom ? foot + 4 : 140;
        const Bbox pt = bbox_where(pre, ya, yb, [](Rgb p) { return whitish(p); });
        const Bbox et = bbox_where(e, ya, yb, [](Rgb p) { return whitish(p); });
        ASSERT_FALSE(pt.empty() || et.empty());
        EXPECT_NEAR(pt.x1, W - 24, 4);
        EXPECT_NEAR(pt.x1, et.x1, 6);
        EXPECT_NEAR(pt.x0, et.x0, 20);  // the glyphs' widths differ a little
        EXPECT_NEAR(bottom ? pt.y1 : pt.y0, bottom ? et.y1 : et.y0, 6);
      }
    }
  }
}

// The captions of a clip with an audio offset, at 640 x 360, 1280 x 720 and 1920 x 1080 in the page's
// H.264 with the program's logo, in the clip (its frame written to PNG by ffmpeg) and in the preview,
// both read by Pillow on a frame after the flash: the "SYNC TEST OFFSET" caption's yellow ink stands
// under the frame-time caption's green ink and above the ruler's top (the needle's outline), and from
// that row down no yellow shows but the offset flag's and no white at all, so neither the caption nor
// the timecode (at the foot when the logo takes the top right) covers the ruler or its labels.
TEST_F(AvPreviewVsEncoder, CaptionsStandClearOfTheRulerAtEverySize) {
  const std::string default_logo = DEFAULT_LOGO_PATH();
  ASSERT_TRUE(std::filesystem::is_regular_file(default_logo));
  struct Case {
    int w, h;
    long long offset;
    std::string_view position;
  };
  const Case cases[] = {{640, 360, 2, LOGO_BOTTOM_RIGHT},   {640, 360, -3, LOGO_TOP_RIGHT},
                        {1280, 720, 2, LOGO_BOTTOM_RIGHT},  {1280, 720, -6, LOGO_TOP_RIGHT},
                        {1920, 1080, 4, LOGO_BOTTOM_RIGHT}, {1920, 1080, -3, LOGO_TOP_RIGHT}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + ", offset " +
                             std::to_string(c.offset) + ", logo " + std::string(c.position);
    SCOPED_TRACE(what);
    // The page's logo settings: the program's logo at a third of its size.
    AvSyncOptions o{.logo = {.mode = std::string(LOGO_MODE_DEFAULT),
                             .scale_pct = 33,
                             .position = std::string(c.position),
                             .default_logo_path = default_logo},
                    .offset_frames = c.offset};
    const std::string clip = dir_.file("clip.mov");
    testing::run_ok(build_avsync_command("ffmpeg", clip, c.w, c.h, 25.0, 0.2, o).first.cmd);
    const std::string clip_png = dir_.file("clip-frame.png"), preview_png = dir_.file("preview-frame.png");
    testing::run_ok({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vf", "select=eq(n\\,1)", "-frames:v", "1",
                     "-update", "1", clip_png});
    const AvFrameTiming tm = av_frame_timing(av_preview_inputs("1.0", FpsKey::Fps25, "1000", "0.04", c.offset), 0.04);
    AvFrameSpec spec = spec_at(c.w, c.h, c.offset, tm);
    spec.logo.logo_mode = LOGO_MODE_DEFAULT;
    spec.logo.default_logo_path = default_logo;
    spec.logo.logo_scale_pct = 33;
    spec.logo.logo_position = std::string(c.position);
    ASSERT_TRUE(raster::save_png(preview_png, render_av_preview_frame(spec)));
    const AvRulerGeometry g = avsync_ruler_geometry(c.w, c.h);
    const double flag_x = g.x_of(std::clamp(c.offset, -6LL, 6LL));
    const double flag_half = std::max(4.0, std::trunc(6 * g.s)) / 2.0 + 2;
    // Per picture: the last row of the frame-time caption's green ink, the first and last rows of
    // the yellow caption above the ruler, then the yellow pixels off the flag and the white pixels
    // from the ruler's top down.
    const platform::ProcessResult r = testing::run_ok(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\n"
         "top, fx0, fx1 = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])\n"
         "for path in sys.argv[1:3]:\n"
         "    im = Image.open(path).convert('RGB'); w, h = im.size; px = im.load()\n"
         "    yellow = lambda p: p[0] > 170 and p[1] > 140 and p[2] < 130\n"
         "    green = lambda p: p[1] > 100 and p[1] > p[0] + 50 and p[1] > p[2] + 30\n"
         "    white = lambda p: min(p) > 200\n"
         "    ms = max([y for y in range(40, min(top, h // 2 - 4)) for x in range(24, 200) if green(px[x, y])] or [-1])\n"
         "    cap = [y for y in range(0, top) for x in range(0, w // 2) if yellow(px[x, y])] or [-1]\n"
         "    off = sum(1 for y in range(top, h) for x in range(w) if yellow(px[x, y]) and not fx0 <= x <= fx1)\n"
         "    wh = sum(1 for y in range(top, h) for x in range(w) if white(px[x, y]))\n"
         "    print(ms, min(cap), max(cap), off, wh)\n",
         clip_png, preview_png, std::to_string(g.top), std::to_string(flag_x - flag_half),
         std::to_string(flag_x + flag_half)});
    std::istringstream lines(r.out);
    for (const char* picture : {"clip", "preview"}) {
      SCOPED_TRACE(picture);
      int ms_last = -1, cap_first = -1, cap_last = -1, yellow_off_flag = -1, white = -1;
      ASSERT_TRUE(lines >> ms_last >> cap_first >> cap_last >> yellow_off_flag >> white) << r.out;
      EXPECT_GT(ms_last, 0);
      EXPECT_GT(cap_first, ms_last) << "the offset caption stands under the frame-time caption";
      EXPECT_LT(cap_last, g.top) << "the offset caption ends above the ruler";
      EXPECT_EQ(yellow_off_flag, 0) << "yellow on the ruler off the offset flag";
      EXPECT_EQ(white, 0) << "white on the ruler: the timecode covers it";
    }
  }
}

// The page's logo (the program's, in the bottom right corner at a third of its size) with no offset
// (the page's default) and with two, at 320 x 240, 640 x 360, 1280 x 720 and 1920 x 1080, in the
// clip (lossless, so that its frames compare exactly; written to PNG by ffmpeg) and in the preview,
// as Pillow reads them:
// - the logo, where a frame after the flash with it differs from one without it, stands right of
//   the middle and above the ruler's top (the needle's outline): the ruler's rows are the same;
// - on the flash frame, where the captions' half-black boxes show as grey on white, each box lies
//   inside the frame, left of the reticle's vertical line and above its square, apart from the
//   others (two, and one or two more with an offset) and from the logo;
// - the timecode's white ink, a frame after the flash, lies inside the frame, right of the line,
//   above the square and apart from the logo.
TEST_F(AvPreviewVsEncoder, CaptionsLogoAndRulerKeepClearAtEverySize) {
  const std::string default_logo = DEFAULT_LOGO_PATH();
  ASSERT_TRUE(std::filesystem::is_regular_file(default_logo));
  // "logo": the box where two pictures differ, and how many pixels of the rows from `top` down do.
  // "boxes": how many grey boxes a picture holds, then each (x0 y0 x1 y1). "ink": the box of the white right
  // of the middle above row `top`, outside the logo's box.
  const std::string judge =
      "import sys\nfrom PIL import Image, ImageChops\n"
      "def box(pts):\n"
      "    return '%d %d %d %d' % (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts),\n"
      "                            max(p[1] for p in pts)) if pts else '-1 -1 -1 -1'\n"
      "def where(mask):\n"
      "    w = mask.size[0]\n"
      "    return [(i % w, i // w) for i, v in enumerate(mask.getdata()) if v]\n"
      "def logo(a, b, top):\n"
      "    a = Image.open(a).convert('RGB'); b = Image.open(b).convert('RGB'); w, h = a.size\n"
      "    d = ImageChops.difference(a, b).convert('L').point(lambda v: 255 if v else 0)\n"
      "    print(box(where(d)), len(where(d.crop((0, top, w, h)))))\n"
      "def boxes(path):\n"
      "    im = Image.open(path).convert('RGB'); w, h = im.size\n"
      "    r, g, b = im.split()\n"
      "    spread = ImageChops.subtract(ImageChops.lighter(ImageChops.lighter(r, g), b),\n"
      "                                 ImageChops.darker(ImageChops.darker(r, g), b))\n"
      "    grey = ImageChops.multiply(spread.point(lambda v: 255 if v <= 6 else 0),\n"
      "                               r.point(lambda v: 255 if 90 <= v <= 140 else 0))\n"
      "    left = set(where(grey)); found = []\n"
      "    while left:\n"
      "        todo = [left.pop()]; pts = []\n"
      "        while todo:\n"
      "            a, b = todo.pop(); pts.append((a, b))\n"
      "            for q in ((a + 1, b), (a - 1, b), (a, b + 1), (a, b - 1)):\n"
      "                if q in left:\n"
      "                    left.remove(q); todo.append(q)\n"
      "        xs = [p[0] for p in pts]; ys = [p[1] for p in pts]\n"
      "        if len(pts) >= 150 and len(pts) >= 0.5 * (max(xs) - min(xs) + 1) * (max(ys) - min(ys) + 1):\n"
      "            found.append((min(xs), min(ys), max(xs), max(ys)))\n"
      "    # The grey a letter encloses (the inside of an O) is no box of its own.\n"
      "    inside = lambda a, b: a != b and b[0] <= a[0] and b[1] <= a[1] and a[2] <= b[2] and a[3] <= b[3]\n"
      "    found = [a for a in found if not any(inside(a, b) for b in found)]\n"
      "    print(len(found), ' '.join('%d %d %d %d' % a for a in found))\n"
      "def ink(path, top, lx0, ly0, lx1, ly1):\n"
      "    im = Image.open(path).convert('RGB'); w, h = im.size\n"
      "    white = ImageChops.darker(ImageChops.darker(*im.split()[:2]), im.split()[2]).point(lambda v: 255 "
      "if v > 200 else 0)\n"
      "    pts = [(x + w // 2, y) for x, y in where(white.crop((w // 2, 0, w, top)))]\n"
      "    print(box([(x, y) for x, y in pts if not (lx0 <= x <= lx1 and ly0 <= y <= ly1)]))\n"
      "if sys.argv[1] == 'logo': logo(sys.argv[2], sys.argv[3], int(sys.argv[4]))\n"
      "elif sys.argv[1] == 'boxes': boxes(sys.argv[2])\n"
      "else: ink(sys.argv[2], *map(int, sys.argv[3:8]))\n";
  // The flash frame and the third after it, as PNG files.
  using Frames = std::pair<std::string, std::string>;
  const auto clip_frames = [&](int w, int h, const std::string& mode, long long offset,
                               const std::string& name) {
    AvSyncOptions o{.logo = {.mode = mode,
                             .scale_pct = 33,
                             .position = std::string(LOGO_BOTTOM_RIGHT),
                             .default_logo_path = default_logo},
                    .offset_frames = offset,
                    .codec = std::string("png")};
    const std::string clip = dir_.file(name + ".mov");
    testing::run_ok(build_avsync_command("ffmpeg", clip, w, h, 25.0, 0.2, o).first.cmd);
    testing::run_ok({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vf", "select='eq(n\\,0)+eq(n\\,3)'",
                     "-fps_mode", "passthrough", "-start_number", "0", dir_.file(name + "-%d.png")});
    return Frames{dir_.file(name + "-0.png"), dir_.file(name + "-1.png")};
  };
  const auto preview_frames = [&](int w, int h, const std::string& mode, long long offset,
                                  const std::string& name) {
    Frames out;
    for (const int n : {0, 3}) {
      const AvFrameTiming tm =
          av_frame_timing(av_preview_inputs("1.0", FpsKey::Fps25, "1000", "0.04", offset), n / 25.0);
      AvFrameSpec spec = spec_at(w, h, offset, tm);
      spec.logo.logo_mode = mode;
      spec.logo.default_logo_path = default_logo;
      spec.logo.logo_scale_pct = 33;
      spec.logo.logo_position = std::string(LOGO_BOTTOM_RIGHT);
      const std::string png = dir_.file(name + "-" + std::to_string(n) + ".png");
      EXPECT_TRUE(raster::save_png(png, render_av_preview_frame(spec)));
      (n == 0 ? out.first : out.second) = png;
    }
    return out;
  };
  using Render = std::function<Frames(int, int, const std::string&, long long, const std::string&)>;
  const std::pair<const char*, Render> pictures[] = {{"clip", clip_frames}, {"preview", preview_frames}};
  const std::pair<int, int> sizes[] = {{320, 240}, {640, 360}, {1280, 720}, {1920, 1080}};
  for (const auto& [w, h] : sizes) {
    const AvRulerGeometry g = avsync_ruler_geometry(w, h);
    // The reticle as the Part draws it: the vertical line from the middle less half its width, the
    // square of a sixth of the shorter side round the middle.
    const int line_w = std::max(2, std::min(w, h) / 400), square = std::min(w, h) / 6;
    const int line_left = w / 2 - line_w / 2, line_right = line_left + line_w,
              square_top = h / 2 - square / 2;
    for (const auto& [picture, render] : pictures) {
      SCOPED_TRACE(std::string(picture) + " " + std::to_string(w) + "x" + std::to_string(h));
      const std::string tag = std::string(picture) + std::to_string(w);
      const Frames plain = render(w, h, std::string(LOGO_MODE_DEFAULT), 0, tag + "-logo0");
      const std::string with = plain.second;
      const std::string without = render(w, h, std::string(LOGO_MODE_NONE), 0, tag + "-bare").second;
      const platform::ProcessResult d =
          testing::run_ok({"/usr/bin/python3", "-c", judge, "logo", with, without, std::to_string(g.top)});
      std::istringstream logo_line(d.out);
      int lx0, ly0, lx1, ly1, on_ruler = -1;
      ASSERT_TRUE(logo_line >> lx0 >> ly0 >> lx1 >> ly1 >> on_ruler) << d.out;
      ASSERT_GE(lx0, 0) << "no logo shows";
      EXPECT_GT(lx0, line_right) << "the logo stands left of the middle: " << d.out;
      EXPECT_LT(ly1, g.top) << "the logo reaches the ruler: " << d.out;
      EXPECT_EQ(on_ruler, 0) << "pixels of the ruler's rows differ with the logo: " << d.out;
      const auto apart = [&](int x0, int y0, int x1, int y1) {
        return x1 < lx0 || x0 > lx1 || y1 < ly0 || y0 > ly1;
      };
      for (const long long offset : {0LL, 3LL, -12LL}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const auto [flash, after] =
            offset == 0 ? plain
                        : render(w, h, std::string(LOGO_MODE_DEFAULT), offset, tag + "-logo" + std::to_string(offset));
        const platform::ProcessResult r = testing::run_ok({"/usr/bin/python3", "-c", judge, "boxes", flash});
        std::istringstream in(r.out);
        std::size_t count = 0;
        ASSERT_TRUE(in >> count) << r.out;
        if (offset == 0) {
          EXPECT_EQ(count, 2u) << r.out;
        } else {
          EXPECT_TRUE(count == 3 || count == 4) << r.out;
        }
        for (std::size_t i = 0; i < count; ++i) {
          int x0, y0, x1, y1;
          ASSERT_TRUE(in >> x0 >> y0 >> x1 >> y1);
          EXPECT_TRUE(x0 > 0 && y0 > 0 && x1 < w - 1 && y1 < h - 1)
              << "box " << i << " runs off the frame: " << r.out;
          EXPECT_LT(x1, line_left) << "box " << i << " crosses the reticle's vertical line: " << r.out;
          EXPECT_LT(y1, square_top) << "box " << i << " reaches the reticle's square: " << r.out;
          EXPECT_TRUE(apart(x0, y0, x1, y1)) << "box " << i << " reaches the logo: " << r.out;
        }
        const platform::ProcessResult t = testing::run_ok(
            {"/usr/bin/python3", "-c", judge, "ink", after, std::to_string(g.top), std::to_string(lx0),
             std::to_string(ly0), std::to_string(lx1), std::to_string(ly1)});
        std::istringstream tc(t.out);
        int tx0, ty0, tx1, ty1;
        ASSERT_TRUE(tc >> tx0 >> ty0 >> tx1 >> ty1) << t.out;
        ASSERT_GE(tx0, 0) << "no timecode";
        EXPECT_GT(tx0, line_right) << "the timecode crosses the reticle's vertical line: " << t.out;
        EXPECT_TRUE(ty0 > 0 && tx1 < w - 1) << "the timecode runs off the frame: " << t.out;
        EXPECT_LT(ty1, square_top) << "the timecode reaches the reticle's square: " << t.out;
        EXPECT_TRUE(apart(tx0, ty0, tx1, ty1)) << "the timecode reaches the logo: " << t.out;
      }
    }
  }
}

// ----- Timing, ruler and caption rules -----

TEST(AvPreviewRules, SettingsGiveTheCycleTheClipHas) {
  struct Case {
    const char* interval;
    FpsKey fps;
    double want_interval;
    long long want_frames;
  };
  const Case cases[] = {
      {"1.0", FpsKey::Fps25, 1.0, 25},     {" 2 ", FpsKey::Fps25, 2.0, 50},
      {"abc", FpsKey::Fps25, 1.0, 25},     {"", FpsKey::Fps25, 1.0, 25},
      {"0", FpsKey::Fps25, 0.04, 1},       {"0.01", FpsKey::Fps25, 0.04, 1},
      {"nan", FpsKey::Fps25, 0.04, 1},     {"inf", FpsKey::Fps25, 1.0, 25},
      {"1e400", FpsKey::Fps25, 1.0, 25},   {"0.1", FpsKey::Fps25, 0.1, 2},
      {"0.5", FpsKey::Fps25, 0.5, 12},     {"0.06", FpsKey::Fps25, 0.06, 2},
      {"0.04", FpsKey::Fps25, 0.04, 1},    {"1.0", FpsKey::Fps29_97, 1.0, 30},
      {"1.0", FpsKey::Fps23_976, 1.0, 24}, {"0,5", FpsKey::Fps25, 1.0, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("interval '") + c.interval + "'");
    const AvPreviewInputs in = av_preview_inputs(c.interval, c.fps, "1000", "0.04", std::nullopt);
    EXPECT_DOUBLE_EQ(in.interval, c.want_interval);
    EXPECT_EQ(in.offset_frames, 0);
    const AvFrameTiming tm = av_frame_timing(in, 0.0);
    EXPECT_EQ(tm.interval_frames, c.want_frames);
    EXPECT_DOUBLE_EQ(tm.frame_period, 1.0 / FPS_ROUND[c.fps]);
  }
  // Beep settings: whole frequencies only, durations held to 1 ms.
  EXPECT_EQ(av_preview_inputs("1", FpsKey::Fps25, "440", "0", 2).beep_freq, 440);
  EXPECT_EQ(av_preview_inputs("1", FpsKey::Fps25, "440.5", "0", 2).beep_freq, 1000);
  EXPECT_DOUBLE_EQ(av_preview_inputs("1", FpsKey::Fps25, "440", "0", 2).beep_dur, 0.001);
  EXPECT_DOUBLE_EQ(av_preview_inputs("1", FpsKey::Fps25, "440", "x", 2).beep_dur, 0.04);
  EXPECT_EQ(av_preview_inputs("1", FpsKey::Fps25, "440", "x", 2).offset_frames, 2);
}

TEST(AvPreviewRules, InstantsInTheFlashAndBeepCycles) {
  const AvPreviewInputs plus2 = av_preview_inputs("1.0", FpsKey::Fps25, "1000", "0.04", 2);
  // A frame after the flash: half faded, no beep yet; 0.04 s later the beep is a quarter through.
  AvFrameTiming tm = av_frame_timing(plus2, 10.05);
  EXPECT_EQ(tm.frame_offset, 1);
  EXPECT_NEAR(tm.flash_level, 0.5, 1e-9);
  EXPECT_NEAR(tm.t_mod_audio, 0.97, 1e-9);
  EXPECT_EQ(tm.beep_level, 0.0);
  tm = av_frame_timing(plus2, 10.09);
  EXPECT_NEAR(tm.beep_level, 0.75, 1e-9);
  // The beep of +2 starts 2 frames after each flash, of -3 three frames before, of 0 with it.
  EXPECT_NEAR(av_frame_timing(plus2, 3.081).beep_level, 0.975, 1e-9);
  EXPECT_NEAR(av_frame_timing(av_preview_inputs("1.0", FpsKey::Fps25, "1000", "0.04", -3), 3.881).beep_level,
              0.975, 1e-9);
  EXPECT_NEAR(av_frame_timing(av_preview_inputs("1.0", FpsKey::Fps25, "1000", "0.04", 0), 3.001).beep_level,
              0.975, 1e-9);
  // Within half a frame of the next flash the frame is already 0; a clock set back stays in range.
  EXPECT_EQ(av_frame_timing(plus2, 0.99).frame_offset, 0);
  for (double t : {-0.3, -7.77, -1e-9}) {
    tm = av_frame_timing(plus2, t);
    EXPECT_GE(tm.t_mod_video, 0.0) << t;
    EXPECT_LE(tm.t_mod_video, tm.period) << t;
    EXPECT_GE(tm.frame_offset, 0) << t;
    EXPECT_LT(tm.frame_offset, 25) << t;
  }
  // One-frame and two-frame cycles never fade far; an endless beep stays at full level.
  for (int i = 0; i < 200; ++i) {
    const double t = i * 0.00731;
    EXPECT_GT(av_frame_timing(av_preview_inputs("0.04", FpsKey::Fps25, "1000", "0.04", 0), t).flash_level,
              0.6 - 1e-9);
    EXPECT_EQ(av_frame_timing(av_preview_inputs("0.04", FpsKey::Fps25, "1000", "0.04", 0), t).frame_offset,
              0);
    EXPECT_GT(av_frame_timing(av_preview_inputs("0.08", FpsKey::Fps25, "1000", "0.04", 0), t).flash_level,
              0.2 - 1e-9);
    EXPECT_EQ(av_frame_timing(av_preview_inputs("1", FpsKey::Fps25, "1000", "inf", 0), t).beep_level, 1.0);
  }
}

TEST(AvPreviewRules, TimecodeNeverReadsSixtySeconds) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "TC 00:00:00.000"},       {3725.5, "TC 01:02:05.500"},  {-1.0, "TC 00:00:00.000"},
      {59.9994, "TC 00:00:59.999"},   {59.9996, "TC 00:01:00.000"}, {119.99951, "TC 00:02:00.000"},
      {3599.9996, "TC 01:00:00.000"}, {0.0004, "TC 00:00:00.000"},  {86401.25, "TC 24:00:01.250"},
  };
  for (const auto& [t, want] : cases)
    EXPECT_EQ(av_timecode_text(t), want) << t;
}

TEST(AvPreviewRules, OffsetCaptionSaysWhereTheBeepIs) {
  EXPECT_EQ(av_offset_caption(3), "SYNC TEST OFFSET +3 f  (audio behind of video)");
  EXPECT_EQ(av_offset_caption(-2), "SYNC TEST OFFSET -2 f  (audio ahead of video)");
  EXPECT_EQ(av_offset_caption(40), "SYNC TEST OFFSET +40 f  (audio behind of video)");
  EXPECT_FALSE(av_offset_caption(0));
  // The clip's own caption uses the same words for the same offsets.
  EXPECT_NE(build_avsync_filters(640, 360, 25, 1.0, CYAN, "white", 3).first.find("audio behind of video"),
            std::string::npos);
  EXPECT_NE(build_avsync_filters(640, 360, 25, 1.0, CYAN, "white", -2).first.find("audio ahead of video"),
            std::string::npos);
  // And the beep of +3 really sounds after the flash: the clip's audio starts 3 frames in.
  EXPECT_NE(build_avsync_audio_source(1, 1.0, 1000, 0.04, 48000, 3, 25).find("mod(t-0.120000"),
            std::string::npos);
}

// The ruler as drawn: 13 ticks at the places the frame size gives, the needle at the frame's value
// and the flag at the offset, both held to the ruler's ends.
TEST(AvPreviewRules, RulerTicksNeedleAndFlag) {
  constexpr int W = 1920, H = 1080, RULER_Y = 983;
  struct Case {
    long long frame_offset, interval, offset, needle_k, flag_k;
  };
  const Case cases[] = {{0, 25, 0, 0, 0},      {3, 25, 3, 3, 3}, {12, 25, -2, 6, -2}, {13, 25, 40, -6, 6},
                        {24, 25, -40, -1, -6}, {0, 1, 7, 0, 6},  {2, 3, 6, -1, 6},    {5, 25, -6, 5, -6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame_offset) + " of " + std::to_string(c.interval) +
                 ", offset " + std::to_string(c.offset));
    EXPECT_EQ(av_needle_frame(c.frame_offset, c.interval), c.needle_k);
    AvFrameSpec spec;
    spec.width = W;
    spec.height = H;
    spec.frame_offset = c.frame_offset;
    spec.interval_frames = c.interval;
    spec.offset_frames = c.offset;
    spec.logo.logo_mode = LOGO_MODE_NONE;
    const Frame f = from_image(render_av_preview_frame(spec));
    // Ticks from x 21 to 1899, 156.5 pixels a frame.
    const std::vector<double> ticks =
        run_centres(columns_where(f, RULER_Y + 5, [&](Rgb p) { return marked(f, p); }));
    ASSERT_EQ(ticks.size(), 13u);
    for (int k = 0; k < 13; ++k)
      EXPECT_NEAR(ticks[static_cast<std::size_t>(k)], 21 + k * 156.5, 1.0) << k;
    const Bbox needle = bbox_where(f, RULER_Y - 60, RULER_Y + 1, pinkish);
    ASSERT_FALSE(needle.empty());
    EXPECT_NEAR(needle.cx(), 21 + (c.needle_k + 6) * 156.5, 1.0);
    EXPECT_EQ(needle.y0, RULER_Y - 36);
    const Bbox flag = bbox_where(f, RULER_Y - 60, RULER_Y + 1, yellowish);
    EXPECT_EQ(flag.empty(), c.offset == 0);
    if (c.offset != 0 && !flag.empty()) {
      EXPECT_NEAR(flag.cx(), 21 + (c.flag_k + 6) * 156.5, 1.0);
      EXPECT_EQ(flag.y0, RULER_Y - 26);
    }
    // The offset caption (yellow, under the frame-time caption) only with an offset; nothing yellow
    // at the foot, where it stood over the ruler's labels.
    EXPECT_EQ(bbox_where(f, 96, 140, yellowish).empty(), c.offset == 0);
    EXPECT_TRUE(bbox_where(f, RULER_Y + 1, H, yellowish).empty());
  }
  // Frames too small for the ruler still draw; frames beyond the preview's size fail with a reason.
  for (const auto& [w, h] : {std::pair{1LL, 1LL}, {30LL, 20LL}, {1080LL, 1920LL}}) {
    AvFrameSpec spec;
    spec.width = w;
    spec.height = h;
    const raster::Image img = render_av_preview_frame(spec);
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
  }
  AvFrameSpec huge;
  huge.width = 20000;
  huge.height = 20000;
  EXPECT_THROW(render_av_preview_frame(huge), std::invalid_argument);
}

// ----- The page in a real window -----

class AvPreviewPage : public testing::PanelTest<> {
 protected:
  AvPreviewPage() : PanelTest("qorgen-avprevpage") {}
  // A canvas of its own size in a window of its own, laid out unless `mapped` is false; the
  // page draws on it from now on.
  std::string use_canvas(int w, int h, bool mapped = true) {
    const std::string top = ".avtest" + std::to_string(++canvases_);
    tk().call({"toplevel", top});
    const std::string cv = top + ".c";
    tk().call({"canvas", cv, "-width", w, "-height", h, "-highlightthickness", 0, "-borderwidth", 0});
    if (mapped) tk().call({"pack", cv});
    tk().update();
    tab_->av_preview_canvas = cv;
    return cv;
  }
  std::vector<std::string> items() { return tk().call_list({tab_->av_preview_canvas, "find", "all"}); }
  std::string item(const std::string& id, const char* option) {
    return tk().call({tab_->av_preview_canvas, "itemcget", id, option});
  }
  std::string type(const std::string& id) { return tk().call({tab_->av_preview_canvas, "type", id}); }
  std::vector<double> coords(const std::string& id) {
    std::vector<double> out;
    for (const std::string& c : tk().call_list({tab_->av_preview_canvas, "coords", id}))
      out.push_back(std::stod(c));
    return out;
  }
  int canvases_ = 0;
};

TEST_F(AvPreviewPage, FrameIsFittedAndCentredOnTheCanvas) {
  QORGeneratorTab& t = open();
  ASSERT_TRUE(t._pil_ok);
  // The page's own canvas while another page is in front has no size yet: its requested
  // 480 x 270 stands in.
  ASSERT_NE(tk().call({t.nb, "select"}), t.tab_avsync);
  ASSERT_LE(std::stoi(tk().call({"winfo", "width", t.av_preview_canvas})), 1);
  t._draw_av_preview();
  ASSERT_TRUE(t._av_preview_box);
  EXPECT_EQ(*t._av_preview_box, (std::array<double, 4>{0, 0, 480, 270}));
  EXPECT_EQ(items().size(), 3u);
  struct Case {
    int cw, ch;
    bool mapped;
    const char *w, *h;
    std::array<double, 4> box;
  };
  const Case cases[] = {
      {480, 270, true, "1920", "1080", {0, 0, 480, 270}},
      {800, 300, true, "1920", "1080", {133, 0, 533, 300}},
      {480, 270, true, "1080", "1920", {164, 0, 151, 270}},
      {481, 301, true, "1000", "1000", {90, 0, 301, 301}},
      {480, 270, false, "1920", "1080", {0, 0, 480, 270}},
      {640, 360, false, "1280", "720", {0, 0, 640, 360}},
      {480, 270, true, "abc", "1080", {0, 0, 480, 270}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch) + (c.mapped ? "" : " not laid out") +
                 ", clip " + c.w + "x" + c.h);
    const std::string cv = use_canvas(c.cw, c.ch, c.mapped);
    if (!c.mapped) ASSERT_LE(std::stoi(tk().call({"winfo", "width", cv})), 1);
    t.var("v_av_w").set(c.w);
    t.var("v_av_h").set(c.h);
    t._draw_av_preview();
    ASSERT_TRUE(t._av_preview_box);
    EXPECT_EQ(*t._av_preview_box, c.box);
    // The black ground over the whole canvas, the picture at the box, and its outline.
    const std::vector<std::string> ids = items();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(type(ids[0]), "rectangle");
    EXPECT_EQ(coords(ids[0]), (std::vector<double>{0, 0, double(c.cw), double(c.ch)}));
    EXPECT_EQ(item(ids[0], "-fill"), "#000000");
    EXPECT_EQ(type(ids[1]), "image");
    EXPECT_EQ(coords(ids[1]), (std::vector<double>{c.box[0], c.box[1]}));
    EXPECT_EQ(item(ids[1], "-anchor"), "nw");
    const std::string photo = item(ids[1], "-image");
    EXPECT_EQ(tk().call({"image", "width", photo}), std::to_string(static_cast<int>(c.box[2])));
    EXPECT_EQ(tk().call({"image", "height", photo}), std::to_string(static_cast<int>(c.box[3])));
    EXPECT_EQ(coords(ids[2]),
              (std::vector<double>{c.box[0], c.box[1], c.box[0] + c.box[2], c.box[1] + c.box[3]}));
    EXPECT_EQ(item(ids[2], "-outline"), BORDER);
    EXPECT_EQ(item(ids[2], "-fill"), "");
  }
}

TEST_F(AvPreviewPage, FrameThatCannotBeDrawnShowsItsReason) {
  QORGeneratorTab& t = open();
  use_canvas(480, 270);
  t._draw_av_preview();
  ASSERT_TRUE(t._av_preview_box);
  const std::array<double, 4> good = *t._av_preview_box;
  // A clip too large to draw in the preview: the reason in red at the top left, the last box kept.
  t.var("v_av_w").set("20000");
  t.var("v_av_h").set("20000");
  use_canvas(800, 300);
  t._draw_av_preview();
  std::vector<std::string> ids = items();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(type(ids[0]), "text");
  const std::string text = item(ids[0], "-text");
  EXPECT_EQ(text.rfind("Preview error:\n", 0), 0u) << text;
  EXPECT_NE(text.find("20000 x 20000"), std::string::npos) << text;
  EXPECT_EQ(item(ids[0], "-fill"), RED);
  EXPECT_EQ(item(ids[0], "-anchor"), "nw");
  EXPECT_EQ(coords(ids[0]), (std::vector<double>{10, 10}));
  EXPECT_EQ(*t._av_preview_box, good);
  // Mended, the picture is back, fitted to the new canvas.
  t.var("v_av_w").set("1920");
  t.var("v_av_h").set("1080");
  t._draw_av_preview();
  ids = items();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(*t._av_preview_box, (std::array<double, 4>{133, 0, 533, 300}));
  // A canvas that has gone: nothing drawn, nothing thrown.
  const std::string gone = t.av_preview_canvas;
  tk().call({"destroy", gone});
  t._draw_av_preview();
  t._pil_ok = false;
  t._draw_av_preview();
}

TEST_F(AvPreviewPage, CanvasOnlyFrameWithoutImages) {
  QORGeneratorTab& t = open();
  const std::string cv = use_canvas(480, 270);
  t._pil_ok = false;
  t._av_preview_box = std::array<double, 4>{1, 2, 3, 4};
  // The page hands over to the shapes and records no box.
  t.var("v_av_offset").set("3");
  t._draw_av_preview();
  EXPECT_EQ(items().size(), 37u);
  EXPECT_EQ(*t._av_preview_box, (std::array<double, 4>{1, 2, 3, 4}));

  struct Case {
    double flash;
    long long frame_offset, interval, offset;
    std::string fps_label;
    std::size_t count;
    double needle_x, flag_x;
    std::string ms, caption;
  };
  const Case cases[] = {
      {0.5, 0, 25, 0, _fps_choice_label(FpsKey::Fps25), 35, 240, 0, "1 frame = 40 ms", ""},
      {0.51, 3, 25, 3, _fps_choice_label(FpsKey::Fps23_976), 37, 348, 348, "1 frame = 41.71 ms",
       "SYNC TEST OFFSET +3 f  (audio behind of video)"},
      {0.0, 12, 25, -2, _fps_choice_label(FpsKey::Fps29_97), 37, 456, 168, "1 frame = 33.37 ms",
       "SYNC TEST OFFSET -2 f  (audio ahead of video)"},
      {0.0, 13, 25, 40, "not a rate", 37, 24, 456, "1 frame = 40 ms",
       "SYNC TEST OFFSET +40 f  (audio behind of video)"},
      {0.0, 24, 25, -40, _fps_choice_label(FpsKey::Fps59_94), 37, 204, 24, "1 frame = 16.68 ms",
       "SYNC TEST OFFSET -40 f  (audio ahead of video)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flash " + std::to_string(c.flash) + ", frame " + std::to_string(c.frame_offset) +
                 ", offset " + std::to_string(c.offset));
    t.var("v_av_fps").set(c.fps_label);
    t._draw_av_preview_fallback(cv, 480, 270, c.flash, 0.3, c.frame_offset, c.offset, 1000, 1.0, c.interval);
    const std::vector<std::string> ids = items();
    ASSERT_EQ(ids.size(), c.count);
    const bool on = c.flash > 0.5;
    // Ground, reticle, flash box.
    EXPECT_EQ(coords(ids[0]), (std::vector<double>{0, 0, 480, 270}));
    EXPECT_EQ(item(ids[0], "-fill"), on ? "#ffffff" : "#000000");
    EXPECT_EQ(coords(ids[1]), (std::vector<double>{0, 135, 480, 135}));
    EXPECT_EQ(coords(ids[2]), (std::vector<double>{240, 0, 240, 270}));
    EXPECT_EQ(item(ids[1], "-width"), "2.0");
    EXPECT_EQ(item(ids[1], "-fill"), on ? "#000000" : std::string(CYAN));
    EXPECT_EQ(coords(ids[3]), (std::vector<double>{217.5, 112.5, 262.5, 157.5}));
    EXPECT_EQ(item(ids[3], "-outline"), on ? "#000000" : std::string(CYAN));
    // Captions.
    EXPECT_EQ(item(ids[4], "-text"), "OFFSET " + std::to_string(c.frame_offset) + "f");
    EXPECT_EQ(coords(ids[4]), (std::vector<double>{10, 10}));
    EXPECT_EQ(item(ids[5], "-text"), c.ms);
    EXPECT_EQ(coords(ids[5]), (std::vector<double>{10, 260}));
    std::size_t i = 6;
    if (!c.caption.empty()) {
      EXPECT_EQ(item(ids[i], "-text"), c.caption);
      EXPECT_EQ(item(ids[i], "-fill"), YELLOW);
      EXPECT_EQ(coords(ids[i]), (std::vector<double>{10, 246}));
      ++i;
    }
    // Ruler line at 208 from 24 to 456, thirteen ticks 36 pixels apart with their labels.
    EXPECT_EQ(coords(ids[i]), (std::vector<double>{24, 208, 456, 208}));
    EXPECT_EQ(item(ids[i++], "-fill"), on ? "#000000" : std::string(FG_DIM));
    for (int k = -6; k <= 6; ++k, i += 2) {
      const double x = 24 + (k + 6) * 36.0, th = k == 0 ? 10 : 6;
      EXPECT_EQ(coords(ids[i]), (std::vector<double>{x, 208 - th, x, 208 + th})) << k;
      EXPECT_EQ(item(ids[i + 1], "-text"), k == 0 ? "0" : (k > 0 ? "+" : "") + std::to_string(k));
      EXPECT_EQ(coords(ids[i + 1]), (std::vector<double>{x, 208 + th + 3})) << k;
      EXPECT_EQ(item(ids[i], "-fill"), on ? "#000000" : std::string(k == 0 ? ACCENT : FG_DIM));
    }
    // Needle, the flag with an offset, and the border.
    EXPECT_EQ(coords(ids[i]),
              (std::vector<double>{c.needle_x, 184, c.needle_x - 5, 192, c.needle_x + 5, 192}));
    EXPECT_EQ(item(ids[i++], "-fill"), on ? "#000000" : "#ffffff");
    if (c.offset != 0) {
      EXPECT_EQ(coords(ids[i]), (std::vector<double>{c.flag_x, 192, c.flag_x - 5, 200, c.flag_x + 5, 200}));
      EXPECT_EQ(item(ids[i++], "-fill"), on ? "#000000" : std::string(YELLOW));
    }
    EXPECT_EQ(coords(ids[i]), (std::vector<double>{1, 1, 479, 269}));
    EXPECT_EQ(item(ids[i], "-outline"), BORDER);
  }
  // A canvas narrower than the ruler's margins still gets its whole frame.
  t._draw_av_preview_fallback(cv, 40, 270, 0, 0, 0, 0, 1000, 1.0, 25);
  EXPECT_EQ(items().size(), 35u);
}

// The page draws the clip at the seconds since it was built, with its own settings.
TEST_F(AvPreviewPage, PictureFollowsTheClipTimeAndTheSettings) {
  QORGeneratorTab& t = open();
  // The clip's own size: the picture is shown unscaled.
  use_canvas(1920, 1080);
  auto wall_clock = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  struct Case {
    double seconds_ago;
    const char* interval;
    const char* offset;
    bool white;
  };
  // 0.2 s into a 1 s cycle is frame 5, long dark; 10 s into it a flash has just come; with a
  // 0.5 s interval 10.2 s is again 5 frames past a flash; 7.5 s at 1 s is mid-cycle.
  const Case cases[] = {{0.2, "1.0", "0", false},
                        {10.0, "1.0", "0", true},
                        {10.2, "0.5", "3", false},
                        {7.5, "1.0", "-2", false},
                        {12.0, "0.5", "-2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds_ago) + " s, interval " + c.interval + ", offset " + c.offset);
    t.var("v_av_interval").set(c.interval);
    t.var("v_av_offset").set(c.offset);
    t._av_preview_start = wall_clock() - c.seconds_ago;
    t._draw_av_preview();
    const std::vector<std::string> ids = items();
    ASSERT_EQ(ids.size(), 3u);
    const std::string photo = item(ids[1], "-image");
    // A pixel left of the captions, half way between the top caption and the reticle.
    const std::vector<std::string> rgb = tk().call_list({photo, "get", 8, 280});
    ASSERT_EQ(rgb.size(), 3u);
    const int r = std::stoi(rgb[0]), g = std::stoi(rgb[1]), b = std::stoi(rgb[2]);
    if (c.white) {
      // Bright for the first 2.5 frames after the flash, above this for the first 1.4.
      EXPECT_GT(std::min({r, g, b}), 150);
    } else {
      EXPECT_LT(std::max({r, g, b}), 20);
    }
    // The yellow offset caption, under the frame-time caption, only with an offset.
    bool yellow = false;
    for (int y = static_cast<int>(AV_OFFSET_CAPTION_Y); y < static_cast<int>(AV_OFFSET_CAPTION_Y) + 22 && !yellow; ++y)
      for (int x = 24; x < 400 && !yellow; ++x) {
        const std::vector<std::string> p = tk().call_list({photo, "get", x, y});
        yellow = std::stoi(p[0]) > 200 && std::stoi(p[1]) > 170 && std::stoi(p[2]) < 120;
      }
    EXPECT_EQ(yellow, std::string(c.offset) != "0");
  }
}

}  // namespace
}  // namespace qorgenerator
