// Which encoders the installed ffmpeg has: its own "-encoders" list read as awk reads its lines, one
// question per executable however often and from however many threads it is asked, a program that
// cannot answer (one that fails, one that hangs past the time-out, one that is not there) telling
// nothing, and an answer naming the encoders a test's stand-in lists.
#include "platform/encoder_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testing/ffmpeg_listing.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string shell(const std::string& line) {
  platform::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", line};
  spec.universal_newlines = true;
  return platform::run_process(spec).out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// A stand-in that appends a line to "<dir>/asked" at each "-encoders" question, then answers as
// `inner` does.
std::string counting(const fs::path& dir, const std::string& inner) {
  const fs::path script = dir / "ffmpeg-counting";
  std::ofstream(script) << "#!/bin/sh\n[ \"$2\" = -encoders ] && echo x >> '" << (dir / "asked").string()
                        << "'\nexec '" << inner << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

long long asked(const fs::path& dir) {
  std::ifstream in(dir / "asked");
  return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
}

TEST(EncoderList, TheVideoEncodersOfTheRealFfmpegAsAwkReadsThem) {
  const std::vector<std::string> got = platform::ffmpeg_video_encoders(std::string("ffmpeg"));
  const std::vector<std::string> want = lines_of(
      shell("ffmpeg -hide_banner -encoders 2>/dev/null | awk 'seen && $1 ~ /^V/ { print $2 } /^ *------/ { seen = 1 }'"));
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  EXPECT_NE(std::find(got.begin(), got.end(), "hap"), got.end());
  // Audio encoders and the legend before the separator are no video encoders.
  EXPECT_EQ(std::find(got.begin(), got.end(), "pcm_s16le"), got.end());
  EXPECT_TRUE(platform::parse_video_encoders(" V..... libx264  H.264\n").empty());
}

TEST(EncoderList, AnExecutableIsAskedOnceAndAnUnansweredQuestionTellsNothing) {
  qor::test::TempDir dir;
  const std::string ffmpeg = counting(dir.path(), qor::test::ffmpeg_listing(dir.path(), {"hap", "libx264"}));
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] { (void)platform::known_video_encoders(ffmpeg); });
  for (std::thread& t : askers)
    t.join();
  EXPECT_EQ(platform::known_video_encoders(ffmpeg), (std::vector<std::string>{"hap", "libx264"}));
  EXPECT_EQ(platform::ffmpeg_has_video_encoder(ffmpeg, "hap"), true);
  EXPECT_EQ(platform::ffmpeg_has_video_encoder(ffmpeg, "dxv"), false);
  // Threads that ask at the same moment may each ask once; later questions never do.
  const long long first = asked(dir.path());
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 4);
  for (int i = 0; i < 5; ++i)
    (void)platform::ffmpeg_has_video_encoder(ffmpeg, "dxv");
  EXPECT_EQ(asked(dir.path()), first);

  // A program that fails, or is not there: nothing is known, and it is not asked again.
  qor::test::TempDir other;
  const fs::path failing = other.path() / "failing";
  std::ofstream(failing) << "#!/bin/sh\necho 'no list here' >&2\nexit 1\n";
  fs::permissions(failing, fs::perms::owner_all);
  const std::string failing_counted = counting(other.path(), failing.string());
  EXPECT_EQ(platform::ffmpeg_has_video_encoder(failing_counted, "hap"), std::nullopt);
  EXPECT_EQ(platform::ffmpeg_has_video_encoder(failing_counted, "hap"), std::nullopt);
  EXPECT_EQ(asked(other.path()), 1);
  EXPECT_EQ(platform::ffmpeg_has_video_encoder((other.path() / "none").string(), "hap"), std::nullopt);
  EXPECT_TRUE(platform::ffmpeg_video_encoders(std::nullopt).empty());
}

TEST(EncoderList, AHangingProgramIsStoppedAtItsTimeOut) {
  qor::test::TempDir dir;
  const fs::path hanging = dir.path() / "hanging";
  std::ofstream(hanging) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(hanging, fs::perms::owner_all);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(platform::ffmpeg_video_encoders(hanging.string(), std::chrono::milliseconds(200)).empty());
  // Well before the program's own end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

}  // namespace
