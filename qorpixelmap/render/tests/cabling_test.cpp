// Cable drawing: the label clamp, and the drawing of a cabled wall compared with a Pillow drawing of
// the same scene (render/tests/pil_cabling.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "qorpixelmap/render/cabling.h"
#include "qorpixelmap/render/renderer.h"
#include "testing/temp_dir.h"
#include "testing/test_dirs.h"
#include "raster/tests/pil_reference.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;

// The expected shifts pin a margin of 2 pixels inside a 100 x 50 image: x stays within 2 to 98 and
// y within 2 to 48. A right edge at 99 moves by -1, a left edge at -5 by 7, and a box already
// touching the margins stays put.
TEST(CableLabels, ClampAndText) {
  struct Case {
    BoxF tb;
    double dx, dy;
  };
  const Case cases[] = {
      {{10, 10, 50, 20}, 0, 0},       {{2, 2, 98, 48}, 0, 0},         {{90, 10, 99, 20}, -1, 0},
      {{-5, 10, 20, 20}, 7, 0},       {{10, -3, 20, 5}, 0, 5},        {{10, 40, 20, 49}, 0, -1},
      {{-10, -10, 200, 200}, 12, 12}, {{1.5, 1.5, 10, 10}, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    const auto [dx, dy] = _clamp_label_box(c.tb, 100, 50);
    EXPECT_DOUBLE_EQ(dx, c.dx) << c.tb.x0 << "," << c.tb.y0;
    EXPECT_DOUBLE_EQ(dy, c.dy) << c.tb.x0 << "," << c.tb.y0;
  }
  // An empty `processor_out` makes the label fall back to the route's name; once a port is set,
  // the port replaces the name instead of joining it.
  Route r(Args{{"name", "Main"}, {"processor_out", ""}});
  EXPECT_EQ(_route_label(r), std::vector<std::string>{"Main"});
  r.processor_out = "A1";
  EXPECT_EQ(_route_label(r), std::vector<std::string>{"A1"});
}

TEST(CableDrawing, TilesOutsideTheGridNeverEndTheLayer) {
  // A route kept from a larger grid: its tiles beyond the grid (both ends, negative too) are passed
  // over, and the run through the tiles that remain is drawn.
  Pixelmap pm(Json{{"cols", 3},
                   {"rows", 2},
                   {"tile_w", 64},
                   {"tile_h", 64},
                   {"pattern_mode", "solid"},
                   {"color", "#000000"},
                   {"show_numbers", false},
                   {"show_border", false},
                   {"logo_mode", "none"}});
  // Dropping (-1, 0), (9, 9) and (0, -5) leaves (0, 0) and (2, 0), which must be joined directly
  // even though an outside tile stood between them in the path.
  pm.routes.emplace_back(
      Args{{"name", "A"}, {"color", "#ff0000"}, {"path", {{-1, 0}, {0, 0}, {9, 9}, {2, 0}, {0, -5}}}});
  // The only tile of this run is outside the grid, so nothing of it remains to draw, and the
  // render must still not throw.
  pm.power_groups.emplace_back(Args{{"name", "P"}, {"color", "#00ff00"}, {"path", {{7, 7}}}});
  raster::Image img;
  ASSERT_NO_THROW(img = render_pixelmap(pm));
  const double x_sep = std::max(4.0, 64 * 0.12);
  // The segment from tile (0, 0) to tile (2, 0), at the centres' height, x_sep to the left.
  const int y = 32, x = static_cast<int>(96 - x_sep);
  // x_sep is max(4, 7.68) = 7.68, so x = int(88.32) = 88. The tile centres are at x 32 and 160, so
  // the point lies well inside the shifted run, and the sideways shift leaves its height at 32.
  // The exact opaque red also shows that the colour is not mixed with the black pattern.
  EXPECT_EQ(std::vector<int>(img.pixel(x, y), img.pixel(x, y) + 4), (std::vector<int>{255, 0, 0, 255}));
}

// ---- Against a Pillow drawing of the same scene ---------------------------------------------------

struct Scene {
  // The two members describe one scene, the model for the renderer and the JSON for the script, so
  // any change to the runs has to reach both.
  Pixelmap pm;
  Json case_json;
};

Scene wall() {
  Pixelmap pm(Json{{"cols", 6},
                   {"rows", 4},
                   {"tile_w", 96},
                   {"tile_h", 80},
                   {"pattern_mode", "checkerboard"},
                   {"show_numbers", false},
                   {"logo_mode", "none"},
                   {"show_name", false},
                   {"show_resolution", false},
                   {"col_extra_frac", 0.5}});
  // A serpentine data run with a backup port, a second one labelled by its name near the right edge,
  // a vertical drop, a one-tile run, a zero-length segment, and power circuits over the same tiles.
  const auto snake = chunk_path(generate_snake_path(6, 4), 12);
  pm.routes.emplace_back(Args{{"name", "Run 1"},
                              {"processor_out", "A1"},
                              {"backup_out", "B1"},
                              {"color", "#ffcc00"},
                              {"line_width", 3},
                              {"path", Json()}});
  // The chunk is already a list of tiles, so it is assigned directly after construction, replacing
  // the empty JSON path given above.
  pm.routes.back().path = snake[0];
  // Column 6 is the partial column that `col_extra_frac` adds after columns 0 to 5. The repeated
  // (6, 1) makes the zero-length segment, and without a port the label is the name.
  pm.routes.emplace_back(Args{
      {"name", "Edge"}, {"color", "#33ddff"}, {"line_width", 1}, {"path", {{6, 0}, {6, 1}, {6, 1}, {6, 3}}}});
  pm.routes.emplace_back(Args{{"name", "One"},
                              {"processor_out", "C9"},
                              {"backup_out", "D9"},
                              {"color", "#ff00ff"},
                              {"line_width", 4},
                              {"path", {{3, 3}}}});
  pm.power_groups.emplace_back(Args{{"name", "Power 1"},
                                    {"outlet", "L1"},
                                    {"backup_outlet", "L2"},
                                    {"color", "#e53b3b"},
                                    {"line_width", 2},
                                    {"path", Json()}});
  pm.power_groups.back().path = snake[1];
  pm.power_groups.emplace_back(Args{
      {"name", "Drop"}, {"color", "#7fff00"}, {"line_width", 5}, {"path", {{0, 0}, {0, 1}, {0, 2}, {1, 3}}}});
  // The script gets the tile rectangles from the renderer's own layout instead of working them
  // out, so a difference between the images comes from the cable drawing and not from tile
  // placement.
  Json tiles = Json::array();
  const auto layout = pm.tile_layout();
  for (const auto& t : pm.all_tiles()) {
    const auto r = layout.rect(t.col, t.row);
    tiles.push_back({t.col, t.row, r.x, r.y, r.w, r.h});
  }
  // Both lists are read as `Route`, so a power group's outlets reach the script under the same
  // keys as a route's ports, and the script needs one format only.
  auto runs = [](const auto& list) {
    Json out = Json::array();
    for (const Route& r : list) {
      Json path = Json::array();
      for (const auto& t : r.path)
        path.push_back({t.col, t.row});
      out.push_back({{"path", path},
                     {"color", r.color},
                     {"line_width", r.line_width},
                     {"processor_out", r.processor_out},
                     {"backup_out", r.backup_out},
                     {"name", r.name}});
    }
    return out;
  };
  Json c = {{"tile_w", pm.tile_w},
            {"tile_h", pm.tile_h},
            {"tiles", tiles},
            {"routes", runs(pm.routes)},
            {"power_groups", runs(pm.power_groups)},
            {"font", _font(20)->file().string()}};
  return {std::move(pm), std::move(c)};
}

TEST(CableDrawing, ACabledWallMatchesPillowsDrawing) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3-pil is not installed";
  // This check comes before `wall()`, which passes the font's file to the script: both sides have
  // to draw their labels with the same TrueType file.
  if (_font(20)->is_builtin()) GTEST_SKIP() << "no TrueType font installed";
  qor::test::TempDir tmp;
  Scene s = wall();
  // The scene without cables is both the background the script draws on and the yardstick for
  // which pixels the cables changed.
  const raster::Image base = render_pixelmap(s.pm, false);
  ASSERT_TRUE(raster::save_png(tmp / "base.png", base));
  { std::ofstream(tmp / "case.json") << s.case_json.dump(); }
  const fs::path script =
      qor::test::source_dir() / "render" / "tests" / "pil_cabling.py";
  // The script takes the scene and the base image, in that order, then the paths for its drawing
  // and its label boxes. Both inputs must be completely written before it starts.
  raster::testing::run(std::string(raster::testing::kPython) + " " + script.string() + " " +
                       (tmp / "case.json").string() + " " + (tmp / "base.png").string() + " " +
                       (tmp / "theirs.png").string() + " " + (tmp / "boxes.json").string());
  const auto theirs = raster::load_png(tmp / "theirs.png");
  ASSERT_TRUE(theirs) << "the reference script drew nothing";
  const raster::Image mine = render_pixelmap(s.pm, true);
  // The sizes must agree before the loops below, which index the reference with this image's
  // coordinates.
  ASSERT_EQ(mine.width, theirs->width);
  ASSERT_EQ(mine.height, theirs->height);
  std::ifstream bin(tmp / "boxes.json");
  const Json boxes = Json::parse(bin);
  // The terms follow the runs in order: Run 1, Edge, One, Power 1, Drop. Those with a backup port
  // count twice, giving 8 boxes.
  ASSERT_EQ(boxes.size(), 2u * 1 + 1 + 2u * 1 + 2u * 1 + 1u);  // start labels 5, backup labels 3
  auto in_label = [&](int x, int y, int grow) {
    for (const auto& b : boxes)
      if (x >= b[0].get<double>() - grow && x <= b[2].get<double>() + grow &&
          y >= b[1].get<double>() - grow && y <= b[3].get<double>() + grow)
        return true;
    return false;
  };
  auto same = [](const std::uint8_t* a, const std::uint8_t* b) { return std::equal(a, a + 4, b); };
  long drawn = 0, differ = 0, far = 0, label_px = 0, label_differ = 0;
  for (int y = 0; y < mine.height; ++y)
    for (int x = 0; x < mine.width; ++x) {
      const bool d = !same(mine.pixel(x, y), theirs->pixel(x, y));
      // Counted from the reference, not from the render under test, so the limit on `differ`
      // cannot grow with a faulty render. Label pixels are included.
      if (!same(base.pixel(x, y), theirs->pixel(x, y))) ++drawn;
      // Labels, with a rim of one pixel, are tallied apart, because glyph pixels may differ more
      // than the one-pixel tolerance for lines allows.
      if (in_label(x, y, 1)) {
        ++label_px;
        label_differ += d;
        continue;
      }
      if (!d) continue;
      ++differ;
      // Within a pixel: the reference has this very colour next to it.
      bool near = false;
      // The search runs one way, from this render's colour to the reference. A missing thin line
      // could pass, as background lies next to it in the reference; the limit on `differ` covers
      // that case.
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < mine.width && yy < mine.height)
            near = same(mine.pixel(x, y), theirs->pixel(xx, yy));
        }
      far += !near;
    }
  EXPECT_GT(drawn, 5000);
  EXPECT_EQ(far, 0) << differ << " pixels differ outside the labels";
  // At most about 2% of the drawn pixels may differ: with 6000 drawn, `differ` must stay below
  // 120.
  EXPECT_LT(differ, drawn / 50) << "of " << drawn;
  // The label boxes lie where the reference puts them: their backing boxes match but for the glyphs.
  EXPECT_LT(label_differ, label_px / 3) << "of " << label_px;
  // The checks after the loop are EXPECTs, so the picture is written for inspection even when they
  // fail.
  raster::save_png(qor::test::binary_dir() / "cabled_wall.png", mine);
}

}  // namespace
}  // namespace qorpixelmap
