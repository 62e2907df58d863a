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

}  // namespace raster
