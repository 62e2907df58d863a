// The drawing of a pixelmap's cable runs (data routes and power circuits) onto its image; the paths
// they follow through the tile grid are in the model (cable_paths.h).
//
// Threads: the drawing uses the label font cache (UI thread).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qorpixelmap/model/cable_paths.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/render/paint.h"
#include "raster/image.h"

namespace qorpixelmap {

// The start label's lines of a run: its output (outlet) when set, else its name.
std::vector<std::string> _route_label(const Route& route);
// The shift that brings the box (left, top, right, bottom) inside an img_w x img_h image, `margin`
// pixels from each edge; the left and top edges win when the box is too large.
std::pair<double, double> _clamp_label_box(const BoxF& tb, double img_w, double img_h, double margin = 2);

// One run: segments with arrow heads through its tiles' centres shifted by the offsets, the start
// dot and label, and at the far end the backup ring and label when it has a backup port. Path tiles
// outside the pixelmap's grid (kept in the document after the grid shrank) are passed over.
void _draw_route_line(raster::Image& img, const Pixelmap& pm, const Route& route, double y_offset = 0.0,
                      double x_offset = 0.0, bool label_below = false);
// Every data run of `pm.routes` (x_sep to the left), then every power circuit (y_sep lower, x_sep
// to the right, labels below), onto the pixelmap's own image.
void _draw_cabling(raster::Image& img, const Pixelmap& pm);

}  // namespace qorpixelmap
