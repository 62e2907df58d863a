#pragma once
// Pictures as viewers show them: a JPEG's EXIF orientation (2 to 8, as read_image_info reads it, the
// way ffmpeg's decoder and so the converter read it) applied to its pixels, as Pillow's
// ImageOps.exif_transpose applies it. A PNG, and a JPEG that names no orientation of 2 to 8 (none,
// 1, a value out of range, a damaged EXIF block), stay as stored.
//
// Threads: any thread; nothing is kept.

#include <filesystem>
#include <optional>
#include <utility>

#include "raster/image.h"

namespace raster {

// `image` mirrored and turned as EXIF orientation `orientation` says its stored rows are: 2 mirrored,
// 3 a half turn, 4 flipped, 5 transposed, 6 a quarter turn clockwise to show, 7 transversed, 8 a
// quarter turn anticlockwise; 5 to 8 swap width and height. Any other value gives `image` as it is.
Image oriented(Image image, int orientation);

// The width and height a viewer shows of the file `info` describes: swapped for orientations 5 to 8.
std::pair<int, int> upright_size(const ImageInfo& info);

// load_image, with a JPEG turned upright by its orientation. No value where load_image gives none.
std::optional<Image> load_upright_image(const std::filesystem::path& path);

}  // namespace raster
