/*
 * Checks how a Pixelmap takes settings through its constructor and how it is written to and read
 * from a JSON record. The settings tests give one value at a time and read back what was stored,
 * covering choices, numbers, limits, texts and wrong types. The record tests cover member order,
 * defaults for missing members, older member names and the per-tile maps, and end with a round
 * trip. Values are mostly compared as JSON text, which also tells 1 from 1.0 and fixes the order
 * of members.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/tests/any_value.h"
#include "text/json.h"

namespace qorpixelmap {
namespace {

// regex_match has to cover the whole text, so a longer id or one with capital letters does not
// pass.
bool is_nid(const std::string& id) {
  return std::regex_match(id, std::regex("[0-9a-f]{8}"));
}

using testing::member_names;

// The members in the order to_dict writes them. A new setting has to be added here, to the default
// record below and to the expected count of 68.
const std::vector<std::string> kRecordKeys = {
    "id",
    "name",
    "mode",
    "tile_w",
    "tile_h",
    "cols",
    "rows",
    "row_extra_frac",
    "row_extra_pos",
    "col_extra_frac",
    "col_extra_pos",
    "custom_w",
    "custom_h",
    "x",
    "y",
    "color",
    "pattern_mode",
    "ramp_steps",
    "show_grid",
    "show_center",
    "circle_px",
    "circle_color",
    "grid_color",
    "grid_px",
    "grid_opacity",
    "show_border",
    "border_px",
    "border_color",
    "tile_border_colors",
    "show_numbers",
    "number_position",
    "show_name",
    "name_position",
    "name_scale",
    "name_bg_opacity",
    "name_color",
    "name_outline_color",
    "name_outline_thickness",
    "show_resolution",
    "labels",
    "grid_h_div",
    "grid_v_div",
    "logo_mode",
    "logo_path",
    "logo_x",
    "logo_y",
    "logo_scale",
    "logo_opacity",
    "max_data_outputs_per_processor",
    "route_cvt_enabled",
    "route_cvt_size",
    "route_cvt_boxes_per_processor",
    "route_snake_corner",
    "route_snake_n",
    "route_snake_mode",
    "route_snake_axis",
    "route_snake_backup",
    "route_snake_backup_mode",
    "route_snake_backup_offset",
    "power_snake_corner",
    "power_snake_n",
    "power_snake_mode",
    "power_snake_axis",
    "power_snake_backup",
    "power_snake_backup_mode",
    "power_snake_backup_offset",
    "routes",
    "power_groups",
};

TEST(PixelmapSettings, DefaultsAreTheTables) {
  const Pixelmap a, b;
  EXPECT_TRUE(is_nid(a.id));
  // Ids are generated for each object, so two default pixelmaps differ, and the id is taken out
  // before the records are compared.
  EXPECT_NE(a.id, b.id);
  Json rec = a.to_dict();
  rec.erase("id");
  const Json expected = Json::parse(R"({
    "name": "Pixelmap 1", "mode": "grid", "tile_w": 128, "tile_h": 128, "cols": 4, "rows": 2,
    "row_extra_frac": 0.0, "row_extra_pos": "bottom", "col_extra_frac": 0.0, "col_extra_pos": "right",
    "custom_w": 1920, "custom_h": 1080, "x": 0, "y": 0, "color": "#2f6fed", "pattern_mode": "checkerboard",
    "ramp_steps": 18, "show_grid": false, "show_center": true, "circle_px": 5, "circle_color": "#ffffff",
    "grid_color": "#ffffff", "grid_px": 1, "grid_opacity": 1.0, "show_border": true, "border_px": 1,
    "border_color": "#ffffff", "tile_border_colors": {}, "show_numbers": true, "number_position": "top-left",
    "show_name": true, "name_position": "center", "name_scale": 1.0, "name_bg_opacity": 0.24,
    "name_color": "#ffffff", "name_outline_color": "#000000", "name_outline_thickness": 2,
    "show_resolution": true, "labels": {}, "grid_h_div": null, "grid_v_div": null, "logo_mode": "default",
    "logo_path": "", "logo_x": null, "logo_y": null, "logo_scale": 0.0, "logo_opacity": 0.6,
    "max_data_outputs_per_processor": 8, "route_cvt_enabled": false, "route_cvt_size": 10,
    "route_cvt_boxes_per_processor": 2, "route_snake_corner": "top-left", "route_snake_n": 8,
    "route_snake_mode": "snake", "route_snake_axis": "rows", "route_snake_backup": false,
    "route_snake_backup_mode": "adjacent", "route_snake_backup_offset": 10, "power_snake_corner": "top-left",
    "power_snake_n": 8, "power_snake_mode": "snake", "power_snake_axis": "rows", "power_snake_backup": false,
    "power_snake_backup_mode": "adjacent", "power_snake_backup_offset": 10, "routes": [], "power_groups": []
  })");
  // As JSON values 1 and 1.0 would be equal; as text they are not, so a whole-number setting that
  // turns into a real one is noticed.
  EXPECT_EQ(text::json_dumps(rec), text::json_dumps(expected));
}

// One setting given to the constructor and the value it is stored as, read back from the record.
struct Case {
  const char* field;
  Json given;
  Json stored;
};

void expect_stored(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + text::json_dumps(c.given));
    // Only the one setting is given and the rest keep their defaults, so a difference can come
    // from this value alone.
    const Pixelmap pm(Args{{c.field, c.given}});
    const Json rec = pm.to_dict();
    EXPECT_EQ(text::json_dumps(rec[c.field]), text::json_dumps(c.stored));
  }
}

TEST(PixelmapSettings, Choices) {
  // Matching is exact, and an unknown value, another letter case or a number gives the setting's
  // own default. The lists differ by setting: bottom-right suits name_position and the snake
  // corners but not number_position.
  expect_stored({
      {"mode", "Custom", "grid"},
      {"mode", "custom", "custom"},
      {"mode", 1, "grid"},
      {"route_snake_axis", "columns", "rows"},
      {"route_snake_axis", "cols", "cols"},
      {"power_snake_corner", "center", "top-left"},
      {"power_snake_corner", "bottom-right", "bottom-right"},
      {"number_position", "bottom-right", "top-left"},
      {"number_position", "center", "center"},
      {"name_position", "bottom-right", "bottom-right"},
      {"name_position", " center", "center"},
      {"pattern_mode", "ramp_white_black_v", "ramp_white_black_v"},
      {"pattern_mode", "Solid", "checkerboard"},
      {"row_extra_pos", "top", "top"},
      {"row_extra_pos", "left", "bottom"},
      {"col_extra_pos", "left", "left"},
      {"route_snake_mode", "raster_rows", "raster_rows"},
      {"power_snake_mode", "zigzag", "snake"},
      {"route_snake_backup_mode", "offset", "offset"},
      {"logo_mode", "none", "none"},
      {"logo_mode", "auto", "default"},
      {"logo_mode", nullptr, "default"},
  });
}

TEST(PixelmapSettings, WholeNumbers) {
  // Conversion comes first, then the setting's own lower bound: 1 for cols, 2 for ramp_steps, 0
  // for border_px. Sizes and positions have no lower bound, so tile_w keeps 0 and custom_w keeps
  // -10.
  expect_stored({
      {"cols", 0, 1},
      {"cols", -5, 1},
      {"cols", 3.9, 3},
      {"cols", "4", 4},
      {"cols", " +4 ", 4},
      {"cols", true, 1},
      {"ramp_steps", 1, 2},
      {"border_px", -2, 0},
      {"name_outline_thickness", -1, 0},
      {"tile_w", 0, 0},
      {"custom_w", -10, -10},
      {"x", -40, -40},
      {"x", -2.5, -2},
      {"y", false, 0},
      {"circle_px", 0, 1},
      {"grid_px", -1, 1},
      {"route_snake_n", 0, 1},
      {"power_snake_backup_offset", -7, 1},
  });
}

TEST(PixelmapSettings, UnconvertibleNumbersFailConstruction) {
  const Json bad[] = {"3.5",
                      "",
                      " ",
                      "abc",
                      nullptr,
                      Json::array({1}),
                      Json::object({{"a", 1}}),
                      std::numeric_limits<double>::infinity(),
                      std::nan("")};
  // cols has a lower bound and x has none, yet an unreadable value fails both; it is not quietly
  // replaced by a default, as an unknown choice is.
  for (const Json& v : bad) {
    SCOPED_TRACE(text::json_dumps(v));
    EXPECT_THROW(Pixelmap(Args{{"cols", v}}), ModelError);
    EXPECT_THROW(Pixelmap(Args{{"x", v}}), ModelError);
  }
  EXPECT_THROW(Pixelmap(Args{{"grid_opacity", "half"}}), ModelError);
  EXPECT_THROW(Pixelmap(Args{{"name_scale", nullptr}}), ModelError);
  try {
    Pixelmap(Args{{"tile_h", "big"}});
    // Reached only if the constructor did not throw.
    FAIL();
  } catch (const ModelError& e) {
    // The message has to name the setting, so that a user can find the bad value in a file.
    EXPECT_NE(std::string(e.what()).find("tile_h"), std::string::npos) << e.what();
  }
}

TEST(PixelmapSettings, Reals) {
  const double nan = std::nan("");
  // Fractions and the opacities of grid and name are held to 0 to 1, and NaN ends at 1.0. Scales
  // and logo_opacity are not, so 1.7 and -2 are stored as given.
  expect_stored({
      {"row_extra_frac", 1.5, 1.0},
      {"row_extra_frac", -0.25, 0.0},
      {"row_extra_frac", "0.5", 0.5},
      {"row_extra_frac", nan, 1.0},
      {"col_extra_frac", "nan", 1.0},
      {"col_extra_frac", "-inf", 0.0},
      {"grid_opacity", 2, 1.0},
      {"name_bg_opacity", true, 1.0},
      {"name_scale", 0, 0.0},
      {"name_scale", " 1e1 ", 10.0},
      {"logo_opacity", 1.7, 1.7},
      {"logo_scale", -2, -2.0},
  });
}

TEST(PixelmapSettings, OptionalWholeNumbers) {
  // Blank means "not set" for the grid divisions, so 0, an empty text and false become null. For
  // the logo position only null does, because 0 is a real coordinate.
  expect_stored({
      {"grid_h_div", 0, nullptr},
      {"grid_h_div", "", nullptr},
      {"grid_h_div", false, nullptr},
      {"grid_h_div", -3, -3},
      {"grid_v_div", "6", 6},
      {"logo_x", 0, 0},
      {"logo_x", nullptr, nullptr},
      {"logo_y", 12.9, 12},
  });
  // "0.0" is a text with content and therefore not blank, but it is no whole number either, so it
  // fails instead of counting as 0.
  EXPECT_THROW(Pixelmap(Args{{"grid_h_div", "0.0"}}), ModelError);
  EXPECT_THROW(Pixelmap(Args{{"logo_x", ""}}), ModelError);
}

TEST(PixelmapSettings, TextsAndTruthValues) {
  // Most colours replace null and empty text by their default, while border_color keeps both as
  // given. Colour texts are not checked for form. Truth values go by emptiness, so the text
  // "false" switches show_grid on.
  expect_stored({
      {"color", "", "#2f6fed"},
      {"color", nullptr, "#2f6fed"},
      {"color", "#ABCDEF", "#ABCDEF"},
      {"color", "not a colour", "not a colour"},
      {"circle_color", nullptr, "#ffffff"},
      {"name_outline_color", "", "#000000"},
      {"border_color", nullptr, nullptr},
      {"border_color", "", ""},
      {"logo_path", nullptr, ""},
      {"logo_path", "C:/logo.png", "C:/logo.png"},
      {"name", "", ""},
      {"name", " ", " "},
      {"show_grid", "yes", true},
      {"show_grid", 0, false},
      {"show_grid", "false", true},
      {"show_center", "", false},
      {"show_border", Json::array(), false},
      {"route_cvt_enabled", 2, true},
  });
  // An empty id is replaced by a generated one, as a missing id is; a given text is kept whatever
  // its form.
  EXPECT_TRUE(is_nid(Pixelmap(Args{{"id", ""}}).id));
  EXPECT_EQ(Pixelmap(Args{{"id", "abc"}}).id, "abc");
}

TEST(PixelmapSettings, ValuesOfTheWrongKindTakeTheirDefault) {
  // A text setting holding a number, a list or a map keeps nothing of it.
  expect_stored({
      {"name", 5, "Pixelmap 1"},
      {"color", 7, "#2f6fed"},
      {"grid_color", Json::array({"#000000"}), "#ffffff"},
      {"border_color", 3, "#ffffff"},
      {"logo_path", Json::object({{"a", 1}}), ""},
  });
  // A number is not turned into text for the id; a new id is generated.
  EXPECT_TRUE(is_nid(Pixelmap(Args{{"id", 42}}).id));
}

TEST(PixelmapSettings, SizesBeyondTheLimitsTakeTheirDefault) {
  // A value past its limit takes the default, not the limit: 100000 columns give 4. The lower
  // bound still comes into play for a huge negative number, so cols becomes 1, while custom_h,
  // which has none, falls back to 1080. Optional settings go back to null.
  expect_stored({
      {"tile_w", 1000000000, 128},
      {"tile_h", -1000000000, 128},
      {"tile_w", LIMIT_SIZE_PX, LIMIT_SIZE_PX},
      {"custom_w", "99999999999999999999999", 1920},
      {"custom_h", "-99999999999999999999999", 1080},
      {"cols", 100000, 4},
      {"rows", LIMIT_GRID_COUNT, LIMIT_GRID_COUNT},
      {"cols", "-99999999999999999999999", 1},
      {"x", 1e18, 0},
      {"x", std::numeric_limits<std::uint64_t>::max(), 0},
      {"ramp_steps", 1000000000, 18},
      {"border_px", 1000000000, 1},
      {"route_cvt_size", 1000000000000, 10},
      {"grid_h_div", 1000000, nullptr},
      {"logo_x", -1e12, nullptr},
      {"name_scale", 1e300, 1.0},
      {"name_scale", std::numeric_limits<double>::infinity(), 1.0},
      {"logo_scale", "nan", 0.0},
      {"logo_opacity", "-inf", 0.6},
  });
}

TEST(PixelmapSettings, ContainersAreTheirOwn) {
  TileMap labels;
  labels.set({9, 9}, "outside");  // a tile outside the grid is kept
  PixelmapContents contents;
  contents.labels = labels;
  contents.routes = {Route(Args{{"name", "R"}})};
  // The constructor has to copy the contents; otherwise the two changes that follow would show up
  // in pm.
  Pixelmap pm(Args::object(), contents);
  contents.labels.set({0, 0}, "later");
  contents.routes[0].name = "renamed";
  EXPECT_EQ(pm.labels.size(), 1u);
  EXPECT_EQ(*pm.labels.find({9, 9}), "outside");
  EXPECT_EQ(pm.routes[0].name, "R");
}

TEST(PixelmapSettings, UnknownSettingIsAProgrammingError) {
  // A misspelt name is a mistake in the calling code, not in a user's data, so it raises
  // invalid_argument and not ModelError.
  EXPECT_THROW(Pixelmap(Args{{"colour", "#ffffff"}}), std::invalid_argument);
  // Routes belong to the record but are not a setting; they reach the constructor through
  // PixelmapContents.
  EXPECT_THROW(Pixelmap(Args{{"routes", Json::array()}}), std::invalid_argument);
}

// ---- The record -----------------------------------------------------------------------------------

TEST(PixelmapRecord, MembersInOrder) {
  const Pixelmap pm;
  const Json rec = pm.to_dict();
  EXPECT_EQ(rec.size(), 68u);
  EXPECT_EQ(member_names(rec), kRecordKeys);
  // Empty maps and lists are written as {} and [], not as null or left out.
  EXPECT_TRUE(rec["labels"].is_object() && rec["labels"].empty());
  EXPECT_TRUE(rec["routes"].is_array() && rec["routes"].empty());
  EXPECT_TRUE(rec["grid_h_div"].is_null());
}

TEST(PixelmapRecord, EmptyRecord) {
  const Pixelmap pm = Pixelmap::from_dict(Json::object());
  // A record without a name gives "Pixelmap", whereas the constructor's own default is "Pixelmap
  // 1".
  EXPECT_EQ(pm.name, "Pixelmap");
  EXPECT_EQ(pm.mode, "grid");
  EXPECT_EQ(pm.cols, 4);
  EXPECT_EQ(pm.rows, 2);
  EXPECT_EQ(pm.tile_w, 128);
  EXPECT_EQ(pm.x, 0);
  EXPECT_EQ(pm.pattern_mode, "checkerboard");
  EXPECT_EQ(pm.color, "#2f6fed");
  EXPECT_TRUE(is_nid(pm.id));
  EXPECT_TRUE(pm.labels.empty() && pm.tile_border_colors.empty() && pm.routes.empty() &&
              pm.power_groups.empty());
  EXPECT_EQ(pm.logo_mode, "default");
}

TEST(PixelmapRecord, LogoModeWhenMissing) {
  // When logo_mode is missing it is derived from the path: a path with content means custom,
  // otherwise default. A member that is present is never derived, so null with a path gives
  // default.
  struct C {
    Json record;
    const char* mode;
  } cases[] = {
      {{{"logo_path", "a.png"}}, "custom"},
      {{{"logo_path", ""}}, "default"},
      {{{"logo_path", nullptr}}, "default"},
      {Json::object(), "default"},
      {{{"logo_path", "a.png"}, {"logo_mode", "none"}}, "none"},
      {{{"logo_path", "a.png"}, {"logo_mode", nullptr}}, "default"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pixelmap::from_dict(c.record).logo_mode, c.mode) << c.record.dump();
}

TEST(PixelmapRecord, LegacyRasterMembers) {
  EXPECT_EQ(Pixelmap::from_dict({{"raster_cols", 6}}).grid_h_div, 6);
  EXPECT_EQ(Pixelmap::from_dict({{"raster_rows", 5}}).grid_v_div, 5);
  EXPECT_EQ(Pixelmap::from_dict({{"raster_cols", 6}, {"grid_h_div", 3}}).grid_h_div, 3);
  // The presence of the newer member decides, not its value: an explicit null means "not set" and
  // is not filled from raster_cols.
  EXPECT_EQ(Pixelmap::from_dict({{"raster_cols", 6}, {"grid_h_div", nullptr}}).grid_h_div, std::nullopt);
  EXPECT_EQ(Pixelmap::from_dict({{"raster_rows", 6}, {"grid_v_div", nullptr}}).grid_v_div, std::nullopt);
  // The legacy members are read, never written.
  const Json rec = Pixelmap::from_dict({{"raster_cols", 6}}).to_dict();
  EXPECT_FALSE(rec.contains("raster_cols"));
  EXPECT_EQ(rec["grid_h_div"], 6);
}

TEST(PixelmapRecord, PerTileMemberNames) {
  // A name is column, then row, unlike the labels on the tiles, which put the row first. White
  // space around either number and a single sign are accepted. Other forms, and numbers beyond 64
  // bits, drop the entry without an error.
  struct C {
    const char* name;
    std::optional<TileAddress> tile;
  } cases[] = {
      {"2,3", TileAddress{2, 3}},
      {" 2 , 3 ", TileAddress{2, 3}},
      {"2,\t3", TileAddress{2, 3}},
      {"-1,0", TileAddress{-1, 0}},
      {"+2,3", TileAddress{2, 3}},
      {"2,3,4", std::nullopt},
      {"2", std::nullopt},
      {"a,b", std::nullopt},
      {"2.5,3", std::nullopt},
      {",3", std::nullopt},
      {"", std::nullopt},
      {"--2,3", std::nullopt},
      {"2,+-3", std::nullopt},
      {"1_0,3", std::nullopt},
      {"99999999999999999999,1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TileMap map = _parse_tile_dict({{c.name, "x"}});
    if (!c.tile) {
      EXPECT_TRUE(map.empty());
      continue;
    }
    // Checked before begin() is read, which must not be done on an empty map.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, *c.tile);
  }
}

TEST(PixelmapRecord, PerTileMapsKeepOrderAndLastValue) {
  // "2,3" and "2, 3" name the same tile: the later value "b" wins but stays in the place of the
  // first.
  const Json labels = Json::parse(R"({"5,0": "first", "0,0": "second", "2,3": "a", "2, 3": "b", "1,1": 7})");
  const TileMap map = _parse_tile_dict(labels);
  std::vector<TileMap::Entry> expected = {
      {{5, 0}, "first"}, {{0, 0}, "second"}, {{2, 3}, "b"}, {{1, 1}, "7"}};
  EXPECT_EQ(std::vector<TileMap::Entry>(map.begin(), map.end()), expected);
  // Names are written back in one plain form without spaces, whatever spelling was read.
  EXPECT_EQ(text::json_dumps(tile_map_to_json(map)),
            R"({"5,0": "first", "0,0": "second", "2,3": "b", "1,1": "7"})");
}

TEST(PixelmapRecord, HandEditedTileValuesThatAreNotTextsKeepTheirTextForm) {
  struct Case {
    const char* value;     // JSON
    const char* expected;  // nullptr: no entry
  };
  // Numbers keep their JSON spelling, truth values take Python's capitalised form, and lists and
  // objects become their JSON text. Null drops the entry, while an empty text keeps it.
  const Case cases[] = {
      {"7", "7"},
      {"-3", "-3"},
      {"2.5", "2.5"},
      {"1e-05", "1e-05"},
      {"10.0", "10.0"},
      {"true", "True"},
      {"false", "False"},
      {"null", nullptr},
      {"[1, 2]", "[1, 2]"},
      {R"({"a": 1})", R"({"a": 1})"},
      {R"("text")", "text"},
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    // Built from JSON text, so that 10.0 and 1e-05 arrive as reals, just as they would from a
    // saved file.
    const Json doc = Json::parse(std::string(R"({"0,0": )") + c.value + "}");
    const TileMap map = _parse_tile_dict(doc);
    if (!c.expected) {
      EXPECT_TRUE(map.empty()) << c.value;
      continue;
    }
    ASSERT_NE(map.find({0, 0}), nullptr) << c.value;
    EXPECT_EQ(*map.find({0, 0}), c.expected) << c.value;
  }
  // Read, kept and written back: the saved label is the text the tile shows.
  const Pixelmap pm =
      Pixelmap::from_dict(Json::parse(R"({"labels": {"1,0": 7}, "tile_border_colors": {"0,0": 5}})"));
  EXPECT_EQ(pm.to_dict()["labels"], Json::parse(R"({"1,0": "7"})"));
  EXPECT_EQ(pm.to_dict()["tile_border_colors"], Json::parse(R"({"0,0": "5"})"));
}

TEST(PixelmapRecord, LargePerTileMapsReadLikeSmallOnes) {
  // Past a few dozen members the reader indexes keys; a repeated name still keeps its first place.
  std::string doc = "{";
  for (int i = 0; i < 200; ++i)
    doc += "\"" + std::to_string(i) + ",0\": \"v" + std::to_string(i) + "\", ";
  // Two kinds of repeat: "3,0" in the same spelling, "150, 0" in another one.
  doc += "\"3,0\": \"last\", \"150, 0\": \"spaced\"}";
  const auto parsed = text::json_loads(doc);
  ASSERT_TRUE(parsed);
  // The JSON reader merges the repeated "3,0", but "150, 0" is a different name to it, hence 200 +
  // 1 members. Only the tile reader sees that both spellings mean one tile, which brings the count
  // back to 200.
  EXPECT_EQ(parsed->size(), 201u);
  const TileMap map = _parse_tile_dict(*parsed);
  ASSERT_EQ(map.size(), 200u);
  auto it = map.begin();
  std::advance(it, 3);
  EXPECT_EQ(*it, (TileMap::Entry{{3, 0}, "last"}));
  // The iterator already stands at 3, so 147 more steps reach place 150, where the tile was first
  // listed.
  std::advance(it, 147);
  EXPECT_EQ(*it, (TileMap::Entry{{150, 0}, "spaced"}));
}

TEST(PixelmapRecord, PerTileMapsOfTheWrongShape) {
  // Any blank value counts as an empty map, even a number or a list; a value with content must be
  // an object.
  for (const Json& blank : {Json(nullptr), Json(false), Json(0), Json(""), Json::array(), Json::object()}) {
    EXPECT_TRUE(Pixelmap::from_dict({{"labels", blank}}).labels.empty()) << blank.dump();
    EXPECT_TRUE(Pixelmap::from_dict({{"tile_border_colors", blank}}).tile_border_colors.empty())
        << blank.dump();
  }
  for (const Json& bad : {Json("x"), Json(true), Json(3), Json::array({"0,0"})}) {
    EXPECT_THROW(Pixelmap::from_dict({{"labels", bad}}), ModelError) << bad.dump();
    EXPECT_THROW(Pixelmap::from_dict({{"tile_border_colors", bad}}), ModelError) << bad.dump();
  }
}

TEST(PixelmapRecord, CableListsOfTheWrongShape) {
  for (const char* member : {"routes", "power_groups"}) {
    EXPECT_TRUE(Pixelmap::from_dict(Json::object()).routes.empty());
    for (const Json& empty : {Json(""), Json::object(), Json::array()})
      EXPECT_NO_THROW(Pixelmap::from_dict({{member, empty}})) << member << empty.dump();
    // Stricter than the per-tile maps: null, false and 0 are refused here. A list is refused too
    // when an element is not an object, since each cable needs a record of its own.
    for (const Json& bad : {Json(nullptr), Json(true), Json(false), Json(0), Json("ab"),
                            Json::object({{"a", 1}}), Json::array({1}), Json::array({Json::array()})})
      EXPECT_THROW(Pixelmap::from_dict({{member, bad}}), ModelError) << member << bad.dump();
  }
}

TEST(PixelmapRecord, NotAnObject) {
  // Unlike the members inside a record, the record itself may not be null or an empty list.
  for (const Json& bad : {Json(nullptr), Json::array(), Json("pm"), Json(1)})
    EXPECT_THROW(Pixelmap::from_dict(bad), ModelError);
}

TEST(PixelmapRecord, RoundTripKeepsEverything) {
  // The values are ones that are easily lost on the way: a null colour, a logo position of 0, very
  // small and very large reals, and a letter outside ASCII.
  Pixelmap pm(Args{{"name", "Wall \u00e9"},
                   {"mode", "custom"},
                   {"cols", 7},
                   {"row_extra_frac", 0.3},
                   {"x", -40},
                   {"color", "#112233"},
                   {"border_color", nullptr},
                   {"grid_h_div", 5},
                   {"logo_x", 0},
                   {"logo_opacity", 1e-5},
                   {"name_scale", 1e16},
                   {"route_cvt_enabled", true}});
  // A line break and quotes need escaping in JSON, and the negative address below lies outside the
  // grid but must survive.
  pm.labels.set({3, 1}, "L\n\"quoted\"");
  pm.labels.set({-1, 0}, "neg");
  pm.tile_border_colors.set({0, 0}, "#ff0000");
  pm.routes.push_back(
      Route(Args{{"name", "R1"}, {"path", Json::array({Json::array({0, 0}), Json::array({1, 0})})}}));
  pm.power_groups.push_back(PowerGroup(Args{{"outlet", "P1"}, {"backup_outlet", "P2"}}));

  const Json rec = pm.to_dict();
  const Pixelmap back = Pixelmap::from_dict(rec);
  EXPECT_EQ(back, pm);
  // Equal objects could still be written differently, so the second record is also compared as
  // text.
  EXPECT_EQ(text::json_dumps(back.to_dict()), text::json_dumps(rec));
  // The record shares nothing with the pixelmap.
  Json changed = pm.to_dict();
  // Changes only the record; the pixelmap's label has to stay as it was.
  changed["labels"]["3,1"] = "changed";
  EXPECT_EQ(*pm.labels.find({3, 1}), "L\n\"quoted\"");
}

TEST(PixelmapRecord, AnyValueInAnyMember) {
  std::vector<std::string> members = kRecordKeys;
  // Besides the current members, the two older names and one the record does not define are tried,
  // since a file may hold either kind.
  members.insert(members.end(), {"raster_cols", "raster_rows", "unknown"});
  testing::expect_any_value_reads_safely<Pixelmap>(members);
}

}  // namespace
}  // namespace qorpixelmap
