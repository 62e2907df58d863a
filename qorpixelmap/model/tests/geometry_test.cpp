/*
 * Checks how a Pixelmap turns its settings into tile geometry, names for data routes, route
 * colours and tile border colours. Tile addresses are column first and count from 0, while labels
 * and indexes shown to people count from 1. The geometry tests run from column widths and row
 * heights to rectangles, centres, weights and hit tests. The naming tests split a route index into
 * processor, CVT box and output, and the colour tests cover the choice of the next free colour and
 * the repeating border pattern.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"

namespace qorpixelmap {
namespace {

using V = std::vector<std::int64_t>;
using T = TileAddress;
using I2 = std::pair<std::int64_t, std::int64_t>;

TEST(PixelmapTileGeometry, DefaultPixelmap) {
  const Pixelmap pm;
  EXPECT_EQ(pm.col_widths(), (V{128, 128, 128, 128}));
  EXPECT_EQ(pm.row_heights(), (V{128, 128}));
  EXPECT_EQ(pm.width(), 512);
  EXPECT_EQ(pm.height(), 256);
  EXPECT_EQ(pm.grid_dims(), (I2{4, 2}));
  // Tiles are listed row by row, with the column advancing first.
  EXPECT_EQ(pm.all_tiles(), (std::vector<T>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(pm.tile_rect(3, 1), (Pixelmap::Rect{384, 128, 128, 128}));
  EXPECT_EQ(pm.tile_center(0, 0), (std::pair<double, double>{64.0, 64.0}));
  // The label is row, then column, both from 1, the reverse of the address order: column 2, row 1
  // reads "2,3".
  EXPECT_EQ(pm.tile_label_rc(2, 1), "2,3");
  EXPECT_EQ(pm.tile_label_rc(0, 0), "1,1");
  EXPECT_EQ(pm.tile_label_rc(1, 0), "1,2");
  EXPECT_EQ(pm.tile_label_rc(0, 1), "2,1");
  // Counts row by row from 1: row 1 x 4 columns + column 1 + 1 = 6.
  EXPECT_EQ(pm.tile_index(1, 1), 6);
  EXPECT_EQ(pm.effective_grid_div(), (I2{4, 2}));
}

TEST(PixelmapTileGeometry, HalfColumnOnTheRight) {
  const Pixelmap pm(Args{{"cols", 3}, {"col_extra_frac", 0.5}});
  EXPECT_EQ(pm.col_widths(), (V{128, 128, 128, 64}));
  // Three full columns and one half column: 3 x 128 + 64 = 448.
  EXPECT_EQ(pm.width(), 448);
  EXPECT_EQ(pm.grid_dims().first, 4);
  EXPECT_EQ(pm.tile_rect(3, 0), (Pixelmap::Rect{384, 0, 64, 128}));
  EXPECT_EQ(pm.tile_center(3, 0), (std::pair<double, double>{416.0, 64.0}));
  // The weight is the tile's area relative to a full tile: 64 x 128 / (128 x 128) = 0.5.
  EXPECT_DOUBLE_EQ(pm.tile_weight(3, 0), 0.5);
  // Points are real numbers and the right edge is exclusive, so 447.9 still hits the last column
  // while 448 hits nothing.
  EXPECT_EQ(pm.tile_at_point(447.9, 10), (T{3, 0}));
  EXPECT_EQ(pm.tile_at_point(448, 10), std::nullopt);
  // The extra column adds no raster division; an explicit count wins; a negative count gives 1.
  EXPECT_EQ(pm.effective_grid_div(), (I2{3, 2}));
  Pixelmap div = pm;
  div.grid_h_div = 12;
  EXPECT_EQ(div.effective_grid_div(), (I2{12, 2}));
  div.grid_h_div = -3;
  EXPECT_EQ(div.effective_grid_div().first, 1);
}

TEST(PixelmapTileGeometry, HalfColumnOnTheLeft) {
  const Pixelmap pm(Args{{"cols", 3}, {"col_extra_frac", 0.5}, {"col_extra_pos", "left"}});
  EXPECT_EQ(pm.col_widths(), (V{64, 128, 128, 128}));
  // With the extra column on the left, address 0 is the narrow tile and the full tiles move right
  // by its 64 px.
  EXPECT_EQ(pm.tile_rect(1, 0).x, 64);
  EXPECT_EQ(pm.tile_at_point(63.5, 0), (T{0, 0}));
  EXPECT_EQ(pm.tile_at_point(64, 0), (T{1, 0}));
  EXPECT_EQ(pm.tile_at_point(100, 0), (T{1, 0}));
}

TEST(PixelmapTileGeometry, ExtraColumnAndRowTogether) {
  const Pixelmap pm(Args{{"col_extra_frac", 0.5}, {"row_extra_frac", 0.5}, {"row_extra_pos", "top"}});
  EXPECT_EQ(pm.row_heights(), (V{64, 128, 128}));
  // Column 4 is the extra column and row 0 the extra row, so this corner tile is halved both ways:
  // 64 x 64 / (128 x 128) = 0.25.
  EXPECT_DOUBLE_EQ(pm.tile_weight(4, 0), 0.25);
  EXPECT_DOUBLE_EQ(pm.tile_weight(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(pm.tile_weight(0, 1), 1.0);
  EXPECT_EQ(pm.all_tiles().size(), 5u * 3u);
  EXPECT_EQ(pm.all_tiles().back(), (T{4, 2}));
}

// The extra width is tile_w times the fraction, rounded with halves going to the even number, then
// raised to at least 1 px. So 5 x 0.5 = 2.5 gives 2, 7 x 0.5 = 3.5 gives 4, and 128 x 0.001 gives
// 1. Only a fraction of 0 leaves the column out.
TEST(PixelmapTileGeometry, ExtraColumnSizes) {
  struct Case {
    std::int64_t tile_w;
    double frac;
    std::optional<std::int64_t> extra;  // no value: no extra column
    // Follows from the rounded width, not from the fraction: 2 px of 5 weigh 0.4 although the
    // fraction is 0.5.
    double weight;
  } cases[] = {
      {128, 0.5, 64, 0.5},  {128, 0.25, 32, 0.25}, {128, 0.001, 1, 1.0 / 128}, {128, 0.0, std::nullopt, 0},
      {128, 1.0, 128, 1.0}, {5, 0.5, 2, 0.4},      {7, 0.5, 4, 4.0 / 7},       {1, 0.5, 1, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tile_w) + " x " + std::to_string(c.frac));
    const Pixelmap pm(Args{{"tile_w", c.tile_w}, {"col_extra_frac", c.frac}});
    const auto widths = pm.col_widths();
    if (!c.extra) {
      EXPECT_EQ(widths.size(), 4u);
      EXPECT_EQ(pm.grid_dims().first, 4);
      continue;
    }
    // Must hold before back() is read, which would otherwise return the width of a full column.
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_EQ(widths.back(), *c.extra);
    EXPECT_EQ(pm.grid_dims().first, 5);
    EXPECT_EQ(pm.width(), 4 * c.tile_w + *c.extra);
    EXPECT_DOUBLE_EQ(pm.tile_weight(4, 0), c.weight);
  }
}

TEST(PixelmapTileGeometry, CustomMode) {
  const Pixelmap pm(Args{{"mode", "custom"}});
  EXPECT_EQ(pm.width(), 1920);
  EXPECT_EQ(pm.height(), 1080);
  EXPECT_EQ(pm.grid_dims(), (I2{1, 1}));
  EXPECT_EQ(pm.all_tiles(), (std::vector<T>{{0, 0}}));
  // In custom mode the whole image is one tile, so the rectangle ignores the address and does not
  // throw for (5, 7).
  EXPECT_EQ(pm.tile_rect(5, 7), (Pixelmap::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(pm.tile_center(0, 0), (std::pair<double, double>{960.0, 540.0}));
  EXPECT_EQ(pm.tile_weight(3, 9), 1.0);
  EXPECT_EQ(pm.tile_at_point(1919.5, 1079.5), (T{0, 0}));
  EXPECT_EQ(pm.tile_at_point(1920, 0), std::nullopt);
  EXPECT_EQ(pm.tile_at_point(-0.5, 0), std::nullopt);
  // Without explicit counts the raster is 8 by 4 here, not the 4 by 2 of the grid settings.
  EXPECT_EQ(pm.effective_grid_div(), (I2{8, 4}));
  EXPECT_EQ(pm.col_widths(), (V{128, 128, 128, 128}));  // the grid settings stay described
}

// In both modes the left and top edges belong to the image and the right and bottom edges do not,
// so neighbouring tiles never claim the same point.
TEST(PixelmapTileGeometry, PointsOnTheEdges) {
  for (const char* mode : {"grid", "custom"}) {
    const Pixelmap pm(Args{{"mode", mode}});
    EXPECT_EQ(pm.tile_at_point(0, 0), (T{0, 0})) << mode;
    EXPECT_EQ(pm.tile_at_point(static_cast<double>(pm.width()), 0), std::nullopt) << mode;
    EXPECT_EQ(pm.tile_at_point(0, static_cast<double>(pm.height())), std::nullopt) << mode;
  }
  const Pixelmap pm;
  EXPECT_EQ(pm.tile_at_point(128, 127.99), (T{1, 0}));  // the line between tiles belongs to the right
  // 300 / 128 = 2.3 falls in column 2 and 200 / 128 = 1.6 in row 1.
  EXPECT_EQ(pm.tile_at_point(300, 200), (T{2, 1}));
}

TEST(PixelmapTileGeometry, OutsideTheGridIsAnErrorOnlyForRectangles) {
  const Pixelmap pm;
  EXPECT_THROW(pm.tile_rect(4, 0), std::out_of_range);
  EXPECT_THROW(pm.tile_rect(0, 2), std::out_of_range);
  EXPECT_THROW(pm.tile_rect(-1, 0), std::out_of_range);
  EXPECT_THROW(pm.tile_center(4, 0), std::out_of_range);
  EXPECT_THROW(pm.tile_weight(0, -1), std::out_of_range);
  // Label and index are plain arithmetic without a range check. Index 0 x 4 + 4 + 1 = 5 is also
  // what tile (0, 1) gets, so an index identifies a tile only for addresses inside the grid.
  EXPECT_EQ(pm.tile_label_rc(4, 0), "1,5");
  EXPECT_EQ(pm.tile_index(4, 0), 5);
}

TEST(PixelmapTileGeometry, DegenerateSizesDoNotFail) {
  // Sizes below 1 px are kept as given; the geometry stays defined and finds no tile under any point.
  Pixelmap pm(Args{{"tile_w", 0}, {"tile_h", -5}});
  EXPECT_EQ(pm.width(), 0);
  // Two rows of -5 px are summed as they are; the height is not raised to 0.
  EXPECT_EQ(pm.height(), -10);
  EXPECT_EQ(pm.tile_at_point(0, 0), std::nullopt);
  EXPECT_DOUBLE_EQ(pm.tile_weight(0, 0), 1.0);  // both areas count as at least 1
}

// ---- Processor and CVT numbering ------------------------------------------------------------------

TEST(PixelmapProcessorLetter, SpreadsheetColumns) {
  // Letters count as in spreadsheet columns, without a zero digit: 26 one-letter and 676
  // two-letter names come first, so 701 is ZZ and 702 starts AAA. An index below 0 counts as 0,
  // and the largest 64-bit index must be spelled without overflowing.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "A"},
      {1, "B"},
      {25, "Z"},
      {26, "AA"},
      {27, "AB"},
      {51, "AZ"},
      {52, "BA"},
      {701, "ZZ"},
      {702, "AAA"},
      {-5, "A"},
      {INT64_MAX, "CRPXNLSKVLJFHH"},
  };
  for (const auto& [n, letters] : cases)
    EXPECT_EQ(_processor_letter(n), letters) << n;
}

// The index divided by the capacity picks the processor and the remainder plus 1 the output: 208 =
// 26 x 8 + 0 gives processor 26, written AA, and output 1.
TEST(PixelmapRouteNumbering, PlainFormatWithCapacityEight) {
  const Pixelmap pm;
  struct Case {
    std::int64_t index;
    const char *name, *output, *letter;
  } cases[] = {
      {0, "Processor A - Data 1", "Processor A - 1", "Processor A"},
      {7, "Processor A - Data 8", "Processor A - 8", "Processor A"},
      {8, "Processor B - Data 1", "Processor B - 1", "Processor B"},
      {208, "Processor AA - Data 1", "Processor AA - 1", "Processor AA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pm.next_data_route_name({.index = c.index}), c.name);
    EXPECT_EQ(pm.next_data_processor_label({.index = c.index}), c.output);
    EXPECT_EQ(pm._data_processor_letter_label({.index = c.index}), c.letter);
  }
}

TEST(PixelmapRouteNumbering, CvtFormatTwoBoxesOfTen) {
  const Pixelmap pm(Args{{"route_cvt_enabled", true}});
  // With boxes on, the capacity is 2 boxes x 10 outputs, and max_data_outputs_per_processor, 8 by
  // default, plays no part.
  EXPECT_EQ(pm.effective_data_per_proc(), 20);
  struct Case {
    std::int64_t index;
    const char *name, *letter;
  } cases[] = {
      {0, "Processor A - CVT 1 - 1", "Processor A - CVT 1"},
      {9, "Processor A - CVT 1 - 10", "Processor A - CVT 1"},
      {10, "Processor A - CVT 2 - 1", "Processor A - CVT 2"},
      {19, "Processor A - CVT 2 - 10", "Processor A - CVT 2"},
      {20, "Processor B - CVT 1 - 1", "Processor B - CVT 1"},
  };
  // Index 19 stays on processor A (19 div 20 = 0), in box 19 div 10 + 1 = 2, at output 19 mod 10 +
  // 1 = 10. Route name and output label are the same text in this format, unlike the plain one.
  for (const auto& c : cases) {
    EXPECT_EQ(pm.next_data_route_name({.index = c.index}), c.name);
    EXPECT_EQ(pm.next_data_processor_label({.index = c.index}), c.name);
    EXPECT_EQ(pm._data_processor_letter_label({.index = c.index}), c.letter);
  }
}

TEST(PixelmapRouteNumbering, DefaultsAndOverrides) {
  Pixelmap pm;
  EXPECT_EQ(pm.next_data_route_name(), "Processor A - Data 1");
  EXPECT_EQ(pm.next_data_processor_label(), "Processor A - 1");
  EXPECT_EQ(pm.next_route_color(), "#ffd23f");
  pm.routes.resize(3);
  EXPECT_EQ(pm.next_data_route_name(), "Processor A - Data 4");  // the index defaults to the count
  pm.power_groups.resize(5);                                     // power circuits never count
  EXPECT_EQ(pm.next_data_route_name(), "Processor A - Data 4");

  // A capacity of 0 or below counts as 1: every route its own processor.
  EXPECT_EQ(pm.next_data_route_name({.index = 3, .per_proc = 0}), "Processor D - Data 1");
  // Assigned on the finished object, so no constructor check sees it; effective_data_per_proc has
  // to raise it to 1 itself.
  pm.max_data_outputs_per_processor = -2;
  EXPECT_EQ(pm.effective_data_per_proc(), 1);
  // Put back, because the cases further down use pm again and count on a capacity of 8.
  pm.max_data_outputs_per_processor = 8;

  // An override with boxes on: capacity 15, boxes of 10.
  Pixelmap cvt(Args{{"route_cvt_enabled", true}});
  // The capacity is no multiple of the box size: index 14 is output 5 of box 2, and index 15
  // already starts processor B, leaving box 2 half used.
  EXPECT_EQ(cvt.next_data_route_name({.index = 14, .per_proc = 15}), "Processor A - CVT 2 - 5");
  EXPECT_EQ(cvt.next_data_route_name({.index = 15, .per_proc = 15}), "Processor B - CVT 1 - 1");

  // Boxes asked for on a pixelmap without them: the capacity stays the plain one.
  EXPECT_EQ(pm.next_data_route_name({.index = 7, .cvt_enabled = true}), "Processor A - CVT 1 - 8");
  // A capacity of 8 is smaller than the default box of 10, so the processor changes before a
  // second box is reached.
  EXPECT_EQ(pm.next_data_route_name({.index = 8, .cvt_enabled = true}), "Processor B - CVT 1 - 1");
  EXPECT_EQ(pm.next_data_route_name({.index = 7, .cvt_enabled = true, .cvt_size = 4}),
            "Processor A - CVT 2 - 4");
  // No boxes asked for on a pixelmap with them: the plain format with the boxes' capacity.
  EXPECT_EQ(cvt.next_data_route_name({.index = 19, .cvt_enabled = false}), "Processor A - Data 20");

  cvt.route_cvt_size = 0;
  cvt.route_cvt_boxes_per_processor = -1;
  EXPECT_EQ(cvt.effective_data_per_proc(), 1);
  // The argument of _cvt_slot counts from 1. With boxes of 1, (5 - 1) div 1 + 1 = 5 is the box and
  // 4 mod 1 + 1 = 1 the output.
  EXPECT_EQ(cvt._cvt_slot(5), (I2{5, 1}));
}

TEST(PixelmapRouteNumbering, NegativeIndexUsesFloorDivision) {
  const Pixelmap pm;
  // -1 div 8 = -1 (letter A, as below 0 counts as 0), -1 mod 8 = 7.
  EXPECT_EQ(pm._data_route_slot(-1), (std::pair<std::string, std::int64_t>{"A", 8}));
  // Slot 0 lies one before the first: -1 div 10 = -1 gives box 0 and -1 mod 10 = 9 gives output
  // 10. Division that cuts towards zero would give (1, 0).
  EXPECT_EQ(pm._cvt_slot(0, 10), (I2{0, 10}));
}

TEST(PixelmapRouteColour, FirstUnusedThenByCount) {
  Pixelmap pm;
  // These are the first and third default colours, so the second is the first one still free.
  pm.routes = {Route(Args{{"color", "#ffd23f"}}), Route(Args{{"color", "#ff6ec7"}})};
  EXPECT_EQ(pm.next_route_color(), "#4dd0e1");
  pm.routes = {Route(Args{{"color", "#FFD23F"}})};  // letter case counts
  EXPECT_EQ(pm.next_route_color(), "#ffd23f");

  pm.routes.clear();
  for (const char* c : DEFAULT_ROUTE_COLORS)
    pm.routes.push_back(Route(Args{{"color", c}}));
  // Two repeats bring the count to 12 while only ten colours differ, which shows that the number
  // of routes sets the index once no colour is free.
  pm.routes.push_back(Route(Args{{"color", "#ffd23f"}}));
  pm.routes.push_back(Route(Args{{"color", "#4dd0e1"}}));
  EXPECT_EQ(pm.next_route_color(), "#ff6ec7");  // 12 mod 10 = 2
}

// ---- Tile border colours --------------------------------------------------------------------------

TEST(PixelmapBorderColours, AutomaticFillOnThreeByTwo) {
  // The palette index is 2 x (column mod 2) + row mod 2, so four colours repeat in blocks of 2 by
  // 2 and touching tiles differ: (1, 0) takes index 2, (0, 1) index 1, and (2, 0) is back at 0.
  Pixelmap pm(Args{{"cols", 3}, {"rows", 2}});
  pm.auto_border_colors();
  std::vector<TileMap::Entry> expected = {
      {{0, 0}, "#ffd23f"}, {{1, 0}, "#ff6ec7"}, {{2, 0}, "#ffd23f"},
      {{0, 1}, "#4dd0e1"}, {{1, 1}, "#8bff6e"}, {{2, 1}, "#4dd0e1"},
  };
  // Compared as lists, so the order of the entries counts as well as their colours.
  EXPECT_EQ(std::vector<TileMap::Entry>(pm.tile_border_colors.begin(), pm.tile_border_colors.end()),
            expected);
  const TileMap once = pm.tile_border_colors;
  pm.auto_border_colors();
  EXPECT_EQ(pm.tile_border_colors, once);
  pm.auto_border_colors(std::vector<std::string>{});  // an empty palette counts as none
  EXPECT_EQ(pm.tile_border_colors, once);
}

TEST(PixelmapBorderColours, PalettesOfOtherLengths) {
  Pixelmap pm(Args{{"cols", 2}, {"rows", 2}});
  pm.auto_border_colors(std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(*pm.tile_border_colors.find({1, 1}), "a");  // idx 3 mod 3
  EXPECT_EQ(*pm.tile_border_colors.find({1, 0}), "c");
  pm.auto_border_colors(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(*pm.tile_border_colors.find({1, 0}), "a");  // alternates by row only
  EXPECT_EQ(*pm.tile_border_colors.find({1, 1}), "b");
  // The index never goes above 3, so the fifth colour stays unused.
  pm.auto_border_colors(std::vector<std::string>{"a", "b", "c", "d", "e"});
  EXPECT_EQ(*pm.tile_border_colors.find({1, 1}), "d");
}

TEST(PixelmapBorderColours, KeepsPlacesAndForeignEntries) {
  Pixelmap pm(Args{{"cols", 2}, {"rows", 1}, {"col_extra_frac", 0.5}});
  pm.tile_border_colors.set({9, 9}, "#010203");  // a tile that no longer exists
  pm.tile_border_colors.set({1, 0}, "#aaaaaa");  // set by hand
  // The hand-set colour of (1, 0) is overwritten but keeps its place, the entry outside the grid
  // stays untouched, and tiles without an entry are appended in tile order, including the half
  // column (2, 0).
  pm.auto_border_colors();
  std::vector<TileMap::Entry> expected = {
      {{9, 9}, "#010203"}, {{1, 0}, "#ff6ec7"}, {{0, 0}, "#ffd23f"}, {{2, 0}, "#ffd23f"}};
  EXPECT_EQ(std::vector<TileMap::Entry>(pm.tile_border_colors.begin(), pm.tile_border_colors.end()),
            expected);
  EXPECT_EQ(pm.tile_border_color(9, 9), "#010203");
  // A tile without an entry shows the general border colour.
  EXPECT_EQ(pm.tile_border_color(50, 50), "#ffffff");
  // Clears the whole map, including the entry for the tile outside the grid.
  pm.reset_border_colors();
  EXPECT_TRUE(pm.tile_border_colors.empty());
  EXPECT_EQ(pm.tile_border_color(1, 0), "#ffffff");
}

TEST(PixelmapBorderColours, CustomModeIsLeftAlone) {
  Pixelmap pm(Args{{"mode", "custom"}});
  pm.tile_border_colors.set({0, 0}, "#123456");
  pm.auto_border_colors();
  EXPECT_EQ(pm.tile_border_colors.size(), 1u);
  EXPECT_EQ(*pm.tile_border_colors.find({0, 0}), "#123456");
}

}  // namespace
}  // namespace qorpixelmap
