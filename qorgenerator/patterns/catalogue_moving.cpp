// The moving patterns (single lines, line sets, grid, diagonal colour bars) and the two
// still grey charts (PLUGE, multiburst) as per-pixel expressions of the encoder's geq filter.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/filter_text.h"

namespace qorgenerator {

namespace {

constexpr auto d = fmt_d;
constexpr auto f4 = fmt_f4;
constexpr auto f6 = fmt_f6;

// The settings shared by the line patterns, filled by `line_opts`. The single-line patterns read
// no count and leave `count` at 5, which their expressions do not use.
struct LineOpts {
  double speed;
  long long thickness;
  long long count;
  std::array<int, 3> rgb;
};

// Read in the order speed, thickness, count, colour, so the first bad value is the one reported.
double read_speed(const PatternOptions& opts, double def) {
  double speed = opt_float(opts, "speed", def);
  // "inf" and "nan" read as numbers, but no picture moves at such a speed.
  if (!std::isfinite(speed)) throw std::invalid_argument("speed must be a finite number");
  return speed;
}

// Thickness and count are raised to at least 1: a count of 0 would divide by zero in `spacing_of`,
// and a thickness of 0 would light no pixel. Without `with_count` the "count" option is not looked
// at, so a bad one goes unreported for a single line.
LineOpts line_opts(const PatternOptions& opts, long long def_thickness, bool with_count) {
  LineOpts lo{};
  lo.speed = read_speed(opts, 120.0);
  lo.thickness = std::max<long long>(1, opt_int(opts, "thickness", def_thickness));
  lo.count = with_count ? std::max<long long>(1, opt_int(opts, "count", 5)) : 5;
  // Read as the colour field reads it; an unreadable colour gives white lines.
  lo.rgb = colour_field_rgb(opt_str(opts, "color", "#00e676"), "#ffffff");
  return lo;
}

// `hit` is a condition on the pixel (1 on a line, 0 beside it) and is written into all three
// channels, each choosing between the line colour and the dark grey 24. The default colour #00e676
// gives 0, 230 and 118 on a line. Commas inside an expression are written `\,`, so `hit` has to
// arrive already escaped.
std::string line_source(std::string_view sz, std::string_view dur, const std::string& hit,
                        const std::array<int, 3>& rgb) {
  auto chan = [&](std::size_t idx) { return "if(" + hit + "\\," + d(rgb[idx]) + "\\,24)"; };
  return "color=c=gray:" + std::string(sz) + ":" + std::string(dur) + ",format=rgb24,geq=r='" + chan(0) +
         "':g='" + chan(1) + "':b='" + chan(2) + "'";
}

// A pixel is lit when its distance past the last line start is below the thickness. With spacing
// 216, speed 120 and thickness 3, lines start at 0, 216, 432 at T=0 and at 120, 336, 552 at T=1.
// The encoder's mod gives no negative result for a positive spacing, so pixels before the first
// line still fall into the pattern. A thickness of at least the spacing lights the whole frame.
std::string multi_hit(const char* axis, double speed, double spacing, long long thickness) {
  return "lt(mod(" + std::string(axis) + "-T*" + f4(speed) + "\\," + f4(spacing) + ")\\," + d(thickness) +
         ")";
}

// The spacing keeps its fraction (1080 rows and 7 lines give 154.2857), so the lines stay spread
// over the whole side. The floor of 2 pixels holds when there are more lines than the side can
// carry: 100 pixels and 500 lines give 2, not 0.2.
double spacing_of(long long extent, long long count) {
  return std::max(2.0, static_cast<double>(extent) / static_cast<double>(count));
}

std::string grey_source(std::string_view sz, std::string_view dur, const std::string& expr) {
  return "color=c=gray:" + std::string(sz) + ":" + std::string(dur) + ",format=gray,geq=lum='" + expr +
         "':cb=128:cr=128";
}

}  // namespace

// Of the Timer's modes, the two counters and the wall clock move. A missing mode reads as static
// text, and an unknown one counts as still too, in line with `_text_timecode_source`, which draws
// the typed text for it.
bool _pattern_is_animated(std::string_view pattern, const PatternOptions& opts) {
  if (pattern == PATTERN_TEXT_TIMECODE) {
    std::string mode = opt_str(opts, "text_mode", TEXT_MODE_STATIC);
    return mode == TEXT_MODE_COUNT_UP || mode == TEXT_MODE_COUNT_DOWN || mode == TEXT_MODE_REALTIME;
  }
  // The live preview shows this one as a still card; `_pattern_renders_animated` tells the render.
  if (pattern == PATTERN_MOVING) return false;
  return contains(MOVING_PATTERNS, pattern);
}

// The line's centre runs down and wraps at H, and rows closer to it than the thickness are lit:
// centre 120 and thickness 4 light rows 117 to 123. The expression uses no X, which is what lets
// `_fast_moving_source` evaluate it on a strip one pixel wide.
std::string _move_hline_source(std::string_view sz, std::string_view dur, long long, long long,
                               const PatternOptions& opts) {
  LineOpts lo = line_opts(opts, 4, false);
  return line_source(sz, dur, "lt(abs(Y-mod(T*" + f4(lo.speed) + "\\,H))\\," + d(lo.thickness) + ")", lo.rgb);
}

std::string _move_vline_source(std::string_view sz, std::string_view dur, long long, long long,
                               const PatternOptions& opts) {
  LineOpts lo = line_opts(opts, 4, false);
  return line_source(sz, dur, "lt(abs(X-mod(T*" + f4(lo.speed) + "\\,W))\\," + d(lo.thickness) + ")", lo.rgb);
}

// The spacing comes from the `height` argument, not from the filter's own H, so the caller has to
// pass the height that `sz` names.
std::string _move_hlines_multi_source(std::string_view sz, std::string_view dur, long long, long long height,
                                      const PatternOptions& opts) {
  LineOpts lo = line_opts(opts, 3, true);
  return line_source(sz, dur, multi_hit("Y", lo.speed, spacing_of(height, lo.count), lo.thickness), lo.rgb);
}

std::string _move_vlines_multi_source(std::string_view sz, std::string_view dur, long long width, long long,
                                      const PatternOptions& opts) {
  LineOpts lo = line_opts(opts, 3, true);
  return line_source(sz, dur, multi_hit("X", lo.speed, spacing_of(width, lo.count), lo.thickness), lo.rgb);
}

// The two conditions are 0 or 1 and their sum is tested against 0, so a crossing (sum 2) is lit
// like any other line pixel. Each direction has its own spacing: 1920x1080 with 5 lines gives
// cells of 384 by 216.
std::string _move_grid_source(std::string_view sz, std::string_view dur, long long width, long long height,
                              const PatternOptions& opts) {
  LineOpts lo = line_opts(opts, 3, true);
  std::string h_hit = multi_hit("Y", lo.speed, spacing_of(height, lo.count), lo.thickness);
  std::string v_hit = multi_hit("X", lo.speed, spacing_of(width, lo.count), lo.thickness);
  return line_source(sz, dur, "gt(" + h_hit + "+" + v_hit + "\\,0)", lo.rgb);
}

// Used by the full and the fast diagonal bars alike, so both draw the same widths. The default is
// a tenth of the shorter side, at least 8 (1920x1080 gives 108); a typed width is raised to at
// least 4.
static long long diag_bar_width(long long width, long long height, const PatternOptions& opts) {
  long long def = std::max<long long>(8, std::min(width, height) / 10);
  return std::max<long long>(4, opt_int(opts, "bar_width", def));
}

std::string _move_diag_bars_source(std::string_view sz, std::string_view dur, long long width,
                                   long long height, const PatternOptions& opts) {
  const double speed = read_speed(opts, 90.0);
  const long long bar_width = diag_bar_width(width, height, opts);
  const long long n = static_cast<long long>(DIAG_BAR_COLORS.size());
  const long long period = bar_width * n;
  // The index of the bar a pixel lies in. X+Y is equal along a diagonal, which slants the bars,
  // and subtracting T*speed moves them towards larger X+Y. With bars of 108 and speed 90, X+Y =
  // 250 lies in band 2 at T=0 and, as 160/108 rounds down to 1, in band 1 at T=1.
  const std::string band =
      "mod(floor(mod(X+Y-T*" + f4(speed) + "\\," + d(period) + ")/" + d(bar_width) + ")\\," + d(n) + ")";
  auto chan_expr = [&](std::size_t idx) {
    // The chain of conditions is built from the inside out: the last colour is the innermost
    // fallback, and each earlier one is wrapped around it, so the finished text tests band 0
    // first. The colour table must hold at least one entry.
    std::string e = d(_hex_to_rgb(DIAG_BAR_COLORS[static_cast<std::size_t>(n - 1)])[idx]);
    for (long long i = n - 2; i >= 0; --i)
      e = "if(lt(" + band + "\\," + d(i + 1) + ")\\," +
          d(_hex_to_rgb(DIAG_BAR_COLORS[static_cast<std::size_t>(i)])[idx]) + "\\," + e + ")";
    return e;
  };
  return "color=c=black:" + std::string(sz) + ":" + std::string(dur) + ",format=rgb24,geq=r='" +
         chan_expr(0) + "':g='" + chan_expr(1) + "':b='" + chan_expr(2) + "'";
}

std::optional<std::string> _fast_moving_source(std::string_view pattern, long long width, long long height,
                                               double fps, double duration, const PatternOptions& opts) {
  const std::string dur = "d=" + f6(std::max(0.04, duration));
  const std::string full = ",scale=" + d(width) + ":" + d(height) + ":flags=neighbor";
  const std::string rows = _lavfi_size_rate(1, height, fps);
  const std::string cols = _lavfi_size_rate(width, 1, fps);
  if (pattern == PATTERN_MOVE_HLINE) return _move_hline_source(rows, dur, 1, height, opts) + full;
  if (pattern == PATTERN_MOVE_VLINE) return _move_vline_source(cols, dur, width, 1, opts) + full;
  if (pattern == PATTERN_MOVE_HLINES_MULTI)
    return _move_hlines_multi_source(rows, dur, 1, height, opts) + full;
  if (pattern == PATTERN_MOVE_VLINES_MULTI)
    return _move_vlines_multi_source(cols, dur, width, 1, opts) + full;
  if (pattern == PATTERN_MOVE_GRID) {
    // Two masks, lit where either set has a line, then one colour table for the three channels. Each
    // mask is its one column or row placed in the middle of the frame and copied out to the edges
    // (fillborders takes at most half the frame on a side), the colour table works on the RGBA the
    // encoders mostly take: the same frames as scaling the strips up and colouring RGB24, with a
    // third of the work per frame.
    LineOpts lo = line_opts(opts, 3, true);
    const std::string size = d(width) + ":" + d(height);
    // The strip lands at x0 (or y0), and the borders on both sides plus the strip itself must add
    // up to the full size: a width of 1920 gives 960 on the left, 959 on the right and the one
    // column between them.
    const long long x0 = width / 2, y0 = height / 2;
    auto mask = [&](const std::string& sz, const std::string& hit, const std::string& spread, const char* label) {
      return "color=c=black:" + sz + ":" + dur + ",format=gray,geq=lum='255*" + hit + "'," + spread + "[" + label +
             "]";
    };
    std::string h = mask(rows, multi_hit("Y", lo.speed, spacing_of(height, lo.count), lo.thickness),
                         "pad=" + size + ":" + d(x0) + ":0,fillborders=left=" + d(x0) + ":right=" +
                             d(width - 1 - x0) + ":mode=smear",
                         "gridh");
    std::string v = mask(cols, multi_hit("X", lo.speed, spacing_of(width, lo.count), lo.thickness),
                         "pad=" + size + ":0:" + d(y0) + ",fillborders=top=" + d(y0) + ":bottom=" +
                             d(height - 1 - y0) + ":mode=smear",
                         "gridv");
    // The masks hold 0 or 255 and the lighten blend keeps the larger value, so any non-zero `val`
    // means that at least one set has a line there.
    auto lut = [&](std::size_t i) { return "if(val\\," + d(lo.rgb[i]) + "\\,24)"; };
    return h + ";" + v + ";[gridh][gridv]blend=all_mode=lighten,format=rgba,lutrgb=r='" + lut(0) + "':g='" +
           lut(1) + "':b='" + lut(2) + "'";
  }
  if (pattern == PATTERN_MOVE_DIAG_BARS) {
    const double speed = read_speed(opts, 90.0);
    const long long bar_width = diag_bar_width(width, height, opts);
    const long long period = bar_width * static_cast<long long>(DIAG_BAR_COLORS.size());
    // The still is built by the ordinary builder with speed 0, which takes the time out of its
    // expression, and with the bar width already worked out above.
    PatternOptions still{{"speed", 0}, {"bar_width", bar_width}};
    const double one_frame = 1.0 / std::max(1.0, fps);
    // The still is one period wider than the frame, because the crop offset below reaches as far
    // as `period` and the window must still fit inside.
    std::string source = _move_diag_bars_source(_lavfi_size_rate(width + period, height, fps),
                                                "d=" + f6(std::max(0.04, one_frame)), width, height, still);
    // The loop filter counts repeats after the first pass, hence `frames - 1` for `frames`
    // pictures in all.
    const long long frames = animated_frames_total(fps, duration);  // the pattern is always animated
    // Frame at time t shows the still from x = period - (t * speed mod period), whole part.
    return source + ",trim=end_frame=1,loop=loop=" + d(frames - 1) + ":size=1:start=0,crop=w=" + d(width) +
           ":h=" + d(height) + ":x='floor(" + d(period) + "-mod(t*" + f4(speed) + "\\," + d(period) +
           "))':y=0";
  }
  return std::nullopt;
}

// Three dark strips, each 4% of the width, stand side by side on mid grey: 12, 16 and 20. At a
// width of 1920 they cover columns 807 to 883, 884 to 959 and 960 to 1036.
std::string _pluge_source(std::string_view sz, std::string_view dur) {
  return grey_source(
      sz, dur,
      "if(lt(X\\,W*0.42)\\,128\\,if(lt(X\\,W*0.46)\\,12\\,if(lt(X\\,W*0.50)\\,16\\,if(lt(X\\,W*0."
      "54)\\,20\\,128))))");
}

std::string _multiburst_source(std::string_view sz, std::string_view dur) {
  const long long n = static_cast<long long>(MULTIBURST_CYCLES.size());
  // Each burst has a flat grey segment on its left, and one more closes the row, so n bursts need
  // 2n+1 equal segments. Burst i fills segment 2i+1, counted from 0.
  const long long segs = 2 * n + 1;
  std::string expr = "128";
  for (long long i = n - 1; i >= 0; --i) {
    const long long s = 2 * i + 1;
    const long long c = MULTIBURST_CYCLES[static_cast<std::size_t>(i)];
    const double x0 = static_cast<double>(s) / static_cast<double>(segs);
    const double x1 = static_cast<double>(s + 1) / static_cast<double>(segs);
    // The bracket runs from 0 to 1 across the segment, so a burst holds exactly `c` cycles
    // whatever the frame width, and starts at the cosine's peak of 255.
    std::string phase = "2*PI*" + d(c) + "*(X*" + d(segs) + "/W-" + d(s) + ")";
    // The product of the two comparisons is a logical and. The right edge is excluded, so
    // neighbouring segments do not share a column.
    std::string hit = "gte(X\\,W*" + f6(x0) + ")*lt(X\\,W*" + f6(x1) + ")";
    expr = "if(" + hit + "\\,128+127*cos(" + phase + ")\\," + expr + ")";
  }
  return grey_source(sz, dur, expr);
}

}  // namespace qorgenerator
