// Drawing of a pixelmap's data cable runs and power circuits onto its rendered image.
//
// Threads: UI thread (it uses the renderer's font cache).
#pragma once

#include "qorpixelmap/model.h"
#include "raster/image.h"

namespace qorpixelmap {

// Draws every data run of `pm.routes`, then every power circuit of `pm.power_groups`, onto `img` (the
// pixelmap's own image) in pixelmap-local coordinates. Path tiles that lie outside the pixelmap's grid
// (kept in the document after the grid shrank) are passed over. A pixelmap without runs leaves the
// image unchanged.
void _draw_cabling(raster::Image& img, const Pixelmap& pm);

}  // namespace qorpixelmap
