#include "raster/image.h"
#include "raster/png_rgba.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace raster {

Image::Image(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (w <= 0 || h <= 0) return;
  width = w;
  height = h;
  rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = a;
  }
}

namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Larger images are refused rather than decoded into gigabytes of memory.
constexpr long long kMaxPixels = 1LL << 28;

std::optional<ImageFormat> sniff(std::istream& in) {
  std::array<uint8_t, 8> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = in.gcount();
  in.clear();
  in.seekg(0);
  if (got == 8 && head == kPngSignature) return ImageFormat::Png;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::Jpeg;
  return std::nullopt;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool valid_png_mode(int depth, int colour) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Walks the chunks up to the first image data: the header gives size and colour type,
// a transparency chunk before the data makes the image one with alpha. Every chunk read
// must carry its right checksum.
std::optional<ImageInfo> png_info(std::istream& in) {
  in.seekg(8);
  ImageInfo info;
  info.format = ImageFormat::Png;
  bool have_header = false;
  std::vector<uint8_t> data;
  for (int chunks = 0; chunks < 100000; ++chunks) {
    std::array<uint8_t, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    const uint32_t length = be32(head.data());
    const std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (length > 0x7FFFFFFFu) return std::nullopt;
    if (!have_header && type != "IHDR") return std::nullopt;
    if (type == "IDAT" || type == "IEND") return have_header ? std::optional(info) : std::nullopt;
    if (length > (1u << 24)) {
      // Large metadata (text, profiles) is skipped unread.
      in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
      if (!in) return std::nullopt;
      continue;
    }
    data.resize(length + 4);
    std::memcpy(data.data(), head.data() + 4, 4);
    if (length > 0 && !in.read(reinterpret_cast<char*>(data.data() + 4), length)) return std::nullopt;
    std::array<uint8_t, 4> crc_bytes{};
    if (!in.read(reinterpret_cast<char*>(crc_bytes.data()), 4)) return std::nullopt;
    if (crc32(data.data(), data.size()) != be32(crc_bytes.data())) return std::nullopt;
    if (type == "IHDR") {
      if (have_header || length != 13) return std::nullopt;
      const uint8_t* p = data.data() + 4;
      const uint32_t w = be32(p), h = be32(p + 4);
      if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
      if (!valid_png_mode(p[8], p[9])) return std::nullopt;
      info.width = static_cast<int>(w);
      info.height = static_cast<int>(h);
      info.has_alpha = p[9] == 4 || p[9] == 6;
      info.bit_depth = p[8];
      info.colour_type = p[9];
      have_header = true;
    } else if (type == "tRNS") {
      info.has_alpha = true;
      if (info.colour_type == 0 && length >= 2) info.grey_key = (data[4] << 8) | data[5];
    }
  }
  return std::nullopt;
}

bool is_sof(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// The orientation value (1 to 8 kept, anything else dropped) of one APP1 block's EXIF data, which
// begins with "Exif\0\0" and a TIFF header; none without an orientation tag in its first directory.
std::optional<int> exif_orientation(const std::vector<uint8_t>& b) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (b.size() < 6 + 8 || !std::equal(std::begin(kExif), std::end(kExif), b.begin())) return std::nullopt;
  const std::size_t tiff = 6;
  bool le = false;
  if (b[tiff] == 'I' && b[tiff + 1] == 'I') {
    le = true;
  } else if (!(b[tiff] == 'M' && b[tiff + 1] == 'M')) {
    return std::nullopt;
  }
  const auto u16 = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 2 > b.size()) return std::nullopt;
    return le ? unsigned(b[at]) | unsigned(b[at + 1]) << 8 : unsigned(b[at]) << 8 | unsigned(b[at + 1]);
  };
  const auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    const std::optional<unsigned> a = u16(at), c = u16(at + 2);
    if (!a || !c) return std::nullopt;
    return le ? std::uint32_t(*a) | std::uint32_t(*c) << 16 : std::uint32_t(*a) << 16 | std::uint32_t(*c);
  };
  if (u16(tiff + 2) != 42u) return std::nullopt;
  const std::optional<std::uint32_t> ifd = u32(tiff + 4);
  if (!ifd || *ifd > b.size()) return std::nullopt;
  const std::size_t dir = tiff + *ifd;
  const std::optional<unsigned> count = u16(dir);
  if (!count) return std::nullopt;
  for (unsigned i = 0; i < *count; ++i) {
    const std::size_t e = dir + 2 + 12 * std::size_t(i);
    const std::optional<unsigned> tag = u16(e), type = u16(e + 2);
    const std::optional<std::uint32_t> n = u32(e + 4);
    if (!tag || !type || !n) return std::nullopt;
    if (*tag != 0x0112) continue;
    std::optional<std::uint32_t> v;
    if (*type == 3 && *n >= 1) v = u16(e + 8);  // SHORT, as cameras write it
    if (*type == 4 && *n >= 1) v = u32(e + 8);  // LONG
    if (v && *v >= 1 && *v <= 8) return static_cast<int>(*v);
    return std::nullopt;
  }
  return std::nullopt;
}

// Follows the marker segments from the start of image to the picture data: the frame header gives the
// size, and an EXIF block before or after it the orientation. Once the frame header is read, whatever
// ends the walk early leaves what was read standing.
std::optional<ImageInfo> jpeg_info(std::istream& in) {
  in.seekg(2);
  std::optional<ImageInfo> info;
  int orientation = 0;
  const auto read = [&] {
    if (info) info->orientation = orientation;
    return info;
  };
  for (int segments = 0; segments < 100000; ++segments) {
    int c = in.get();
    if (c != 0xFF) return read();
    while (c == 0xFF)
      c = in.get();  // fill bytes
    if (c == EOF) return read();
    const auto marker = static_cast<uint8_t>(c);
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (marker == 0xD9 || marker == 0xDA) return read();  // the picture data, or the end
    std::array<uint8_t, 2> len_bytes{};
    if (!in.read(reinterpret_cast<char*>(len_bytes.data()), 2)) return read();
    const int length = (len_bytes[0] << 8) | len_bytes[1];
    if (length < 2) return read();
    if (is_sof(marker) && !info) {
      std::array<uint8_t, 6> sof{};
      if (length < 8 || !in.read(reinterpret_cast<char*>(sof.data()), sof.size())) return std::nullopt;
      const int h = (sof[1] << 8) | sof[2];
      const int w = (sof[3] << 8) | sof[4];
      if (w == 0 || h == 0 || sof[5] == 0) return std::nullopt;
      info.emplace();
      info->format = ImageFormat::Jpeg;
      info->width = w;
      info->height = h;
      info->has_alpha = false;
      info->frame_marker = marker;
      info->components = sof[5];
      info->precision = sof[0];
      in.seekg(length - 2 - static_cast<int>(sof.size()), std::ios::cur);
    } else if (marker == 0xE1) {
      std::vector<uint8_t> block(static_cast<std::size_t>(length - 2));
      if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size())))
        return read();
      if (const std::optional<int> o = exif_orientation(block)) orientation = *o;
    } else {
      in.seekg(length - 2, std::ios::cur);
    }
    if (!in) return read();
  }
  return read();
}

std::optional<std::vector<uint8_t>> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > (1ULL << 31)) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  return bytes;
}

struct PngReadState {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

void png_read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (n > st->bytes->size() - st->pos) png_error(png, "truncated");
  std::memcpy(out, st->bytes->data() + st->pos, n);
  st->pos += n;
}

void png_quiet_warning(png_structp, png_const_charp) {}
// libpng's own error handler prints each error before it gives up; a check says nothing.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// libpng's read structure and its info, with `on_error` (none: libpng's own, which prints); false
// with neither left when one cannot be made.
bool open_png_read(png_structp& png, png_infop& info, png_error_ptr on_error) {
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, png_quiet_warning);
  if (!png) return false;
  // libpng refuses sides past a million pixels by default; the format takes 2^31 - 1, and ffmpeg's
  // decoder reads a still 16 pixels wide and 1.4 million high. The callers bound what they keep.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  info = png_create_info_struct(png);
  if (info) return true;
  png_destroy_read_struct(&png, nullptr, nullptr);
  return false;
}

// ---- JPEG ----
//
// Decoded through libjpeg's scanline interface, which reads every sampling layout and colour space
// the library knows (TurboJPEG's one-call decoder refuses unusual sampling factors and CMYK). The
// result is what the Python imaging library shows for the same file: the library's own colour
// conversion and upsampling for grey, YCbCr and RGB files; four-channel files (CMYK, YCCK) read as
// Adobe-inverted CMYK, as Photoshop writes them, and turned into RGB with ink over white.
//
// libjpeg reports errors by calling error_exit, which must not return. It longjmps back into
// decode_jpeg, a C-style function in which no object with a destructor is alive across the setjmp:
// the output buffer is owned by the caller, and scratch rows come from libjpeg's own pool, which
// jpeg_destroy_decompress frees on every path.

struct JpegErrors {
  jpeg_error_mgr mgr;  // first, so that libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  // A picture that is read gives up at any warning; a stream that is only checked, at the warnings
  // that say its data is cut short or damaged (libjpeg fills in what is missing and goes on).
  bool any_warning_fails = true;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// A warning (a damaged or cut-off stream) makes the file unreadable rather than half a picture;
// trace messages are ignored.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (reinterpret_cast<JpegErrors*>(cinfo->err)->any_warning_fails || code == JWRN_JPEG_EOF ||
      code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
    jpeg_fail(cinfo);
}

void jpeg_quiet(j_common_ptr) {}

// What libjpeg gives up on because it lacks the feature, not because the data is bad: other
// decoders read such files (a lossless, 12-bit or JPEG-LS one, whose frame header libjpeg does not
// know as one, and one wider or higher than libjpeg's 65500 pixels, which the format's 65535 allow).
bool jpeg_unsupported(const jpeg_error_mgr& err) {
  const int code = err.msg_code;
  return code == JERR_SOF_UNSUPPORTED || code == JERR_BAD_PRECISION || code == JERR_ARITH_NOTIMPL ||
         code == JERR_NOT_COMPILED || code == JERR_CONVERSION_NOTIMPL || code == JERR_IMAGE_TOO_BIG ||
         (code == JERR_UNKNOWN_MARKER && err.msg_parm.i[0] == 0xF7);
}

// Where the pixels go: called once the size is known, it returns width * height * 4 bytes of
// straight RGBA, or null to give up. It never throws.
using JpegAllocate = uint8_t* (*)(void* ctx, int width, int height);

struct JpegTarget {
  Image* image;
  static uint8_t* allocate(void* ctx, int width, int height) {
    auto* self = static_cast<JpegTarget*>(ctx);
    try {
      Image img(width, height);
      *self->image = std::move(img);
    } catch (...) {
      return nullptr;
    }
    return self->image->rgba.data();
  }
};

uint8_t mul_div_255(int a, int b) {
  const int t = a * b + 128;
  return static_cast<uint8_t>(((t >> 8) + t) >> 8);
}

// One row of Adobe-inverted CMYK (0 = full ink) to RGBA: with k' = 255 - K, each channel is
// k' - C * k' / 255, rounded as the imaging library's integer arithmetic rounds.
void inverted_cmyk_to_rgba(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const int nk = in[3];  // 255 - K, as the file stores it
    for (int c = 0; c < 3; ++c)
      out[c] = static_cast<uint8_t>(nk - mul_div_255(255 - in[c], nk));
    out[3] = 255;
  }
}

// How decode_jpeg ended.
enum class JpegEnd { read, damaged, unsupported };

// With `allocate` null the stream is only checked: its rows come at an eighth of the picture's
// size into one scratch row (every coefficient is still decoded) and nothing is kept.
JpegEnd decode_jpeg(const uint8_t* data, size_t size, JpegAllocate allocate, void* ctx) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  errors.any_warning_fails = allocate != nullptr;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  errors.mgr.output_message = jpeg_quiet;
  if (setjmp(errors.jump)) {
    const bool unsupported = jpeg_unsupported(errors.mgr);
    jpeg_destroy_decompress(&cinfo);
    return unsupported ? JpegEnd::unsupported : JpegEnd::damaged;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!allocate) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
      if (jpeg_read_scanlines(&cinfo, row, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return JpegEnd::read;
  }
  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_EXT_RGBA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      jpeg_destroy_decompress(&cinfo);
      return JpegEnd::unsupported;
  }
  const long long w = cinfo.image_width, h = cinfo.image_height;
  if (w <= 0 || h <= 0 || w * h > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return JpegEnd::unsupported;
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != w || cinfo.output_height != h ||
      cinfo.output_components != 4) {
    jpeg_destroy_decompress(&cinfo);
    return JpegEnd::unsupported;
  }
  uint8_t* out = allocate(ctx, static_cast<int>(w), static_cast<int>(h));
  if (!out) {
    jpeg_destroy_decompress(&cinfo);
    return JpegEnd::unsupported;
  }
  JSAMPARRAY scratch = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                         static_cast<JDIMENSION>(w * 4), 1)
                            : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* row = out + static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(w) * 4;
    JSAMPROW target_row = cmyk ? scratch[0] : row;
    if (jpeg_read_scanlines(&cinfo, &target_row, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    if (cmyk) inverted_cmyk_to_rgba(scratch[0], row, static_cast<int>(w));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return JpegEnd::read;
}

// Every row of a PNG through libpng, one row in memory, then the chunks up to its end: libpng
// refuses a bad checksum in a chunk the picture needs, image data cut short and a missing end.
DecodeCheck check_png(std::FILE* file) {
  png_structp png = nullptr;
  png_infop info = nullptr;
  if (!open_png_read(png, info, png_quiet_error)) return DecodeCheck::unknown;
  // Declared before setjmp so that a longjmp from libpng leaves it in a defined state.
  std::vector<png_byte> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeCheck::damaged;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  const png_uint_32 h = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y)
      png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return DecodeCheck::whole;
}

}  // namespace

std::optional<ImageInfo> read_image_info(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const auto format = sniff(in);
  if (!format) return std::nullopt;
  return *format == ImageFormat::Png ? png_info(in) : jpeg_info(in);
}

std::optional<ImageFormat> image_format(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return sniff(in);
}

std::optional<Image> load_png(const std::filesystem::path& path) {
  auto bytes = read_all(path);
  if (!bytes || bytes->size() < 8 || std::memcmp(bytes->data(), kPngSignature.data(), 8) != 0)
    return std::nullopt;
  png_structp png = nullptr;
  png_infop info = nullptr;
  if (!open_png_read(png, info, nullptr)) return std::nullopt;
  // Declared before setjmp so that a longjmp from libpng leaves them in a defined state.
  Image image;
  std::vector<png_bytep> rows;
  PngReadState state{&*bytes, 8};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &state, png_read_from_memory);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || static_cast<long long>(w) * h > kMaxPixels) png_error(png, "size");
  png_rows_as_rgba8(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "layout");
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.rgba.resize(static_cast<size_t>(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = image.rgba.data() + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

std::optional<Image> load_jpeg(const std::filesystem::path& path) {
  auto bytes = read_all(path);
  if (!bytes || bytes->size() < 3 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8) return std::nullopt;
  Image image;
  JpegTarget target{&image};
  if (decode_jpeg(bytes->data(), bytes->size(), &JpegTarget::allocate, &target) != JpegEnd::read) return std::nullopt;
  return image;
}

std::optional<Image> load_image(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const auto format = sniff(in);
  in.close();
  if (!format) return std::nullopt;
  return *format == ImageFormat::Png ? load_png(path) : load_jpeg(path);
}

DecodeCheck check_decode(const std::filesystem::path& path) {
  std::error_code ec;
  // Not a regular file (a pipe would hold the reader) or not there: for another reader to report.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return DecodeCheck::unknown;
  if (size < kPngSignature.size()) return DecodeCheck::damaged;
  std::optional<ImageFormat> format;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return DecodeCheck::unknown;
    format = sniff(in);
  }
  if (!format) return DecodeCheck::unknown;
  if (*format == ImageFormat::Png) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return DecodeCheck::unknown;
    const DecodeCheck found = check_png(file);
    std::fclose(file);
    return found;
  }
  std::optional<std::vector<uint8_t>> bytes = read_all(path);
  if (!bytes) return DecodeCheck::unknown;
  // A stream whose last marker alone is missing holds its whole picture: the marker is given, so
  // that only data cut short inside the picture counts.
  if (bytes->size() < 2 || (*bytes)[bytes->size() - 2] != 0xFF || bytes->back() != 0xD9)
    bytes->insert(bytes->end(), {0xFF, 0xD9});
  switch (decode_jpeg(bytes->data(), bytes->size(), nullptr, nullptr)) {
    case JpegEnd::read:
      return DecodeCheck::whole;
    case JpegEnd::damaged:
      return DecodeCheck::damaged;
    case JpegEnd::unsupported:
      break;
  }
  return DecodeCheck::unknown;
}

bool save_png(const std::filesystem::path& path, const Image& image) {
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return false;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_const_bytep> rows;
  bool ok = false;
  if (png && info) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, fp);
      png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                   8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      rows.resize(static_cast<size_t>(image.height));
      for (int y = 0; y < image.height; ++y)
        rows[y] = image.pixel(0, y);
      png_write_image(png, const_cast<png_bytepp>(rows.data()));
      png_write_end(png, nullptr);
      ok = true;
    }
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fflush(fp) != 0) ok = false;
  if (std::fclose(fp) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return ok;
}

}  // namespace raster
