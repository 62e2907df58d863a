/*
 * Draws cable runs over a finished pixelmap image. _draw_cabling picks the offsets that keep data
 * and power runs apart and passes each run to _draw_route_line, which turns its tiles into points
 * and draws lines, arrow heads, end marks and labels. Labels go through draw_label, which uses
 * _clamp_label_box to keep them inside the image.
 */
#include "qorpixelmap/render/cabling.h"

#include <algorithm>
#include <cmath>

#include "qorpixelmap/model/definitions.h"
#include "raster/draw.h"

namespace qorpixelmap {

std::vector<std::string> _route_label(const Route& route) {
  return {route.processor_out.empty() ? route.name : route.processor_out};
}

std::pair<double, double> _clamp_label_box(const BoxF& tb, double img_w, double img_h, double margin) {
  double dx = 0, dy = 0;
  // The right edge is settled first and the left check sees that shift, so it has the last word.
  // In a 100 px wide image with margin 2, a box from 80 to 110 moves by -12 to 68..98; one from 0
  // to 120 ends up at 2 and runs off the right.
  if (tb.x1 + margin > img_w) dx = img_w - margin - tb.x1;
  if (tb.x0 + dx - margin < 0) dx = margin - tb.x0;
  if (tb.y1 + margin > img_h) dy = img_h - margin - tb.y1;
  if (tb.y0 + dy - margin < 0) dy = margin - tb.y0;
  return {dx, dy};
}

namespace {

// Where text placed at (x, y) lands, as the font draws it (the placing point rounded to a pixel).
BoxF text_box(const raster::TextBox& rel, double x, double y) {
  // Floor of x + 0.5 sends halves upwards on both sides of zero: 2.5 becomes 3 and -2.5 becomes
  // -2.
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
  // `ox` and `oy` are the overlay's origin in the image; box and text are both shifted by them to
  // stay aligned.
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
  // A skipped tile leaves no gap: its neighbours are joined directly, and the end marks go to the
  // first and last tiles still in the grid.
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
  // A run of one tile has no segment and shows just its dot and labels.
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    draw.line(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, col, width);
    _arrow_head(draw, pts[i], pts[i + 1], col, arrow);
  }
  // 14 % of the tile's shorter side, at least 10: a 128 px tile gives 17.92, cut to 17.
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
  // Without a font the run keeps its lines and marks and loses only the text.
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
  // Offsets follow the tile size: 128 x 128 tiles put power runs 28.16 px lower and the two kinds
  // 15.36 px to either side of the centre, so runs through the same tiles stay distinguishable.
  const double y_sep = std::max(6.0, static_cast<double>(std::min(pm.tile_w, pm.tile_h)) * 0.22);
  const double x_sep = std::max(4.0, static_cast<double>(pm.tile_w) * 0.12);
  for (const Route& r : pm.routes)
    _draw_route_line(img, pm, r, 0.0, -x_sep, false);
  for (const PowerGroup& g : pm.power_groups)
    _draw_route_line(img, pm, g, y_sep, x_sep, true);
}

}  // namespace qorpixelmap
