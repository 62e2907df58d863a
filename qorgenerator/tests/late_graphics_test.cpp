// The drawing libraries are opened at their first call: neither this program (linked as the
// stand-alone generator is) nor the generator itself lists them among the libraries loaded at
// start, and the first drawing, resampling and JPEG reading open them and work as linked ones do.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/patterns/patterns.h"
#include "qorgenerator/tests/media_helpers.h"
#include "raster/image.h"
#include "raster/resample.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using testing::run;

const char* const kLibraries[] = {"libcairo.so", "libpixman-1.so", "libjpeg.so"};

std::string mapped() {
  std::ifstream in("/proc/self/maps");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The libraries a program names to be loaded with it, as binutils reads them.
std::string needed(const std::string& program) {
  auto r = run({"readelf", "-d", program});
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  std::string out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("(NEEDED)") != std::string::npos) out += line + "\n";
  return out;
}

TEST(LateGraphics, NeitherProgramLoadsTheDrawingLibrariesAtStart) {
  for (const std::string program : {std::filesystem::read_symlink("/proc/self/exe").string(), std::string(QORGENERATOR_EXE)}) {
    const std::string list = needed(program);
    EXPECT_NE(list.find("libc.so.6"), std::string::npos) << program << "\n" << list;
    for (const char* library : kLibraries) EXPECT_EQ(list.find(library), std::string::npos) << program << "\n" << list;
  }
  const std::string maps = mapped();
  for (const char* library : kLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST(LateGraphics, FirstCallsOpenTheLibrariesAndDrawAsLinkedOnesDo) {
  // cairo: the colour grid's tile letters, white with a black outline, on a clear ground.
  const raster::Image labels = _color_grid_labels_image(240, 240);
  ASSERT_EQ(labels.width, 240);
  EXPECT_EQ(labels.pixel(2, 2)[3], 0);
  bool white = false, black = false;
  for (int i = 0; i < 240 * 240; ++i) {
    const uint8_t* p = labels.rgba.data() + i * 4;
    if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) white = true;
    if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0) black = true;
  }
  EXPECT_TRUE(white && black);

  // pixman: a flat colour stays that colour when resampled.
  const raster::Image flat(40, 30, 200, 100, 50, 255);
  const raster::Image small = raster::resize_lanczos(flat, 17, 11);
  ASSERT_EQ(small.width, 17);
  ASSERT_EQ(small.height, 11);
  const uint8_t* p = small.pixel(8, 5);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{200, 100, 50, 255}));

  // libjpeg: a grey picture written by the encoder reads back grey, at its size.
  qor::test::TempDir dir;
  const std::string jpeg = (dir.path() / "grey.jpg").string();
  auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:s=48x32", "-frames:v", "1",
                   "-q:v", "2", "-y", jpeg});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  const std::optional<raster::Image> read = raster::load_jpeg(jpeg);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 48);
  EXPECT_EQ(read->height, 32);
  const uint8_t* q = read->pixel(24, 16);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(q[c], 128, 3) << c;

  const std::string maps = mapped();
  for (const char* library : kLibraries) EXPECT_NE(maps.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace qorgenerator
