/*
 * Draws JSON scenes twice, through raster::Draw and through a Python script in a process of its
 * own, and compares the pictures. A scene goes out as ops.json and the reference comes back as
 * ref.png, both in the fixture's temporary folder. Many shapes must match byte for byte, while
 * polygons, wide slanted lines, ellipses and text boxes get a tolerance. The later tests need no
 * Python: they check clipping, font lookup, and compositing against over_one, a plain model that
 * blends one pixel at a time. Random content comes from fixed seeds, so a failing scene returns on
 * the next run of the same build.
 */
#include "raster/draw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "testing/test_dirs.h"
#include "raster/tests/pil_reference.h"
#include "raster/text.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using raster::Draw;
using raster::Image;
using raster::Rgba;

namespace {

using qor::test::TempDir;
using raster::testing::have_pil;
using raster::testing::kPython;
using raster::testing::run;

fs::path script(const char* name) {
  return qor::test::source_dir() / "tests" / name;
}

// A key missing from an op arrives here as null, through the default given to op.value, and
// becomes no colour; so a rect may have a fill, an outline or both. For lines and polygons apply
// dereferences the result at once, so those ops must carry a fill.
std::optional<Rgba> colour(const Json& j) {
  if (j.is_null()) return std::nullopt;
  return Rgba{j[0].get<std::uint8_t>(), j[1].get<std::uint8_t>(), j[2].get<std::uint8_t>(),
              j[3].get<std::uint8_t>()};
}

// The same op list as the reference script, through our drawing.
void apply(Image& img, const Json& ops) {
  Draw d(img);
  for (const auto& op : ops) {
    const std::string k = op["op"];
    // Polygons and overlays carry no xy, and operator[] on a const Json requires the key to exist,
    // hence the test first. The conditional yields a temporary, which the const reference keeps
    // alive until the end of the loop body.
    const auto& xy = op.contains("xy") ? op["xy"] : Json::array();
    if (k == "rect") {
      d.rectangle(xy[0], xy[1], xy[2], xy[3], colour(op.value("fill", Json())),
                  colour(op.value("outline", Json())), op.value("width", 1));
    } else if (k == "line") {
      d.line(xy[0], xy[1], xy[2], xy[3], *colour(op["fill"]), op.value("width", 1));
    } else if (k == "poly") {
      std::vector<raster::PointF> pts;
      for (const auto& p : op["pts"])
        pts.push_back({p[0], p[1]});
      d.polygon(pts, *colour(op["fill"]));
    } else if (k == "ellipse") {
      d.ellipse(xy[0], xy[1], xy[2], xy[3], std::nullopt, colour(op["outline"]), op.value("width", 1));
    } else if (k == "overlay") {
      // The overlay's ops are drawn among themselves on a picture of their own and blended onto
      // `img` in one step, so where two of them overlap `img` meets only their joint result. The
      // recursion lets an overlay hold further overlays.
      Image ov(img.width, img.height);
      apply(ov, op["ops"]);
      raster::alpha_composite(img, ov);
    }
  }
}

// The output stream is a temporary that dies at the end of its statement, which flushes and closes
// ops.json before Python opens it.
Image reference(const TempDir& tmp, const Json& scene) {
  { std::ofstream(tmp / "ops.json") << scene.dump(); }
  // Tests call this several times with one folder. Without the removal, a script run that wrote
  // nothing would leave the previous scene's picture to be loaded and compared; with it the caller
  // gets a default Image, which its ASSERT_FALSE on empty() is there to stop.
  fs::remove(tmp / "ref.png");
  run(std::string(kPython) + " " + script("pil_draw.py").string() + " " + (tmp / "ops.json").string() + " " +
      (tmp / "ref.png").string());
  auto img = raster::load_png(tmp / "ref.png");
  return img ? *img : Image();
}

Image ours(const Json& scene) {
  const auto& bg = scene["bg"];
  Image img(scene["w"], scene["h"], bg[0], bg[1], bg[2], bg[3]);
  apply(img, scene["ops"]);
  return img;
}

// Where two images differ: count and the box of the differing pixels.
struct Diff {
  // The bounds are inclusive. With no difference found the box stays inside out (x0 = 1 << 30, x1
  // = -1), so it means something only when `count` is above 0.
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
// Both pictures must have the same size: the loops run over that of `a` and read `b` at the same
// places. All four bytes are compared, so a pixel that differs only in alpha counts too.
Diff diff(const Image& a, const Image& b) {
  Diff d;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 4) != 0) {
        ++d.count;
        d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y), d.x1 = std::max(d.x1, x),
        d.y1 = std::max(d.y1, y);
      }
  return d;
}

// Box of the pixels that differ from the background colour of `img`'s first pixel.
std::array<int, 4> ink_box(const Image& img, Rgba bg) {
  // Left, top, right and bottom, inclusive, of whatever differs from the `bg` passed in, alpha
  // included. A picture without ink keeps {1 << 30, 1 << 30, -1, -1}, so a negative right side
  // means that nothing was drawn.
  std::array<int, 4> b{1 << 30, 1 << 30, -1, -1};
  const std::uint8_t c[4] = {bg.r, bg.g, bg.b, bg.a};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (std::memcmp(img.pixel(x, y), c, 4) != 0)
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
  return b;
}

// Inked pixels of `a` (alpha above 0) with no inked pixel of `b` in their 3 x 3 neighbourhood.
int strays(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (a.pixel(x, y)[3] == 0) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          // A neighbour outside `b` counts as having no ink, so ink of `a` along the border needs
          // a match inside the picture.
          const int u = x + dx, v = y + dy;
          near = u >= 0 && v >= 0 && u < b.width && v < b.height && b.pixel(u, v)[3] != 0;
        }
      n += !near;
    }
  return n;
}

Json rgba(Rgba c) {
  return Json::array({c.r, c.g, c.b, c.a});
}

class DrawAgainstReference : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can call Python without
    // asking again.
    if (!have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  }
  // GoogleTest builds a new fixture object for each test, so tests do not share files; the rounds
  // within one test do.
  TempDir tmp;
};

TEST_F(DrawAgainstReference, WorkedShapesMatchPixelForPixel) {
  // Real corners are cut to whole pixels; even line widths put the extra pixel right of / below the axis.
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, half{0, 255, 0, 128};
  // The ops run in list order and several overlap, such as the vertical line at x = 35.6 and the
  // horizontal one at y = 44.6, so the order of drawing is compared as well as each shape. The
  // overlay comes last and lays its half-transparent green over the finished shapes.
  const Json ops = Json::array({
      {{"op", "rect"}, {"xy", {1.7, 1.2, 4.6, 3.9}}, {"fill", rgba(red)}},
      {{"op", "rect"}, {"xy", {10, 2, 30, 20}}, {"outline", rgba(blue)}, {"width", 3}},
      {{"op", "rect"}, {"xy", {-3.5, 25, 8, 38}}, {"fill", rgba(blue)}, {"outline", rgba(red)}, {"width", 2}},
      {{"op", "line"}, {"xy", {2.6, 40, 2.6, 46.5}}, {"fill", rgba(red)}},
      {{"op", "line"}, {"xy", {35.6, 0, 35.6, 50}}, {"fill", rgba(red)}, {"width", 4}},
      {{"op", "line"}, {"xy", {0, 44.6, 60, 44.6}}, {"fill", rgba(blue)}, {"width", 5}},
      {{"op", "line"}, {"xy", {40, 5, 58, 30}}, {"fill", rgba(blue)}, {"width", 1}},
      {{"op", "line"}, {"xy", {42, 30, 59, 12}}, {"fill", rgba(red)}, {"width", 3}},
      {{"op", "poly"}, {"pts", {{12.0535, 34.2252}, {20, 30}, {12.0535, 25.7748}}}, {"fill", rgba(red)}},
      {{"op", "overlay"},
       {"ops", Json::array({{{"op", "rect"}, {"xy", {5, 5, 50, 15}}, {"fill", rgba(half)}},
                            {{"op", "line"}, {"xy", {20, 0, 20, 50}}, {"fill", rgba(half)}, {"width", 3}}})}},
  });
  const Json scene = {{"w", 60}, {"h", 50}, {"bg", {30, 40, 50, 255}}, {"ops", ops}};
  const Image ref = reference(tmp, scene);
  ASSERT_FALSE(ref.empty());
  const Diff d = diff(ours(scene), ref);
  EXPECT_EQ(d.count, 0) << "first difference box " << d.x0 << "," << d.y0 << " - " << d.x1 << "," << d.y1;
}

TEST_F(DrawAgainstReference, RandomFillsStraightLinesOutlinesAndOverlaysMatchPixelForPixel) {
  std::mt19937 rng(20261221);
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto num = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Translucent alphas run from 1 to 254, leaving out both fully clear and opaque. The values
  // stand in a braced list, which is evaluated left to right, so one seed gives the same colours
  // each time.
  auto col = [&](bool translucent) {
    return Json::array({num(0, 255), num(0, 255), num(0, 255), translucent ? num(1, 254) : 255});
  };
  for (int round = 0; round < 6; ++round) {
    Json ops = Json::array();
    Json over = Json::array();
    for (int i = 0; i < 40; ++i) {
      // Every fourth op (i = 3, 7, up to 39) goes into the overlay, ten of the forty. Only these
      // get translucent colours; the ops drawn straight onto the picture are opaque.
      const bool in_overlay = i % 4 == 3;
      Json op;
      const int kind = num(0, 3);
      const double x0 = real(-8, 70), y0 = real(-8, 50);
      if (kind == 0) {
        op = {
            {"op", "rect"}, {"xy", {x0, y0, x0 + real(0, 30), y0 + real(0, 25)}}, {"fill", col(in_overlay)}};
      } else if (kind == 1) {
        const int w = num(1, 6);
        // Outlines at most half the box thick (thicker ones are covered by their own test).
        const int bw = num(2 * w + 1, 2 * w + 30), bh = num(2 * w + 1, 2 * w + 25);
        // The far corner is ix + bw - 1 because both corner pixels belong to the box. With w = 3,
        // bw is at least 7, so two sides of 3 pixels leave at least one pixel between them.
        const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
        op = {{"op", "rect"},
              {"xy", {ix, iy, ix + bw - 1, iy + bh - 1}},
              {"outline", col(in_overlay)},
              {"width", w}};
      } else if (kind == 2) {
        // A braced Json list of plain numbers becomes an array, so either choice below gives the
        // four coordinates that apply reads by index.
        const bool vertical = num(0, 1) == 1;
        const double len = real(0, 60);
        op = {{"op", "line"},
              {"xy", vertical ? Json{x0, y0, x0, y0 + len} : Json{x0, y0, x0 + len, y0}},
              {"fill", col(in_overlay)},
              {"width", num(1, 8)}};
      } else {
        // Free slants are drawn at width 1 only, since this test demands equality; wide slanted
        // lines have a test with a tolerance below.
        op = {{"op", "line"},
              {"xy", {x0, y0, real(-8, 70), real(-8, 50)}},
              {"fill", col(in_overlay)},
              {"width", 1}};
      }
      (in_overlay ? over : ops).push_back(op);
    }
    ops.push_back({{"op", "overlay"}, {"ops", over}});
    // Odd rounds start from a translucent background, so the overlay is also blended onto pixels
    // that are not opaque themselves.
    const Json scene = {{"w", 64}, {"h", 48}, {"bg", col(round % 2 == 1)}, {"ops", ops}};
    const Image ref = reference(tmp, scene);
    ASSERT_FALSE(ref.empty());
    const Diff d = diff(ours(scene), ref);
    EXPECT_EQ(d.count, 0) << "round " << round << ": " << d.x0 << "," << d.y0 << " - " << d.x1 << "," << d.y1
                          << "\n"
                          << scene.dump();
  }
}

TEST_F(DrawAgainstReference, PolygonsAndSlantedWideLinesDifferOnlyAtTheirEdges) {
  std::mt19937 rng(7);
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int round = 0; round < 12; ++round) {
    const Rgba ink{250, 200, 10, 255};
    Json op;
    // Even rounds draw a triangle and odd rounds a line. Rounds 1, 3, 5, 7, 9 and 11 give widths
    // 3, 5, 2, 4, 6 and 3, so each width from 2 to 6 comes up.
    if (round % 2 == 0)
      op = {{"op", "poly"},
            {"pts", {{real(0, 64), real(0, 48)}, {real(0, 64), real(0, 48)}, {real(0, 64), real(0, 48)}}},
            {"fill", rgba(ink)}};
    else
      op = {{"op", "line"},
            {"xy", {real(0, 64), real(0, 48), real(0, 64), real(0, 48)}},
            {"fill", rgba(ink)},
            {"width", 2 + round % 5}};
    const Json scene = {{"w", 64}, {"h", 48}, {"bg", {0, 0, 0, 255}}, {"ops", {op}}};
    const Image ref = reference(tmp, scene);
    ASSERT_FALSE(ref.empty());
    const Image mine = ours(scene);
    const auto a = ink_box(mine, {0, 0, 0, 255}), b = ink_box(ref, {0, 0, 0, 255});
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(a[i], b[i], 1) << op.dump();
    // Allows two differing pixels for each row the reference inked, one for either edge, and two
    // more: ink 10 rows high may differ in 22 pixels. The box check above does not see errors
    // inside the shape; this count does.
    int rows = b[3] - b[1] + 1;
    EXPECT_LE(diff(mine, ref).count, 2 * rows + 2) << op.dump();
  }
}

// Lines whose ends lie so far off that their lengths and a wide line's corners leave the int range
// draw, inside the image, what the reference draws for the same line cut to nearby ends (the
// ends are at whole multiples of the slope's period, so both walks are in step at the image).
TEST_F(DrawAgainstReference, FarOffLinesDrawLikeTheSameLineWithNearEnds) {
  // An end at 2^30 still fits an int, but the distance of 2^31 from one such end to the other does
  // not. The cases with 5e9 are out of range at the ends already.
  constexpr double far = 1 << 30;  // where coordinates saturate
  struct Case {
    const char* what;
    double far_xy[4], near_xy[4];
    int width;
  };
  // Each near pair lies on the same line as its far pair. The falling diagonal keeps x + y = 15 at
  // every end (-49 + 64), and the steep line keeps x = y / 2 + 3 (-64 / 2 + 3 = -29). A new case
  // must hold to this, or the two pictures show different lines.
  const Case cases[] = {
      {"diagonal", {-5e9, -5e9, 5e9, 5e9}, {-64, -64, 64, 64}, 1},
      {"wide diagonal", {-5e9, -5e9, 5e9, 5e9}, {-64, -64, 64, 64}, 3},
      {"falling diagonal", {-far + 15, far, far, -far + 15}, {-49, 64, 64, -49}, 4},
      {"half slope", {-far, -far / 2, far, far / 2}, {-64, -32, 64, 32}, 1},
      {"wide half slope", {-far, -far / 2, far, far / 2}, {-64, -32, 64, 32}, 5},
      {"steep", {-far / 2 + 3, -far, far / 2 + 3, far}, {-29, -64, 35, 64}, 1},
      {"vertical", {7, -5e9, 7, 5e9}, {7, -64, 7, 64}, 1},
      {"wide vertical", {7, -5e9, 7, 5e9}, {7, -64, 7, 64}, 6},
  };
  const Rgba ink{250, 200, 10, 255};
  for (const auto& c : cases) {
    auto scene = [&](const double* xy) {
      Json op = {
          {"op", "line"}, {"xy", {xy[0], xy[1], xy[2], xy[3]}}, {"fill", rgba(ink)}, {"width", c.width}};
      return Json{{"w", 16}, {"h", 16}, {"bg", {0, 0, 0, 255}}, {"ops", {op}}};
    };
    const Image ref = reference(tmp, scene(c.near_xy));
    ASSERT_FALSE(ref.empty());
    const Image mine = ours(scene(c.far_xy));
    const auto a = ink_box(mine, {0, 0, 0, 255}), b = ink_box(ref, {0, 0, 0, 255});
    // If neither side drew anything, both boxes would be equally inside out and the checks below
    // would pass without having compared a line.
    ASSERT_GE(b[2], 0) << c.what << ": the reference drew nothing";
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(a[i], b[i], c.width > 1 ? 1 : 0) << c.what;
    // A line of width 1 must match exactly. A wider one may differ in 34 pixels: two for each of
    // the 16 rows, and two more.
    EXPECT_LE(diff(mine, ref).count, c.width > 1 ? 2 * 16 + 2 : 0) << c.what;
  }
}

TEST_F(DrawAgainstReference, EllipseOutlinesKeepTheReferenceBox) {
  const Rgba white{255, 255, 255, 200};
  // The boxes cover a circle cut by the left border, one wholly inside, one with fractional
  // corners, a large ellipse of which only a part shows, and one so small that widths 5 and 30
  // exceed it.
  const Json boxes =
      Json::array({Json{-128, 0, 128, 256}, Json{128, 0, 384, 256}, Json{10.5, 3.2, 90.7, 60.1},
                   Json{-120, 0, 960, 1080}, Json{50, 20, 52, 22}});
  for (const auto& box : boxes) {
    for (int width : {1, 5, 30}) {
      const Json scene = {
          {"w", 400},
          {"h", 260},
          {"bg", {0, 0, 0, 0}},
          {"ops", {{{"op", "ellipse"}, {"xy", box}, {"outline", rgba(white)}, {"width", width}}}}};
      const Image ref = reference(tmp, scene);
      ASSERT_FALSE(ref.empty());
      const Image mine = ours(scene);
      const auto a = ink_box(mine, {0, 0, 0, 0}), b = ink_box(ref, {0, 0, 0, 0});
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], 1) << box.dump() << " width " << width << " side " << i;
      // The ring itself lies within a pixel of the reference's everywhere.
      EXPECT_EQ(strays(mine, ref), 0) << box.dump() << " width " << width;
      // Both directions are needed. The check above finds ink of ours where the reference has
      // none, but a picture of ours with gaps, or with nothing at all, would pass it; this one
      // finds the gaps.
      EXPECT_EQ(strays(ref, mine), 0) << box.dump() << " width " << width;
    }
  }
}

TEST_F(DrawAgainstReference, TextBoxesAgreeWithTheReferenceFont) {
  const auto font_file = fs::path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  if (!fs::exists(font_file)) GTEST_SKIP() << "DejaVuSans-Bold.ttf is not installed";
  const std::vector<std::string> texts = {"1,1", "Ag", "12,34", "Pixelmap 1", "1920 x 1080 px", "é ü"};
  const std::vector<int> sizes = {9, 14, 28, 87, 135};
  // Because `q` is an array from the start, push_back({t, s}) appends a two-item array, which the
  // script unpacks as its text and size.
  Json q = Json::array();
  for (const auto& t : texts)
    for (int s : sizes)
      q.push_back({t, s});
  { std::ofstream(tmp / "q.json") << q.dump(); }
  const std::string py =
      "import json,sys\nfrom PIL import ImageFont, ImageDraw, Image\n"
      "d = ImageDraw.Draw(Image.new('RGBA', (1, 1)))\nout = []\n"
      "for t, s in json.load(open(sys.argv[1])):\n"
      "    f = ImageFont.truetype('" +
      font_file.string() +
      "', s)\n"
      "    out.append([list(d.textbbox((0, 0), t, font=f)),"
      " list(d.multiline_textbbox((0, 0), t + '\\nLabel', font=f, align='center', spacing=4))])\n"
      "print(json.dumps(out))\n";
  { std::ofstream(tmp / "q.py") << py; }
  const Json got = Json::parse(
      run(std::string(kPython) + " " + (tmp / "q.py").string() + " " + (tmp / "q.json").string()));
  // The script prints one entry per question in the order of `q`, so these loops must nest as the
  // ones that filled it do, with `i` moving on once per text and size.
  size_t i = 0;
  for (const auto& t : texts)
    for (int s : sizes) {
      const auto f = raster::Font::from_file(font_file, s);
      ASSERT_TRUE(f);
      const auto b = f->bbox(t);
      const auto m = f->multiline_bbox(t + "\nLabel", raster::TextAlign::Center, 4);
      const auto& rb = got[i][0];
      const auto& rm = got[i][1];
      // The room grows with the font size: 1.225 pixels at size 9 and 4.375 at size 135.
      const double tol = 1 + s / 40.0;
      EXPECT_NEAR(b.left, rb[0].get<double>(), tol) << t << " @" << s;
      EXPECT_NEAR(b.top, rb[1].get<double>(), tol) << t << " @" << s;
      EXPECT_NEAR(b.right, rb[2].get<double>(), tol) << t << " @" << s;
      EXPECT_NEAR(b.bottom, rb[3].get<double>(), tol) << t << " @" << s;
      EXPECT_NEAR(m.left, rm[0].get<double>(), tol) << t << " multi @" << s;
      EXPECT_NEAR(m.top, rm[1].get<double>(), tol) << t << " multi @" << s;
      EXPECT_NEAR(m.right, rm[2].get<double>(), tol) << t << " multi @" << s;
      EXPECT_NEAR(m.bottom, rm[3].get<double>(), tol) << t << " multi @" << s;
      ++i;
    }
}

}  // namespace

// ---- Rules of our own beyond the reference -------------------------------------------------------

TEST(Draw, BoxesThatEndBeforeTheyStartDrawNothing) {
  Image img(8, 8, 1, 2, 3, 255);
  const Image before = img;
  Draw d(img);
  // The right side is only one less than the left, the narrowest way for a box to be reversed. The
  // next call reverses top and bottom instead, and the ellipse is reversed from side to side.
  d.rectangle(5, 2, 4, 6, Rgba{255, 0, 0, 255}, Rgba{0, 255, 0, 255}, 1);
  d.rectangle(2, 5, 6, 4, Rgba{255, 0, 0, 255}, std::nullopt);
  d.ellipse(6, 1, 2, 5, std::nullopt, Rgba{255, 0, 0, 255}, 1);
  EXPECT_EQ(img.rgba, before.rgba);
}

TEST(Draw, AnOutlineThickerThanHalfItsBoxFillsTheBoxAndNeverLeavesIt) {
  Image img(12, 12, 0, 0, 0, 255);
  Draw d(img);
  // The box covers 5 x 3 pixels, so an outline of 10 laid inward from one side would run out past
  // the opposite side if it were not held to the box.
  d.rectangle(2, 3, 6, 5, std::nullopt, Rgba{255, 255, 255, 255}, 10);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(img.pixel(x, y)[0], (x >= 2 && x <= 6 && y >= 3 && y <= 5) ? 255 : 0) << x << "," << y;
}

TEST(Draw, ShapesFarOutsideTheImageAreClipped) {
  Image img(4, 4, 0, 0, 0, 0);
  Draw d(img);
  d.rectangle(-1e12, -1e12, 1e12, 1e12, Rgba{9, 9, 9, 9}, std::nullopt);
  d.line(-5e9, 2, 5e9, 2, Rgba{1, 2, 3, 4}, 3);
  d.line(-5e9, -5e9, 5e9, 5e9, Rgba{1, 2, 3, 4}, 1);
  const raster::PointF far_triangle[] = {{-5e9, -5e9}, {5e9, -5e9}, {0, 5e9}};
  d.polygon(far_triangle, Rgba{7, 7, 7, 7});
  d.ellipse(-1e9, -1e9, 1e9, 1e9, std::nullopt, Rgba{5, 5, 5, 5}, 2);
  // The triangle covers the whole image and is drawn after the rectangle and the lines, so its 7
  // replaces theirs. The ellipse that follows is a ring 2 pixels wide with a radius of 1e9, far
  // from these pixels; a 5 here would mean it had been drawn in the wrong place.
  EXPECT_EQ(img.pixel(0, 0)[0], 7);
  EXPECT_EQ(img.pixel(3, 2)[3], 7);
}

TEST(Draw, CompositeLeavesTransparentOverlayPixelsAndOpaqueOnesReplace) {
  Image dst(3, 1, 10, 20, 30, 255);
  // Pixel 0 is left as the constructor makes it, and the test counts on that being fully
  // transparent.
  Image src(3, 1);
  src.pixel(1, 0)[0] = 200, src.pixel(1, 0)[3] = 255;
  src.pixel(2, 0)[2] = 255, src.pixel(2, 0)[3] = 128;
  raster::alpha_composite(dst, src);
  EXPECT_EQ(
      (std::vector<int>{dst.pixel(0, 0)[0], dst.pixel(0, 0)[1], dst.pixel(0, 0)[2], dst.pixel(0, 0)[3]}),
      (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(dst.pixel(1, 0)[0], 200);
  EXPECT_EQ(dst.pixel(2, 0)[3], 255);
  // Blue 255 at alpha 128 over 30 gives (32640 + 3810) / 255, about 142.9; the tolerance of 1
  // leaves room for integer rounding.
  EXPECT_NEAR(dst.pixel(2, 0)[2], (255 * 128 + 30 * 127) / 255.0, 1);
}

namespace {

// Source-over of one straight-alpha pixel, in the integers of the common imaging libraries.
void over_one(std::uint8_t* d, const std::uint8_t* s) {
  const unsigned sa = s[3];
  // This return also guards the division below: a clear source over a clear destination would make
  // outa255 zero.
  if (sa == 0) return;
  if (sa == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  // Divides by 255 with shifts alone; the callers add the half that makes it round to nearest. For
  // 65025 + 128 = 65153 it gives (254 + 65153) >> 8 = 255.
  auto div255 = [](unsigned a) { return ((a >> 8) + a) >> 8; };
  const unsigned outa255 = sa * 255 + d[3] * (255 - sa);
  // The two weights carry 7 extra bits and sum to 255 * 128 = 32640. With sa = 128 over an opaque
  // pixel they are 16384 and 16256, and 255 over 30 comes out as 143. The largest product, 254 *
  // 255 * 255 * 128, is about 2.1e9 and fits 32 unsigned bits.
  const unsigned coef1 = sa * 255 * 255 * 128 / outa255, coef2 = 255 * 128 - coef1;
  for (int i = 0; i < 3; ++i)
    d[i] = static_cast<std::uint8_t>(div255(s[i] * coef1 + d[i] * coef2 + (0x80u << 7)) >> 7);
  d[3] = static_cast<std::uint8_t>(div255(outa255 + 0x80));
}

}  // namespace

// Rows of overlay with transparent runs of every length up to beyond a vector step, at every offset,
// between pixels of every kind (opaque, translucent, alpha 1), over opaque and translucent pixels:
// composited in one call they give what source-over of each pixel alone gives.
TEST(Draw, CompositeOfSparseRowsEqualsSourceOverOfEachPixel) {
  std::mt19937 rng(11);
  // The widths lie on and to either side of 8 and 16, and beyond, so rows end both with and
  // without a remainder after whole blocks of those lengths.
  for (int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 64, 67}) {
    Image dst(width, 24), src(width, 24);
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < width; ++x) {
        for (int k = 0; k < 4; ++k)
          dst.pixel(x, y)[k] = static_cast<std::uint8_t>(rng());
        if (rng() % 2) dst.pixel(x, y)[3] = 255;
        // Row y: one pixel in (y % 12 + 1) carries ink, the rest are fully transparent.
        if ((x + y) % (y % 12 + 1) != 0) continue;
        // The random fourth choice can be 0, which gives a fully transparent pixel that still has
        // a colour; it must leave the destination as it was.
        const std::uint8_t alphas[] = {255, 1, 128, static_cast<std::uint8_t>(rng())};
        for (int k = 0; k < 3; ++k)
          src.pixel(x, y)[k] = static_cast<std::uint8_t>(rng());
        src.pixel(x, y)[3] = alphas[rng() % 4];
      }
    Image expect = dst;
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < width; ++x)
        over_one(expect.pixel(x, y), src.pixel(x, y));
    raster::alpha_composite(dst, src);
    EXPECT_EQ(dst.rgba, expect.rgba) << "width " << width;
  }
}

// Every source colour value at every alpha over every value of an opaque pixel, in rows long enough for
// the vector steps, with translucent pixels among the opaque ones every so often: the bytes of
// source-over pixel by pixel.
TEST(Draw, CompositeOverOpaquePixelsEqualsSourceOverOfEachPixel) {
  Image dst(256, 256 * 4), src(256, 256 * 4);
  for (int d = 0; d < 256; d += 4) {
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < 256; ++x) {
        // The 1024 rows are four blocks of 256: the row within a block is the source alpha, and
        // the block adds 0 to 3 to `d`. At d = 8, row 513 has sa = 1 and dv = 10. With `d` in
        // steps of 4, all 256 destination values are met.
        const int sa = y % 256, dv = (d + y / 256) % 256;
        const std::uint8_t s_px[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - x),
                                      static_cast<std::uint8_t>(x ^ 0x5a), static_cast<std::uint8_t>(sa)};
        const std::uint8_t d_px[4] = {static_cast<std::uint8_t>(dv), static_cast<std::uint8_t>(255 - dv),
                                      static_cast<std::uint8_t>(dv ^ 0xa5),
                                      static_cast<std::uint8_t>((x * 7 + y) % 61 == 0 ? 200 : 255)};
        std::memcpy(src.pixel(x, y), s_px, 4);
        std::memcpy(dst.pixel(x, y), d_px, 4);
      }
    Image expect = dst;
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < 256; ++x)
        over_one(expect.pixel(x, y), src.pixel(x, y));
    raster::alpha_composite(dst, src);
    ASSERT_EQ(dst.rgba, expect.rgba) << "destination values from " << d;
  }
}

// Composite-and-clear lays a part of an overlay on as alpha_composite does and leaves exactly that
// part clear, the pixels of it that fall off the destination too; the rest of the overlay is kept.
TEST(Draw, CompositeAndClearLaysOnThePartAndClearsIt) {
  std::mt19937 rng(5);
  struct Case {
    raster::PixelBox box;
    int dx, dy;
  };
  // Box bounds are inclusive, so {0, 0, 40, 12} is the whole 41 x 13 overlay. The destination has
  // only 12 rows, so with no offset the overlay's last row already falls off it and must be
  // cleared all the same. The last two boxes reach beyond the overlay itself.
  for (const Case& c : {Case{{0, 0, 40, 12}, 0, 0}, Case{{3, 2, 37, 9}, 5, -1}, Case{{0, 0, 40, 12}, -7, 3},
                        Case{{10, 4, 60, 30}, 20, 0}, Case{{-5, -5, 8, 8}, 0, 0}}) {
    Image dst(50, 12), src(41, 13);
    for (auto& b : dst.rgba)
      b = static_cast<std::uint8_t>(rng());
    // Runs of eight transparent pixels, the last of them not black, between runs of ink.
    for (std::size_t i = 0; i < src.rgba.size(); ++i) {
      // Pixels repeat in groups of 13: seven all zero, one with colour but alpha 0, then five
      // random. As 41 = 3 * 13 + 2, the pattern moves by two pixels from row to row.
      const std::size_t p = i / 4 % 13;
      src.rgba[i] = p < 7 || (p == 7 && i % 4 == 3) ? 0 : static_cast<std::uint8_t>(rng());
    }
    Image expect_dst = dst, expect_src = src;
    // The expected picture comes from alpha_composite itself, so this test shows that the two
    // functions agree; the blending is checked by the per-pixel tests above.
    raster::alpha_composite(expect_dst, src, c.box, c.dx, c.dy);
    for (int y = std::max(0, c.box.y0); y <= std::min(src.height - 1, c.box.y1); ++y)
      for (int x = std::max(0, c.box.x0); x <= std::min(src.width - 1, c.box.x1); ++x)
        std::memset(expect_src.pixel(x, y), 0, 4);
    raster::alpha_composite_and_clear(dst, src, c.box, c.dx, c.dy);
    EXPECT_EQ(dst.rgba, expect_dst.rgba) << c.dx << "," << c.dy;
    EXPECT_EQ(src.rgba, expect_src.rgba) << c.dx << "," << c.dy;
  }
}

// An overlay of thin lines is mostly long runs of nothing: runs of 15 to 33 clear pixels, each ended
// by one pixel of ink or by one transparent pixel that is not black, at every offset from the row's
// start. The ink is laid on, the coloured transparent pixel is cleared too, nothing in a run is missed.
TEST(Draw, CompositeAndClearFindsTheOnePixelAtTheEndOfALongClearRun) {
  std::mt19937 rng(9);
  for (const int run : {15, 16, 17, 31, 32, 33}) {
    for (const bool ink : {true, false}) {
      for (int offset = 0; offset < 16; ++offset) {
        Image dst(120, 3), src(120, 3);
        for (auto& b : dst.rgba)
          b = static_cast<std::uint8_t>(rng());
        for (int y = 0; y < src.height; ++y)
          for (int x = offset + run; x < src.width; x += run + 1) {
            // With run 15 and offset 3 the marked pixels are x = 18, 34, 50 and so on, with 15
            // clear pixels between them.
            std::uint8_t* p = src.pixel(x, y);
            // The colour bytes are all nonzero, red through the | 1, so even with alpha 0 the
            // pixel is not blank. In that case over_one leaves the destination unchanged.
            p[0] = static_cast<std::uint8_t>(rng() | 1), p[1] = 7, p[2] = 9;
            p[3] = ink ? static_cast<std::uint8_t>(rng() % 255 + 1) : 0;
          }
        const raster::PixelBox box{0, 0, src.width - 1, src.height - 1};
        Image expect_dst = dst;
        for (int y = 0; y < dst.height; ++y)
          for (int x = 0; x < dst.width; ++x)
            over_one(expect_dst.pixel(x, y), src.pixel(x, y));
        raster::alpha_composite_and_clear(dst, src, box, 0, 0);
        EXPECT_EQ(dst.rgba, expect_dst.rgba) << "run " << run << " offset " << offset << " ink " << ink;
        // The destination cannot show whether a coloured pixel of alpha 0 was cleared, so every
        // byte of the overlay is looked at.
        EXPECT_TRUE(std::all_of(src.rgba.begin(), src.rgba.end(), [](std::uint8_t b) { return b == 0; }))
            << "run " << run << " offset " << offset << " ink " << ink;
      }
    }
  }
}

TEST(Text, AFontWithoutFaceMeasuresAndDrawsNothing) {
  // Each of the three lookups must answer with a null pointer. One that fell back to some other
  // installed font would fail here.
  const auto f = raster::Font::from_file("/nonexistent/font.ttf", 12);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(raster::Font::from_file_name("no-such-font-file.ttf", 12), nullptr);
  EXPECT_EQ(raster::Font::from_family("No Such Family Qor", true, 12), nullptr);
}

TEST(Text, BareFileNamesAreFoundInTheSystemFontFolders) {
  if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")) GTEST_SKIP() << "no DejaVu fonts";
  const auto f = raster::Font::from_file_name("DejaVuSans-Bold.ttf", 20);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->file().filename(), "DejaVuSans-Bold.ttf");
  // Asking for the family with `true` must lead to the same bold file as asking for it by name.
  const auto g = raster::Font::from_family("DejaVu Sans", true, 20);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->file().filename(), "DejaVuSans-Bold.ttf");
}
