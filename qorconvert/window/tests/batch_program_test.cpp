// Batches started in the real program as a user starts them: its main on a display of the test's
// own, a folder of 24 H.264 clips with sound (640x360, 75 frames at 50 fps), real clicks on Scan, on
// the PARALLEL list and on Convert. A Convert pressed while the scan is still probing files is turned
// down with a box, since the batch would take only the files listed so far and then say "Done" with
// the others left pending; once the scan is complete the batch converts all 24. Batches at 2, 4 and 8
// jobs with Convert pressed twice, PARALLEL changed while the batch runs and Scan pressed while it
// runs each convert every clip, say so, and leave an output record (read by Python's json) that names
// exactly the outputs on disk. Outputs are judged by the folder's listing and ffprobe's frame counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/program_window.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramWindow;

constexpr int kClips = 24;
const std::string kDone = "Done  \u00b7  24\u00a0converted  \u00b7  0\u00a0copied  \u00b7  0\u00a0skipped  \u00b7  0\u00a0errors";

std::string clip_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "clip%02d.mp4", i);
  return name;
}

std::vector<fs::path> outputs_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (!e.path().filename().string().starts_with(".")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class BatchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    fs::create_directories(src_);
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=50", "-f", "lavfi", "-i", "sine=f=440:r=48000",
                     "-frames:v", "75", "-t", "1.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                     (src_ / clip_name(0)).string()});
    for (int i = 1; i < kClips; ++i)
      fs::copy_file(src_ / clip_name(0), src_ / clip_name(i));
  }
  void start() {
    window_ = std::make_unique<ProgramWindow>(display_, dir_.path());
    ASSERT_TRUE(window_->up()) << window_->walker().error();
    window_->set_folders(src_, out_);
  }
  ProgramWindow& w() { return *window_; }
  // Every clip converted, in the window and on disk, and recorded.
  void expect_all_converted() {
    EXPECT_TRUE(w().line().starts_with(kDone)) << w().line();
    EXPECT_EQ(w().status_counts(), (std::map<std::string, int>{{"Converted", kClips}}));
    const std::vector<fs::path> written = outputs_in(out_);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kClips));
    for (const fs::path& p : {written.front(), written.back()})
      EXPECT_EQ(testing::stream_info(p, "v").at("nb_read_frames"), "75") << p;
    EXPECT_EQ(test::record_against_disk(src_, out_), "\n\n\n");
  }

  const qor::test::PrivateDisplay& display_ = qor::test::PrivateDisplay::get(96, "1920x1080x24");
  qor::test::TempDir dir_;
  const fs::path src_ = dir_.path() / "shoot", out_ = dir_.path() / "delivery";
  std::unique_ptr<ProgramWindow> window_;
};

// The probe of one clip waits at a gate, as a slow disk or a loaded machine makes it wait: the scan
// stays open with 23 of its 24 rows listed while Convert is pressed. The program runs the real
// ffprobe, found on its PATH as it finds it in use, through a script that holds that one clip.
TEST_F(BatchProgram, ConvertWhileTheScanStillProbesWaitsForTheWholeList) {
  const std::string path_env = getenv("PATH") ? getenv("PATH") : "";
  const std::optional<fs::path> ffprobe = platform::find_on_path("ffprobe", path_env);
  ASSERT_TRUE(ffprobe);
  const fs::path bin = dir_.path() / "bin", gate = dir_.path() / "gate";
  fs::create_directories(bin);
  std::ofstream(bin / "ffprobe") << "#!/bin/sh\ncase \"$*\" in *" << clip_name(17) << "*) while [ ! -e '"
                                 << gate.string() << "' ]; do sleep 0.02; done ;; esac\nexec '"
                                 << ffprobe->string() << "' \"$@\"\n";
  fs::permissions(bin / "ffprobe", fs::perms::owner_all);
  ASSERT_EQ(setenv("PATH", (bin.string() + ":" + path_env).c_str(), 1), 0);
  start();
  ASSERT_EQ(setenv("PATH", path_env.c_str(), 1), 0);

  ASSERT_TRUE(w().scan());
  ASSERT_TRUE(qor::test::poll([&] { return w().rows().size() == kClips - 1; }, 60s)) << w().line();
  ASSERT_TRUE(w().line().starts_with("Scanning")) << w().line();
  ASSERT_TRUE(w().convert());
  const auto box = w().answer_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->first, "Still Reading");
  EXPECT_EQ(box->second, "The file list is still being read.\nConvert once every file is listed.");
  EXPECT_TRUE(outputs_in(out_).empty());
  EXPECT_EQ(w().status_counts(), (std::map<std::string, int>{{"Pending", kClips - 1}}));

  std::ofstream(gate).flush();
  ASSERT_TRUE(qor::test::poll([&] { return w().scanned(); }, 60s)) << w().line();
  EXPECT_EQ(w().choose(".parallel.cb", "4"), "4");
  ASSERT_TRUE(w().convert());
  ASSERT_TRUE(qor::test::poll([&] { return w().batch_ended(); }, 240s)) << w().line();
  expect_all_converted();
}

// What a user does beside the batch at each PARALLEL choice, made from its list.
struct BesideCase {
  const char* jobs;
  const char* during;  // what the user does while the batch runs
};
void PrintTo(const BesideCase& c, std::ostream* out) { *out << c.jobs << " jobs, " << c.during; }

TEST_F(BatchProgram, EachBatchConvertsEveryClipWhateverTheUserDoesBeside) {
  const std::vector<BesideCase> cases = {
      {"2", "Convert pressed twice"},
      {"4", "PARALLEL changed"},
      {"8", "Scan pressed"},
      {"2", "Scan pressed"},
  };
  start();
  for (const BesideCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    for (const fs::path& p : outputs_in(out_))
      fs::remove(p);
    ASSERT_TRUE(w().scan());
    ASSERT_TRUE(qor::test::poll([&] { return w().scanned(); }, 60s)) << w().line();
    ASSERT_EQ(w().choose(".parallel.cb", c.jobs), c.jobs);
    const std::string during = c.during;
    ASSERT_TRUE(w().convert(during == "Convert pressed twice" ? 2 : 1));
    ASSERT_TRUE(qor::test::poll([&] { return !outputs_in(out_).empty() || w().batch_ended(); }, 60s));
    if (during == "PARALLEL changed") {
      EXPECT_EQ(w().choose(".parallel.cb", "1"), "1");
    } else if (during == "Scan pressed" && !w().batch_ended()) {
      // The new list would take the place of the rows the batch is converting.
      ASSERT_TRUE(w().scan());
      const auto box = w().answer_box();
      ASSERT_TRUE(box);
      EXPECT_EQ(box->first, "Scan");
      EXPECT_EQ(box->second, "Not while a conversion is running.");
    }
    ASSERT_TRUE(qor::test::poll([&] { return w().batch_ended(); }, 240s)) << w().line();
    expect_all_converted();
    // One batch, which found nothing of its own in place: no box ("Existing Files Kept").
    EXPECT_FALSE(w().message_box());
  }
}

}  // namespace
}  // namespace qorconvert
