// Logos on canvases and pixelmaps: which file a logo is drawn from, whether that file can be used,
// where the logo lies on its owner's image, and its drawing onto that image.
//
// Threads: any thread; the memory of which logo files decode, and of the scaled logos last drawn, is
// locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorpixelmap/model/model.h"
#include "raster/image.h"

namespace qorpixelmap {

struct LogoRect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const LogoRect&, const LogoRect&) = default;
};

// A logo file larger than this (by its header) is not decoded: it counts as unreadable.
inline constexpr std::int64_t MAX_LOGO_FILE_PIXELS = 89478485;

// The file the owner's logo is drawn from, or none: "none" (or any unknown mode) gives none; "custom"
// with an existing regular file gives that file; otherwise (default mode, custom with an empty path,
// or a custom file that has gone missing) the default logo when it exists. A missing custom file is
// not written back into the owner: the project keeps the user's choice for when the file returns.
std::optional<std::string> resolve_logo_path(const LogoSettings& obj);
// The automatic scale of an lw x lh logo on a w x h surface (a box of frac x the surface).
double _auto_logo_scale(double lw, double lh, double w, double h, double frac = 0.16);
// The owner's logo rectangle on a w x h surface (a JPEG's sides as its EXIF orientation turns them),
// or none when no logo shows: no file, a file that
// `logo_file_problem` refuses, or a drawn size beyond the image limits.
std::optional<LogoRect> _logo_rect_of(const LogoSettings& obj, std::int64_t w, std::int64_t h);
// The canvas logo on the canvas image.
std::optional<LogoRect> logo_rect(const Canvas& canvas);
// Where the pixelmap's own logo lies on its image, in pixelmap-local pixels.
std::optional<LogoRect> pm_logo_rect(const Pixelmap& pm);
// Decodes the owner's logo (a JPEG turned upright by its EXIF orientation, on screen and in every
// export alike), resizes it to the rectangle (Lanczos), scales its alpha by logo_opacity
// (clamped to 0..1, truncated) and composites it onto `img` at the rectangle's corner. Any failure
// (no file, not an image, an unusable rectangle) leaves `img` unchanged. The scaled logo is kept for
// the file's version, size and opacity (up to a megapixel), so drawing it again costs no decode.
void _composite_logo(raster::Image& img, const LogoSettings& obj, const LogoRect& rect);
// Makes the scaled logos that _composite_logo will draw for these owners at these rectangles, on
// the calling thread (a worker's, ahead of the renders): a render to come finds them made, or waits
// for the one being made. A logo that cannot be made is left to the render, which meets the failure.
void make_logos(const std::vector<std::pair<LogoSettings, LogoRect>>& logos);

// Why a logo file cannot be used, as a sentence for the user, or none when it can: not a file, not a
// PNG or JPEG image, larger than the limit, or pixels that do not decode (damaged or cut off). The
// decode is made once for each version of a file.
std::optional<std::string> logo_file_problem(const std::filesystem::path& path);

}  // namespace qorpixelmap
