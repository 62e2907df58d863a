// The pixel-map document: a Project of Canvas objects, each holding freely placed Pixelmap objects with
// their data cable runs (Route) and power circuits (PowerGroup), and the project file in which a project
// is saved and opened ("*.qorpixelmap.json").
//
// The model is plain data without Tk. Constructors take their settings by name, as a JSON object
// (`Args`) holding any subset of them, and normalise every value by the field's rule; a record read from
// a file passes through the same constructors, so loaded data is normalised like new data. After
// construction the fields are public and are changed in place by the editing code, without the
// constructors' rules. Operations report failure by throwing (ModelError for values and files,
// std::out_of_range for a tile outside the grid); none shows a message.
//
// Threads: no locks; one document belongs to one thread at a time (the tool's UI thread).
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qorpixelmap/model/model_values.h"

namespace qorpixelmap {

// Named settings for a constructor: a JSON object whose members are settings by name. A setting that is
// not a member takes its default; a member holding null counts as given (and is normalised as null).
// A member whose name the constructor does not know throws std::invalid_argument.
using Args = Json;

// A new object identifier: 8 lower-case hexadecimal digits drawn at random. Not compared with the
// identifiers in use (`unused_id` is).
std::string _nid();
namespace testing {
// When set, `_nid` returns what this gives instead of a random identifier (tests of id clashes).
inline std::string (*nid_source)() = nullptr;
}  // namespace testing

// One tile of a pixelmap: 0-based column (from the left) and row (from the top).
struct TileAddress {
  std::int64_t col = 0;
  std::int64_t row = 0;
  friend auto operator<=>(const TileAddress&, const TileAddress&) = default;
};

struct TileAddressHash {
  std::size_t operator()(const TileAddress& t) const noexcept {
    return std::hash<std::int64_t>{}(t.col) * 1000003u ^ std::hash<std::int64_t>{}(t.row);
  }
};

// A map from tile to text (label or colour) that keeps the order in which entries were first added;
// setting an existing tile again keeps its place. Equal when the same entries stand in the same order.
class TileMap {
 public:
  using Entry = std::pair<TileAddress, std::string>;

  const std::string* find(TileAddress tile) const;
  void set(TileAddress tile, std::string value);
  bool erase(TileAddress tile);
  void clear();
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const TileMap& a, const TileMap& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<TileAddress, std::size_t, TileAddressHash> index_;
};

// The per-tile map of a record: an object whose member names are "col,row" (blanks around each number
// and one sign allowed). Members whose names do not read as two whole numbers, or whose values are null,
// are skipped; a value that is not a text is kept as its text form (7 as "7", 2.5 as "2.5", true as
// "True"); a later member naming the same tile wins. A blank value gives an empty map;
// anything else that is not an object throws ModelError.
TileMap _parse_tile_dict(const Json& d, std::string_view what = "tile map");
// The record form of a per-tile map, in the map's order.
Json tile_map_to_json(const TileMap& map);
// The same map written as the next value of `out`.
void write_tile_map(const TileMap& map, values::JsonWriter& out);

// ---- Cable runs -----------------------------------------------------------------------------------

// One data cable run: a chain of tiles from processor output `processor_out` (at the first tile) to
// the backup port `backup_out` (at the last tile).
class Route {
 public:
  // Settings: name, kind, processor_out, backup_out, color, line_width, path (an array of [col, row]
  // arrays), id.
  explicit Route(const Args& settings = Args::object());

  std::string id;
  std::string name;
  std::string kind;  // "data" or "power"
  std::string processor_out;
  std::string backup_out;
  std::string color;
  std::int64_t line_width = 3;
  std::vector<TileAddress> path;

  Json to_dict() const;
  static Route from_dict(const Json& d);
  // Writes the record as the next value of `out`, the same text as to_dict() written out.
  void write(values::JsonWriter& out) const;

  friend bool operator==(const Route&, const Route&) = default;

 protected:
  struct Unset {};
  explicit Route(Unset) {}
};

// One power circuit, fed from `outlet` (the route's processor_out) with `backup_outlet` (backup_out).
class PowerGroup : public Route {
 public:
  // Settings: name, outlet, backup_outlet, color, line_width, path, id, tiles (used only when the path
  // is empty: its distinct entries sorted by column, then row).
  explicit PowerGroup(const Args& settings = Args::object());

  std::string& outlet() { return processor_out; }
  const std::string& outlet() const { return processor_out; }
  std::string& backup_outlet() { return backup_out; }
  const std::string& backup_outlet() const { return backup_out; }

  Json to_dict() const;
  static PowerGroup from_dict(const Json& d);
  // Writes the record as the next value of `out`, the same text as to_dict() written out.
  void write(values::JsonWriter& out) const;

 private:
  explicit PowerGroup(Unset) : Route(Unset{}) {}
};

// ---- Logo -----------------------------------------------------------------------------------------

// The logo fields that Canvas and Pixelmap both carry under the same names.
struct LogoSettings {
  std::string logo_mode;               // "default", "custom" or "none"
  std::string logo_path;               // the custom file, as chosen; empty when none
  std::optional<std::int64_t> logo_x;  // top-left corner in the owner's pixels; either unset: bottom right
  std::optional<std::int64_t> logo_y;
  double logo_scale = 0.0;  // 0 = automatic size
  double logo_opacity = 1.0;

  friend bool operator==(const LogoSettings&, const LogoSettings&) = default;
};

// ---- Pixelmap -------------------------------------------------------------------------------------

// The containers of a pixelmap, handed to its constructor beside the settings.
struct PixelmapContents {
  TileMap tile_border_colors;
  TileMap labels;
  std::vector<Route> routes;
  std::vector<PowerGroup> power_groups;
};

// Optional arguments of the route-numbering operations; one left unset falls back to the pixelmap's
// own setting, a value given (0 and false included) counts.
struct RouteNumbering {
  std::optional<std::int64_t> index = {};     // unset: the number of data routes
  std::optional<std::int64_t> per_proc = {};  // capacity override
  std::optional<bool> cvt_enabled = {};       // unset: route_cvt_enabled
  std::optional<std::int64_t> cvt_size = {};  // unset: route_cvt_size
};

// One LED-panel block (grid mode: cols x rows tiles of tile_w x tile_h, with an optional extra row and
// column of smaller tiles) or one projection surface (custom mode: custom_w x custom_h), placed on a
// canvas at (x, y).
class Pixelmap : public LogoSettings {
 public:
  // Settings: every field below except the four containers, by name.
  explicit Pixelmap(const Args& settings = Args::object(), PixelmapContents contents = {});

  std::string id;
  std::string name;
  std::string mode;  // "grid" or "custom"
  std::int64_t tile_w = 128, tile_h = 128;
  std::int64_t cols = 4, rows = 2;
  double row_extra_frac = 0.0;
  std::string row_extra_pos;  // "top" or "bottom"
  double col_extra_frac = 0.0;
  std::string col_extra_pos;  // "left" or "right"
  std::int64_t custom_w = 1920, custom_h = 1080;
  std::int64_t x = 0, y = 0;
  std::string color;

  std::string pattern_mode;
  std::int64_t ramp_steps = 18;
  bool show_grid = false;
  bool show_center = true;
  std::int64_t circle_px = 5;
  std::string circle_color;
  std::string grid_color;
  std::int64_t grid_px = 1;
  double grid_opacity = 1.0;
  bool show_border = true;
  std::int64_t border_px = 1;
  std::optional<std::string> border_color;  // no value: tiles without an override get no border colour
  TileMap tile_border_colors;
  bool show_numbers = true;
  std::string number_position;  // "top-left" or "center"
  bool show_name = true;
  std::string name_position;
  double name_scale = 1.0;
  double name_bg_opacity = 0.24;
  std::string name_color;
  std::string name_outline_color;
  std::int64_t name_outline_thickness = 2;
  bool show_resolution = true;
  TileMap labels;
  std::optional<std::int64_t> grid_h_div;  // no value: automatic
  std::optional<std::int64_t> grid_v_div;

  std::int64_t max_data_outputs_per_processor = 8;
  bool route_cvt_enabled = false;
  std::int64_t route_cvt_size = 10;
  std::int64_t route_cvt_boxes_per_processor = 2;

  std::string route_snake_corner;
  std::int64_t route_snake_n = 8;
  std::string route_snake_mode;
  std::string route_snake_axis;
  bool route_snake_backup = false;
  std::string route_snake_backup_mode;
  std::int64_t route_snake_backup_offset = 10;
  std::string power_snake_corner;
  std::int64_t power_snake_n = 8;
  std::string power_snake_mode;
  std::string power_snake_axis;
  bool power_snake_backup = false;
  std::string power_snake_backup_mode;
  std::int64_t power_snake_backup_offset = 10;

  std::vector<Route> routes;
  std::vector<PowerGroup> power_groups;

  // The record: 68 members, id first, power_groups last.
  Json to_dict() const;
  static Pixelmap from_dict(const Json& d);
  // Writes the record as the next value of `out`, the same text as to_dict() written out.
  void write(values::JsonWriter& out) const;

  // Tile geometry, in pixelmap-local pixels, derived afresh on every call.
  std::vector<std::int64_t> col_widths() const;
  std::vector<std::int64_t> row_heights() const;
  std::int64_t width() const;
  std::int64_t height() const;
  std::pair<std::int64_t, std::int64_t> grid_dims() const;
  struct Rect {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };
  // Throw std::out_of_range in grid mode for a tile outside grid_dims.
  Rect tile_rect(std::int64_t col, std::int64_t row) const;
  // The tile geometry worked out once, for code that visits many tiles (a render, the cable runs):
  // the rectangles of tile_rect, each in constant time.
  struct TileLayout {
    bool grid = true;
    Rect custom;                                        // the one tile outside grid mode
    std::vector<std::int64_t> xs, widths, ys, heights;  // column starts and widths, row starts and heights
    // Whether tile_rect gives a rectangle for the tile (always outside grid mode).
    bool contains(std::int64_t col, std::int64_t row) const {
      return !grid || (col >= 0 && row >= 0 && static_cast<std::uint64_t>(col) < widths.size() &&
                       static_cast<std::uint64_t>(row) < heights.size());
    }
    // The tile's rectangle; the tile must be one that `contains` accepts.
    Rect rect(std::int64_t col, std::int64_t row) const {
      if (!grid) return custom;
      const auto c = static_cast<std::size_t>(col), r = static_cast<std::size_t>(row);
      return {xs[c], ys[r], widths[c], heights[r]};
    }
  };
  TileLayout tile_layout() const;
  std::pair<double, double> tile_center(std::int64_t col, std::int64_t row) const;
  double tile_weight(std::int64_t col, std::int64_t row) const;
  std::vector<TileAddress> all_tiles() const;
  std::int64_t tile_index(std::int64_t col, std::int64_t row) const;
  std::string tile_label_rc(std::int64_t col, std::int64_t row) const;
  std::pair<std::int64_t, std::int64_t> effective_grid_div() const;
  std::optional<TileAddress> tile_at_point(double px_x, double px_y) const;

  // Processor and CVT numbering of data routes, and the colour of a new data route.
  std::int64_t effective_data_per_proc(std::optional<std::int64_t> per_proc_override = std::nullopt) const;
  std::pair<std::string, std::int64_t> _data_route_slot(
      std::int64_t index, std::optional<std::int64_t> per_proc = std::nullopt) const;
  std::pair<std::int64_t, std::int64_t> _cvt_slot(std::int64_t line_n,
                                                  std::optional<std::int64_t> cvt_size = std::nullopt) const;
  std::string next_data_route_name(const RouteNumbering& args = {}) const;
  std::string _data_processor_letter_label(const RouteNumbering& args = {}) const;
  std::string next_data_processor_label(const RouteNumbering& args = {}) const;
  std::string next_route_color() const;

  // Tile border colours.
  std::optional<std::string> tile_border_color(std::int64_t col, std::int64_t row) const;
  void reset_border_colors();
  void auto_border_colors(const std::optional<std::vector<std::string>>& palette = std::nullopt);

  friend bool operator==(const Pixelmap&, const Pixelmap&) = default;

 private:
  struct Unset {};
  explicit Pixelmap(Unset) {}
};

// The letters of processor n (0-based): A ... Z, AA ... ZZ, AAA ...; below 0 counts as 0.
std::string _processor_letter(std::int64_t n);

// ---- Canvas and project ---------------------------------------------------------------------------

// One output surface: pixelmaps placed freely on it, a background, an optional border and logo. Its
// size is explicit when width and height are both above 0, else it follows its pixelmaps.
class Canvas : public LogoSettings {
 public:
  // Settings: every field below except pixelmaps, by name.
  explicit Canvas(const Args& settings = Args::object(), std::vector<Pixelmap> pixelmaps = {});

  std::string id;
  std::string name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<Pixelmap> pixelmaps;  // drawing order: later ones over earlier ones
  std::string bg_color;
  bool show_bg_border = true;
  std::string bg_border_color;
  std::int64_t bg_border_px = 3;

  // (width, height) in pixels for rendering and export: the explicit size, or the box from the origin
  // that holds every pixelmap, at least 1 x 1.
  std::pair<std::int64_t, std::int64_t> bounds() const;
  // The first default pixelmap colour not in use on this canvas.
  std::string next_pm_color() const;

  Json to_dict() const;
  static Canvas from_dict(const Json& d);
  // Writes the record as the next value of `out`, the same text as to_dict() written out.
  void write(values::JsonWriter& out) const;

  friend bool operator==(const Canvas&, const Canvas&) = default;

 private:
  struct Unset {};
  explicit Canvas(Unset) {}
};

// The whole document. Holds no file path, modification flag or selection: callers keep those.
class Project {
 public:
  explicit Project(std::vector<Canvas> canvases = {}) : canvases(std::move(canvases)) {}

  std::vector<Canvas> canvases;

  // The project-file document: kind, version, canvases.
  Json to_dict() const;
  // Builds a project from a document. Identifiers are kept, except that an identifier already used by
  // an earlier object of the document is replaced by a new one, so that every object can be found by
  // its identifier.
  static Project from_dict(const Json& d);

  // Writes the project file (two-space indented, ASCII-only JSON) through a temporary beside it that is
  // renamed into place, so a failed save leaves an existing file as it was; a file opened with values
  // of the wrong kind (copied beside as it was read, see load) is replaced only once that copy is in
  // place. Throws ProjectSaveError.
  void save(const std::filesystem::path& path) const;
  // Reads a project file; throws ModelError with the cause. Nothing partial is returned. A file that
  // reads but gives a setting its default for a value of the wrong kind (values::WrongKindWatch) is
  // copied beside as it is (platform::keep_start_copy, noted under `path` for take_set_aside).
  static Project load(const std::filesystem::path& path);
  // A new document: one canvas "Canvas 1" holding one pixelmap "Pixelmap 1", all at their defaults.
  static Project default_project();

  friend bool operator==(const Project&, const Project&) = default;
};

// Every identifier that an object of the project (canvas, pixelmap, data run, power circuit) uses.
std::unordered_set<std::string> project_ids(const Project& project);
// A new identifier that is not in `used`, drawn again until it is not; it is added to `used`. New and
// duplicated objects take theirs from here, so that no two objects of a project share one.
std::string unused_id(std::unordered_set<std::string>& used);

// The text of the project file of `project`, exactly as `save` writes it.
std::string project_file_text(const Project& project);

}  // namespace qorpixelmap
