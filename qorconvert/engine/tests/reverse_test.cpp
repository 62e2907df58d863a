/*
 * Checks reversing a clip without encoding it again: the clip is split into one piece per frame,
 * and the pieces are joined in backward order through a list file, after the whole forward clip
 * for a ping-pong. The parsers for ffprobe's text are tested on fixed strings, and the whole run
 * with real ffmpeg and ffprobe by comparing frame checksums, frame counts and rates. The method
 * needs every frame to be a key frame, which FORWARD_PASS_ARGS provide, so most clips here are
 * made with them. The end-to-end tests in the PrivateTmp fixture point TMPDIR at a folder of their
 * own to see whether working folders stay behind.
 */
#include "qorconvert/engine/reverse.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "qorconvert/tests/engine_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Every temporary folder of the test goes into a private one, so leftovers can be counted.
class PrivateTmp : public ::testing::Test {
 protected:
  // The variable belongs to the whole process and is inherited by the ffmpeg runs, so these tests
  // cannot share a process with others running at the same time.
  void SetUp() override { ::setenv("TMPDIR", tmpdir.dir.c_str(), 1); }
  void TearDown() override { ::unsetenv("TMPDIR"); }
  // Counts just the folders with the reversal's own prefix, directly in the private folder; other
  // temporary files do not matter here.
  std::size_t leftovers() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmpdir.dir))
      if (e.path().filename().string().starts_with("qorconvert_rev_")) ++n;
    return n;
  }
  TempFolder tmpdir{"qc_tmpdir_"};
  TempFolder work;
};

TEST(FrameCount, ParsesDeclaredCountOrDuration) {
  struct Case {
    std::string out;
    std::pair<long long, double> want;
  };
  // The count comes from counted packets, then the declared count, then duration times rate.
  // Halves round to the even number: 0.5 s at 5/1 is 2.5 and gives 2, 0.7 s is 3.5 and gives 4. A
  // rate of 1/2 is returned as 1.0, yet the count still uses the true rate: 8 s gives 4. A missing
  // or 0/0 rate becomes 25, and a declared count of 0 is treated as none. Keys with spaces around
  // them are not recognised.
  const Case cases[] = {
      {"r_frame_rate=25/1\nnb_frames=250\n", {250, 25.0}},
      // Counted packets win over the duration (Matroska declares no count).
      {"r_frame_rate=25/1\nnb_frames=N/A\nnb_read_packets=7\nduration=10.0\n", {7, 25.0}},
      {"r_frame_rate=25/1\nnb_frames=12\nnb_read_packets=N/A\n", {12, 25.0}},
      {"r_frame_rate=30000/1001\nnb_frames=N/A\nduration=10.000000\n", {300, 30000.0 / 1001.0}},
      {"r_frame_rate=5/1\nduration=0.5\n", {2, 5.0}},
      {"r_frame_rate=5/1\nduration=0.7\n", {4, 5.0}},
      {"r_frame_rate=0/0\nnb_frames=100\n", {100, 25.0}},
      {"r_frame_rate=1/2\nnb_frames=10\n", {10, 1.0}},
      {"r_frame_rate=1/2\nduration=8\n", {4, 1.0}},
      {"r_frame_rate=25/1\nnb_frames=0\nduration=2\n", {50, 25.0}},
      {"duration=4.000000\n", {100, 25.0}},
      {"", {0, 25.0}},
      {"garbage\nr_frame_rate = 10/1 \n duration = 1=2\n", {0, 25.0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_frame_count(c.out), c.want) << c.out;
}

TEST(FrameCount, ProbesARealClip) {
  TempFolder tmp;
  const fs::path clip = testing::make_clip(tmp / "c.mov", 10, false, {"-c:v", "prores_ks"});
  EXPECT_EQ(_probe_frame_count("ffprobe", clip), (std::pair<long long, double>{10, 25.0}));
  // No ffprobe, or one that cannot start, gives a count of 0 instead of an exception; the reversal
  // turns that 0 into its error message.
  EXPECT_EQ(_probe_frame_count("", clip), (std::pair<long long, double>{0, 25.0}));
  EXPECT_EQ(_probe_frame_count("/nonexistent/ffprobe", clip), (std::pair<long long, double>{0, 25.0}));
}

TEST(ConcatList, QuotesEveryPathExactly) {
  EXPECT_EQ(concat_line("/tmp/f000001.mov"), "file '/tmp/f000001.mov'\n");
  // Inside single quotes the list format has no escape, so each quote closes the string, adds an
  // escaped quote and opens it again.
  EXPECT_EQ(concat_line("/home/O'Brien/it's.mov"), "file '/home/O'\\''Brien/it'\\''s.mov'\n");
  // A line break would end the entry and let the rest of the path be read as a directive of its
  // own, so such a path is refused, not quoted.
  EXPECT_THROW(concat_line("/tmp/a\nfile '/etc/passwd'"), std::invalid_argument);
  EXPECT_THROW(concat_line("/tmp/a\rb"), std::invalid_argument);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in its suite.
struct ReverseCase {
  std::string name;
  std::string ext;
  std::vector<std::string> codec;
};

class ReverseFrames : public PrivateTmp, public ::testing::WithParamInterface<ReverseCase> {};

// The forward clip as the forward pass makes it: the target codec with every frame a key frame.
fs::path forward_clip(const fs::path& out, const std::vector<std::string>& codec, int frames) {
  std::vector<std::string> c = codec;
  // The key-frame arguments follow the codec's, so that they apply to whichever encoder the case
  // selects.
  c.insert(c.end(), FORWARD_PASS_ARGS.begin(), FORWARD_PASS_ARGS.end());
  return testing::make_clip(out, frames, false, c);
}

TEST_P(ReverseFrames, ReverseAndPingPongAreFrameExact) {
  const ReverseCase& c = GetParam();
  const fs::path fwd = forward_clip(work / ("fwd" + c.ext), c.codec, 10);
  const std::vector<std::string> src = testing::frame_md5s(fwd);
  // Stops here if the forward clip is short; the comparisons below would otherwise prove little.
  ASSERT_EQ(src.size(), 10u);
  std::vector<std::string> reversed(src.rbegin(), src.rend());

  const auto [ok, err] = _reverse_stream_copy("ffmpeg", "ffprobe", fwd, work / ("rev" + c.ext), false);
  ASSERT_TRUE(ok) << err;
  // Equal checksums in backward order show both that no frame was lost or moved and that the
  // picture data was not encoded again.
  EXPECT_EQ(testing::frame_md5s(work / ("rev" + c.ext)), reversed);

  const auto [ok2, err2] = _reverse_stream_copy("ffmpeg", "ffprobe", fwd, work / ("pp" + c.ext), true);
  ASSERT_TRUE(ok2) << err2;
  // The turning frame appears twice: frames 1 to 10 are followed by 10 down to 1, 20 in all.
  std::vector<std::string> pingpong = src;
  pingpong.insert(pingpong.end(), reversed.begin(), reversed.end());
  EXPECT_EQ(testing::frame_md5s(work / ("pp" + c.ext)), pingpong);
  EXPECT_TRUE(testing::stream_info(work / ("pp" + c.ext), "a").empty());
  EXPECT_EQ(leftovers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReverseFrames,
    ::testing::Values(ReverseCase{"hap_mov", ".mov", {"-c:v", "hap", "-format", "hap"}},
                      ReverseCase{"prores_mov", ".mov", {"-c:v", "prores_ks"}},
                      ReverseCase{"h264_mp4", ".mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
                      ReverseCase{"h265_mp4", ".mp4", {"-c:v", "libx265", "-pix_fmt", "yuv420p"}},
                      ReverseCase{"vp9_webm", ".webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"}},
                      ReverseCase{"ffv1_mkv", ".mkv", {"-c:v", "ffv1"}}),
    [](const auto& info) { return info.param.name; });

TEST(FrameTimes, ReadsPacketsAndTheirTimeBase) {
  // The packets come in decoding order and the time base only after them, so the starts have to be
  // sorted and the base picked up at the end.
  const FrameTimes t = parse_frame_times(
      "packet|pts=1024|duration=512\npacket|pts=0|duration=512\npacket|pts=512|duration=512\n"
      "stream|time_base=1/15360\n");
  EXPECT_EQ(t.tb_num, 1);
  EXPECT_EQ(t.tb_den, 15360);
  EXPECT_EQ(t.pts, (std::vector<long long>{0, 512, 1024}));
  EXPECT_EQ(t.durations, (std::vector<long long>{512, 512, 512}));
  // Matroska's milliseconds: the frames last as long as their starts are apart; a last frame
  // without a length takes the one before it.
  const FrameTimes m =
      parse_frame_times("packet|pts=0|duration=N/A\npacket|pts=33|duration=N/A\npacket|pts=67|duration=N/A\n"
                        "stream|time_base=1/1000\n");
  // 33 - 0 = 33 and 67 - 33 = 34; the last frame has no successor and repeats 34.
  EXPECT_EQ(m.durations, (std::vector<long long>{33, 34, 34}));
  EXPECT_EQ(m.color_space, "");
  // The colour matrix the stream names, none for "unknown".
  const std::string packets = "packet|pts=0|duration=512\npacket|pts=512|duration=512\n";
  EXPECT_EQ(parse_frame_times(packets + "stream|time_base=1/15360|color_space=bt709\n").color_space, "bt709");
  EXPECT_EQ(parse_frame_times(packets + "stream|time_base=1/15360|color_space=unknown\n").color_space, "");
  // The result is empty whenever the times cannot be trusted as a whole: an unreadable start, no
  // time base, a lone frame without a length and without a neighbour to derive it from, or no
  // input.
  EXPECT_TRUE(parse_frame_times("packet|pts=N/A|duration=512\nstream|time_base=1/15360\n").empty());
  EXPECT_TRUE(parse_frame_times("packet|pts=0|duration=512\n").empty());
  EXPECT_TRUE(parse_frame_times("packet|pts=0|duration=N/A\nstream|time_base=1/15360\n").empty());
  EXPECT_TRUE(parse_frame_times("").empty());
}

// The last key frame at or before a time, counted from the clip's start; packets in decoding order,
// times of B-frames before their key frame, and times that cannot be read.
TEST(KeyFrames, LastKeyFrameAtOrBeforeTheStart) {
  // Packet times are absolute, and the start time arrives on the last line: 2.00 - 1.62 = 0.38 and
  // 4.00 - 1.62 = 2.38. The key frame at N/A is skipped, and the packets without K never count.
  const std::string lines =
      "packet|pts_time=1.940000|flags=__|side_data|\n"
      "packet|pts_time=2.000000|flags=K_|side_data|\n"
      "packet|pts_time=2.060000|flags=__\n"
      "packet|pts_time=1.980000|flags=__\n"
      "packet|pts_time=N/A|flags=K_\n"
      "packet|pts_time=4.000000|flags=K_\n"
      "packet|pts_time=4.020000|flags=__\n"
      "format|start_time=1.620000\n";
  struct Case {
    double start;
    std::optional<double> want;
  };
  // The key frames lie at 0.38 s and 2.38 s of the clip.
  const Case cases[] = {{2.37, 0.38}, {2.38, 2.38},          {2.379, 0.38},
                        {0.38, 0.38}, {0.379, std::nullopt}, {9.0, 2.38}};
  for (const Case& c : cases) {
    const std::optional<double> got = last_key_frame(lines, c.start);
    // Has to be an ASSERT: the next line reads both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.start;
    // The subtraction of the start time is not exact in binary, hence the tolerance.
    if (got) EXPECT_NEAR(*got, *c.want, 1e-9) << c.start;
  }
  // Without a start time the times count from 0; nothing read, nothing found.
  EXPECT_EQ(last_key_frame("packet|pts_time=3.5|flags=K_\n", 3.5), std::optional(3.5));
  EXPECT_EQ(last_key_frame("", 3.0), std::nullopt);
  EXPECT_EQ(last_key_frame("garbage\nformat|start_time=x\n", 3.0), std::nullopt);
}

TEST(FrameTimes, JoinLengthsAddUpToTheClipsOwnTicks) {
  FrameTimes t;
  t.tb_num = 1001;
  t.tb_den = 30000;
  // One tick per frame. The running ends are 33366.67, 66733.33 and 100100 us, rounded to 33367,
  // 66733 and 100100; the lengths are their differences, so the error never adds up.
  for (int i = 0; i < 3; ++i) {
    t.pts.push_back(i);
    t.durations.push_back(1);
  }
  // 1001/30000 s is 33366.67 us: the lengths round so that their sums stay on the frames' own ticks.
  EXPECT_EQ(join_durations_us(t, false), (std::vector<long long>{33367, 33366, 33367}));
  // A ping-pong starts with the whole forward clip as one entry of 100100 us, and the rounding
  // goes on from there: the ends 133467, 166833 and 200200 give the three lengths.
  EXPECT_EQ(join_durations_us(t, true), (std::vector<long long>{100100, 33367, 33366, 33367}));
  EXPECT_TRUE(join_durations_us(FrameTimes{}, true).empty());
}

// The rate is given as ffmpeg takes it, a whole number or a fraction; the test works out the
// expected value from this same text.
struct RateCase {
  std::string name, rate, ext;
  std::vector<std::string> codec;
};
class ReverseRate : public PrivateTmp, public ::testing::WithParamInterface<RateCase> {};

// ffprobe's r_frame_rate, frame count and the time of the last frame (its largest pts_time).
struct RateView {
  std::string rate;
  long long frames = 0;
  // Below any real start, so a file without frames cannot look like one whose last frame starts at
  // 0.
  double last = -1.0;
};
RateView rate_view(const fs::path& file) {
  RateView v;
  v.rate = testing::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=r_frame_rate", "-of", "default=noprint_wrappers=1:nokey=1", file.string()})
               .out;
  // The rate is compared as text, so the line end ffprobe prints must go.
  while (!v.rate.empty() && (v.rate.back() == '\n' || v.rate.back() == '\r'))
    v.rate.pop_back();
  const std::string times = testing::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "frame=pts_time", "-of", "compact", file.string()})
                                .out;
  // H.264 frames carry side data, printed as lines of their own.
  std::istringstream in(times);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("frame|pts_time=")) continue;
    ++v.frames;
    // 15 is the length of "frame|pts_time="; stod stops at the first character that is no part of
    // the number, so further fields on the line do no harm. Taking the maximum makes the order of
    // the lines irrelevant.
    v.last = std::max(v.last, std::stod(line.substr(15)));
  }
  return v;
}

TEST_P(ReverseRate, ReverseAndPingPongKeepTheSourcesFrameRate) {
  const RateCase& c = GetParam();
  const int frames = 31;
  const fs::path fwd = work / ("fwd" + c.ext);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=" + c.rate, "-frames:v",
                                   std::to_string(frames)};
  args.insert(args.end(), c.codec.begin(), c.codec.end());
  args.insert(args.end(), FORWARD_PASS_ARGS.begin(), FORWARD_PASS_ARGS.end());
  // The output name goes last, since ffmpeg applies options to the file that follows them.
  args.push_back(fwd.string());
  testing::ffmpeg(args);
  const RateView src = rate_view(fwd);
  ASSERT_EQ(src.frames, frames);
  const auto slash = c.rate.find('/');
  const double fps = slash == std::string::npos
                         ? std::stod(c.rate)
                         : std::stod(c.rate.substr(0, slash)) / std::stod(c.rate.substr(slash + 1));
  // ffprobe prints the rate as a fraction, so "25" has to be expected as "25/1", while
  // "30000/1001" stays as it is.
  const std::string want_rate = slash == std::string::npos ? c.rate + "/1" : c.rate;
  ASSERT_EQ(src.rate, want_rate);
  for (const bool pingpong : {false, true}) {
    SCOPED_TRACE(pingpong ? "ping-pong" : "reverse");
    const fs::path out = work / ((pingpong ? "pp" : "rev") + c.ext);
    const auto [ok, err] = _reverse_stream_copy("ffmpeg", "ffprobe", fwd, out, pingpong);
    ASSERT_TRUE(ok) << err;
    const RateView v = rate_view(out);
    // The last frame starts at (n - 1) / fps: at 25 fps that is 30 / 25 = 1.2 s for the reverse
    // and 61 / 25 = 2.44 s for the ping-pong. Rounding errors that added up over the joins would
    // show here.
    const int n = pingpong ? 2 * frames : frames;
    EXPECT_EQ(v.frames, n);
    EXPECT_EQ(v.rate, want_rate);
    // The last frame starts where it would in a clip of the source's rate (to the container's tick).
    EXPECT_NEAR(v.last, (n - 1) / fps, 2e-5);
  }
  EXPECT_EQ(leftovers(), 0u);
}

// At 25 fps a frame is exactly 40000 us; the other rates do not come out in whole microseconds, so
// they depend on the rounding of the join lengths.
INSTANTIATE_TEST_SUITE_P(
    Rates, ReverseRate,
    ::testing::Values(RateCase{"h264_25", "25", ".mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
                      RateCase{"h264_2997", "30000/1001", ".mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
                      RateCase{"h264_30", "30", ".mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
                      RateCase{"h264_5994", "60000/1001", ".mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
                      RateCase{"hap_25", "25", ".mov", {"-c:v", "hap"}},
                      RateCase{"hap_2997", "30000/1001", ".mov", {"-c:v", "hap"}},
                      RateCase{"hap_30", "30", ".mov", {"-c:v", "hap"}},
                      RateCase{"hap_5994", "60000/1001", ".mov", {"-c:v", "hap"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PrivateTmp, LongGopClipIsRefusedNotReversedWrongly) {
  // H.264 with its own default group of pictures: fewer pieces than frames.
  const fs::path fwd =
      testing::make_clip(work / "gop.mp4", 10, false, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const auto [ok, err] = _reverse_stream_copy("ffmpeg", "ffprobe", fwd, work / "out.mp4", false);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("not every frame is a key frame"), std::string::npos) << err;
  // The refusal comes before anything is written to the output's name.
  EXPECT_FALSE(fs::exists(work / "out.mp4"));
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PrivateTmp, OneFrameClip) {
  const fs::path fwd = forward_clip(work / "one.mov", {"-c:v", "hap"}, 1);
  ASSERT_TRUE(_reverse_stream_copy("ffmpeg", "ffprobe", fwd, work / "r.mov", false).first);
  ASSERT_TRUE(_reverse_stream_copy("ffmpeg", "ffprobe", fwd, work / "p.mov", true).first);
  EXPECT_EQ(testing::frame_md5s(work / "r.mov").size(), 1u);
  // With a single frame the ping-pong still plays it forward and back, so it appears twice.
  EXPECT_EQ(testing::frame_md5s(work / "p.mov").size(), 2u);
}

TEST_F(PrivateTmp, NoFrameCountMeansNoRun) {
  const fs::path fwd = forward_clip(work / "c.mov", {"-c:v", "hap"}, 3);
  // The ffmpeg path does not exist either: getting the message and no exception shows that the
  // missing count ends the run before ffmpeg is started.
  const auto r = _reverse_stream_copy("/nonexistent/ffmpeg", "", fwd, work / "r.mov", false);
  EXPECT_EQ(r, (std::pair<bool, std::string>{false, "Could not read frame count from converted file"}));
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PrivateTmp, FailedSplitGivesItsErrorTail) {
  // A file with a video extension that holds no video.
  std::ofstream(work / "bad.mov") << "not a movie";
  fs::path fake = work / "bin";
  fs::create_directory(fake);
  // ffprobe answers a frame count, so the split runs and fails on the bad file.
  std::ofstream(fake / "ffprobe") << "#!/bin/sh\necho nb_frames=3\n";
  // The script needs the execute bit to be started as a program.
  fs::permissions(fake / "ffprobe", fs::perms::owner_all);
  const auto [ok, err] =
      _reverse_stream_copy("ffmpeg", (fake / "ffprobe").string(), work / "bad.mov", work / "r.mov", false);
  EXPECT_FALSE(ok);
  // The name of the bad file can only come from ffmpeg's own output, so its error text has reached
  // the caller.
  EXPECT_NE(err.find("bad.mov"), std::string::npos) << err;
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PrivateTmp, MissingFfmpegThrowsAfterCleaningUp) {
  const fs::path fwd = forward_clip(work / "c.mov", {"-c:v", "hap"}, 3);
  // ffprobe is real here, so the run gets as far as the split. A program that cannot be started is
  // an exception, not a false result, and the working folder has to go on that way out too.
  EXPECT_THROW(_reverse_stream_copy("/nonexistent/ffmpeg", "ffprobe", fwd, work / "r.mov", false),
               std::runtime_error);
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PrivateTmp, CancelStopsTheSplitAndLeavesNothing) {
  const fs::path fwd = forward_clip(work / "c.mov", {"-c:v", "hap"}, 3);
  platform::CancelToken cancel;
  cancel.cancel();
  const auto r = _reverse_stream_copy("ffmpeg", "ffprobe", fwd, work / "r.mov", false, &cancel);
  // Cancelling is reported in the returned pair, not thrown, so a caller has to look at the text
  // to tell it from a failure.
  EXPECT_EQ(r, (std::pair<bool, std::string>{false, "cancelled"}));
  EXPECT_FALSE(fs::exists(work / "r.mov"));
  EXPECT_EQ(leftovers(), 0u);
}

TEST(ReverseQuotes, TemporaryFolderWithASingleQuote) {
  TempFolder base;
  // The pieces land under this folder, so their paths in the join list contain single quotes and
  // the run succeeds only if they are escaped properly.
  const fs::path quoted = base / "O'Brien's temp";
  fs::create_directory(quoted);
  ::setenv("TMPDIR", quoted.c_str(), 1);
  const fs::path fwd = forward_clip(quoted / "it's fwd.mov", {"-c:v", "hap"}, 4);
  const auto [ok, err] = _reverse_stream_copy("ffmpeg", "ffprobe", fwd, quoted / "out.mov", true);
  ASSERT_TRUE(ok) << err;
  // Four frames forward and four back.
  EXPECT_EQ(testing::frame_md5s(quoted / "out.mov").size(), 8u);
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qorconvert
