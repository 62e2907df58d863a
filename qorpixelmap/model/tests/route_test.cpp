/*
 * Checks how Route and PowerGroup take values in and give them back as JSON records. One group of
 * tests builds objects from Args and pins the defaults, the normalising of odd input and the input
 * that throws. The other goes through to_dict and from_dict, whose rules differ in places from the
 * constructors': a null path is empty in Args but an error in a record. The tests share no state,
 * only the helper that turns coordinate pairs into JSON.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/tests/any_value.h"
#include "text/json.h"

namespace qorpixelmap {
namespace {

using Path = std::vector<TileAddress>;

// Order and repeats are kept, so {{1, 0}, {1, 0}} becomes [[1, 0], [1, 0]]; the ordering and
// de-duplication tests depend on that.
Json pairs(std::initializer_list<std::pair<std::int64_t, std::int64_t>> tiles) {
  Json out = Json::array();
  for (const auto& [c, r] : tiles)
    out.push_back(Json::array({c, r}));
  return out;
}

TEST(PixelmapRoute, Defaults) {
  const Route r;
  EXPECT_EQ(r.name, "Route");
  EXPECT_EQ(r.kind, "data");
  EXPECT_EQ(r.processor_out, "");
  EXPECT_EQ(r.backup_out, "");
  EXPECT_EQ(r.color, "#ffd23f");
  EXPECT_EQ(r.line_width, 3);
  EXPECT_TRUE(r.path.empty());
  // regex_match has to match the whole string, so this means exactly eight lower-case hex digits.
  // Each default construction must also yield a different id.
  EXPECT_TRUE(std::regex_match(r.id, std::regex("[0-9a-f]{8}")));
  EXPECT_NE(Route().id, r.id);

  const PowerGroup g;
  EXPECT_EQ(g.name, "Power");
  EXPECT_EQ(g.kind, "power");
  EXPECT_EQ(g.color, "#e53b3b");
}

TEST(PixelmapRoute, Normalisation) {
  // The kind is matched exactly, case included; anything but a known one falls back to "data"
  // without an error.
  EXPECT_EQ(Route(Args{{"kind", "Power"}}).kind, "data");
  EXPECT_EQ(Route(Args{{"kind", "signal"}}).kind, "data");
  EXPECT_EQ(Route(Args{{"kind", "power"}}).kind, "power");
  // Fractions are cut, not rounded (2.9 gives 2), and results below 1 are raised to 1. A huge
  // width is not clamped to a maximum: 1000000000 gives the default 3, while 400 is kept.
  const std::pair<Json, std::int64_t> widths[] = {
      {0, 1}, {-3, 1}, {2.9, 2}, {"5", 5}, {true, 1}, {false, 1}, {400, 400}, {1000000000, 3},
  };
  for (const auto& [given, stored] : widths)
    EXPECT_EQ(Route(Args{{"line_width", given}}).line_width, stored) << given;
  // Null is an error here, not a request for the default, and "2.5" is refused as text although
  // the number 2.9 is accepted.
  for (const Json& bad : {Json(nullptr), Json("wide"), Json("2.5"), Json::array(), Json::object()})
    EXPECT_THROW(Route(Args{{"line_width", bad}}), ModelError) << bad;

  // Empty text counts as not given, so the defaults apply and an id is generated.
  const Route blanks(Args{{"id", ""}, {"name", ""}, {"color", ""}});
  EXPECT_EQ(blanks.name, "Route");
  EXPECT_EQ(blanks.color, "#ffd23f");
  EXPECT_EQ(blanks.id.size(), 8u);
  EXPECT_EQ(Route(Args{{"processor_out", nullptr}, {"backup_out", 5}}).processor_out, "");
  EXPECT_EQ(PowerGroup(Args{{"name", ""}, {"color", nullptr}}).name, "Power");
  EXPECT_EQ(PowerGroup(Args{{"name", 12}}).name, "Power");
}

TEST(PixelmapRoute, Paths) {
  Json given = pairs({{1, 0}, {1, 0}, {0, 5}, {-2, 9}});
  Route r(Args{{"path", given}});
  EXPECT_EQ(r.path, (Path{{1, 0}, {1, 0}, {0, 5}, {-2, 9}}));  // neither de-duplicated nor ordered
  // Changing the JSON afterwards must not reach the route, which holds its own four tiles.
  given.push_back(Json::array({7, 7}));
  EXPECT_EQ(r.path.size(), 4u);
  for (const Json& blank : {Json(nullptr), Json(""), Json::array(), Json::object(), Json(false), Json(0)})
    EXPECT_TRUE(Route(Args{{"path", blank}}).path.empty()) << blank;
  // The third value is the bare pair [1, 2], whose elements are numbers where tiles are expected.
  // Coordinates are stricter than the line width: 1.5 and "1" throw instead of being converted.
  for (const Json& bad : {Json(5), Json("ab"), pairs({{1, 2}}).at(0), Json::array({Json::array({1})}),
                          Json::array({Json::array({1, 2, 3})}), Json::array({Json::array({1.5, 2})}),
                          Json::array({Json::array({"1", 2})}), Json::array({nullptr})})
    EXPECT_THROW(Route(Args{{"path", bad}}), ModelError) << bad;
}

TEST(PixelmapRoute, PowerTilesOnlyWithoutAPath) {
  // Tiles carry no wiring order, so they are sorted by first then second number and repeats
  // dropped: four entries become three. An explicit path wins and stays in its given order.
  const PowerGroup g(Args{{"tiles", pairs({{2, 1}, {0, 3}, {0, 1}, {2, 1}})}});
  EXPECT_EQ(g.path, (Path{{0, 1}, {0, 3}, {2, 1}}));
  const PowerGroup kept(Args{{"path", pairs({{5, 5}, {4, 4}})}, {"tiles", pairs({{0, 0}})}});
  EXPECT_EQ(kept.path, (Path{{5, 5}, {4, 4}}));
  // A tiles list that is not used is not looked at.
  EXPECT_NO_THROW(PowerGroup(Args{{"path", pairs({{5, 5}})}, {"tiles", "junk"}}));
  EXPECT_THROW(PowerGroup(Args{{"tiles", "junk"}}), ModelError);
  EXPECT_THROW(PowerGroup(Args{{"tiles", Json::array({Json::array({0, "a"})})}}), ModelError);
  EXPECT_TRUE(PowerGroup(Args{{"tiles", nullptr}}).path.empty());
}

TEST(PixelmapRoute, Accessors) {
  PowerGroup g(Args{{"outlet", "A1"}, {"backup_outlet", "B1"}});
  EXPECT_EQ(g.processor_out, "A1");
  EXPECT_EQ(g.backup_out, "B1");
  // Assigning through the accessor must change the underlying field, so the field itself is
  // checked; an accessor returning a copy would fail here.
  g.outlet() = "A2";
  g.backup_outlet() = "B2";
  EXPECT_EQ(g.processor_out, "A2");
  EXPECT_EQ(g.backup_out, "B2");
  // Each type accepts only its own argument names, and an unknown one throws.
  EXPECT_THROW(PowerGroup(Args{{"processor_out", "x"}}), std::invalid_argument);
  EXPECT_THROW(Route(Args{{"outlet", "x"}}), std::invalid_argument);
}

TEST(PixelmapRouteRecord, Layout) {
  Route r(Args{{"id", "r1"},
               {"name", "Main"},
               {"processor_out", "Processor A - 1"},
               {"path", pairs({{0, 0}, {1, 0}})}});
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(
      text::json_dumps(r.to_dict()),
      R"({"id": "r1", "name": "Main", "kind": "data", "processor_out": "Processor A - 1", "backup_out": "", )"
      R"("color": "#ffd23f", "line_width": 3, "path": [[0, 0], [1, 0]]})");
  // The outlets are written twice, under the route names and again at the end under the circuit
  // names.
  PowerGroup g(Args{{"id", "p1"}, {"outlet", "L1"}, {"backup_outlet", "L2"}});
  EXPECT_EQ(text::json_dumps(g.to_dict()),
            R"({"id": "p1", "name": "Power", "kind": "power", "processor_out": "L1", "backup_out": "L2", )"
            R"("color": "#e53b3b", "line_width": 3, "path": [], "outlet": "L1", "backup_outlet": "L2"})");
}

TEST(PixelmapRouteRecord, Reading) {
  // The alternative key counts only when backup_out is absent; a backup_out that is present but
  // empty still wins.
  EXPECT_EQ(Route::from_dict({{"processor_out_backup", "B"}}).backup_out, "B");
  EXPECT_EQ(Route::from_dict({{"processor_out_backup", "B"}, {"backup_out", ""}}).backup_out, "");
  EXPECT_EQ(Route::from_dict({{"kind", "power"}}).kind, "power");
  EXPECT_EQ(Route::from_dict(Json::object()).name, "Route");
  EXPECT_TRUE(Route::from_dict(Json::object()).path.empty());
  EXPECT_THROW(Route::from_dict({{"path", nullptr}}), ModelError);
  EXPECT_THROW(Route::from_dict({{"path", false}}), ModelError);
  EXPECT_THROW(Route::from_dict(Json::array()), ModelError);

  // processor_out is the fallback for a record without outlet; with both present, outlet decides.
  EXPECT_EQ(PowerGroup::from_dict({{"processor_out", "X"}}).outlet(), "X");
  EXPECT_EQ(PowerGroup::from_dict({{"processor_out", "X"}, {"outlet", "Y"}}).outlet(), "Y");
  EXPECT_EQ(PowerGroup::from_dict({{"backup_out", "X"}}).backup_outlet(), "X");
  // A stored kind cannot turn a circuit into a data route, and the alternative backup key that
  // Route reads is ignored here.
  EXPECT_EQ(PowerGroup::from_dict({{"kind", "data"}}).kind, "power");
  EXPECT_EQ(PowerGroup::from_dict({{"processor_out_backup", "B"}}).backup_outlet(), "");
  EXPECT_EQ(PowerGroup::from_dict({{"tiles", pairs({{2, 1}, {0, 3}, {0, 1}, {2, 1}})}}).path,
            (Path{{0, 1}, {0, 3}, {2, 1}}));
  EXPECT_TRUE(PowerGroup::from_dict({{"tiles", nullptr}}).path.empty());
  // A circuit read from tiles alone is written back with its path and without tiles.
  const Json rec = PowerGroup::from_dict({{"tiles", pairs({{1, 1}})}}).to_dict();
  EXPECT_FALSE(rec.contains("tiles"));
  EXPECT_EQ(rec["path"], pairs({{1, 1}}));
}

TEST(PixelmapRouteRecord, RoundTrip) {
  // Every member set here differs from its default, so one lost on the way would come back visibly
  // changed. The path repeats a tile and has a negative coordinate, which must survive as they
  // are.
  const Route r(Args{{"name", "R \u00fc"},
                     {"kind", "power"},
                     {"processor_out", "P"},
                     {"backup_out", "B"},
                     {"color", "#00FF00"},
                     {"line_width", 9},
                     {"path", pairs({{3, 3}, {3, 3}, {-1, 2}})}});
  EXPECT_EQ(Route::from_dict(r.to_dict()), r);
  const PowerGroup g(
      Args{{"name", "C1"}, {"outlet", "O"}, {"backup_outlet", "BO"}, {"path", pairs({{0, 1}})}});
  EXPECT_EQ(PowerGroup::from_dict(g.to_dict()), g);
}

TEST(PixelmapRouteRecord, AnyValueInAnyMember) {
  // Names are taken from a written record, so a member added to to_dict is covered without editing
  // this test. The explicit lists add keys that are read but not written, and one that is unknown.
  testing::expect_any_value_reads_safely<Route>(testing::member_names(Route().to_dict()));
  testing::expect_any_value_reads_safely<Route>({"processor_out_backup", "tiles", "unknown"});
  testing::expect_any_value_reads_safely<PowerGroup>(testing::member_names(PowerGroup().to_dict()));
  testing::expect_any_value_reads_safely<PowerGroup>({"tiles", "processor_out_backup", "unknown"});
}

}  // namespace
}  // namespace qorpixelmap
