#include "qorpixelmap/cabling.h"

namespace qorpixelmap {

// The runs' strokes, arrows and labels are drawn by the cable-run code; until it is in place the
// render shows the pixelmap without them.
void _draw_cabling(raster::Image& img, const Pixelmap& pm) {
  (void)img;
  (void)pm;
}

}  // namespace qorpixelmap
