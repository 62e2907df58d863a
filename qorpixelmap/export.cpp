#include "qorpixelmap/export.h"

#include <algorithm>
#include <cmath>

#include "qorpixelmap/definitions.h"
#include "raster/draw.h"
#include "raster/resample.h"

namespace qorpixelmap {

std::optional<LogoRect> pm_logo_rect(const Pixelmap& pm) {
  // Logo placement (default logo, custom file, automatic size) is worked out by the export code;
  // a pixelmap shows no logo of its own until then.
  (void)pm;
  return std::nullopt;
}

void _composite_logo(raster::Image& img, const LogoSettings& obj, const LogoRect& rect) {
  if (obj.logo_path.empty() || !image_size_ok(rect.w, rect.h)) return;
  const auto logo = raster::load_image(obj.logo_path);
  if (!logo || logo->empty()) return;
  raster::Image sized = raster::resize_lanczos(*logo, static_cast<int>(rect.w), static_cast<int>(rect.h));
  if (sized.empty()) return;
  const double opacity = std::isnan(obj.logo_opacity) ? 1.0 : std::clamp(obj.logo_opacity, 0.0, 1.0);
  if (opacity < 1.0)
    for (size_t i = 3; i < sized.rgba.size(); i += 4)
      sized.rgba[i] = static_cast<std::uint8_t>(std::nearbyint(sized.rgba[i] * opacity));
  if (rect.x < -MAX_IMAGE_SIDE || rect.x > MAX_IMAGE_SIDE || rect.y < -MAX_IMAGE_SIDE ||
      rect.y > MAX_IMAGE_SIDE)
    return;
  raster::alpha_composite(img, sized, static_cast<int>(rect.x), static_cast<int>(rect.y));
}

void discard_pixelmap_cache(const std::string& pixelmap_id) {
  _pm_render_cache.erase(pixelmap_id);
}

}  // namespace qorpixelmap
