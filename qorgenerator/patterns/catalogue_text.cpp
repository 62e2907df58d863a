// The Timer card and the name-and-resolution label: their option readers, the Timer's text
// formats and the label's measured layout.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "raster/text.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

constexpr auto d = fmt_d;
constexpr auto f4 = fmt_f4;

// Upper bound first, then the lower one, so a value that is not a number ends at the upper.
double clamp_hi_lo(double v, double lo, double hi) {
  double x = (v < hi) ? v : hi;
  return (x > lo) ? x : lo;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// such as "," by "\,", is not replaced again without end. `from` must not be empty, since an empty
// text is found at every position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return std::string(s);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as
// "é" counts once.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The encoder's own arithmetic: its mod is a - b * floor(a / b) and its round sends halves
// away from zero, so the formatter computes exactly what the expression evaluates to.
double enc_mod(double a, double b) {
  // For b above 0 the result runs from 0 up to b: 3725 and 3600 give 125. A b of 0 would divide by
  // zero.
  return a - std::floor(a / b) * b;
}

// A whole-number value as decimal digits, at least two of them.
std::string pad2(double whole) {
  // Two digits are a minimum, not a limit: 7 gives "07" and 100 hours give "100".
  std::string s = text::format_fixed(whole, 0);
  if (s == "-0") s = "0";
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

// Gives a pointer into `opts`, valid as long as `opts` lives unchanged, or null when the key is
// missing or `opts` is no object. A key stored with a JSON null is found, unlike a missing one.
const PatternOptions* find_value(const PatternOptions& opts, std::string_view key) {
  if (!opts.is_object()) return nullptr;
  auto it = opts.find(std::string(key));
  return it == opts.end() ? nullptr : &*it;
}

double finite_seconds(double s, const char* what) {
  if (!std::isfinite(s)) throw std::invalid_argument(std::string(what) + " must be a finite number");
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Timer text formats
// ---------------------------------------------------------------------------------------

std::vector<std::pair<std::string, int>> _timer_component_exprs(std::string_view fmt, long long fps_round) {
  // Hours are not wrapped at 24. Formats that begin with minutes or seconds count the whole time
  // in that unit, so 3725 seconds read 01:02:05 with hours but 62:05 as minutes and seconds.
  const std::string hours = "floor(R/3600)";
  const std::string minutes = "floor(mod(R,3600)/60)";
  const std::string seconds = "floor(mod(R,60))";
  // Rounding rather than flooring keeps a product that lands just below a whole number from
  // showing the frame before. At 25 frames per second, 1.5 s gives round(37.5) = 38 and so frame
  // 13.
  const std::string frame = "mod(round(R*" + d(fps_round) + ")," + d(fps_round) + ")";
  if (fmt == TC_FORMAT_HMSF) return {{hours, 2}, {minutes, 2}, {seconds, 2}, {frame, 2}};
  if (fmt == TC_FORMAT_HMS) return {{hours, 2}, {minutes, 2}, {seconds, 2}};
  if (fmt == TC_FORMAT_HM) return {{hours, 2}, {minutes, 2}};
  if (fmt == TC_FORMAT_MS) return {{"floor(R/60)", 2}, {seconds, 2}};
  if (fmt == TC_FORMAT_M) return {{"floor(R/60)", 2}};
  if (fmt == TC_FORMAT_S) return {{"floor(R)", 2}};
  return {{hours, 2}, {minutes, 2}, {seconds, 2}};
}

std::string _build_timer_drawtext_expr(std::string_view r_expr, std::string_view fmt, long long fps_round) {
  // The brackets keep the running time one operand: the templates divide and multiply R, which
  // would otherwise bind to just the last term of a sum.
  const std::string wrapped = "(" + std::string(r_expr) + ")";
  std::string out;
  bool first = true;
  for (const auto& [tmpl, width] : _timer_component_exprs(fmt, fps_round)) {
    // The template's commas are escaped before the running time goes in, because that expression
    // arrives escaped and would get a second backslash. Every capital R in a template is taken as
    // the placeholder, so the templates must not use that letter for anything else.
    std::string e = replace_all(tmpl, ",", "\\,");
    // R is replaced in one pass over the template, so the inserted expression is never searched.
    std::string filled;
    for (char c : e) {
      if (c == 'R') {
        filled += wrapped;
      } else {
        filled += c;
      }
    }
    if (!first) out += "\\:";
    first = false;
    // For the minutes-only format and a running time of t this gives
    // `%{eif\:floor((t)/60)\:d\:2}`. The last number is the least count of digits, filled up with
    // zeros, as `pad2` does for the preview.
    out += "%{eif\\:" + filled + "\\:d\\:" + d(width) + "}";
  }
  return out;
}

// Does in numbers what the expressions of `_timer_component_exprs` do in the encoder, so a change
// to one has to be made in the other. 3725.5 s at 25 frames per second gives 01:02:05:13 with
// frames, since round(93137.5) is 93138 and 93138 mod 25 is 13.
std::string _format_timer_value(double seconds, std::string_view fmt, long long fps_round) {
  double r = (seconds > 0.0) ? seconds : 0.0;  // a time that is not a number counts as 0 too
  finite_seconds(r, "the timer value");
  const double hours = std::floor(r / 3600.0);
  const double minutes = std::floor(enc_mod(r, 3600.0) / 60.0);
  const double secs = std::floor(enc_mod(r, 60.0));
  const double total_minutes = std::floor(r / 60.0);
  // The divisor is at least 1, so a frame rate of 0 shows frame 0 instead of dividing by zero.
  const double divisor = static_cast<double>(fps_round < 1 ? 1 : fps_round);
  // Half up: the running time is never negative here, so floor(x + 0.5) is round().
  const double frame = enc_mod(std::round(r * static_cast<double>(fps_round)), divisor);
  const double total_seconds = std::floor(r);
  std::vector<double> parts;
  if (fmt == TC_FORMAT_HMSF) {
    parts = {hours, minutes, secs, frame};
  } else if (fmt == TC_FORMAT_HM) {
    parts = {hours, minutes};
  } else if (fmt == TC_FORMAT_MS) {
    parts = {total_minutes, secs};
  } else if (fmt == TC_FORMAT_M) {
    parts = {total_minutes};
  } else if (fmt == TC_FORMAT_S) {
    parts = {total_seconds};
  } else {
    parts = {hours, minutes, secs};
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ':';
    out += pad2(parts[i]);
  }
  return out;
}

double _time_unit_to_seconds(double value, std::string_view unit) {
  double v = (value > 0.0) ? value : 0.0;  // not-a-number counts as 0 too
  return v * time_unit_seconds(unit);
}

// The value is put under a key of a small object because `opt_float` reads from an object. Numbers
// and texts thereby go through the same conversion as the other options.
double _time_unit_to_seconds(const PatternOptions& value, std::string_view unit) {
  PatternOptions wrap = PatternOptions::object();
  wrap["value"] = value;
  return _time_unit_to_seconds(opt_float(wrap, "value", 0.0), unit);
}

long long timer_fps_round(double fps) {
  // The table comes first, so a known rate gets its listed value and not the result of the
  // rounding below.
  if (auto key = fps_key_from_value(fps)) return FPS_ROUND[*key];
  if (!std::isfinite(fps) || fps == 0.0) return 25;
  // Halves go to the even neighbour, so a rate of 12.5 that is not in the table gives 12. The
  // lower limit of 1 matters for small and negative rates: 0.4 would round to 0, and the frame
  // field takes a modulo by this number.
  return std::max<long long>(1, text::round_half_even_to_int(fps));
}

std::string_view wall_clock_layout(std::string_view fmt) {
  if (fmt == TC_FORMAT_HM) return "%H:%M";
  // `%M` is the minute within the hour, so the wall clock stays below 60 here, whereas the running
  // Timer shows its total minutes in this format.
  if (fmt == TC_FORMAT_MS) return "%M:%S";
  if (fmt == TC_FORMAT_M) return "%M";
  if (fmt == TC_FORMAT_S) return "%S";
  return "%H:%M:%S";
}

bool _pattern_renders_animated(std::string_view pattern, const PatternOptions& opts) {
  return pattern == PATTERN_MOVING || _pattern_is_animated(pattern, opts);
}

// ---------------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------------

std::string safe_filter_color(const PatternOptions& opts, std::string_view key, std::string_view def) {
  return colour_field_hex(opt_str(opts, key, def), def);
}

// ---------------------------------------------------------------------------------------
// Timer card
// ---------------------------------------------------------------------------------------

PatternSource _text_timecode_source(std::string_view sz, std::string_view dur, long long, long long height,
                                    double duration, const PatternOptions& opts, double fps) {
  // The options up to the thickness are read before the mode is looked at, so a value that cannot
  // be converted is reported even when the chosen mode has no use for it.
  const std::string bg = safe_filter_color(opts, "bg_color", "#000000");
  const double opacity = clamp_hi_lo(opt_float(opts, "bg_alpha", 100.0), 0.0, 100.0) / 100.0;
  const std::string mode = opt_str(opts, "text_mode", TEXT_MODE_STATIC);
  const std::string text = opt_str(opts, "text", "QOR GENERATOR");
  const std::string color = safe_filter_color(opts, "text_color", "#ffffff");
  const double size_pct = clamp_hi_lo(opt_float(opts, "text_size_pct", 8.0), 1.0, 500.0);
  std::optional<std::string> font = opt_str(opts, "font_path", "");
  // An empty path stands for the default font. If there is none either, `font` stays unset and the
  // graph names no font file.
  if (font->empty()) font = _default_font_path();
  const double fx = clamp_hi_lo(opt_float(opts, "pos_x", 0.5), 0.0, 1.0);
  const double fy = clamp_hi_lo(opt_float(opts, "pos_y", 0.5), 0.0, 1.0);
  const std::string fmt = opt_str(opts, "tc_format", TC_FORMAT_HMSF);
  const std::string unit = opt_str(opts, "time_unit", TIME_UNIT_SECONDS);
  const long long thickness = std::max<long long>(0, opt_int(opts, "tc_thickness", 2));

  const double raw_size = static_cast<double>(height) * size_pct / 100.0;
  // The size is a percentage of the frame height, cut to whole pixels: 8% of 1080 is 86.4 and
  // gives 86. It does not fall below 8.
  const long long fontsize = std::max<long long>(8, static_cast<long long>(std::trunc(raw_size)));
  const long long fps_round = timer_fps_round(fps);

  std::vector<std::string> options;
  if (font) options.push_back("fontfile='" + _escape_drawtext(*font) + "'");
  options.push_back("fontsize=" + d(fontsize));
  options.push_back("fontcolor=" + color);
  if (thickness > 0) {
    options.push_back("bordercolor=black");
    options.push_back("borderw=" + d(thickness));
  }
  // The position is that of the text's centre, as a fraction of the frame, so 0.5 centres it and 0
  // leaves half of it beyond the left edge. `text_w` is the encoder's own measure of the drawn
  // text, so the centre holds when a counter gains a digit.
  options.push_back("x=W*" + f4(fx) + "-text_w/2");
  options.push_back("y=H*" + f4(fy) + "-text_h/2");

  auto seconds_opt = [&](std::string_view key) {
    const PatternOptions* v = find_value(opts, key);
    double s = v ? _time_unit_to_seconds(*v, unit) : _time_unit_to_seconds(duration, unit);
    // Checked after the conversion to seconds, because a very large number can overflow to
    // infinity when multiplied by its unit.
    return finite_seconds(s, "a timer start or stop value");
  };
  // The text is made in one of four ways. A mode that is none of the three moving ones ends in the
  // last branch and shows the typed text.
  std::string text_opt;
  if (mode == TEXT_MODE_COUNT_DOWN) {
    double start = seconds_opt("countdown_start");
    double stop = 0.0;
    if (const PatternOptions* v = find_value(opts, "countdown_stop"))
      stop = finite_seconds(_time_unit_to_seconds(*v, unit), "a timer stop value");
    // A stop above the start is lowered to the start, so such a countdown stands still instead of
    // beginning at the higher value.
    stop = std::min(start, stop);
    // The larger of the two values holds the display at the stop: from 10 down to 3 it shows 6 at
    // t=4 and stays at 3 from t=7 on.
    std::string r = "max(" + fmt_fixed(start, 3) + "-t\\," + fmt_fixed(stop, 3) + ")";
    text_opt = "text='" + _build_timer_drawtext_expr(r, fmt, fps_round) + "'";
  } else if (mode == TEXT_MODE_COUNT_UP) {
    double stop = seconds_opt("countup_stop");
    // The smaller of the two values holds the display: with a stop of 5 it shows 5 from t=5 on.
    std::string r = "min(t\\," + fmt_fixed(stop, 3) + ")";
    text_opt = "text='" + _build_timer_drawtext_expr(r, fmt, fps_round) + "'";
  } else if (mode == TEXT_MODE_REALTIME) {
    // Each colon of the layout reaches localtime through two levels of escaping.
    const std::string layout = replace_all(std::string(wall_clock_layout(fmt)), ":", "\\\\\\:");
    text_opt = "text='%{localtime\\:" + layout + "}'";
  } else {
    // Drawn as typed: no expansion, so "%" and "\" are plain characters.
    text_opt = "text='" + _escape_drawtext(text) + "':expansion=none";
  }
  std::string drawtext = "drawtext=" + text_opt;
  for (const std::string& o : options)
    drawtext += ":" + o;
  std::string chain = drawtext;
  // The opacity is applied before the text is drawn, so it fades the background and leaves the
  // text opaque. The change to rgba gives the picture the alpha channel that `aa` scales; at full
  // opacity both filters are left out.
  if (opacity < 0.999) chain = "format=rgba,colorchannelmixer=aa=" + f4(opacity) + "," + drawtext;
  // rgb24 holds the colour source to the typed size (on a 4:2:0 grid it rounds an odd side down).
  return {"color=c=" + bg + ":" + std::string(sz) + ":" + std::string(dur) + ",format=rgb24", chain};
}

// ---------------------------------------------------------------------------------------
// Name-and-resolution label
// ---------------------------------------------------------------------------------------

std::string pattern_short_name(std::string_view pattern) {
  // A label such as "Bars (75%)" gives "Bars". `label` is a view, and `trim` copies it into a
  // string of its own before it is returned.
  std::string_view label = pattern_label(pattern).value_or(pattern);
  if (auto cut = label.find(" ("); cut != std::string_view::npos) label = label.substr(0, cut);
  return trim(label);
}

std::pair<double, double> _measure_text(std::string_view text, const std::optional<std::string>& font_path,
                                        long long fontsize) {
  // The size is narrowed to `int` for the font, and the upper limit of 2^20 keeps that conversion
  // in range. Sizes outside the limits go straight to the estimate.
  if (font_path && !font_path->empty() && fontsize > 0 && fontsize < (1 << 20)) {
    try {
      auto font = raster::Font::from_file(*font_path, static_cast<int>(fontsize));
      if (font && font->has_face()) {
        raster::TextBox b = font->bbox(text);
        // At least one pixel each way, so a text without ink, such as a lone space, still has a
        // box.
        return {std::max(1.0, b.right - b.left), std::max(1.0, b.bottom - b.top)};
      }
    } catch (const std::exception&) {
      // The estimate below stands in for a font that cannot measure.
    }
  }
  // Ten characters at 50 pixels are taken as 280 wide. An empty text still gives a width of 1.
  double est = std::trunc(static_cast<double>(code_points(text)) * static_cast<double>(fontsize) * 0.56);
  return {std::max(1.0, est), static_cast<double>(fontsize)};
}

std::optional<LabelLayout> label_layout(std::string_view pattern, long long width, long long height,
                                        const PatternOptions& o, MeasureText measure, const void* ctx) {
  LabelLayout l;
  // A missing key shows both lines. A value that is present but is no string becomes the empty
  // text and is treated like an unknown id.
  std::string content(LABEL_CONTENT_BOTH);
  if (const PatternOptions* v = find_value(o, "label_content"))
    content = v->is_string() ? v->get<std::string>() : "";
  l.show_name = content == LABEL_CONTENT_BOTH || content == LABEL_CONTENT_NAME;
  l.show_res = content == LABEL_CONTENT_BOTH || content == LABEL_CONTENT_RESOLUTION;
  // Returns before the other options are read, so a bad size or opacity raises nothing when no
  // line is shown.
  if (!l.show_name && !l.show_res) return std::nullopt;
  l.color = colour_field_hex(opt_str(o, "label_color", "#ffffff"), "#ffffff");
  l.thickness = std::max<long long>(0, opt_int(o, "label_thickness", 2));
  l.alpha = clamp_hi_lo(opt_float(o, "label_alpha", 90.0), 0.0, 100.0) / 100.0;
  l.bg_alpha = clamp_hi_lo(opt_float(o, "label_bg_alpha", 90.0), 0.0, 100.0) / 100.0;
  const std::string position = opt_str(o, "label_position", LOGO_CENTER);
  // The percentage becomes a factor between 0.1 and 4, so extreme input cannot make the text
  // vanish or grow without limit.
  const double scale = clamp_hi_lo(opt_float(o, "label_scale_pct", 100.0) / 100.0, 0.1, 4.0);

  // A name of nothing but spaces counts as missing after the trim, and the pattern's short name
  // takes its place.
  l.name_text = trim(opt_str(o, "label_name", ""));
  if (l.name_text.empty()) l.name_text = pattern_short_name(pattern);
  l.res_text = d(width) + " x " + d(height) + " px";
  const double shorter = static_cast<double>(std::min(width, height));
  // Based on the shorter side, so portrait and landscape frames of the same size get the same
  // text. 1920x1080 at 100% gives 54 for the name and, at 65% of that, 35 for the resolution, with
  // a gap of 9 and a margin of 18.
  l.fsize = std::max<long long>(11, static_cast<long long>(std::trunc(shorter * 0.05 * scale)));
  l.res_fsize =
      std::max<long long>(8, static_cast<long long>(std::trunc(static_cast<double>(l.fsize) * 0.65)));
  // A line that is not shown is not measured. Its width and height stay 0, so the block shrinks to
  // the other line.
  if (l.show_name) std::tie(l.name_w, l.name_h) = measure(l.name_text, l.fsize, ctx);
  if (l.show_res) std::tie(l.res_w, l.res_h) = measure(l.res_text, l.res_fsize, ctx);
  l.gap = (l.show_name && l.show_res) ? static_cast<double>(std::max<long long>(2, l.fsize / 6)) : 0.0;
  l.block_w = std::max(l.name_w, l.res_w);
  l.block_h = l.name_h + l.gap + l.res_h;
  l.pad = static_cast<double>(std::max<long long>(6, l.fsize / 3));
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  // The centre is the starting value, and it also serves a position that is none of the four
  // corners. The corner branches replace both coordinates.
  l.bx = (w - l.block_w) / 2;
  l.by = (h - l.block_h) / 2;
  if (position == LOGO_TOP_LEFT) {
    l.bx = l.pad, l.by = l.pad;
  } else if (position == LOGO_TOP_RIGHT) {
    l.bx = w - l.block_w - l.pad, l.by = l.pad;
  } else if (position == LOGO_BOTTOM_LEFT) {
    l.bx = l.pad, l.by = h - l.block_h - l.pad;
  } else if (position == LOGO_BOTTOM_RIGHT) {
    l.bx = w - l.block_w - l.pad, l.by = h - l.block_h - l.pad;
  }
  // The wash reaches 0.7 of the margin beyond the text, so in a corner it stays clear of the
  // frame's edge: with a margin of 18 it extends 12.6 and leaves 5.4.
  l.wash_pad = l.pad * 0.7;
  // The factor caps the wash at about 59% opacity; the default background opacity of 90 gives
  // about 0.53.
  l.wash_alpha = 0.5882352941176471 * l.bg_alpha;
  return l;
}

std::optional<std::string> _global_label_filter(std::string_view pattern, long long width, long long height,
                                                const PatternOptions& opts) {
  // Options that are no object are read as an empty one, which leaves the label switched off. The
  // static object gives the reference something lasting to bind to without copying `opts`.
  static const PatternOptions empty = PatternOptions::object();
  const PatternOptions& o = opts.is_object() ? opts : empty;
  if (!opt_truth(o, "label", false)) return std::nullopt;
  const std::optional<std::string> font_path = _default_font_path();
  // `MeasureText` is a plain function pointer, so the lambda cannot capture anything and gets the
  // font path through `ctx`. The same path goes into the drawtext options below, so measured and
  // drawn text use one font.
  auto measure = [](const std::string& t, long long size, const void* ctx) {
    return _measure_text(t, *static_cast<const std::optional<std::string>*>(ctx), size);
  };
  std::optional<LabelLayout> l = label_layout(pattern, width, height, o, measure, &font_path);
  if (!l) return std::nullopt;

  std::string color = l->color;
  try {
    color = filter_color(color);
  } catch (const std::invalid_argument&) {
    color = "#ffffff";  // a colour that could add to the graph never reaches it
  }
  if (auto at = color.find('@'); at != std::string::npos)
    color.resize(at);  // the opacity comes from label_alpha
  const std::string fontcolor = color + "@" + fmt_fixed(l->alpha, 3);
  const std::string fontfile_opt = font_path ? "fontfile='" + _escape_drawtext(*font_path) + "':" : "";
  const std::string border_opt = l->thickness > 0 ? "bordercolor=black:borderw=" + d(l->thickness) + ":" : "";
  // The layout is kept in fractions and rounded here, as each number is written, so rounding
  // errors do not add up. Halves go to the even neighbour: 12.5 gives 12.
  auto R = [](double v) { return d(text::round_half_even_to_int(v)); };

  // The box comes first in the chain, so the texts are drawn over it. It grows by `wash_pad` on
  // every side, hence twice that in width and height.
  std::string out = "drawbox=x=" + R(l->bx - l->wash_pad) + ":y=" + R(l->by - l->wash_pad) +
                    ":w=" + R(l->block_w + 2 * l->wash_pad) + ":h=" + R(l->block_h + 2 * l->wash_pad) +
                    ":color=black@" + f4(l->wash_alpha) + ":t=fill";
  // Names are drawn as written ("EBU Bars 100%"): expansion off.
  auto line = [&](const std::string& txt, long long size, double x, double y) {
    // The leading comma chains each text onto the filter before it, so either line can be left out
    // without breaking the graph.
    return ",drawtext=text='" + _escape_drawtext(txt) + "':expansion=none:" + fontfile_opt +
           "fontsize=" + d(size) + ":fontcolor=" + fontcolor + ":" + border_opt + "x=" + R(x) + ":y=" + R(y);
  };
  if (l->show_name) out += line(l->name_text, l->fsize, l->name_x(), l->by);
  if (l->show_res) out += line(l->res_text, l->res_fsize, l->res_x(), l->res_y());
  return out;
}

}  // namespace qorgenerator
