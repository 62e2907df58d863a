// The converter's program opens cairo (with pixman) and libjpeg at their first call: neither the program
// nor this test (linked as the program is) lists them among the libraries loaded at start, a started
// converter standing idle at its first window has none of them mapped, and the first drawing,
// resampling and JPEG reading through the converter's link open them and work as linked ones do.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/window_system.h"
#include "qorgenerator/patterns/patterns.h"
#include "raster/image.h"
#include "raster/resample.h"
#include "qorgenerator/tests/late_graphics_checks.h"
#include "testing/mapped_files.h"
#include "testing/temp_dir.h"
#include "testing/x11_windows.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto& kLibraries = qorgenerator::test::kLateLibraries;
constexpr unsigned long kAccent = 0x00e676;  // the Convert button's fill

platform::ProcessResult run(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = 60s;
  return platform::ChildProcess(spec).wait();
}

TEST(LateGraphics, NeitherTheConverterNorItsLinkLoadsTheDrawingLibrariesAtStart) {
  for (const std::string& program : {fs::read_symlink("/proc/self/exe").string(), test::program().string()}) {
    const std::string list = qor::test::needed_libraries(program);
    EXPECT_NE(list.find("libc.so.6"), std::string::npos) << program << "\n" << list;
    EXPECT_NE(list.find("libtk8.6.so"), std::string::npos) << program << "\n" << list;
    for (const char* library : kLibraries) EXPECT_EQ(list.find(library), std::string::npos) << program << "\n" << list;
  }
  const std::string own = qor::test::mapped_files();
  for (const char* library : kLibraries) EXPECT_EQ(own.find(library), std::string::npos) << library;
}

TEST(LateGraphics, TheStartedConverterHasNoneOfThemMappedAtItsFirstWindow) {
  qor::test::TempDir dir;
  platform::ChildProcess child(test::program_in(dir.path()));

  // The window at its start-up size with its Convert button drawn: the start is over.
  qor::test::TestDisplay x;
  ASSERT_TRUE(x.ok());
  const std::optional<qor::test::TestDisplay::WindowId> w = x.wait_window("QOR Convert");
  ASSERT_TRUE(w) << "no window";
  ASSERT_TRUE(test::wait_until([&] { return x.size(*w) == std::pair(1100, 740) && x.count_pixels(*w, kAccent) > 0; }));

  // The work put off until the window is drawn has run too once the drop target stands, where
  // tkdnd is there.
  const std::string pid = std::to_string(child.pid());
  if (DND_AVAILABLE())
    EXPECT_TRUE(test::wait_until([&] { return qor::test::mapped_files(pid).find("libtkdnd") != std::string::npos; }));
  const std::string maps = qor::test::mapped_files(pid);
  ASSERT_NE(maps.find("libtk8.6.so"), std::string::npos) << maps;
  for (const char* library : kLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
  x.close(*w);
  const platform::ProcessResult r = child.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
}

TEST(LateGraphics, FirstCallsOpenTheLibrariesAndDrawAsLinkedOnesDo) {
  // A grey picture for libjpeg to read, made by another encoder.
  qor::test::TempDir dir;
  const std::string jpeg = (dir.path() / "grey.jpg").string();
  const auto made = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:s=48x32", "-frames:v", "1",
                         "-q:v", "2", "-y", jpeg});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  qorgenerator::test::expect_first_calls_draw(jpeg);

  const std::string maps = qor::test::mapped_files();
  for (const char* library : kLibraries) EXPECT_NE(maps.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace qorconvert
