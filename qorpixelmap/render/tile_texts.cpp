// The tile numbers and labels of a grid pixelmap: each text placed and measured, then drawn in
// bands of rows by several threads with the pixels one thread drawing the tiles in turn writes.
#include "qorpixelmap/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "qorpixelmap/render/bands.h"
#include "qorpixelmap/render/paint.h"

namespace qorpixelmap {

using namespace bands;

namespace {

// One tile's text, placed: its drawing origin, its measured box in image pixels, and the rows its ink
// may reach (a font size beyond the measured box on both sides, so a band never misses a glyph's
// overhang).
struct PlacedText {
  double tx = 0, ty = 0;
  BoxF box;
  int top = 0, bottom = 0;
  bool one_line = true;
  std::string text;
};

// The text of tile `t` (its number, its label, or both), measured and placed with `fn` (the tile
// texts' font, or one of its size); no text leaves `p.text` empty.
void place_tile_text(const Pixelmap& pm, const Pixelmap::TileLayout& layout, TileAddress t, PlacedText& p,
                     const raster::Font& fn) {
  const auto [x, y, tw, th] = layout.rect(t.col, t.row);
  if (pm.show_numbers) p.text = pm.tile_label_rc(t.col, t.row);
  if (const std::string* lbl = pm.labels.find(t); lbl && !lbl->empty())
    p.text += (p.text.empty() ? "" : "\n") + *lbl;
  if (p.text.empty()) return;
  // One line (the tile numbers alone) is measured and drawn as a line: the same box and the same
  // pixels as the multi-line forms give it, without their per-call line layout.
  p.one_line = p.text.find('\n') == std::string::npos;
  const raster::TextAlign align =
      pm.number_position == "top-left" ? raster::TextAlign::Left : raster::TextAlign::Center;
  const auto tb = p.one_line ? fn.bbox(p.text) : fn.multiline_bbox(p.text, align);
  if (align == raster::TextAlign::Left) {
    const double pad_n = std::max<double>(3, std::trunc(std::min(tw, th) * 0.05));
    p.tx = x + pad_n - tb.left;
    p.ty = y + pad_n - tb.top;
  } else {
    p.tx = x + (tw - (tb.right - tb.left)) / 2.0 - tb.left;
    p.ty = y + (th - (tb.bottom - tb.top)) / 2.0 - tb.top;
  }
  p.box = {p.tx + tb.left, p.ty + tb.top, p.tx + tb.right, p.ty + tb.bottom};
  const int reach = fn.pixel_size() + 2;
  auto row_of = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
  p.top = row_of(std::floor(p.box.y0) - reach);
  p.bottom = row_of(std::ceil(p.box.y1) + reach);
}

}  // namespace

void _draw_tile_texts(raster::Image& img, const Pixelmap& pm, const Pixelmap::TileLayout& layout,
                      Rgba text_col, std::vector<BoxF>* boxes) {
  const auto f = _font(std::max<double>(9, std::trunc(std::min(pm.tile_w, pm.tile_h) * 0.22)));
  // The tiles in the order of all_tiles: row by row.
  const auto dims = pm.grid_dims();
  const std::int64_t cols = std::max<std::int64_t>(0, dims.first);
  const std::int64_t n = cols * std::max<std::int64_t>(0, dims.second);
  const int threads = worker_count(std::int64_t{img.width} * img.height);
  // Each thread measures and draws with a font of its own (the same face and size: the same glyphs),
  // so the threads never wait on one font's caches.
  std::vector<std::shared_ptr<raster::Font>> fonts(static_cast<std::size_t>(threads));
  fonts[0] = f;
  auto font_of = [&](int t) -> const raster::Font& {
    auto& ft = fonts[static_cast<std::size_t>(t)];
    if (!ft) ft = load_font(f->pixel_size());
    if (!ft) ft = f;
    return *ft;
  };
  // Placing is the same work in any order; drawing keeps the tiles' order on every pixel: in parallel,
  // each band of rows draws, in tile order, every text that may touch it, clipped to its rows.
  auto place = [&](std::int64_t i, PlacedText& p, const raster::Font& fn) {
    place_tile_text(pm, layout, TileAddress{i % cols, i / cols}, p, fn);
  };
  auto draw_one = [&](const PlacedText& p, raster::RowRange rows, const raster::Font& fn) {
    if (p.one_line)
      fn.draw(img, p.tx, p.ty, p.text, text_col, 0, {}, rows);
    else
      fn.draw_multiline(
          img, p.tx, p.ty, p.text, text_col,
          pm.number_position == "top-left" ? raster::TextAlign::Left : raster::TextAlign::Center, 4, rows);
  };
  if (threads <= 1) {
    for (std::int64_t i = 0; i < n; ++i) {
      PlacedText p;
      place(i, p, *f);
      if (p.text.empty()) continue;
      draw_one(p, {}, *f);
      if (boxes) boxes->push_back(p.box);
    }
    return;
  }
  // Placed in chunks, each made by the thread that fills it.
  constexpr std::int64_t kChunk = 4096;
  std::vector<std::vector<PlacedText>> chunks(static_cast<std::size_t>((n + kChunk - 1) / kChunk));
  run_parallel(threads, std::ssize(chunks), [&](std::int64_t c, int t) {
    auto& chunk = chunks[static_cast<std::size_t>(c)];
    chunk.resize(static_cast<std::size_t>(std::min(kChunk, n - c * kChunk)));
    for (std::size_t j = 0; j < chunk.size(); ++j)
      place(c * kChunk + static_cast<std::int64_t>(j), chunk[j], font_of(t));
  });
  auto placed = [&](std::size_t i) -> const PlacedText& { return chunks[i / kChunk][i % kChunk]; };
  // Each band writes its own rows only, every text at its place in the whole image: the pixels the
  // whole image has in those rows.
  const Bands bands(img.height, band_rows_for(img.height, threads, testing::text_band_rows));
  const auto in_band = items_by_band(bands, static_cast<std::size_t>(n),
                                     [&](std::size_t i, std::int64_t& top, std::int64_t& bottom) {
                                       const PlacedText& p = placed(i);
                                       top = p.top, bottom = p.bottom;
                                       return !p.text.empty();
                                     });
  run_parallel(threads, bands.count, [&](std::int64_t b, int t) {
    const raster::RowRange rows{bands.first(b), bands.last(b)};
    for (const std::uint32_t i : in_band[static_cast<std::size_t>(b)])
      draw_one(placed(i), rows, font_of(t));
  });
  if (boxes)
    for (std::int64_t i = 0; i < n; ++i)
      if (const PlacedText& p = placed(static_cast<std::size_t>(i)); !p.text.empty()) boxes->push_back(p.box);
  run_parallel(threads, std::ssize(chunks), [&](std::int64_t c, int) {
    std::vector<PlacedText>().swap(chunks[static_cast<std::size_t>(c)]);
  });
}

}  // namespace qorpixelmap
