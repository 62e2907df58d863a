// The preview's logo, placeholder and text against the encoder's render of the same settings, and
// logo files that cannot be used.
#include "qorgenerator/preview/preview_overlays.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/preview/preview_render.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/temp_dir.h"
#include "raster/draw.h"
#include "raster/tests/pil_reference.h"

namespace qorgenerator {
namespace {

using testing::pixel;
using testing::rgb_frames;
using testing::run_ok;
using qor::test::TempDir;

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  void add(int x, int y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  bool empty() const { return x1 < 0; }
};

// Pixels where `pred(r, g, b)` holds.
template <class P>
Box box_of(const raster::Image& img, P pred) {
  Box b;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const auto* p = img.pixel(x, y);
      if (pred(p[0], p[1], p[2])) b.add(x, y);
    }
  return b;
}
template <class P>
Box box_of(const std::string& rgb, int w, int h, P pred) {
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto p = pixel(rgb, w, x, y);
      if (pred(p.r, p.g, p.b)) b.add(x, y);
    }
  return b;
}

raster::Image black(int w, int h) {
  return raster::Image(w, h, 0, 0, 0, 255);
}

TEST(Overlays, NothingAskedLeavesTheFrame) {
  raster::Image in(16, 8, 10, 20, 30, 255);
  PreviewOverlays o;
  o.logo_mode = "none";
  EXPECT_EQ(compose_preview_overlays(in, o).rgba, in.rgba);
}

TEST(Overlays, LogoLandsWhereTheEncoderPutsIt) {
  TempDir dir;
  raster::Image red(8, 6, 255, 0, 0, 255);
  ASSERT_TRUE(raster::save_png(dir.file("logo.png"), red));
  struct Case {
    const char* position;
    double scale, opacity, padding;
    std::optional<std::pair<double, double>> xy;
  };
  const Case cases[] = {
      {"bottom_right", 100, 1.0, 4, {}}, {"top_left", 100, 1.0, 4, {}},
      {"top_right", 150, 1.0, 3, {}},    {"bottom_left", 200, 1.0, 5, {}},
      {"center", 100, 1.0, 4, {}},       {"custom_xy", 100, 1.0, 4, {{0.25, 0.75}}},
      {"bottom_right", 100, 0.5, 4, {}}, {"custom_xy", 100, 1.0, 4, {}},
  };
  for (const Case& c : cases) {
    PatternCommandOptions p;
    p.codec = "png";
    p.logo.mode = "custom";
    p.logo.path = dir.file("logo.png");
    p.logo.scale_pct = c.scale;
    p.logo.opacity = c.opacity;
    p.logo.padding = c.padding;
    p.logo.position = c.position;
    p.logo.custom_xy = c.xy;
    run_ok(build_pattern_command("ffmpeg", dir.file("enc.png"), "solid_black", 64, 48, 25, 0.04, p).cmd);
    const std::string enc = rgb_frames({"-i", dir.file("enc.png")});

    PreviewOverlays o;
    o.logo_mode = "custom";
    o.logo_path = dir.file("logo.png");
    o.logo_scale_pct = c.scale;
    o.logo_opacity = c.opacity;
    o.logo_padding = c.padding;
    o.logo_position = c.position;
    o.logo_custom_xy = c.xy;
    const raster::Image pre = compose_preview_overlays(black(64, 48), o);
    auto reddish = [](int r, int g, int b) { return r > 60 && g < 40 && b < 40; };
    const Box be = box_of(enc, 64, 48, reddish), bp = box_of(pre, reddish);
    ASSERT_FALSE(bp.empty()) << c.position;
    EXPECT_NEAR(bp.x0, be.x0, 1) << c.position << " " << c.scale;
    EXPECT_NEAR(bp.y0, be.y0, 1) << c.position;
    EXPECT_NEAR(bp.x1, be.x1, 1) << c.position;
    EXPECT_NEAR(bp.y1, be.y1, 1) << c.position;
    const int cx = (bp.x0 + bp.x1) / 2, cy = (bp.y0 + bp.y1) / 2;
    EXPECT_NEAR(pre.pixel(cx, cy)[0], pixel(enc, 64, cx, cy).r, 4) << c.position << " opacity " << c.opacity;
  }
}

// A JPEG logo that Pillow writes with an EXIF orientation stands in the preview as the encoder's
// decoder turns it in the clip: its red and its green half land where the clip has them.
TEST(Overlays, AJpegLogoStandsAsInTheClip) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  TempDir dir;
  ASSERT_EQ(raster::testing::run(std::string(raster::testing::kPython) + " -c '"
                                 "from PIL import Image\n"
                                 "src = Image.new(\"RGB\", (16, 8), (255, 0, 0)); src.paste((0, 255, 0), (8, 0, 16, 8))\n"
                                 "for o in (1, 3, 6, 8):\n"
                                 "    ex = Image.Exif(); ex[0x0112] = o\n"
                                 "    src.save(\"" + dir.str() + "/o%d.jpg\" % o, quality=100, subsampling=0, exif=ex)\n"
                                 "print(\"ok\")'"),
            "ok\n");
  for (int o : {1, 3, 6, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string logo = dir.file("o" + std::to_string(o) + ".jpg");
    PatternCommandOptions p;
    p.codec = "png";
    p.logo.mode = "custom";
    p.logo.path = logo;
    p.logo.padding = 4;
    run_ok(build_pattern_command("ffmpeg", dir.file("enc.png"), "solid_black", 64, 48, 25, 0.04, p).cmd);
    const std::string enc = rgb_frames({"-i", dir.file("enc.png")});
    PreviewOverlays ov;
    ov.logo_mode = "custom";
    ov.logo_path = logo;
    ov.logo_padding = 4;
    const raster::Image pre = compose_preview_overlays(black(64, 48), ov);
    const auto red = [](int r, int g, int b) { return r > 128 && g < 100 && b < 100; };
    const auto green = [](int r, int g, int b) { return g > 128 && r < 100 && b < 100; };
    for (const auto& pred : {std::function<bool(int, int, int)>(red), std::function<bool(int, int, int)>(green)}) {
      const Box be = box_of(enc, 64, 48, pred), bp = box_of(pre, pred);
      ASSERT_FALSE(be.empty());
      EXPECT_NEAR(bp.x0, be.x0, 1);
      EXPECT_NEAR(bp.y0, be.y0, 1);
      EXPECT_NEAR(bp.x1, be.x1, 1);
      EXPECT_NEAR(bp.y1, be.y1, 1);
    }
    // Sideways ones stand 8 wide and 16 tall.
    const Box whole = box_of(pre, [](int r, int g, int) { return r > 128 || g > 128; });
    EXPECT_EQ(whole.x1 - whole.x0 + 1, o >= 5 ? 8 : 16);
  }
}

TEST(Overlays, TimerTextAndOutlineLieOverTheLogoAsInTheClip) {
  // A red logo over the whole middle of a Timer card: the clip draws the card's white text and the
  // frame outline over it, and so does the preview laid out as the page lays it (the pattern's
  // picture, the logo, then what the clip draws over the logo).
  TempDir dir;
  constexpr int w = 240, h = 135;
  ASSERT_TRUE(raster::save_png(dir.file("logo.png"), raster::Image(200, 120, 255, 0, 0, 255)));
  const PatternOptions opts{{"text", "HH"}, {"text_size_pct", 40}, {"tc_thickness", 0},
                            {"outline", true}, {"outline_color", "#00ff00"}};
  PatternCommandOptions p;
  p.codec = "png";
  p.pattern_opts = opts;
  p.logo.mode = "custom";
  p.logo.path = dir.file("logo.png");
  p.logo.position = "center";
  run_ok(build_pattern_command("ffmpeg", dir.file("enc.png"), PATTERN_TEXT_TIMECODE, w, h, 25, 0.04, p).cmd);
  const std::string enc = rgb_frames({"-i", dir.file("enc.png")});

  PreviewOverlays o;
  o.logo_mode = "custom";
  o.logo_path = dir.file("logo.png");
  o.logo_position = "center";
  o.above_logo = [&](raster::Image& img) { draw_pattern_preview_top(img, PATTERN_TEXT_TIMECODE, 0, 25, opts); };
  const raster::Image pre =
      compose_preview_overlays(render_pattern_preview_base(PATTERN_TEXT_TIMECODE, w, h, 0, 25, opts), o);
  // Inside the logo's rectangle (20..219 x 7..126): white text pixels in both, and the same count
  // give or take the edges of the glyphs.
  auto white = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
  int in_clip = 0, in_preview = 0;
  for (int y = 10; y < 124; ++y)
    for (int x = 24; x < 216; ++x) {
      const auto e = pixel(enc, w, x, y);
      in_clip += white(e.r, e.g, e.b);
      const auto* q = pre.pixel(x, y);
      in_preview += white(q[0], q[1], q[2]);
    }
  EXPECT_GT(in_clip, 500);
  EXPECT_NEAR(in_preview, in_clip, in_clip / 5);
  // The outline at the edges lies over the logo, which reaches within 7 pixels of them.
  EXPECT_EQ(pixel(enc, w, 120, 1).g, 255);
  EXPECT_EQ(pre.pixel(120, 1)[1], 255);
  // Without a logo the two steps give the one-step frame.
  PreviewOverlays none;
  none.logo_mode = "none";
  none.above_logo = o.above_logo;
  EXPECT_EQ(compose_preview_overlays(render_pattern_preview_base(PATTERN_TEXT_TIMECODE, w, h, 0, 25, opts), none).rgba,
            render_pattern_preview_pil(PATTERN_TEXT_TIMECODE, w, h, 0, 25, opts).rgba);
}

TEST(Overlays, PlaceholderSquareAtTheLogosPlace) {
  PreviewOverlays o;
  o.logo_mode = "custom";
  o.logo_path = "/nonexistent/logo.png";
  o.logo_position = "top_left";
  o.logo_padding = 10;
  const raster::Image out = compose_preview_overlays(black(200, 100), o);
  auto accent = [](int r, int g, int b) { return r < 30 && g > 200 && b > 90 && b < 140; };
  const Box b = box_of(out, accent);
  // box = 16 % of the shorter side = 16; the 2-pixel outline spans (10,10)-(26,26); the word
  // "LOGO" starts 4 pixels in and runs past the square's right edge.
  EXPECT_EQ(b.x0, 10);
  EXPECT_EQ(b.y0, 10);
  EXPECT_NEAR(b.y1, 26, 1);
  const auto* right_edge = out.pixel(25, 12);
  EXPECT_TRUE(accent(right_edge[0], right_edge[1], right_edge[2]) ||
              accent(out.pixel(26, 12)[0], out.pixel(26, 12)[1], out.pixel(26, 12)[2]));
  // Unknown modes and a missing default logo draw it too; "none" does not; a tiny frame has box 4.
  for (const char* mode : {"default", "weird"}) {
    o.logo_mode = mode;
    EXPECT_FALSE(box_of(compose_preview_overlays(black(200, 100), o), accent).empty()) << mode;
  }
  o.logo_mode = "none";
  EXPECT_TRUE(box_of(compose_preview_overlays(black(200, 100), o), accent).empty());
  o.logo_mode = "custom";
  o.logo_padding = 0;  // pad never below 1
  const Box tiny = box_of(compose_preview_overlays(black(20, 20), o), accent);
  EXPECT_EQ(tiny.x0, 1);
}

TEST(Overlays, UnusableLogoFilesAreNamedDecodedOnceAndNeverCrash) {
  TempDir dir;
  std::ofstream(dir.file("text.png")) << "not an image";
  // A real 20000 x 20000 one-bit PNG (a few kilobytes), made by Python's zlib.
  run_ok({"python3", "-c",
          "import zlib,struct,sys\n"
          "def ch(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
          "row=b'\\0'*2501\n"
          "z=zlib.compressobj()\n"
          "data=b''.join(z.compress(row) for _ in range(20000))+z.flush()\n"
          "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+ch(b'IHDR',struct.pack('>IIBBBBB',20000,"
          "20000,1,0,0,0,0))"
          "+ch(b'IDAT',data)+ch(b'IEND',b''))\n",
          dir.file("huge.png")});
  raster::Image red(8, 8, 255, 0, 0, 255);
  ASSERT_TRUE(raster::save_png(dir.file("ok.png"), red));
  {
    // The good file cut short in its image data.
    std::ifstream in(dir.file("ok.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir.file("damaged.png"), std::ios::binary) << bytes.substr(0, bytes.size() - 30);
  }
  struct Case {
    const char* file;
    double scale;
    const char* says;
  };
  const Case cases[] = {
      {"text.png", 100, "is not a PNG or JPEG image"},
      {"huge.png", 100, "20000 x 20000 px, more than the 178956970 pixels"},
      {"damaged.png", 100, "is damaged"},
      {"ok.png", 1e9, "more than 16384 px a side"},
  };
  auto accent = [](int r, int g, int b) { return r < 30 && g > 200 && b > 90 && b < 140; };
  for (const Case& c : cases) {
    PreviewOverlays o;
    o.logo_mode = "custom";
    o.logo_path = dir.file(c.file);
    o.logo_scale_pct = c.scale;
    o.logo_position = "center";
    o.text_str = "T";
    std::string message;
    const long long before = logo_decodes();
    raster::Image out;
    for (int frame = 0; frame < 10; ++frame)
      out = compose_preview_overlays(black(64, 64), o, &message);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_TRUE(box_of(out, accent).empty()) << c.file;  // no placeholder in its place
    EXPECT_FALSE(box_of(out, [](int r, int, int) { return r > 128; }).empty()) << "text still drawn";
    EXPECT_LE(logo_decodes() - before, 1) << c.file;
  }
  // A good logo is decoded once for many frames, and again once the file changes.
  ASSERT_TRUE(raster::save_png(dir.file("good.png"), red));
  PreviewOverlays o;
  o.logo_mode = "custom";
  o.logo_path = dir.file("good.png");
  o.logo_position = "center";
  const long long before = logo_decodes();
  for (int frame = 0; frame < 20; ++frame)
    compose_preview_overlays(black(64, 64), o);
  EXPECT_EQ(logo_decodes() - before, 1);
  raster::Image blue(9, 9, 0, 0, 255, 255);
  ASSERT_TRUE(raster::save_png(dir.file("good.png"), blue));
  const raster::Image out = compose_preview_overlays(black(64, 64), o);
  EXPECT_EQ(logo_decodes() - before, 2);
  EXPECT_GT(out.pixel(32, 32)[2], 200);
}

TEST(Overlays, TextLandsWhereTheEncoderPutsIt) {
  TempDir dir;
  const auto font = _default_font_path();
  ASSERT_TRUE(font);
  for (const char* position : {"bottom_left", "top_right", "center", "custom_xy"}) {
    TextOverlay t;
    t.text = "Sync 42";
    t.fontfile = *font;
    t.fontsize = 20;
    t.stroke_width = 0;
    t.position = std::string(position) == "custom_xy" ? "bottom_left" : position;
    t.padding = 6;
    PatternCommandOptions p;
    p.codec = "png";
    p.text_overlays = {t};
    run_ok(build_pattern_command("ffmpeg", dir.file("t.png"), "solid_black", 160, 90, 25, 0.04, p).cmd);
    const std::string enc = rgb_frames({"-i", dir.file("t.png")});

    PreviewOverlays o;
    o.logo_mode = "none";
    o.text_str = t.text;
    o.text_font_path = *font;
    o.text_size = 20;
    o.text_padding = 6;
    o.text_position = std::string(position);
    const raster::Image pre = compose_preview_overlays(black(160, 90), o);
    auto lit = [](int r, int g, int b) { return r + g + b > 300; };
    const Box be = box_of(enc, 160, 90, lit), bp = box_of(pre, lit);
    ASSERT_FALSE(be.empty());
    EXPECT_NEAR(bp.x0, be.x0, 1) << position;
    EXPECT_NEAR(bp.y0, be.y0, 1) << position;
    EXPECT_NEAR(bp.x1, be.x1, 1) << position;
    EXPECT_NEAR(bp.y1, be.y1, 1) << position;
  }
  // An outline of nearest(thickness x scale) pixels widens the ink; 0.5 rounds to none.
  PreviewOverlays o;
  o.logo_mode = "none";
  o.text_str = "X";
  o.text_size = 20;
  o.text_color = "#ff0000";
  o.text_position = "center";
  // On white, so the black outline shows.
  const raster::Image white(80, 80, 255, 255, 255, 255);
  auto any = [](int r, int g, int b) { return r + g + b < 3 * 255; };
  const Box plain = box_of(compose_preview_overlays(white, o), any);
  o.text_thickness = 0.5;
  const Box half = box_of(compose_preview_overlays(white, o), any);
  EXPECT_EQ(half.x1 - half.x0, plain.x1 - plain.x0);
  o.text_thickness = 2.5;  // 2 pixels
  const Box two = box_of(compose_preview_overlays(white, o), any);
  EXPECT_NEAR((two.x1 - two.x0) - (plain.x1 - plain.x0), 4, 1);
}

}  // namespace
}  // namespace qorgenerator
