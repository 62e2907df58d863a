// Cable paths: the snake and raster paths through a tile grid and their cutting into runs, against
// the worked tables.
#include "qorpixelmap/model/cable_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorpixelmap/model/definitions.h"

namespace qorpixelmap {
namespace {

// Writes a path as "(0,0) (1,0)", column first, so that a failed comparison can be read at a
// glance. An empty path gives an empty text.
std::string text_of(const TilePath& p) {
  std::string s;
  for (const auto& t : p)
    s +=
        (s.empty() ? "" : " ") + std::string("(") + std::to_string(t.col) + "," + std::to_string(t.row) + ")";
  return s;
}

// Brackets mark where one run ends and the next begins, which the joined tiles alone would not
// show.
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
  // The grid is 3 columns by 2 rows. The serpentine text turns round on every second line, while
  // the raster text starts each line from the same side. The corner sets both the first line and
  // the direction within it.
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
  // Sizes below 1 are raised to 1, so even 0 by -3 yields one tile rather than an empty path.
  EXPECT_EQ(text_of(generate_snake_path(0, -3)), "(0,0)");
  EXPECT_EQ(generate_snake_path(7, 5).size(), 35u);
}

TEST(ChunkPath, ByCountAndByWeight) {
  const TilePath six = generate_snake_path(6, 1);
  EXPECT_EQ(runs_of(chunk_path(six, 4)), "[(0,0) (1,0) (2,0) (3,0)][(4,0) (5,0)]");
  // A count of 0 acts as 1, giving each of the six tiles its own run.
  EXPECT_EQ(chunk_path(six, 0).size(), 6u);
  EXPECT_TRUE(chunk_path({}, 3).empty());
  EXPECT_TRUE(chunk_path({}, 3, [](auto, auto) { return 1.0; }).empty());
  struct Case {
    std::vector<double> weights;
    std::int64_t n;
    std::vector<size_t> sizes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked sums: 1+1 and 0.5+0.5+1 both fill a limit of 2, leaving one tile. A tile of weight 3
  // exceeds the limit alone and still gets a run. Halves under a limit of 8 go 16 to a run, six
  // times, with 4 left. Zero and NaN weights never fill a run of limit 1, so it ends after 100
  // tiles. Thirty tiles of 0.1 must stay together although 0.1 has no exact binary form.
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
    // The path lies in row 0 with column i at step i, so the column alone finds the weight.
    const auto runs = chunk_path(path, c.n, [&](std::int64_t col, std::int64_t) { return c.weights[col]; });
    std::vector<size_t> sizes;
    TilePath joined;
    for (const auto& r : runs) {
      sizes.push_back(r.size());
      joined.insert(joined.end(), r.begin(), r.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.weights.size() << " tiles, n " << c.n;
    // Joining the runs must return the path exactly: no tile lost, repeated or moved by the
    // cutting.
    EXPECT_EQ(joined, path);
  }
}

TEST(ChunkPath, PerRowNeverSpansTwoLines) {
  // Gives columns a to b of row r, both ends included, counting down when a is greater: cols(1,
  // 11, 6) is 11, 10, 9, 8, 7, 6.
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
  // The same 12 x 2 grid is cut three ways. Per row, each line gives 9 and 3; the raster and
  // serpentine paths instead carry the 3 left over into the next line, from its left or right end.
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
      // A 5 x 4 grid with a count of 3 leaves a short run on every line, 2 tiles on rows and 1 on
      // columns, so the joins inside and between lines are both covered.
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
  // The four full columns fill two runs of weight 2. The extra column would raise the second to
  // 2.5, so it stands alone.
  EXPECT_EQ(runs_of(runs), "[(0,0) (1,0)][(2,0) (3,0)][(4,0)]");
}

}  // namespace
}  // namespace qorpixelmap
