// PNG and JPEG files (stills given to the converter, logos and images of the other tools): any
// content reads as an image of the size its header gives, or as none, without harm.
#include "fuzz/fuzz_common.h"
#include "raster/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = qor_fuzz::write_input("image", qor_fuzz::as_text(data, size));
  const auto info = raster::read_image_info(file);
  // Whole decodes only of small pictures, so that a header asking for a huge one costs no time.
  if (!info || static_cast<long long>(info->width) * info->height > 4096 * 4096) return 0;
  const auto img = info->format == raster::ImageFormat::Png ? raster::load_png(file) : raster::load_jpeg(file);
  if (img) {
    qor_fuzz::require(img->width == info->width && img->height == info->height, "a decoded image has its header's size");
  }
  return 0;
}
