// Identifiers, per-tile maps, cable runs and power circuits.
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "qorpixelmap/definitions.h"
#include "qorpixelmap/model.h"

namespace qorpixelmap {

namespace {

// Throws std::invalid_argument for a setting the constructor does not take: a misspelt name in code.
template <std::size_t N>
void check_names(const Args& settings, const std::array<const char*, N>& known) {
  if (!settings.is_object()) throw std::invalid_argument("settings must be a JSON object");
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return it.key() == k; }))
      throw std::invalid_argument("unknown setting \"" + it.key() + "\"");
  }
}

// The pointer leads into `d`, so it holds only while `d` lives unchanged. A member that is present
// with the value null is found too, so member_or returns that null and not its fallback.
const Json* member(const Json& d, const char* name) {
  auto it = d.find(name);
  return it == d.end() ? nullptr : &*it;
}

Json member_or(const Json& d, const char* name, Json fallback) {
  const Json* v = member(d, name);
  return v ? *v : fallback;
}

// A whole number as a per-tile member name spells it: blanks around it and one sign allowed.
std::optional<std::int64_t> tile_number(std::string_view s) {
  // Blanks are cut off before the sign is looked for, so " -3 " reads as -3 while "- 3" fails on
  // the inner blank.
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Blank text and a lone sign end here, so neither reads as 0.
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Digits add up to at most 2^63 = 9223372036854775808, the magnitude of INT64_MIN, and the
    // test comes before the multiplication so that `n` cannot wrap. With n = 922337203685477580, a
    // last digit 8 gives that same limit and passes; 9 gives a limit of 922337203685477579 and is
    // refused.
    if (n > (static_cast<std::uint64_t>(INT64_MAX) + 1 - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 2^63 itself fits only with a minus sign. The unsigned 0 - n below then yields INT64_MIN
  // without a signed overflow.
  if (!negative && n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

// One [column, row] entry of a path or of a power circuit's tiles.
TileAddress tile_entry(const Json& e, std::string_view what) {
  // An unsigned JSON number also counts as an integer, so one above INT64_MAX is refused here;
  // get<std::int64_t>() would turn it into a negative number. Floating-point numbers such as 2.0
  // are refused as well.
  auto whole = [](const Json& v) {
    return v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX);
  };
  if (!e.is_array() || e.size() != 2 || !whole(e[0]) || !whole(e[1]))
    throw ModelError("\"" + std::string(what) + "\": " + values::describe(e) +
                     " is not a [column, row] pair");
  return {e[0].get<std::int64_t>(), e[1].get<std::int64_t>()};
}

// Keeps the order and any duplicates, since a cable run is a sequence. One bad entry throws and
// nothing of the list is returned.
std::vector<TileAddress> tile_list(const Json& v, std::string_view what) {
  std::vector<TileAddress> out;
  const Json& list = values::record_list(v, what);
  out.reserve(list.size());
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

// A power circuit's settings in the terms of its base route.
Args power_route_args(const Args& s) {
  // The names are checked here because Route's own check sees only the translated ones. "tiles" is
  // accepted but not passed on: the PowerGroup constructor reads it after the base is built.
  check_names(s, std::array{"name", "outlet", "backup_outlet", "color", "line_width", "path", "id", "tiles"});
  Args r = Args::object();
  // Name and colour get their power defaults before Route could put in its own. The other settings
  // are copied only when present, which leaves their defaults to Route.
  r["name"] = values::text_unless_blank(member_or(s, "name", nullptr), "Power");
  r["kind"] = "power";
  if (const Json* v = member(s, "outlet")) r["processor_out"] = *v;
  if (const Json* v = member(s, "backup_outlet")) r["backup_out"] = *v;
  r["color"] = values::text_unless_blank(member_or(s, "color", nullptr), DEFAULT_POWER_COLOR);
  for (const char* name : {"line_width", "path", "id"})
    if (const Json* v = member(s, name)) r[name] = *v;
  return r;
}

}  // namespace

// Eight hexadecimal digits from the upper half of a 64-bit random number, padded with zeros; `buf`
// has one more place for the terminator. Each thread has its own generator, so no lock is needed.
std::string _nid() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(gen() >> 32));
  return buf;
}

// ---- TileMap --------------------------------------------------------------------------------------

const std::string* TileMap::find(TileAddress tile) const {
  // `index_` gives the tile's position in `entries_`. The returned pointer leads into that vector:
  // do not keep it across a set, erase or clear.
  auto it = index_.find(tile);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void TileMap::set(TileAddress tile, std::string value) {
  // The size before the append is the position a new tile will have. A tile already in the map
  // keeps its position and only its value changes.
  auto [it, added] = index_.emplace(tile, entries_.size());
  if (added)
    entries_.emplace_back(tile, std::move(value));
  else
    entries_[it->second].second = std::move(value);
}

bool TileMap::erase(TileAddress tile) {
  auto it = index_.find(tile);
  if (it == index_.end()) return false;
  // The position is copied out because the index entry goes away before the loop below needs it.
  const std::size_t at = it->second;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  index_.erase(it);
  // Entries behind the gap have moved down by one: with A, B, C at 0, 1, 2, erasing B leaves C at
  // 1. Without this step `find` would return another tile's value or read past the end.
  for (auto& [t, i] : index_)
    if (i > at) --i;
  return true;
}

void TileMap::clear() {
  entries_.clear();
  index_.clear();
}

// Blank input gives an empty map and any other non-object throws, but a single member that does
// not read as a tile with a text is skipped. "1,2" and " 1, 2" name the same tile: the later value
// wins, in the first one's place.
TileMap _parse_tile_dict(const Json& d, std::string_view what) {
  TileMap map;
  if (values::is_blank(d)) return map;
  if (!d.is_object())
    throw ModelError("\"" + std::string(what) + "\": " + values::describe(d) + " is not a map of tiles");
  for (auto it = d.begin(); it != d.end(); ++it) {
    const std::string& key = it.key();
    const std::size_t comma = key.find(',');
    // Exactly one comma is required: "12" and "1,2,3" are both skipped.
    if (comma == std::string::npos || key.find(',', comma + 1) != std::string::npos) continue;
    const auto col = tile_number(std::string_view(key).substr(0, comma));
    const auto row = tile_number(std::string_view(key).substr(comma + 1));
    if (!col || !row || !it.value().is_string()) continue;
    map.set({*col, *row}, it.value().get<std::string>());
  }
  return map;
}

// Writes tiles in the order they were first set, under names _parse_tile_dict reads back: column
// 2, row -1 becomes "2,-1".
Json tile_map_to_json(const TileMap& map) {
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(map.size());
  // The map's tiles are distinct, so are their names: append without the object's duplicate search.
  for (const auto& [tile, value] : map)
    members.emplace_back(std::to_string(tile.col) + "," + std::to_string(tile.row), value);
  return out;
}

// ---- Route ----------------------------------------------------------------------------------------

Route::Route(const Args& settings) {
  check_names(settings,
              std::array{"name", "kind", "processor_out", "backup_out", "color", "line_width", "path", "id"});
  id = values::text_unless_blank(member_or(settings, "id", nullptr), "");
  // Only a record without a usable id gets a new one, so saved routes keep theirs.
  if (id.empty()) id = _nid();
  name = values::text_unless_blank(member_or(settings, "name", ""), "Route");
  static constexpr std::array<const char*, 2> kKinds = {"data", "power"};
  kind = values::choice(member_or(settings, "kind", "data"), kKinds, "data");
  processor_out = values::text_or(member_or(settings, "processor_out", ""), "");
  backup_out = values::text_or(member_or(settings, "backup_out", ""), "");
  color = values::text_unless_blank(member_or(settings, "color", nullptr), DEFAULT_ROUTE_COLORS[0]);
  line_width =
      values::bounded_int(member_or(settings, "line_width", 3), "line_width", 3, 1, LIMIT_STROKE_PX, 1);
  const Json given_path = member_or(settings, "path", nullptr);
  if (!values::is_blank(given_path)) path = tile_list(given_path, "path");
}

Json Route::to_dict() const {
  Json d = Json::object();
  d["id"] = id;
  d["name"] = name;
  d["kind"] = kind;
  d["processor_out"] = processor_out;
  d["backup_out"] = backup_out;
  d["color"] = color;
  d["line_width"] = line_width;
  d["path"] = tile_list_to_json(path);
  return d;
}

// Copies only the members it knows, so a record with extra ones loads, although the constructor
// would throw on an unknown name. Absent id, colour and path are left out of `args` for the
// constructor to fill in.
Route Route::from_dict(const Json& d) {
  if (!d.is_object()) throw ModelError("a route record must be an object, not " + values::describe(d));
  Args args = Args::object();
  if (const Json* v = member(d, "id")) args["id"] = *v;
  args["name"] = member_or(d, "name", "");
  args["kind"] = member_or(d, "kind", "data");
  args["processor_out"] = member_or(d, "processor_out", "");
  // "backup_out" wins when both names are present. The member test must come first: operator[] on
  // a const object needs an existing key.
  args["backup_out"] = member(d, "backup_out") ? d["backup_out"] : member_or(d, "processor_out_backup", "");
  if (const Json* v = member(d, "color")) args["color"] = *v;
  args["line_width"] = member_or(d, "line_width", 3);
  if (const Json* v = member(d, "path")) args["path"] = values::record_list(*v, "path");
  return Route(args);
}

// ---- PowerGroup -----------------------------------------------------------------------------------

PowerGroup::PowerGroup(const Args& settings) : Route(power_route_args(settings)) {
  // The base has already read "path", and a path that is not empty wins: "tiles" is then not even
  // looked at.
  const Json tiles = member_or(settings, "tiles", nullptr);
  if (!path.empty() || values::is_blank(tiles)) return;
  path = tile_list(tiles, "tiles");
  // `unique` drops only neighbouring duplicates, hence the sort first: [2,0], [1,0], [2,0] leaves
  // two tiles. A given "path" is not sorted, as its order is the run.
  std::sort(path.begin(), path.end());
  path.erase(std::unique(path.begin(), path.end()), path.end());
}

// The outlets are written twice, under Route's names and under the circuit's own. The tiles go out
// as "path"; no "tiles" member is written.
Json PowerGroup::to_dict() const {
  Json d = Route::to_dict();
  d["outlet"] = processor_out;
  d["backup_outlet"] = backup_out;
  return d;
}

PowerGroup PowerGroup::from_dict(const Json& d) {
  if (!d.is_object())
    throw ModelError("a power circuit record must be an object, not " + values::describe(d));
  Args args = Args::object();
  if (const Json* v = member(d, "id")) args["id"] = *v;
  args["name"] = member_or(d, "name", "");
  // Where a record holds both names with different values, "outlet" counts; the same goes for the
  // backup below. "kind" is not read, because power_route_args sets it.
  args["outlet"] = member(d, "outlet") ? d["outlet"] : member_or(d, "processor_out", "");
  args["backup_outlet"] = member(d, "backup_outlet") ? d["backup_outlet"] : member_or(d, "backup_out", "");
  if (const Json* v = member(d, "color")) args["color"] = *v;
  args["line_width"] = member_or(d, "line_width", 3);
  if (const Json* v = member(d, "path")) args["path"] = values::record_list(*v, "path");
  if (const Json* v = member(d, "tiles")) args["tiles"] = *v;
  return PowerGroup(args);
}

}  // namespace qorpixelmap
