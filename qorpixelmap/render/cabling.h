// Cable runs of a pixelmap: the snake and raster paths through its tile grid, their cutting into runs
// (by count or by tile weight), and the drawing of data routes and power circuits onto its image.
//
// Threads: the path functions are pure (any thread); the drawing uses the label font cache (UI
// thread).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qorpixelmap/model/model.h"
#include "qorpixelmap/render/paint.h"
#include "raster/image.h"

namespace qorpixelmap {

using TilePath = std::vector<TileAddress>;
// A tile's weight in full tiles' worth, from its column and row.
using WeightFn = std::function<double(std::int64_t col, std::int64_t row)>;

// Every tile of a cols x rows grid (each at least 1) once, from the start corner ("top-left" for an
// unknown one), line by line along rows (or columns when axis is "cols"); serpentine reverses every
// other line in visiting order.
TilePath generate_snake_path(std::int64_t cols, std::int64_t rows, const std::string& start = "top-left",
                             bool serpentine = true, const std::string& axis = "rows");
// The path cut into runs of n_per_output (at least 1) tiles, or with weight_fn into runs of at most
// n_per_output tiles' worth (each weight at least 0.01, a tolerance of 1e-9).
std::vector<TilePath> chunk_path(const TilePath& path, std::int64_t n_per_output,
                                 const WeightFn& weight_fn = {});
// Every line of the raster path cut on its own, so no run spans two lines.
std::vector<TilePath> chunk_path_per_row(std::int64_t cols, std::int64_t rows, std::int64_t n_per_output,
                                         const std::string& start = "top-left",
                                         const std::string& axis = "rows", const WeightFn& weight_fn = {});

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
