#include "qorgenerator/preview/preview_render.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "raster/text.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

using raster::Rgba;

constexpr double kPi = 3.14159265358979323846;
// Glyphs above this size are drawn at it: a larger one would only hold off-frame pixels and
// could cost gigabytes to rasterise.
constexpr int kMaxFontPx = 8192;

const PatternOptions& object_or_empty(const PatternOptions& opts) {
  static const PatternOptions empty = PatternOptions::object();
  return (opts.is_object() && !opts.empty()) ? opts : empty;
}

Rgba grey(int v) {
  auto c = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  return {c, c, c, 255};
}

Rgba rgb(int r, int g, int b) {
  return {static_cast<std::uint8_t>(std::clamp(r, 0, 255)), static_cast<std::uint8_t>(std::clamp(g, 0, 255)),
          static_cast<std::uint8_t>(std::clamp(b, 0, 255)), 255};
}

Rgba rgb(const std::array<int, 3>& c) {
  return rgb(c[0], c[1], c[2]);
}

int round_even(double v) {
  return static_cast<int>(std::clamp<long long>(text::round_half_even_to_int(v), -1000000, 1000000));
}

// Upper bound first, then the lower, so a value that is not a number ends at the upper one.
double clamp_hi_lo(double v, double lo, double hi) {
  double x = (v < hi) ? v : hi;
  return (x > lo) ? x : lo;
}

// Only finite corners reach the rasteriser.
void rect(raster::Draw& d, double x0, double y0, double x1, double y1, Rgba c) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  d.rectangle(x0, y0, x1, y1, c, std::nullopt);
}

void column(raster::Draw& d, int x, int height, Rgba c) {
  d.line(x, 0, x, height, c);
}

// The encoder's arithmetic, so a preview that evaluates a render expression gets its pixels.
double enc_mod(double a, double b) {
  return a - std::floor(a / b) * b;
}

// A number exactly as the render command prints it ("%.4f") and the encoder reads it back.
double as_printed4(double v) {
  return text::parse_float(fmt_f4(v)).value_or(v);
}

std::shared_ptr<raster::Font> load_font(const std::optional<std::string>& path, double size,
                                        raster::Advances advances = raster::Advances::Unhinted) {
  std::optional<LoadedFont> f = _pil_font(path, std::min<double>(size, kMaxFontPx));
  if (!f) return nullptr;
  auto font = raster::Font::from_file(f->path, f->size, advances);
  return (font && font->has_face()) ? font : nullptr;
}

std::shared_ptr<raster::Font> builtin_font() {
  return raster::Font::system_default(11);
}

// ----- colour bars -----

// The bars are laid out as the encoder's bar sources lay them out for the clip's 4:2:0 frames: every
// band starts and spans on whole chroma samples (two pixels), the last one of a row takes what is left.
constexpr int kChromaStep = 2;

// Up to the next whole chroma sample (a negative size rounds as the sources' bit mask does).
int chroma_align(int v) {
  return (v + kChromaStep - 1) & ~(kChromaStep - 1);
}

// A band `bw` x `bh` from (x, y), cut to the picture as the sources cut their bars: a band past the
// right or bottom edge lands on the last column or row, and a band cut to no height still paints its
// first row (which shows only in pictures a few pixels tall).
void bar(raster::Draw& d, int w, int h, int x, int y, int bw, int bh, Rgba c) {
  x = std::min(x, w - 1);
  y = std::min(y, h - 1);
  bw = std::max(std::min(bw, w - x), 0);
  bh = std::max(std::min(bh, h - y), 1);
  if (bw > 0) d.fill_box(x, y, x + bw - 1, y + bh - 1, c);
}

void draw_smpte(raster::Draw& d, int w, int h) {
  static const std::array<Rgba, 7> bars{rgb(191, 191, 191), rgb(191, 191, 0), rgb(0, 191, 191),
                                        rgb(0, 191, 0),     rgb(191, 0, 191), rgb(191, 0, 0),
                                        rgb(0, 0, 191)};
  static const std::array<Rgba, 7> middle{rgb(0, 0, 191),   rgb(0, 0, 0), rgb(191, 0, 191),  rgb(0, 0, 0),
                                          rgb(0, 191, 191), rgb(0, 0, 0), rgb(191, 191, 191)};
  const Rgba black = rgb(0, 0, 0);
  const int r_w = chroma_align((w + 6) / 7);
  const int r_h = chroma_align(h * 2 / 3);
  const int w_h = chroma_align(h * 3 / 4 - r_h);
  const int p_w = chroma_align(r_w * 5 / 4);
  const int p_h = h - w_h - r_h;
  int x = 0;
  for (std::size_t i = 0; i < 7; ++i, x += r_w) {
    bar(d, w, h, x, 0, r_w, r_h, bars[i]);
    bar(d, w, h, x, r_h, r_w, w_h, middle[i]);
  }
  const int y = r_h + w_h;
  x = 0;
  for (const Rgba c : {rgb(0, 61, 103), rgb(255, 255, 255), rgb(62, 0, 118)}) {
    bar(d, w, h, x, y, p_w, p_h, c);
    x += p_w;
  }
  int run = chroma_align(5 * r_w - x);
  bar(d, w, h, x, y, run, p_h, black);
  x += run;
  // Below, at and above black: the first and third narrow patches (the first shows as black here).
  run = chroma_align(r_w / 3);
  for (const Rgba c : {black, black, rgb(9, 9, 9)}) {
    bar(d, w, h, x, y, run, p_h, c);
    x += run;
  }
  bar(d, w, h, x, y, w - x, p_h, black);
}

void draw_ebu(raster::Draw& d, int w, int h, bool full) {
  const int v = full ? 255 : 191;
  const std::array<Rgba, 8> colors{rgb(255, 255, 255), rgb(v, v, 0), rgb(0, v, v), rgb(0, v, 0),
                                   rgb(v, 0, v),       rgb(v, 0, 0), rgb(0, 0, v), rgb(0, 0, 0)};
  const double bw = w / 8.0;
  for (int i = 0; i < 8; ++i)
    rect(d, i * bw, 0, (i + 1) * bw, h, colors[static_cast<std::size_t>(i)]);
}

// The encoder's HD bars are made in BT.709 Y'CbCr, which the clip is tagged with and decoded in: each
// colour here is its Y'CbCr value read back through BT.709 (75 % yellow is 191, 191, 0).
void draw_hd_bars(raster::Draw& d, int w, int h) {
  static const std::array<Rgba, 7> bars{rgb(191, 191, 191), rgb(191, 191, 0), rgb(0, 191, 190),
                                        rgb(0, 191, 0),     rgb(191, 0, 192), rgb(191, 0, 1),
                                        rgb(0, 0, 191)};
  const Rgba grey40 = rgb(102, 102, 102), grey15 = rgb(38, 38, 38);
  const int d_w = chroma_align(w / 8);
  int r_h = chroma_align(h * 7 / 12);
  int x = 0;
  bar(d, w, h, x, 0, d_w, r_h, grey40);
  x += d_w;
  int r_w = chroma_align((w + 3) / 4 * 3 / 7);
  for (std::size_t i = 0; i < 7; ++i, x += r_w)
    bar(d, w, h, x, 0, r_w, r_h, bars[i]);
  bar(d, w, h, x, 0, w - x, r_h, grey40);

  int y = r_h;
  r_h = chroma_align(h / 12);
  bar(d, w, h, 0, y, d_w, r_h, rgb(0, 254, 255));
  x = d_w;
  bar(d, w, h, x, y, r_w, r_h, rgb(0, 58, 107));
  x += r_w;
  const int ramp = r_w * 6;
  bar(d, w, h, x, y, ramp, r_h, bars[0]);
  x += ramp;
  const int l_w = x;
  bar(d, w, h, x, y, w - x, r_h, rgb(1, 0, 255));

  y += r_h;
  bar(d, w, h, 0, y, d_w, r_h, rgb(254, 255, 0));
  x = d_w;
  bar(d, w, h, x, y, r_w, r_h, rgb(67, 13, 123));
  x += r_w;
  // The ramp climbs in steps of one chroma sample through the video-range luma 0..255, which shows
  // as black up to 16 and white from 235.
  for (int i = 0; i < ramp; i += kChromaStep, x += kChromaStep) {
    const int luma = i * 255 / ramp;
    bar(d, w, h, x, y, kChromaStep, r_h, grey(std::clamp(round_even((luma - 16) * 255.0 / 219.0), 0, 255)));
  }
  bar(d, w, h, x, y, w - x, r_h, rgb(255, 1, 0));

  y += r_h;
  const int rest = h - y;
  bar(d, w, h, 0, y, d_w, rest, grey15);
  x = d_w;
  const std::pair<int, Rgba> patches[] = {{chroma_align(r_w * 3 / 2), grey(0)},
                                          {chroma_align(r_w * 2), grey(255)},
                                          {chroma_align(r_w * 5 / 6), grey(0)}};
  for (const auto& [run, c] : patches) {
    bar(d, w, h, x, y, run, rest, c);
    x += run;
  }
  const int narrow = chroma_align(r_w / 3);
  for (const Rgba c : {grey(0), grey(0), grey(5), grey(0), grey(10)}) {
    bar(d, w, h, x, y, narrow, rest, c);
    x += narrow;
  }
  bar(d, w, h, x, y, l_w - x, rest, grey(0));
  bar(d, w, h, l_w, y, w - l_w, rest, grey15);
}

// ----- moving lines and grid -----
//
// The render lights a pixel from a per-pixel test in one coordinate; evaluating that test for
// each row (or column) with the numbers as the command prints them gives the render's pixels.

struct LineParams {
  double speed;
  long long thickness;
  long long count;
  Rgba color;
};

LineParams read_lines(const PatternOptions& o, long long def_thickness, bool with_count) {
  LineParams p{};
  p.speed = opt_float(o, "speed", 120.0);
  p.thickness = std::max<long long>(1, opt_int(o, "thickness", def_thickness));
  p.count = with_count ? std::max<long long>(1, opt_int(o, "count", 5)) : 5;
  // The render's colour rule: read as the colour field reads it, white lines for an unreadable colour.
  p.color = rgb(colour_field_rgb(opt_str(o, "color", "#00e676"), "#ffffff"));
  return p;
}

// Lit indices 0..extent-1 of a single sweep: |i - p| < thickness with p = (t * speed) mod extent.
std::vector<bool> sweep_hits(int extent, double t, const LineParams& p) {
  std::vector<bool> lit(static_cast<std::size_t>(extent), false);
  const double pos = enc_mod(t * as_printed4(p.speed), extent);
  for (int i = 0; i < extent; ++i)
    lit[static_cast<std::size_t>(i)] = std::fabs(i - pos) < static_cast<double>(p.thickness);
  return lit;
}

// Lit indices of an evenly spaced set: (i - t * speed) mod spacing < thickness.
std::vector<bool> set_hits(int extent, double t, const LineParams& p) {
  std::vector<bool> lit(static_cast<std::size_t>(extent), false);
  const double spacing =
      as_printed4(std::max(2.0, static_cast<double>(extent) / static_cast<double>(p.count)));
  const double shift = t * as_printed4(p.speed);
  for (int i = 0; i < extent; ++i)
    lit[static_cast<std::size_t>(i)] = enc_mod(i - shift, spacing) < static_cast<double>(p.thickness);
  return lit;
}

// Calls `fill(first, last)` for every run of lit indices.
template <class Fill>
void for_each_run(const std::vector<bool>& lit, Fill&& fill) {
  for (std::size_t i = 0; i < lit.size();) {
    if (!lit[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end + 1 < lit.size() && lit[end + 1])
      ++end;
    fill(static_cast<int>(i), static_cast<int>(end));
    i = end + 1;
  }
}

void fill_rows(raster::Draw& d, int w, const std::vector<bool>& lit, Rgba c) {
  for_each_run(lit, [&](int y0, int y1) { d.fill_box(0, y0, w - 1, y1, c); });
}

void fill_columns(raster::Draw& d, int h, const std::vector<bool>& lit, Rgba c) {
  for_each_run(lit, [&](int x0, int x1) { d.fill_box(x0, 0, x1, h - 1, c); });
}

void draw_lines(raster::Draw& d, std::string_view pattern, int w, int h, double t, const PatternOptions& o) {
  const bool single = pattern == PATTERN_MOVE_HLINE || pattern == PATTERN_MOVE_VLINE;
  LineParams p = read_lines(o, single ? 4 : 3, !single);
  d.fill_box(0, 0, w - 1, h - 1, grey(24));
  if (pattern == PATTERN_MOVE_HLINE) {
    fill_rows(d, w, sweep_hits(h, t, p), p.color);
  } else if (pattern == PATTERN_MOVE_VLINE) {
    fill_columns(d, h, sweep_hits(w, t, p), p.color);
  } else if (pattern == PATTERN_MOVE_HLINES_MULTI) {
    fill_rows(d, w, set_hits(h, t, p), p.color);
  } else if (pattern == PATTERN_MOVE_VLINES_MULTI) {
    fill_columns(d, h, set_hits(w, t, p), p.color);
  } else {
    fill_rows(d, w, set_hits(h, t, p), p.color);
    fill_columns(d, h, set_hits(w, t, p), p.color);
  }
}

// ----- diagonal bars -----
//
// The render's colour depends on X + Y only: one colour per value of X + Y, evaluated with the
// render's own band expression, and every row is a window into that list.

void draw_diag_bars(raster::Image& img, int w, int h, double t, const PatternOptions& o) {
  const double speed = opt_float(o, "speed", 90.0);
  const long long def_bw = std::max<long long>(8, std::min(w, h) / 10);
  const long long bar_width = std::max<long long>(4, opt_int(o, "bar_width", def_bw));
  const long long n = static_cast<long long>(DIAG_BAR_COLORS.size());
  const double period = static_cast<double>(bar_width * n);
  const double shift = t * as_printed4(speed);
  if (!std::isfinite(shift))
    throw std::invalid_argument("cannot place the bars at a time or speed that is not a finite number");
  std::array<Rgba, DIAG_BAR_COLORS.size()> colors{};
  for (std::size_t i = 0; i < colors.size(); ++i)
    colors[i] = rgb(_hex_to_rgb(DIAG_BAR_COLORS[i]));
  std::vector<std::uint8_t> line(static_cast<std::size_t>(w + h) * 4);
  for (int sum = 0; sum < w + h; ++sum) {
    const double band = enc_mod(std::floor(enc_mod(sum - shift, period) / static_cast<double>(bar_width)),
                                static_cast<double>(n));
    const Rgba c = colors[static_cast<std::size_t>(std::clamp<double>(band, 0, static_cast<double>(n - 1)))];
    std::uint8_t* px = line.data() + static_cast<std::size_t>(sum) * 4;
    px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = 255;
  }
  for (int y = 0; y < h; ++y)
    std::copy_n(line.data() + static_cast<std::size_t>(y) * 4, static_cast<std::size_t>(w) * 4,
                img.pixel(0, y));
}

// ----- grey charts -----

void draw_multiburst(raster::Draw& d, int w, int h) {
  d.fill_box(0, 0, w - 1, h - 1, grey(128));
  const int n = static_cast<int>(MULTIBURST_CYCLES.size());
  const int segs = 2 * n + 1;
  const double seg_w = static_cast<double>(w) / segs;
  for (int i = 0; i < n; ++i) {
    const double cyc = MULTIBURST_CYCLES[static_cast<std::size_t>(i)];
    const double x0 = (2 * i + 1) * seg_w;
    const int last = std::min(static_cast<int>(x0 + seg_w), w - 1);
    for (int xi = static_cast<int>(x0); xi <= last; ++xi) {
      double u = (xi - x0) / seg_w;
      int level = std::clamp(round_even(128 + 127 * std::cos(2 * kPi * cyc * u)), 0, 255);
      column(d, xi, h, grey(level));
    }
  }
}

void draw_step_wedge(raster::Draw& d, int w, int h, const PatternOptions& o) {
  long long steps = opt_int(o, "steps", 10);
  steps = std::max<long long>(2, std::min<long long>(100, steps));
  const double sw = static_cast<double>(w) / static_cast<double>(steps);
  for (long long i = 0; i < steps; ++i) {
    int v = round_even(255.0 * static_cast<double>(i) / static_cast<double>(steps - 1));
    rect(d, static_cast<double>(i) * sw, 0, static_cast<double>(i + 1) * sw, h, grey(v));
  }
}

void draw_gradient(raster::Draw& d, int w, int h) {
  for (int x = 0; x < w; ++x)
    column(d, x, h, grey(round_even(255.0 * x / std::max(1, w - 1))));
}

void draw_pluge(raster::Draw& d, int w, int h) {
  d.fill_box(0, 0, w - 1, h - 1, grey(128));
  rect(d, w * 0.42, 0, w * 0.46, h, grey(12));
  rect(d, w * 0.46, 0, w * 0.50, h, grey(16));
  rect(d, w * 0.50, 0, w * 0.54, h, grey(20));
}

// The render's grid: a column is on a line when X lies less than `thickness` past a multiple
// of the pitch (so the left and top edges carry a line), likewise a row; the rest is black.
void draw_crosshatch(raster::Draw& d, int w, int h, const PatternOptions& o) {
  const long long hcount = std::max<long long>(1, opt_int(o, "hcount", 6));
  const long long vcount = std::max<long long>(1, opt_int(o, "vcount", 8));
  const long long thickness = std::max<long long>(1, opt_int(o, "thickness", 2));
  const Rgba color = rgb(colour_field_rgb(opt_str(o, "color", "#ffffff"), "#ffffff"));
  const double vspace = as_printed4(std::max(2.0, static_cast<double>(w) / static_cast<double>(vcount + 1)));
  const double hspace = as_printed4(std::max(2.0, static_cast<double>(h) / static_cast<double>(hcount + 1)));
  std::vector<bool> cols(static_cast<std::size_t>(w)), rows(static_cast<std::size_t>(h));
  for (int x = 0; x < w; ++x)
    cols[static_cast<std::size_t>(x)] = enc_mod(x, vspace) < static_cast<double>(thickness);
  for (int y = 0; y < h; ++y)
    rows[static_cast<std::size_t>(y)] = enc_mod(y, hspace) < static_cast<double>(thickness);
  fill_columns(d, h, cols, color);
  fill_rows(d, w, rows, color);
}

// ----- Timer card -----

std::string wall_clock_text(std::string_view fmt, std::optional<std::time_t> clock) {
  const std::string layout(wall_clock_layout(fmt));
  std::time_t now = clock.value_or(std::time(nullptr));
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, layout.c_str(), &local);
  return std::string(buf, n);
}

}  // namespace

double preview_frame_seconds(double frame_index, double fps) {
  // As ffmpeg times a frame: its number times the time base, 1 / the exact rate, as a double.
  if (const std::optional<FpsKey> key = fps_key_from_value(fps)) {
    const FrameRate& rate = frame_rate(*key);
    return frame_index * (static_cast<double>(rate.exact_den) / static_cast<double>(rate.exact_num));
  }
  return frame_index * (1.0 / (fps > 1 ? fps : 1.0));
}

std::string timer_preview_text(double frame_index, double fps, const PatternOptions& opts,
                               std::optional<std::time_t> clock) {
  const PatternOptions& o = object_or_empty(opts);
  const double t = preview_frame_seconds(frame_index, fps);
  const std::string mode = opt_str(o, "text_mode", TEXT_MODE_STATIC);
  const std::string text = opt_str(o, "text", "QOR GENERATOR");
  double duration_hint = opt_float(o, "duration", 10.0);
  duration_hint = duration_hint > 0.1 ? duration_hint : 0.1;
  const std::string fmt = opt_str(o, "tc_format", TC_FORMAT_HMSF);
  const std::string unit = opt_str(o, "time_unit", TIME_UNIT_SECONDS);
  const long long fps_round = timer_fps_round(fps);
  auto seconds_of = [&](std::string_view key, double def) {
    auto it = o.find(std::string(key));
    return it == o.end() ? _time_unit_to_seconds(def, unit) : _time_unit_to_seconds(*it, unit);
  };
  if (mode == TEXT_MODE_COUNT_DOWN) {
    double start = seconds_of("countdown_start", duration_hint);
    double stop = std::min(start, seconds_of("countdown_stop", 0.0));
    return _format_timer_value(std::max(stop, start - t), fmt, fps_round);
  }
  if (mode == TEXT_MODE_COUNT_UP) {
    double stop = seconds_of("countup_stop", duration_hint);
    return _format_timer_value(std::min(t, stop), fmt, fps_round);
  }
  if (mode == TEXT_MODE_REALTIME) return wall_clock_text(fmt, clock);
  return text;
}

namespace {

// The card's board: its background colour blended over a grey checkerboard by its opacity.
void draw_timer_board(raster::Draw& d, int w, int h, const PatternOptions& o) {
  // The colours as the clip's source reads them ("#rgb" and the names included), so both draw one colour.
  const std::string bg_color = safe_filter_color(o, "bg_color", "#000000");
  const double bg_alpha = clamp_hi_lo(opt_float(o, "bg_alpha", 100.0), 0.0, 100.0) / 100.0;
  const std::array<int, 3> bg_rgb = _hex_to_rgb(bg_color);
  const int sq = std::max(6, static_cast<int>(std::min(w, h) * 0.02));
  auto blend = [&](int g) { return rgb(background_blend({g, g, g}, bg_rgb, bg_alpha)); };
  const Rgba c1 = blend(160);
  const Rgba c2 = blend(100);
  for (int cy = 0; cy < h; cy += sq)
    for (int cx = 0; cx < w; cx += sq)
      d.fill_box(cx, cy, std::min(cx + sq - 1, w - 1), std::min(cy + sq - 1, h - 1),
                 ((cx / sq + cy / sq) % 2 == 0) ? c1 : c2);
}

// The card's text, which the clip draws over the logo.
void draw_timer_text(raster::Image& img, int w, int h, double frame_index, double fps, const PatternOptions& o,
                     std::optional<std::time_t> clock) {
  const std::string color_text = safe_filter_color(o, "text_color", "#ffffff");
  const double size_pct = clamp_hi_lo(opt_float(o, "text_size_pct", 8.0), 1.0, 500.0);
  const double fx = clamp_hi_lo(opt_float(o, "pos_x", 0.5), 0.0, 1.0);
  const double fy = clamp_hi_lo(opt_float(o, "pos_y", 0.5), 0.0, 1.0);

  const long long fontsize =
      std::max<long long>(8, static_cast<long long>(std::trunc(static_cast<double>(h) * size_pct / 100.0)));

  const std::string shown = timer_preview_text(frame_index, fps, o, clock);

  std::optional<std::string> font_path;
  if (auto it = o.find("font_path"); it != o.end() && it->is_string() && !it->get<std::string>().empty())
    font_path = it->get<std::string>();
  std::shared_ptr<raster::Font> font = load_font(font_path, static_cast<double>(fontsize));
  const long long tc_thickness = std::max<long long>(0, opt_int(o, "tc_thickness", 2));
  const Rgba color = preview_color(color_text);
  const bool own_font = font != nullptr;
  if (!font) font = builtin_font();
  raster::TextBox tb = font->bbox(shown);
  const double tw = tb.right - tb.left;
  const double th = tb.bottom - tb.top;
  const double tx = w * fx - tw / 2.0 - tb.left;
  const double ty = h * fy - th / 2.0 - tb.top;
  const int stroke =
      (own_font && tc_thickness > 0) ? static_cast<int>(std::min<long long>(tc_thickness, 1000)) : 0;
  font->draw(img, tx, ty, shown, color, stroke, Rgba{0, 0, 0, 255});
}

// ----- Align grid -----

// The grid with its labels, as the last call made it: a still pattern is drawn again for every
// redraw of the page (an option of an overlay, the logo dragged), and its labels alone cost tens of
// milliseconds at 1920 x 1080. What the picture depends on is the frame size, the resolved geometry
// and the labels' font; pictures above kMaxCachedGridPixels are not kept.
constexpr long long kMaxCachedGridPixels = 3840LL * 2160LL;

struct GridPictureKey {
  int w = 0, h = 0;
  AlignGridGeometry g;
  std::optional<std::string> font;
  bool operator==(const GridPictureKey& o) const {
    return w == o.w && h == o.h && g.rows == o.g.rows && g.cols == o.g.cols && g.group == o.g.group &&
           g.checker_n == o.g.checker_n && g.cell_w == o.g.cell_w && g.cell_h == o.g.cell_h && font == o.font;
  }
};

std::mutex grid_picture_lock;
std::optional<GridPictureKey> grid_picture_key;     // guarded by grid_picture_lock
std::shared_ptr<const raster::Image> grid_picture;  // guarded by grid_picture_lock

raster::Image make_align_grid(int w, int h, const PatternOptions& o, const AlignGridGeometry& g) {
  // The clip's own frame, value for value: cells, checkers and lines as its filter gives them.
  raster::Image frame = _color_grid_frame_image(w, h, o);
  // Tiles narrower than the smallest label font (10 px) get labels that overlap into an
  // unreadable smear, and making tens of thousands of them would stall the window: skip them.
  if (static_cast<double>(g.group) * std::min(g.cell_w, g.cell_h) < 10.0) return frame;
  try {
    raster::Image labels = _color_grid_labels_image(w, h, o);
    raster::alpha_composite(frame, labels, 0, 0);
  } catch (const std::exception&) {
    // The grid stands without its labels.
  }
  return frame;
}

void draw_align_grid(raster::Image& img, int w, int h, const PatternOptions& o) {
  const AlignGridGeometry g = _color_grid_resolve(w, h, o);
  GridPictureKey key{w, h, g, _default_font_path()};
  std::shared_ptr<const raster::Image> picture;
  {
    std::lock_guard<std::mutex> hold(grid_picture_lock);
    if (grid_picture_key && *grid_picture_key == key) picture = grid_picture;
  }
  if (!picture) {
    picture = std::make_shared<const raster::Image>(make_align_grid(w, h, o, g));
    if (static_cast<long long>(w) * h <= kMaxCachedGridPixels) {
      std::lock_guard<std::mutex> hold(grid_picture_lock);
      grid_picture_key = std::move(key);
      grid_picture = picture;
    }
  }
  // Copied into the picture's own pixels, which the caller's drawing keeps pointing at.
  std::copy(picture->rgba.begin(), picture->rgba.end(), img.rgba.begin());
}

// ----- overlays -----

void draw_overlays(raster::Draw& d, int w, int h, const PatternOptions& o) {
  if (opt_truth(o, "circle", false)) {
    const Rgba ccolor = rgb(colour_field_rgb(opt_str(o, "circle_color", "#00e676"), "#ffffff"));
    const int cthick = static_cast<int>(std::clamp<long long>(opt_int(o, "circle_thickness", 2), 1, 100000));
    const double r = h / 2.0;
    const double cy = h / 2.0;
    const double cx0 = w / 2.0;
    const double step = 2 * r;
    const long long k_min = static_cast<long long>(std::floor((-r - cx0) / step)) - 1;
    const long long k_max = static_cast<long long>(std::ceil((w + r - cx0) / step)) + 1;
    for (long long k = k_min; k <= k_max; ++k) {
      const double cx = cx0 + static_cast<double>(k) * step;
      if (cx + r <= 0 || cx - r >= w) continue;
      d.ellipse(cx - r, cy - r, cx + r, cy + r, std::nullopt, ccolor, cthick);
    }
  }
  if (opt_truth(o, "outline", false)) {
    const Rgba ocolor = rgb(colour_field_rgb(opt_str(o, "outline_color", "#ff3b5c"), "#ffffff"));
    const long long othick = std::clamp<long long>(opt_int(o, "outline_thickness", 3), 1, 100000);
    // The ring grows inward from the frame's own edge, so it covers the columns and rows the
    // render's outline covers (0 to thickness - 1 from each side).
    d.rectangle(0, 0, w - 1, h - 1, std::nullopt, ocolor, static_cast<int>(othick));
  }
}

int side(double v, const char* what) {
  std::optional<long long> t = text::trunc_to_int(v);
  if (!t) throw std::invalid_argument(std::string("invalid preview ") + what);
  long long s = std::max<long long>(2, *t);
  if (s > PREVIEW_MAX_SIDE)
    throw std::invalid_argument(std::string("preview ") + what + " above " +
                                std::to_string(PREVIEW_MAX_SIDE));
  return static_cast<int>(s);
}

}  // namespace

raster::Rgba preview_color(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto fail = [&]() { return std::invalid_argument("unknown color specifier: " + py_repr(text)); };
  if (!text.empty() && text[0] == '#') {
    std::string_view h = text.substr(1);
    for (char c : h)
      if (hex(c) < 0) throw fail();
    if (h.size() == 3) return rgb(hex(h[0]) * 17, hex(h[1]) * 17, hex(h[2]) * 17);
    if (h.size() == 6 || h.size() == 8)
      return rgb(hex(h[0]) * 16 + hex(h[1]), hex(h[2]) * 16 + hex(h[3]), hex(h[4]) * 16 + hex(h[5]));
    throw fail();
  }
  struct Named {
    std::string_view name;
    int r, g, b;
  };
  static constexpr Named names[] = {
      {"black", 0, 0, 0},      {"white", 255, 255, 255},  {"red", 255, 0, 0},       {"lime", 0, 255, 0},
      {"green", 0, 128, 0},    {"blue", 0, 0, 255},       {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255},
      {"aqua", 0, 255, 255},   {"magenta", 255, 0, 255},  {"fuchsia", 255, 0, 255}, {"gray", 128, 128, 128},
      {"grey", 128, 128, 128}, {"silver", 192, 192, 192}, {"orange", 255, 165, 0},  {"purple", 128, 0, 128},
      {"pink", 255, 192, 203}, {"navy", 0, 0, 128},       {"teal", 0, 128, 128},    {"maroon", 128, 0, 0},
      {"olive", 128, 128, 0}};
  std::string lower;
  for (char c : text)
    if (c != ' ') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Named& n : names)
    if (lower == n.name) return rgb(n.r, n.g, n.b);
  throw fail();
}

void _draw_preview_unavailable(raster::Draw& d, int width, int height, std::string_view title) {
  d.fill_box(0, 0, width - 1, height - 1, rgb(0x1c, 0x1c, 0x22));
  raster::Image& img = d.image();
  const int title_size = std::max(12, static_cast<int>(std::min(width, height) * 0.035));
  std::shared_ptr<raster::Font> tf = load_font(std::nullopt, title_size);
  if (!tf) tf = builtin_font();
  raster::TextBox tb = tf->bbox(title);
  tf->draw(img, (width - (tb.right - tb.left)) / 2.0, height * 0.42, title, rgb(0x88, 0x88, 0x88));
  const std::string hint =
      "Preview not available for this pattern \u2014 use\n\u26a1 Accurate preview to see the real thing.";
  const int hint_size = std::max(10, static_cast<int>(title_size * 0.7));
  std::shared_ptr<raster::Font> hf = load_font(std::nullopt, hint_size);
  if (!hf) hf = builtin_font();
  raster::TextBox hb = hf->multiline_bbox(hint, raster::TextAlign::Center);
  hf->draw_multiline(img, (width - (hb.right - hb.left)) / 2.0, height * 0.52, hint, rgb(0x5a, 0x5a, 0x5a),
                     raster::TextAlign::Center);
}

raster::Image _draw_name_resolution_label(const raster::Image& img, std::string_view pattern, int width,
                                          int height, const PatternOptions& opts) {
  const PatternOptions& o = object_or_empty(opts);
  // The lines are placed as the clip places them: measured as the clip's command measures them (in
  // order, name first; without a font, the label's estimate). They are drawn with the whole-pixel
  // advances the encoder's text filter lays glyphs out with, so the text ends where the clip's does.
  struct Fonts {
    std::shared_ptr<raster::Font> first, second;
    int calls = 0;
  } fonts;
  auto measure = [](const std::string& t, long long size, const void* ctx) {
    auto* f = static_cast<Fonts*>(const_cast<void*>(ctx));
    std::shared_ptr<raster::Font>& font = f->calls++ == 0 ? f->first : f->second;
    const std::optional<std::string> path = _default_font_path();
    std::shared_ptr<raster::Font> measuring = load_font(path, static_cast<double>(size));
    if (!measuring) return _measure_text(t, std::nullopt, size);
    font = load_font(path, static_cast<double>(size), raster::Advances::Hinted);
    raster::TextBox b = measuring->bbox(t);
    return std::pair<double, double>{std::max(1.0, b.right - b.left), std::max(1.0, b.bottom - b.top)};
  };
  std::optional<LabelLayout> l = label_layout(pattern, width, height, o, measure, &fonts);
  if (!l) return img;
  const Rgba color = preview_color(l->color);
  auto R = [](double v) {
    return static_cast<int>(std::clamp<long long>(text::round_half_even_to_int(v), -(1 << 28), 1 << 28));
  };
  raster::Image layer = raster::blank_image(width, height);
  raster::Draw ld(layer);
  const int wx = R(l->bx - l->wash_pad), wy = R(l->by - l->wash_pad);
  ld.fill_box(wx, wy, wx + R(l->block_w + 2 * l->wash_pad) - 1, wy + R(l->block_h + 2 * l->wash_pad) - 1,
              Rgba{0, 0, 0, static_cast<std::uint8_t>(round_even(l->wash_alpha * 255))});
  const Rgba fill{color.r, color.g, color.b, static_cast<std::uint8_t>(round_even(l->alpha * 255))};
  auto line = [&](const std::shared_ptr<raster::Font>& f, const std::string& t, double x, double y) {
    std::shared_ptr<raster::Font> use = f ? f : builtin_font();
    raster::TextBox b = use->bbox(t);
    const int stroke = f ? static_cast<int>(std::min<long long>(l->thickness, 1000)) : 0;
    use->draw(layer, R(x) - b.left, R(y) - b.top, t, fill, stroke, Rgba{0, 0, 0, 255});
  };
  if (l->show_name) line(fonts.first, l->name_text, l->name_x(), l->by);
  if (l->show_res) line(l->show_name ? fonts.second : fonts.first, l->res_text, l->res_x(), l->res_y());
  raster::Image out = img;
  raster::alpha_composite(out, layer, 0, 0);
  return out;
}

raster::Image render_pattern_preview_base(std::string_view pattern, double width, double height,
                                          double frame_index, double fps, const PatternOptions& opts) {
  const PatternOptions& o = object_or_empty(opts);
  const int w = side(width, "width");
  const int h = side(height, "height");
  const double t = preview_frame_seconds(frame_index, fps);
  raster::Image img(w, h, 0, 0, 0, 255);
  raster::Draw d(img);

  if (pattern == PATTERN_SMPTE_BARS) {
    draw_smpte(d, w, h);
  } else if (pattern == PATTERN_SMPTE_HD_BARS) {
    draw_hd_bars(d, w, h);
  } else if (pattern == PATTERN_EBU_BARS_100 || pattern == PATTERN_EBU_BARS_75) {
    draw_ebu(d, w, h, pattern == PATTERN_EBU_BARS_100);
  } else if (pattern == PATTERN_MOVING) {
    _draw_preview_unavailable(d, w, h, "Moving Test Pattern (ffmpeg testsrc2)");
  } else if (pattern == PATTERN_MOVE_HLINE || pattern == PATTERN_MOVE_VLINE ||
             pattern == PATTERN_MOVE_HLINES_MULTI || pattern == PATTERN_MOVE_VLINES_MULTI ||
             pattern == PATTERN_MOVE_GRID) {
    draw_lines(d, pattern, w, h, t, o);
  } else if (pattern == PATTERN_MOVE_DIAG_BARS) {
    draw_diag_bars(img, w, h, t, o);
  } else if (pattern == PATTERN_ZONEPLATE) {
    _draw_preview_unavailable(d, w, h, "Fresnel Zone Plate (ffmpeg zoneplate)");
  } else if (pattern == PATTERN_MULTIBURST) {
    draw_multiburst(d, w, h);
  } else if (pattern == PATTERN_STEP_WEDGE) {
    draw_step_wedge(d, w, h, o);
  } else if (pattern == PATTERN_GRADIENT) {
    draw_gradient(d, w, h);
  } else if (pattern == PATTERN_PLUGE) {
    draw_pluge(d, w, h);
  } else if (pattern == PATTERN_SOLID_RED) {
    d.fill_box(0, 0, w - 1, h - 1, rgb(255, 0, 0));
  } else if (pattern == PATTERN_SOLID_GREEN) {
    d.fill_box(0, 0, w - 1, h - 1, rgb(0, 255, 0));
  } else if (pattern == PATTERN_SOLID_BLUE) {
    d.fill_box(0, 0, w - 1, h - 1, rgb(0, 0, 255));
  } else if (pattern == PATTERN_SOLID_WHITE) {
    d.fill_box(0, 0, w - 1, h - 1, rgb(255, 255, 255));
  } else if (pattern == PATTERN_SOLID_BLACK) {
    d.fill_box(0, 0, w - 1, h - 1, rgb(0, 0, 0));
  } else if (pattern == PATTERN_CROSSHATCH) {
    draw_crosshatch(d, w, h, o);
  } else if (pattern == PATTERN_COLOR_GRID) {
    draw_align_grid(img, w, h, o);
  } else if (pattern == PATTERN_TEXT_TIMECODE) {
    draw_timer_board(d, w, h, o);
  } else {
    d.fill_box(0, 0, w - 1, h - 1, rgb(0x1c, 0x1c, 0x22));
    std::string label(pattern_label(pattern).value_or(pattern));
    builtin_font()->draw(img, 10, 8, label, rgb(0x88, 0x88, 0x88));
  }
  return img;
}

void draw_pattern_preview_top(raster::Image& img, std::string_view pattern, double frame_index, double fps,
                              const PatternOptions& opts, std::optional<std::time_t> wall_clock) {
  const PatternOptions& o = object_or_empty(opts);
  const int w = img.width, h = img.height;
  if (pattern == PATTERN_TEXT_TIMECODE) draw_timer_text(img, w, h, frame_index, fps, o, wall_clock);
  raster::Draw d(img);
  draw_overlays(d, w, h, o);
  if (opt_truth(o, "label", false)) img = _draw_name_resolution_label(img, pattern, w, h, o);
}

raster::Image render_pattern_preview_pil(std::string_view pattern, double width, double height,
                                         double frame_index, double fps, const PatternOptions& opts,
                                         std::optional<std::time_t> wall_clock) {
  raster::Image img = render_pattern_preview_base(pattern, width, height, frame_index, fps, opts);
  draw_pattern_preview_top(img, pattern, frame_index, fps, opts, wall_clock);
  return img;
}

std::array<int, 3> checker_shade(const std::array<int, 3>& base, double factor) {
  std::array<int, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int v = static_cast<int>(std::nearbyint(base[i] * factor));
    out[i] = std::max(0, std::min(255, v));
  }
  return out;
}

std::array<int, 3> background_blend(const std::array<int, 3>& grey, const std::array<int, 3>& bg_rgb,
                                    double bg_alpha) {
  std::array<int, 3> out{};
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = static_cast<int>(std::nearbyint(grey[i] * (1 - bg_alpha) + bg_rgb[i] * bg_alpha));
  return out;
}

}  // namespace qorgenerator
