// The pixel-map pattern renderer: the colour, font and overlay primitives, the test-pattern layer and
// `render_pixelmap`, which draws one pixelmap into a new RGBA image in pixelmap-local coordinates.
//
// Drawing follows raster/draw.h: aliased shapes, inclusive boxes, outlines growing inward, colours
// written without blending. Translucent layers are drawn in full on one transparent overlay and
// composited once, so overlapping strokes of one layer never add up their alpha.
//
// Threads: the measuring image is process-wide and unlocked: call from the tool's UI thread only. The
// font cache is locked; a render draws its layers on worker threads of its own, each in bands of rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "qorpixelmap/definitions.h"
#include "qorpixelmap/model.h"
#include "raster/draw.h"
#include "raster/image.h"
#include "raster/text.h"

namespace qorpixelmap {

using raster::Rgba;

// Whether the raster library is there to draw with: it is linked in, so always. The renderer and the
// font loader still test it, as the one switch a build without it would turn off.
inline constexpr bool IMAGING_AVAILABLE = PIL_AVAILABLE;

// A render that cannot be made: a size beyond the image limits, or no raster library. The message is a
// sentence for the user.
class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Colour, font and overlay primitives ---------------------------------------------------------

// "#rrggbb" or "#rgb" (any number of leading "#") as a colour with `alpha`; white for anything it
// cannot read, an empty or absent text included. Only hexadecimal digits count.
Rgba _hex_to_rgb(std::optional<std::string_view> h, int alpha = 255);
// c1 + (c2 - c1) x t per channel (alpha too), halves to even; results beyond 0..255 are clamped.
Rgba _mix(Rgba c1, Rgba c2, double t);
// Hue in turns (wrapped into [0, 1)), saturation and value 0..1; channels x 255 truncated.
Rgba _hsv_rgba(double h, double s, double v, int alpha = 255);
// Dark text (20, 20, 20) on a light background (luma above 150), else light text (245, 245, 245).
Rgba _readable_text_color(Rgba bg);

// The bold label font at max(6, trunc(size)) pixels, made once per size: the first of the font files
// _FONT_CANDIDATES found in the system font folders, then "Noto Sans" and "DejaVu Sans" bold, then the
// system's default sans-serif. Null only when the raster library is not available.
std::shared_ptr<raster::Font> _font(double size);
// A drawing context on a shared 1 x 1 image, for measuring text only.
raster::Draw _measure_draw();

// Draws `draw_fn` on a transparent overlay of the image's size and composites it onto `img`.
void _blend_overlay(raster::Image& img, const std::function<void(raster::Draw& od)>& draw_fn);
// The same over the box (x0, y0, x1, y1) grown by `pad` and clipped to the image; `draw_fn` gets the
// overlay's corner (ox, oy) in image pixels and draws every image point (x, y) at (x - ox, y - oy).
// Nothing happens when the region is empty.
struct BoxF {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
void _blend_overlay_region(raster::Image& img, BoxF bbox,
                           const std::function<void(raster::Draw& od, int ox, int oy)>& draw_fn, int pad = 4);

// A filled triangle with its tip at `p_to`, pointing away from `p_from`, sides `size` long, 56° open.
void _arrow_head(raster::Draw& draw, raster::PointF p_from, raster::PointF p_to, Rgba fill, double size = 9);
// Dashes of `dash` pixels with gaps of `gap`, starting with a dash at p0, cut off at p1.
void _dashed_line(raster::Draw& draw, raster::PointF p0, raster::PointF p1, Rgba fill, int width = 3,
                  double dash = 10, double gap = 7);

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

// The largest caption font the renderer asks for, in pixels: far beyond any readable caption, it only
// keeps a huge stored name scale from asking the font engine for giant glyphs.
inline constexpr int MAX_CAPTION_FONT_PX = 8192;
// The size in pixels of the band of overlay that a render draws its translucent layers on (16 MB).
inline constexpr long kOverlayBandPixels = 4L * 1024 * 1024;

// A new image of the pixelmap's size (each side at least 1) with, in this order, the pattern, the raster
// grid lines, the tile borders, the centring circles, the tile numbers and labels, the name and
// resolution caption, the cable runs (when `draw_cabling`) and the pixelmap's own logo. Reads `pm` only.
// Throws RenderError, before anything is allocated, when the size is beyond the image limits
// (definitions.h); tiles and labels outside the grid are not drawn. An image of 2 MP or more is drawn
// by several threads, layer by layer, each on bands of whole rows: the same bytes as one thread.
raster::Image render_pixelmap(const Pixelmap& pm, bool draw_cabling = true);

// The tile numbers and labels of a grid pixelmap, drawn onto `img` in tile order. Several threads draw
// it, each on bands of whole rows, with the same pixels as one thread drawing every tile in turn.
void _draw_tile_texts(raster::Image& img, const Pixelmap& pm, const Pixelmap::TileLayout& layout,
                      Rgba text_col);

namespace testing {
// Threads a render draws its layers with: 0 is one per core (at most 16), 1 draws every layer in turn
// over the whole image.
extern int render_threads;
// Rows in a band of tile texts; 0 chooses by the image's height.
extern int text_band_rows;
// Rows in a band of the other layers (pattern, borders, and the overlays of the translucent layers);
// 0 chooses by the image's height (and the overlays by their width).
extern int layer_band_rows;
}  // namespace testing

}  // namespace qorpixelmap
