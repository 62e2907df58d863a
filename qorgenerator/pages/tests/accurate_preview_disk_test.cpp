// The accurate preview of the Test Patterns page onto a full temporary folder, with the real ffmpeg:
// whatever ffmpeg's exit code, the preview fails saying the disk is full, and its private folder goes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qorgenerator/tests/jobs.h"
#include "qorgenerator/window/generator_tab.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

TEST(AccuratePreviewDisk, AFullTemporaryFolderIsSaidPlainly) {
  qor::test::TempDir dir("qorgen-accdisk");
  QOR_SMALL_DISK_OR_SKIP(disk, dir.path() / "disk", 4 << 20);
  RenderJob job = testing::pattern_job({});
  job.label.reset();
  job.out_path.reset();
  job.duration.reset();
  job.pattern = "moving_testsrc";
  job.width = 640;
  job.height = 360;
  job.codec = "libx264";
  job.logo_scale_pct = 33;
  QORGeneratorTab::AccurateRender how;
  how.ffmpeg_path = "ffmpeg";
  how.temp_root = disk.path();
  how.render_timeout = how.extract_timeout = 60s;
  how.cancel = std::make_shared<platform::CancelToken>();
  for (std::size_t leave : {std::size_t{2048}, std::size_t{24 * 1024}}) {
    SCOPED_TRACE(leave);
    std::filesystem::remove(disk.path() / "filler");
    disk.fill(leave);
    const QORGeneratorTab::AccurateOutcome out = QORGeneratorTab::_accurate_preview_worker(how, job);
    EXPECT_FALSE(out.frame.has_value());
    EXPECT_EQ(out.error, "the temporary render was not written: the disk is full (No space left on device)");
    EXPECT_EQ(entries(disk.path()), std::vector<std::string>{"filler"});
  }
}

}  // namespace
}  // namespace qorgenerator
