/*
 * Turns a picture upright by walking the shown pixels and fetching each one from its stored place,
 * so every output pixel is written exactly once. load_upright_image decodes first and reads the
 * header only when that worked, while upright_size gets the same width and height from the header
 * alone, so the two must agree on which orientations swap.
 */
#include "raster/orientation.h"

#include <cstring>

namespace raster {

Image oriented(Image image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.empty()) return image;
  const int w = image.width, h = image.height;
  const bool swaps = orientation >= 5;
  Image out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.rgba.resize(image.rgba.size());
  // Each shown pixel (x, y) is the stored pixel (sx, sy).
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // For a stored 3 x 2 picture, shown (0, 0) comes from stored (0, 1) and shown (1, 2) from
        // stored (2, 0).
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(out.pixel(x, y), image.pixel(sx, sy), 4);
    }
  }
  return out;
}

std::pair<int, int> upright_size(const ImageInfo& info) {
  if (info.format == ImageFormat::Jpeg && info.orientation >= 5 && info.orientation <= 8)
    return {info.height, info.width};
  return {info.width, info.height};
}

std::optional<Image> load_upright_image(const std::filesystem::path& path) {
  std::optional<Image> image = load_image(path);
  if (!image) return image;
  const std::optional<ImageInfo> info = read_image_info(path);
  if (info && info->format == ImageFormat::Jpeg) *image = oriented(std::move(*image), info->orientation);
  return image;
}

}  // namespace raster
