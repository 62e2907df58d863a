// Pixelmap settings, normalisation and record.
#include <string_view>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/model_settings.h"

namespace qorpixelmap {

namespace {

using namespace settings;
using P = Pixelmap;

// The result keeps the order of the table and holds its key pointers, not copies of the text, so
// the key text must outlive whatever uses the vector.
std::vector<const char*> keys_of(const auto& table) {
  std::vector<const char*> keys;
  for (const auto& [key, label] : table)
    keys.push_back(key);
  return keys;
}

// The four lists up to kBackupModes are each used by both the route and the power rows of the
// table, so an entry added here is accepted for both.
const std::vector<const char*> kCorners(_CORNERS.begin(), _CORNERS.end());
const std::vector<const char*> kSnakeModes = {"snake", "raster", "raster_rows"};
const std::vector<const char*> kAxes = {"rows", "cols"};
const std::vector<const char*> kBackupModes = {"adjacent", "offset"};
const std::vector<const char*> kLogoModes = {"default", "custom", "none"};

// Every member of the record, in record order: id first, then the constructor's settings.
const Table<P>& table() {
  // Built on the first call and shared by the constructor, both writers and the reader, so a
  // changed row changes all four at once. Row order is the member order of the saved record. In
  // the at_least rows the numbers are default, minimum and limit: grid_px starts at 1 and may not
  // go below 1, while border_px also starts at 1 but may be 0. A slot row names no member pointer,
  // so its value has to be handled by name in to_dict(), write() and from_dict().
  static const Table<P> t({
      kept<P>("id", &P::id, nullptr, ""),
      text<P>("name", &P::name, "Pixelmap 1"),
      choice<P>("mode", &P::mode, {"grid", "custom"}, "grid"),
      integer<P>("tile_w", &P::tile_w, 128, LIMIT_SIZE_PX),
      integer<P>("tile_h", &P::tile_h, 128, LIMIT_SIZE_PX),
      at_least<P>("cols", &P::cols, 4, 1, LIMIT_GRID_COUNT),
      at_least<P>("rows", &P::rows, 2, 1, LIMIT_GRID_COUNT),
      unit_real<P>("row_extra_frac", &P::row_extra_frac, 0.0),
      choice<P>("row_extra_pos", &P::row_extra_pos, {"top", "bottom"}, "bottom"),
      unit_real<P>("col_extra_frac", &P::col_extra_frac, 0.0),
      choice<P>("col_extra_pos", &P::col_extra_pos, {"left", "right"}, "right"),
      integer<P>("custom_w", &P::custom_w, 1920, LIMIT_SIZE_PX),
      integer<P>("custom_h", &P::custom_h, 1080, LIMIT_SIZE_PX),
      integer<P>("x", &P::x, 0, LIMIT_POSITION_PX),
      integer<P>("y", &P::y, 0, LIMIT_POSITION_PX),
      kept<P>("color", &P::color, nullptr, DEFAULT_PM_COLORS[0]),
      choice<P>("pattern_mode", &P::pattern_mode, keys_of(PATTERN_MODES), "checkerboard"),
      at_least<P>("ramp_steps", &P::ramp_steps, 18, 2, LIMIT_RAMP_STEPS),
      truth<P>("show_grid", &P::show_grid, false),
      truth<P>("show_center", &P::show_center, true),
      at_least<P>("circle_px", &P::circle_px, 5, 1, LIMIT_STROKE_PX),
      kept<P>("circle_color", &P::circle_color, "#ffffff", "#ffffff"),
      kept<P>("grid_color", &P::grid_color, "#ffffff", "#ffffff"),
      at_least<P>("grid_px", &P::grid_px, 1, 1, LIMIT_STROKE_PX),
      unit_real<P>("grid_opacity", &P::grid_opacity, 1.0),
      truth<P>("show_border", &P::show_border, true),
      at_least<P>("border_px", &P::border_px, 1, 0, LIMIT_STROKE_PX),
      text_or_none<P>("border_color", &P::border_color, "#ffffff"),
      slot<P>("tile_border_colors"),
      truth<P>("show_numbers", &P::show_numbers, true),
      choice<P>("number_position", &P::number_position, {"top-left", "center"}, "top-left"),
      truth<P>("show_name", &P::show_name, true),
      choice<P>("name_position", &P::name_position, keys_of(NAME_POSITIONS), "center"),
      real<P>("name_scale", &P::name_scale, 1.0, LIMIT_SCALE),
      unit_real<P>("name_bg_opacity", &P::name_bg_opacity, 0.24),
      kept<P>("name_color", &P::name_color, "#ffffff", "#ffffff"),
      kept<P>("name_outline_color", &P::name_outline_color, "#000000", "#000000"),
      at_least<P>("name_outline_thickness", &P::name_outline_thickness, 2, 0, LIMIT_STROKE_PX),
      truth<P>("show_resolution", &P::show_resolution, true),
      slot<P>("labels"),
      int_unless_blank<P>("grid_h_div", &P::grid_h_div, LIMIT_GRID_COUNT),
      int_unless_blank<P>("grid_v_div", &P::grid_v_div, LIMIT_GRID_COUNT),
      choice<P>("logo_mode", &P::logo_mode, kLogoModes, "default"),
      kept<P>("logo_path", &P::logo_path, "", ""),
      int_unless_null<P>("logo_x", &P::logo_x, LIMIT_POSITION_PX),
      int_unless_null<P>("logo_y", &P::logo_y, LIMIT_POSITION_PX),
      real<P>("logo_scale", &P::logo_scale, 0.0, LIMIT_SCALE),
      real<P>("logo_opacity", &P::logo_opacity, 0.6, LIMIT_SCALE),
      at_least<P>("max_data_outputs_per_processor", &P::max_data_outputs_per_processor, 8, 1, LIMIT_COUNT),
      truth<P>("route_cvt_enabled", &P::route_cvt_enabled, false),
      at_least<P>("route_cvt_size", &P::route_cvt_size, 10, 1, LIMIT_COUNT),
      at_least<P>("route_cvt_boxes_per_processor", &P::route_cvt_boxes_per_processor, 2, 1, LIMIT_COUNT),
      choice<P>("route_snake_corner", &P::route_snake_corner, kCorners, "top-left"),
      at_least<P>("route_snake_n", &P::route_snake_n, 8, 1, LIMIT_COUNT),
      choice<P>("route_snake_mode", &P::route_snake_mode, kSnakeModes, "snake"),
      choice<P>("route_snake_axis", &P::route_snake_axis, kAxes, "rows"),
      truth<P>("route_snake_backup", &P::route_snake_backup, false),
      choice<P>("route_snake_backup_mode", &P::route_snake_backup_mode, kBackupModes, "adjacent"),
      at_least<P>("route_snake_backup_offset", &P::route_snake_backup_offset, 10, 1, LIMIT_COUNT),
      choice<P>("power_snake_corner", &P::power_snake_corner, kCorners, "top-left"),
      at_least<P>("power_snake_n", &P::power_snake_n, 8, 1, LIMIT_COUNT),
      choice<P>("power_snake_mode", &P::power_snake_mode, kSnakeModes, "snake"),
      choice<P>("power_snake_axis", &P::power_snake_axis, kAxes, "rows"),
      truth<P>("power_snake_backup", &P::power_snake_backup, false),
      choice<P>("power_snake_backup_mode", &P::power_snake_backup_mode, kBackupModes, "adjacent"),
      at_least<P>("power_snake_backup_offset", &P::power_snake_backup_offset, 10, 1, LIMIT_COUNT),
      slot<P>("routes"),
      slot<P>("power_groups"),
  });
  return t;
}

}  // namespace

// The slot rows carry no setting, so the four containers come in through contents, which is taken
// by value and moved from. Everything else is filled from settings in the body.
Pixelmap::Pixelmap(const Args& settings, PixelmapContents contents)
    : tile_border_colors(std::move(contents.tile_border_colors)),
      labels(std::move(contents.labels)),
      routes(std::move(contents.routes)),
      power_groups(std::move(contents.power_groups)) {
  // The lookup below answers only for the names it is asked for, so a misspelt setting would go
  // unnoticed without this check.
  table().check_names(settings);
  values::RecordView view(settings);
  normalise(table(), *this, [&](std::string_view name) { return view.find(name); });
}

// Has to give the same members in the same order as write(), because the project text streamed
// through write() is meant to match the document tree byte for byte. A change to one belongs in
// the other too.
Json Pixelmap::to_dict() const {
  Json d = values::object_with_room(table().rows().size());
  for (const auto& s : table().rows()) {
    // The continue matters: a plain row that fell through would reach the last else and be
    // appended a second time with the power groups as its value.
    if (s.rule != Rule::Slot) {
      Table<P>::write(*this, s, d);
      continue;
    }
    // A string_view makes the comparisons go by characters. The last else takes power_groups by
    // elimination, so a further slot row needs a branch of its own here and in write(), or it
    // would be saved with the power groups under its name.
    const std::string_view name = s.name;
    if (name == "tile_border_colors")
      values::append(d, s.name, tile_map_to_json(tile_border_colors));
    else if (name == "labels")
      values::append(d, s.name, tile_map_to_json(labels));
    else if (name == "routes")
      values::append(d, s.name, record_array(routes));
    else
      values::append(d, s.name, record_array(power_groups));
  }
  return d;
}

void Pixelmap::write(values::JsonWriter& out) const {
  out.begin_object();
  for (const auto& s : table().rows()) {
    // emit() gets the whole row, name included. Only the slot path calls out.key() itself, and its
    // branches then write just the value.
    if (s.rule != Rule::Slot) {
      Table<P>::emit(*this, s, out);
      continue;
    }
    const std::string_view name = s.name;
    out.key(name);
    if (name == "tile_border_colors")
      write_tile_map(tile_border_colors, out);
    else if (name == "labels")
      write_tile_map(labels, out);
    else if (name == "routes")
      write_record_array(routes, out);
    else
      write_record_array(power_groups, out);
  }
  out.end_object();
}

Pixelmap Pixelmap::from_dict(const Json& d) {
  if (!d.is_object()) throw ModelError("a pixelmap record must be an object, not " + values::describe(d));
  const values::RecordView view(d);
  // The plain members get their values from normalise_record() further down, so nothing before
  // that call should read them.
  Pixelmap pm{Unset{}};
  if (const Json* v = view.find("labels")) pm.labels = _parse_tile_dict(*v, "labels");
  if (const Json* v = view.find("tile_border_colors"))
    pm.tile_border_colors = _parse_tile_dict(*v, "tile_border_colors");
  if (const Json* v = view.find("routes"))
    pm.routes = read_records<Route>(*v, "routes", "route", Route::from_dict);
  if (const Json* v = view.find("power_groups"))
    pm.power_groups = read_records<PowerGroup>(*v, "power_groups", "power circuit", PowerGroup::from_dict);

  // What a missing member reads as, where that differs from the constructor's default.
  static const Json kName = "Pixelmap";
  static const Json kDefault = "default";
  // The lambda gives a second name under which a value may be stored: raster_cols for grid_h_div
  // and raster_rows for grid_v_div. Null means the member has no other name.
  normalise_record(table(), pm, view, kName, kDefault, [&](std::string_view name) -> const Json* {
    if (name == "grid_h_div") return view.find("raster_cols");
    if (name == "grid_v_div") return view.find("raster_rows");
    return nullptr;
  });
  // A pixelmap of a fractional column alone (0.5 columns) stores no whole column; the one-column
  // minimum holds only without an extra column, so such a pixelmap reopens at the size it was saved.
  auto keep_no_whole = [&](const char* name, std::int64_t& whole, double frac) {
    // Looks at the stored value, because whole has already been raised to the minimum of 1 and no
    // longer shows that a 0 was saved.
    const Json* v = view.find(name);
    // The type test comes before get<double>(), which throws on a text. Stored cols 0 with
    // col_extra_frac 0.5 was normalised to 1 and goes back to 0 here; with col_extra_frac 0.0 it
    // stays 1, so the pixelmap keeps a column.
    if (frac > 0.0 && v && v->is_number() && v->get<double>() == 0.0) whole = 0;
  };
  // Has to follow normalise_record(), which sets both the fraction tested and the count corrected;
  // run earlier, the 0 would be overwritten. Each axis is judged by its own fraction, so an extra
  // column does not allow zero rows.
  keep_no_whole("cols", pm.cols, pm.col_extra_frac);
  keep_no_whole("rows", pm.rows, pm.row_extra_frac);
  return pm;
}

}  // namespace qorpixelmap
