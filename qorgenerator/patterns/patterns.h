// The test-pattern catalogue as ffmpeg lavfi sources: the frame counts of still and animated
// clips, the static pattern expressions, the circle and outline overlay, and the Align Grid
// (geometry, expression source and its label image). The dispatcher that picks a pattern's
// builder (dispatcher.h) stands above it. The options record and its readers are in options.h,
// the filter texts in core/filter_text.h.
//
// Threads: everything here is a pure function of its arguments and the constant tables,
// except `_color_grid_labels_image`, which draws with its own font objects per call; all of
// it may run on the UI thread, the render worker and the accurate-preview worker at once.
//
// Number texts are written locale-free ("%.4f" keeps its dot whatever LC_NUMERIC says).
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "qorgenerator/patterns/options.h"
#include "raster/image.h"

namespace qorgenerator {

// "s=WxH:rate=R".
std::string _lavfi_size_rate(long long w, long long h, double fps);

// Frames of a still clip: duration x fps rounded half to even, at least 1.
long long still_frames_total(double fps, double duration);
// Frames of an animated clip: as many as start before max(0.04, duration) at the exact rate (the
// table's rate for a known one), at least 1.
long long animated_frames_total(double fps, double duration);

// The colour a bar source's YUV frames are made in, in ffmpeg's names: the matrix ("bt709" for the
// HD bars, the SD ones' "smpte170m" and "bt470bg"), the primaries and the transfer of that system.
struct PatternColorTags {
  std::string_view matrix, primaries, transfer;
};
// The tags of a bar pattern, or nothing for a pattern made in RGB. ffmpeg's lavfi input drops the
// frames' own matrix, so without it the HD bars reach RGB (PNG, HAP) through the SD matrix.
std::optional<PatternColorTags> pattern_color_tags(std::string_view pattern);

// The Fresnel zone plate as a per-pixel expression (this ffmpeg has no zoneplate source).
std::string _zoneplate_source(std::string_view sz, std::string_view dur, long long width, long long height);
std::string _step_wedge_source(std::string_view sz, std::string_view dur, long long steps);
std::string _crosshatch_source(std::string_view sz, std::string_view dur, long long width, long long height,
                               const PatternOptions& opts);

// The circle and outline aids as one geq filter over the incoming frames, or nothing when
// neither is on.
std::optional<std::string> _global_overlay_filter(long long width, long long height,
                                                  const PatternOptions& opts = nullptr);

// ----- Align Grid -----

struct AlignGridGeometry {
  long long rows = 1;
  long long cols = 1;
  long long group = 1;
  long long checker_n = 1;
  double cell_w = 1.0;
  double cell_h = 1.0;
};

// Bijective base-26 letters of a tile-row index: 0 "A", 25 "Z", 26 "AA"; negative "".
std::string _grid_row_letters(long long index);

struct AutoDims {
  long long rows;
  long long cols;
  double cell;
};
AutoDims _color_grid_auto_dims(double width, double height, double target_cell_px);

struct GridDims {
  long long rows;
  long long cols;
  double cell_w;
  double cell_h;
};
GridDims _color_grid_resolve_dims(double width, double height, const PatternOptions& opts);
AlignGridGeometry _color_grid_resolve(double width, double height, const PatternOptions& opts);

// Red, green and blue hue expressions of a column (fixed length whatever `cols` is).
// The Align Grid's frame as its filter expression draws it, value for value (the expression's
// constants as written, its operations in its order), made here at a fraction of the filter's cost.
raster::Image _color_grid_frame_image(long long width, long long height, const PatternOptions& opts);
std::array<std::string, 3> _color_grid_hue_channel_exprs(long long cols, double cell_w, double sat = 0.85,
                                                         double val = 0.95);
PatternSource _color_grid_source(std::string_view sz, std::string_view dur, long long width, long long height,
                                 const PatternOptions& opts);

// The tile labels (A1, A2 ... with "A" the bottom tile row) drawn white with a black outline
// into one transparent image of the frame's size. Label rows follow the grid's own tile
// rows, laid from the top edge, so a partial tile row at the bottom keeps its label.
// Frames of any width are drawn (in tiles); throws when the image cannot be made (more than
// 16384 x 16384 pixels, or a surface Cairo refuses), and the caller drops the label layer.
raster::Image _color_grid_labels_image(long long width, long long height,
                                       const PatternOptions& opts = nullptr);

// ----- Moving patterns, Timer card, PLUGE, multiburst, name label -----

bool _pattern_is_animated(std::string_view pattern, const PatternOptions& opts = nullptr);
std::string _move_hline_source(std::string_view sz, std::string_view dur, long long width, long long height,
                               const PatternOptions& opts);
std::string _move_vline_source(std::string_view sz, std::string_view dur, long long width, long long height,
                               const PatternOptions& opts);
std::string _move_hlines_multi_source(std::string_view sz, std::string_view dur, long long width,
                                      long long height, const PatternOptions& opts);
std::string _move_vlines_multi_source(std::string_view sz, std::string_view dur, long long width,
                                      long long height, const PatternOptions& opts);
std::string _move_grid_source(std::string_view sz, std::string_view dur, long long width, long long height,
                              const PatternOptions& opts);
std::string _move_diag_bars_source(std::string_view sz, std::string_view dur, long long width,
                                   long long height, const PatternOptions& opts);
PatternSource _text_timecode_source(std::string_view sz, std::string_view dur, long long width,
                                    long long height, double duration, const PatternOptions& opts,
                                    double fps);
std::string _pluge_source(std::string_view sz, std::string_view dur);
std::string _multiburst_source(std::string_view sz, std::string_view dur);
// The name and resolution label chain, or nothing when the option `label` is off.
std::optional<std::string> _global_label_filter(std::string_view pattern, long long width, long long height,
                                                const PatternOptions& opts = nullptr);

}  // namespace qorgenerator
