#include "qorpixelmap/render/renderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "qorpixelmap/render/bands.h"
#include "qorpixelmap/render/cabling.h"
#include "qorpixelmap/render/logos.h"
#include "text/numbers.h"

namespace qorpixelmap {

using namespace bands;

namespace {

// R(a / b): the quotient in double precision rounded half to even.
std::int64_t r_div(double a, double b) {
  return static_cast<std::int64_t>(std::nearbyint(a / b));
}

}  // namespace

// ---- Pattern layer -------------------------------------------------------------------------------

std::vector<PatternCell> _pattern_cells(const Pixelmap& pm, std::int64_t w, std::int64_t h) {
  std::vector<PatternCell> cells;
  if (pm.mode == "grid") {
    const auto layout = pm.tile_layout();
    const auto tiles = pm.all_tiles();
    cells.reserve(tiles.size());
    for (const auto& t : tiles) {
      const auto r = layout.rect(t.col, t.row);
      cells.push_back({t.col, t.row, r.x, r.y, r.w, r.h});
    }
    return cells;
  }
  const auto [hd, vd] = pm.effective_grid_div();
  cells.reserve(static_cast<size_t>(hd * vd));
  for (std::int64_t r = 0; r < vd; ++r) {
    const std::int64_t y0 = r_div(static_cast<double>(r * h), vd),
                       y1 = r_div(static_cast<double>((r + 1) * h), vd);
    for (std::int64_t c = 0; c < hd; ++c) {
      const std::int64_t x0 = r_div(static_cast<double>(c * w), hd);
      const std::int64_t x1 = r_div(static_cast<double>((c + 1) * w), hd);
      cells.push_back({c, r, x0, y0, x1 - x0, y1 - y0});
    }
  }
  return cells;
}

namespace {

// Cells lie within the surface by construction; a cell with no width or height draws nothing.
void fill_cell(raster::Draw& d, const PatternCell& c, Rgba colour) {
  if (c.cw <= 0 || c.ch <= 0) return;
  d.fill_box(static_cast<int>(std::clamp<std::int64_t>(c.x, INT32_MIN / 2, INT32_MAX / 2)),
             static_cast<int>(std::clamp<std::int64_t>(c.y, INT32_MIN / 2, INT32_MAX / 2)),
             static_cast<int>(std::clamp<std::int64_t>(c.x + c.cw - 1, INT32_MIN / 2, INT32_MAX / 2)),
             static_cast<int>(std::clamp<std::int64_t>(c.y + c.ch - 1, INT32_MIN / 2, INT32_MAX / 2)),
             colour);
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// A sweep along one axis, one colour per pixel column (or row, when vertical): the gradients and ramps.
struct Sweep {
  bool vertical = false;
  std::function<Rgba(int i, int span)> colour_at;
};

std::optional<Sweep> sweep_of(const Pixelmap& pm) {
  const std::string& mode = pm.pattern_mode;
  if (mode == "gradient_h" || mode == "gradient_v")
    return Sweep{mode == "gradient_v", [](int i, int span) {
                   const double t = static_cast<double>(i) / std::max(1, span - 1);
                   return _hsv_rgba(t * 0.8, 0.8, 0.95);
                 }};
  if (!starts_with(mode, "ramp_")) return std::nullopt;
  double first = 255, last = 0;
  if (starts_with(mode, "ramp_white_grey"))
    first = 255, last = 128;
  else if (starts_with(mode, "ramp_black_white"))
    first = 0, last = 255;
  const std::int64_t steps = std::max<std::int64_t>(2, pm.ramp_steps);
  const bool vertical = mode.size() >= 2 && mode.compare(mode.size() - 2, 2, "_v") == 0;
  return Sweep{vertical, [first, last, steps](int i, int span) {
                 const double t = static_cast<double>(i) / std::max(1, span - 1);
                 const std::int64_t step_idx =
                     std::min<std::int64_t>(steps - 1, static_cast<std::int64_t>(t * steps));
                 const double st = static_cast<double>(step_idx) / std::max<std::int64_t>(1, steps - 1);
                 const auto val = clamp_channel(std::nearbyint(first + (last - first) * st));
                 return Rgba{val, val, val, 255};
               }};
}

// The sweep over the whole image: each column is a full-height line (a row a full-width one).
void draw_sweep(raster::Image& img, const Sweep& s) {
  raster::Draw d(img);
  const int span = s.vertical ? img.height : img.width;
  for (int i = 0; i < span; ++i) {
    const Rgba c = s.colour_at(i, span);
    if (s.vertical)
      d.hline(0, i, img.width - 1, c);
    else
      d.point(i, 0, c);
  }
  if (!s.vertical)
    for (int y = 1; y < img.height; ++y)
      std::copy_n(img.pixel(0, 0), static_cast<size_t>(img.width) * 4, img.pixel(0, y));
}

// The left edges of the eight colour bars, and the image's right edge.
std::array<int, 9> bar_edges(int w) {
  std::array<int, 9> x{};
  for (int i = 0; i <= 8; ++i)
    x[static_cast<std::size_t>(i)] = static_cast<int>(r_div(static_cast<double>(std::int64_t{i} * w), 8));
  return x;
}

constexpr Rgba kBars[8] = {{255, 255, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {0, 255, 0, 255},
                           {255, 0, 255, 255},   {255, 0, 0, 255},   {0, 0, 255, 255},   {0, 0, 0, 255}};

Rgba checker_alt(Rgba base) {
  return _mix(base, {255, 255, 255, 255}, 0.4);
}

// The pattern on one thread, layer by layer over the whole image.
raster::Image pattern_base_in_turn(const Pixelmap& pm, int w, int h) {
  const Rgba base = _hex_to_rgb(pm.color);
  raster::Image img = raster::blank_image(w, h);
  raster::Draw d(img);
  d.fill_box(0, 0, w - 1, h - 1, base);
  const std::string& mode = pm.pattern_mode;
  if (mode == "checkerboard") {
    const Rgba alt = checker_alt(base);
    for (const auto& c : _pattern_cells(pm, w, h))
      if ((c.col + c.row) % 2 != 0) fill_cell(d, c, alt);
  } else if (mode == "rainbow") {
    const auto cells = _pattern_cells(pm, w, h);
    const double n = static_cast<double>(std::max<size_t>(1, cells.size()));
    for (size_t i = 0; i < cells.size(); ++i)
      fill_cell(d, cells[i], _hsv_rgba(static_cast<double>(i) / n, 0.75, 0.95));
  } else if (const auto s = sweep_of(pm)) {
    draw_sweep(img, *s);
  } else if (mode == "rgb_bars") {
    const auto x = bar_edges(w);
    for (int i = 0; i < 8; ++i)
      d.fill_box(x[i], 0, std::max(x[i], x[i + 1] - 1), h - 1, kBars[i]);
  }
  return img;
}

// The cells of the cell patterns as rows of cells by columns of cells, row by row: the tiles of the
// grid, or the raster of the effective divisions (the order and the boxes of _pattern_cells).
struct CellGrid {
  std::vector<std::int64_t> xs, ws, ys, hs;
};

CellGrid cell_grid(const Pixelmap& pm, std::int64_t w, std::int64_t h) {
  CellGrid g;
  if (pm.mode == "grid") {
    auto layout = pm.tile_layout();
    const auto [cols, rows] = pm.grid_dims();
    layout.xs.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, cols)));
    layout.widths.resize(layout.xs.size());
    layout.ys.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, rows)));
    layout.heights.resize(layout.ys.size());
    g.xs = std::move(layout.xs), g.ws = std::move(layout.widths);
    g.ys = std::move(layout.ys), g.hs = std::move(layout.heights);
    return g;
  }
  const auto [hd, vd] = pm.effective_grid_div();
  for (std::int64_t c = 0; c < hd; ++c) {
    const std::int64_t x0 = r_div(static_cast<double>(c * w), hd);
    g.xs.push_back(x0);
    g.ws.push_back(r_div(static_cast<double>((c + 1) * w), hd) - x0);
  }
  for (std::int64_t r = 0; r < vd; ++r) {
    const std::int64_t y0 = r_div(static_cast<double>(r * h), vd);
    g.ys.push_back(y0);
    g.hs.push_back(r_div(static_cast<double>((r + 1) * h), vd) - y0);
  }
  return g;
}

// The same pattern drawn in bands of whole rows: by several threads side by side, or by one thread
// band after band, each band zeroed just before it is drawn so that its rows cross memory once.
raster::Image pattern_base_in_bands(const Pixelmap& pm, int w, int h, int threads, const Bands& bands) {
  const Rgba base = _hex_to_rgb(pm.color);
  raster::Image img;
  if (threads > 1) {
    img = zeroed_image(w, h, threads);
  } else {
    img.width = w;
    img.height = h;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    img.rgba.reserve(n);
    // The pages in one call rather than a fault at each as the bands first reach them.
    if (n >= kPopulateBytes) populate(img.rgba.data(), n, 1);
  }
  const std::string& mode = pm.pattern_mode;
  const bool checker = mode == "checkerboard", rainbow = mode == "rainbow";
  CellGrid cells;
  std::vector<std::vector<std::uint32_t>> cell_rows;
  double n_cells = 1;
  if (checker || rainbow) {
    cells = cell_grid(pm, w, h);
    n_cells = static_cast<double>(std::max<std::size_t>(1, cells.xs.size() * cells.ys.size()));
    cell_rows =
        items_by_band(bands, cells.ys.size(), [&](std::size_t r, std::int64_t& top, std::int64_t& bottom) {
          top = cells.ys[r], bottom = cells.ys[r] + cells.hs[r] - 1;
          return true;
        });
  }
  const auto sweep = sweep_of(pm);
  // A horizontal sweep is one row, copied to every row.
  raster::Image sweep_row;
  if (sweep && !sweep->vertical) {
    sweep_row = raster::blank_image(w, 1);
    draw_sweep(sweep_row, *sweep);
  }
  const auto bars = bar_edges(w);
  const Rgba alt = checker_alt(base);
  auto draw_band = [&](std::int64_t b) {
    raster::Draw d(img);
    const int y0 = bands.first(b), y1 = bands.last(b);
    d.fill_box(0, y0, w - 1, y1, base);
    if (checker || rainbow) {
      const std::size_t cols = cells.xs.size();
      for (const std::uint32_t r : cell_rows[static_cast<std::size_t>(b)]) {
        if (cells.hs[r] <= 0) continue;
        for (std::size_t c = 0; c < cols; ++c) {
          if (cells.ws[c] <= 0 || (checker && (c + r) % 2 == 0)) continue;
          const Rgba colour =
              checker ? alt : _hsv_rgba(static_cast<double>(r * cols + c) / n_cells, 0.75, 0.95);
          fill_rows(d, cells.xs[c], cells.ys[r], cells.xs[c] + cells.ws[c] - 1, cells.ys[r] + cells.hs[r] - 1,
                    colour, y0, y1);
        }
      }
    } else if (sweep && sweep->vertical) {
      for (int y = y0; y <= y1; ++y)
        d.hline(0, y, w - 1, sweep->colour_at(y, h));
    } else if (sweep) {
      for (int y = y0; y <= y1; ++y)
        std::copy_n(sweep_row.rgba.data(), static_cast<std::size_t>(w) * 4, img.pixel(0, y));
    } else if (mode == "rgb_bars") {
      for (int i = 0; i < 8; ++i)
        d.fill_box(bars[i], y0, std::max(bars[i], bars[i + 1] - 1), y1, kBars[i]);
    }
  };
  if (threads > 1) {
    run_parallel(threads, bands.count, [&](std::int64_t b, int) { draw_band(b); });
    return img;
  }
  // Within the capacity reserved: the pixels stay where they are as the image grows.
  for (std::int64_t b = 0; b < bands.count; ++b) {
    img.rgba.resize(static_cast<std::size_t>(bands.last(b) + 1) * static_cast<std::size_t>(w) * 4);
    draw_band(b);
  }
  return img;
}

// Rows in a band that one thread draws a layer of width `w` in: a band that stays in the core's cache.
int cached_band_rows(int w, int h) {
  return testing::layer_band_rows > 0 ? std::min(testing::layer_band_rows, h)
                                      : std::clamp(static_cast<int>(kCachedBandPixels / std::max(w, 1)), 8, h);
}

}  // namespace

raster::Image _pattern_base(const Pixelmap& pm, int w, int h) {
  const int threads = worker_count(std::int64_t{w} * h);
  if (threads > 1)
    return pattern_base_in_bands(pm, w, h, threads, Bands(h, band_rows_for(h, threads, testing::layer_band_rows)));
  const Bands bands(h, cached_band_rows(w, h));
  return bands.count <= 1 ? pattern_base_in_turn(pm, w, h) : pattern_base_in_bands(pm, w, h, 1, bands);
}

// ---- Pixelmap render -----------------------------------------------------------------------------

namespace {

// A transparent overlay that the translucent layers are drawn on; `used` is what the last band left
// on it (in its current shape), cleared before the next band draws.
struct Overlay {
  raster::Image image;
  raster::PixelBox used;
};

// The overlays of the last render, kept for the next one: the kernel hands out and zeroes their
// memory once, not once a render (for images of kKeptOverlayPixels or more). A render takes them
// (another render at the same time makes its own) and gives them back when it is done. They hold no
// more than one overlay band.
struct KeptOverlays {
  std::mutex lock;
  Overlay single;                 // the one-thread render's
  std::vector<Overlay> threaded;  // one a thread
};
constexpr std::int64_t kKeptOverlayPixels = std::int64_t{1} << 20;
KeptOverlays& kept_overlays() {
  static KeptOverlays kept;
  return kept;
}

// The translucent layers share one transparent overlay: each layer is drawn on it in full and
// composited once, and only the part it touched is composited and cleared again. The overlay covers
// the layer's region (the whole image, or a caption's box) in bands of rows that walk down it, so a
// render never holds a second image of its size; `draw_fn(od, ox, oy)` draws every image point
// (x, y) at (x - ox, y - oy). The points handed over are whole pixels already, so the offsets move
// nothing by a pixel.
class LayerBlender {
 public:
  // Takes the overlays the last render kept, when no other render holds them.
  LayerBlender(raster::Image& img, int threads)
      : img_(img), w_(img.width), h_(img.height), threads_(threads) {
    {
      KeptOverlays& kept = kept_overlays();
      const std::lock_guard hold(kept.lock);
      single_ = std::move(kept.single);
      overlays_ = std::move(kept.threaded);
      kept.single = {};
      kept.threaded.clear();
    }
    // Each thread's overlay serves every layer of the render.
    if (overlays_.size() < static_cast<std::size_t>(threads_))
      overlays_.resize(static_cast<std::size_t>(threads_));
  }

  template <class DrawFn>
  void blend(raster::PixelBox region, const DrawFn& draw_fn) {
    const int w = w_, h = h_, threads = threads_;
    region.x0 = std::max(region.x0, 0), region.y0 = std::max(region.y0, 0);
    region.x1 = std::min(region.x1, w - 1), region.y1 = std::min(region.y1, h - 1);
    if (region.empty()) return;
    const int rw = region.x1 - region.x0 + 1, rh = region.y1 - region.y0 + 1;
    if (threads > 1) {
      // Bands of the region drawn side by side, each thread on an overlay of its own that stays in its
      // core's cache; together they hold no more than kOverlayBandPixels.
      const long band_pixels = std::min(kCachedBandPixels, kOverlayBandPixels / threads);
      const int rows = testing::layer_band_rows > 0
                           ? testing::layer_band_rows
                           : std::clamp(static_cast<int>(band_pixels / rw), 8, rh);
      const Bands bands(rh, rows);
      run_parallel(threads, bands.count, [&](std::int64_t b, int t) {
        Overlay& on = overlay_of(t, rw, bands.rows);
        blend_band(on.image, on.used, region, region.y0 + bands.first(b), bands.last(b) - bands.first(b) + 1,
                   draw_fn);
      });
      return;
    }
    // Bands small enough for the overlay to stay in the core's cache while it is drawn on and
    // composited: a whole-image overlay would cross memory three times a layer. The overlay is as
    // large as the band, so nothing is drawn beyond the rows that are laid on.
    const int band_rows = cached_band_rows(rw, h);
    reshape(single_, rw, band_rows);
    for (int oy = region.y0; oy <= region.y1; oy += band_rows)
      blend_band(single_.image, single_.used, region, oy, std::min(band_rows, region.y1 - oy + 1), draw_fn);
  }

  // Gives the overlays back for the next render, when the image is large enough for them to be worth
  // keeping: a small one costs little to make again, and kept it would stay in memory while the tool
  // sits idle.
  void keep() {
    if (std::int64_t{w_} * h_ >= kKeptOverlayPixels) {
      KeptOverlays& kept = kept_overlays();
      const std::lock_guard hold(kept.lock);
      if (kept.single.image.rgba.empty()) kept.single = std::move(single_);
      if (kept.threaded.empty()) kept.threaded = std::move(overlays_);
    }
  }

 private:
  // One band of the layer on `on`: the overlay is cleared where the previous band drew, the layer drawn
  // with the band's top row at `oy` and what it drew within the band's `rows` composited.
  template <class DrawFn>
  void blend_band(raster::Image& on, raster::PixelBox& on_used, const raster::PixelBox& region, int oy,
                  int rows, const DrawFn& draw_fn) {
    for (int y = on_used.y0; y <= on_used.y1; ++y)
      std::fill_n(on.pixel(on_used.x0, y), static_cast<size_t>(on_used.x1 - on_used.x0 + 1) * 4,
                  std::uint8_t{0});
    raster::Draw od(on);
    draw_fn(od, region.x0, oy);
    const raster::PixelBox drawn = od.touched();
    on_used = drawn;
    raster::PixelBox part = drawn;  // only what lies inside this band of the region
    part.x1 = std::min(part.x1, region.x1 - region.x0);
    part.y1 = std::min(part.y1, rows - 1);
    if (part.empty()) return;
    // Laid on and cleared in one pass; what was drawn beyond the band is left for the next clearing.
    raster::alpha_composite_and_clear(img_, on, part, region.x0, oy);
    if (part.x1 == drawn.x1 && part.y1 == drawn.y1) on_used = {};
  }

  // `o` made a clear rw x rows image but for its `used` part: a clear image of any shape is one of the
  // new shape once its used part is cleared.
  static void reshape(Overlay& o, int rw, int rows) {
    if (o.image.width == rw && o.image.height == rows) return;
    for (int y = o.used.y0; y <= o.used.y1; ++y)
      std::fill_n(o.image.pixel(o.used.x0, y), static_cast<size_t>(o.used.x1 - o.used.x0 + 1) * 4,
                  std::uint8_t{0});
    o.used = {};
    o.image.width = rw;
    o.image.height = rows;
    o.image.rgba.resize(static_cast<std::size_t>(rw) * static_cast<std::size_t>(rows) * 4);
  }

  // The thread's overlay as a clear rw x rows image but for its `used` part.
  Overlay& overlay_of(int t, int rw, int rows) {
    Overlay& o = overlays_[static_cast<std::size_t>(t)];
    reshape(o, rw, rows);
    return o;
  }

  raster::Image& img_;
  const int w_, h_, threads_;
  Overlay single_;                 // the one-thread render's
  std::vector<Overlay> overlays_;  // one a thread
};

// Raster grid lines: even fractions of the whole image, and a frame inside its edge.
void draw_grid_lines(LayerBlender& blender, const Pixelmap& pm, int w, int h) {
  const auto grid_div = pm.effective_grid_div();
  const std::int64_t grid_cols = grid_div.first, grid_rows = grid_div.second;
  const double cell_w = static_cast<double>(w) / grid_cols, cell_h = static_cast<double>(h) / grid_rows;
  const Rgba line_col = _hex_to_rgb(pm.grid_color, static_cast<int>(std::nearbyint(255 * pm.grid_opacity)));
  const int gw = static_cast<int>(std::clamp<std::int64_t>(pm.grid_px, 1, INT32_MAX / 4));
  auto _grid_lines = [&](raster::Draw& od, int, int oy) {
    for (std::int64_t c = 1; c < grid_cols; ++c) {
      const double x = c * cell_w;
      od.line(x, -oy, x, h - oy, line_col, gw);
    }
    for (std::int64_t r = 1; r < grid_rows; ++r) {
      const double y = std::trunc(r * cell_h) - oy;
      od.line(0, y, w, y, line_col, gw);
    }
    od.rectangle(0, -oy, w - 1, h - 1 - oy, std::nullopt, line_col, gw);
  };
  blender.blend({0, 0, w - 1, h - 1}, _grid_lines);
}

// Tile borders, written straight into the image, each inside its own tile.
void draw_tile_borders(raster::Image& img, const Pixelmap& pm, const Pixelmap::TileLayout& layout,
                       int threads) {
  const int w = img.width, h = img.height;
  const bool is_tiled = pm.mode == "grid";
  raster::Draw draw(img);
  const int bw = static_cast<int>(std::min<std::int64_t>(pm.border_px, INT32_MAX / 4));
  auto border = [&](std::int64_t x, std::int64_t y, std::int64_t tw, std::int64_t th, Rgba bcol) {
    // A thin ring as four boxes: the pixels the rectangle's rings give, without a point at a time.
    if (2 * std::int64_t{bw} < tw && 2 * std::int64_t{bw} < th && x >= 0 && y >= 0 && x + tw <= w &&
        y + th <= h) {
      const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
      const int x1 = static_cast<int>(x + tw - 1), y1 = static_cast<int>(y + th - 1);
      draw.fill_box(x0, y0, x1, y0 + bw - 1, bcol);
      draw.fill_box(x0, y1 - bw + 1, x1, y1, bcol);
      draw.fill_box(x0, y0 + bw, x0 + bw - 1, y1 - bw, bcol);
      draw.fill_box(x1 - bw + 1, y0 + bw, x1, y1 - bw, bcol);
      return;
    }
    draw.rectangle(static_cast<double>(x), static_cast<double>(y), static_cast<double>(x + tw - 1),
                   static_cast<double>(y + th - 1), std::nullopt, bcol, bw);
  };
  // The tiles' rings, when every one of them is thin and within the image, as bands of rows drawn side
  // by side: each band writes the boxes of the tile rows it meets, clipped to its rows.
  const auto dims = pm.grid_dims();
  const std::int64_t cols = dims.first, rows = dims.second;
  bool thin =
      is_tiled && threads > 1 && std::ssize(layout.widths) >= cols && std::ssize(layout.heights) >= rows;
  for (std::int64_t c = 0; thin && c < cols; ++c)
    thin = 2 * std::int64_t{bw} < layout.widths[c] && layout.xs[c] >= 0 &&
           layout.xs[c] + layout.widths[c] <= w;
  for (std::int64_t r = 0; thin && r < rows; ++r)
    thin = 2 * std::int64_t{bw} < layout.heights[r] && layout.ys[r] >= 0 &&
           layout.ys[r] + layout.heights[r] <= h;
  if (thin) {
    const Bands bands(h, band_rows_for(h, threads, testing::layer_band_rows));
    const auto tile_rows = items_by_band(
        bands, static_cast<std::size_t>(rows), [&](std::size_t r, std::int64_t& top, std::int64_t& bottom) {
          top = layout.ys[r], bottom = layout.ys[r] + layout.heights[r] - 1;
          return true;
        });
    const bool one_colour = pm.tile_border_colors.empty();
    const Rgba common = _hex_to_rgb(pm.border_color);
    run_parallel(threads, bands.count, [&](std::int64_t b, int) {
      raster::Draw d(img);
      const int by0 = bands.first(b), by1 = bands.last(b);
      for (const std::uint32_t r : tile_rows[static_cast<std::size_t>(b)]) {
        const std::int64_t y0 = layout.ys[r], y1 = y0 + layout.heights[r] - 1;
        for (std::int64_t c = 0; c < cols; ++c) {
          const Rgba bcol = one_colour ? common : _hex_to_rgb(pm.tile_border_color(c, r));
          const std::int64_t x0 = layout.xs[c], x1 = x0 + layout.widths[c] - 1;
          fill_rows(d, x0, y0, x1, y0 + bw - 1, bcol, by0, by1);
          fill_rows(d, x0, y1 - bw + 1, x1, y1, bcol, by0, by1);
          fill_rows(d, x0, y0 + bw, x0 + bw - 1, y1 - bw, bcol, by0, by1);
          fill_rows(d, x1 - bw + 1, y0 + bw, x1, y1 - bw, bcol, by0, by1);
        }
      }
    });
  } else if (is_tiled) {
    for (const auto& t : pm.all_tiles()) {
      const auto r = layout.rect(t.col, t.row);
      border(r.x, r.y, r.w, r.h, _hex_to_rgb(pm.tile_border_color(t.col, t.row)));
    }
  } else {
    border(0, 0, w, h, _hex_to_rgb(pm.tile_border_color(0, 0)));
  }
}

// Centring circles: one on the image centre, repeated a diameter apart to both sides.
void draw_centring_circles(LayerBlender& blender, const Pixelmap& pm, int w, int h) {
  const double rad = h / 2.0, cy = h / 2.0, cx0 = w / 2.0, step = 2 * rad;
  const Rgba cross_col = _hex_to_rgb(pm.circle_color, 200);
  const int circle_w = static_cast<int>(std::clamp<std::int64_t>(pm.circle_px, 1, INT32_MAX / 4));
  const auto k_min = static_cast<std::int64_t>(std::floor((-rad - cx0) / step)) - 1;
  const auto k_max = static_cast<std::int64_t>(std::ceil((w + rad - cx0) / step)) + 1;
  auto _circles = [&](raster::Draw& od, int, int oy) {
    for (std::int64_t k = k_min; k <= k_max; ++k) {
      const double cx = cx0 + k * step;
      if (cx + rad <= 0 || cx - rad >= w) continue;
      od.ellipse(cx - rad, std::trunc(cy - rad) - oy, cx + rad, std::trunc(cy + rad) - oy, std::nullopt,
                 cross_col, circle_w);
    }
  };
  blender.blend({0, 0, w - 1, h - 1}, _circles);
}

// The top, within [0, limit - height], of a band `height` tall that keeps `margin` from each of
// `spans` (sorted vertical extents), nearest `want`; none when there is no such band.
std::optional<double> clear_top(const std::vector<std::pair<double, double>>& spans, double want, double height,
                                double limit, double margin) {
  std::optional<double> best;
  auto offer = [&](double from, double to) {  // a gap between spans
    if (to - from < height) return;
    const double top = std::clamp(want, from, to - height);
    if (!best || std::abs(top - want) < std::abs(*best - want)) best = top;
  };
  double free_from = 0;
  for (const auto& [top, bottom] : spans) {
    offer(free_from, std::min(top - margin, limit));
    free_from = std::max(free_from, bottom + margin);
  }
  offer(free_from, limit);
  return best;
}

// Name and resolution caption over a translucent wash, on one overlay. Over the texts of a grid's
// tiles (the boxes of those drawn, `texts`), the caption keeps clear of them: it moves up or down to the
// nearest place where its wash covers none, and stays where it is when no such place is.
void draw_caption(LayerBlender& blender, const Pixelmap& pm, int w, int h, const std::vector<BoxF>* texts) {
  const double scale = std::max(0.1, pm.name_scale);
  const double fsize_real = std::max(11.0, std::trunc(std::min(w, h) * 0.125 * scale));
  const auto fsize = static_cast<std::int64_t>(std::min(fsize_real, 1e15));
  const auto f = _font(static_cast<double>(std::min<std::int64_t>(fsize, MAX_CAPTION_FONT_PX)));
  const double pad = static_cast<double>(std::max<std::int64_t>(6, fsize / 3));
  const Rgba name_col = _hex_to_rgb(pm.name_color, 235);
  // A large caption is drawn in many bands: its glyphs, too large for the font's cache, are rendered
  // once for all of them.
  const auto hold = f->hold_glyphs();

  std::optional<std::string> name_text;
  raster::TextBox tb0{};
  double name_w = 0, name_h = 0;
  if (pm.show_name) {
    name_text = pm.name;
    tb0 = f->bbox(*name_text);
    name_w = tb0.right - tb0.left;
    name_h = tb0.bottom - tb0.top;
  }
  std::optional<std::string> res_text;
  auto f2 = f;
  std::optional<raster::Font::GlyphHold> hold2;
  double res_w = 0, res_h = 0, gap = 0;
  raster::TextBox tbr{};
  if (pm.show_resolution) {
    res_text = std::to_string(w) + " x " + std::to_string(h) + " px";
    const auto f2size = std::max<std::int64_t>(8, static_cast<std::int64_t>(std::trunc(fsize * 0.65)));
    f2 = _font(static_cast<double>(std::min<std::int64_t>(f2size, MAX_CAPTION_FONT_PX)));
    hold2.emplace(f2->hold_glyphs());
    tbr = f2->bbox(*res_text);
    res_w = tbr.right - tbr.left;
    res_h = tbr.bottom - tbr.top;
    if (name_text && !name_text->empty()) gap = static_cast<double>(std::max<std::int64_t>(2, fsize / 6));
  }
  const double block_w = std::max(name_w, res_w);
  const double block_h = name_h + (res_text ? gap + res_h : 0.0);
  const std::string& pos = pm.name_position;
  double bx, by;
  if (pos == "top-left")
    bx = pad, by = pad;
  else if (pos == "top-right")
    bx = w - block_w - pad, by = pad;
  else if (pos == "bottom-left")
    bx = pad, by = h - block_h - pad;
  else if (pos == "bottom-right")
    bx = w - block_w - pad, by = h - block_h - pad;
  else
    bx = (w - block_w) / 2, by = (h - block_h) / 2;
  const double wash_pad = pad * 0.7;
  const auto wash_alpha = static_cast<int>(std::nearbyint(255 * pm.name_bg_opacity));
  if (texts) {
    // The texts that reach the wash's columns, by their rows.
    const double x0 = bx - wash_pad, x1 = bx + block_w + wash_pad;
    const double above = wash_pad * 0.6, tall = block_h + 2 * above;
    std::vector<std::pair<double, double>> spans;
    for (const BoxF& b : *texts)
      if (b.x1 + above > x0 && b.x0 - above < x1) spans.emplace_back(b.y0, b.y1);
    std::sort(spans.begin(), spans.end());
    // As far from a text as the wash reaches past the caption's own text, or where that leaves no
    // room, a pixel.
    std::optional<double> top = clear_top(spans, by - above, tall, h, above);
    if (!top) top = clear_top(spans, by - above, tall, h, 1);
    if (top) by = *top + above;
  }
  const BoxF wash_box{bx - wash_pad, by - wash_pad * 0.6, bx + block_w + wash_pad,
                      by + block_h + wash_pad * 0.6};
  double name_tx = 0, name_ty = 0, res_tx = 0, res_ty = 0;
  if (name_text && !name_text->empty()) {
    name_tx = bx + (block_w - name_w) / 2 - tb0.left;
    name_ty = by - tb0.top;
  }
  if (res_text) {
    res_tx = bx + (block_w - res_w) / 2 - tbr.left;
    res_ty = (name_text && !name_text->empty()) ? by + name_h + gap - tbr.top : by - tbr.top;
  }
  const int outline = pm.name_outline_thickness > 0
                          ? static_cast<int>(std::min<std::int64_t>(pm.name_outline_thickness, 1024))
                          : 0;
  const Rgba outline_col = _hex_to_rgb(pm.name_outline_color, 235);
  auto _name_wash_and_text = [&](raster::Draw& od, int ox, int oy) {
    od.rectangle(std::trunc(wash_box.x0) - ox, std::trunc(wash_box.y0) - oy, std::trunc(wash_box.x1) - ox,
                 std::trunc(wash_box.y1) - oy,
                 Rgba{0, 0, 0, static_cast<std::uint8_t>(std::clamp(wash_alpha, 0, 255))}, std::nullopt);
    if (name_text && !name_text->empty())
      od.mark(f->draw(od.image(), name_tx - ox, name_ty - oy, *name_text, name_col, outline, outline_col));
    if (res_text)
      od.mark(f2->draw(od.image(), res_tx - ox, res_ty - oy, *res_text, name_col, outline, outline_col));
  };
  // The caption's region: the wash and the text block, with room for the outline and the glyphs'
  // overhang beyond their measured boxes.
  const double spill =
      outline + 8 + static_cast<double>(std::min<std::int64_t>(fsize, MAX_CAPTION_FONT_PX)) / 4;
  auto px_of = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
  const raster::PixelBox caption{px_of(std::floor(std::min(wash_box.x0, bx) - spill)),
                                 px_of(std::floor(std::min(wash_box.y0, by) - spill)),
                                 px_of(std::ceil(std::max(wash_box.x1, bx + block_w) + spill)),
                                 px_of(std::ceil(std::max(wash_box.y1, by + block_h) + spill))};
  blender.blend(caption, _name_wash_and_text);
}

}  // namespace

raster::Image render_pixelmap(const Pixelmap& pm, bool draw_cabling) {
  if (!IMAGING_AVAILABLE)
    throw RenderError(
        "The image library is not installed. The pixel-map tool needs it to draw patterns; install the "
        "raster libraries (Cairo, FreeType, libpng) and start the tool again.");
  const std::int64_t w64 = std::max<std::int64_t>(1, pm.width());
  const std::int64_t h64 = std::max<std::int64_t>(1, pm.height());
  if (!image_size_ok(w64, h64))
    throw RenderError("The pixelmap \"" + pm.name + "\" is too large to draw: " + std::to_string(w64) +
                      " x " + std::to_string(h64) + " px (the limit is " + std::to_string(MAX_IMAGE_SIDE) +
                      " px a side and " + std::to_string(MAX_IMAGE_PIXELS) + " px in all).");
  const int w = static_cast<int>(w64), h = static_cast<int>(h64);

  raster::Image img = _pattern_base(pm, w, h);
  const int threads = worker_count(std::int64_t{w} * h);
  LayerBlender blender(img, threads);
  const bool is_tiled = pm.mode == "grid";
  const auto layout = pm.tile_layout();
  const Rgba text_col = _readable_text_color(_hex_to_rgb(pm.color));
  const bool tile_texts = is_tiled && (pm.show_numbers || !pm.labels.empty());

  if (pm.show_grid) draw_grid_lines(blender, pm, w, h);
  if (pm.show_border && pm.border_px > 0) draw_tile_borders(img, pm, layout, threads);
  if (pm.show_center) draw_centring_circles(blender, pm, w, h);
  // Tile numbers and custom labels, straight into the image in the readable text colour.
  const bool caption = pm.show_name || pm.show_resolution;
  std::vector<BoxF> text_boxes;
  if (tile_texts) _draw_tile_texts(img, pm, layout, text_col, caption ? &text_boxes : nullptr);
  if (caption) draw_caption(blender, pm, w, h, tile_texts ? &text_boxes : nullptr);
  if (draw_cabling) _draw_cabling(img, pm);
  if (const auto pm_rect = pm_logo_rect(pm)) _composite_logo(img, pm, *pm_rect);
  blender.keep();
  return img;
}

}  // namespace qorpixelmap
