#pragma once
// Resampling of RGBA images.
//
// Threads: any thread; nothing is shared.

#include "raster/image.h"

namespace raster {

// `src` resized to w x h (both at least 1) with a Lanczos (3-lobe) filter, computed on premultiplied
// colour so that transparent pixels do not bleed their colour. An empty image when `src` is empty or
// the size is not positive.
Image resize_lanczos(const Image& src, int w, int h);

// `src` taken as opaque (its alpha ignored, the result's alpha 255) resized to w x h with a
// Lanczos (3-lobe) filter widened by the reduction factor, in two passes: across the rows on
// weights of 14 fractional bits, rounded to bytes, then down the columns, in Pillow's order and
// on its whole-number row weights. Each band of output rows runs on a thread of its own, up to
// eight. An empty image when `src` is empty or the size is not positive.
//
// The filter taps of the last sizes are kept per calling thread, so a caller that scales
// frames of one size again and again computes them once.
Image resize_lanczos_opaque(const Image& src, int w, int h);

// The pixels [x0, x1) x [y0, y1) of an image.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Brings `dst` up to date with `src` after a change inside `changed` (in `src`'s pixels): `dst`
// holds resize_lanczos_opaque of a picture of src's size that differs from `src` only there. Only
// the output pixels whose filter taps reach `changed` are computed again, in the same arithmetic,
// so `dst` ends exactly as resize_lanczos_opaque(src, dst.width, dst.height) would make it.
// Returns the output pixels computed again (empty when none were).
PixelRect resize_lanczos_opaque_update(const Image& src, Image& dst, PixelRect changed);

}  // namespace raster
