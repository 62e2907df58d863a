// The colour bars in every codec, rendered by the real ffmpeg through the pattern clip command and
// decoded by ffmpeg as a player would: RGB codecs as they are, YUV streams with the matrix the
// stream is tagged with (an untagged stream as players guess it: BT.709 from 720 lines up). Each
// bar's centre must lie within 3 levels of its nominal value, whichever matrix the source was
// made in (the HD bars are BT.709, the SD and EBU bars BT.601).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/tests/media_helpers.h"
#include "raster/image.h"

namespace qorgenerator {
namespace {

using qor::test::TempDir;
using testing::pixel;
using testing::probe_stream;
using testing::rgb_frames;
using testing::run_ok;

constexpr int kW = 1280, kH = 720;
constexpr int P75 = 191, P100 = 255;  // 75 % and 100 % of full scale

struct Bar {
  double x, y;  // centre, as fractions of the frame
  std::array<int, 3> rgb;
};

std::vector<Bar> top_row(double left, double width, double y, int level, bool with_black) {
  const std::array<std::array<int, 3>, 8> order{{{1, 1, 1},
                                                 {1, 1, 0},
                                                 {0, 1, 1},
                                                 {0, 1, 0},
                                                 {1, 0, 1},
                                                 {1, 0, 0},
                                                 {0, 0, 1},
                                                 {0, 0, 0}}};
  const int n = with_black ? 8 : 7;
  std::vector<Bar> out;
  for (int i = 0; i < n; ++i) {
    const auto& o = order[static_cast<std::size_t>(i)];
    out.push_back({left + (i + 0.5) * width / n, y, {o[0] * level, o[1] * level, o[2] * level}});
  }
  return out;
}

std::vector<Bar> bars_of(const std::string& pattern) {
  if (pattern == PATTERN_SMPTE_BARS) return top_row(0, 1, 1.0 / 3, P75, false);
  // The HD bars start after a side patch of an eighth of the width and span three quarters.
  if (pattern == PATTERN_SMPTE_HD_BARS) return top_row(1.0 / 8, 3.0 / 4, 1.0 / 4, P75, false);
  std::vector<Bar> b = top_row(0, 1, 0.5, pattern == PATTERN_EBU_BARS_75 ? P75 : P100, true);
  b[0].rgb = {P100, P100, P100};  // the EBU bars' white is full white in both
  return b;
}

struct CodecCase {
  const char* codec;
  const char* ext;
  bool yuv;
  int tolerance;
};
// HAP's DXT1 blocks keep their end colours in 5 bits of red and blue and 6 of green, which alone
// moves a flat 75 % bar by up to 4 levels (187 for 191 with this encoder, whatever the matrix).
constexpr CodecCase kCodecs[] = {{"png", ".png", false, 3},
                                 {"hap", ".mov", false, 5},
                                 {"libx264", ".mp4", true, 3},
                                 {"prores_ks", ".mov", true, 3}};

// The matrix a player decodes the stream with.
std::string player_matrix(const std::string& clip) {
  const std::string tag = probe_stream(clip, "color_space");
  if (tag == "bt709") return "bt709";
  if (tag == "bt470bg" || tag == "smpte170m") return "bt601";
  return kH >= 720 ? "bt709" : "bt601";
}

void expect_bars(const std::string& pattern, const CodecCase& k, const PatternCommandOptions& base,
                 const std::string& what, int slack = 0) {
  TempDir dir;
  PatternCommandOptions o = base;
  o.codec = k.codec;
  const std::string clip = dir.file(std::string("bars") + k.ext);
  run_ok(build_pattern_command("ffmpeg", clip, pattern, kW, kH, 25, 0.04, o).cmd);
  const std::string vf = k.yuv ? "scale=in_color_matrix=" + player_matrix(clip) : std::string();
  const std::string frame = rgb_frames({"-i", clip}, vf);
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(kW) * kH * 3) << what;
  for (const Bar& b : bars_of(pattern)) {
    const testing::Rgb got = pixel(frame, kW, static_cast<int>(b.x * kW), static_cast<int>(b.y * kH));
    const std::array<int, 3> have{got.r, got.g, got.b};
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(have[c] - b.rgb[c]), k.tolerance + slack)
          << what << " bar at x " << b.x << ": " << got.r << "," << got.g << "," << got.b << " for "
          << b.rgb[0] << "," << b.rgb[1] << "," << b.rgb[2];
  }
}

class BarColours : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(BarColours, BarCentresHoldTheirNominalValues) {
  const auto& [pattern, codec_index] = GetParam();
  const CodecCase& k = kCodecs[codec_index];
  expect_bars(pattern, k, {}, pattern + " in " + k.codec);
}

INSTANTIATE_TEST_SUITE_P(
    Bars, BarColours,
    ::testing::Combine(::testing::Values(std::string(PATTERN_SMPTE_BARS), std::string(PATTERN_SMPTE_HD_BARS),
                                         std::string(PATTERN_EBU_BARS_75), std::string(PATTERN_EBU_BARS_100)),
                       ::testing::Range(0, 4)),
    [](const auto& info) { return std::get<0>(info.param) + "_" + kCodecs[std::get<1>(info.param)].codec; });

// Each bars clip in a YUV codec is tagged with the matrix, the primaries and the transfer of the
// system its bars were made in, through the logo's overlay too; RGB outputs carry no tag (a PNG
// with gamma or chromaticity chunks would be shown differently), as ffprobe and Pillow read them.
TEST(BarColours, YuvStreamsCarryAllThreeTags) {
  struct Tags {
    std::string pattern, matrix, primaries, transfer;
  };
  const Tags tags[] = {{std::string(PATTERN_SMPTE_HD_BARS), "bt709", "bt709", "bt709"},
                       {std::string(PATTERN_SMPTE_BARS), "smpte170m", "smpte170m", "smpte170m"},
                       {std::string(PATTERN_EBU_BARS_75), "bt470bg", "bt470bg", "bt709"},
                       {std::string(PATTERN_EBU_BARS_100), "bt470bg", "bt470bg", "bt709"}};
  TempDir dir;
  raster::Image logo(16, 16, 255, 255, 255, 255);
  ASSERT_TRUE(raster::save_png(dir.file("logo.png"), logo));
  for (const Tags& t : tags)
    for (const CodecCase& k : kCodecs)
      for (bool with_logo : {false, true}) {
        SCOPED_TRACE(t.pattern + " in " + k.codec + (with_logo ? " with a logo" : ""));
        PatternCommandOptions o;
        o.codec = k.codec;
        if (with_logo) {
          o.logo.mode = LOGO_MODE_CUSTOM;
          o.logo.path = dir.file("logo.png");
        }
        const std::string clip = dir.file(std::string("tags") + k.ext);
        run_ok(build_pattern_command("ffmpeg", clip, t.pattern, 64, 48, 25, 0.04, o).cmd);
        EXPECT_EQ(probe_stream(clip, "color_space"), k.yuv ? t.matrix : "unknown");
        EXPECT_EQ(probe_stream(clip, "color_primaries"), k.yuv ? t.primaries : "unknown");
        EXPECT_EQ(probe_stream(clip, "color_transfer"), k.yuv ? t.transfer : "unknown");
        if (std::string(k.codec) == "png") {
          const platform::ProcessResult info = testing::run(
              {"/usr/bin/python3", "-c", "import sys\nfrom PIL import Image\nprint(sorted(Image.open(sys.argv[1]).info))",
               clip});
          EXPECT_EQ(info.out.find("gamma"), std::string::npos) << info.out;
          EXPECT_EQ(info.out.find("chromaticity"), std::string::npos) << info.out;
        }
      }
}

TEST(BarColours, HdBarsUnderALogoKeepTheirValues) {
  // With a logo (and the frame outline) the bars go through the overlay's graph, and an RGBA logo
  // makes the overlay work in RGB; the logo in its corner and the outline at the edges leave the bar
  // centres as they are. Into RGB for the overlay and back into YUV for the encoder is one more
  // rounding of each value, which may cost a YUV stream 2 more levels.
  TempDir dir;
  raster::Image logo(16, 16, 255, 255, 255, 255);
  ASSERT_TRUE(raster::save_png(dir.file("logo.png"), logo));
  PatternCommandOptions o;
  o.logo.mode = LOGO_MODE_CUSTOM;
  o.logo.path = dir.file("logo.png");
  o.pattern_opts = PatternOptions{{"outline", true}};
  for (int i : {0, 2, 3}) 
    expect_bars(std::string(PATTERN_SMPTE_HD_BARS), kCodecs[i], o, std::string("logo, ") + kCodecs[i].codec,
                kCodecs[i].yuv ? 2 : 0);
}

}  // namespace
}  // namespace qorgenerator
