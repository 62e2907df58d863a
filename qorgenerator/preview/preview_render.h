// The live preview of the test patterns: one frame of a pattern drawn with the raster layer,
// without the encoder, from the same options record the render takes, followed by the
// common overlays (centring circles, frame outline, name-and-resolution label).
//
// Where the encoder draws a pattern from a per-pixel expression (the moving lines and the
// grid), the preview evaluates that same expression once per row or column, so the two agree
// pixel for pixel at the same instant; the diagonal bars are sampled in square blocks.
//
// Threads: any thread; each call makes its own image and fonts. The Align Grid's picture (frame and
// labels) of the last size and geometry drawn is kept, under a lock, and copied while they stay.
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "qorgenerator/patterns/patterns.h"
#include "raster/draw.h"
#include "raster/image.h"

namespace qorgenerator {

// The largest side the preview draws at; the caller scales its picture to the window anyway.
inline constexpr long long PREVIEW_MAX_SIDE = 16384;

// The time of a frame as ffmpeg gives it: frame_index times 1 / the exact rate that `fps` names
// (30000/1001 for 29.97), or 1 / max(1, fps) for a rate of no key.
double preview_frame_seconds(double frame_index, double fps);

// The text the Timer shows at that frame (count-down, count-up, clock or the typed text).
std::string timer_preview_text(double frame_index, double fps, const PatternOptions& opts = nullptr,
                               std::optional<std::time_t> clock = std::nullopt);

// One frame at t = preview_frame_seconds(frame_index, fps). `width` and `height` are cut to whole numbers
// and raised to 2. The image is opaque RGB (alpha 255 everywhere). `wall_clock` stands in for
// the local time of the Timer's clock mode (tests); without it the clock is read.
// Throws std::invalid_argument for an option that cannot be converted, a colour the preview
// cannot read, a size that is not a number or above PREVIEW_MAX_SIDE, and a time that is not
// a finite number where a pattern needs one; the caller shows its own fallback then.
raster::Image render_pattern_preview_pil(std::string_view pattern, double width, double height,
                                         double frame_index = 0, double fps = 25,
                                         const PatternOptions& opts = nullptr,
                                         std::optional<std::time_t> wall_clock = std::nullopt);

// The same frame in two steps, for a caller that lays the logo between them as the clip does:
// the pattern's picture (for the Timer its board), then what the clip draws over the logo (the
// Timer's text, the circle and outline, the name label) drawn onto `img` at its own size.
// render_pattern_preview_pil is the one followed by the other; each throws as it does.
raster::Image render_pattern_preview_base(std::string_view pattern, double width, double height,
                                          double frame_index = 0, double fps = 25,
                                          const PatternOptions& opts = nullptr);
void draw_pattern_preview_top(raster::Image& img, std::string_view pattern, double frame_index = 0,
                              double fps = 25, const PatternOptions& opts = nullptr,
                              std::optional<std::time_t> wall_clock = std::nullopt);

// A colour text as the preview reads it: "#rgb", "#rrggbb", "#rrggbbaa" (opacity dropped) or
// a colour name; anything else throws std::invalid_argument "unknown color specifier: ...".
raster::Rgba preview_color(std::string_view text);

// The Align Grid's checker shade: each channel times `factor` (1.12 or 0.88), rounded with halves
// to even, then held to 0..255.
std::array<int, 3> checker_shade(const std::array<int, 3>& base, double factor);
// The Timer card's background at opacity `bg_alpha` (0..1) over a checker grey: per channel
// grey (1 - a) + colour a, rounded with halves to even.
std::array<int, 3> background_blend(const std::array<int, 3>& grey, const std::array<int, 3>& bg_rgb,
                                    double bg_alpha);

// The placeholder card of a pattern the preview does not draw.
void _draw_preview_unavailable(raster::Draw& d, int width, int height, std::string_view title);
// The name and resolution label composited over `img` as the options say (the encoder's
// layout); returns the new image.
raster::Image _draw_name_resolution_label(const raster::Image& img, std::string_view pattern, int width,
                                          int height, const PatternOptions& opts);

}  // namespace qorgenerator
