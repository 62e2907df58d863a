// The colour bars in every codec, rendered by the real ffmpeg through the pattern clip command and
// decoded by ffmpeg as a player would: RGB codecs as they are, YUV streams with the matrix the
// stream is tagged with (an untagged stream as players guess it: BT.709 from 720 lines up). Each
// bar's centre must lie within 3 levels of its nominal value, whichever matrix the source was
// made in (the HD bars are BT.709, the SD and EBU bars BT.601). Then the patterns drawn in RGB, in
// the YUV codecs.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/tests/bar_values.h"
#include "qorgenerator/tests/media_helpers.h"
#include "raster/image.h"

namespace qorgenerator {
namespace {

using qor::test::TempDir;
using testing::Bar;
using testing::bars_of;
using testing::pixel;
using testing::probe_stream;
using testing::rgb_frames;
using testing::run_ok;

constexpr int kW = 1280, kH = 720;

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
                 const std::string& what) {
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
      EXPECT_LE(std::abs(have[c] - b.rgb[c]), k.tolerance)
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
  // centres as they are. The graph's own conversions, into RGB for the overlay and back into YUV for
  // the encoder, round exactly too, so the bars keep the levels they have without a logo.
  TempDir dir;
  raster::Image logo(16, 16, 255, 255, 255, 255);
  ASSERT_TRUE(raster::save_png(dir.file("logo.png"), logo));
  PatternCommandOptions o;
  o.logo.mode = LOGO_MODE_CUSTOM;
  o.logo.path = dir.file("logo.png");
  o.pattern_opts = PatternOptions{{"outline", true}};
  for (int i : {0, 2, 3})
    expect_bars(std::string(PATTERN_SMPTE_HD_BARS), kCodecs[i], o, std::string("logo, ") + kCodecs[i].codec);
}

// A pattern drawn in RGB (or grey) reaches a YUV stream through one conversion with BT.709, which the
// stream names (matrix, primaries and transfer) and its MP4 or MOV names in its colour box ("nclx" in
// MP4, "nclc" in MOV): a player that reads the tags, and one that takes any HD stream as BT.709, both
// show full red as 255,0,0 and the ramp's levels as drawn, at 720 lines and below. The overlays are
// drawn in RGB on the way, so a box behind the text keeps its colour too (looked at left of the
// glyphs, at the foot of the box's border). Judged by ffprobe's tags, the file's bytes and Pillow on
// the frame ffmpeg decodes by those tags.
struct RgbCase {
  int w, h;
  const char* codec;
  const char* ext;
};
class PatternColours : public ::testing::TestWithParam<RgbCase> {};

TEST_P(PatternColours, RgbPatternsInYuvStreamsAreTaggedAndReadAsDrawn) {
  const RgbCase& k = GetParam();
  TempDir dir;
  const std::string frame = dir.file("frame.png");
  for (bool overlays : {false, true}) {
    SCOPED_TRACE(overlays ? "with the program's logo and a boxed text" : "alone");
    PatternCommandOptions o;
    o.codec = k.codec;
    if (overlays) {
      o.logo.mode = LOGO_MODE_DEFAULT;
      o.logo.default_logo_path = DEFAULT_LOGO_PATH();
      o.logo.scale_pct = 33;
      TextOverlay t;
      t.text = "QOR GENERATOR TEST";
      t.box = true;
      t.box_color = "#0000ff";
      o.text_overlays = {t};
    }
    for (std::string_view pattern : {PATTERN_SOLID_RED, PATTERN_GRADIENT}) {
      SCOPED_TRACE(std::string(pattern));
      const std::string clip = dir.file(std::string(pattern) + k.ext);
      run_ok(build_pattern_command("ffmpeg", clip, pattern, k.w, k.h, 25, 0.04, o).cmd);
      EXPECT_EQ(probe_stream(clip, "color_space"), "bt709");
      EXPECT_EQ(probe_stream(clip, "color_primaries"), "bt709");
      EXPECT_EQ(probe_stream(clip, "color_transfer"), "bt709");
      run_ok({"ffmpeg", "-v", "error", "-y", "-i", clip, "-frames:v", "1", "-vf",
              "scale=in_color_matrix=bt709:flags=accurate_rnd+full_chroma_int,format=rgb24", "-update", "1", frame});
      // The colour box, then a line per point: the worst channel's distance, what was drawn, what the
      // frame holds.
      const platform::ProcessResult r =
          run_ok({"/usr/bin/python3", "-c",
                  "import sys\nfrom PIL import Image\n"
                  "clip = open(sys.argv[1], 'rb').read()\n"
                  "print('colour box', b'colrnclx' in clip or b'colrnclc' in clip)\n"
                  "im = Image.open(sys.argv[2]).convert('RGB'); w, h = im.size\n"
                  "pts = []\n"
                  "if sys.argv[3] == 'solid_red':\n"
                  "    pts = [(w // 2, h // 3, (255, 0, 0)), (w // 5, h // 2, (255, 0, 0))]\n"
                  "else:\n"
                  "    for f in (0.1, 0.3, 0.5, 0.7, 0.9):\n"
                  "        x = int(f * w); v = min(255, 255 * x // w); pts.append((x, h // 3, (v, v, v)))\n"
                  "if sys.argv[4] == '1': pts.append((19, h - 20, (0, 0, 255)))\n"
                  "for x, y, want in pts:\n"
                  "    got = im.getpixel((x, y))\n"
                  "    print(max(abs(a - b) for a, b in zip(got, want)), want, got, (x, y))\n",
                  clip, frame, std::string(pattern), overlays ? "1" : "0"});
      std::istringstream lines(r.out);
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(line, "colour box True");
      int n = 0;
      for (; std::getline(lines, line); ++n)
        EXPECT_LE(std::stoi(line), 2) << line;
      EXPECT_GE(n, 2) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PatternColours,
                         ::testing::Values(RgbCase{1280, 720, "libx264", ".mp4"}, RgbCase{640, 360, "libx264", ".mp4"},
                                           RgbCase{1280, 720, "prores_ks", ".mov"},
                                           RgbCase{640, 360, "prores_ks", ".mov"}),
                         [](const auto& info) {
                           return std::string(info.param.codec) + "_" + std::to_string(info.param.w) + "x" +
                                  std::to_string(info.param.h);
                         });

// The A/V-sync frame is drawn in RGB too, and its H.264 is named BT.709 alike, through the program's
// logo: the needle over the ruler (#ff4081, drawn opaque) reads as drawn at its middle, on a frame
// after the flash; below 720 lines the tags are there as well.
TEST(AvSyncColours, ClipsAreTaggedAndTheirNeedleReadsAsDrawn) {
  TempDir dir;
  AvSyncOptions o;
  o.logo.mode = LOGO_MODE_DEFAULT;
  o.logo.default_logo_path = DEFAULT_LOGO_PATH();
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{640, 360}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string clip = dir.file("av" + std::to_string(h) + ".mov");
    run_ok(build_avsync_command("ffmpeg", clip, w, h, 25, 0.12, o).first.cmd);
    EXPECT_EQ(probe_stream(clip, "color_space"), "bt709");
    EXPECT_EQ(probe_stream(clip, "color_primaries"), "bt709");
    EXPECT_EQ(probe_stream(clip, "color_transfer"), "bt709");
    if (w != 1920) continue;
    const std::string frames = rgb_frames({"-i", clip}, "scale=in_color_matrix=bt709:flags=accurate_rnd+full_chroma_int", 2);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(w) * h * 3 * 2);
    // Frame 1 shows the needle at ruler value +1.
    const AvRulerGeometry g = avsync_ruler_geometry(w, h);
    const testing::Rgb got = pixel(frames.substr(static_cast<std::size_t>(w) * h * 3), w,
                                   static_cast<int>(g.x_of(1)), static_cast<int>(g.y - 18));
    EXPECT_NEAR(got.r, 0xff, 2);
    EXPECT_NEAR(got.g, 0x40, 2);
    EXPECT_NEAR(got.b, 0x81, 2);
  }
}

}  // namespace
}  // namespace qorgenerator
