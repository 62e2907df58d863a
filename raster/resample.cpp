#include "raster/resample.h"

#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace raster {
namespace {

// Straight RGBA bytes <-> pixman's native-endian premultiplied a8r8g8b8 words.
std::vector<std::uint32_t> to_premultiplied(const Image& img) {
  std::vector<std::uint32_t> out(static_cast<size_t>(img.width) * img.height);
  const std::uint8_t* p = img.rgba.data();
  for (auto& word : out) {
    const unsigned a = p[3];
    auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
    word = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    p += 4;
  }
  return out;
}

void from_premultiplied(const std::vector<std::uint32_t>& words, Image& img) {
  std::uint8_t* p = img.rgba.data();
  for (std::uint32_t word : words) {
    const unsigned a = word >> 24;
    auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    p[0] = static_cast<std::uint8_t>(un((word >> 16) & 0xff));
    p[1] = static_cast<std::uint8_t>(un((word >> 8) & 0xff));
    p[2] = static_cast<std::uint8_t>(un(word & 0xff));
    p[3] = static_cast<std::uint8_t>(a);
    p += 4;
  }
}

}  // namespace

Image resize_lanczos(const Image& src, int w, int h) {
  if (src.empty() || w <= 0 || h <= 0) return {};
  auto src_words = to_premultiplied(src);
  std::vector<std::uint32_t> dst_words(static_cast<size_t>(w) * h);
  pixman_image_t* s =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, src.width, src.height, src_words.data(), src.width * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst_words.data(), w * 4);
  Image out;
  if (s && d) {
    const double sx = static_cast<double>(src.width) / w, sy = static_cast<double>(src.height) / h;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(s, &t);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    int n_params = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n_params, pixman_double_to_fixed(sx > 1 ? sx : 1.0), pixman_double_to_fixed(sy > 1 ? sy : 1.0),
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);
    if (params) {
      pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n_params);
      std::free(params);
    }
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    out = Image(w, h);
    from_premultiplied(dst_words, out);
  }
  if (s) pixman_image_unref(s);
  if (d) pixman_image_unref(d);
  return out;
}

}  // namespace raster
