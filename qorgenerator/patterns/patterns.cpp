/*
 * Builds ffmpeg filter text for test patterns, counts the frames of a clip, and draws the colour
 * grid and its labels directly as pixels. Most builders read their options, raise them to usable
 * minimums and write the numbers into a geq expression that ffmpeg evaluates for each pixel. The
 * grid's filter text, its directly made frame and its labels all take rows, columns and cell sizes
 * from _color_grid_resolve, so they line up. The filter text and the direct frame repeat the same
 * arithmetic in two forms, and a change to one must be made in the other.
 */
#include "qorgenerator/patterns/patterns.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

constexpr auto d = fmt_d;
constexpr auto f4 = fmt_f4;
constexpr auto f6 = fmt_f6;

long long clamp_ll(long long v, long long lo, long long hi) {
  return std::max(lo, std::min(hi, v));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Frame size and rate
// ---------------------------------------------------------------------------------------

std::string _lavfi_size_rate(long long w, long long h, double fps) {
  return "s=" + d(w) + "x" + d(h) + ":rate=" + _fps_str(fps);
}

// ---------------------------------------------------------------------------------------
// Frames of a clip
// ---------------------------------------------------------------------------------------

long long still_frames_total(double fps, double duration) {
  // A half goes to the even neighbour: 0.5 s at 25 fps is 12.5, hence 12 frames.
  double v = text::round_half_even(duration * fps);
  if (!std::isfinite(v)) return 1;
  // The cap keeps the cast within the integer's range, and the floor means even a zero duration
  // has one frame.
  return std::max<long long>(1, static_cast<long long>(std::min(v, 9.0e15)));
}

long long animated_frames_total(double fps, double duration) {
  // A rate that matches a known key is replaced by the table's exact value, so a rounded rate does
  // not drift over a long clip.
  auto key = fps_key_from_value(fps);
  double rate = key ? FPS_EXACT[*key] : fps;
  // Counts the frames that start before the end: 0.05 s at 25 fps is 1.25, so 2 frames, starting
  // at 0 and 0.04 s. The small subtraction stops a product lying a hair above a whole number from
  // adding a frame.
  double n = std::ceil(std::max(0.04, duration) * rate - 1e-9);
  return std::max<long long>(1, static_cast<long long>(n));
}

std::optional<PatternColorTags> pattern_color_tags(std::string_view pattern) {
  if (pattern == PATTERN_SMPTE_HD_BARS) return PatternColorTags{"bt709", "bt709", "bt709"};
  if (pattern == PATTERN_SMPTE_BARS) return PatternColorTags{"smpte170m", "smpte170m", "smpte170m"};
  // 625-line primaries; the transfer is the BT.709 curve that SD video uses in practice (players take
  // "bt470bg" as a plain 2.8 power).
  if (pattern == PATTERN_EBU_BARS_100 || pattern == PATTERN_EBU_BARS_75)
    return PatternColorTags{"bt470bg", "bt470bg", "bt709"};
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Step wedge, crosshatch, circle and outline
// ---------------------------------------------------------------------------------------

std::string _zoneplate_source(std::string_view sz, std::string_view dur, long long width, long long height) {
  // Rings whose frequency grows linearly with the radius and reaches half the sampling rate
  // at the edge of the longer side.
  long long extent = std::max<long long>(1, std::max(width, height));
  // One decimal is enough to hold the centre exactly, since half of a whole number ends in .0 or
  // .5: 853 gives 426.5.
  std::string cx = fmt_fixed(static_cast<double>(width) / 2.0, 1);
  std::string cy = fmt_fixed(static_cast<double>(height) / 2.0, 1);
  // The phase PI*r*r/extent has a local frequency of r/extent cycles per pixel. With an extent of
  // 1920 it reaches 0.5 at r = 960. The luma swings between 1 and 255.
  std::string lum = "128+127*cos(PI/" + d(extent) + "*(pow(X-" + cx + "\\,2)+pow(Y-" + cy + "\\,2)))";
  return "color=c=gray:" + std::string(sz) + ":" + std::string(dur) + ",format=gray,geq=lum='" + lum +
         "':cb=128:cr=128";
}

std::string _step_wedge_source(std::string_view sz, std::string_view dur, long long steps) {
  // Needs steps of at least 2 because of the division by steps - 1. With 10 steps on a width of
  // 1920 each band is 192 pixels wide; band 0 is 0 and band 9 is 9*(255/9) = 255.
  std::string level = "floor(X*" + d(steps) + "/W)*(255/" + d(steps - 1) + ")";
  return "color=c=gray:" + std::string(sz) + ":" + std::string(dur) + ",format=gray,geq=lum='" + level +
         "':cb=128:cr=128";
}

std::string _crosshatch_source(std::string_view sz, std::string_view dur, long long width, long long height,
                               const PatternOptions& opts) {
  long long hcount = std::max<long long>(1, opt_int(opts, "hcount", 6));
  long long vcount = std::max<long long>(1, opt_int(opts, "vcount", 8));
  long long thickness = std::max<long long>(1, opt_int(opts, "thickness", 2));
  auto grid_rgb = colour_field_rgb(opt_str(opts, "color", "#ffffff"), "#ffffff");
  // Dividing by the count plus one leaves vcount lines inside the frame, besides the one that
  // starts at X = 0. A width of 1920 with 8 lines gives a spacing of 213.3333. The minimum of 2
  // keeps the modulus away from zero when the count is very large.
  double vspace = std::max(2.0, static_cast<double>(width) / static_cast<double>(vcount + 1));
  double hspace = std::max(2.0, static_cast<double>(height) / static_cast<double>(hcount + 1));
  // Each lt gives 1 or 0, so a sum above 0 means the pixel is on a vertical line, a horizontal
  // line or both.
  std::string hit = "gt(lt(mod(X\\," + f4(vspace) + ")\\," + d(thickness) + ")+lt(mod(Y\\," + f4(hspace) +
                    ")\\," + d(thickness) + ")\\,0)";
  auto chan = [&](int idx) {
    return "if(" + hit + "\\," + d(grid_rgb[static_cast<std::size_t>(idx)]) + "\\,0)";
  };
  return "color=c=black:" + std::string(sz) + ":" + std::string(dur) + ",format=rgb24,geq=r='" + chan(0) +
         "':g='" + chan(1) + "':b='" + chan(2) + "'";
}

std::optional<std::string> _global_overlay_filter(long long width, long long height,
                                                  const PatternOptions& opts) {
  static const PatternOptions empty = PatternOptions::object();
  const PatternOptions& o = opts.is_object() ? opts : empty;
  bool circle = opt_truth(o, "circle", false);
  bool outline = opt_truth(o, "outline", false);
  // With neither mark wanted the caller gets no filter at all, instead of a geq that would copy
  // every pixel unchanged.
  if (!circle && !outline) return std::nullopt;
  std::string circle_hit;
  std::string outline_hit;
  if (circle) {
    // The thickness is read only when the circle is on, so an unreadable value does no harm while
    // it is off. The outline works the same way.
    long long t = std::max<long long>(1, opt_int(o, "circle_thickness", 2));
    double cy = static_cast<double>(height) / 2.0;
    double radius = static_cast<double>(height) / 2.0;
    double cx0 = static_cast<double>(width) / 2.0;
    // Centres lie one frame height apart, which equals the diameter, so neighbouring circles
    // touch.
    double step = std::max(2.0, static_cast<double>(height));
    // Picks the circle centre nearest to X. In a 1920 x 1080 frame, X = 100 gives round(-860/1080)
    // = -1, hence the centre at 960 - 1080 = -120, and that circle meets the middle one at X =
    // 420.
    std::string near_cx = "(" + f4(cx0) + "+" + f4(step) + "*round((X-" + f4(cx0) + ")/" + f4(step) + "))";
    // Tests the distance to the ring on both sides: with a radius of 540 and t = 2, distances
    // between 538 and 542 are hits.
    circle_hit = "lt(abs(hypot(X-" + near_cx + "\\,Y-" + f4(cy) + ")-" + f4(radius) + ")\\," + d(t) + ")";
  }
  if (outline) {
    std::string t = d(std::max<long long>(1, opt_int(o, "outline_thickness", 3)));
    outline_hit = "gt(lt(X\\," + t + ")+gt(X\\,W-" + t + ")+lt(Y\\," + t + ")+gt(Y\\,H-" + t + ")\\,0)";
  }
  // As the colour fields read them; an unreadable colour gives white.
  auto circle_rgb = colour_field_rgb(opt_str(o, "circle_color", "#00e676"), "#ffffff");
  auto outline_rgb = colour_field_rgb(opt_str(o, "outline_color", "#ff3b5c"), "#ffffff");
  auto chan = [&](int idx) {
    static const char* names[] = {"r", "g", "b"};
    // Starts from the incoming pixel and wraps it from the inside out. The outline is added last
    // and becomes the outermost test, so it covers the circle where they cross.
    std::string e = std::string(names[idx]) + "(X\\,Y)";
    if (circle)
      e = "if(" + circle_hit + "\\," + d(circle_rgb[static_cast<std::size_t>(idx)]) + "\\," + e + ")";
    if (outline)
      e = "if(" + outline_hit + "\\," + d(outline_rgb[static_cast<std::size_t>(idx)]) + "\\," + e + ")";
    return e;
  };
  // Marks are made fully opaque and other pixels keep their alpha, so the marks also show over
  // transparent parts of the input.
  std::string a = "alpha(X\\,Y)";
  if (circle) a = "if(" + circle_hit + "\\,255\\," + a + ")";
  if (outline) a = "if(" + outline_hit + "\\,255\\," + a + ")";
  return "geq=r='" + chan(0) + "':g='" + chan(1) + "':b='" + chan(2) + "':a='" + a + "'";
}

// ---------------------------------------------------------------------------------------
// Align Grid
// ---------------------------------------------------------------------------------------

std::string _grid_row_letters(long long index) {
  std::string out;
  // Counts like spreadsheet columns, where no letter stands for zero; hence the shift to 1 here
  // and the n - 1 in each step. Index 25 gives Z. Index 26 starts with n = 27, which yields A and
  // leaves n = 1, which yields A again: AA. A negative index gives an empty text.
  long long n = index + 1;
  while (n > 0) {
    long long q = text::floor_div(n - 1, 26);
    long long r = text::py_mod(n - 1, 26);
    out.insert(out.begin(), static_cast<char>('A' + r));
    n = q;
  }
  return out;
}

AutoDims _color_grid_auto_dims(double width, double height, double target_cell_px) {
  double w = std::max(std::trunc(width), 1.0);
  double h = std::max(std::trunc(height), 1.0);
  double cell = std::max(target_cell_px, 4.0);
  const double limit = COLOR_GRID_MAX_AXIS_CELLS;
  // If either axis would exceed the limit, the one cell size grows for both axes, so cells stay
  // square.
  if (w / cell > limit || h / cell > limit) cell = std::max({cell, w / limit, h / limit});
  // Rounded up so the cells cover the whole frame, which may cut the last one short: 1000 pixels
  // in cells of 60 make 17 columns, the last showing 40 pixels.
  long long cols = std::max<long long>(static_cast<long long>(std::ceil(w / cell)), 1);
  long long rows = std::max<long long>(static_cast<long long>(std::ceil(h / cell)), 1);
  return {rows, cols, cell};
}

GridDims _color_grid_resolve_dims(double width, double height, const PatternOptions& opts) {
  // In automatic mode the row and column options are not read. The manual mode divides the frame
  // evenly instead, so its cells fill the frame exactly but need not be square.
  if (opt_truth(opts, "grid_auto", true)) {
    AutoDims a = _color_grid_auto_dims(width, height, opt_float(opts, "grid_cell_px", 60.0));
    return {a.rows, a.cols, a.cell, a.cell};
  }
  // The lower bound of 1 also protects the divisions by rows and cols below.
  long long rows = clamp_ll(opt_int(opts, "grid_rows", 18), 1, COLOR_GRID_MAX_AXIS_CELLS);
  long long cols = clamp_ll(opt_int(opts, "grid_cols", 32), 1, COLOR_GRID_MAX_AXIS_CELLS);
  return {rows, cols, width / static_cast<double>(cols), height / static_cast<double>(rows)};
}

AlignGridGeometry _color_grid_resolve(double width, double height, const PatternOptions& opts) {
  GridDims g = _color_grid_resolve_dims(width, height, opts);
  long long group = std::max<long long>(1, opt_int(opts, "grid_group", 2));
  // The checker count is the number of squares along each side of a cell; at 1 the whole cell has
  // a single shade.
  long long checker = clamp_ll(opt_int(opts, "grid_checker_n", 4), 1, 16);
  return {g.rows, g.cols, group, checker, g.cell_w, g.cell_h};
}

std::array<std::string, 3> _color_grid_hue_channel_exprs(long long cols, double cell_w, double sat,
                                                         double val) {
  // The min holds the index at cols - 1, so the hue can never wrap round to the first column's.
  std::string col_expr = "min(" + d(cols - 1) + "\\,floor(X/" + f4(cell_w) + "))";
  // The hue measured in sixths of the colour circle, from 0 to just below 6. Column 8 of 32 gives
  // 8*360/32/60 = 1.5, halfway through sector 1.
  std::string h6 = "((" + col_expr + ")*360.0/" + d(cols) + "/60.0)";
  std::string i_expr = "mod(floor(" + h6 + ")\\,6)";
  double c = sat * val * 255.0;
  double m = (val - sat * val) * 255.0;
  // The channel that rises or falls within a sector: at h6 = 1.5 it is c*(1-abs(1.5-1)), half of
  // c.
  std::string x_expr = "(" + f4(c) + "*(1-abs(mod(" + h6 + "\\,2)-1)))";
  std::string cl = f4(c);
  // Builds nested conditions from the inside out. Entry 5 is the final else, so it needs no test
  // of its own.
  auto sel = [&](const std::array<std::string, 6>& t) {
    std::string e = t[5];
    for (int k = 4; k >= 0; --k)
      e = "if(eq(" + i_expr + "\\," + d(k) + ")\\," + t[static_cast<std::size_t>(k)] + "\\," + e + ")";
    return e;
  };
  const std::string z = "0";
  // Rows are red, green and blue; columns are the six sectors. Sector 1 reads x, c, 0, which runs
  // from yellow to green. _color_grid_frame_image holds the same table as numbers.
  std::array<std::array<std::string, 6>, 3> table{{
      {cl, x_expr, z, z, x_expr, cl},
      {x_expr, cl, cl, x_expr, z, z},
      {z, z, x_expr, cl, cl, x_expr},
  }};
  std::array<std::string, 3> out;
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = "clip(" + f4(m) + "+" + sel(table[i]) + "\\,0\\,255)";
  return out;
}

PatternSource _color_grid_source(std::string_view sz, std::string_view dur, long long width, long long height,
                                 const PatternOptions& opts) {
  AlignGridGeometry g = _color_grid_resolve(static_cast<double>(width), static_cast<double>(height), opts);
  double sub_w = g.cell_w / static_cast<double>(g.checker_n);
  double sub_h = g.cell_h / static_cast<double>(g.checker_n);
  auto hue = _color_grid_hue_channel_exprs(g.cols, g.cell_w);
  // A line one pixel wide at the start of each cell, in both directions.
  std::string thin = "gt(lt(mod(X\\," + f4(g.cell_w) + ")\\,1)+lt(mod(Y\\," + f4(g.cell_h) + ")\\,1)\\,0)";
  // A line three pixels wide at the start of each group. With cells of 60 and groups of 2 it
  // covers X = 0 to 2, then 120 to 122. The group width is rounded as a whole, not built from the
  // rounded cell width, and the direct frame must do likewise.
  std::string thick = "gt(lt(mod(X\\," + f4(g.cell_w * static_cast<double>(g.group)) + ")\\,3)+lt(mod(Y\\," +
                      f4(g.cell_h * static_cast<double>(g.group)) + ")\\,3)\\,0)";
  // Checker squares are counted from the start of each cell. With a cell of 60 and 4 squares a
  // side, X = 20 and Y = 5 give 1 + 0, an odd sum and thus the darker factor.
  std::string parity = "mod(floor(mod(X\\," + f4(g.cell_w) + ")/" + f4(sub_w) + ")+floor(mod(Y\\," +
                       f4(g.cell_h) + ")/" + f4(sub_h) + ")\\,2)";
  std::string factor = "if(eq(" + parity + "\\,0)\\,1.12\\,0.88)";
  // The order of the tests sets what is on top: thick lines in black, then thin lines at level 60,
  // then the tinted checkers.
  auto chan = [&](std::size_t i) {
    std::string checkered = "clip(" + hue[i] + "*" + factor + "\\,0\\,255)";
    return "if(" + thick + "\\,0\\,if(" + thin + "\\,60\\," + checkered + "))";
  };
  return {"color=c=black:" + std::string(sz) + ":" + std::string(dur) + ",format=rgb24,geq=r='" + chan(0) +
              "':g='" + chan(1) + "':b='" + chan(2) + "'",
          std::nullopt};
}

namespace {

// A number as the expression parser reads it back from the text the filter is given, so the
// frame made here uses the very constants the filter expression holds.
double as_written(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

// The expression evaluator's own operations, in its order of evaluation.
double expr_mod(double a, double b) {
  // std::fmod returns the exact remainder and can differ from this form close to a multiple of b,
  // which would move a line by a pixel against the filter's picture.
  return a - std::floor(a / b) * b;
}
double expr_clip(double x, double lo, double hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

}  // namespace

raster::Image _color_grid_frame_image(long long width, long long height, const PatternOptions& opts) {
  AlignGridGeometry g = _color_grid_resolve(static_cast<double>(width), static_cast<double>(height), opts);
  // Every constant goes through its four-decimal text first, just as the filter receives it. A
  // cell of 1000/7 pixels is used as 142.8571, not at full precision.
  const double cw = as_written(f4(g.cell_w)), ch = as_written(f4(g.cell_h));
  const double group_w = as_written(f4(g.cell_w * static_cast<double>(g.group)));
  const double group_h = as_written(f4(g.cell_h * static_cast<double>(g.group)));
  const double sub_w = as_written(f4(g.cell_w / static_cast<double>(g.checker_n)));
  const double sub_h = as_written(f4(g.cell_h / static_cast<double>(g.checker_n)));
  // The hue of a column: the channel expressions' six-way choice, evaluated once per column.
  const double sat = 0.85, val = 0.95;
  // With these two settings c is 205.9125 and m is 36.3375, so the strongest channel of a column
  // is 242.25 and the weakest 36.3375.
  const double c = as_written(f4(sat * val * 255.0)), m = as_written(f4((val - sat * val) * 255.0));
  const double cols = static_cast<double>(g.cols);
  // Both sizes must be positive and fit an int, because they set the lengths of the buffers below.
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  std::vector<std::array<double, 3>> hue(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    const double col = std::min(cols - 1.0, std::floor(static_cast<double>(x) / cw));
    const double h6 = col * 360.0 / cols / 60.0;
    const double i = expr_mod(std::floor(h6), 6.0);
    const double xx = c * (1.0 - std::fabs(expr_mod(h6, 2.0) - 1.0));
    const int k = static_cast<int>(i);
    const double table[3][6] = {{c, xx, 0, 0, xx, c}, {xx, c, c, xx, 0, 0}, {0, 0, xx, c, c, xx}};
    for (int ch_i = 0; ch_i < 3; ++ch_i)
      hue[static_cast<std::size_t>(x)][static_cast<std::size_t>(ch_i)] =
          expr_clip(m + table[ch_i][k >= 0 && k <= 5 ? k : 5], 0.0, 255.0);
  }
  // A pixel's value depends on its column and on one of four kinds of row: on a thick line, on a
  // thin one, or in the checkers with an even or an odd checker row. Each kind of row is made once
  // from the column's values (the same operations, in the same order, as pixel by pixel) and copied.
  std::vector<bool> thick_x(static_cast<std::size_t>(w)), thin_x(static_cast<std::size_t>(w));
  std::vector<double> px(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    const double X = static_cast<double>(x);
    thick_x[static_cast<std::size_t>(x)] = expr_mod(X, group_w) < 3.0;
    thin_x[static_cast<std::size_t>(x)] = expr_mod(X, cw) < 1.0;
    // The checker square's index within its cell, counted along the row.
    px[static_cast<std::size_t>(x)] = std::floor(expr_mod(X, cw) / sub_w);
  }
  const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  // Zero-filled, so a thick row is already black and only its alpha bytes remain to be set.
  std::vector<uint8_t> thick_row(row_bytes, 0), thin_row(row_bytes), checker_rows[2];
  for (std::size_t i = 3; i < row_bytes; i += 4)
    thick_row[i] = 255;
  for (int x = 0; x < w; ++x) {
    uint8_t* p = thin_row.data() + static_cast<std::size_t>(x) * 4;
    // A thick vertical line stays black where it crosses a thin horizontal one, as in the filter's
    // order of tests.
    const uint8_t v = thick_x[static_cast<std::size_t>(x)] ? 0 : 60;
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
  for (int parity = 0; parity < 2; ++parity) {
    // A checker row's `py` only matters through its parity: floor values are whole numbers, so
    // expr_mod(px + py, 2) is expr_mod(px + parity, 2).
    checker_rows[parity] = thin_row;
    for (int x = 0; x < w; ++x) {
      const std::size_t xi = static_cast<std::size_t>(x);
      // The copy of thin_row already holds the right values where vertical lines cross this row,
      // so only the checkers between them are written.
      if (thick_x[xi] || thin_x[xi]) continue;
      // The lighter squares can saturate: 242.25*1.12 is about 271.3 and is clipped to 255, while
      // 242.25*0.88 is 213.18 and the cast cuts it to 213.
      const double factor = expr_mod(px[xi] + parity, 2.0) == 0.0 ? 1.12 : 0.88;
      uint8_t* p = checker_rows[parity].data() + xi * 4;
      for (std::size_t ch_i = 0; ch_i < 3; ++ch_i)
        p[ch_i] = static_cast<uint8_t>(expr_clip(hue[xi][ch_i] * factor, 0.0, 255.0));
    }
  }
  raster::Image img(w, h, 0, 0, 0, 255);
  for (int y = 0; y < h; ++y) {
    const double Y = static_cast<double>(y);
    const std::vector<uint8_t>* row = &thick_row;
    // Rows are tested in the same order as in the expression: thick, then thin, then checker.
    if (!(expr_mod(Y, group_h) < 3.0)) {
      if (expr_mod(Y, ch) < 1.0) {
        row = &thin_row;
      } else {
        const double py = std::floor(expr_mod(Y, ch) / sub_h);
        row = &checker_rows[expr_mod(py, 2.0) == 0.0 ? 0 : 1];
      }
    }
    // Relies on a row of the image being w*4 contiguous bytes.
    std::copy(row->begin(), row->end(), img.pixel(0, y));
  }
  return img;
}

namespace {

// Cairo image surfaces stop at 32767 pixels a side, so a large frame's labels are drawn
// tile by tile into the one image.
constexpr int kLabelTile = 4096;
// Above this many pixels the label image is not made at all (its PNG alone would be
// gigabytes); the caller then renders the grid without labels.
constexpr long long kMaxLabelPixels = 16384LL * 16384LL;

// One placed label. The box is kept in whole-image coordinates so that each tile can tell whether
// the label touches it.
struct GridLabel {
  std::string text;
  double x = 0;  // pen position of the centred text
  double y = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // ink box with the outline
};

// Owns a Cairo font face made from a font file; copying is forbidden because the destructor
// releases the face.
struct CairoFont {
  cairo_font_face_t* face = nullptr;
  explicit CairoFont(const std::string& path) {
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str()));
    FcPatternAddInteger(pat, FC_INDEX, 0);
    face = cairo_ft_font_face_create_for_pattern(pat);
    // The pattern can go at once, since the face keeps its own hold on what it needs from it.
    FcPatternDestroy(pat);
  }
  ~CairoFont() { cairo_font_face_destroy(face); }
  CairoFont(const CairoFont&) = delete;
  CairoFont& operator=(const CairoFont&) = delete;
};

// One Cairo surface and context; throws when Cairo cannot make the surface.
struct CairoCanvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  CairoCanvas(int w, int h, const CairoFont& font, double size) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // A constructor that throws never reaches its destructor, so each failure path here releases
    // by hand what has been made so far.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      throw std::runtime_error("cannot make a label surface");
    }
    cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      throw std::runtime_error("cannot draw the labels");
    }
    cairo_set_font_face(cr, font.face);
    cairo_set_font_size(cr, size);
  }
  ~CairoCanvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;
};

}  // namespace

raster::Image _color_grid_labels_image(long long width, long long height, const PatternOptions& opts) {
  static const PatternOptions empty = PatternOptions::object();
  const PatternOptions& o = opts.is_object() ? opts : empty;
  AlignGridGeometry g = _color_grid_resolve(static_cast<double>(width), static_cast<double>(height), o);
  const long long w_ll = std::max<long long>(1, width);
  const long long h_ll = std::max<long long>(1, height);
  // The side limits are tested first. They keep four bytes per pixel of a row within an int, and
  // they keep the product w_ll * h_ll from overflowing when it is evaluated.
  if (w_ll > std::numeric_limits<int>::max() / 4 || h_ll > std::numeric_limits<int>::max() / 4 ||
      w_ll * h_ll > kMaxLabelPixels)
    throw std::length_error("the label image would be too large");
  const int w = static_cast<int>(w_ll);
  const int h = static_cast<int>(h_ll);
  raster::Image img(w, h);
  // The text grows with the shorter side of a cell and the group size: 2 * 60 * 0.32 = 38.4 gives
  // 38. It is never smaller than 10.
  double fontsize =
      std::max(10.0, std::trunc(static_cast<double>(g.group) * std::min(g.cell_w, g.cell_h) * 0.32));
  std::optional<LoadedFont> font = _pil_font(_default_font_path(), fontsize);
  // Without any loadable font there is nothing to draw the labels with; the grid stays unlabelled.
  if (!font) return img;
  CairoFont face(font->path);

  // Where each label goes, measured once on a one-pixel surface.
  std::vector<GridLabel> labels;
  {
    CairoCanvas probe(1, 1, face, font->size);
    // Rounds up, so a partial group at the edge gets its own label: 5 rows in groups of 2 make 3
    // groups, the last with one row.
    const long long tiles_r = std::max<long long>(1, (g.rows + g.group - 1) / g.group);
    const long long tiles_c = std::max<long long>(1, (g.cols + g.group - 1) / g.group);
    for (long long i = 0; i < tiles_r; ++i) {
      long long r0 = i * g.group;
      long long r1 = std::min(g.rows, (i + 1) * g.group);
      // The middle of the rows the group really has, so a shortened last group is still centred on
      // its own cells.
      double y = static_cast<double>(r0 + r1) / 2.0 * g.cell_h;
      // Letters run from the bottom up: with 9 groups the lowest is A and the top one is I.
      std::string letters = _grid_row_letters(tiles_r - 1 - i);
      for (long long tc = 0; tc < tiles_c; ++tc) {
        long long c0 = tc * g.group;
        long long c1 = std::min(g.cols, (tc + 1) * g.group);
        double x = static_cast<double>(c0 + c1) / 2.0 * g.cell_w;
        GridLabel l;
        l.text = letters + d(tc + 1);
        cairo_text_extents_t ext;
        cairo_text_extents(probe.cr, l.text.c_str(), &ext);
        // Centres the ink and not the advance width. The bearing is the distance from the pen to
        // the ink's left edge, so subtracting it puts that edge at x - width/2.
        l.x = x - ext.width / 2.0 - ext.x_bearing;
        l.y = y - ext.height / 2.0 - ext.y_bearing;
        // The outline reaches 2 pixels beyond the ink; a few more cover antialiasing.
        l.left = l.x + ext.x_bearing - 4;
        l.top = l.y + ext.y_bearing - 4;
        l.right = l.x + ext.x_bearing + ext.width + 4;
        l.bottom = l.y + ext.y_bearing + ext.height + 4;
        labels.push_back(std::move(l));
      }
    }
  }

  for (int ty = 0; ty < h; ty += kLabelTile) {
    for (int tx = 0; tx < w; tx += kLabelTile) {
      const int tw = std::min(kLabelTile, w - tx);
      const int th = std::min(kLabelTile, h - ty);
      // Tiles that no label touches are skipped before a surface is made for them.
      bool any = false;
      for (const GridLabel& l : labels)
        if (l.right >= tx && l.left <= tx + tw && l.bottom >= ty && l.top <= ty + th) any = true;
      if (!any) continue;
      CairoCanvas tile(tw, th, face, font->size);
      cairo_t* cr = tile.cr;
      for (const GridLabel& l : labels) {
        // The exact opposite of the test above. A label lying across a tile border is drawn in
        // each tile it touches, and each surface keeps just its own part.
        if (l.right < tx || l.left > tx + tw || l.bottom < ty || l.top > ty + th) continue;
        // The path starts at the current point, so the pen must be set before the text path is
        // added, shifted here from image to tile coordinates.
        cairo_move_to(cr, l.x - tx, l.y - ty);
        cairo_text_path(cr, l.text.c_str());
        // A 2-pixel black outline around the white fill: stroke 4 wide, then fill over it.
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_line_width(cr, 4.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // Keeps the path so the fill can use it again. The fill then clears it, and the next label
        // starts with an empty path.
        cairo_stroke_preserve(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_fill(cr);
      }
      // Cairo requires a flush before its pixels are read directly, or pending drawing might be
      // missing.
      cairo_surface_flush(tile.surface);
      const unsigned char* data = cairo_image_surface_get_data(tile.surface);
      // Rows may be padded, so the stride and not tw * 4 leads from one row to the next.
      const int stride = cairo_image_surface_get_stride(tile.surface);
      if (!data) throw std::runtime_error("cannot read the label surface");
      for (int yy = 0; yy < th; ++yy) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(yy) * stride);
        for (int xx = 0; xx < tw; ++xx) {
          // Each pixel is one 32-bit value in the machine's own byte order, so shifts find the
          // channels whatever that order is.
          std::uint32_t px = row[xx];
          std::uint8_t a = static_cast<std::uint8_t>(px >> 24);
          // Leaves untouched pixels of the image as they are, and protects the division by a
          // below.
          if (a == 0) continue;
          std::uint8_t* out = img.pixel(tx + xx, ty + yy);
          // Cairo stores colours multiplied by alpha, and this undoes it with rounding. For a =
          // 128 and c = 64 it gives (16320 + 64) / 128 = 128. The cap guards the cast to one byte.
          auto un = [a](std::uint32_t c) {
            return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
          };
          out[0] = un((px >> 16) & 0xff);
          out[1] = un((px >> 8) & 0xff);
          out[2] = un(px & 0xff);
          out[3] = a;
        }
      }
    }
  }
  return img;
}

}  // namespace qorgenerator
