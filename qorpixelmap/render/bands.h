// Drawing a layer of the pixel-map renderer in bands of whole rows on several threads: how many
// threads an image gets, the bands its rows are cut into, which items meet each band, and a zeroed
// image whose pages the threads fault in side by side. Each band keeps its layer's order on its rows,
// so a layer drawn band by band writes the pixels one pass over the whole image writes.
//
// Threads: run_parallel's jobs run on threads of its own and the caller's; the rest is plain code.
// For the renderer's units (render/) only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "qorpixelmap/model/definitions.h"
#include "raster/draw.h"
#include "raster/image.h"

namespace qorpixelmap::bands {

// Threads for drawing an image of `pixels`: one per core it may use (at most 16), or one for an image
// small enough that starting threads would cost more than they save (testing::render_threads when set).
int worker_count(std::int64_t pixels);

// Runs job(i, t) for i in [0, n) on `threads` threads, t in [0, threads) naming the thread (0 is the
// caller's), each index once. A job that throws stops the others from taking more, and the first
// exception reaches the caller once every thread has finished.
void run_parallel(int threads, std::int64_t n, const std::function<void(std::int64_t, int)>& job);

// The image's rows cut into bands of `rows` rows (the last one shorter); a layer drawn band by band,
// each band on its own, writes the pixels it writes in one pass when every band keeps the layer's
// order on its rows.
struct Bands {
  int height = 0, rows = 1, count = 0;
  Bands(int h, int r) : height(h), rows(std::max(1, r)), count((h + rows - 1) / rows) {}
  int first(std::int64_t b) const { return static_cast<int>(b) * rows; }
  int last(std::int64_t b) const { return std::min(height, first(b) + rows) - 1; }
};

// About eight bands a thread, of 32 to 256 rows; `chosen` when above 0.
int band_rows_for(int height, int threads, int chosen);

// For each band, the items (in their own order) whose rows meet it: rows_of(i, top, bottom) gives
// item i's rows (inclusive), or false for an item that draws nothing.
template <class RowsOf>
std::vector<std::vector<std::uint32_t>> items_by_band(const Bands& bands, std::size_t n, RowsOf rows_of) {
  std::vector<std::vector<std::uint32_t>> out(static_cast<std::size_t>(bands.count));
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t top = 0, bottom = -1;
    if (!rows_of(i, top, bottom) || bottom < top || bottom < 0 || top >= bands.height) continue;
    const std::int64_t b0 = std::max<std::int64_t>(0, top) / bands.rows;
    const std::int64_t b1 = std::min<std::int64_t>(bands.height - 1, bottom) / bands.rows;
    for (std::int64_t b = b0; b <= b1; ++b)
      out[static_cast<std::size_t>(b)].push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// fill_box over the rows [y0, y1] that lie in [band_y0, band_y1].
void fill_rows(raster::Draw& d, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, raster::Rgba c,
               int band_y0, int band_y1);

// Asks the kernel to fault in the pages wholly inside [at, at + n) now, with `threads` threads side by
// side: in one call for each part, the kernel maps them without a fault taken at every page as the
// pixels are first written. Only a hint: where the kernel declines, the first writes fault them in.
void populate(std::uint8_t* at, std::size_t n, int threads);

// Images from this size on have their pages faulted in ahead of drawing (1 MB).
inline constexpr std::size_t kPopulateBytes = std::size_t{1} << 20;

// A w x h image of transparent black. On a large image the kernel's work for each new page costs more
// than the zeroing itself, so with several threads all of them fault its pages in first, side by side.
raster::Image zeroed_image(int w, int h, int threads);

}  // namespace qorpixelmap::bands
