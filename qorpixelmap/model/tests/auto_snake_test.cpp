// The automatic snake: runs cut from the grid (counts and tile weights), data names and ports per
// processor or converter box with the backup schemes, power outlets, and that only the generated
// kind's cables are replaced. Expected values are the worked naming tables and run sizes.
#include "qorpixelmap/model/auto_snake.h"

#include <gtest/gtest.h>

#include <set>

#include "qorpixelmap/model/definitions.h"

namespace qorpixelmap {
namespace {

Pixelmap grid(std::int64_t cols, std::int64_t rows, Json extra = Json::object()) {
  Json a = {{"mode", "grid"}, {"cols", cols}, {"rows", rows}, {"tile_w", 10}, {"tile_h", 10}};
  // Members of `extra` replace the defaults of the same name, so a test can change the mode or
  // tile size as well as add fields.
  a.update(extra);
  return Pixelmap(a);
}

std::vector<std::size_t> sizes(const std::vector<Route>& rs) {
  std::vector<std::size_t> v;
  for (const auto& r : rs)
    v.push_back(r.path.size());
  return v;
}

// The count is passed as text, which lets tests hand in unreadable ones such as "many". Fields not
// set here keep the defaults of AutoSnakeSettings.
AutoSnakeSettings settings(const char* n, const char* mode = "snake") {
  AutoSnakeSettings s;
  s.n_text = n;
  s.mode = mode;
  s.axis_label = "Horizontal (rows)";
  return s;
}

TEST(AutoSnake, TwelveByTwoSnakeAndRowsCut) {
  Pixelmap pm = grid(12, 2);
  const Route seed{Args::object()};
  auto first = auto_snake_generate(pm, "data", settings("9"), seed);
  // 24 tiles cut by 9 leave a last run of 6; the snake is cut without regard to where a row ends.
  EXPECT_EQ(sizes(pm.routes), (std::vector<std::size_t>{9, 9, 6}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, pm.routes[0].id);
  // The second run: the last 3 tiles of row 1, then row 2 from the right.
  const auto& p = pm.routes[1].path;
  EXPECT_EQ(p[0], (TileAddress{9, 0}));
  EXPECT_EQ(p[2], (TileAddress{11, 0}));
  EXPECT_EQ(p[3], (TileAddress{11, 1}));
  // The second run spends three tiles on row 1 and six on row 2, from column 11 down to column 6.
  EXPECT_EQ(p[8], (TileAddress{6, 1}));
  auto_snake_generate(pm, "data", settings("9", "raster_rows"), seed);
  // In this mode each row of 12 is cut by itself into 9 and 3. Four runs, not seven, also show
  // that the second call replaced the routes of the first.
  EXPECT_EQ(sizes(pm.routes), (std::vector<std::size_t>{9, 3, 9, 3}));
  EXPECT_EQ(pm.routes[2].path[0], (TileAddress{0, 1}));
  EXPECT_EQ(pm.routes[3].path[2], (TileAddress{11, 1}));
}

TEST(AutoSnake, HalfColumnWeighsHalf) {
  Pixelmap pm = grid(4, 4, {{"col_extra_frac", 0.5}});
  // The fraction adds a fifth column of weight 0.5, so a full row weighs 4.5 instead of 5.
  ASSERT_EQ(pm.grid_dims(), (std::pair<std::int64_t, std::int64_t>{5, 4}));
  auto_snake_generate(pm, "data", settings("8", "raster"), Route{Args::object()});
  ASSERT_GE(pm.routes.size(), 2u);
  EXPECT_EQ(pm.routes[0].path.size(), 8u);  // row 1 (4.5) and 3 tiles of row 2 (7.5)
  // The fourth tile of row 2 would bring the first run from 7.5 to 8.5, above the limit of 8, so
  // it opens the second run.
  EXPECT_EQ(pm.routes[1].path[0], (TileAddress{3, 1}));
}

TEST(AutoSnake, CustomResolutionIsOneTile) {
  Pixelmap pm(Json{{"mode", "custom"}, {"custom_w", 500}, {"custom_h", 300}});
  auto_snake_generate(pm, "data", settings("3"), Route{Args::object()});
  // A custom resolution has no tile grid, so the path is the single address (0,0) whatever the
  // count.
  ASSERT_EQ(pm.routes.size(), 1u);
  EXPECT_EQ(pm.routes[0].path, (std::vector<TileAddress>{{0, 0}}));
}

TEST(AutoSnake, UnreadableCountGivesOneRunAndBelowOneGivesOne) {
  Pixelmap pm = grid(3, 2);
  auto_snake_generate(pm, "data", settings("many"), Route{Args::object()});
  // With no usable count the whole path of 3 x 2 tiles stays in one run.
  EXPECT_EQ(sizes(pm.routes), (std::vector<std::size_t>{6}));
  auto_snake_generate(pm, "data", settings("many", "raster_rows"), Route{Args::object()});
  // Even without a usable count, the per-row mode still cuts at the end of each row.
  EXPECT_EQ(sizes(pm.routes), (std::vector<std::size_t>{3, 3}));
  auto_snake_generate(pm, "data", settings("-4"), Route{Args::object()});
  // A count of -4 acts as 1, so each of the six tiles gets its own run.
  EXPECT_EQ(pm.routes.size(), 6u);
}

TEST(AutoSnake, EveryRunGetsAnIdOfItsOwn) {
  // Random ids that come out twice, or as an id a power circuit of the pixelmap already has.
  static int calls = 0;
  // Reset on entry, since the static counter would otherwise carry on when the test is repeated in
  // one process.
  calls = 0;
  testing::nid_source = [] {
    static const char* const drawn[] = {"0000000a", "0000000a", "0000000c", "0000000b", "0000000b"};
    const int i = calls++;
    // The five listed draws hold only two ids that are free, a and b, so six runs have to draw
    // further. Those later ids have eight characters too and differ for ten draws in a row.
    return std::string(i < 5 ? drawn[i] : "1000000" + std::to_string(i % 10));
  };
  Pixelmap pm = grid(3, 2);
  // The circuit and the seed below name their ids, so building them uses up none of the prepared
  // draws.
  pm.power_groups.push_back(PowerGroup(Args{{"id", "0000000c"}}));
  auto_snake_generate(pm, "data", settings("1"), Route{Args{{"id", "seed"}}});
  // The hook is global; left in place, it would feed these ids to later tests.
  testing::nid_source = nullptr;
  // Starting with the circuit's id makes a run that took the same one fail the insert below.
  std::set<std::string> ids{"0000000c"};
  for (const Route& r : pm.routes)
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
  EXPECT_EQ(pm.routes.size(), 6u);
  EXPECT_EQ(pm.power_groups[0].id, "0000000c");
}

// One expected run; a case lists only the runs worth checking, mostly the first and last on a
// processor or box and the first on the next.
struct Row {
  std::size_t run;  // 1-based
  const char* name;
  const char* out;
  const char* backup;
};

// `fields` goes into the pixelmap on top of the grid defaults, while the backup members go into
// the snake settings.
struct NamingCase {
  const char* what;
  Json fields;
  bool backup;
  const char* scheme;
  const char* offset;
  std::vector<Row> rows;
};

// Adjacent backup gives run k of a processor the ports 2k-1 and 2k, so eight ports serve four
// runs: run 4 gets 7 and 8, and run 5 starts Processor B. Offset 10 on twenty ports pairs p with
// p+10, so run 10 gets 10 and 20, and run 11 starts Processor B.
TEST(AutoSnake, DataNamingTable) {
  // With converter boxes the count restarts per box. Two boxes of ten carry 20 runs without
  // backup, so run 21 opens Processor B; adjacent backup halves that to five per box, so run 6
  // opens CVT 2. Offset 10 leaves one run per box, with backup 11, so run 3 is already on
  // Processor B.
  const std::vector<NamingCase> cases = {
      {"8 per processor, backup off",
       {{"max_data_outputs_per_processor", 8}},
       false,
       "adjacent",
       "10",
       {{1, "Processor A - Data 1", "Processor A - 1", ""},
        {8, "Processor A - Data 8", "Processor A - 8", ""},
        {9, "Processor B - Data 1", "Processor B - 1", ""}}},
      {"8 per processor, adjacent",
       {{"max_data_outputs_per_processor", 8}},
       true,
       "adjacent",
       "10",
       {{1, "Processor A - Data 1", "Processor A - 1", "2"},
        {2, "Processor A - Data 2", "Processor A - 3", "4"},
        {4, "Processor A - Data 4", "Processor A - 7", "8"},
        {5, "Processor B - Data 1", "Processor B - 1", "2"}}},
      {"20 per processor, offset 10",
       {{"max_data_outputs_per_processor", 20}},
       true,
       "offset",
       "10",
       {{1, "Processor A - Data 1", "Processor A - 1", "11"},
        {10, "Processor A - Data 10", "Processor A - 10", "20"},
        {11, "Processor B - Data 1", "Processor B - 1", "11"}}},
      {"CVT 10 x 2, backup off",
       {{"route_cvt_enabled", true}, {"route_cvt_size", 10}, {"route_cvt_boxes_per_processor", 2}},
       false,
       "adjacent",
       "10",
       {{1, "Processor A - CVT 1 - 1", "Processor A - CVT 1 - 1", ""},
        {10, "Processor A - CVT 1 - 10", "Processor A - CVT 1 - 10", ""},
        {11, "Processor A - CVT 2 - 1", "Processor A - CVT 2 - 1", ""},
        {21, "Processor B - CVT 1 - 1", "Processor B - CVT 1 - 1", ""}}},
      {"CVT 10 x 2, adjacent",
       {{"route_cvt_enabled", true}, {"route_cvt_size", 10}, {"route_cvt_boxes_per_processor", 2}},
       true,
       "adjacent",
       "10",
       {{1, "Processor A - CVT 1 - 1", "Processor A - CVT 1 - 1", "2"},
        {2, "Processor A - CVT 1 - 2", "Processor A - CVT 1 - 3", "4"},
        {5, "Processor A - CVT 1 - 5", "Processor A - CVT 1 - 9", "10"},
        {6, "Processor A - CVT 2 - 1", "Processor A - CVT 2 - 1", "2"},
        {11, "Processor B - CVT 1 - 1", "Processor B - CVT 1 - 1", "2"}}},
      {"CVT 10 x 2, offset 10: one main line per box",
       {{"route_cvt_enabled", true}, {"route_cvt_size", 10}, {"route_cvt_boxes_per_processor", 2}},
       true,
       "offset",
       "10",
       {{1, "Processor A - CVT 1 - 1", "Processor A - CVT 1 - 1", "11"},
        {2, "Processor A - CVT 2 - 1", "Processor A - CVT 2 - 1", "11"},
        {3, "Processor B - CVT 1 - 1", "Processor B - CVT 1 - 1", "11"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One row of 24 tiles at one tile per run gives 24 runs, enough to reach run 21, the highest
    // one in the table.
    Pixelmap pm = grid(24, 1, c.fields);
    Route seed{Args::object()};
    seed.line_width = 5;
    // The seed's width must reach the generated runs, but its old backup port must not: cases
    // without backup expect an empty text.
    seed.backup_out = "old";
    AutoSnakeSettings s = settings("1");
    s.backup = c.backup;
    s.backup_mode = c.scheme;
    s.backup_offset_text = c.offset;
    auto_snake_generate(pm, "data", s, seed);
    ASSERT_EQ(pm.routes.size(), 24u);
    for (const Row& r : c.rows) {
      SCOPED_TRACE(r.run);
      // The table counts runs from 1, the vector from 0.
      const Route& got = pm.routes[r.run - 1];
      EXPECT_EQ(got.name, r.name);
      EXPECT_EQ(got.processor_out, r.out);
      EXPECT_EQ(got.backup_out, r.backup);
      EXPECT_EQ(got.line_width, 5);
    }
  }
}

TEST(AutoSnake, ColoursCycleAndEleventhRunStartsProcessorB) {
  Pixelmap pm = grid(11, 1, {{"max_data_outputs_per_processor", 10}});
  // This route has to disappear: 11 routes are expected afterwards, not 12.
  pm.routes.emplace_back(Json{{"color", "#123456"}});
  auto_snake_generate(pm, "data", settings("1"), Route{Args::object()});
  ASSERT_EQ(pm.routes.size(), 11u);
  // Ten colours for eleven runs, so the run at index 10 gets the colour of index 0 again.
  for (std::size_t k = 0; k < 11; ++k)
    EXPECT_EQ(pm.routes[k].color, DEFAULT_ROUTE_COLORS[k % 10]) << k;
  EXPECT_EQ(pm.routes[10].name, "Processor B - Data 1");
}

TEST(AutoSnake, PowerOutletsAndOnlyItsKindReplaced) {
  struct Case {
    bool backup;
    const char* scheme;
    std::vector<std::string> outs, backups;
  };
  // Without backup each circuit repeats the seed's outlet "L1". With it the outlets are numbered:
  // adjacent pairs 1 with 2, 3 with 4, 5 with 6, and offset pairs 1 with 11, 2 with 12, 3 with 13.
  const std::vector<Case> cases = {{false, "adjacent", {"L1", "L1", "L1"}, {"", "", ""}},
                                   {true, "adjacent", {"1", "3", "5"}, {"2", "4", "6"}},
                                   {true, "offset", {"1", "2", "3"}, {"11", "12", "13"}}};
  for (const auto& c : cases) {
    // The converter boxes and the limit of one data output are set to show that they do not touch
    // power: the outlets keep counting across all three circuits.
    Pixelmap pm = grid(3, 1, {{"route_cvt_enabled", true}, {"max_data_outputs_per_processor", 1}});
    pm.routes.emplace_back(Json{{"name", "keep me"}});
    PowerGroup seed{Json{{"outlet", "L1"}, {"color", "#abcdef"}, {"line_width", 2}}};
    // The seed is itself in the list being replaced. Three circuits afterwards, not four, show
    // that it went, and the first new one must not have inherited its id.
    pm.power_groups.push_back(seed);
    AutoSnakeSettings s = settings("1");
    s.backup = c.backup;
    s.backup_mode = c.scheme;
    s.backup_offset_text = "x";  // not a number: 10
    const auto first = auto_snake_generate(pm, "power", s, seed);
    ASSERT_EQ(pm.power_groups.size(), 3u);
    EXPECT_EQ(first, pm.power_groups[0].id);
    EXPECT_NE(pm.power_groups[0].id, seed.id);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pm.power_groups[i].name, "Power " + std::to_string(i + 1));
      EXPECT_EQ(pm.power_groups[i].outlet(), c.outs[i]);
      EXPECT_EQ(pm.power_groups[i].backup_outlet(), c.backups[i]);
      EXPECT_EQ(pm.power_groups[i].color, "#abcdef");
      EXPECT_EQ(pm.power_groups[i].line_width, 2);
    }
    // A power run must leave the data routes as they were.
    ASSERT_EQ(pm.routes.size(), 1u);
    EXPECT_EQ(pm.routes[0].name, "keep me");
  }
}

}  // namespace
}  // namespace qorpixelmap
