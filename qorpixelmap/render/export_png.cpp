#include "qorpixelmap/render/export_png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qorpixelmap {

namespace fs = std::filesystem;

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// One chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::string& out, const char* type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = out.size();
  out.append(type, 4);
  out.append(data);
  const auto crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(4 + data.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// One band of rows, each filtered by its left neighbour (the "Sub" filter: flat colour, which is most of
// a pattern, becomes runs of zeros) and deflated on its own with a full flush, so the bands joined in
// order are one stream; the last band ends it. The checksum of its filtered bytes goes to `adler`.
bool deflate_band(const raster::Image& image, int y0, int y1, bool last, std::string& out, uLong& adler) {
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  std::vector<unsigned char> filtered((stride + 1) * static_cast<std::size_t>(y1 - y0));
  unsigned char* f = filtered.data();
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = image.pixel(0, y);
    *f++ = 1;
    std::copy_n(row, std::min<std::size_t>(4, stride), f);
    for (std::size_t i = 4; i < stride; ++i)
      f[i] = static_cast<unsigned char>(row[i] - row[i - 4]);
    f += stride;
  }
  adler = adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));
  z_stream z{};
  // Level 3: the images are mostly flat colour, where a higher level finds little more to save.
  if (deflateInit2(&z, 3, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, filtered.size()) + 64);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  const bool ok = last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return ok;
}

void quiet_png_warning(png_structp, png_const_charp) {}

}  // namespace

bool save_export_png(const fs::path& path, const raster::Image& image) {
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return false;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  bool ok = true;
  auto write = [&](const std::string& bytes) {
    if (ok && std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) ok = false;
  };
  std::string head("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(image.width));
  put_u32(ihdr, static_cast<std::uint32_t>(image.height));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  put_chunk(head, "IHDR", ihdr);
  write(head);
  // Bands of about 1 MB of pixels; as many at a time as there are threads, written in order, so the
  // file's bytes in waiting stay a few tens of MB whatever the image.
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  const int band_rows = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / stride, 1, 4096));
  const int bands = (image.height + band_rows - 1) / band_rows;
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  const int window = threads;
  uLong adler = adler32(0, nullptr, 0);
  bool first = true;
  for (int w0 = 0; ok && w0 < bands; w0 += window) {
    const int n = std::min(window, bands - w0);
    std::vector<std::string> outs(static_cast<std::size_t>(n));
    std::vector<uLong> adlers(static_cast<std::size_t>(n));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      for (int i = next++; i < n; i = next++) {
        const int b = w0 + i;
        const int y0 = b * band_rows, y1 = std::min(image.height, y0 + band_rows);
        if (!deflate_band(image, y0, y1, b == bands - 1, outs[static_cast<std::size_t>(i)],
                          adlers[static_cast<std::size_t>(i)]))
          failed = true;
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, n); ++t)
      pool.emplace_back(work);
    work();
    for (auto& t : pool)
      t.join();
    if (failed) ok = false;
    for (int i = 0; ok && i < n; ++i) {
      const int b = w0 + i;
      const int y0 = b * band_rows, y1 = std::min(image.height, y0 + band_rows);
      adler = adler32_combine(adler, adlers[static_cast<std::size_t>(i)],
                              static_cast<z_off_t>((stride + 1) * static_cast<std::size_t>(y1 - y0)));
      std::string data;
      if (first) data = "\x78\x01";  // the zlib header: deflate, 32 KB window
      first = false;
      data += outs[static_cast<std::size_t>(i)];
      std::string().swap(outs[static_cast<std::size_t>(i)]);
      if (b == bands - 1) put_u32(data, static_cast<std::uint32_t>(adler));
      std::string chunk;
      put_chunk(chunk, "IDAT", data);
      write(chunk);
    }
  }
  std::string tail;
  put_chunk(tail, "IEND", {});
  write(tail);
  if (std::fflush(fp) != 0) ok = false;
  if (std::fclose(fp) != 0) ok = false;
  if (!ok) {
    const int err = errno;
    std::error_code ec;
    fs::remove(path, ec);
    errno = err;
  }
  return ok;
}

bool save_rgb_png(const fs::path& path, const raster::Image& image) {
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return false;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<std::uint8_t> row(static_cast<size_t>(image.width) * 3);
  bool ok = false;
  if (png && info) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, fp);
      png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                   8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixel(0, y);
        for (int x = 0; x < image.width; ++x)
          std::copy_n(src + 4 * x, 3, &row[3 * static_cast<size_t>(x)]);
        png_write_row(png, row.data());
      }
      png_write_end(png, nullptr);
      ok = true;
    }
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fflush(fp) != 0) ok = false;
  if (std::fclose(fp) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  return ok;
}

}  // namespace qorpixelmap
