// The pixel-map pattern renderer: the test-pattern layer and `render_pixelmap`, which draws one
// pixelmap into a new RGBA image in pixelmap-local coordinates.
//
// Drawing follows raster/draw.h: aliased shapes, inclusive boxes, outlines growing inward, colours
// written without blending. Translucent layers are drawn in full on one transparent overlay and
// composited once, so overlapping strokes of one layer never add up their alpha.
//
// Threads: a render draws its layers on worker threads of its own, each in bands of rows; the font
// cache it draws with (paint.h) is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/render/paint.h"
#include "raster/draw.h"
#include "raster/image.h"
#include "raster/text.h"

namespace qorpixelmap {

// ---- Pattern layer -------------------------------------------------------------------------------

struct PatternCell {
  std::int64_t col = 0, row = 0, x = 0, y = 0, cw = 0, ch = 0;
  friend bool operator==(const PatternCell&, const PatternCell&) = default;
};

// The cells the cell-based patterns colour: the tiles in grid mode; in custom mode a raster of the
// effective divisions over a w x h surface, row by row.
std::vector<PatternCell> _pattern_cells(const Pixelmap& pm, std::int64_t w, std::int64_t h);
// A new w x h image (both at least 1 and within the image limits) holding the pixelmap's test pattern.
raster::Image _pattern_base(const Pixelmap& pm, int w, int h);

// ---- Pixelmap render -----------------------------------------------------------------------------

// The most overlay, in pixels, that the threads of a render hold together for its translucent layers
// (16 MB).
inline constexpr long kOverlayBandPixels = 4L * 1024 * 1024;
// The size in pixels of the band of a layer that each thread draws at a time (256 KB): small enough to
// stay in a core's own cache while the band is drawn, composited and cleared.
inline constexpr long kCachedBandPixels = 64L * 1024;

// A new image of the pixelmap's size (each side at least 1) with, in this order, the pattern, the raster
// grid lines, the tile borders, the centring circles, the tile numbers and labels, the name and
// resolution caption (clear of the tiles' numbers and labels wherever a place up or down from its
// position has room), the cable runs (when `draw_cabling`) and the pixelmap's own logo. Reads `pm` only.
// Throws RenderError, before anything is allocated, when the size is beyond the image limits
// (definitions.h); tiles and labels outside the grid are not drawn. An image of 2 MP or more is drawn
// by several threads, layer by layer, each on bands of whole rows, and a smaller one by one thread in
// bands of its own: the same bytes as one thread drawing each layer over the whole image in turn.
raster::Image render_pixelmap(const Pixelmap& pm, bool draw_cabling = true);

// The tile numbers and labels of a grid pixelmap, drawn onto `img` in tile order. Several threads draw
// it, each on bands of whole rows, with the same pixels as one thread drawing every tile in turn.
// `boxes`, when given, gets the measured box of each text drawn, in image pixels.
void _draw_tile_texts(raster::Image& img, const Pixelmap& pm, const Pixelmap::TileLayout& layout,
                      Rgba text_col, std::vector<BoxF>* boxes = nullptr);

namespace testing {
// Threads a render draws its layers with: 0 is one per core the process may run on (at most 16), 1
// draws on the calling thread alone, band after band.
extern int render_threads;
// Rows in a band of tile texts; 0 chooses by the image's height.
extern int text_band_rows;
// Rows in a band of the other layers (pattern, borders, and the overlays of the translucent layers);
// 0 chooses by the image's height (and the overlays by their width). On one thread, a band as tall as
// the image draws each layer over the whole image in turn.
extern int layer_band_rows;
}  // namespace testing

}  // namespace qorpixelmap
