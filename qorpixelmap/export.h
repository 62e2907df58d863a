// Logos on rendered pixelmaps, the render cache by pixelmap id, and what an export batch reports.
//
// Threads: UI thread (the render cache is unlocked).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qorpixelmap/model.h"
#include "raster/image.h"

namespace qorpixelmap {

struct LogoRect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const LogoRect&, const LogoRect&) = default;
};

// Where the pixelmap's own logo lies on its image, in pixelmap-local pixels; no value when it shows
// none.
std::optional<LogoRect> pm_logo_rect(const Pixelmap& pm);

// Opens the logo file of `obj` (a canvas or pixelmap), resizes it to the rectangle with a Lanczos
// filter, scales its alpha by logo_opacity (clamped to 0..1) and composites it onto `img` at the
// rectangle's corner. Any failure (no file, not an image, an empty rectangle) leaves `img` unchanged.
void _composite_logo(raster::Image& img, const LogoSettings& obj, const LogoRect& rect);

// Forgets the cached render of that pixelmap id, if there is one.
void discard_pixelmap_cache(const std::string& pixelmap_id);

// What an export batch did: the paths written, in item order, and how many items kept an existing
// file.
struct ExportBatchResult {
  std::vector<std::string> written;
  int skipped_conflict = 0;
};

}  // namespace qorpixelmap
