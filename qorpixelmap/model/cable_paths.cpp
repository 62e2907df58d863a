/*
 * Walks a tile grid line by line from a chosen corner and cuts the walk into cable runs. LineWalk
 * turns corner and axis into a line count, a line length and two directions, and both walks take
 * their lines from it. chunk_path cuts a finished path, while chunk_path_per_row hands it one line
 * at a time so that a run ends with its line.
 */
#include "qorpixelmap/model/cable_paths.h"

#include <algorithm>

#include "qorpixelmap/model/definitions.h"

namespace qorpixelmap {

namespace {

struct Corner {
  bool right = false, bottom = false;
};

Corner corner_of(const std::string& start) {
  const bool known = std::find_if(_CORNERS.begin(), _CORNERS.end(),
                                  [&](const char* c) { return start == c; }) != _CORNERS.end();
  const std::string s = known ? start : "top-left";
  // The corner names are "vertical-horizontal", so a prefix test finds the bottom edge and a
  // suffix test the right one.
  return {s.size() >= 5 && s.compare(s.size() - 5, 5, "right") == 0, s.rfind("bottom", 0) == 0};
}

// The tiles of one line in the given direction.
TilePath line_tiles(bool by_cols, std::int64_t line, std::int64_t length, bool reverse) {
  TilePath out;
  out.reserve(static_cast<size_t>(length));
  for (std::int64_t k = 0; k < length; ++k) {
    const std::int64_t at = reverse ? length - 1 - k : k;
    // When walking by columns, `line` is the column and `at` the row; otherwise they swap.
    out.push_back(by_cols ? TileAddress{line, at} : TileAddress{at, line});
  }
  return out;
}

// How the lines of a grid are walked from a corner along an axis.
struct LineWalk {
  bool by_cols = false;
  std::int64_t lines = 1, length = 1;
  bool lines_backward = false, along_backward = false;

  LineWalk(std::int64_t cols, std::int64_t rows, const std::string& start, const std::string& axis) {
    cols = std::max<std::int64_t>(1, cols);
    rows = std::max<std::int64_t>(1, rows);
    const Corner c = corner_of(start);
    by_cols = axis == "cols";
    lines = by_cols ? cols : rows;
    length = by_cols ? rows : cols;
    // The corner's two edges swap roles with the axis: by columns, a right-hand corner reverses
    // the order of the lines and a bottom one the direction along them.
    lines_backward = by_cols ? c.right : c.bottom;
    along_backward = by_cols ? c.bottom : c.right;
  }
  // The i-th line visited, walked the other way when `reverse`.
  TilePath line(std::int64_t i, bool reverse) const {
    return line_tiles(by_cols, lines_backward ? lines - 1 - i : i, length, reverse);
  }
};

}  // namespace

TilePath generate_snake_path(std::int64_t cols, std::int64_t rows, const std::string& start, bool serpentine,
                             const std::string& axis) {
  const LineWalk walk(cols, rows, start, axis);
  TilePath path;
  path.reserve(static_cast<size_t>(walk.lines * walk.length));
  for (std::int64_t i = 0; i < walk.lines; ++i) {
    // `i` counts visited lines, not grid rows, so the first line leaves the start corner in its
    // own direction whichever corner that is. From the top left of a 3 x 2 grid, the serpentine
    // goes through columns 0, 1, 2 and then 2, 1, 0.
    const TilePath t = walk.line(i, walk.along_backward != (serpentine && i % 2 == 1));
    path.insert(path.end(), t.begin(), t.end());
  }
  return path;
}

std::vector<TilePath> chunk_path(const TilePath& path, std::int64_t n_per_output, const WeightFn& weight_fn) {
  const std::int64_t n = std::max<std::int64_t>(1, n_per_output);
  std::vector<TilePath> chunks;
  if (!weight_fn) {
    for (size_t i = 0; i < path.size(); i += static_cast<size_t>(n))
      chunks.emplace_back(
          path.begin() + static_cast<std::ptrdiff_t>(i),
          path.begin() + static_cast<std::ptrdiff_t>(std::min(path.size(), i + static_cast<size_t>(n))));
    return chunks;
  }
  TilePath cur;
  double cur_w = 0.0;
  for (const TileAddress& t : path) {
    const double raw = weight_fn(t.col, t.row);
    const double w = raw > 0.01 ? raw : 0.01;  // NaN counts as the minimum too
    // The test for an empty run lets a tile heavier than the limit form a run of its own instead
    // of pushing an empty one. With n = 2 and weights 1, 1, 0.5, the third tile would reach 2.5
    // and starts a new run.
    if (!cur.empty() && cur_w + w > static_cast<double>(n) + 1e-9) {
      chunks.push_back(std::move(cur));
      // A moved-from vector has an unspecified content, so it is cleared before reuse.
      cur.clear();
      cur_w = 0.0;
    }
    cur.push_back(t);
    cur_w += w;
  }
  if (!cur.empty()) chunks.push_back(std::move(cur));
  return chunks;
}

std::vector<TilePath> chunk_path_per_row(std::int64_t cols, std::int64_t rows, std::int64_t n_per_output,
                                         const std::string& start, const std::string& axis,
                                         const WeightFn& weight_fn) {
  const LineWalk walk(cols, rows, start, axis);
  std::vector<TilePath> runs;
  // Each line runs in the same direction, and its remainder is not carried over: 5 tiles at 2 per
  // run give runs of 2, 2 and 1.
  for (std::int64_t i = 0; i < walk.lines; ++i)
    for (auto& r : chunk_path(walk.line(i, walk.along_backward), n_per_output, weight_fn))
      runs.push_back(std::move(r));
  return runs;
}

}  // namespace qorpixelmap
