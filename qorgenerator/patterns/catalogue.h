// The second half of the test-pattern catalogue, as far as it is more than a source text:
// the Timer's text formats (the encoder's per-frame expression and the preview's formatter,
// which always agree), its time units and whole frame rate, the short pattern names and the
// text measuring of the name-and-resolution label, and the colour check every colour of
// these builders passes before it reaches a filter graph. The source builders themselves
// (Timer card, label, moving lines, diagonal bars, PLUGE, multiburst) are declared in
// patterns.h beside the rest of the catalogue.
//
// Threads: pure functions of their arguments and the constant tables (`_measure_text` opens
// its own font object per call); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorgenerator/patterns/patterns.h"

namespace qorgenerator {

// ----- Timer text formats -----

// (expression template with R for the running time, minimum width) of each component of a
// format, left to right; an unknown format gives the "hms" list.
std::vector<std::pair<std::string, int>> _timer_component_exprs(std::string_view fmt, long long fps_round);
// The drawtext text of a running-time expression `r_expr` (its commas already escaped): one
// "%{eif\:...\:d\:2}" piece per component, joined by "\:".
std::string _build_timer_drawtext_expr(std::string_view r_expr, std::string_view fmt, long long fps_round);
// The text the encoder draws for a running time of `seconds` (negative counts as 0): floors
// of the time, the frame from the frame count rounded half up. Throws std::invalid_argument
// for an infinite time, which no text can show.
std::string _format_timer_value(double seconds, std::string_view fmt, long long fps_round);

// The wall clock's strftime layout of a Timer format: "%H:%M:%S", "%H:%M", "%M:%S", "%M" or
// "%S" (no frame field; an unknown format shows hours, minutes and seconds).
std::string_view wall_clock_layout(std::string_view fmt);

// A number of `unit`s (a number, or a text that holds one) in seconds, negative as 0; an
// unknown unit counts as seconds. A value that is no number throws std::invalid_argument.
double _time_unit_to_seconds(const PatternOptions& value, std::string_view unit);
double _time_unit_to_seconds(double value, std::string_view unit);
// Whole frames per second of the Timer: the table's value for a known rate, else the rate
// rounded half to even, 25 for 0 or a rate that is not a finite number; at least 1.
long long timer_fps_round(double fps);

// Whether the encoder's picture of the pattern changes over time. The same answer as
// `_pattern_is_animated`, except that the Moving Test Pattern (whose preview is a still
// card) is rendered frame by frame like the other moving patterns.
bool _pattern_renders_animated(std::string_view pattern, const PatternOptions& opts = nullptr);

// The moving patterns as cheaper graphs that give the same frames: a line test depends on
// one coordinate only, so it is evaluated on a one-pixel strip and stretched; the diagonal
// bars are one wide still, cropped further along for every frame (the crop offset is the
// whole part of the band shift, which, with whole bar widths, gives the same pixels).
// Nothing for any other pattern.
std::optional<std::string> _fast_moving_source(std::string_view pattern, long long width, long long height,
                                               double fps, double duration, const PatternOptions& opts);

// ----- Name-and-resolution label -----

// The display label cut at its first " (" and trimmed; an id without a label stands for itself.
std::string pattern_short_name(std::string_view pattern);
// (width, height) of the ink of `text` in the font at `fontsize` pixels; without a font, or
// when it cannot be loaded, the estimate (code points x size x 0.56, size). Never throws.
std::pair<double, double> _measure_text(std::string_view text, const std::optional<std::string>& font_path,
                                        long long fontsize);

// The name-and-resolution block laid out once, for the encoder's label filter and for the
// preview's drawing of it: which lines, their texts, sizes, measured boxes and positions.
struct LabelLayout {
  bool show_name = false;
  bool show_res = false;
  std::string color;  // "#rrggbb": colour_field_hex of label_color, white for a missing or unreadable one
  long long thickness = 0;
  double alpha = 0, bg_alpha = 0;
  std::string name_text, res_text;
  long long fsize = 0, res_fsize = 0;
  double name_w = 0, name_h = 0, res_w = 0, res_h = 0;
  double gap = 0, block_w = 0, block_h = 0, pad = 0, bx = 0, by = 0;
  double wash_pad = 0, wash_alpha = 0;
  // Top-left corners of the two lines.
  double name_x() const { return bx + (block_w - name_w) / 2; }
  double res_x() const { return bx + (block_w - res_w) / 2; }
  double res_y() const { return show_name ? by + name_h + gap : by; }
};
using MeasureText = std::pair<double, double> (*)(const std::string& text, long long fontsize,
                                                  const void* ctx);
// Nothing when neither line is shown (a label_content that is none of the three ids). The
// `label` switch is the caller's. Option conversions throw as the label filter's do.
std::optional<LabelLayout> label_layout(std::string_view pattern, long long width, long long height,
                                        const PatternOptions& opts, MeasureText measure, const void* ctx);

// ----- Colours -----

// The Timer's colour options as the clip and the preview both draw them: `colour_field_hex` of
// the value ("#rrggbb", "#rgb" or a colour name), else `def` (also for an empty or missing
// value), as "#rrggbb". So a stored or typed text never adds to the graph, and the preview never
// reads a colour the clip draws otherwise.
std::string safe_filter_color(const PatternOptions& opts, std::string_view key, std::string_view def);

}  // namespace qorgenerator
