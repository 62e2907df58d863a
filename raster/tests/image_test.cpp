/*
 * Checks the still-picture functions of raster (size and alpha probing, PNG and JPEG decoding, PNG
 * saving and the whole-or-damaged check) against pictures whose right answer is known another way.
 * The inputs are written here with libpng and libjpeg, made by ffmpeg, cjpeg or a Python script,
 * or cut and altered from good files. One table of PNG layouts drives the probing, decoding and
 * damage tests, so a new row reaches them all. Tests that touch files work in a TempDir of their
 * own and share no state, so they can run in any order. Those that need an outside program skip
 * when it is absent.
 */
#include "raster/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/damaged_stills.h"
#include "testing/temp_dir.h"
#include "testing/test_dirs.h"
#include "raster/tests/pil_reference.h"

namespace fs = std::filesystem;

namespace {

using qor::test::TempDir;
using raster::testing::run;

// Tests call this before they run a tool, so that a machine without it gives a skip and not a
// failure with empty output.
bool have(const char* exe) {
  return access(exe, X_OK) == 0;
}

// A file that cannot be opened gives an empty string, not an error. The JPEG layout test relies on
// this: a missing size file parses to width 0, which its next check reports.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opening truncates what was there, so the truncation tests can write ever different cuts to one
// path without bytes of the last cut staying behind.
void write_bytes(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A PNG of any colour type and depth, written directly with the reference library so
// that every layout the reader must expand can be produced.
struct PngSpec {
  // Serves as file name and failure message. It ends up unquoted in shell commands, so it must be
  // unique in the table and free of spaces and shell characters.
  const char* label;
  // A PNG_COLOR_TYPE_ value, also compared as it stands with the colour type the probe reports.
  int colour;
  int depth;
  // Adds a tRNS chunk. PNG allows one just for grey, RGB and palette files, so it stays false for
  // the types with an alpha channel.
  bool trns;
};

// The gtest checks in here return from this function only, which is why it must be void. The
// caller goes on after a failure and meets it again when it reads the file.
void write_test_png(const fs::path& path, const PngSpec& spec, int w, int h, bool interlaced = false) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a failure by jumping back to this point, so the
  // jump target must be set before the first call that can fail.
  if (setjmp(png_jmpbuf(png))) {
    std::fclose(fp);
    FAIL() << "the test image could not be written";
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, w, h, spec.depth, spec.colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
  png_color_16 trans_colour{};
  if (spec.colour == PNG_COLOR_TYPE_PALETTE) {
    // The count is 2 at depth 1, 16 at depth 4 and 200 at depth 8, short of the 256 that a byte
    // can name. Colours wrap at a byte to stay distinct: entry 7 is (259 - 256 = 3, 178, 35).
    for (int i = 0; i < std::min(1 << spec.depth, 200); ++i)
      palette.push_back(
          {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (spec.trns) {
      trans = {0, 128};  // shorter than the palette: the rest stays opaque
      png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    }
  } else if (spec.trns) {
    // The transparent colour is black. For grey files libpng stores the gray member, for RGB files
    // the other three, so setting all of them serves both.
    trans_colour.gray = 0;
    trans_colour.red = trans_colour.green = trans_colour.blue = 0;
    png_set_tRNS(png, info, nullptr, 0, &trans_colour);
  }
  png_write_info(png, info);
  // Adam7 gives 7 passes. The call must come before the first row, or libpng would expect the rows
  // of one reduced pass at a time.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  // Counts packed bytes, not pixels: 13 pixels take 2 bytes at one bit of grey and 104 bytes at
  // 16-bit RGBA.
  const size_t rowbytes = png_get_rowbytes(png, info);
  std::vector<png_byte> row(rowbytes);
  // For an interlaced file libpng wants every full row again in each pass and picks out the pixels
  // it needs: 23 rows make 161 calls. As y runs on through the passes, each pass gets other bytes,
  // so an interlaced file does not show the same picture as its plain twin.
  for (int y = 0; y < h * passes; ++y) {
    for (size_t i = 0; i < rowbytes; ++i)
      row[i] = static_cast<png_byte>((y * 31 + i * 17) & 0xFF);
    if (y == 0) std::fill(row.begin(), row.end(), 0);  // a row of zeros hits the transparent entry
    // Indices past the 200 entries would name no colour, so byte 217 becomes 17. Smaller depths
    // need no such step, since their palettes have an entry for each possible index.
    if (spec.colour == PNG_COLOR_TYPE_PALETTE && spec.depth == 8)
      for (auto& b : row)
        b = static_cast<png_byte>(b % static_cast<int>(palette.size()));
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

// Other tests pick rows by position: 3 is grey1, 7 is rgb8_trns and 12 is palette8_trns. Add new
// rows at the end, or those tests will check the wrong layout.
const PngSpec kPngSpecs[] = {
    {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey8_trns", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, true},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, true},
    {"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, true},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
};

// Alpha is judged by the layout alone, never by pixel values: an RGBA file counts as having alpha
// even if each pixel is opaque.
bool expected_alpha(const PngSpec& s) {
  return s.trns || s.colour == PNG_COLOR_TYPE_GRAY_ALPHA || s.colour == PNG_COLOR_TYPE_RGB_ALPHA;
}

TEST(Image, FilledConstructor) {
  raster::Image img(3, 2, 10, 20, 30, 40);
  EXPECT_EQ(img.rgba.size(), 24u);
  EXPECT_EQ(img.pixel(2, 1)[0], 10);
  EXPECT_EQ(img.pixel(2, 1)[3], 40);
  // A zero or negative side must give an empty buffer. Multiplied out as an unsigned size, -1
  // would ask for a huge allocation.
  EXPECT_TRUE(raster::Image(0, 5).empty());
  EXPECT_TRUE(raster::Image(-1, 5).rgba.empty());
}

TEST(Image, PngRoundTripKeepsStraightAlpha) {
  TempDir dir;
  raster::Image img(7, 5);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // No value wraps: the largest are 240, 240, 255 and (6 + 28) * 7 = 238. Pixel (0, 0) has
      // alpha 0 over blue 255, a colour that would be lost if saving or loading multiplied by
      // alpha.
      uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 60);
      p[2] = static_cast<uint8_t>(255 - x * 30);
      p[3] = static_cast<uint8_t>((x + y * 7) * 7);  // includes 0 and partial alpha under colour
    }
  const auto path = dir / "round.png";
  ASSERT_TRUE(raster::save_png(path, img));
  auto back = raster::load_png(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 5);
  EXPECT_EQ(back->rgba, img.rgba);
  auto info = raster::read_image_info(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->format, raster::ImageFormat::Png);
  EXPECT_EQ(info->width, 7);
  EXPECT_EQ(info->height, 5);
  EXPECT_TRUE(info->has_alpha);
  auto any = raster::load_image(path);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->rgba, img.rgba);
}

TEST(Image, PngInfoByColourType) {
  TempDir dir;
  for (const auto& spec : kPngSpecs) {
    const auto path = dir / (std::string(spec.label) + ".png");
    write_test_png(path, spec, 13, 9);
    auto info = raster::read_image_info(path);
    ASSERT_TRUE(info) << spec.label;
    EXPECT_EQ(info->width, 13) << spec.label;
    EXPECT_EQ(info->height, 9) << spec.label;
    EXPECT_EQ(info->has_alpha, expected_alpha(spec)) << spec.label;
    EXPECT_EQ(info->colour_type, spec.colour) << spec.label;
    // The depth is the one stored in the file, so grey1 reports 1 although decoding yields eight
    // bits a channel.
    EXPECT_EQ(info->bit_depth, spec.depth) << spec.label;
    // A grey file's transparent level, as stored.
    EXPECT_EQ(info->grey_key,
              spec.colour == PNG_COLOR_TYPE_GRAY && spec.trns ? std::optional(0) : std::nullopt)
        << spec.label;
  }
}

// The alpha rule of the still probe is the one the Python imaging library reports:
// a "transparency" entry, or a mode with an alpha band.
TEST(Image, PngAlphaAgreesWithPythonImaging) {
  // The interpreter alone is not enough; the trial import exits with 0 only if PIL is there too.
  if (!have("/usr/bin/python3") || std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 with PIL is not installed";
  TempDir dir;
  for (const auto& spec : kPngSpecs) {
    const auto path = dir / (std::string(spec.label) + ".png");
    write_test_png(path, spec, 4, 3);
    const std::string want =
        run("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(int(\"transparency\" in im.info or im.mode in (\"RGBA\", \"LA\", \"PA\")), *im.size)' " +
            path.string());
    auto info = raster::read_image_info(path);
    ASSERT_TRUE(info) << spec.label;
    // The flag prints as 0 or 1, like Python's int(), and print() ends its line, so an opaque file
    // must match "0 4 3" and a newline exactly.
    EXPECT_EQ(want, std::to_string(info->has_alpha) + " 4 3\n") << spec.label;
  }
}

TEST(Image, PngDecodeAgreesWithFfmpeg) {
  if (!have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (const auto& spec : kPngSpecs) {
    if (spec.depth < 8 && spec.colour == PNG_COLOR_TYPE_GRAY) continue;  // checked by value below
    const auto path = dir / (std::string(spec.label) + ".png");
    write_test_png(path, spec, 13, 9);
    const std::string want =
        run("/usr/bin/ffmpeg -v error -i " + path.string() + " -f rawvideo -pix_fmt rgba - 2>/dev/null");
    auto img = raster::load_png(path);
    ASSERT_TRUE(img) << spec.label;
    ASSERT_EQ(img->rgba.size(), want.size()) << spec.label;
    int worst = 0;
    // The cast matters where char is signed: byte 200 would otherwise read as -56 and look 256
    // away from its equal.
    for (size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::abs(int(img->rgba[i]) - int(static_cast<uint8_t>(want[i]))));
    // Sixteen bits can be cut or rounded to eight: 0x12FF gives 18 by dropping the low byte and 19
    // by rounding. Files of lower depth have nothing to round and must match exactly.
    EXPECT_LE(worst, spec.depth == 16 ? 1 : 0) << spec.label;
  }
}

TEST(Image, PngExpandsSmallDepthsAndTransparency) {
  TempDir dir;
  const auto grey1 = dir / "grey1.png";
  write_test_png(grey1, kPngSpecs[3], 8, 2);
  auto g = raster::load_png(grey1);
  ASSERT_TRUE(g);
  // Row 1 is the single byte 31, binary 00011111, so it holds both levels. One-bit samples must be
  // stretched to 0 and 255, not left as 0 and 1.
  for (int x = 0; x < 8; ++x) {
    const uint8_t v = g->pixel(x, 1)[0];
    EXPECT_TRUE(v == 0 || v == 255);
    EXPECT_EQ(g->pixel(x, 1)[3], 255);
  }
  const auto pal = dir / "pal.png";
  write_test_png(pal, kPngSpecs[12], 4, 2);
  auto p = raster::load_png(pal);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pixel(0, 0)[3], 0);  // the zero row uses palette entry 0, which is transparent
  const auto rgb = dir / "rgb_trns.png";
  write_test_png(rgb, kPngSpecs[7], 4, 2);
  auto r = raster::load_png(rgb);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixel(0, 0)[3], 0);    // black is the transparent colour
  EXPECT_EQ(r->pixel(1, 1)[3], 255);  // anything else stays opaque
}

// The tool's output is dropped, so a failed run shows only as a missing file, which callers find
// by their own checks. They must have made sure that ffmpeg exists.
void make_jpeg(const fs::path& path, const std::string& pix_fmt) {
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i gradients=size=64x48:seed=3:rate=1 -frames:v 1 -pix_fmt " +
      pix_fmt + " " + path.string() + " 2>&1");
}

TEST(Image, JpegInfoAndDecode) {
  if (!have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // Chroma at half size both ways, chroma at full size, and a single grey channel: all three must
  // come out as four-channel pixels.
  for (const std::string fmt : {"yuvj420p", "yuvj444p", "gray"}) {
    const auto path = dir / ("still_" + fmt + ".jpg");
    make_jpeg(path, fmt);
    ASSERT_TRUE(fs::exists(path)) << fmt;
    auto info = raster::read_image_info(path);
    ASSERT_TRUE(info) << fmt;
    EXPECT_EQ(info->format, raster::ImageFormat::Jpeg);
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    EXPECT_FALSE(info->has_alpha);
    auto img = raster::load_jpeg(path);
    ASSERT_TRUE(img) << fmt;
    ASSERT_EQ(img->width, 64);
    ASSERT_EQ(img->height, 48);
    const std::string want =
        run("/usr/bin/ffmpeg -v error -i " + path.string() + " -f rawvideo -pix_fmt rgba - 2>/dev/null");
    // Besides a wrong size of 64 * 48 * 4 = 12288 bytes, this catches an ffmpeg run that failed
    // and printed nothing, before the loop compares by index.
    ASSERT_EQ(want.size(), img->rgba.size());
    // Decoders differ slightly in their inverse transform and chroma upsampling.
    double total = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      // Alpha is checked exactly and kept out of the sum; counting its zero differences would
      // flatter the mean, which is taken over the 9216 colour samples.
      if (i % 4 == 3) {
        EXPECT_EQ(img->rgba[i], 255);
        continue;
      }
      total += std::abs(int(img->rgba[i]) - int(static_cast<uint8_t>(want[i])));
    }
    EXPECT_LT(total / (64 * 48 * 3), 3.0) << fmt;
  }
}

// A four-channel JPEG written with the reference library: CMYK or YCCK, with or without the Adobe
// marker (without it, readers still take the Photoshop convention of inverted ink).
void write_four_channel_jpeg(const fs::path& path, J_COLOR_SPACE stored, bool adobe_marker) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before the compressor is created, as creation itself may
  // report through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, fp);
  c.image_width = 45;
  c.image_height = 23;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The order counts. The defaults depend on the input colour space set above, and choosing the
  // stored colour space resets both the Adobe marker flag and the sampling factors, so the marker
  // and the factors must be set after it.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, stored);
  jpeg_set_quality(&c, 90, TRUE);
  c.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
  // And an uncommon layout on top: the first channel sampled 1x2, the second 2x1, the others 1x1.
  const int factors[4][2] = {{1, 2}, {2, 1}, {1, 1}, {1, 1}};
  // The largest factors are 2 and 2, so the first channel is stored at half width, the second at
  // half height and the others at half of both. That makes 2 + 2 + 1 + 1 = 6 blocks per unit,
  // within the 10 that JPEG allows.
  for (int i = 0; i < 4; ++i) {
    c.comp_info[i].h_samp_factor = factors[i][0];
    c.comp_info[i].v_samp_factor = factors[i][1];
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(45 * 4);
  for (JDIMENSION y = 0; y < c.image_height; ++y) {
    // Each channel gets its own pattern, so swapped channels show up. Only x * y passes 255 (44 *
    // 22 = 968) and is masked.
    for (int x = 0; x < 45; ++x) {
      row[x * 4] = static_cast<JSAMPLE>(x * 5);
      row[x * 4 + 1] = static_cast<JSAMPLE>(y * 11);
      row[x * 4 + 2] = static_cast<JSAMPLE>((x * y) & 255);
      row[x * 4 + 3] = static_cast<JSAMPLE>(255 - x * 3);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(fp);
}

// Every sampling layout and colour space: the decode is the imaging library's, byte for byte (the
// same libjpeg decodes both, and four-channel files take the same integer CMYK conversion), and the
// header reader gives the same size.
TEST(Image, JpegOfEveryLayoutReadsAsPythonImagingReadsIt) {
  if (!raster::testing::have_pil()) GTEST_SKIP() << "python3 with PIL is not installed";
  if (!have("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  TempDir dir;
  write_four_channel_jpeg(dir / "ycck.jpg", JCS_YCCK, true);
  write_four_channel_jpeg(dir / "cmyk_adobe.jpg", JCS_CMYK, true);
  write_four_channel_jpeg(dir / "cmyk_no_marker.jpg", JCS_CMYK, false);
  const std::string script = (qor::test::source_dir() / "tests" / "jpeg_fixtures.py").string();
  // Runs after the three files above are in place, because the loop below expects a .size and a
  // .rgba file beside each .jpg, and nothing in this test writes them.
  ASSERT_EQ(std::system((std::string(raster::testing::kPython) + " " + script + " " + dir.path().string()).c_str()), 0);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // The extension is the last part of the name, so ycck.jpg.size counts as .size and is passed
    // over.
    if (entry.path().extension() != ".jpg") continue;
    const std::string name = entry.path().filename().string();
    ++files;
    std::istringstream size(read_bytes(entry.path().string() + ".size"));
    int w = 0, h = 0;
    std::string mode;
    size >> w >> h >> mode;
    ASSERT_GT(w, 0) << name << " is refused by the imaging library";
    auto info = raster::read_image_info(entry.path());
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->format, raster::ImageFormat::Jpeg) << name;
    EXPECT_EQ(info->width, w) << name;
    EXPECT_EQ(info->height, h) << name;
    EXPECT_FALSE(info->has_alpha) << name;
    auto img = raster::load_jpeg(entry.path());
    ASSERT_TRUE(img) << name;
    ASSERT_EQ(img->width, w) << name;
    ASSERT_EQ(img->height, h) << name;
    const std::string want = read_bytes(entry.path().string() + ".rgba");
    ASSERT_EQ(want.size(), img->rgba.size()) << name;
    size_t differ = 0, first = 0;
    // The counter is only reached at a mismatch, so the index is kept once: differences at bytes 5
    // and 9 give a count of 2 and a first of 5.
    for (size_t i = 0; i < want.size(); ++i)
      if (img->rgba[i] != static_cast<uint8_t>(want[i]) && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << name << " (" << mode << "): first difference at byte " << first;
    auto any = raster::load_image(entry.path());
    ASSERT_TRUE(any) << name;
    EXPECT_EQ(any->rgba, img->rgba) << name;
  }
  // Without a floor the loop would pass on a nearly empty folder. Three files are written above,
  // so the script has to supply at least 22.
  EXPECT_GE(files, 25);
}

TEST(Image, FormatComesFromContentNotName) {
  if (!have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  make_jpeg(dir / "real.jpg", "yuvj420p");
  fs::copy_file(dir / "real.jpg", dir / "looks_like.PNG");
  ASSERT_TRUE(raster::save_png(dir / "real.png", raster::Image(3, 3, 1, 2, 3, 255)));
  fs::copy_file(dir / "real.png", dir / "looks_like.jpg");
  auto a = raster::read_image_info(dir / "looks_like.PNG");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->format, raster::ImageFormat::Jpeg);
  auto b = raster::read_image_info(dir / "looks_like.jpg");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->format, raster::ImageFormat::Png);
  EXPECT_TRUE(raster::load_image(dir / "looks_like.PNG"));
  EXPECT_TRUE(raster::load_image(dir / "looks_like.jpg"));
  // The loaders for one format judge by content too: a JPEG is refused by load_png although its
  // name ends in .PNG, while load_image takes either.
  EXPECT_FALSE(raster::load_png(dir / "looks_like.PNG"));
  EXPECT_FALSE(raster::load_jpeg(dir / "looks_like.jpg"));
}

TEST(Image, UnreadableFilesGiveNoValue) {
  TempDir dir;
  write_bytes(dir / "text.png", "this is not an image at all");
  write_bytes(dir / "empty.png", "");
  // The eight signature bytes with no chunk after them: the format can be recognised, yet there is
  // no size to report.
  write_bytes(dir / "sig_only.png", std::string("\x89PNG\r\n\x1a\n", 8));
  write_bytes(dir / "soi_only.jpg", std::string("\xFF\xD8\xFF", 3));
  for (const char* name : {"text.png", "empty.png", "sig_only.png", "soi_only.jpg", "missing.png"}) {
    EXPECT_FALSE(raster::read_image_info(dir / name)) << name;
    EXPECT_FALSE(raster::load_image(dir / name)) << name;
    EXPECT_FALSE(raster::load_png(dir / name)) << name;
    EXPECT_FALSE(raster::load_jpeg(dir / name)) << name;
  }
  EXPECT_FALSE(raster::read_image_info(dir.operator/("")));  // a folder
}

TEST(Image, TruncatedPngNeverCrashes) {
  TempDir dir;
  raster::Image img(40, 30);
  // The pattern repeats every 251 bytes while a row has 160, so neighbouring rows differ.
  for (size_t i = 0; i < img.rgba.size(); ++i)
    img.rgba[i] = static_cast<uint8_t>(i * 7919 % 251);
  ASSERT_TRUE(raster::save_png(dir / "full.png", img));
  const std::string full = read_bytes(dir / "full.png");
  const auto cut = dir / "cut.png";
  // Goes byte by byte through the signature and header, then in steps of 37 to save time. The full
  // length is never reached, so each load must fail, even if only part of the closing chunk is
  // gone.
  for (size_t n = 0; n < full.size(); n += (n < 64 ? 1 : 37)) {
    write_bytes(cut, std::string_view(full).substr(0, n));
    EXPECT_FALSE(raster::load_png(cut)) << n;
    auto info = raster::read_image_info(cut);
    // The header is complete at 8 signature bytes + 4 length + 4 type + 13 data + 4 checksum = 33.
    // Past that the probe may answer, and its result is left open.
    if (n < 33) {
      EXPECT_FALSE(info) << n;  // signature plus the whole header chunk
    }
  }
  // A damaged checksum in the header, and damaged image data.
  std::string bad = full;
  // Offset 29 is the first checksum byte of the header chunk: 8 + 4 + 4 + 13.
  bad[29] ^= 0x55;
  write_bytes(cut, bad);
  EXPECT_FALSE(raster::read_image_info(cut));
  EXPECT_FALSE(raster::load_png(cut));
  bad = full;
  // The first 60 bytes, header included, and the last 20, with the 12-byte closing chunk, stay
  // intact, so the failure has to come from what lies between.
  for (size_t i = 60; i < bad.size() - 20; i += 11)
    bad[i] ^= 0x5A;
  write_bytes(cut, bad);
  EXPECT_FALSE(raster::load_png(cut));
}

TEST(Image, TruncatedJpegNeverCrashes) {
  if (!have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  make_jpeg(dir / "full.jpg", "yuvj420p");
  const std::string full = read_bytes(dir / "full.jpg");
  ASSERT_GT(full.size(), 200u);
  const auto cut = dir / "cut.jpg";
  // Stops short of the cut that loses just the two-byte end marker, since such a file still has
  // all its rows. For 1000 bytes the largest cut tried is below 998.
  for (size_t n = 0; n + 2 < full.size(); n += (n < 64 ? 3 : 41)) {
    write_bytes(cut, std::string_view(full).substr(0, n));
    EXPECT_FALSE(raster::load_jpeg(cut)) << n;
    EXPECT_FALSE(raster::load_image(cut)) << n;
    raster::read_image_info(cut);  // may or may not find the frame header; must not crash
  }
}

// A still whose picture is whole reads so whatever its layout; one cut short, with a bad checksum or
// without its end is damaged; what this reader cannot tell is left to other decoders.
TEST(Image, DecodeCheckTellsWholeStillsFromDamagedOnes) {
  if (!have("/usr/bin/ffmpeg") || !have("/usr/bin/cjpeg")) GTEST_SKIP() << "ffmpeg or cjpeg is not installed";
  using raster::DecodeCheck;
  TempDir dir;
  std::vector<std::pair<fs::path, DecodeCheck>> cases;
  // Fifteen layouts, plain and interlaced, give 30 files. At 37 pixels a row of 1-bit or 4-bit
  // samples ends inside a byte, and 23 rows do not fill the last 8-row block of Adam7.
  for (const PngSpec& spec : kPngSpecs)
    for (const bool interlaced : {false, true}) {
      const fs::path p = dir / (std::string(spec.label) + (interlaced ? "_adam7" : "") + ".png");
      write_test_png(p, spec, 37, 23, interlaced);
      cases.emplace_back(p, DecodeCheck::whole);
    }
  // ffmpeg's own, with each row's filter chosen apart.
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=s=67x41 -frames:v 1 " + (dir / "ff.png").string() + " 2>&1");
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=s=67x41 -frames:v 1 -pred mixed " +
      (dir / "ff_mixed.png").string() + " 2>&1");
  make_jpeg(dir / "base.jpg", "yuvj420p");
  make_jpeg(dir / "grey.jpg", "gray");
  const std::string ppm = (dir / "src.ppm").string();
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=s=67x41 -frames:v 1 " + ppm + " 2>&1");
  run("/usr/bin/cjpeg -progressive -outfile " + (dir / "progressive.jpg").string() + " " + ppm);
  run("/usr/bin/cjpeg -arithmetic -outfile " + (dir / "arithmetic.jpg").string() + " " + ppm);
  run("/usr/bin/cjpeg -arithmetic -progressive -outfile " + (dir / "arithmetic_progressive.jpg").string() + " " + ppm);
  for (const char* name : {"ff.png", "ff_mixed.png", "base.jpg", "grey.jpg", "progressive.jpg", "arithmetic.jpg",
                           "arithmetic_progressive.jpg"})
    cases.emplace_back(dir / name, DecodeCheck::whole);
  // The frame header names the coding process.
  const std::pair<const char*, int> processes[] = {
      {"base.jpg", 0xC0}, {"progressive.jpg", 0xC2}, {"arithmetic.jpg", 0xC9}, {"arithmetic_progressive.jpg", 0xCA}};
  // In the JPEG standard these stand for baseline, progressive, sequential arithmetic and
  // progressive arithmetic coding, in that order.
  for (const auto& [name, marker] : processes) {
    const std::optional<raster::ImageInfo> info = raster::read_image_info(dir / name);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->frame_marker, marker) << name;
  }
  // PNG has no such marker, which the probe reports as 0.
  EXPECT_EQ(raster::read_image_info(dir / "ff.png")->frame_marker, 0);
  // Only the closing marker lost: every row is there.
  const std::string base = read_bytes(dir / "base.jpg");
  write_bytes(dir / "no_eoi.jpg", std::string_view(base).substr(0, base.size() - 2));
  cases.emplace_back(dir / "no_eoi.jpg", DecodeCheck::whole);
  const std::string good_png = read_bytes(dir / "ff.png");
  for (const auto& damaged : {qor::test::damaged_pngs(good_png), qor::test::damaged_jpegs(base),
                              qor::test::damaged_jpegs(read_bytes(dir / "progressive.jpg"))})
    for (const qor::test::DamagedStill& d : damaged) {
      // The running count keeps names apart: both JPEG sets come from the same function and may
      // repeat a name, and a second file would then overwrite the first.
      const fs::path p = dir / ("damaged_" + std::to_string(cases.size()) + "_" + d.name);
      write_bytes(p, d.bytes);
      cases.emplace_back(p, DecodeCheck::damaged);
    }
  // Lossless and JPEG-LS files (forms libjpeg does not decode), a text under a picture's name, a
  // folder and no file at all: another decoder may read them, or says why not.
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 -c:v ljpeg -pix_fmt bgr24 " +
      (dir / "lossless.jpg").string() + " 2>&1");
  run("/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 -c:v jpegls " +
      (dir / "jpeg_ls.jpg").string() + " 2>&1");
  write_bytes(dir / "text.png", "this is not an image at all");
  fs::create_directory(dir / "folder.png");
  for (const char* name : {"lossless.jpg", "jpeg_ls.jpg", "text.png", "folder.png", "missing.png"})
    cases.emplace_back(dir / name, DecodeCheck::unknown);
  for (const auto& [path, want] : cases) {
    // A missing file also reads as unknown, so an encoder that wrote nothing would let the
    // lossless and JPEG-LS cases pass without testing them. Hence the check that the file is
    // there.
    if (want != DecodeCheck::damaged && path.filename() != "missing.png" && path.filename() != "folder.png")
      ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(raster::check_decode(path), want) << path.filename();
    // What reads whole here is a picture ffmpeg decodes too, but for arithmetic coding, which its
    // decoder lacks.
    if (want == DecodeCheck::whole && path.filename().string().find("arithmetic") == std::string::npos)
      EXPECT_EQ(run("/usr/bin/ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                    path.string() + " 2>&1"),
                "1\n")
          << path.filename();
  }
}

TEST(Image, HugeDeclaredSizeIsRefusedForDecodeButReported) {
  TempDir dir;
  raster::Image img(1, 1, 0, 0, 0, 255);
  ASSERT_TRUE(raster::save_png(dir / "one.png", img));
  std::string bytes = read_bytes(dir / "one.png");
  // Rewrite the header to 100000 x 100000 with a matching checksum.
  auto put32 = [&](size_t at, uint32_t v) {
    // PNG stores numbers with the high byte first: 100000 is 0x000186A0 and goes in as 00 01 86
    // A0.
    for (int k = 0; k < 4; ++k)
      bytes[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
  };
  // Width and height open the header data, after 8 signature bytes, 4 of length and 4 of type.
  put32(16, 100000);
  put32(20, 100000);
  // The standard PNG CRC-32, covering the 17 bytes of chunk type and data but not the length. It
  // starts from all ones and is inverted when stored. With a stale checksum the probe would refuse
  // the header, and the large size would never be put to the test.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  put32(29, ~crc);
  write_bytes(dir / "huge.png", bytes);
  auto info = raster::read_image_info(dir / "huge.png");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 100000);
  // Decoded, the picture would need 100000 * 100000 * 4 bytes, 40 GB, so the loader has to return
  // no value while the probe still tells the size.
  EXPECT_FALSE(raster::load_png(dir / "huge.png"));
}

TEST(Image, SaveFailures) {
  TempDir dir;
  // Saving does not create missing folders.
  EXPECT_FALSE(raster::save_png(dir / "no_such_dir" / "x.png", raster::Image(2, 2)));
  EXPECT_FALSE(raster::save_png(dir / "empty.png", raster::Image()));
  // An empty picture must be refused without leaving a file behind.
  EXPECT_FALSE(fs::exists(dir / "empty.png"));
  // A 2 by 2 picture needs 16 bytes of pixels. With 3 left, the buffer no longer fits the stated
  // size, and saving must notice that instead of reading past its end.
  raster::Image broken(2, 2);
  broken.rgba.resize(3);
  EXPECT_FALSE(raster::save_png(dir / "broken.png", broken));
}

}  // namespace
