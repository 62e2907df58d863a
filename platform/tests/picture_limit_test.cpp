// ffmpeg's own limit on one picture, judged by the installed ffmpeg itself: a frame the rule says is
// made comes out of a filter graph and the PNG encoder, and one it says is held is read back by
// ffprobe's decoder at that size; one step past each side of the rule fails there. Narrow frames find
// the limit at a few hundred MB at most; the square's corner is worked out, not run.
#include "platform/picture_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace {

platform::ProcessResult run(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(120);
  spec.universal_newlines = true;
  return platform::run_process(spec);
}

TEST(PictureLimit, TheInstalledFfmpegMakesAndReadsWhatTheRuleSays) {
  struct Case {
    long long w, h;
    bool makes, holds;
  };
  const Case cases[] = {
      {16, 1864007, true, false},    {16, 1864008, false, false},  // the margins of 128 and 8 bytes a pixel
      {1864007, 16, true, false},    {1864008, 16, false, false},
      {16, 1397973, true, true},     {16, 1397974, true, false},   // read back: the width rounded up to 64
      {65, 1048447, true, true},     {65, 1048448, true, false},
      {1864000, 16, true, true},     {1864001, 16, true, false},
      {16256, 16256, false, false},  // the square past the largest is refused before anything is made
  };
  qor::test::TempDir dir("qor-picture");
  const std::string out = (dir.path() / "frame.png").string();
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size);
    EXPECT_EQ(platform::ffmpeg_makes_picture(c.w, c.h), c.makes);
    EXPECT_EQ(platform::ffmpeg_holds_picture(c.w, c.h), c.holds);
    std::filesystem::remove(out);
    const platform::ProcessResult made =
        run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=red:s=" + size + ":d=0.04,format=rgb24",
             "-frames:v", "1", "-c:v", "png", out});
    EXPECT_EQ(made.exit_code == 0 && std::filesystem::exists(out), c.makes) << made.err_tail;
    if (!c.makes) continue;
    const platform::ProcessResult read =
        run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=width,height,nb_read_frames", "-of",
             "csv=p=0", out});
    EXPECT_EQ(read.out == std::to_string(c.w) + "," + std::to_string(c.h) + ",1\n", c.holds) << read.out << read.err_tail;
  }
  std::filesystem::remove(out);
}

TEST(PictureLimit, TallestAndLargestSquareStandAtTheEdgeOfTheRule) {
  EXPECT_EQ(platform::ffmpeg_largest_square(), 16255);
  EXPECT_TRUE(platform::ffmpeg_holds_picture(16255, 16255));
  EXPECT_TRUE(platform::ffmpeg_holds_picture(16256, 16255));
  EXPECT_FALSE(platform::ffmpeg_holds_picture(16256, 16256));
  for (const long long w : {1LL, 16LL, 64LL, 65LL, 1920LL, 16384LL, 20000LL, 1864000LL}) {
    SCOPED_TRACE(w);
    const long long t = platform::ffmpeg_tallest_picture(w);
    ASSERT_GT(t, 0);
    EXPECT_TRUE(platform::ffmpeg_holds_picture(w, t));
    EXPECT_FALSE(platform::ffmpeg_holds_picture(w, t + 1));
  }
  EXPECT_EQ(platform::ffmpeg_tallest_picture(16384), 16128);
  EXPECT_EQ(platform::ffmpeg_tallest_picture(1864001), 15);
  EXPECT_EQ(platform::ffmpeg_tallest_picture(3000000), 0);
  // Sides no picture has, and products past 64 bits, are refused without overflow.
  for (const auto& [w, h] : {std::pair{0LL, 10LL}, std::pair{10LL, -1LL}, std::pair{1LL << 40, 1LL << 40},
                             std::pair{9223372036854775807LL, 1LL}})
    EXPECT_FALSE(platform::ffmpeg_holds_picture(w, h)) << w << "x" << h;
  EXPECT_EQ(platform::ffmpeg_tallest_picture(-5), 0);
}

}  // namespace
