#include "qorpixelmap/render/cabling.h"

#include <algorithm>
#include <cmath>

#include "qorpixelmap/model/definitions.h"
#include "raster/draw.h"

namespace qorpixelmap {

namespace {

struct Corner {
  bool right = false, bottom = false;
};

Corner corner_of(const std::string& start) {
  const bool known = std::find_if(_CORNERS.begin(), _CORNERS.end(),
                                  [&](const char* c) { return start == c; }) != _CORNERS.end();
  const std::string s = known ? start : "top-left";
  return {s.size() >= 5 && s.compare(s.size() - 5, 5, "right") == 0, s.rfind("bottom", 0) == 0};
}

// The tiles of one line in the given direction.
TilePath line_tiles(bool by_cols, std::int64_t line, std::int64_t length, bool reverse) {
  TilePath out;
  out.reserve(static_cast<size_t>(length));
  for (std::int64_t k = 0; k < length; ++k) {
    const std::int64_t at = reverse ? length - 1 - k : k;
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
    if (!cur.empty() && cur_w + w > static_cast<double>(n) + 1e-9) {
      chunks.push_back(std::move(cur));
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
  for (std::int64_t i = 0; i < walk.lines; ++i)
    for (auto& r : chunk_path(walk.line(i, walk.along_backward), n_per_output, weight_fn))
      runs.push_back(std::move(r));
  return runs;
}

std::vector<std::string> _route_label(const Route& route) {
  return {route.processor_out.empty() ? route.name : route.processor_out};
}

std::pair<double, double> _clamp_label_box(const BoxF& tb, double img_w, double img_h, double margin) {
  double dx = 0, dy = 0;
  if (tb.x1 + margin > img_w) dx = img_w - margin - tb.x1;
  if (tb.x0 + dx - margin < 0) dx = margin - tb.x0;
  if (tb.y1 + margin > img_h) dy = img_h - margin - tb.y1;
  if (tb.y0 + dy - margin < 0) dy = margin - tb.y0;
  return {dx, dy};
}

namespace {

// Where text placed at (x, y) lands, as the font draws it (the placing point rounded to a pixel).
BoxF text_box(const raster::TextBox& rel, double x, double y) {
  const double ox = std::floor(x + 0.5), oy = std::floor(y + 0.5);
  return {ox + rel.left, oy + rel.top, ox + rel.right, oy + rel.bottom};
}

constexpr Rgba kLabelBox{0, 0, 0, 160};

// A label: measured at its placing point, moved inside the image, measured again where it now
// stands, and drawn with its backing box on an overlay just larger than the box.
void draw_label(raster::Image& img, const raster::Font& f, const std::string& text, bool multiline, double lx,
                double ly, Rgba col) {
  const raster::TextBox rel = multiline ? f.multiline_bbox(text) : f.bbox(text);
  const auto [dx, dy] = _clamp_label_box(text_box(rel, lx, ly), img.width, img.height);
  const double px_ = lx + dx, py_ = ly + dy;
  const BoxF tb = text_box(rel, px_, py_);
  const BoxF box{tb.x0 - 2, tb.y0 - 1, tb.x1 + 2, tb.y1 + 1};
  _blend_overlay_region(img, box, [&](raster::Draw& od, int ox, int oy) {
    od.rectangle(box.x0 - ox, box.y0 - oy, box.x1 - ox, box.y1 - oy, kLabelBox, std::nullopt);
    if (multiline)
      f.draw_multiline(od.image(), px_ - ox, py_ - oy, text, col);
    else
      f.draw(od.image(), px_ - ox, py_ - oy, text, col);
  });
}

}  // namespace

void _draw_route_line(raster::Image& img, const Pixelmap& pm, const Route& route, double y_offset,
                      double x_offset, bool label_below) {
  if (route.path.empty()) return;
  const Rgba col = _hex_to_rgb(route.color);
  const auto layout = pm.tile_layout();
  std::vector<raster::PointF> pts;
  pts.reserve(route.path.size());
  for (const TileAddress& t : route.path) {
    if (!layout.contains(t.col, t.row)) continue;  // left over from a larger grid: not drawn
    const auto r = layout.rect(t.col, t.row);
    pts.push_back({static_cast<double>(r.x) + static_cast<double>(r.w) / 2.0 + x_offset,
                   static_cast<double>(r.y) + static_cast<double>(r.h) / 2.0 + y_offset});
  }
  if (pts.empty()) return;
  const int width = static_cast<int>(std::clamp<std::int64_t>(route.line_width, 1, LIMIT_STROKE_PX));
  raster::Draw draw(img);
  const double arrow = std::max(7, width * 3);
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    draw.line(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, col, width);
    _arrow_head(draw, pts[i], pts[i + 1], col, arrow);
  }
  const auto fsize = std::max<std::int64_t>(
      10, static_cast<std::int64_t>(std::trunc(static_cast<double>(std::min(pm.tile_w, pm.tile_h)) * 0.14)));
  const auto f = _font(static_cast<double>(std::min<std::int64_t>(fsize, MAX_CAPTION_FONT_PX)));
  const double r0 = std::max(5, width + 3);
  const raster::PointF first = pts.front();
  draw.ellipse(first.x - r0, first.y - r0, first.x + r0, first.y + r0, col, std::nullopt);
  const auto lines = _route_label(route);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? "\n" : "") + lines[i];
  const double lift = static_cast<double>(fsize) * static_cast<double>(lines.size()) * 1.15;
  const double lx = first.x + r0 + 4;
  const double ly = label_below ? first.y + r0 + 4 : first.y - r0 - 4 - lift;
  if (f) draw_label(img, *f, text, true, lx, ly, col);
  if (route.backup_out.empty()) return;
  const raster::PointF last = pts.back();
  draw.ellipse(last.x - r0, last.y - r0, last.x + r0, last.y + r0, std::nullopt, col, 2);
  const std::string blabel = route.backup_out + "  (Backup)";
  const double blx = last.x + r0 + 4;
  const double bly = label_below ? last.y + r0 + 4 : last.y - r0 - 4 - static_cast<double>(fsize) * 1.15;
  if (f) draw_label(img, *f, blabel, false, blx, bly, col);
}

void _draw_cabling(raster::Image& img, const Pixelmap& pm) {
  const double y_sep = std::max(6.0, static_cast<double>(std::min(pm.tile_w, pm.tile_h)) * 0.22);
  const double x_sep = std::max(4.0, static_cast<double>(pm.tile_w) * 0.12);
  for (const Route& r : pm.routes)
    _draw_route_line(img, pm, r, 0.0, -x_sep, false);
  for (const PowerGroup& g : pm.power_groups)
    _draw_route_line(img, pm, g, y_sep, x_sep, true);
}

}  // namespace qorpixelmap
