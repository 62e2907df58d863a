// Identifiers, per-tile maps, cable runs and power circuits.
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "text/json.h"
#include "text/numbers.h"

namespace qorpixelmap {

namespace {

// Throws std::invalid_argument for a setting the constructor does not take: a misspelt name in code.
template <class Names>
void check_names(const Args& settings, const Names& known) {
  // The type is checked first because the loop below reads keys, which only an object has. Names
  // are compared exactly, so a difference in case counts as unknown.
  if (!settings.is_object()) throw std::invalid_argument("settings must be a JSON object");
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return it.key() == k; }))
      throw std::invalid_argument("unknown setting \"" + it.key() + "\"");
  }
}

// One [column, row] entry of a path or of a power circuit's tiles.
TileAddress tile_entry(const Json& e, std::string_view what) {
  // is_number_integer is also true for unsigned values above INT64_MAX, and reading those as int64
  // would wrap: 9223372036854775808 would come out as a negative column. They are refused here, as
  // are floats such as 2.0.
  auto whole = [](const Json& v) {
    return v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX);
  };
  if (!e.is_array() || e.size() != 2 || !whole(e[0]) || !whole(e[1]))
    throw ModelError("\"" + std::string(what) + "\": " + values::describe(e) +
                     " is not a [column, row] pair");
  return {e[0].get<std::int64_t>(), e[1].get<std::int64_t>()};
}

std::vector<TileAddress> tile_list(const Json& v, std::string_view what) {
  std::vector<TileAddress> out;
  const Json& list = values::record_list(v, what);
  out.reserve(list.size());
  // One bad entry throws ModelError out of the whole call, so a caller gets the full list or
  // nothing.
  for (const auto& e : list)
    out.push_back(tile_entry(e, what));
  return out;
}

Json tile_list_to_json(const std::vector<TileAddress>& tiles) {
  Json out = Json::array();
  for (const auto& t : tiles)
    out.push_back(Json::array({t.col, t.row}));
  return out;
}

void write_tile_list(const std::vector<TileAddress>& tiles, values::JsonWriter& out) {
  out.begin_array();
  for (const auto& t : tiles)
    out.pair(t.col, t.row);
  out.end_array();
}

// The fields every cable run shares, from `get(name)` (nullptr: not given). A power circuit reads its
// ports under their power names and is always of kind "power".
template <class Get>
void set_fields(Route& r, Get&& get, bool power) {
  // value() returns a reference, so the null that stands for a missing field has to outlive the
  // call; hence the static.
  static const Json kNone = nullptr;
  static const Json kWidth = 3;
  // Every field here is a text: one of another kind is noted for the watch of the read.
  using Kind = values::WrongKindWatch::Kind;
  // A missing field is not reported to the watch; only a value that was really given is checked
  // against the expected kind, under the name it was asked for.
  auto value = [&](const char* name, Kind kind = Kind::text) -> const Json& {
    const Json* v = get(name);
    if (v) values::WrongKindWatch::check(*v, kind, name);
    return v ? *v : kNone;
  };
  r.id = values::text_unless_blank(value("id"), "");
  // An id that comes out empty is replaced by a freshly drawn one, so records without an id do not
  // end up sharing "".
  if (r.id.empty()) r.id = _nid();
  r.name = values::text_unless_blank(value("name"), power ? "Power" : "Route");
  static constexpr std::array<const char*, 2> kKinds = {"data", "power"};
  // For a power circuit the kind in the record is not even looked at: one that says "data" still
  // becomes "power".
  r.kind = power ? "power" : values::choice(value("kind", Kind::choice), kKinds, "data");
  // Both record types keep their ports in the same two fields; only the name asked for differs.
  // Alternative spellings are the business of the caller's `get`, not of this function.
  r.processor_out = values::text_or(value(power ? "outlet" : "processor_out"), "");
  r.backup_out = values::text_or(value(power ? "backup_outlet" : "backup_out"), "");
  r.color = values::text_unless_blank(value("color"), power ? DEFAULT_POWER_COLOR : DEFAULT_ROUTE_COLORS[0]);
  // The width is a number, so it does not go through value(), which expects a text by default. A
  // missing width is read as 3.
  const Json* width = get("line_width");
  r.line_width = values::bounded_int(width ? *width : kWidth, "line_width", 3, 1, LIMIT_STROKE_PX, 1);
}

// A power circuit given only its tiles runs through them column by column, each column top to bottom.
void path_from_tiles(Route& r, const Json* tiles) {
  // A path that already has tiles wins, and the tiles are then not even parsed. Callers therefore
  // have to set the path before calling this.
  if (!r.path.empty() || !tiles || values::is_blank(*tiles)) return;
  r.path = tile_list(*tiles, "tiles");
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Tiles [1,0],
  // [0,1], [0,0], [0,1] become the path (0,0), (0,1), (1,0).
  std::sort(r.path.begin(), r.path.end());
  r.path.erase(std::unique(r.path.begin(), r.path.end()), r.path.end());
}

// These lists bind the constructors only. The from_dict readers do not call check_names, so an
// unknown member in a record does not throw there.
constexpr std::array kRouteSettings = {"name",  "kind",       "processor_out", "backup_out",
                                       "color", "line_width", "path",          "id"};
// "processor_out" and "kind" are absent, so passing either to the PowerGroup constructor throws,
// although PowerGroup::from_dict accepts records that hold them.
constexpr std::array kPowerSettings = {"name", "outlet", "backup_outlet", "color", "line_width",
                                       "path", "id",     "tiles"};

}  // namespace

// Ids are random, not checked against those in use, so a caller that needs them distinct within a
// pixelmap has to compare them itself.
std::string _nid() {
  if (testing::nid_source) return testing::nid_source();
  // One generator per thread, seeded on the thread's first call, so drawing an id needs no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[9];
  // The upper 32 bits of the draw always fit eight hex digits, which with the terminator fill the
  // nine bytes. A draw of 0x2a gives "0000002a".
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(gen() >> 32));
  return buf;
}

// ---- TileMap --------------------------------------------------------------------------------------

const std::string* TileMap::find(TileAddress tile) const {
  // The result points into entries_, so a later set, erase or clear can leave it dangling.
  auto it = index_.find(tile);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void TileMap::set(TileAddress tile, std::string value) {
  // The current size is the position the new pair is about to take. For a tile already present
  // emplace changes nothing, and the value is replaced in place, so the tile keeps its place in
  // the order.
  auto [it, added] = index_.emplace(tile, entries_.size());
  if (added)
    entries_.emplace_back(tile, std::move(value));
  else
    entries_[it->second].second = std::move(value);
}

bool TileMap::erase(TileAddress tile) {
  auto it = index_.find(tile);
  if (it == index_.end()) return false;
  // The position is copied out because the index entry that holds it is erased before the loop
  // needs it.
  const std::size_t at = it->second;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  index_.erase(it);
  // Entries behind the gap moved up by one, so their index positions must follow. Erasing position
  // 1 of four turns 2 and 3 into 1 and 2. The cost grows with the size of the map.
  for (auto& [t, i] : index_)
    if (i > at) --i;
  return true;
}

void TileMap::clear() {
  entries_.clear();
  index_.clear();
}

namespace {

// A per-tile value as the text it is drawn and saved as: a text unchanged, a number or a truth value in
// the form it would be written by hand (7, 2.5, True), anything else as its compact JSON; null has none.
std::optional<std::string> tile_value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::nullopt;
  // Handled before the JSON dump at the end, which would write the lower-case "true" instead.
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return text::float_repr(v.get<double>());
  return text::json_dumps(v);
}

}  // namespace

// A value that is no map throws, but a single bad entry inside a map is skipped and the rest is
// kept.
TileMap _parse_tile_dict(const Json& d, std::string_view what) {
  TileMap map;
  if (values::is_blank(d)) return map;
  if (!d.is_object())
    throw ModelError("\"" + std::string(what) + "\": " + values::describe(d) + " is not a map of tiles");
  for (auto it = d.begin(); it != d.end(); ++it) {
    const std::string& key = it.key();
    const std::size_t comma = key.find(',');
    // Exactly one comma is required: "12" and "1,2,3" are both passed over.
    if (comma == std::string::npos || key.find(',', comma + 1) != std::string::npos) continue;
    // Each part a whole number: blanks around it and one sign, nothing else.
    const auto col = values::whole_text(std::string_view(key).substr(0, comma), false).value;
    const auto row = values::whole_text(std::string_view(key).substr(comma + 1), false).value;
    if (!col || !row) continue;
    const auto value = tile_value_text(it.value());
    if (!value) continue;
    // Differently written keys can name one tile, such as "1,2" and " 1,2". The later one then
    // supplies the value, while the tile keeps the place of the first.
    map.set({*col, *row}, *value);
  }
  return map;
}

Json tile_map_to_json(const TileMap& map) {
  Json out = values::object_with_room(map.size());
  for (const auto& [tile, value] : map)
    values::append(out, std::to_string(tile.col) + "," + std::to_string(tile.row), value);
  return out;
}

void write_tile_map(const TileMap& map, values::JsonWriter& out) {
  out.begin_object();
  for (const auto& [tile, value] : map) {
    // A 64-bit number takes at most 20 characters with its sign, so two of them, the comma and the
    // terminator need 42 bytes.
    char key[48];
    const int n = std::snprintf(key, sizeof key, "%lld,%lld", static_cast<long long>(tile.col),
                                static_cast<long long>(tile.row));
    out.member(std::string_view(key, static_cast<std::size_t>(n)), value);
  }
  out.end_object();
}

// ---- Route ----------------------------------------------------------------------------------------

Route::Route(const Args& settings) {
  check_names(settings, kRouteSettings);
  const values::RecordView view(settings);
  set_fields(
      *this, [&](std::string_view name) { return view.find(name); }, false);
  const Json* given_path = view.find("path");
  // A blank path counts as not given here, whereas from_dict passes any path member it finds to
  // tile_list.
  if (given_path && !values::is_blank(*given_path)) path = tile_list(*given_path, "path");
}

// The members and their order match write_route_members, so a member added to one of them has to
// be added to the other for both outputs to agree.
Json Route::to_dict() const {
  Json d = values::object_with_room(10);  // a power circuit adds two members
  values::append(d, "id", id);
  values::append(d, "name", name);
  values::append(d, "kind", kind);
  values::append(d, "processor_out", processor_out);
  values::append(d, "backup_out", backup_out);
  values::append(d, "color", color);
  values::append(d, "line_width", line_width);
  values::append(d, "path", tile_list_to_json(path));
  return d;
}

namespace {

// The members every cable run shares, into the open record.
void write_route_members(const Route& r, values::JsonWriter& out) {
  out.member("id", r.id);
  out.member("name", r.name);
  out.member("kind", r.kind);
  out.member("processor_out", r.processor_out);
  out.member("backup_out", r.backup_out);
  out.member("color", r.color);
  out.member("line_width", r.line_width);
  out.key("path");
  write_tile_list(r.path, out);
}

}  // namespace

void Route::write(values::JsonWriter& out) const {
  out.begin_object();
  write_route_members(*this, out);
  out.end_object();
}

Route Route::from_dict(const Json& d) {
  if (!d.is_object()) throw ModelError("a route record must be an object, not " + values::describe(d));
  const values::RecordView view(d);
  Route r{Unset{}};
  set_fields(
      r,
      [&](std::string_view name) -> const Json* {
        // "processor_out_backup" is consulted only when the record has no "backup_out", so the
        // latter wins if both are there.
        if (const Json* v = view.find(name)) return v;
        if (name == "backup_out") return view.find("processor_out_backup");
        return nullptr;
      },
      false);
  if (const Json* v = view.find("path")) r.path = tile_list(*v, "path");
  return r;
}

// ---- PowerGroup -----------------------------------------------------------------------------------

PowerGroup::PowerGroup(const Args& settings) : Route(Unset{}) {
  check_names(settings, kPowerSettings);
  const values::RecordView view(settings);
  // The base was built with Unset, so the shared fields are filled once, here, under the power
  // names and defaults.
  set_fields(
      *this, [&](std::string_view name) { return view.find(name); }, true);
  const Json* given_path = view.find("path");
  if (given_path && !values::is_blank(*given_path)) path = tile_list(*given_path, "path");
  // Runs after the path is set, because a path with tiles in it makes "tiles" irrelevant.
  path_from_tiles(*this, view.find("tiles"));
}

// Both ports are saved twice, under the shared names and the power names. from_dict prefers the
// power names, so changing only "processor_out" in a saved record that also has "outlet" has no
// effect.
Json PowerGroup::to_dict() const {
  Json d = Route::to_dict();
  values::append(d, "outlet", processor_out);
  values::append(d, "backup_outlet", backup_out);
  return d;
}

void PowerGroup::write(values::JsonWriter& out) const {
  out.begin_object();
  // Route::write cannot be reused here, since it closes the object before the two extra members
  // could be added.
  write_route_members(*this, out);
  out.member("outlet", processor_out);
  out.member("backup_outlet", backup_out);
  out.end_object();
}

PowerGroup PowerGroup::from_dict(const Json& d) {
  if (!d.is_object())
    throw ModelError("a power circuit record must be an object, not " + values::describe(d));
  const values::RecordView view(d);
  PowerGroup g{Unset{}};
  set_fields(
      g,
      [&](std::string_view name) -> const Json* {
        if (const Json* v = view.find(name)) return v;
        // A record that carries only the shared port names still reads as a power circuit:
        // "outlet" falls back to "processor_out", "backup_outlet" to "backup_out".
        if (name == "outlet") return view.find("processor_out");
        if (name == "backup_outlet") return view.find("backup_out");
        return nullptr;
      },
      true);
  if (const Json* v = view.find("path")) g.path = tile_list(*v, "path");
  path_from_tiles(g, view.find("tiles"));
  return g;
}

}  // namespace qorpixelmap
