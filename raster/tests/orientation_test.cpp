// Pictures turned upright by their EXIF orientation, judged by Pillow: JPEGs that Pillow writes with
// each orientation (1 to 8, and a photo without one) read as ImageOps.exif_transpose shows them, and
// JPEGs whose EXIF block is damaged or names no orientation in range read as stored, never failing.
#include "raster/orientation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raster/tests/pil_reference.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using raster::testing::run;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The RGB bytes of an image, dropping its alpha (a JPEG's is 255 everywhere).
std::string rgb_of(const raster::Image& img) {
  std::string out;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4)
    out.append(reinterpret_cast<const char*>(img.rgba.data() + i), 3);
  return out;
}

class Orientation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!raster::testing::have_pil()) GTEST_SKIP() << "Pillow is not installed";
  }
  // Runs a Python script with the folder as `d`; its output.
  std::string py(const std::string& body) {
    const fs::path script = dir.path() / "script.py";
    std::ofstream(script) << "import sys, struct\nfrom PIL import Image, ImageOps\nd = sys.argv[1]\n" << body;
    return run(std::string(raster::testing::kPython) + " '" + script.string() + "' '" + dir.str() + "' 2>&1");
  }
  qor::test::TempDir dir{"qor-orient"};
};

// A 7 x 4 picture whose every pixel differs (so any turn or mirror shows), saved with each
// orientation; Pillow's upright pixels of each, raw, beside it.
TEST_F(Orientation, EachOrientationReadsAsPillowTurnsIt) {
  ASSERT_EQ(py(R"(
src = Image.new('RGB', (7, 4))
for y in range(4):
    for x in range(7):
        src.putpixel((x, y), (x * 36, y * 80, 255 - x * 20 - y * 10))
for o in range(0, 9):
    name = '%s/o%d.jpg' % (d, o)
    if o == 0:
        src.save(name, quality=100, subsampling=0)
    else:
        ex = Image.Exif(); ex[0x0112] = o
        src.save(name, quality=100, subsampling=0, exif=ex)
    up = ImageOps.exif_transpose(Image.open(name)).convert('RGB')
    open('%s/o%d.rgb' % (d, o), 'wb').write(up.tobytes())
    open('%s/o%d.size' % (d, o), 'w').write('%d %d' % up.size)
print('ok')
)"),
            "ok\n");
  for (int o = 0; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path jpg = dir.path() / ("o" + std::to_string(o) + ".jpg");
    const std::optional<raster::ImageInfo> info = raster::read_image_info(jpg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->orientation, o);
    const std::optional<raster::Image> up = raster::load_upright_image(jpg);
    ASSERT_TRUE(up);
    const std::string size = read_bytes(dir.path() / ("o" + std::to_string(o) + ".size"));
    EXPECT_EQ(std::to_string(up->width) + " " + std::to_string(up->height), size);
    const auto [w, h] = raster::upright_size(*info);
    EXPECT_EQ(std::to_string(w) + " " + std::to_string(h), size);
    EXPECT_EQ(rgb_of(*up), read_bytes(dir.path() / ("o" + std::to_string(o) + ".rgb")));
  }
}

// EXIF blocks as damaged files and odd writers have them, each put before the picture of one good
// JPEG: a value out of range, a block cut short inside its header or its directory, a directory past
// the block's end, an entry count far beyond the entries there, a tag of the wrong type, a block that
// is not EXIF. Each reads as stored (Pillow's own reading of the picture); a big-endian block and a
// LONG value, which are sound, turn it.
TEST_F(Orientation, DamagedOrOddExifBlocksNeverFailTheRead) {
  ASSERT_EQ(py(R"(
src = Image.new('RGB', (5, 3))
for y in range(3):
    for x in range(5):
        src.putpixel((x, y), (x * 60, y * 120, 200))
src.save(d + '/plain.jpg', quality=100, subsampling=0)
plain = Image.open(d + '/plain.jpg').convert('RGB')
open(d + '/plain.rgb', 'wb').write(plain.tobytes())
open(d + '/turned.rgb', 'wb').write(plain.transpose(Image.Transpose.ROTATE_270).tobytes())
data = open(d + '/plain.jpg', 'rb').read()
def block(e, count, entries, ifd=8):
    head = (b'II*\0' if e == '<' else b'MM\0*') + struct.pack(e + 'I', ifd)
    return b'Exif\0\0' + head + struct.pack(e + 'H', count) + entries
def entry(e, tag, typ, n, value):
    v = struct.pack(e + 'H', value) + b'\0\0' if typ == 3 else struct.pack(e + 'I', value)
    return struct.pack(e + 'HHI', tag, typ, n) + v
def put(name, payload):
    seg = b'\xff\xe1' + struct.pack('>H', len(payload) + 2) + payload
    open(d + '/' + name, 'wb').write(data[:2] + seg + data[2:])
put('nine.jpg', block('<', 1, entry('<', 0x0112, 3, 1, 9)))
put('zero.jpg', block('<', 1, entry('<', 0x0112, 3, 1, 0)))
put('cut_header.jpg', b'Exif\0\0II*')
put('cut_directory.jpg', block('<', 1, entry('<', 0x0112, 3, 1, 6))[:-5])
put('directory_past_end.jpg', block('<', 1, entry('<', 0x0112, 3, 1, 6), ifd=4000))
put('count_past_end.jpg', block('<', 65535, entry('<', 0x0100, 3, 1, 5)))
put('ascii_tag.jpg', block('<', 1, entry('<', 0x0112, 2, 1, 6)))
put('not_exif.jpg', b'http://ns.adobe.com/xap/1.0/\0<x/>')
put('big_endian_6.jpg', block('>', 1, entry('>', 0x0112, 3, 1, 6)))
put('long_6.jpg', block('<', 2, entry('<', 0x0100, 3, 1, 5) + entry('<', 0x0112, 4, 1, 6)))
print('ok')
)"),
            "ok\n");
  const std::string plain = read_bytes(dir.path() / "plain.rgb");
  const std::string turned = read_bytes(dir.path() / "turned.rgb");
  struct Case {
    const char* name;
    bool turns;
  };
  const Case cases[] = {{"nine.jpg", false},          {"zero.jpg", false},
                        {"cut_header.jpg", false},    {"cut_directory.jpg", false},
                        {"directory_past_end.jpg", false}, {"count_past_end.jpg", false},
                        {"ascii_tag.jpg", false},     {"not_exif.jpg", false},
                        {"big_endian_6.jpg", true},   {"long_6.jpg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<raster::Image> up = raster::load_upright_image(dir.path() / c.name);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->width, c.turns ? 3 : 5);
    EXPECT_EQ(rgb_of(*up), c.turns ? turned : plain);
  }
}

// Turns of a picture in memory, without a file: 1 and values out of range leave it as it is, two
// quarter turns make a half turn, and every mirror undone by itself.
TEST(OrientedImage, TurnsComposeAsTheyShould) {
  raster::Image img(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      img.pixel(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
  for (int o : {0, 1, 9, -3}) EXPECT_EQ(raster::oriented(img, o).rgba, img.rgba) << o;
  EXPECT_EQ(raster::oriented(raster::oriented(img, 6), 6).rgba, raster::oriented(img, 3).rgba);
  EXPECT_EQ(raster::oriented(raster::oriented(img, 6), 8).rgba, img.rgba);
  for (int o : {2, 3, 4, 5, 7}) {
    const raster::Image back = raster::oriented(raster::oriented(img, o), o);
    EXPECT_EQ(back.width, 3) << o;
    EXPECT_EQ(back.rgba, img.rgba) << o;
  }
  EXPECT_TRUE(raster::oriented(raster::Image(), 6).empty());
}

}  // namespace
