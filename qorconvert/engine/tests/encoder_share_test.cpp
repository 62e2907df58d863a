// An encoder's share of the cores from the encoders that run beside it, and a still's threads from
// its size and the machine's memory; the commands the builder makes of them run by real ffmpeg and
// read back with ffprobe and framemd5.
#include "qorconvert/engine/encoder_share.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "qorconvert/engine/command_builder.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/real_encode.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
constexpr unsigned long long GiB = 1ULL << 30;

TEST(EncoderShare, TheEncodersAtOnceAreAtMostTheFilesStillToStart) {
  struct Case {
    int jobs;
    std::size_t files;
    std::vector<int> want;  // by the order the files start
  };
  const Case cases[] = {
      {4, 1, {1}},
      {1, 3, {1, 1, 1}},
      {8, 3, {3, 3, 3}},
      {4, 5, {4, 4, 4, 4, 1}},
      {2, 5, {2, 2, 2, 2, 1}},
      {4, 7, {4, 4, 4, 4, 3, 2, 1}},
      {8, 9, {8, 8, 8, 8, 8, 8, 8, 8, 1}},
      {0, 2, {1, 1}},   // no count is one encoder at a time
      {-3, 1, {1}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (std::size_t k = 0; k < c.files; ++k)
      got.push_back(encoders_at_once(c.jobs, c.files, k));
    EXPECT_EQ(got, c.want) << c.files << " files at " << c.jobs;
  }
  // An index past the list (a file no worker reached, run by the batch's last round) is one alone.
  EXPECT_EQ(encoders_at_once(4, 5, 9), 1);
}

TEST(EncoderShare, EachEncoderGetsTheUsableCoresOverTheEncodersAtOnceRoundedUp) {
  const std::vector<int> cores = testing::first_cores(6);
  if (cores.size() < 6) GTEST_SKIP() << "fewer than 6 cores to run on";
  std::vector<int> got;
  std::thread pinned([&] {
    ASSERT_TRUE(testing::pin_this_thread(cores));
    for (int n : {1, 2, 4, 5, 6, 8, 0})
      got.push_back(core_share(n));
  });
  pinned.join();
  EXPECT_EQ(got, (std::vector<int>{6, 3, 2, 2, 1, 1, 6}));
}

TEST(EncoderShare, PixelBytesOfTheFormatsStillsDecodeToAndEncodersTake) {
  const std::pair<std::string, int> cases[] = {
      {"monob", 1},        {"gray", 1},      {"pal8", 1},         {"gray16be", 2}, {"ya8", 2},
      {"rgb24", 3},        {"rgba", 4},      {"ya16be", 4},       {"rgb48be", 6},  {"rgba64be", 8},
      {"rgba64le", 8},     {"yuv420p", 2},   {"yuvj422p", 2},     {"yuv422p", 2},  {"yuv444p10le", 6},
      {"yuva444p10le", 8}, {"bgra", 4},      {"gbrapf32le", 16},
      {"", 8},             {"le", 8},        {"nosuchformat", 8},  // unknown: the widest a still decodes to
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_EQ(pixel_bytes(name), bytes) << name;
}

TEST(EncoderShare, AStillsThreadsAreBoundedByItsSizeAndTheMemory) {
  struct Case {
    std::string name;
    StillLoad load;
    StillThreads want;
  };
  // rgb24 into HAP (RGBA), RGBA into ProRes 4444 with alpha (yuva444p10le).
  const auto hap = [](long long side, int threads, int at_once, unsigned long long memory) {
    return StillLoad{side, side, 3, 4, threads, at_once, memory};
  };
  const auto prores = [](long long w, long long h, int threads, int at_once, unsigned long long memory) {
    return StillLoad{w, h, 4, 8, threads, at_once, memory};
  };
  const Case cases[] = {
      // A 12000x12000 frame is 1.008 GB with the encoder's input: the memory over eight holds three.
      {"12000 square into HAP, alone", hap(12000, 15, 1, 24 * GiB), {1, 15}},
      {"the same with seven beside it", hap(12000, 2, 8, 24 * GiB), {1, 1}},
      {"the same on 64 GiB", hap(12000, 15, 1, 64 * GiB), {6, 15}},
      {"16000 square into HAP, alone", hap(16000, 15, 1, 24 * GiB), {1, 9}},
      {"12000 square on a 4 GiB machine", hap(12000, 15, 1, 4 * GiB), {1, 1}},
      // 8K with alpha: 398 MB a frame, 531 MB an encoder thread.
      {"8K into ProRes 4444, alone", prores(7680, 4320, 15, 1, 24 * GiB), {6, 15}},
      {"8K two at once", prores(7680, 4320, 8, 2, 24 * GiB), {6, 8}},
      {"8K eight at once", prores(7680, 4320, 2, 8, 24 * GiB), {2, 2}},
      {"8K on a 1 GiB machine", prores(7680, 4320, 15, 1, GiB), {1, 1}},
      {"HD is not bounded", prores(1920, 1080, 15, 1, 24 * GiB), {15, 15}},
      {"a size beyond 32 bits a side", prores(1LL << 40, 1LL << 40, 15, 1, 24 * GiB), {1, 1}},
      {"unknown size: the share", StillLoad{0, 1080, 4, 8, 6, 1, 24 * GiB}, {6, 6}},
      {"no share is one thread", StillLoad{0, 0, 4, 8, 0, 1, 24 * GiB}, {1, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(still_threads(c.load), c.want)
        << c.name << ": got " << still_threads(c.load).decoder << ", " << still_threads(c.load).encoder;
}

using Counts = std::pair<std::string, std::string>;
// The two "-threads" counts of a command: before the input, before the output.
Counts thread_counts(const std::vector<std::string>& cmd) {
  std::vector<std::string> counts;
  for (auto at = cmd.begin(); (at = std::find(at, cmd.end(), "-threads")) != cmd.end(); ++at)
    counts.push_back(at + 1 < cmd.end() ? *(at + 1) : "");
  if (counts.size() != 2) return {"", ""};
  return {counts[0], counts[1]};
}

// A still whose record gives a picture of 12000x12000 gets the bounded counts, the decoder's before
// its input; the command runs, and its frames decode as those of the command with the whole share.
TEST(EncoderShare, TheBuilderBoundsAStillsThreadsAndItsFramesStayExact) {
  testing::TempFolder tmp;
  const fs::path png = tmp / "logo.png", jpeg = tmp / "photo.jpg";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=67x41,format=rgba", "-frames:v", "1", png.string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=98x54", "-frames:v", "1", jpeg.string()});
  struct Case {
    fs::path src;
    std::string codec, pix_fmt;
    bool alpha;
    long long side;  // as the record gives it
    std::pair<std::string, std::string> want;
  };
  const Case cases[] = {
      // rgba into HAP with alpha: 1.152 GB a frame.
      {png, "hap", "rgba", true, 12000, {"1", "15"}},
      {png, "prores4444", "rgba", true, 12000, {"1", "8"}},
      // A JPEG's decode is not known here: the widest is assumed. yuv420p into H.264.
      {jpeg, "libx264", "", false, 12000, {"1", "15"}},
      {png, "hap", "rgba", true, 67, {"15", "15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src.filename().string() + " to " + c.codec + " at " + std::to_string(c.side));
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    s.ffprobe_path = "ffprobe";
    s.memory = 24 * GiB;
    SourceFacts facts;
    facts.rgb = !c.pix_fmt.empty();  // a PNG's
    facts.pix_fmt = c.pix_fmt;
    facts.width = facts.height = c.side;
    const fs::path dst = tmp / ("bounded" + _codec_container(c.codec)),
                   whole = tmp / ("whole" + _codec_container(c.codec));
    s.encoder_threads = 15;
    const std::vector<std::string> cmd = _build_cmd(s, c.src, dst, c.codec, c.alpha, nullptr, std::nullopt, 0.0,
                                                    false, facts);
    EXPECT_EQ(thread_counts(cmd), c.want);
    const auto input = std::find(cmd.begin(), cmd.end(), fs::absolute(c.src).string());
    ASSERT_NE(input, cmd.end());
    EXPECT_LT(std::find(cmd.begin(), cmd.end(), "-threads"), input) << "the decoder's count";
    const test::RealEncode bounded = test::encode_for_real(cmd);
    ASSERT_EQ(bounded.result.exit_code, 0) << bounded.result.err_tail;
    facts.width = facts.height = 67;
    const test::RealEncode full =
        test::encode_for_real(_build_cmd(s, c.src, whole, c.codec, c.alpha, nullptr, std::nullopt, 0.0, false, facts));
    ASSERT_EQ(full.result.exit_code, 0) << full.result.err_tail;
    EXPECT_EQ(test::probe_video(bounded.out).frames, 25);
    if (c.codec != "libx264") EXPECT_EQ(testing::frame_md5s(bounded.out), testing::frame_md5s(full.out));
  }
}

// A still the batch gives a share but whose record says nothing of its size is read from its header;
// the encoder's own choice (no share) is left alone. 1-bit grey compresses a 12000x12000 picture to
// a few kilobytes.
TEST(EncoderShare, AStillsSizeIsReadFromItsHeaderWhereTheRecordLacksIt) {
  testing::TempFolder tmp;
  const fs::path png = tmp / "wide.png";
  testing::ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=12000x12000,format=monob", "-frames:v", "1", png.string()});
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  s.ffprobe_path = "ffprobe";
  s.memory = 24 * GiB;
  s.encoder_threads = 15;
  // monob widened to grey, into HAP: 720 MB a frame.
  EXPECT_EQ(thread_counts(_build_cmd(s, png, tmp / "out.mov", "hap", false)), Counts("2", "15"));
  s.encoders_at_once = 8;
  s.encoder_threads = 2;
  EXPECT_EQ(thread_counts(_build_cmd(s, png, tmp / "out.mov", "hap", false)), Counts("2", "1"));
  s.encoder_threads = 0;
  const std::vector<std::string> own = _build_cmd(s, png, tmp / "out.mov", "hap", false);
  EXPECT_EQ(std::find(own.begin(), own.end(), "-threads"), own.end());
}

}  // namespace
}  // namespace qorconvert
