// Logos, the render cache and the canvas composite, export names, the PNG and video writers, batches
// and Auto-Export. Outside checks: Pillow reads and redraws the PNGs, ffprobe opens the videos, and
// the encoder command is the converter's own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/render/view_render.h"
#include "qorpixelmap/render/tests/export_support.h"
#include "testing/temp_dir.h"
#include "raster/tests/pil_reference.h"
#include "text/json.h"
#include "testing/unprivileged.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;
using raster::testing::run;

std::string py(const std::string& code) {
  return run(std::string(raster::testing::kPython) + " -c '" + code + "' 2>&1");
}

// A logo file of w x h: a red-to-blue ramp, alpha from 255 down the rows.
fs::path logo_file(const fs::path& dir, int w, int h) {
  raster::Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
      p[2] = static_cast<std::uint8_t>(255 - p[0]);
      p[1] = 40;
      p[3] = static_cast<std::uint8_t>(255 - 127 * y / std::max(1, h - 1));
    }
  const fs::path p = dir / ("logo_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
  raster::save_png(p, img);
  return p;
}

LogoSettings custom(const fs::path& p) {
  LogoSettings s;
  s.logo_mode = "custom";
  s.logo_path = p.string();
  return s;
}

// ---- Logos ---------------------------------------------------------------------------------------

TEST(Logo, RectanglesOfTheWorkedExamples) {
  qor::test::TempDir dir;
  struct Case {
    int lw, lh, w, h;
    double scale;
    std::optional<std::int64_t> x, y;
    LogoRect expected;
  };
  const Case cases[] = {
      {1000, 500, 1920, 1080, 0, {}, {}, {1592, 906, 307, 153}},
      {512, 512, 1920, 1080, 0, {}, {}, {1727, 887, 172, 172}},
      {64, 32, 3840, 2160, 0, {}, {}, {3541, 1989, 256, 128}},
      {20, 10, 100, 50, 0, {}, {}, {76, 34, 16, 8}},
      {1000, 500, 1920, 1080, 0.5, 10, {}, {1399, 809, 500, 250}},
      {1000, 500, 1920, 1080, 0.5, 10, 20, {10, 20, 500, 250}},
      {300, 200, 1920, 1080, 1.0, {}, {}, {1599, 859, 300, 200}},
      {3000, 2000, 400, 300, 1.0, -7, 5, {-7, 5, 3000, 2000}},
  };
  for (const Case& c : cases) {
    LogoSettings s = custom(logo_file(dir.path(), c.lw, c.lh));
    s.logo_scale = c.scale;
    s.logo_x = c.x;
    s.logo_y = c.y;
    EXPECT_EQ(_logo_rect_of(s, c.w, c.h), c.expected) << c.lw << "x" << c.lh << " on " << c.w << "x" << c.h;
  }
  EXPECT_DOUBLE_EQ(_auto_logo_scale(1000, 500, 1920, 1080), 0.3072);
  EXPECT_DOUBLE_EQ(_auto_logo_scale(0, 500, 1920, 1080), 1.0);
  EXPECT_DOUBLE_EQ(_auto_logo_scale(10, 10, 1, 1), 0.1);
  EXPECT_DOUBLE_EQ(_auto_logo_scale(100000, 100000, 10, 10), 0.02);
}

TEST(Logo, FilesThatCannotBeUsedShowNoLogoAndSayWhy) {
  qor::test::TempDir dir;
  // A PNG header claiming 50000 x 50000 pixels (a decompression bomb), written by Python.
  const fs::path bomb = dir / "bomb.png";
  py("import struct,zlib; ihdr=struct.pack(\">IIBBBBB\",50000,50000,8,6,0,0,0); "
     "c=lambda t,d: struct.pack(\">I\",len(d))+t+d+struct.pack(\">I\",zlib.crc32(t+d)); "
     "open(\"" +
     bomb.string() +
     "\",\"wb\").write(b\"\\x89PNG\\r\\n\\x1a\\n\"+c(b\"IHDR\",ihdr)+c(b\"IDAT\",zlib.compress(b\"\\0\"*1000)"
     "))");
  ASSERT_TRUE(fs::exists(bomb));
  const fs::path text = dir / "notes.png";
  std::ofstream(text) << "not an image";
  const fs::path truncated = dir / "cut.png";
  {
    const fs::path good = logo_file(dir.path(), 64, 64);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  struct Case {
    fs::path file;
    const char* words;  // in the reason
  };
  const Case cases[] = {{bomb, "too large"},
                        {text, "not a PNG or JPEG"},
                        {dir / "gone.png", "does not exist"},
                        {dir.path(), "not a file"},
                        {truncated, "damaged"}};
  raster::Image img(200, 100, 10, 20, 30, 255);
  const raster::Image before = img;
  const std::string& default_logo = module_paths().DEFAULT_LOGO_PATH;
  const bool has_default = fs::is_regular_file(default_logo);
  for (const Case& c : cases) {
    const auto why = logo_file_problem(c.file);
    ASSERT_TRUE(why) << c.file;
    EXPECT_NE(why->find(c.words), std::string::npos) << *why;
    EXPECT_NE(why->find(c.file.string()), std::string::npos) << *why;
    LogoSettings s = custom(c.file);
    s.logo_mode = "custom";
    // Without a default logo beside the program nothing shows; with one, that one shows instead.
    if (has_default) continue;
    EXPECT_EQ(_logo_rect_of(s, 200, 100), std::nullopt) << c.file;
    _composite_logo(img, s, {0, 0, 50, 50});
    EXPECT_EQ(img.rgba, before.rgba) << c.file;
  }
  // A truncated file has a readable header; its decode fails, nothing is drawn and nothing can be
  // grabbed where it would lie, the default logo or not.
  ASSERT_TRUE(raster::read_image_info(truncated));
  LogoSettings cut = custom(truncated);
  _composite_logo(img, cut, {0, 0, 64, 64});
  EXPECT_EQ(img.rgba, before.rgba);
  EXPECT_EQ(_logo_rect_of(cut, 200, 100), std::nullopt);
  EXPECT_EQ(pm_logo_rect(Pixelmap(Json{{"logo_mode", "custom"}, {"logo_path", truncated.string()}})),
            std::nullopt);
  // The same file made whole again (a new version of it) is usable.
  fs::copy_file(logo_file(dir.path(), 64, 64), truncated, fs::copy_options::overwrite_existing);
  EXPECT_EQ(logo_file_problem(truncated), std::nullopt);
  EXPECT_TRUE(_logo_rect_of(cut, 200, 100).has_value());
  // A missing custom file keeps the user's choice in the document.
  LogoSettings gone = custom(dir / "gone.png");
  EXPECT_EQ(resolve_logo_path(gone), has_default ? std::optional(default_logo) : std::nullopt);
  EXPECT_EQ(gone.logo_mode, "custom");
  LogoSettings none = custom(logo_file(dir.path(), 8, 8));
  none.logo_mode = "none";
  EXPECT_EQ(resolve_logo_path(none), std::nullopt);
  // A pixelmap with such a logo still renders.
  Pixelmap pm(Json{{"logo_mode", "custom"}, {"logo_path", bomb.string()}});
  EXPECT_NO_THROW(render_pixelmap(pm));
}

TEST(Logo, CompositeMatchesPillowsLanczosAndOpacity) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  qor::test::TempDir dir;
  const fs::path logo = logo_file(dir.path(), 300, 150);
  for (double op : {1.0, 0.5, 0.25}) {
    raster::Image img(400, 300, 30, 60, 90, 255);
    LogoSettings s = custom(logo);
    s.logo_opacity = op;
    const auto r = _logo_rect_of(s, 400, 300);
    ASSERT_TRUE(r);
    _composite_logo(img, s, *r);
    const fs::path mine = dir / "mine.png";
    raster::save_png(mine, img);
    const std::string out = py(
        "from PIL import Image; import sys\n"
        "lg=Image.open(\"" +
        logo.string() + "\").convert(\"RGBA\").resize((" + std::to_string(r->w) + "," + std::to_string(r->h) +
        "), Image.LANCZOS)\n"
        "a=lg.getchannel(\"A\").point(lambda v: int(v*" +
        std::to_string(op) +
        "))\n"
        "lg.putalpha(a)\n"
        "base=Image.new(\"RGBA\",(400,300),(30,60,90,255)); base.alpha_composite(lg,(" +
        std::to_string(r->x) + "," + std::to_string(r->y) +
        "))\n"
        "m=Image.open(\"" +
        mine.string() +
        "\").convert(\"RGBA\")\n"
        "d=max(max(abs(p-q) for p,q in zip(x,y)) for x,y in zip(m.getdata(),base.getdata()))\n"
        "print(m.mode, m.size[0], m.size[1], d)");
    std::istringstream in(out);
    std::string mode;
    int w = 0, h = 0, diff = 999;
    in >> mode >> w >> h >> diff;
    EXPECT_EQ(mode, "RGBA") << out;
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_LE(diff, 3) << "opacity " << op;
  }
  // Opacity on straight alpha, truncated: 255 -> 127, 128 -> 64, 1 -> 0 at 0.5.
  raster::Image px(3, 1);
  const std::uint8_t alphas[3] = {255, 128, 1};
  for (int i = 0; i < 3; ++i)
    px.pixel(i, 0)[0] = 200, px.pixel(i, 0)[3] = alphas[i];
  const fs::path three = dir / "three.png";
  raster::save_png(three, px);
  raster::Image clear(3, 1);
  LogoSettings s = custom(three);
  s.logo_opacity = 0.5;
  _composite_logo(clear, s, {0, 0, 3, 1});
  EXPECT_EQ(clear.pixel(0, 0)[3], 127);
  EXPECT_EQ(clear.pixel(1, 0)[3], 64);
  EXPECT_EQ(clear.pixel(2, 0)[3], 0);
}

// JPEG logos that Pillow writes with each EXIF orientation (and one without), drawn at their own size
// on a canvas and on a pixelmap: the PNG export and the preview at 1:1 show each upright, pixel for
// pixel what Pillow's ImageOps.exif_transpose makes of the file, and its rectangle has the upright
// sides; nothing around it is touched.
TEST(Logo, AJpegLogoStandsAsItsExifOrientationSays) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  qor::test::TempDir dir;
  ASSERT_EQ(py("from PIL import Image\n"
               "src = Image.new(\"RGB\", (24, 12))\n"
               "for y in range(12):\n"
               "    for x in range(24):\n"
               "        src.putpixel((x, y), (x * 10, y * 20, 250 - x * 5 - y * 6))\n"
               "for o in range(0, 9):\n"
               "    ex = Image.Exif()\n"
               "    if o: ex[0x0112] = o\n"
               "    src.save(\"" + dir.str() + "/o%d.jpg\" % o, quality=100, subsampling=0, exif=ex)\n"
               "print(\"ok\")"),
            "ok\n");
  // Pillow's verdict on a picture of ours: the largest difference between the part at (x, y) and the
  // upright logo, then the colours at two corners outside it.
  const auto judge = [&](const fs::path& picture, const fs::path& jpg, int x, int y) {
    return py("from PIL import Image, ImageOps\n"
              "up = ImageOps.exif_transpose(Image.open(\"" + jpg.string() + "\")).convert(\"RGBA\")\n"
              "m = Image.open(\"" + picture.string() + "\").convert(\"RGBA\")\n"
              "part = m.crop((" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(x) +
              " + up.size[0], " + std::to_string(y) + " + up.size[1]))\n"
              "d = max(max(abs(p - q) for p, q in zip(a, b)) for a, b in zip(part.getdata(), up.getdata()))\n"
              "print(up.size, d, m.getpixel((0, 0)), m.getpixel((m.size[0] - 1, m.size[1] - 1)))");
  };
  for (int o = 0; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path jpg = dir / ("o" + std::to_string(o) + ".jpg");
    const bool sideways = o >= 5;
    const std::string size = sideways ? "(12, 24)" : "(24, 12)";
    Canvas c(Args{{"name", "Stage"},
                  {"width", 80},
                  {"height", 60},
                  {"bg_color", "#102030"},
                  {"bg_border_px", 0},
                  {"logo_mode", "custom"},
                  {"logo_path", jpg.string()},
                  {"logo_scale", 1.0},
                  {"logo_x", 10},
                  {"logo_y", 5}},
             {});
    ASSERT_EQ(logo_rect(c), (LogoRect{10, 5, sideways ? 12 : 24, sideways ? 24 : 12}));
    const fs::path png = export_canvas(nullptr, c, dir.path(), "png", dir / ("canvas" + std::to_string(o) + ".png"));
    EXPECT_EQ(judge(png, jpg, 10, 5), size + " 0 (16, 32, 48, 255) (16, 32, 48, 255)\n");
    // The preview at 1:1 shows the same picture.
    const raster::Image view = render_canvas_view(c, 1.0, raster::PixelBox{0, 0, 79, 59});
    const fs::path shown = dir / "shown.png";
    ASSERT_TRUE(raster::save_png(shown, view));
    EXPECT_EQ(judge(shown, jpg, 10, 5), size + " 0 (16, 32, 48, 255) (16, 32, 48, 255)\n");
    // A pixelmap's own logo, placed by default in its bottom right corner.
    Pixelmap pm(Json{{"name", "Wall"},
                     {"mode", "custom"},
                     {"custom_w", 64},
                     {"custom_h", 48},
                     {"pattern_mode", "solid"},
                     {"color", "#000000"},
                     {"show_name", false},
                     {"show_resolution", false},
                     {"show_border", false},
                     {"show_center", false},
                     {"show_numbers", false},
                     {"logo_mode", "custom"},
                     {"logo_path", jpg.string()},
                     {"logo_scale", 1.0},
                     {"logo_opacity", 1.0}});
    const std::optional<LogoRect> r = pm_logo_rect(pm);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->w, sideways ? 12 : 24);
    const fs::path pm_png = export_pixelmap(nullptr, pm, dir.path(), "png", dir / ("pm" + std::to_string(o) + ".png"));
    EXPECT_EQ(judge(pm_png, jpg, static_cast<int>(r->x), static_cast<int>(r->y)),
              size + " 0 (0, 0, 0, 255) (0, 0, 0, 255)\n");
  }
}

// ---- Render cache and canvas ---------------------------------------------------------------------

TEST(RenderCache, AMoveAloneReusesTheImageAndAnyDrawnFieldRendersAgain) {
  Pixelmap pm(Json{{"cols", 2}, {"rows", 1}, {"tile_w", 16}, {"tile_h", 16}});
  const auto first = render_pixelmap_cached(pm);
  pm.x = 500;
  pm.y = -20;
  EXPECT_EQ(render_pixelmap_cached(pm).get(), first.get());
  struct Change {
    const char* field;
    Json value;
  };
  const Change changes[] = {
      {"name", "Renamed"},         {"color", "#112233"},
      {"pattern_mode", "rainbow"}, {"show_grid", true},
      {"logo_opacity", 0.3},       {"tile_w", 17},
      {"labels", {{"0,0", "L"}}},  {"routes", Json::array({{{"name", "A"}, {"path", {{0, 0}}}}})}};
  auto previous = first;
  for (const Change& c : changes) {
    Json rec = pm.to_dict();
    rec[c.field] = c.value;
    pm = Pixelmap::from_dict(rec);
    const auto now = render_pixelmap_cached(pm);
    EXPECT_NE(now.get(), previous.get()) << c.field;
    EXPECT_EQ(render_pixelmap_cached(pm).get(), now.get()) << c.field;
    previous = now;
  }
  // The cabling flag is part of the key; one entry per pixelmap.
  const auto without = render_pixelmap_cached(pm, false);
  EXPECT_NE(without.get(), previous.get());
  EXPECT_EQ(_pm_render_cache.count(pm.id), 1u);
  discard_pixelmap_cache(pm.id);
  discard_pixelmap_cache(pm.id);
  discard_pixelmap_cache("never");
  EXPECT_EQ(_pm_render_cache.count(pm.id), 0u);
}

// The first view's pixelmaps are rendered on a worker while the window is built. What the cache
// hands out must be the render of the record as it is when asked, whether the worker made it, is
// making it, or never began it, and a render that fails there fails for the caller.
// Within a pass a record is answered once: asked again (a band after another) it is given the same
// image without a look at the cache, whatever the cache now holds; the pass ends with its outermost
// scope, and a render that failed is not remembered.
TEST(RenderCache, APassAnswersEachRecordOnceUntilItEnds) {
  Pixelmap pm(Json{{"id", "pass"}, {"cols", 2}, {"rows", 2}, {"tile_w", 20}, {"tile_h", 10}});
  Pixelmap huge(Json{{"id", "pass-huge"}, {"cols", 1024}, {"tile_w", 32768}});
  std::shared_ptr<const raster::Image> first, plain;
  {
    const PixelmapRenderPass pass;
    first = render_pixelmap_cached(pm);
    discard_pixelmap_cache(pm.id);
    EXPECT_EQ(render_pixelmap_cached(pm).get(), first.get());
    EXPECT_EQ(_pm_render_cache.count(pm.id), 0u);  // answered by the pass, not rendered again
    plain = render_pixelmap_cached(pm, false);
    EXPECT_NE(plain.get(), first.get());
    EXPECT_EQ(plain->rgba, render_pixelmap(pm, false).rgba);
    {
      const PixelmapRenderPass inner;
      EXPECT_EQ(render_pixelmap_cached(pm).get(), first.get());
    }
    discard_pixelmap_cache(pm.id);
    EXPECT_EQ(render_pixelmap_cached(pm).get(), first.get());  // the inner scope ended nothing
    EXPECT_THROW(render_pixelmap_cached(huge), RenderError);
    EXPECT_THROW(render_pixelmap_cached(huge), RenderError);
  }
  discard_pixelmap_cache(pm.id);
  const auto after = render_pixelmap_cached(pm);
  EXPECT_NE(after.get(), first.get());
  EXPECT_EQ(after->rgba, first->rgba);
  discard_pixelmap_cache(pm.id);
}

TEST(RenderCache, RendersMadeAheadStandForTheRecordAsItIsWhenAsked) {
  const auto pixels_of = [](const Pixelmap& pm) { return render_pixelmap(pm, true).rgba; };
  Pixelmap same(Json{{"id", "ahead-same"}, {"cols", 3}, {"rows", 2}, {"tile_w", 24}, {"tile_h", 16}});
  Pixelmap renamed(Json{{"id", "ahead-renamed"}, {"cols", 2}, {"rows", 2}, {"tile_w", 40}, {"tile_h", 30}});
  Pixelmap huge(Json{{"id", "ahead-huge"}, {"cols", 1024}, {"tile_w", 32768}});
  std::atomic<bool> first_ran{false};
  prepare_pixelmap_renders({same, renamed, huge}, [&first_ran] { first_ran = true; });
  Json rec = renamed.to_dict();
  rec["name"] = "Renamed after";
  renamed = Pixelmap::from_dict(rec);
  // Tiny renders: the worker is most likely done with them by now (if not, the cache waits for the
  // one it is making or renders one not begun itself, and the pixels are the same).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(render_pixelmap_cached(same)->rgba, pixels_of(same));
  EXPECT_EQ(render_pixelmap_cached(renamed)->rgba, pixels_of(renamed));
  EXPECT_THROW(render_pixelmap_cached(huge), RenderError);
  finish_prepared_renders();
  EXPECT_TRUE(first_ran);

  // A render the worker has not begun (it is still at the work that comes first) is made by the
  // caller, who does not wait for the worker.
  for (const Pixelmap& pm : {same, renamed}) discard_pixelmap_cache(pm.id);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  prepare_pixelmap_renders({same, renamed}, [released] { released.wait(); });
  EXPECT_EQ(render_pixelmap_cached(renamed)->rgba, pixels_of(renamed));
  release.set_value();
  EXPECT_EQ(render_pixelmap_cached(same)->rgba, pixels_of(same));
  finish_prepared_renders();
  for (const Pixelmap& pm : {same, renamed}) discard_pixelmap_cache(pm.id);
}

TEST(RenderCache, StaysWithinItsBudget) {
  // Three pixelmaps of 192 MB each: the budget keeps the last two at most, the last always.
  std::vector<Pixelmap> pms;
  for (int i = 0; i < 3; ++i)
    pms.emplace_back(Json{{"mode", "custom"},
                          {"custom_w", 8192},
                          {"custom_h", 6144},
                          {"pattern_mode", "solid"},
                          {"show_name", false},
                          {"show_resolution", false},
                          {"show_border", false}});
  for (const auto& pm : pms)
    render_pixelmap_cached(pm);
  std::size_t bytes = 0;
  for (const auto& [id, e] : _pm_render_cache)
    bytes += e.image->rgba.size();
  EXPECT_LE(bytes, RENDER_CACHE_BUDGET_BYTES);
  EXPECT_EQ(_pm_render_cache.count(pms[2].id), 1u);
  EXPECT_EQ(_pm_render_cache.count(pms[0].id), 0u);
  Project keep;
  keep.canvases.emplace_back(Args{{"name", "C"}});
  prune_pixelmap_cache(keep);
  EXPECT_TRUE(_pm_render_cache.empty());
}

TEST(CanvasComposite, FillBorderOrderAndLogo) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  qor::test::TempDir dir;
  std::vector<Pixelmap> pms;
  pms.emplace_back(Json{{"mode", "custom"},
                        {"custom_w", 60},
                        {"custom_h", 40},
                        {"pattern_mode", "solid"},
                        {"color", "#ff0000"},
                        {"show_name", false},
                        {"show_resolution", false},
                        {"show_border", false},
                        {"show_center", false},
                        {"logo_mode", "none"},
                        {"x", -10},
                        {"y", 5}});
  pms.emplace_back(Json{{"mode", "custom"},
                        {"custom_w", 60},
                        {"custom_h", 40},
                        {"pattern_mode", "solid"},
                        {"color", "#00ff00"},
                        {"show_name", false},
                        {"show_resolution", false},
                        {"show_border", false},
                        {"show_center", false},
                        {"logo_mode", "none"},
                        {"x", 30},
                        {"y", 20}});
  Canvas c(Args{{"name", "Main Stage"},
                {"width", 120},
                {"height", 80},
                {"bg_color", "#102030"},
                {"bg_border_color", "#ffffff"},
                {"bg_border_px", 3}},
           std::move(pms));
  const fs::path png = export_canvas(nullptr, c, dir.path(), "png");
  EXPECT_EQ(png.filename(), "120x80_Main_Stage.png");
  // Pillow reads the file and samples it: fill, border rows and columns, later pixelmap on top.
  const std::string out =
      py("from PIL import Image; m=Image.open(\"" + png.string() +
         "\"); print(m.mode, m.size, [m.getpixel(p) for p in "
         "[(60,2),(2,60),(117,40),(60,77),(60,3),(100,10),(0,20),(35,30),(5,10),(89,59),(90,60)]])");
  EXPECT_EQ(out,
            "RGBA (120, 80) [(255, 255, 255, 255), (255, 255, 255, 255), (255, 255, 255, 255), (255, 255, "
            "255, 255), "
            "(16, 32, 48, 255), (16, 32, 48, 255), (255, 0, 0, 255), (0, 255, 0, 255), (255, 0, 0, 255), "
            "(0, 255, 0, 255), (16, 32, 48, 255)]\n");
  // An empty automatic canvas is one pixel in the border colour; a border thicker than half the
  // canvas covers it.
  Canvas empty(Args{{"name", "E"}, {"bg_border_color", "#abcdef"}});
  const auto one = render_canvas(empty);
  ASSERT_EQ(one.width, 1);
  EXPECT_EQ(std::vector<int>(one.pixel(0, 0), one.pixel(0, 0) + 4), (std::vector<int>{171, 205, 239, 255}));
  // Seen at a scale, the composite is the nearest-neighbour picture of the full one.
  const auto full = render_canvas(c);
  for (double scale : {0.5, 0.37, 2.0}) {
    const auto small = render_canvas_scaled(c, scale);
    ASSERT_EQ(small.width, std::lround(120 * scale));
    for (int y = 0; y < small.height; ++y)
      for (int x = 0; x < small.width; ++x) {
        const int sx = std::min(119, static_cast<int>(x / scale)),
                  sy = std::min(79, static_cast<int>(y / scale));
        ASSERT_TRUE(std::equal(small.pixel(x, y), small.pixel(x, y) + 4, full.pixel(sx, sy)))
            << scale << " at " << x << "," << y;
      }
  }
}

// ---- Names ---------------------------------------------------------------------------------------

TEST(ExportNames, SafeStemsAndFileNames) {
  struct Case {
    std::optional<std::string> name;
    const char* stem;
  };
  const Case cases[] = {
      {std::nullopt, "Untitled"},
      {"", "Untitled"},
      {"   \t ", "Untitled"},
      {"__<>:/\\|?*\"__", "Untitled"},
      {"  Main Stage  ", "Main_Stage"},
      {"a / b\t\tc", "a_b_c"},
      {"x__y___z_", "x_y_z"},
      {"..", ".."},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"Bühne, (links) v1.2-", "Bühne,_(links)_v1.2-"},
      {"日本\u00a0語.", "日本_語."},
      {std::string("a\0b", 3), "a_b"},
      {"a\x01\x7f"
       "b",
       "a_b"},
      {"line\nbreak", "line_break"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(safe_stem(c.name), c.stem) << (c.name ? *c.name : "none");
  EXPECT_EQ(build_filename(3840, 2160, "Main Stage", "png"), "3840x2160_Main_Stage.png");
  EXPECT_EQ(build_filename(3840, 2160, "Main Stage", ".png"), "3840x2160_Main_Stage.png");
  // Every name stays one file in the chosen folder, and within the file system's name limit.
  for (const std::string& n :
       std::vector<std::string>{"/", "..", "a/../../b", "<>:\"/\\|?*", std::string(300, 'x')}) {
    const std::string f = build_filename(1920, 1080, n, ".mov");
    EXPECT_EQ(f.find('/'), std::string::npos) << f;
    EXPECT_LE(f.size(), 255u) << f;
    EXPECT_EQ(fs::path(f).filename().string(), f);
    EXPECT_NE(f, "..");
  }
  std::string umlauts;
  for (int i = 0; i < 200; ++i)
    umlauts += "\u00fc";
  const std::string f = build_filename(1, 1, umlauts, "png");
  EXPECT_LE(f.size(), 255u);
  EXPECT_EQ(f.substr(f.size() - 4), ".png");
  EXPECT_EQ((f.size() - 4 - 4) % 2, 0u) << "cut inside a character";
}

// ---- Writers -------------------------------------------------------------------------------------

TEST(ExportPng, ThroughATemporaryIntoNewFolders) {
  qor::test::TempDir dir;
  raster::Image img(7, 5, 1, 2, 3, 128);
  const fs::path dst = dir / "a" / "b" / "out.mov";  // PNG data whatever the extension
  EXPECT_EQ(export_png(img, dst), dst);
  EXPECT_EQ(py("from PIL import Image; m=Image.open(\"" + dst.string() +
               "\"); print(m.format, m.mode, m.size, m.getpixel((6,4)))"),
            "PNG RGBA (7, 5) (1, 2, 3, 128)\n");
  // Replacing: the new picture, and no temporary left beside it.
  export_png(raster::Image(2, 2, 9, 9, 9, 255), dst);
  EXPECT_EQ(py("from PIL import Image; print(Image.open(\"" + dst.string() + "\").size)"), "(2, 2)\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dst.parent_path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // Writes that fail (a place no one may write, even root; a destination that is a folder with files in
  // it): an error, nothing left behind, and what was there stays.
  EXPECT_THROW(export_png(img, "/proc/qorpixelmap_export.png"), fs::filesystem_error);
  const fs::path folder = dir / "taken.png";
  fs::create_directories(folder);
  std::ofstream(folder / "keep.txt") << "keep";
  EXPECT_THROW(export_png(img, folder), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(folder / "keep.txt"));
  int left = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    left += e.path().filename().string().find("partial") != std::string::npos;
  EXPECT_EQ(left, 0);
}

// A picture of many bands of rows, of every kind of content (flat colour, gradients, noise, every alpha),
// at a width that is no round number: Pillow decodes the file to exactly its pixels.
TEST(ExportPng, PillowReadsEveryPixelBack) {
  qor::test::TempDir dir;
  for (const auto& [w, h] : {std::pair{1013, 1531}, std::pair{1, 3}, std::pair{4099, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    raster::Image img(w, h, 10, 20, 30, 255);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = img.pixel(x, y);
        seed = seed * 1664525u + 1013904223u;
        if (y % 300 < 100) continue;  // flat
        if (y % 300 < 200) {
          p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>(x ^ y);
          p[3] = static_cast<std::uint8_t>(x + y);
        } else {
          for (int c = 0; c < 4; ++c)
            p[c] = static_cast<std::uint8_t>(seed >> (8 * c));
        }
      }
    const fs::path dst = dir / "bands.png";
    const fs::path raw = dir / "bands.rgba";
    EXPECT_EQ(export_png(img, dst), dst);
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(img.rgba.data()),
                                               static_cast<std::streamsize>(img.rgba.size()));
    EXPECT_EQ(py("from PIL import Image; m=Image.open(\"" + dst.string() + "\"); m.load(); print(m.mode, m.size, "
                 "m.tobytes() == open(\"" + raw.string() + "\", \"rb\").read())"),
              "RGBA (" + std::to_string(w) + ", " + std::to_string(h) + ") True\n");
    // Every chunk's CRC and the stream's own checksum hold (Python's zlib checks the latter).
    EXPECT_EQ(py("import struct, zlib\nd = open(\"" + dst.string() +
                 "\", \"rb\").read()\np = 8\nidat = b\"\"\nok = d[:8] == b\"\\x89PNG\\r\\n\\x1a\\n\"\n"
                 "while p < len(d):\n    n, t = struct.unpack(\">I4s\", d[p:p + 8])\n"
                 "    ok = ok and zlib.crc32(d[p + 4:p + 8 + n]) == struct.unpack(\">I\", d[p + 8 + n:p + 12 + n])[0]\n"
                 "    idat += d[p + 8:p + 8 + n] if t == b\"IDAT\" else b\"\"\n    p += 12 + n\n"
                 "print(ok, len(zlib.decompress(idat)) == " + std::to_string((std::size_t{4} * w + 1) * h) + ", t)"),
              "True True b'IEND'\n");
  }
}

TEST(ExportPng, NamesAtTheLengthLimitAreWritten) {
  // The file name fits the limit; the temporary written first beside it must fit as well.
  std::string umlauts;
  for (int i = 0; i < 200; ++i)
    umlauts += "\u00fc";
  for (const std::string& name : {std::string(300, 'x'), std::string(240, 'y'), umlauts}) {
    qor::test::TempDir dir;
    const fs::path dst = dir / build_filename(7, 5, name, "png");
    EXPECT_EQ(export_png(raster::Image(7, 5, 1, 2, 3, 255), dst), dst);
    EXPECT_EQ(
        py("import os; from PIL import Image; print(Image.open(\"" + dst.string() +
           "\").size, os.listdir(\"" + dir.path().string() + "\") == [\"" + dst.filename().string() + "\"])"),
        "(7, 5) True\n")
        << name.size();
  }
}

// Exports of the sizes users make, every layer on: a 1080p and a 4K pixel map (checkerboard, raster
// grid at half opacity, borders with an override, circles, tile numbers, one- and two-line labels, an
// outlined caption, a logo of its own at half opacity), a 1080p canvas holding the 1080p map under a
// canvas logo, and a 1080p canvas of four pixel maps of other patterns and layers, two of them
// running off its edges, with a border and a translucent logo. Pillow reads from each file the very
// pixels the same exports gave when the checksums were taken (RGBA bytes, MD5), so a faster render
// can never be a different one. The glyphs come from the system's font; the sums hold for the
// DejaVu Sans Bold they were made with, and the test says so and stops where another font is found.
TEST(ExportPng, RepresentativeExportsKeepTheirPixels) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  const std::string font = _font(20)->file().string();
  const std::string font_sum = py("import hashlib; print(hashlib.md5(open(\"" + font + "\", \"rb\").read()).hexdigest())");
  if (font_sum != "bf697586f59d0e1457c86b7b2dabacad\n")
    GTEST_SKIP() << "the checksums were made with another font than " << font << " (" << font_sum << ")";
  qor::test::TempDir dir;
  const fs::path logo = logo_file(dir.path(), 300, 150), wide_logo = logo_file(dir.path(), 400, 90);
  auto wall = [&](const std::string& name, int cols, int rows, std::int64_t x, std::int64_t y) {
    PixelmapContents c;
    c.labels.set({0, 0}, "Stage left");
    c.labels.set({cols - 1, rows - 1}, "Stage right");
    c.labels.set({cols / 2, rows / 2}, "Centre\nline");
    c.tile_border_colors.set({3, 2}, "#ff0000");
    return Pixelmap(Json{{"name", name},          {"cols", cols},         {"rows", rows},
                         {"tile_w", 120},         {"tile_h", 120},        {"x", x},
                         {"y", y},                {"show_grid", true},    {"grid_opacity", 0.5},
                         {"grid_h_div", 8},       {"grid_v_div", 4},      {"border_px", 2},
                         {"show_numbers", true},  {"name_outline_thickness", 2},
                         {"logo_mode", "custom"}, {"logo_path", logo.string()},
                         {"logo_opacity", 0.5}},
                    std::move(c));
  };
  const Pixelmap hd = wall("Main wall", 16, 9, 0, 0), uhd = wall("Main wall 4K", 32, 18, 0, 0);
  std::vector<Pixelmap> stage_maps;
  stage_maps.push_back(wall("Main wall", 16, 9, 0, 0));
  Canvas stage(Args{{"name", "Main stage"},
                    {"width", 1920},
                    {"height", 1080},
                    {"logo_mode", "custom"},
                    {"logo_path", wide_logo.string()},
                    {"logo_x", 60},
                    {"logo_y", 40}},
               std::move(stage_maps));
  std::vector<Pixelmap> side_maps;
  side_maps.emplace_back(Json{{"name", "Left"},
                              {"mode", "custom"},
                              {"custom_w", 960},
                              {"custom_h", 1080},
                              {"pattern_mode", "rainbow"},
                              {"show_center", true},
                              {"circle_px", 5},
                              {"name_position", "top-left"},
                              {"logo_mode", "none"}});
  side_maps.emplace_back(Json{{"name", "Right"},
                              {"mode", "custom"},
                              {"custom_w", 1000},
                              {"custom_h", 700},
                              {"x", 960},
                              {"y", 200},
                              {"pattern_mode", "gradient_h"},
                              {"show_grid", true},
                              {"grid_px", 3},
                              {"grid_opacity", 0.3},
                              {"name_position", "bottom-right"},
                              {"name_bg_opacity", 0.8},
                              {"logo_mode", "none"}});
  {
    PixelmapContents c;
    c.labels.set({1, 1}, "Drum riser");
    side_maps.emplace_back(Json{{"name", "Riser"},
                                {"cols", 8},
                                {"rows", 4},
                                {"tile_w", 100},
                                {"tile_h", 100},
                                {"x", 1200},
                                {"y", -100},
                                {"pattern_mode", "ramp_black_white_h"},
                                {"show_numbers", true},
                                {"number_position", "top-left"},
                                {"logo_mode", "none"}},
                           std::move(c));
  }
  side_maps.emplace_back(Json{{"name", "Floor"},
                              {"cols", 6},
                              {"rows", 2},
                              {"tile_w", 160},
                              {"tile_h", 90},
                              {"x", 200},
                              {"y", 900},
                              {"pattern_mode", "rgb_bars"},
                              {"show_resolution", false},
                              {"logo_mode", "custom"},
                              {"logo_path", wide_logo.string()}});
  Canvas side(Args{{"name", "Side screens"},
                   {"width", 1920},
                   {"height", 1080},
                   {"bg_color", "#202020"},
                   {"bg_border_color", "#ffcc00"},
                   {"bg_border_px", 4},
                   {"logo_mode", "custom"},
                   {"logo_path", logo.string()},
                   {"logo_opacity", 0.75}},
              std::move(side_maps));
  const std::vector<std::pair<fs::path, std::string>> files = {
      {export_pixelmap(nullptr, hd, dir.path(), "png"), "RGBA (1920, 1080) b292db78c74d1f2ebb50dfb72c95019a\n"},
      {export_pixelmap(nullptr, uhd, dir.path(), "png"), "RGBA (3840, 2160) 60da344b5c8d1af7e8794ad63065d015\n"},
      {export_canvas(nullptr, stage, dir.path(), "png"), "RGBA (1920, 1080) 5a8fd50f27b3595bbad4e6147be135a0\n"},
      {export_canvas(nullptr, side, dir.path(), "png"), "RGBA (1920, 1080) 7cc7444cd43acc53ecc18f91b30c412c\n"}};
  for (const auto& [file, sum] : files)
    EXPECT_EQ(py("import hashlib; from PIL import Image; m = Image.open(\"" + file.string() +
                 "\"); print(m.mode, m.size, hashlib.md5(m.tobytes()).hexdigest())"),
              sum)
        << file.filename();
}

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExportPng, KeepsLinksModesAndOwnersAndRefusesReadOnlyFiles) {
  qor::test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    mode_t mode;  // of the file there before, 0 for none
    bool link;    // the destination is a link to that file
    std::string file;
  };
  const std::vector<Case> cases = {
      {"read-only file", 0444, false, "ro.png"},
      {"private file", 0600, false, "private.png"},
      {"link to a private file", 0600, true, "linked.png"},
      {"new file", 0, false, "new.png"},
      {"new file named at 255 bytes", 0, false, std::string(251, 'n') + ".png"},
      {"private file named at 255 bytes", 0600, false, std::string(251, 'p') + ".png"},
  };
  for (const Case& c : cases) {
    const fs::path dst = dir / c.file;
    const fs::path real = c.link ? dir / "real.png" : dst;
    if (c.mode) {
      std::ofstream(real) << "older picture";
      ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
      if (::geteuid() == 0) ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    if (c.link) fs::create_symlink(real.filename(), dst);
    const auto [code, said] = qor::test::as_unprivileged([&](std::string& out) {
      try {
        export_png(raster::Image(7, 5, 1, 2, 3, 255), dst);
        return 0;
      } catch (const std::exception& e) {
        out = e.what();
        return 1;
      }
    });
    if (c.mode == 0444) {
      EXPECT_EQ(code, 1) << c.name;
      EXPECT_NE(said.find("cannot replace '" + dst.string() + "': the file is read-only"), std::string::npos)
          << said;
      std::ifstream in(real);
      std::string old;
      std::getline(in, old);
      EXPECT_EQ(old, "older picture");
      EXPECT_EQ(lstat_of(real).st_mode & 07777, 0444u);
    } else {
      EXPECT_EQ(code, 0) << c.name << ": " << said;
      EXPECT_TRUE(S_ISREG(lstat_of(real).st_mode)) << c.name;
      EXPECT_EQ(lstat_of(real).st_mode & 07777, c.mode ? c.mode : (0666 & ~mask)) << c.name;
      if (::geteuid() == 0) EXPECT_EQ(lstat_of(real).st_uid, 65534u) << c.name;
      if (c.link) {
        EXPECT_TRUE(S_ISLNK(lstat_of(dst).st_mode)) << c.name;
        EXPECT_EQ(fs::read_symlink(dst), real.filename()) << c.name;
      }
      EXPECT_EQ(py("from PIL import Image; m=Image.open(\"" + real.string() + "\"); print(m.format, m.size)"),
                "PNG (7, 5)\n")
          << c.name;
    }
    std::vector<std::string> want = {dst.filename().string()};
    if (c.link) want.push_back(real.filename().string());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want) << c.name;
    for (const std::string& n : names_in(dir.path()))
      fs::remove(dir / n);
  }
}

// The moments of an export at which the child stops to be killed: the temporary just made, or
// written whole and opened again to be put in place.
int g_stop_fd = -1;
bool g_stop_when_written = false;

platform::testing::FileOps stopping_ops() {
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  ops.open = [](const char* p, int flags, int mode) -> int {
    const int fd = ::open(p, flags, mode);
    const bool made = (flags & O_CREAT) != 0;
    if (fd >= 0 && std::string_view(p).find(".partial.png") != std::string_view::npos &&
        made != g_stop_when_written) {
      (void)!::write(g_stop_fd, "s", 1);
      for (;;)
        ::pause();
    }
    return fd;
  };
  return ops;
}

TEST(ExportPng, KilledExportsLeaveNothingForTheNextExport) {
  struct Case {
    bool when_written;
    bool reaped;
    std::string name;
  };
  const std::vector<Case> cases = {
      {false, true, "map.png"},
      {true, true, "map.png"},
      {true, false, "map.png"},
      {true, true, std::string(251, 'm') + ".png"},
  };
  for (const Case& c : cases) {
    qor::test::TempDir dir;
    const fs::path dst = dir / c.name;
    const std::string what = std::string(c.when_written ? "written" : "made") + ", name of " +
                             std::to_string(c.name.size());
    std::ofstream(dst) << "older picture";
    ASSERT_EQ(::chmod(dst.c_str(), 0640), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      g_stop_fd = fds[1];
      g_stop_when_written = c.when_written;
      platform::testing::ScopedFileOps stop(stopping_ops());
      export_png(raster::Image(64, 48, 9, 8, 7, 255), dst);
      ::_exit(0);
    }
    ::close(fds[1]);
    char got = 0;
    ASSERT_EQ(::read(fds[0], &got, 1), 1) << what;
    ::close(fds[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    if (c.reaped) {
      ::waitpid(child, nullptr, 0);
    } else {
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    }
    const std::vector<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 2u) << what << ": the killed export left no temporary";
    const std::string temp = left[0] == c.name ? left[1] : left[0];
    EXPECT_LE(temp.size(), 255u) << temp;
    EXPECT_NE(temp.find("." + std::to_string(child) + "."), std::string::npos) << temp;
    EXPECT_TRUE(temp.ends_with(".partial.png")) << temp;
    EXPECT_EQ(export_png(raster::Image(7, 5, 1, 2, 3, 255), dst), dst);
    if (!c.reaped) ::waitpid(child, nullptr, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name}) << what;
    EXPECT_EQ(lstat_of(dst).st_mode & 07777, 0640u) << what;
    EXPECT_EQ(py("from PIL import Image; print(Image.open(\"" + dst.string() + "\").size)"), "(7, 5)\n") << what;
  }
}

using testing::converter_host;

// Whether this ffmpeg has the encoder `name`, as its own list says (ffmpeg 5.1 has no DXV encoder;
// later ones do).
bool has_encoder(const std::string& name) {
  const std::string list = run("ffmpeg -hide_banner -encoders 2>/dev/null");
  std::size_t at = 0;
  while ((at = list.find(" " + name + " ", at)) != std::string::npos) {
    // " V....D dxv   ...": the flags, then the name as a word of its own.
    const std::size_t line = list.rfind('\n', at);
    const std::string head = list.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
    if (head.size() == 7 && head[0] == ' ') return true;
    at += name.size();
  }
  return false;
}

class VideoExport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
      GTEST_SKIP() << "ffmpeg is not installed";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }
  int working_folders() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      n += e.path().filename().string().rfind("qorpixelmap_", 0) == 0;
    return n;
  }
  qor::test::TempDir tmp, out;
};

TEST_F(VideoExport, HapAndH264OpenInFfprobeWithTheirCodecSizeAndFrames) {
  const ExportHost host = converter_host();
  Pixelmap pm(Json{{"name", "Wall A"}, {"cols", 2}, {"rows", 1}, {"tile_w", 32}, {"tile_h", 32}});
  struct Case {
    const char* codec;
    const char* codec_name;
  };
  for (const Case& c : {Case{"hap", "hap"}, Case{"libx264", "h264"}}) {
    double last_progress = 0;
    const raster::Image img = render_pixelmap(pm);
    const fs::path dst = _default_export_path(&pm, out.path(), c.codec, img);
    const VideoJob job = prepare_video(&host, img, dst, c.codec);
    EXPECT_EQ(job.frame.filename(), "frame.png");
    EXPECT_EQ(job.tmp_dir.filename().string().rfind("qorpixelmap_", 0), 0u);
    EXPECT_EQ(fs::status(job.tmp_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto result = run_encoder(job, [&](double p) { last_progress = p; });
    EXPECT_EQ(finish_video(job, result), dst);
    EXPECT_EQ(last_progress, 1.0) << c.codec;
    const std::string probe =
        run("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
            "-of json '" +
            dst.string() + "'");
    const auto j = text::json_loads(probe);
    ASSERT_TRUE(j) << probe;
    const Json& s = (*j)["streams"][0];
    EXPECT_EQ(s["codec_name"], c.codec_name);
    EXPECT_EQ(s["width"], 64);
    EXPECT_EQ(s["height"], 32);
    EXPECT_EQ(s["nb_read_frames"], "25");
    EXPECT_EQ(dst.filename(), std::string("64x32_Wall_A") + CODEC_EXT().at(c.codec));
  }
  EXPECT_EQ(working_folders(), 0);
  int files = 0;
  for (const auto& e : fs::directory_iterator(out.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

TEST_F(VideoExport, AReplacedVideoKeepsItsModeAndANewOneGetsTheUsualMode) {
  const ExportHost host = converter_host();
  const raster::Image img(32, 32, 9, 8, 7, 255);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const mode_t before : {mode_t(0), mode_t(0640), mode_t(0600)}) {
    const fs::path dst = out / "clip.mov";
    if (before) {
      std::ofstream(dst) << "older video";
      ASSERT_EQ(::chmod(dst.c_str(), before), 0);
    }
    EXPECT_EQ(export_video(&host, img, dst, "libx264"), dst);
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
                  dst.string() + "'"),
              "h264,25\n");  // the one-second clip
    EXPECT_EQ(lstat_of(dst).st_mode & 07777, before ? before : (0666 & ~mask)) << std::oct << before;
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"clip.mov"});
    fs::remove(dst);
  }
}

TEST_F(VideoExport, KeepsLinksModesAndOwnersAndRefusesReadOnlyFiles) {
  const ExportHost host = converter_host();
  ASSERT_EQ(::chmod(out.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    mode_t mode;  // of the file there before, 0 for none
    bool link;    // the destination is a link to that file
  };
  const Case cases[] = {
      {"read-only file", 0444, false},
      {"private file", 0600, false},
      {"link to a shared file", 0640, true},
      {"new file", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dst = out / "512x256_Canvas_1.mp4";
    const fs::path real = c.link ? out / "real.mp4" : dst;
    ino_t inode = 0;
    if (c.mode) {
      std::ofstream(real) << "older video";
      ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
      if (::geteuid() == 0) ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
      inode = lstat_of(real).st_ino;
    }
    if (c.link) fs::create_symlink(real.filename(), dst);
    const auto [code, said] = qor::test::as_unprivileged([&](std::string& text) {
      try {
        export_video(&host, raster::Image(32, 16, 9, 8, 7, 255), dst, "libx264");
        return 0;
      } catch (const ExportFileError& e) {
        text = e.what();
        return 1;
      } catch (const std::exception& e) {
        text = e.what();
        return 2;
      }
    });
    if (c.mode == 0444) {
      EXPECT_EQ(code, 1) << said;
      EXPECT_EQ(said, "Could not write 512x256_Canvas_1.mp4:\ncannot replace '" + dst.string() +
                          "': the file is read-only");
      std::ifstream in(real);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "older video");
      EXPECT_EQ(lstat_of(real).st_ino, inode);
      EXPECT_EQ(lstat_of(real).st_mode & 07777, 0444u);
    } else {
      EXPECT_EQ(code, 0) << said;
      EXPECT_TRUE(S_ISREG(lstat_of(real).st_mode));
      EXPECT_EQ(lstat_of(real).st_mode & 07777, c.mode ? c.mode : (0666 & ~mask));
      if (::geteuid() == 0) EXPECT_EQ(lstat_of(real).st_uid, 65534u);
      if (c.link) {
        EXPECT_TRUE(S_ISLNK(lstat_of(dst).st_mode));
        EXPECT_EQ(fs::read_symlink(dst), real.filename());
      }
      EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=codec_name,width,nb_read_frames "
                    "-of csv=p=0 '" + real.string() + "'"),
                "h264,32,25\n");
    }
    std::vector<std::string> want = {dst.filename().string()};
    if (c.link) want.push_back(real.filename().string());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(out.path()), want);
    EXPECT_EQ(working_folders(), 0);
    for (const std::string& n : names_in(out.path()))
      fs::remove(out / n);
  }
}

// The working folders in `dir` that an export of the process `pid` made.
std::vector<std::string> work_folders_of(const fs::path& dir, pid_t pid) {
  std::vector<std::string> found;
  const std::string head = "qorpixelmap_" + std::to_string(pid) + ".";
  for (const std::string& n : names_in(dir))
    if (n.rfind(head, 0) == 0) found.push_back(n);
  return found;
}

// A killed export of a name that is never exported again: the next video export into the same
// folder removes its temporary all the same, and only names of that form whose writer has gone.
TEST_F(VideoExport, TemporariesOfGoneWritersGoWithTheNextExportOfAnyName) {
  const ExportHost host = converter_host();
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string g = std::to_string(gone);
  const std::vector<std::string> dead = {"." + std::string("512x256_Canvas_7.") + g + ".1.qorpart.mp4",
                                         ".Canvas.with.dots." + g + ".12.qorpart.mp4"};
  const std::vector<std::string> kept = {"notes." + g + ".1.qorpart.mp4",            // not hidden
                                         ".Canvas_7." + g + ".1.qorpart.mov",         // another format
                                         ".Canvas_7.x" + g + ".1.qorpart.mp4",        // no process id
                                         ".Canvas_7." + g + ".qorpart.mp4",           // no count
                                         ".Canvas_7.1.1.qorpart.mp4"};                // a live writer (init)
  for (const std::string& n : dead)
    std::ofstream(out / n) << "partial video";
  for (const std::string& n : kept)
    std::ofstream(out / n) << "someone's file";
  const std::string folder = ".dir." + g + ".1.qorpart.mp4";
  fs::create_directory(out / folder);
  const fs::path dst = out / "512x256_Canvas_1.mp4";
  EXPECT_EQ(export_video(&host, raster::Image(64, 32, 9, 8, 7, 255), dst, "libx264"), dst);
  for (const std::string& n : dead)
    EXPECT_FALSE(fs::exists(out / n)) << n;
  for (const std::string& n : kept)
    EXPECT_TRUE(fs::exists(out / n)) << n;
  EXPECT_TRUE(fs::is_directory(out / folder));
}

// A killed export through a link leaves its temporary beside what the link leads to, in another
// folder: the next export into the link's folder, of any name, removes it there too.
TEST_F(VideoExport, TemporariesBesideLinkTargetsGoWithTheNextExportOfAnyName) {
  const ExportHost host = converter_host();
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string g = std::to_string(gone);
  for (const std::string codec : {"png", "libx264"}) {
    SCOPED_TRACE(codec);
    const std::string ext = CODEC_EXT().at(codec);
    const std::string mark = (codec == "png" ? ".partial" : ".qorpart") + ext;
    qor::test::TempDir elsewhere;
    std::ofstream(elsewhere / ("real" + ext)) << "older export";
    fs::create_symlink(elsewhere / ("real" + ext), out / ("512x256_Wall" + ext));
    const std::vector<std::string> dead = {".real." + g + ".1" + mark, ".other." + g + ".7" + mark};
    const std::vector<std::string> kept = {"real." + g + ".1" + mark, ".real.1.1" + mark};
    for (const std::string& n : dead)
      std::ofstream(elsewhere / n) << "partial export";
    for (const std::string& n : kept)
      std::ofstream(elsewhere / n) << "someone's file";
    const fs::path dst = out / ("64x32_Canvas_1" + ext);
    const raster::Image img(64, 32, 9, 8, 7, 255);
    EXPECT_EQ(codec == "png" ? export_png(img, dst) : export_video(&host, img, dst, codec), dst);
    for (const std::string& n : dead)
      EXPECT_FALSE(fs::exists(elsewhere / n)) << n;
    for (const std::string& n : kept)
      EXPECT_TRUE(fs::exists(elsewhere / n)) << n;
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"512x256_Wall" + ext, dst.filename().string()}));
    std::ifstream older(elsewhere / ("real" + ext));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older export");
    for (const std::string& n : names_in(out.path()))
      fs::remove(out / n);
  }
}

TEST_F(VideoExport, KilledExportsLeaveNothingForTheNextExport) {
  const ExportHost host = converter_host();
  // An encoder that says it has begun and then works until it is stopped.
  const fs::path began = tmp / "began";
  ExportHost slow = host;
  slow.build_cmd = [began](const fs::path&, const fs::path&, const std::string&, bool,
                           const std::map<std::string, std::string>&) {
    return std::vector<std::string>{"/bin/sh", "-c", "echo $$ > '" + began.string() + "'; exec sleep 60"};
  };
  // A process that has gone, for names that only look like an export's or hold more than a frame.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string not_ours[] = {"qorpixelmap_" + std::to_string(gone) + ".Abc123",  // holds more
                                  "qorpixelmap_" + std::to_string(gone) + ".Abc12",   // too short
                                  "qorpixelmap_x" + std::to_string(gone) + ".Abc123",
                                  "qorpixelmap_" + std::to_string(gone) + ".file00"};  // a file
  fs::create_directory(tmp / not_ours[0]);
  std::ofstream(tmp / not_ours[0] / "frame.png") << "frame";
  std::ofstream(tmp / not_ours[0] / "notes.txt") << "someone's notes";
  fs::create_directory(tmp / not_ours[1]);
  std::ofstream(tmp / not_ours[1] / "frame.png") << "frame";
  fs::create_directory(tmp / not_ours[2]);
  std::ofstream(tmp / not_ours[3]) << "a file";
  struct Case {
    bool reaped;  // the killed export's process is waited for before the next export
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.reaped ? "reaped" : "not reaped yet");
    // Names of each case's own: a process sweeps a target's temporaries at its first write of it.
    const std::string stem = c.reaped ? "512x256_Canvas_1" : "512x256_Canvas_2";
    const std::string other = c.reaped ? "other1.mp4" : "other2.mp4";
    const fs::path dst = out / (stem + ".mp4");
    std::ofstream(dst) << "older video";
    ASSERT_EQ(::chmod(dst.c_str(), 0640), 0);
    fs::remove(began);
    // Two exports in children of their own: one killed while its encoder runs, one left running.
    auto start_export = [&](const fs::path& target) {
      const pid_t child = ::fork();
      if (child == 0) {
        try {
          export_video(&slow, raster::Image(512, 256, 9, 8, 7, 255), target, "libx264");
        } catch (...) {
        }
        ::_exit(0);
      }
      return child;
    };
    const pid_t killed = start_export(dst);
    for (int i = 0; i < 3000 && !fs::exists(began); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(began));
    fs::remove(began);
    const pid_t running = start_export(out / other);
    for (int i = 0; i < 3000 && !fs::exists(began); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(began));
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    if (c.reaped) {
      ::waitpid(killed, nullptr, 0);
    } else {
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(killed), &info, WEXITED | WNOWAIT), 0);
    }
    // What the killed export left: its temporary beside the target and its working folder.
    std::vector<std::string> left;
    for (const std::string& n : names_in(out.path()))
      if (n.find(".qorpart") != std::string::npos) left.push_back(n);
    ASSERT_EQ(left.size(), 2u);
    const std::string head = "." + stem + "." + std::to_string(killed) + ".";
    const auto part = std::find_if(left.begin(), left.end(), [&](const std::string& n) {
      return n.rfind(head, 0) == 0 && n.ends_with(".qorpart.mp4");
    });
    ASSERT_NE(part, left.end()) << left[0] << " " << left[1];
    const std::string killed_part = *part;
    const auto killed_work = work_folders_of(tmp.path(), killed);
    ASSERT_EQ(killed_work.size(), 1u);
    EXPECT_TRUE(fs::exists(tmp / killed_work[0] / "frame.png"));
    const auto running_work = work_folders_of(tmp.path(), running);
    ASSERT_EQ(running_work.size(), 1u);
    // The next export removes both and writes the video; the running export's files stay.
    EXPECT_EQ(export_video(&host, raster::Image(512, 256, 9, 8, 7, 255), dst, "libx264"), dst);
    if (!c.reaped) ::waitpid(killed, nullptr, 0);
    EXPECT_FALSE(fs::exists(out / killed_part));
    EXPECT_TRUE(work_folders_of(tmp.path(), killed).empty());
    EXPECT_EQ(work_folders_of(tmp.path(), running), running_work);
    EXPECT_TRUE(fs::exists(tmp / running_work[0] / "frame.png"));
    for (const std::string& n : not_ours)
      EXPECT_TRUE(fs::exists(tmp / n)) << n;
    EXPECT_TRUE(fs::exists(tmp / not_ours[0] / "frame.png"));
    EXPECT_EQ(lstat_of(dst).st_mode & 07777, 0640u);
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                  dst.string() + "'"),
              "h264,512,256\n");
    // The running export, stopped in turn, leaves what the next export of its target removes.
    ASSERT_EQ(::kill(running, SIGKILL), 0);
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(export_png(raster::Image(4, 4, 1, 2, 3, 255), out / "still.png"), out / "still.png");
    EXPECT_EQ(export_video(&host, raster::Image(16, 16, 9, 8, 7, 255), out / other, "libx264"), out / other);
    EXPECT_TRUE(work_folders_of(tmp.path(), running).empty());
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{stem + ".mp4", other, "still.png"}));
    for (const std::string& n : names_in(out.path()))
      fs::remove(out / n);
  }
}

TEST_F(VideoExport, OrdinaryFileFailuresSayWhatFailed) {
  const ExportHost host = converter_host();
  std::ofstream(out / "a file") << "not a folder";
  const std::string too_long = std::string(300, 'n');
  auto full_disk = platform::testing::real_file_ops();
  full_disk.fsync = [](int) {
    errno = ENOSPC;
    return -1;
  };
  struct Case {
    const char* what;
    fs::path dst;
    bool disk_full;
    std::string expected_head, expected_reason;  // the reason: a part of the second line
  };
  for (const char* codec : {"png", "libx264"}) {
    const std::string ext = CODEC_EXT().at(codec);
    const Case cases[] = {
        {"no space", out / ("full" + ext), true, "Could not write full" + ext + ":\n",
         "cannot write '" + (out / ("full" + ext)).string() + "': No space left on device"},
        {"name too long", out / (too_long + ext), false, "Could not write " + too_long + ext + ":\n",
         "File name too long"},
        {"folder is a file", out / "a file" / ("x" + ext), false,
         "Could not create the folder " + (out / "a file").string() + ":\n", "Not a directory"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(codec) + ", " + c.what);
      std::optional<platform::testing::ScopedFileOps> seam;
      if (c.disk_full) seam.emplace(full_disk);
      try {
        if (std::string(codec) == "png")
          export_png(raster::Image(8, 8, 1, 2, 3, 255), c.dst);
        else
          export_video(&host, raster::Image(16, 16, 1, 2, 3, 255), c.dst, codec);
        ADD_FAILURE() << "no error";
      } catch (const ExportFileError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind(c.expected_head, 0), 0u) << what;
        EXPECT_NE(what.find(c.expected_reason), std::string::npos) << what;
        EXPECT_EQ(what.find("filesystem error"), std::string::npos) << what;
        // The temporary is ours: the message names the file the user asked for.
        EXPECT_EQ(what.find(".partial"), std::string::npos) << what;
        EXPECT_EQ(what.find("qorpart"), std::string::npos) << what;
        EXPECT_TRUE(e.code()) << what;
      }
      seam.reset();
      EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a file"});
      EXPECT_EQ(working_folders(), 0);
    }
  }
}

TEST_F(VideoExport, ANameAtTheLengthLimitIsEncoded) {
  const ExportHost host = converter_host();
  Pixelmap pm(
      Json{{"name", std::string(300, 'v')}, {"cols", 2}, {"rows", 1}, {"tile_w", 32}, {"tile_h", 32}});
  const raster::Image img = render_pixelmap(pm);
  const fs::path dst = _default_export_path(&pm, out.path(), "libx264", img);
  EXPECT_EQ(export_video(&host, img, dst, "libx264"), dst);
  EXPECT_EQ(
      run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + dst.string() + "'"),
      "h264,64,32\n");
  EXPECT_EQ(working_folders(), 0);
  int files = 0;
  for (const auto& e : fs::directory_iterator(out.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(VideoExport, FailuresKeepTheOldFileAndLeaveNoWorkingFolder) {
  const ExportHost host = converter_host();
  const raster::Image img(16, 16, 5, 5, 5, 255);
  // Stand-alone: the host message before anything is made.
  try {
    export_video(nullptr, img, out / "x.mov", "hap");
    ADD_FAILURE() << "no error";
  } catch (const ExportError& e) {
    EXPECT_EQ(e.what(), VIDEO_HOST_MESSAGE);
  }
  EXPECT_EQ(working_folders(), 0);
  // An encode the encoder refuses: "FFmpeg failed:" with its words; an older export stays. The
  // converter's HAP command with a texture format the encoder does not know.
  const fs::path dst = out / "16x16_Old.mov";
  std::ofstream(dst) << "previous good export";
  ExportHost refused = host;
  refused.build_cmd = [&host](const fs::path& src, const fs::path& to, const std::string&, bool alpha,
                              const std::map<std::string, std::string>& ov) {
    std::vector<std::string> cmd = host.build_cmd(src, to, "hap", alpha, ov);
    for (std::size_t i = 0; i + 1 < cmd.size(); ++i)
      if (cmd[i] == "-format") cmd[i + 1] = "qor_no_such_format";
    return cmd;
  };
  try {
    export_video(&refused, img, dst, "hap");
    ADD_FAILURE() << "no error";
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("FFmpeg failed:\n", 0), 0u) << e.what();
    EXPECT_LE(text::json_dumps(Json(std::string(e.what()))).size(), 3 * 1500 + 100u);
  }
  std::ifstream in(dst);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "previous good export");
  // An encoder that exits 0 without writing; one that cannot start; one that hangs past the time-out.
  ExportHost fake = host;
  fake.build_cmd = [](auto&&...) {
    return std::vector<std::string>{"/bin/sh", "-c", "echo quiet >&2; exit 0"};
  };
  try {
    export_video(&fake, img, out / "y.mov", "hap");
    ADD_FAILURE();
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()), "FFmpeg failed:\nquiet\n");
  }
  fake.build_cmd = [](auto&&...) { return std::vector<std::string>{"/nonexistent/ffmpeg"}; };
  EXPECT_THROW(export_video(&fake, img, out / "z.mov", "hap"), std::system_error);
  fake.build_cmd = [](auto&&...) { return std::vector<std::string>{"/bin/sleep", "30"}; };
  const auto saved = VIDEO_EXPORT_TIMEOUT;
  VIDEO_EXPORT_TIMEOUT = std::chrono::milliseconds(300);
  EXPECT_THROW(export_video(&fake, img, out / "w.mov", "hap"), ExportError);
  VIDEO_EXPORT_TIMEOUT = saved;
  // Standard error longer than 1500 characters, multi-byte at the cut: the last 1500 characters.
  fake.build_cmd = [](auto&&...) {
    return std::vector<std::string>{
        "/bin/sh", "-c", "i=0; while [ $i -lt 1000 ]; do printf '\xc3\xa9x' >&2; i=$((i+1)); done; exit 3"};
  };
  try {
    export_video(&fake, img, out / "v.mov", "hap");
    ADD_FAILURE();
  } catch (const ExportError& e) {
    const std::string tail = std::string(e.what()).substr(15);
    std::string expected;
    for (int i = 0; i < 750; ++i)
      expected += "\xc3\xa9x";
    EXPECT_EQ(tail, expected);
  }
  EXPECT_EQ(working_folders(), 0);
  for (const auto& e : fs::directory_iterator(out.path()))
    EXPECT_EQ(e.path().filename().string().find("qorpart"), std::string::npos) << e.path();
}

// Encoders whose end the exit code does not tell: one that exits 0 over a file cut short (a quota,
// a file system that fails late), one that says its write failed and exits 0, one that fails naming
// the file it was given. Each fails, says so for the file the user asked for, and the older one stays.
TEST_F(VideoExport, AnEncoderEndIsReadFromItsWordsAndItsFile) {
  const ExportHost host = converter_host();
  struct Case {
    const char* what;
    // A shell around the converter's own command ("$@", whose output is "$out").
    const char* script;
    std::string message;  // after "$dst" is made the destination's path
  };
  const Case cases[] = {
      {"cut short, exit 0", "\"$@\" 2>/dev/null && truncate -s $(($(stat -c %s \"$out\") * 6 / 10)) \"$out\"",
       "Could not write 32x16_Clip.mp4:\nit ends inside its last box"},
      {"write error, exit 0",
       "\"$@\" 2>/dev/null; echo \"[mp4 @ 0x55d1c0a7e2c0] Error writing trailer of $out: Input/output error\" >&2",
       "Could not write 32x16_Clip.mp4:\nInput/output error"},
      {"a refusal naming its output", "echo \"[out @ 0x1] Could not open '$out': Invalid argument\" >&2; exit 1",
       "FFmpeg failed:\n[out @ 0x1] Could not open '$dst': Invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dst = out / "32x16_Clip.mp4";
    EXPECT_EQ(export_video(&host, raster::Image(32, 16, 1, 2, 3, 255), dst, "libx264"), dst);
    const std::string older = run("ffprobe -v error -count_frames -show_entries "
                                  "stream=codec_name,nb_read_frames -of csv=p=0 '" + dst.string() + "'");
    ASSERT_EQ(older, "h264,25\n");
    const ino_t inode = lstat_of(dst).st_ino;
    ExportHost odd = host;
    const std::string script = c.script;
    odd.build_cmd = [&host, script](const fs::path& src, const fs::path& to, const std::string& codec, bool alpha,
                                    const std::map<std::string, std::string>& ov) {
      // The output is the command's last word.
      std::vector<std::string> cmd = {"/bin/sh", "-c", "for out in \"$@\"; do :; done; " + script, "sh"};
      for (const std::string& a : host.build_cmd(src, to, codec, alpha, ov))
        cmd.push_back(a);
      return cmd;
    };
    std::string message = c.message;
    for (std::size_t at; (at = message.find("$dst")) != std::string::npos;)
      message.replace(at, 4, dst.string());
    try {
      export_video(&odd, raster::Image(32, 16, 200, 2, 3, 255), dst, "libx264");
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(lstat_of(dst).st_ino, inode);
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
                  dst.string() + "'"),
              older);
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{dst.filename().string()});
    EXPECT_EQ(working_folders(), 0);
    fs::remove(dst);
  }
}

TEST_F(VideoExport, EveryOfferedCodecGetsAPictureWithoutAnAlphaPlane) {
  const ExportHost host = converter_host();
  // A picture with see-through and half-transparent parts: the video takes its colours, no alpha.
  raster::Image img(66, 38, 200, 30, 40, 0);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 66; ++x)
      img.pixel(x, y)[3] = 128;
  struct Case {
    const char* codec;
    const char* probe;  // codec_name,pix_fmt as ffprobe reads the file, or the codec_name alone
  };
  const bool dxv_encoder = has_encoder("dxv");
  ASSERT_TRUE(has_encoder("hap") && has_encoder("libx264"));  // the list is read as it stands
  ASSERT_FALSE(has_encoder("hap_q"));                          // a format of the hap encoder
  const Case cases[] = {{"libx264", "h264,yuv420p"},
                        {"prores_ks", "prores,yuv444p12le"},
                        {"hap", "hap,rgb0"},
                        {"hap_q", "hap,rgb0"},
                        {"dxv", "dxv"}};  // the codec alone: its pixel format is the encoder's
  std::set<std::string> offered;
  for (const ExportCodec& c : CODEC_CHOICES)
    if (std::string(c.key) != "png") offered.insert(c.key);
  std::set<std::string> tested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    tested.insert(c.codec);
    const fs::path dst =
        out / build_filename(66, 38, std::string("Alpha ") + c.codec, CODEC_EXT().at(c.codec));
    // Without an encoder for it (ffmpeg 5.1 has none for DXV) the format is refused in one line
    // before anything is made.
    if (std::string(c.codec) == "dxv" && !dxv_encoder) {
      try {
        prepare_video(&host, img, dst, c.codec);
        ADD_FAILURE() << "no error";
      } catch (const ExportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "DXV 3 cannot be exported with this ffmpeg: it has no 'dxv' encoder \u2014 choose another format.");
      }
      EXPECT_FALSE(fs::exists(dst));
      EXPECT_EQ(working_folders(), 0);
      continue;
    }
    const VideoJob job = prepare_video(&host, img, dst, c.codec);
    // The frame handed to the encoder is a three-channel picture with the stored colours.
    EXPECT_EQ(py("from PIL import Image; im = Image.open(\"" + job.frame.string() +
                 "\"); print(im.mode, im.getpixel((3, 3)), im.getpixel((3, 30)))"),
              "RGB (200, 30, 40) (200, 30, 40)\n");
    const auto result = run_encoder(job);
    EXPECT_EQ(finish_video(job, result), dst);
    const std::string got =
        run("ffprobe -v error -show_entries stream=codec_name,pix_fmt -of csv=p=0 '" + dst.string() + "'");
    if (std::string(c.probe).find(',') == std::string::npos)
      EXPECT_EQ(got.substr(0, got.find(',')), c.probe);
    else
      EXPECT_EQ(got, std::string(c.probe) + "\n");
  }
  EXPECT_EQ(tested, offered);
  EXPECT_EQ(working_folders(), 0);
}

// A format whose encoder the host's ffmpeg does not list is refused by its name, in one line, before
// a working folder, a temporary or the frame is made, and an older export stays; the same format with
// an ffmpeg that lists its encoder goes ahead, as it does when the list cannot be had (the encoder then
// speaks for itself). HAP Q is made by the "hap" encoder, so that one's entry counts.
TEST_F(VideoExport, AFormatWithoutItsEncoderIsRefusedBeforeAnythingIsMade) {
  const raster::Image img(16, 16, 5, 5, 5, 255);
  ExportHost without = converter_host();
  const qor::test::TempDir bin;
  const std::string listing = qor::test::ffmpeg_listing(bin.path(), {"hap", "libx264", "png", "prores_ks"});
  without.ffmpeg_path = [listing] { return listing; };
  const fs::path dst = out / "16x16_Old.mov";
  std::ofstream(dst) << "previous good export";
  try {
    export_video(&without, img, dst, "dxv");
    ADD_FAILURE() << "no error";
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "DXV 3 cannot be exported with this ffmpeg: it has no 'dxv' encoder \u2014 choose another format.");
  }
  EXPECT_EQ(testing::slurp(dst), "previous good export");
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"16x16_Old.mov"}));
  EXPECT_EQ(working_folders(), 0);
  EXPECT_EQ(video_codec_refusal(&without, "dxv"),
            "DXV 3 cannot be exported with this ffmpeg: it has no 'dxv' encoder \u2014 choose another format.");
  for (const char* offered : {"png", "libx264", "prores_ks", "hap", "hap_q"})
    EXPECT_EQ(video_codec_refusal(&without, offered), std::nullopt) << offered;
  const qor::test::TempDir bin2;
  ExportHost with = without;
  const std::string listing2 = qor::test::ffmpeg_listing(bin2.path(), {"dxv", "hap", "libx264"});
  with.ffmpeg_path = [listing2] { return listing2; };
  EXPECT_EQ(video_codec_refusal(&with, "dxv"), std::nullopt);
  EXPECT_EQ(video_codec_refusal(&with, "prores_ks"),
            "ProRes 4444 cannot be exported with this ffmpeg: it has no 'prores_ks' encoder \u2014 choose another "
            "format.");
  ExportHost unasked = without;
  unasked.ffmpeg_path = [] { return std::string("/nonexistent/ffmpeg"); };
  EXPECT_EQ(video_codec_refusal(&unasked, "dxv"), std::nullopt);
  EXPECT_EQ(video_codec_refusal(nullptr, "dxv"), std::nullopt);
}

// A picture larger than its format's encoder or file takes, or than ffmpeg holds in one picture, is
// refused by its size in one line before anything is made, judged at the size the converter's command
// rounds it up to (4, HAP Q 8), recommending only the formats that take it and that this ffmpeg
// makes; at the limit the real encoder makes the video, and one past it the real command fails.
TEST_F(VideoExport, AFrameTooLargeForItsFormatIsRefusedBeforeAnythingIsMade) {
  const ExportHost host = converter_host();
  const bool dxv = has_encoder("dxv");
  const std::string all_but_h264 = dxv ? "PNG, ProRes 4444, DXV 3, HAP or HAP Q" : "PNG, ProRes 4444, HAP or HAP Q";
  struct Case {
    const char* codec;
    std::int64_t w, h;
    std::string refusal;  // empty: none
  };
  const std::string dash = " \u2014 ";
  const Case cases[] = {
      {"libx264", 16384, 16, ""},
      {"libx264", 16383, 16383 - 255, ""},
      {"libx264", 16385, 16,
       "H.264 cannot be exported at 16385 x 16 px: H.264 takes at most 16384 px on a side" + dash + "choose " +
           all_but_h264 + " instead."},
      {"libx264", 16, 16385,
       "H.264 cannot be exported at 16 x 16385 px: H.264 takes at most 16384 px on a side" + dash + "choose " +
           all_but_h264 + " instead."},
      {"libx264", 16384, 16384,
       "H.264 cannot be exported at 16384 x 16384 px: that is more than ffmpeg can hold in one picture (at 16384 px "
       "wide, at most 16128 px tall)" + dash + "choose PNG instead."},
      {"prores_ks", 16255, 16252, ""},
      {"prores_ks", 16255, 16253,
       "ProRes 4444 cannot be exported at 16255 x 16253 px: that is more than ffmpeg can hold in one picture (at "
       "16255 px wide, at most 16252 px tall)" + dash + "choose PNG instead."},
      {"hap_q", 16250, 16248, ""},
      // HAP Q's blocks of 8 take this one past the limit, the others' blocks of 4 do not.
      {"hap_q", 16250, 16249,
       "HAP Q cannot be exported at 16250 x 16249 px: that is more than ffmpeg can hold in one picture (at 16250 px "
       "wide, at most 16248 px tall)" + dash + "choose PNG, H.264, ProRes 4444" + (dxv ? ", DXV 3 or HAP" : " or HAP") +
           " instead."},
      // The largest picture the tool draws.
      {"hap", MAX_IMAGE_SIDE, MAX_IMAGE_PIXELS / MAX_IMAGE_SIDE,
       "HAP cannot be exported at 32768 x 8192 px: that is more than ffmpeg can hold in one picture (at 32768 px "
       "wide, at most 8032 px tall)" + dash + "choose PNG instead."},
      {"png", MAX_IMAGE_SIDE, MAX_IMAGE_PIXELS / MAX_IMAGE_SIDE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(video_size_refusal(&host, c.codec, c.w, c.h).value_or(""), c.refusal);
  }
  // Through the export itself: refused before a working folder, a temporary or the frame is made, an
  // older file kept; the limit itself encoded and read back by ffprobe at that size.
  const fs::path dst = out / "16385x16_Wide.mp4";
  std::ofstream(dst) << "previous good export";
  try {
    export_video(&host, raster::Image(16385, 16, 9, 9, 9, 255), dst, "libx264");
    ADD_FAILURE() << "no error";
  } catch (const ExportError& e) {
    EXPECT_EQ(std::string(e.what()), cases[2].refusal);
  }
  EXPECT_EQ(testing::slurp(dst), "previous good export");
  EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{dst.filename().string()}));
  EXPECT_EQ(working_folders(), 0);
  const fs::path at_limit = out / "16384x16_Wide.mp4";
  EXPECT_EQ(export_video(&host, raster::Image(16384, 16, 9, 9, 9, 255), at_limit, "libx264"), at_limit);
  EXPECT_EQ(testing::read_back(at_limit, "libx264"), "h264,16384,16,25\n");
  // The converter's own command for the refused picture, run as it is: the encoder fails on it.
  const fs::path frame = tmp / "frame.png";
  ASSERT_TRUE(raster::save_png(frame, raster::Image(16385, 16, 9, 9, 9, 255)));
  platform::ProcessSpec spec;
  spec.argv = host.build_cmd(frame, out / "direct.mp4", "libx264", false, {{"scale_mode", "original"}, {"audio", "strip"}});
  const platform::ProcessResult direct = platform::run_process(spec);
  EXPECT_NE(direct.exit_code, 0);
  EXPECT_NE(direct.err_tail.find("invalid width x height (16388x16)"), std::string::npos) << direct.err_tail;
}

// A JPEG logo with an EXIF orientation stands upright in a video export too: the colours at the
// middle of each quarter of the logo, in the first frame ffmpeg decodes from a ProRes export, are
// Pillow's upright picture's (within the encode's rounding).
TEST_F(VideoExport, AJpegLogoStandsUprightInAVideo) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  const ExportHost host = converter_host();
  ASSERT_EQ(py("from PIL import Image\n"
               "src = Image.new(\"RGB\", (48, 24))\n"
               "for i, c in enumerate([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]):\n"
               "    src.paste(c, ((i % 2) * 24, (i // 2) * 12, (i % 2) * 24 + 24, (i // 2) * 12 + 12))\n"
               "for o in (3, 6, 8):\n"
               "    ex = Image.Exif(); ex[0x0112] = o\n"
               "    src.save(\"" + out.str() + "/o%d.jpg\" % o, quality=100, subsampling=0, exif=ex)\n"
               "print(\"ok\")"),
            "ok\n");
  for (int o : {3, 6, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path jpg = out / ("o" + std::to_string(o) + ".jpg");
    Canvas c(Args{{"name", "Stage"}, {"width", 96}, {"height", 64}, {"bg_color", "#000000"}, {"bg_border_px", 0},
                  {"logo_mode", "custom"}, {"logo_path", jpg.string()}, {"logo_scale", 1.0}, {"logo_x", 8},
                  {"logo_y", 8}},
             {});
    const fs::path mov = export_canvas(&host, c, out.path(), "prores_ks", out / ("o" + std::to_string(o) + ".mov"));
    const fs::path frame = out / "frame.png";
    fs::remove(frame);
    run("ffmpeg -v error -nostdin -i '" + mov.string() + "' -frames:v 1 -pix_fmt rgb24 '" + frame.string() + "'");
    EXPECT_EQ(py("from PIL import Image, ImageOps\n"
                 "up = ImageOps.exif_transpose(Image.open(\"" + jpg.string() + "\")).convert(\"RGB\")\n"
                 "f = Image.open(\"" + frame.string() + "\").convert(\"RGB\")\n"
                 "w, h = up.size\n"
                 "pts = [(w * i // 4, h * j // 4) for i in (1, 3) for j in (1, 3)]\n"
                 "d = max(max(abs(p - q) for p, q in zip(up.getpixel(pt), f.getpixel((8 + pt[0], 8 + pt[1])))) for pt in pts)\n"
                 "print(up.size, d <= 12)"),
              std::string(o == 3 ? "(48, 24)" : "(24, 48)") + " True\n");
  }
}

TEST_F(VideoExport, AnEncoderErrorThatIsNotUtf8BecomesValidText) {
  const ExportHost host = converter_host();
  const raster::Image img(16, 16, 5, 5, 5, 255);
  struct Case {
    const char* bytes;     // printf escapes written to standard error
    const char* expected;  // the message after "FFmpeg failed:\n"
  };
  const Case cases[] = {
      {"bad \\377\\376 byte", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},  // bytes that start nothing
      {"cut \\303", "cut \xEF\xBF\xBD"},                             // a sequence cut short
      {"ok \\303\\251 \\355\\240\\200", "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ExportHost fake = host;
    const std::string script = std::string("printf '") + c.bytes + "' >&2; exit 1";
    fake.build_cmd = [script](auto&&...) { return std::vector<std::string>{"/bin/sh", "-c", script}; };
    try {
      export_video(&fake, img, out / "e.mov", "hap");
      ADD_FAILURE() << "no error";
    } catch (const ExportError& e) {
      const std::string what = e.what();
      ASSERT_EQ(what.rfind("FFmpeg failed:\n", 0), 0u);
      EXPECT_EQ(what.substr(15), c.expected);
      // Python decodes the message strictly, as a toolkit taking UTF-8 must.
      const fs::path f = out / "message.txt";
      std::ofstream(f, std::ios::binary) << what;
      EXPECT_EQ(py("open(\"" + f.string() + "\", \"rb\").read().decode(\"utf-8\"); print(\"valid\")"),
                "valid\n");
    }
  }
}

// ---- Batches -------------------------------------------------------------------------------------

TEST(ExportBatch, ConflictsSameNamesAndAutoExport) {
  qor::test::TempDir dir;
  auto pm_json = [](const char* name) {
    return Json{
        {"name", name}, {"mode", "custom"}, {"custom_w", 20}, {"custom_h", 10}, {"logo_mode", "none"}};
  };
  std::vector<Pixelmap> pms;
  pms.emplace_back(pm_json("Pixelmap 1"));
  pms.emplace_back(pm_json("Pixelmap 1"));
  pms.emplace_back(pm_json("Other"));
  Project project;
  project.canvases.emplace_back(Args{{"name", "Canvas 1"}}, std::move(pms));
  std::vector<Pixelmap> pms2;
  pms2.emplace_back(pm_json("Second"));
  project.canvases.emplace_back(Args{{"name", "Canvas 2"}}, std::move(pms2));
  const auto items = all_export_items(project, "pixelmap");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<const Pixelmap*>(items[3])->name, "Second");
  // A folder export that finds nothing existing never asks.
  int asked = 0;
  const auto skip_all = [&](const std::string&) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  const fs::path folder = dir / "out";
  auto r = _export_batch(nullptr, {items[2], items[3]}, folder, "png", skip_all);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(r.written.size(), 2u);
  // Everything again with "skip": the two same-named items and the two existing files are asked.
  r = _export_batch(nullptr, items, folder, "png", skip_all);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(r.written, std::vector<std::string>{(folder / "20x10_Pixelmap_1.png").string()});
  EXPECT_EQ(r.skipped_conflict, 3);
  // Elsewhere: the answer is written, the existing file is untouched.
  r = _export_batch(
      nullptr, {items[2]}, folder, "png",
      [&](const std::string&) -> std::optional<std::string> { return (dir / "elsewhere.png").string(); });
  EXPECT_EQ(r.written, std::vector<std::string>{(dir / "elsewhere.png").string()});
  // Auto-Export: no host, no source, a missing folder.
  struct Case {
    std::optional<std::string> source;  // none: no host
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt,
       "Auto-Export needs QOR Pixelmap to be opened from inside QOR Convert, with an active source folder."},
      {"   ",
       "QOR Convert has no active source folder yet \u2014 set SOURCE first, then try Auto-Export again."},
      {(dir / "no" / "such").string(), "Source folder does not exist:\n" + (dir / "no").string()},
  };
  for (const Case& c : cases) {
    ExportHost h;
    h.source_text = [&] { return *c.source; };
    try {
      auto_export(c.source ? &h : nullptr, project, "pixelmap");
      ADD_FAILURE() << c.message;
    } catch (const ExportError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Into SOURCE/"QOR PIXELMAPS" (SOURCE a folder, a file in it, or a gone folder in it): two items of
  // one name never replace each other.
  const fs::path src = dir / "show";
  fs::create_directories(src);
  std::ofstream(src / "clip.mov") << "x";
  for (const fs::path& s : {src, src / "clip.mov", src / "gone"}) {
    ExportHost h;
    h.source_text = [&] { return "  " + s.string() + " "; };
    fs::remove_all(src / "QOR PIXELMAPS");
    const auto a = auto_export(&h, project, "pixelmap");
    const fs::path o = src / "QOR PIXELMAPS";
    EXPECT_EQ(a.written, (std::vector<std::string>{
                             (o / "20x10_Pixelmap_1.png").string(), (o / "20x10_Pixelmap_1_2.png").string(),
                             (o / "20x10_Other.png").string(), (o / "20x10_Second.png").string()}))
        << s;
    EXPECT_EQ(a.skipped_conflict, 0);
    int files = 0;
    for (const auto& e : fs::directory_iterator(o))
      files += e.is_regular_file();
    EXPECT_EQ(files, 4);
  }
  // An empty list still makes the folder.
  ExportHost h;
  h.source_text = [&] { return src.string(); };
  fs::remove_all(src / "QOR PIXELMAPS");
  EXPECT_TRUE(auto_export(&h, project, "canvas", "png", std::vector<ExportItem>{}).written.empty());
  EXPECT_TRUE(fs::is_directory(src / "QOR PIXELMAPS"));
  // Stand-alone, a video folder export fails at its first item and writes nothing.
  const fs::path vids = dir / "vids";
  EXPECT_THROW(_export_batch(nullptr, items, vids, "hap"), ExportError);
  EXPECT_FALSE(fs::exists(vids) && !fs::is_empty(vids));
}

}  // namespace
}  // namespace qorpixelmap
