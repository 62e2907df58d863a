// Cable runs: the snake and raster paths and their cutting into runs (the worked tables), the label
// clamp, and the drawing of a cabled wall compared with a Pillow drawing of the same scene
// (render/tests/pil_cabling.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "qorpixelmap/render/cabling.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/tests/temp_dir.h"
#include "raster/tests/pil_reference.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;

std::string text_of(const TilePath& p) {
  std::string s;
  for (const auto& t : p)
    s +=
        (s.empty() ? "" : " ") + std::string("(") + std::to_string(t.col) + "," + std::to_string(t.row) + ")";
  return s;
}

std::string runs_of(const std::vector<TilePath>& runs) {
  std::string s;
  for (const auto& r : runs)
    s += "[" + text_of(r) + "]";
  return s;
}

TEST(SnakePath, CornerTablesForRowsAndColumns) {
  struct Case {
    const char* axis;
    const char* start;
    const char* serpentine;
    const char* raster;
  };
  const Case cases[] = {
      {"rows", "top-left", "(0,0) (1,0) (2,0) (2,1) (1,1) (0,1)", "(0,0) (1,0) (2,0) (0,1) (1,1) (2,1)"},
      {"rows", "top-right", "(2,0) (1,0) (0,0) (0,1) (1,1) (2,1)", "(2,0) (1,0) (0,0) (2,1) (1,1) (0,1)"},
      {"rows", "bottom-left", "(0,1) (1,1) (2,1) (2,0) (1,0) (0,0)", "(0,1) (1,1) (2,1) (0,0) (1,0) (2,0)"},
      {"rows", "bottom-right", "(2,1) (1,1) (0,1) (0,0) (1,0) (2,0)", "(2,1) (1,1) (0,1) (2,0) (1,0) (0,0)"},
      {"cols", "top-left", "(0,0) (0,1) (1,1) (1,0) (2,0) (2,1)", "(0,0) (0,1) (1,0) (1,1) (2,0) (2,1)"},
      {"cols", "top-right", "(2,0) (2,1) (1,1) (1,0) (0,0) (0,1)", "(2,0) (2,1) (1,0) (1,1) (0,0) (0,1)"},
      {"cols", "bottom-left", "(0,1) (0,0) (1,0) (1,1) (2,1) (2,0)", "(0,1) (0,0) (1,1) (1,0) (2,1) (2,0)"},
      {"cols", "bottom-right", "(2,1) (2,0) (1,0) (1,1) (0,1) (0,0)", "(2,1) (2,0) (1,1) (1,0) (0,1) (0,0)"},
      // Unknown corner and axis texts fall back to top-left and rows.
      {"columns", "middle", "(0,0) (1,0) (2,0) (2,1) (1,1) (0,1)", "(0,0) (1,0) (2,0) (0,1) (1,1) (2,1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(generate_snake_path(3, 2, c.start, true, c.axis)), c.serpentine)
        << c.axis << " " << c.start;
    EXPECT_EQ(text_of(generate_snake_path(3, 2, c.start, false, c.axis)), c.raster)
        << c.axis << " " << c.start;
  }
  EXPECT_EQ(text_of(generate_snake_path(0, -3)), "(0,0)");
  EXPECT_EQ(generate_snake_path(7, 5).size(), 35u);
}

TEST(ChunkPath, ByCountAndByWeight) {
  const TilePath six = generate_snake_path(6, 1);
  EXPECT_EQ(runs_of(chunk_path(six, 4)), "[(0,0) (1,0) (2,0) (3,0)][(4,0) (5,0)]");
  EXPECT_EQ(chunk_path(six, 0).size(), 6u);
  EXPECT_TRUE(chunk_path({}, 3).empty());
  EXPECT_TRUE(chunk_path({}, 3, [](auto, auto) { return 1.0; }).empty());
  struct Case {
    std::vector<double> weights;
    std::int64_t n;
    std::vector<size_t> sizes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{1, 1, 0.5, 0.5, 1, 1}, 2, {2, 3, 1}},
      {{1, 3, 1}, 2, {1, 1, 1}},
      {std::vector<double>(250, 0.0), 1, {100, 100, 50}},
      {std::vector<double>(30, 0.1), 3, {30}},
      {std::vector<double>(100, 0.5), 8, {16, 16, 16, 16, 16, 16, 4}},
      {std::vector<double>(150, nan), 1, {100, 50}},
      {std::vector<double>(5, -2.0), 1, {5}},
      {std::vector<double>(12, 1.0), 5, {5, 5, 2}},
  };
  for (const Case& c : cases) {
    TilePath path;
    for (size_t i = 0; i < c.weights.size(); ++i)
      path.push_back({static_cast<std::int64_t>(i), 0});
    const auto runs = chunk_path(path, c.n, [&](std::int64_t col, std::int64_t) { return c.weights[col]; });
    std::vector<size_t> sizes;
    TilePath joined;
    for (const auto& r : runs) {
      sizes.push_back(r.size());
      joined.insert(joined.end(), r.begin(), r.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.weights.size() << " tiles, n " << c.n;
    EXPECT_EQ(joined, path);
  }
}

TEST(ChunkPath, PerRowNeverSpansTwoLines) {
  auto cols = [](std::int64_t r, std::int64_t a, std::int64_t b) {
    TilePath p;
    for (std::int64_t c = a; a <= b ? c <= b : c >= b; c += a <= b ? 1 : -1)
      p.push_back({c, r});
    return p;
  };
  auto cat = [](TilePath a, const TilePath& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(chunk_path_per_row(12, 2, 9),
            (std::vector<TilePath>{cols(0, 0, 8), cols(0, 9, 11), cols(1, 0, 8), cols(1, 9, 11)}));
  EXPECT_EQ(chunk_path(generate_snake_path(12, 2, "top-left", false), 9),
            (std::vector<TilePath>{cols(0, 0, 8), cat(cols(0, 9, 11), cols(1, 0, 5)), cols(1, 6, 11)}));
  EXPECT_EQ(chunk_path(generate_snake_path(12, 2), 9),
            (std::vector<TilePath>{cols(0, 0, 8), cat(cols(0, 9, 11), cols(1, 11, 6)), cols(1, 5, 0)}));
  EXPECT_EQ(runs_of(chunk_path_per_row(3, 2, 2, "top-right", "rows")),
            "[(2,0) (1,0)][(0,0)][(2,1) (1,1)][(0,1)]");
  EXPECT_EQ(runs_of(chunk_path_per_row(3, 2, 2, "bottom-right", "cols")),
            "[(2,1) (2,0)][(1,1) (1,0)][(0,1) (0,0)]");
  // Read run after run, the per-line cut gives the raster path back, whatever the corner and axis.
  for (const char* axis : {"rows", "cols"})
    for (const char* start : _CORNERS) {
      TilePath joined;
      for (const auto& r : chunk_path_per_row(5, 4, 3, start, axis))
        joined.insert(joined.end(), r.begin(), r.end());
      EXPECT_EQ(joined, generate_snake_path(5, 4, start, false, axis)) << axis << " " << start;
    }
  // Weighted per line: a half-size extra column lets a line's run take more tiles.
  const Pixelmap pm(Json{{"cols", 4}, {"rows", 1}, {"col_extra_frac", 0.5}});
  const auto [gc, gr] = pm.grid_dims();
  const auto runs = chunk_path_per_row(gc, gr, 2, "top-left", "rows",
                                       [&](std::int64_t c, std::int64_t r) { return pm.tile_weight(c, r); });
  EXPECT_EQ(runs_of(runs), "[(0,0) (1,0)][(2,0) (3,0)][(4,0)]");
}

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
  pm.routes.emplace_back(
      Args{{"name", "A"}, {"color", "#ff0000"}, {"path", {{-1, 0}, {0, 0}, {9, 9}, {2, 0}, {0, -5}}}});
  pm.power_groups.emplace_back(Args{{"name", "P"}, {"color", "#00ff00"}, {"path", {{7, 7}}}});
  raster::Image img;
  ASSERT_NO_THROW(img = render_pixelmap(pm));
  const double x_sep = std::max(4.0, 64 * 0.12);
  // The segment from tile (0, 0) to tile (2, 0), at the centres' height, x_sep to the left.
  const int y = 32, x = static_cast<int>(96 - x_sep);
  EXPECT_EQ(std::vector<int>(img.pixel(x, y), img.pixel(x, y) + 4), (std::vector<int>{255, 0, 0, 255}));
}

// ---- Against a Pillow drawing of the same scene ---------------------------------------------------

struct Scene {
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
  pm.routes.back().path = snake[0];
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
  Json tiles = Json::array();
  const auto layout = pm.tile_layout();
  for (const auto& t : pm.all_tiles()) {
    const auto r = layout.rect(t.col, t.row);
    tiles.push_back({t.col, t.row, r.x, r.y, r.w, r.h});
  }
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
  if (_font(20)->is_builtin()) GTEST_SKIP() << "no TrueType font installed";
  testing::TempDir tmp;
  Scene s = wall();
  const raster::Image base = render_pixelmap(s.pm, false);
  ASSERT_TRUE(raster::save_png(tmp / "base.png", base));
  { std::ofstream(tmp / "case.json") << s.case_json.dump(); }
  const fs::path script =
      fs::path(std::getenv("QOR_TEST_SOURCE_DIR")) / "render" / "tests" / "pil_cabling.py";
  raster::testing::run(std::string(raster::testing::kPython) + " " + script.string() + " " +
                       (tmp / "case.json").string() + " " + (tmp / "base.png").string() + " " +
                       (tmp / "theirs.png").string() + " " + (tmp / "boxes.json").string());
  const auto theirs = raster::load_png(tmp / "theirs.png");
  ASSERT_TRUE(theirs) << "the reference script drew nothing";
  const raster::Image mine = render_pixelmap(s.pm, true);
  ASSERT_EQ(mine.width, theirs->width);
  ASSERT_EQ(mine.height, theirs->height);
  std::ifstream bin(tmp / "boxes.json");
  const Json boxes = Json::parse(bin);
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
      if (!same(base.pixel(x, y), theirs->pixel(x, y))) ++drawn;
      if (in_label(x, y, 1)) {
        ++label_px;
        label_differ += d;
        continue;
      }
      if (!d) continue;
      ++differ;
      // Within a pixel: the reference has this very colour next to it.
      bool near = false;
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
  EXPECT_LT(differ, drawn / 50) << "of " << drawn;
  // The label boxes lie where the reference puts them: their backing boxes match but for the glyphs.
  EXPECT_LT(label_differ, label_px / 3) << "of " << label_px;
  raster::save_png(fs::path(std::getenv("QOR_TEST_BINARY_DIR")) / "cabled_wall.png", mine);
}

}  // namespace
}  // namespace qorpixelmap
