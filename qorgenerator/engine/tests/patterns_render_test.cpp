// Every pattern of the catalogue, rendered by the real ffmpeg through the pattern clip
// command at three frame rates, and each codec's output checked with ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "qorgenerator/engine/commands.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/patterns/dispatcher.h"
#include "qorgenerator/tests/media_helpers.h"

namespace qorgenerator {
namespace {

using testing::probe_stream;
using testing::run_ok;
using qor::test::TempDir;

// The count is text because it is compared directly with what ffprobe prints. At 29.97 fps, 0.4 s
// is 11.988 frames, so the case expects the nearest whole number, 12.
struct RateCase {
  double fps;
  const char* frames;  // 0.4 s at that rate
};
// The position in this table is the test parameter: the names in case_name follow the same order,
// and the Range(0, 3) in the suite below must match its length.
constexpr RateCase kRates[] = {{25, "10"}, {29.97, "12"}, {60, "24"}};

class EveryPattern : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(EveryPattern, RendersWithTheExactFrameCount) {
  const auto& [pattern, rate_index] = GetParam();
  const RateCase& rate = kRates[rate_index];
  TempDir dir;
  PatternCommandOptions opts;
  opts.codec = "libx264";
  if (pattern == PATTERN_TEXT_TIMECODE) opts.pattern_opts = PatternOptions{{"text_mode", "count_down"}};
  EncoderCommand c =
      build_pattern_command("ffmpeg", dir.file("out.mp4"), pattern, 64, 48, rate.fps, 0.4, opts);
  run_ok(c.cmd);
  // ffprobe gets nb_read_frames by reading the stream through, so this checks the frames present
  // and not a count stored in the header.
  EXPECT_EQ(probe_stream(dir.file("out.mp4"), "nb_read_frames"), rate.frames);
  EXPECT_EQ(probe_stream(dir.file("out.mp4"), "codec_name"), "h264");
  EXPECT_EQ(probe_stream(dir.file("out.mp4"), "pix_fmt"), "yuv420p");
}

// Both Catalogue suites take their parameters from here, so a pattern added to PATTERN_LABELS is
// rendered at each rate and at the odd size without further edits.
std::vector<std::string> all_patterns() {
  std::vector<std::string> ids;
  for (const auto& [id, label] : PATTERN_LABELS)
    ids.emplace_back(id);
  return ids;
}

// GoogleTest accepts only unique names made of letters, digits and underscores, hence 2997 without
// its point. The id smpte_bars with index 1 becomes smpte_bars_2997.
std::string case_name(const ::testing::TestParamInfo<std::tuple<std::string, int>>& info) {
  static const char* names[] = {"25", "2997", "60"};
  return std::get<0>(info.param) + "_" + names[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryPattern,
                         ::testing::Combine(::testing::ValuesIn(all_patterns()), ::testing::Range(0, 3)),
                         case_name);

// A size with odd sides keeps every pixel: a source on a chroma grid would round it down to
// 852 x 480 while the encoder still succeeds.
class OddSize : public ::testing::TestWithParam<std::string> {};

// Neither codec forces even sides here: png stores whole pixels and prores_ks is read back as
// 4:4:4 in EveryCodec. A lost row or column therefore comes from the pattern source or the
// command.
TEST_P(OddSize, KeepsTheTypedSize) {
  const std::string& pattern = GetParam();
  for (const char* codec : {"png", "prores_ks"}) {
    TempDir dir;
    PatternCommandOptions opts;
    opts.codec = codec;
    if (pattern == PATTERN_TEXT_TIMECODE) opts.pattern_opts = PatternOptions{{"text_mode", "count_down"}};
    // ffmpeg picks the output format from the extension, so it has to follow the codec.
    const std::string out = dir.file(std::string("odd") + (opts.codec == "png" ? ".png" : ".mov"));
    run_ok(build_pattern_command("ffmpeg", out, pattern, 853, 481, 25, 0.08, opts).cmd);
    EXPECT_EQ(probe_stream(out, "width"), "853") << pattern << " " << codec;
    EXPECT_EQ(probe_stream(out, "height"), "481") << pattern << " " << codec;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, OddSize, ::testing::ValuesIn(all_patterns()),
                         [](const auto& info) { return info.param; });

TEST(StillPatterns, AllFramesIdentical) {
  // On the still path every frame is the first one, looped.
  for (double fps : {30.0, 60.0}) {
    PatternSource s = build_pattern_source("multiburst", 32, 32, fps, 0.3);
    auto r = run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", s.source, "-f", "framecrc", "-"});
    std::vector<std::string> crcs;
    std::size_t pos = 0;
    // framecrc prints one line per frame with its checksum as 0x and eight hex digits, ten
    // characters in all. Its header also prints the picture size: 32x32 holds no "0x", but a width
    // ending in 0, such as 640x480, would be taken for a checksum.
    while ((pos = r.out.find("0x", pos)) != std::string::npos) {
      crcs.push_back(r.out.substr(pos, 10));
      pos += 10;
    }
    // The cast truncates. Both products come out whole, 9 and 18; another rate or duration could
    // land just under a whole number and expect one frame too few.
    ASSERT_EQ(crcs.size(), static_cast<std::size_t>(fps * 0.3)) << fps;
    for (const std::string& crc : crcs)
      EXPECT_EQ(crc, crcs.front()) << fps;
  }
}

struct CodecCase {
  const char* codec;
  bool alpha;
  const char* ext;
  const char* codec_name;
  const char* pix_fmt;  // empty: not checked
  const char* frames;
  const char* tag = "";  // the stream's codec tag, when it names the format
};

class EveryCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(EveryCodec, EncodesWithItsFormat) {
  const CodecCase& k = GetParam();
  TempDir dir;
  PatternCommandOptions opts;
  opts.codec = k.codec;
  opts.has_alpha = k.alpha;
  std::string out = dir.file(std::string("out") + k.ext);
  EncoderCommand c = build_pattern_command("ffmpeg", out, "smpte_bars", 64, 64, 25, 0.2, opts);
  run_ok(c.cmd);
  EXPECT_EQ(probe_stream(out, "codec_name"), k.codec_name);
  // An empty string skips the check. The test reads the first character, so the pointer itself
  // must not be null.
  if (*k.pix_fmt) EXPECT_EQ(probe_stream(out, "pix_fmt"), k.pix_fmt);
  // The hap cases share one codec_name and leave pix_fmt unchecked, so only the tag tells Hap1,
  // Hap5 and HapY apart.
  if (*k.tag) EXPECT_EQ(probe_stream(out, "codec_tag_string"), k.tag);
  EXPECT_EQ(probe_stream(out, "nb_read_frames"), k.frames);
}

// Test names are built from codec and alpha alone, so a second case with the same pair would
// clash.
INSTANTIATE_TEST_SUITE_P(
    Codecs, EveryCodec,
    ::testing::Values(CodecCase{"libx264", false, ".mp4", "h264", "yuv420p", "5"},
                      // The ProRes decoder reads 4444 streams back at 12 bits.
                      CodecCase{"prores_ks", false, ".mov", "prores", "yuv444p12le", "5"},
                      CodecCase{"prores_ks", true, ".mov", "prores", "yuva444p12le", "5"},
                      CodecCase{"hap", false, ".mov", "hap", "", "5", "Hap1"},
                      CodecCase{"hap", true, ".mov", "hap", "", "5", "Hap5"},
                      CodecCase{"hap_q", false, ".mov", "hap", "", "5", "HapY"},
                      CodecCase{"png", true, ".png", "png", "", "1"}),
    [](const auto& info) { return std::string(info.param.codec) + (info.param.alpha ? "_alpha" : ""); });

struct EdgeCase {
  long long w, h;
  double fps, duration;
  bool renders;
  const char* frames;
};

TEST(EdgeInputs, RenderOrFailCleanly) {
  // 12.5 fps for 0.2 s is 2.5 frames and gives 2, while durations of 0 and 0.02 s (half a frame)
  // still give 1. The refused inputs are a 1 x 1 picture, a zero rate and a zero width; their
  // frame count is never read.
  const std::vector<EdgeCase> cases{{2, 2, 25, 0.04, true, "1"}, {64, 64, 12.5, 0.2, true, "2"},
                                    {64, 64, 25, 0, true, "1"},  {64, 64, 25, 0.02, true, "1"},
                                    {1, 1, 25, 0.04, false, ""}, {64, 64, 0, 0.2, false, ""},
                                    {0, 64, 25, 0.2, false, ""}};
  for (const EdgeCase& k : cases) {
    TempDir dir;
    std::string out = dir.file("e.mp4");
    EncoderCommand c = build_pattern_command("ffmpeg", out, "crosshatch", k.w, k.h, k.fps, k.duration);
    platform::ProcessResult r = testing::run(c.cmd);
    // A process that never started or hung would also lack a zero exit code, so these two checks
    // keep it from passing as a refusal.
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    // Comparing the two booleans catches an unexpected success as well as an unexpected failure.
    EXPECT_EQ(r.exit_code == 0, k.renders) << k.w << "x" << k.h << "@" << k.fps << " " << r.err_tail;
    if (k.renders)
      EXPECT_EQ(probe_stream(out, "nb_read_frames"), k.frames) << k.w << "x" << k.h << "@" << k.fps;
  }
}

TEST(Dxv, FailsWithTheEncodersOwnError) {
  // This ffmpeg has no DXV encoder: the command is still well formed and fails cleanly.
  TempDir dir;
  PatternCommandOptions opts;
  opts.codec = "dxv";
  EncoderCommand c =
      build_pattern_command("ffmpeg", dir.file("out.mov"), "smpte_bars", 64, 64, 25, 0.2, opts);
  platform::ProcessResult r = testing::run(c.cmd);
  if (r.exit_code == 0) GTEST_SKIP() << "this ffmpeg has a DXV encoder";
  // A nonzero exit alone could come from any bad argument; the codec's name in the error text ties
  // the failure to the encoder.
  EXPECT_NE(r.err_tail.find("dxv"), std::string::npos) << r.err_tail;
}

}  // namespace
}  // namespace qorgenerator
