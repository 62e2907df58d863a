// The paths of cable runs through a pixelmap's tile grid: the snake and raster walks, and their
// cutting into runs (by count or by tile weight).
//
// Threads: pure functions (any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorpixelmap/model/model.h"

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

}  // namespace qorpixelmap
