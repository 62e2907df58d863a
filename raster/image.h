#pragma once
// RGBA images and the PNG and JPEG files they are read from and written to.
// Readers and writers never throw: a file that cannot be read gives no value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace raster {

// Straight (not premultiplied) 8-bit RGBA, row-major, top row first, no padding:
// the pixel (x, y) starts at rgba[(y * width + x) * 4].
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  Image() = default;
  // A width x height image filled with one colour (transparent black by default).
  Image(int w, int h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0, uint8_t a = 0);

  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* pixel(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

enum class ImageFormat { Png, Jpeg };

struct ImageInfo {
  ImageFormat format = ImageFormat::Png;
  int width = 0;
  int height = 0;
  // PNG: grey or colour with an alpha channel, or a transparency chunk (a transparent
  // colour or transparent palette entries). JPEG: never.
  bool has_alpha = false;
  // PNG: the header's colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGB and alpha)
  // and bit depth (1 to 16); for grey, the level a transparency chunk names transparent, as stored
  // (in the file's bit depth), none without one. JPEG: 0, 0 and none.
  int colour_type = 0;
  int bit_depth = 0;
  std::optional<int> grey_key;
  // JPEG: the EXIF orientation (tag 274 in the first directory of an "Exif" APP1 block before the
  // picture data; of several, the last), 1 to 8; 0 where none names one in that range. PNG: 0.
  int orientation = 0;
  // JPEG: the marker of its frame header, which names the coding process: 0xC0 baseline, 0xC1
  // extended, 0xC2 progressive, 0xC3 lossless, 0xC5 to 0xC7 hierarchical, 0xC9 to 0xCF arithmetic
  // coding. PNG: 0.
  int frame_marker = 0;
  // JPEG: the frame header's count of components (1 grey, 3 colour, 4 CMYK or YCCK) and the bits
  // of a sample (8, or 12 and 16 in the extended and lossless processes). PNG: 0 and 0.
  int components = 0;
  int precision = 0;
};

// Size and alpha of a PNG or JPEG from its header only (no pixels decoded). The format
// is recognised by the file's signature, not its name. No value for any other content,
// a truncated header or a file that cannot be opened.
std::optional<ImageInfo> read_image_info(const std::filesystem::path& path);
// The format by the file's signature alone: no value for any other content (a GIF, a TIFF, a WebP)
// or a file that cannot be opened.
std::optional<ImageFormat> image_format(const std::filesystem::path& path);

// Decoders into straight RGBA (grey, palette, 16-bit and transparency chunks expanded;
// JPEG alpha is 255). JPEG: every sampling layout and colour space libjpeg reads (grey, YCbCr,
// RGB, CMYK, YCCK), with the pixels the Python imaging library gives for the same file; four-
// channel files are taken as Adobe-inverted CMYK, as Photoshop writes them. No value for corrupt
// or truncated files (a stream libjpeg warns about counts as corrupt).
std::optional<Image> load_png(const std::filesystem::path& path);
std::optional<Image> load_jpeg(const std::filesystem::path& path);
// PNG or JPEG by content signature.
std::optional<Image> load_image(const std::filesystem::path& path);

// What reading a PNG or JPEG through to its last row finds, with one row in memory at a time
// whatever the picture's size (a JPEG's rows at an eighth of its size: every coefficient is still
// decoded), so that a still no encoder could read is known before one is asked to.
enum class DecodeCheck {
  whole,    // every row came from the file's own data
  damaged,  // fewer bytes than any picture has, a header that cannot be, a bad checksum in a chunk
            // the picture needs, image data cut short or corrupt, a PNG without its end chunk
  unknown,  // neither a PNG nor a JPEG, a form this reader does not decode (a lossless or 12-bit
            // JPEG, one past 65500 pixels a side), or a file that cannot be opened: another decoder
            // may still read it
};
DecodeCheck check_decode(const std::filesystem::path& path);

// Writes an 8-bit RGBA PNG to `path` (directly, no temporary). False on failure.
bool save_png(const std::filesystem::path& path, const Image& image);

}  // namespace raster
