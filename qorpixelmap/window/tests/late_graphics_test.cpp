// The pixel map's program opens libjpeg at its first call and never loads pixman or cairo: neither
// the program nor this test (linked as the program is) lists them among the libraries loaded at
// start, a started pixel map standing idle at its first window (its preview and its logo drawn) has
// none of them mapped, and the first JPEG logo read through the program's link opens libjpeg and
// reads as a linked one does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "raster/image.h"
#include "testing/mapped_files.h"
#include "testing/temp_dir.h"
#include "testing/test_dirs.h"
#include "testing/x11_windows.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kLibraries[] = {"libcairo.so", "libpixman-1.so", "libjpeg.so"};
constexpr unsigned long kPixelmapBlue = 0x2f6fed;  // the first pixelmap's colour, in the preview

platform::ProcessResult run(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = 60s;
  return platform::ChildProcess(spec).wait();
}

fs::path program() {
  return qor::test::binary_dir() / "qorpixelmap";
}

TEST(LateGraphics, NeitherThePixelMapNorItsLinkLoadsTheDrawingLibrariesAtStart) {
  for (const std::string& file : {fs::read_symlink("/proc/self/exe").string(), program().string()}) {
    const std::string list = qor::test::needed_libraries(file);
    EXPECT_NE(list.find("libc.so.6"), std::string::npos) << file << "\n" << list;
    EXPECT_NE(list.find("libpng16.so"), std::string::npos) << file << "\n" << list;
    for (const char* library : kLibraries) EXPECT_EQ(list.find(library), std::string::npos) << file << "\n" << list;
  }
  const std::string own = qor::test::mapped_files();
  for (const char* library : kLibraries) EXPECT_EQ(own.find(library), std::string::npos) << library;
}

TEST(LateGraphics, TheStartedPixelMapHasNoneOfThemMappedAtItsFirstWindow) {
  qor::test::TempDir dir;
  platform::ProcessSpec spec;
  spec.argv = {program().string()};
  spec.cwd = dir.path();
  spec.env_set = {{"APPDATA", dir.path().string()}};
  spec.timeout = 60s;
  platform::ChildProcess child(spec);

  // The window at its start-up size with the first pixelmap drawn in the preview, under the default
  // logo, which is scaled to its place on the canvas.
  qor::test::TestDisplay x;
  ASSERT_TRUE(x.ok());
  const std::optional<qor::test::TestDisplay::WindowId> w = x.wait_window(WINDOW_TITLE, 30s);
  ASSERT_TRUE(w) << "no window";
  bool drawn = false;
  for (int i = 0; i < 300 && !drawn; ++i) {
    drawn = x.size(*w) == std::pair(1500, 900) && x.count_pixels(*w, kPixelmapBlue) > 1000;
    if (!drawn) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(drawn);
  std::this_thread::sleep_for(500ms);  // the logo's worker and the idle work after the first drawing
  const std::string maps = qor::test::mapped_files(std::to_string(child.pid()));
  ASSERT_NE(maps.find("libtk8.6.so"), std::string::npos) << maps;
  ASSERT_NE(maps.find("libpng16.so"), std::string::npos) << maps;
  for (const char* library : kLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
  x.close(*w);
  const platform::ProcessResult r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
}

TEST(LateGraphics, TheFirstJpegReadOpensLibjpegAndReadsAsALinkedOneDoes) {
  // A grey picture, made by another encoder, read as a logo file is read.
  qor::test::TempDir dir;
  const std::string jpeg = (dir.path() / "grey.jpg").string();
  const auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:s=48x32", "-frames:v", "1",
                         "-q:v", "2", "-y", jpeg});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  ASSERT_FALSE(qor::test::has_mapped("libjpeg.so"));
  const std::optional<raster::Image> read = raster::load_image(jpeg);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 48);
  EXPECT_EQ(read->height, 32);
  const std::uint8_t* q = read->pixel(24, 16);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(q[c], 128, 3) << c;
  EXPECT_EQ(q[3], 255);
  EXPECT_TRUE(qor::test::has_mapped("libjpeg.so"));
  // A file that is not a JPEG at all still fails as it did, with libjpeg open.
  const std::string junk = (dir.path() / "junk.jpg").string();
  { std::ofstream(junk) << "\xff\xd8\xff not a picture"; }
  EXPECT_FALSE(raster::load_image(junk).has_value());
}

}  // namespace
}  // namespace qorpixelmap
