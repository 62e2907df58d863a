// The preview's picture of a canvas at a zoom: only the part a view shows is drawn, so a high zoom on a
// large canvas never makes the whole enlarged image.
//
// Threads: the tool window's UI thread only (it reads the unlocked render cache and keeps a cache of
// shrunk pixelmap images of its own).
#pragma once

#include <cstdint>
#include <utility>

#include "qorpixelmap/model/model.h"
#include "raster/draw.h"
#include "raster/image.h"

namespace qorpixelmap {

// Within this distance of 1 a scale shows the canvas pixel for pixel.
inline constexpr double kUnscaledBand = 0.001;

// The size of the whole picture of the canvas at `scale`: its bounds unchanged within kUnscaledBand of
// 1, else max(1, trunc(w x scale)) x max(1, trunc(h x scale)). A scale that is not positive counts as 1.
std::pair<std::int64_t, std::int64_t> preview_picture_size(const Canvas& canvas, double scale);

// The part `box` (inclusive, in picture pixels, clipped to the picture) of the canvas picture at
// `scale`: enlarged pictures sample the nearest canvas pixel, shrunk ones show each pixelmap shrunk with
// the Lanczos filter (one over 16 MP is sampled instead), so that moving a pixelmap redraws without
// filtering anew. The result is box-sized; an empty box gives an empty image. Throws RenderError as the
// canvas render does (the canvas or a pixelmap beyond the image limits).
raster::Image render_canvas_view(const Canvas& canvas, double scale, raster::PixelBox box);

// `box` clipped to the canvas picture at `scale`, as render_canvas_view clips it; throws RenderError
// when the clipped part is not empty and too large for one image.
raster::PixelBox clip_to_picture(const Canvas& canvas, double scale, raster::PixelBox box);

// The composite of the canvas pixels [x0, x0 + w) x [y0, y0 + h), as the full canvas render has them
// there (background, border, pixelmaps in order, canvas logo).
raster::Image render_canvas_region(const Canvas& canvas, std::int64_t x0, std::int64_t y0, int w, int h);

// Forgets the shrunk pixelmap images (tests and benchmarks start from nothing with it).
void clear_view_cache();

}  // namespace qorpixelmap
