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
#include "qorgenerator/tests/late_graphics_checks.h"
#include "testing/mapped_files.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using testing::run;

const auto& kLibraries = test::kLateLibraries;

TEST(LateGraphics, NeitherProgramLoadsTheDrawingLibrariesAtStart) {
  for (const std::string& program : {std::filesystem::read_symlink("/proc/self/exe").string(), std::string(QORGENERATOR_EXE)}) {
    const std::string list = qor::test::needed_libraries(program);
    EXPECT_NE(list.find("libc.so.6"), std::string::npos) << program << "\n" << list;
    for (const char* library : kLibraries) EXPECT_EQ(list.find(library), std::string::npos) << program << "\n" << list;
  }
  const std::string maps = qor::test::mapped_files();
  for (const char* library : kLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST(LateGraphics, FirstCallsOpenTheLibrariesAndDrawAsLinkedOnesDo) {
  // A grey picture for libjpeg to read, made by another encoder.
  qor::test::TempDir dir;
  const std::string jpeg = (dir.path() / "grey.jpg").string();
  auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:s=48x32", "-frames:v", "1",
                   "-q:v", "2", "-y", jpeg});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  test::expect_first_calls_draw(jpeg);

  const std::string maps = qor::test::mapped_files();
  for (const char* library : kLibraries) EXPECT_NE(maps.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace qorgenerator
