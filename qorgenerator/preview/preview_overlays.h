// The last step of a raster preview frame: the branding logo (or the "LOGO" square that marks
// where it will go) and the text overlay, at the sizes and places the encoder's logo and text
// filters give them in the clip.
//
// Threads: any thread. Decoded logo files are kept in a small process-wide cache (under a lock),
// so a preview that redraws every frame decodes its logo once; a file that changes on disk is
// read again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "raster/image.h"

namespace qorgenerator {

struct PreviewOverlays {
  std::string logo_mode;  // "none", "default" or "custom"
  std::optional<std::string> logo_path;
  double logo_scale_pct = 100;
  double logo_opacity = 1.0;
  std::string logo_position;
  std::optional<std::string> default_logo_path{};
  std::string text_str{};
  std::optional<std::string> text_position{};
  std::optional<std::pair<double, double>> logo_custom_xy{};
  std::string text_color = "#ffffff";
  double text_size = 16;
  double text_thickness = 0;
  std::optional<std::string> text_font_path{};
  double logo_padding = 24;
  double text_padding = 24;
  double render_scale = 1.0;
  // The lowest row the foot of a logo in a bottom corner may reach, in the clip's pixels (scaled by
  // render_scale as the padding is), as LogoSettings::foot; none: the padding alone places it.
  std::optional<double> logo_foot{};
  // Drawn onto the picture after the logo and before the text: what the clip draws over the logo
  // (draw_pattern_preview_top). Nothing when empty.
  std::function<void(raster::Image&)> above_logo{};
};

// The largest logo file, in pixels, that is decoded (the common imaging libraries refuse more),
// and the largest side of a scaled logo.
inline constexpr long long LOGO_MAX_PIXELS = 178'956'970;
inline constexpr int LOGO_MAX_SIDE = 16384;

// `img` with the logo (or its placeholder), then `above_logo`, then the text drawn over it; an
// opaque copy.
// A logo file that exists but cannot be used is left out (no placeholder); `logo_message`, when
// given, then receives a sentence for the user saying why (emptied otherwise).
raster::Image compose_preview_overlays(const raster::Image& img, const PreviewOverlays& o,
                                       std::string* logo_message = nullptr);

// How many times a logo file has been decoded in this process (tests).
long long logo_decodes();

}  // namespace qorgenerator
