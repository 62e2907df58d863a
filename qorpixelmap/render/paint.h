// Colours, the label font, translucent overlays, arrow heads and dashes: the drawing primitives the
// pixelmap render, the cable runs and the canvas composite share, and the error a render throws.
//
// Drawing follows raster/draw.h: aliased shapes, inclusive boxes, outlines growing inward, colours
// written without blending.
//
// Threads: the measuring image is process-wide and unlocked: call `_measure_draw` from the tool's UI
// thread only. The font cache is locked; the other functions touch only what they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "qorpixelmap/model/definitions.h"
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
// The largest caption font the renderer and the cable labels ask for, in pixels: far beyond any
// readable caption, it only keeps a huge stored name scale from asking the font engine for giant
// glyphs.
inline constexpr int MAX_CAPTION_FONT_PX = 8192;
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

// A channel value: clamped to 0..255, then truncated.
std::uint8_t clamp_channel(double v);
// The label font at `px` pixels, loaded anew (no cache): for a thread that wants a font of its own.
std::shared_ptr<raster::Font> load_font(int px);

}  // namespace qorpixelmap
