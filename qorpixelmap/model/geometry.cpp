// What a pixelmap derives from its settings: tile geometry, processor and CVT numbering of its data
// routes, route colours and tile border colours.
#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "text/numbers.h"

namespace qorpixelmap {

namespace {

// The size of the extra column or row: the fraction of a full tile, halves to even, at least 1 px;
// no value when the fraction adds none.
std::optional<std::int64_t> extra_size(std::int64_t full, double frac) {
  // Written as a negation so that NaN adds no extra either. A 128 px tile with fraction 0.5 gives
  // 64; a 5 px tile gives 2.5, which rounds to 2.
  if (!(frac > 0.0)) return std::nullopt;
  return std::max<std::int64_t>(1, text::round_half_even_to_int(static_cast<double>(full) * frac));
}

// Sizes of the columns or rows in grid order. A negative count yields no full spans, and the extra
// one takes index 0 when it comes first, moving the full ones up by one.
std::vector<std::int64_t> spans(std::int64_t count, std::int64_t full, double frac, bool extra_first) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), full);
  if (auto extra = extra_size(full, frac)) out.insert(extra_first ? out.begin() : out.end(), *extra);
  return out;
}

// Adds the first `n` entries; `n` must not exceed the vector's size.
std::int64_t sum(const std::vector<std::int64_t>& v, std::size_t n) {
  return std::accumulate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), std::int64_t{0});
}

// The index of the span that holds `p` (spans laid end to end from 0), if any.
std::optional<std::int64_t> span_at(const std::vector<std::int64_t>& widths, double p) {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Half-open spans: with widths 100, 100, 50, the point 100 belongs to span 1, and 250 to none.
    // A span of zero width holds no point.
    if (static_cast<double>(start) <= p && p < static_cast<double>(start + widths[i]))
      return static_cast<std::int64_t>(i);
    start += widths[i];
  }
  return std::nullopt;
}

// Python's // and % on the model's 64-bit integers.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds towards minus infinity where C++ division truncates: -1 by 4 gives -1, and py_mod gives
  // 3, so the remainder stays within the divisor's range.
  return text::floor_div(static_cast<long long>(a), static_cast<long long>(b));
}
std::int64_t py_mod(std::int64_t a, std::int64_t b) {
  return text::py_mod(static_cast<long long>(a), static_cast<long long>(b));
}

std::int64_t at_least_one(std::int64_t v) {
  return std::max<std::int64_t>(1, v);
}

// Fields written directly by the editors carry no limits: products must not overflow.
std::int64_t saturating_product(std::int64_t a, std::int64_t b) {
  std::int64_t p = 0;
  // The builtin returns true on overflow; differing signs then mean the true product was too low,
  // equal signs too high.
  if (__builtin_mul_overflow(a, b, &p))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  return p;
}

}  // namespace

// ---- Tile geometry --------------------------------------------------------------------------------

std::vector<std::int64_t> Pixelmap::col_widths() const {
  return spans(cols, tile_w, col_extra_frac, col_extra_pos == "left");
}

std::vector<std::int64_t> Pixelmap::row_heights() const {
  return spans(rows, tile_h, row_extra_frac, row_extra_pos == "top");
}

// Outside grid mode the size is a setting; in grid mode it is the sum of the columns, the extra
// one included.
std::int64_t Pixelmap::width() const {
  if (mode != "grid") return custom_w;
  const auto w = col_widths();
  return sum(w, w.size());
}

std::int64_t Pixelmap::height() const {
  if (mode != "grid") return custom_h;
  const auto h = row_heights();
  return sum(h, h.size());
}

// Uses the same "fraction above 0" test as extra_size, so for counts of 0 or more the result
// matches the lengths of col_widths() and row_heights(). Outside grid mode the whole surface is
// one tile.
std::pair<std::int64_t, std::int64_t> Pixelmap::grid_dims() const {
  if (mode != "grid") return {1, 1};
  return {cols + (col_extra_frac > 0.0 ? 1 : 0), rows + (row_extra_frac > 0.0 ? 1 : 0)};
}

Pixelmap::Rect Pixelmap::tile_rect(std::int64_t col, std::int64_t row) const {
  // The address is ignored here: whichever tile is asked for, the answer is the whole surface.
  if (mode != "grid") return {0, 0, custom_w, custom_h};
  const auto widths = col_widths();
  const auto heights = row_heights();
  // Negative values are ruled out before the casts to unsigned, which would turn them into huge
  // indices.
  if (col < 0 || row < 0 || static_cast<std::uint64_t>(col) >= widths.size() ||
      static_cast<std::uint64_t>(row) >= heights.size())
    throw std::out_of_range("tile (" + std::to_string(col) + ", " + std::to_string(row) +
                            ") lies outside the " + std::to_string(widths.size()) + " x " +
                            std::to_string(heights.size()) + " grid");
  const auto c = static_cast<std::size_t>(col);
  const auto r = static_cast<std::size_t>(row);
  // A tile starts where the sizes before it end. Each call rebuilds both size lists, so a loop
  // over many tiles is cheaper with tile_layout().
  return {sum(widths, c), sum(heights, r), widths[c], heights[r]};
}

Pixelmap::TileLayout Pixelmap::tile_layout() const {
  TileLayout l;
  l.grid = mode == "grid";
  if (!l.grid) {
    // Outside grid mode just this rectangle is filled in, and the size and start lists stay empty;
    // readers must look at `grid` first.
    l.custom = {0, 0, custom_w, custom_h};
    return l;
  }
  // The same running sums as tile_rect, kept for every start.
  auto starts = [](const std::vector<std::int64_t>& sizes) {
    std::vector<std::int64_t> out(sizes.size());
    std::int64_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      out[i] = at;
      at += sizes[i];
    }
    return out;
  };
  l.widths = col_widths();
  l.heights = row_heights();
  l.xs = starts(l.widths);
  l.ys = starts(l.heights);
  return l;
}

// In half pixels where a side is odd: a tile at x = 0 that is 5 px wide has its centre at 2.5. An
// address outside the grid throws, as in tile_rect.
std::pair<double, double> Pixelmap::tile_center(std::int64_t col, std::int64_t row) const {
  const Rect r = tile_rect(col, row);
  return {static_cast<double>(r.x) + static_cast<double>(r.w) / 2.0,
          static_cast<double>(r.y) + static_cast<double>(r.h) / 2.0};
}

double Pixelmap::tile_weight(std::int64_t col, std::int64_t row) const {
  if (mode != "grid") return 1.0;
  const Rect r = tile_rect(col, row);
  // Both areas are at least 1, so the weight is above 0 and the division is defined. For 128 x 128
  // tiles, an extra column of fraction 0.5 weighs 64 * 128 / (128 * 128) = 0.5, and two such tiles
  // fill one tile's worth of a run.
  const std::int64_t area = at_least_one(saturating_product(r.w, r.h));
  const std::int64_t full = at_least_one(saturating_product(tile_w, tile_h));
  return static_cast<double>(area) / static_cast<double>(full);
}

std::vector<TileAddress> Pixelmap::all_tiles() const {
  const auto [c, r] = grid_dims();
  std::vector<TileAddress> out;
  // The clamps keep a negative count from becoming an enormous reservation; the loops below then
  // simply do not run.
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(c, 0) * std::max<std::int64_t>(r, 0)));
  for (std::int64_t row = 0; row < r; ++row)
    for (std::int64_t col = 0; col < c; ++col)
      out.push_back({col, row});
  return out;
}

// Numbers tiles from 1 in the order of all_tiles(): with 4 columns, column 2 of row 1 is 1 * 4 + 2
// + 1 = 7. The extra column counts as a column.
std::int64_t Pixelmap::tile_index(std::int64_t col, std::int64_t row) const {
  return row * grid_dims().first + col + 1;
}

// Row first and both from 1, the reverse of the argument order: column 2, row 0 reads "1,3".
std::string Pixelmap::tile_label_rc(std::int64_t col, std::int64_t row) const {
  return std::to_string(row + 1) + "," + std::to_string(col + 1);
}

std::pair<std::int64_t, std::int64_t> Pixelmap::effective_grid_div() const {
  const bool grid = mode == "grid";
  // An unset division follows the full columns and rows without the extra ones, or 8 by 4 outside
  // grid mode.
  const std::int64_t h = grid_h_div ? *grid_h_div : (grid ? cols : 8);
  const std::int64_t v = grid_v_div ? *grid_v_div : (grid ? rows : 4);
  return {at_least_one(h), at_least_one(v)};
}

std::optional<TileAddress> Pixelmap::tile_at_point(double px_x, double px_y) const {
  // The negated range test also turns away NaN coordinates, which fail each comparison. The right
  // and bottom edges lie outside.
  if (!(0.0 <= px_x && px_x < static_cast<double>(width()) && 0.0 <= px_y &&
        px_y < static_cast<double>(height())))
    return std::nullopt;
  if (mode != "grid") return TileAddress{0, 0};
  const auto col = span_at(col_widths(), px_x);
  const auto row = span_at(row_heights(), px_y);
  if (!col || !row) return std::nullopt;
  return TileAddress{*col, *row};
}

// ---- Processor and CVT numbering ------------------------------------------------------------------

std::string _processor_letter(std::int64_t n) {
  // Bijective base 26, as spreadsheet columns are named; unsigned so that the largest index cannot
  // overflow.
  std::uint64_t k = static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)) + 1;
  // Index 0 gives A, 25 gives Z and 26 gives AA: k = 27 writes A for 26 % 26 and leaves k = 1,
  // which writes the second A. Subtracting 1 at each step is what makes up for the missing zero
  // digit.
  std::string out;
  while (k > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (k - 1) % 26));
    k = (k - 1) / 26;
  }
  return out;
}

std::int64_t Pixelmap::effective_data_per_proc(std::optional<std::int64_t> per_proc_override) const {
  // An override wins over the converter boxes as well as the plain limit; auto_snake_generate uses
  // it to leave ports free for backups.
  if (per_proc_override) return at_least_one(*per_proc_override);
  if (route_cvt_enabled) {
    return saturating_product(at_least_one(route_cvt_boxes_per_processor), at_least_one(route_cvt_size));
  }
  return at_least_one(max_data_outputs_per_processor);
}

std::pair<std::string, std::int64_t> Pixelmap::_data_route_slot(std::int64_t index,
                                                                std::optional<std::int64_t> per_proc) const {
  const std::int64_t capacity = effective_data_per_proc(per_proc);
  return {_processor_letter(floor_div(index, capacity)), py_mod(index, capacity) + 1};
}

std::pair<std::int64_t, std::int64_t> Pixelmap::_cvt_slot(std::int64_t line_n,
                                                          std::optional<std::int64_t> cvt_size) const {
  const std::int64_t size = at_least_one(cvt_size ? *cvt_size : route_cvt_size);
  return {floor_div(line_n - 1, size) + 1, py_mod(line_n - 1, size) + 1};
}

namespace {

// The slot of a route numbered by `args` on `pm`, and which of the two formats applies.
struct Slot {
  std::string letter;
  std::int64_t line_n = 0;
  bool cvt = false;
  // Filled in when `cvt` is set, and 0 otherwise.
  std::int64_t cvt_n = 0, cvt_line = 0;
};

Slot route_slot(const Pixelmap& pm, const RouteNumbering& args) {
  Slot s;
  // Without an index the slot is that of the next route to be appended, so a new route must be
  // named before it enters `routes`.
  const std::int64_t index = args.index ? *args.index : static_cast<std::int64_t>(pm.routes.size());
  std::tie(s.letter, s.line_n) = pm._data_route_slot(index, args.per_proc);
  s.cvt = args.cvt_enabled ? *args.cvt_enabled : pm.route_cvt_enabled;
  // The box is worked out from the line within the processor, so box numbers start again at 1 on
  // each processor.
  if (s.cvt) std::tie(s.cvt_n, s.cvt_line) = pm._cvt_slot(s.line_n, args.cvt_size);
  return s;
}

std::string cvt_text(const Slot& s) {
  return "Processor " + s.letter + " - CVT " + std::to_string(s.cvt_n) + " - " + std::to_string(s.cvt_line);
}

// The first palette entry that no item's colour uses, else the entry at the item count. The walk
// stops once every entry is seen taken: a wall cut into a great many runs names each one in turn.
template <std::size_t N, class Item>
std::string first_unused(const std::array<const char*, N>& palette, const std::vector<Item>& items,
                         std::string Item::*colour) {
  std::array<bool, N> taken{};
  std::size_t left = N;
  for (const Item& item : items) {
    for (std::size_t i = 0; i < N; ++i) {
      // Skipping entries already taken makes `left` drop once per palette entry, however many
      // items share that colour. Colours are compared as text, so another spelling of the same
      // colour does not count as taken.
      if (!taken[i] && item.*colour == palette[i]) {
        taken[i] = true;
        --left;
      }
    }
    if (left == 0) break;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (!taken[i]) return palette[i];
  // With the palette used up, colours repeat by item count: 23 items and 10 entries give entry 3.
  return palette[items.size() % N];
}

}  // namespace

std::string Pixelmap::next_data_route_name(const RouteNumbering& args) const {
  const Slot s = route_slot(*this, args);
  // Differs from next_data_processor_label in the plain format alone, "Processor A - Data 3"
  // against "Processor A - 3"; with converter boxes both give the same text.
  return s.cvt ? cvt_text(s) : "Processor " + s.letter + " - Data " + std::to_string(s.line_n);
}

// Leaves out the line number, so that auto_snake_generate can append the main port in its place.
std::string Pixelmap::_data_processor_letter_label(const RouteNumbering& args) const {
  const Slot s = route_slot(*this, args);
  return s.cvt ? "Processor " + s.letter + " - CVT " + std::to_string(s.cvt_n) : "Processor " + s.letter;
}

std::string Pixelmap::next_data_processor_label(const RouteNumbering& args) const {
  const Slot s = route_slot(*this, args);
  return s.cvt ? cvt_text(s) : "Processor " + s.letter + " - " + std::to_string(s.line_n);
}

std::string Pixelmap::next_route_color() const {
  return first_unused(DEFAULT_ROUTE_COLORS, routes, &Route::color);
}

std::string Canvas::next_pm_color() const {
  return first_unused(DEFAULT_PM_COLORS, pixelmaps, &Pixelmap::color);
}

// ---- Tile border colours --------------------------------------------------------------------------

std::optional<std::string> Pixelmap::tile_border_color(std::int64_t col, std::int64_t row) const {
  // A tile's own colour takes precedence; the pixelmap's border colour covers the rest, and the
  // whole grid after reset_border_colors().
  if (const std::string* own = tile_border_colors.find({col, row})) return *own;
  return border_color;
}

void Pixelmap::reset_border_colors() {
  tile_border_colors.clear();
}

void Pixelmap::auto_border_colors(const std::optional<std::vector<std::string>>& palette) {
  if (mode != "grid") return;
  std::vector<std::string> colours;
  // A missing palette and an empty one both fall back to the first four route colours, so the
  // modulo below has a size above 0.
  if (palette && !palette->empty())
    colours = *palette;
  else
    colours.assign(DEFAULT_ROUTE_COLORS.begin(), DEFAULT_ROUTE_COLORS.begin() + 4);
  for (const TileAddress& t : all_tiles()) {
    // The parities of column and row give 0 to 3, a 2 x 2 pattern in which tiles sharing an edge
    // differ: column 3, row 0 gives 2, and column 3, row 1 gives 3.
    const std::int64_t idx = py_mod(t.col, 2) * 2 + py_mod(t.row, 2);
    // A shorter palette wraps round: with two colours the index comes down to the row's parity, so
    // whole rows share a colour. Entries past the fourth are not used.
    tile_border_colors.set(t, colours[static_cast<std::size_t>(idx) % colours.size()]);
  }
}

}  // namespace qorpixelmap
