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

}  // namespace raster
