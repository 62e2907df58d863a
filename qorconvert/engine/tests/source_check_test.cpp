// The checks of a still before and after its encoder runs, against ffmpeg's own decoder: the size
// limit at its edges (stills the test makes at sizes on each side of it, decoded by ffmpeg), the
// stills whose colour profile ffmpeg's decoder refuses (told apart by ffprobe's frame count), and
// names that are no regular file, which are never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/picture_limit.h"
#include "qorconvert/engine/source_check.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/still_pixels.h"
#include "testing/damaged_stills.h"
#include "testing/special_files.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Whether ffmpeg's own decoder gives the first frame of `still` (the test's own question, one thread).
bool ffmpeg_decodes(const fs::path& still) {
  const platform::ProcessResult r = testing::run({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "image2",
                                                  "-i", still.string(), "-frames:v", "1", "-f", "framemd5", "-"});
  return r.out.find("\n0,") != std::string::npos;
}

// How many frames ffprobe decodes of `still`.
std::string frames_read(const fs::path& still) {
  const platform::ProcessResult r =
      testing::run({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", still.string()});
  return std::string(text::strip(r.out));
}

// Stills on each side of the decoder's limit, in both formats and shapes (wide, square, narrow, one
// whose width the decoder rounds up): each one that ffmpeg decodes passes, each other one is refused
// with its size before anything reads its rows, and the rule's own answer agrees with ffmpeg's.
TEST(StillCheck, TheSizeLimitIsTheDecodersOwn) {
  TempFolder tmp;
  struct Case {
    const char* kind;
    long long w, h;
    bool taken;
  };
  const Case cases[] = {
      {"png", 16384, 16384, false}, {"png", 16255, 16255, true},    {"png", 16256, 16256, false},
      {"png", 16256, 16255, true},  {"png", 64, 1397973, true},     {"png", 64, 1397974, false},
      {"png", 1, 1397973, true},    {"png", 1, 1397974, false},     {"png", 2080704, 1, true},
      {"png", 2080705, 1, false},   {"jpeg", 16384, 16128, true},   {"jpeg", 16384, 16129, false},
      {"jpeg", 65535, 3960, true},  {"jpeg", 65535, 3961, false},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
    SCOPED_TRACE(std::string(c.kind) + " " + size);
    const fs::path still = tmp / (std::to_string(c.w) + "x" + std::to_string(c.h) + (c.kind[0] == 'p' ? ".png" : ".jpg"));
    ASSERT_TRUE(test::make_large_still(still, c.kind, c.w, c.h));
    EXPECT_EQ(ffmpeg_decodes(still), c.taken);
    EXPECT_EQ(platform::ffmpeg_holds_picture(c.w, c.h), c.taken);
    EXPECT_EQ(still_refusal(still),
              c.taken ? std::string() : still.filename().string() + " is " + size + ", larger than the encoder can read");
    fs::remove(still);
  }
  EXPECT_FALSE(platform::ffmpeg_holds_picture(0, 10));
  EXPECT_FALSE(platform::ffmpeg_holds_picture(2147483647, 2147483647));
  EXPECT_FALSE(platform::ffmpeg_holds_picture(268435328, 1));  // the row alone reaches the bound
  EXPECT_TRUE(platform::ffmpeg_holds_picture(1, 1));
}

// Stills whose colour profile is not as the format has it: whatever ffprobe decodes no frame of
// gives one line that says so, with the decoder's reason; the others, and a good one, give none.
TEST(StillCheck, AfterAFailedRunTheDecoderSaysWhetherItReadsTheStill) {
  TempFolder tmp;
  const fs::path good = tmp / "good.png";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=67x41,format=rgba", "-frames:v", "1", good.string()});
  std::vector<qor::test::DamagedStill> stills = qor::test::bad_profile_pngs(testing::read_all(good));
  stills.push_back({"good.png", testing::read_all(good)});
  int refused = 0;
  for (const qor::test::DamagedStill& d : stills) {
    SCOPED_TRACE(d.name);
    const fs::path still = tmp / d.name;
    testing::write_all(still, d.bytes);
    const std::string line = still_decoder_refusal("ffmpeg", still, nullptr);
    if (frames_read(still) == "1") {
      EXPECT_EQ(line, "");
      continue;
    }
    ++refused;
    EXPECT_TRUE(line.starts_with("Cannot read this file: ffmpeg cannot decode this image")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (d.name == "profile_bad_method.png")
      EXPECT_EQ(line, "Cannot read this file: ffmpeg cannot decode this image (iCCP with invalid compression!)");
  }
  // The three ffmpeg 5.1 refuses (bad_profile_pngs).
  EXPECT_GE(refused, 3);
  // An ffmpeg that cannot run tells nothing.
  EXPECT_EQ(still_decoder_refusal("/no/such/ffmpeg", tmp / "profile_bad_method.png", nullptr), "");
}

// A pipe, a folder, links to a device and to a pipe, and a device node (as the superuser) under a
// still's name are refused as no regular file, and nothing waits on the pipe for a writer.
TEST(StillCheck, NamesThatAreNoRegularFileAreRefusedWithoutWaiting) {
  TempFolder tmp;
  std::vector<fs::path> names = {tmp / "pipe.png", tmp / "folder.png", tmp / "zero.jpg", tmp / "to_pipe.jpeg"};
  ASSERT_EQ(::mkfifo(names[0].c_str(), 0600), 0);
  fs::create_directory(names[1]);
  fs::create_symlink("/dev/zero", names[2]);
  fs::create_symlink(names[0], names[3]);
  if (::geteuid() == 0) {
    names.push_back(tmp / "device.png");
    ASSERT_EQ(::mknod(names.back().c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
  }
  std::vector<std::string> got(names.size());
  EXPECT_TRUE(qor::test::ends_without_waiting(
      [&] {
        for (std::size_t i = 0; i < names.size(); ++i)
          got[i] = still_refusal(names[i]);
      },
      {names[0]}))
      << "a check waited on the pipe";
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(got[i], NOT_A_REGULAR_FILE) << names[i].filename();
  EXPECT_EQ(still_decoder_refusal("ffmpeg", names[0], nullptr), "");
}

}  // namespace
}  // namespace qorconvert
