/*
 * Pins the fixed tables and small helpers the converter builds on: extension sets, codec tables,
 * timecodes, rotation and the folders for assets and settings. Most tests walk a table of inputs
 * and expected results, so an edge case is one more row. The rotation helpers share one reading of
 * an angle and are checked apart, then the filter text and the predicted size are held against a
 * real ffmpeg run. The folder tests work in temporary directories and point APPDATA there before
 * they ask for a path.
 */
#include "qorconvert/core/definitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "platform/process.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

TEST(Definitions, ExtensionSetsAndStatusTexts) {
  EXPECT_EQ(VIDEO_EXTENSIONS.size(), 14u);
  EXPECT_EQ(IMAGE_EXTENSIONS.size(), 3u);
  EXPECT_EQ(AUDIO_EXTENSIONS.size(), 11u);
  EXPECT_EQ(ALL_EXTENSIONS.size(), 28u);  // the three sets do not overlap
  // The lookup is exact, so an extension in capitals such as .MOV finds nothing; a caller has to
  // fold the case before it asks.
  for (const char* not_source : {".gif", ".tif", ".mpg", ".MOV"})
    EXPECT_FALSE(ALL_EXTENSIONS.count(not_source));
  EXPECT_EQ(STATUS_CONVERTING, "Converting...");
  EXPECT_EQ(STATUS_MANUAL, "Manual (\xce\xb1)");
  EXPECT_EQ(SI_MAGIC.size(), 12u);
  EXPECT_EQ(SI_ACK.size(), 2u);
  EXPECT_EQ(SI_PORT, 52736);
  // The inverse map leads from the shown label to the stored value. The label is the UTF-8 text "½
  // Size" and its value is half, so half itself is no key.
  EXPECT_EQ(SCALE_LABELS_INV.size(), 4u);
  EXPECT_EQ(SCALE_LABELS_INV.at("\xc2\xbd Size"), "half");
  EXPECT_FALSE(SCALE_LABELS_INV.count("half"));
}

TEST(Definitions, CodecTables) {
  std::size_t entries = 0;
  for (const CodecGroup& g : CODEC_GROUPS)
    entries += g.entries.size();
  EXPECT_EQ(CODEC_GROUPS.size(), 12u);
  EXPECT_EQ(entries, 31u);
  EXPECT_EQ(ENCODER_HINTS.size(), 34u);
  EXPECT_EQ(CODEC_CONTAINER.size(), 33u);
  EXPECT_EQ(CODEC_PIXFMT.size(), 13u);
  // A codec may have no pixel format entry, so code that reads this table must look before it
  // takes: at() would throw for hevc_amf.
  EXPECT_FALSE(CODEC_PIXFMT.count("hevc_amf"));
  EXPECT_EQ(CODEC_PIXFMT.at("h264_amf"), "yuv420p");
  EXPECT_EQ(ENCODER_HINTS.at("ffv1"), "FFV1 \u2014 lossless archival format.");
  // The group is picked by position, so a group inserted before the tenth breaks this line. The
  // explanation in the menu entry and the encoder hint for the same codec are separate texts.
  EXPECT_EQ(CODEC_GROUPS[9].entries[0].explanation, "FFV1 \u2014 lossless, robust archival format.");
}

TEST(Definitions, ContainersAndAudioEncoders) {
  // Codec names and the ame: prefix match by exact case: hap gives .mov, while HAP falls through
  // to .mkv just as a missing codec does.
  const std::pair<std::optional<std::string_view>, std::string_view> containers[] = {
      {"ame:1a2b3c4d", ".mov"}, {"AME:1a2b3c4d", ".mkv"}, {"hap", ".mov"},         {"HAP", ".mkv"},
      {"cfhd", ".mkv"},         {std::nullopt, ".mkv"},   {"hevc_amf", ".mp4"},    {"notchlc", ".mov"},
      {"wav", ".wav"},          {"apng", ".apng"},        {"libvpx-vp9", ".webm"}, {"libxvid", ".avi"}};
  for (const auto& [codec, ext] : containers)
    EXPECT_EQ(_codec_container(codec), ext) << codec.value_or("(none)");
  // Extensions, unlike codec names, match in either case (.MOV, .WebM) but need their dot: "mov"
  // gets the aac fallback, as do .gif and a missing extension.
  const std::pair<std::optional<std::string_view>, std::string_view> audio[] = {
      {".MOV", "pcm_s16le"}, {".avi", "pcm_s16le"}, {".mkv", "pcm_s16le"}, {".WebM", "libopus"},
      {".mp4", "aac"},       {".gif", "aac"},       {"mov", "aac"},        {std::nullopt, "aac"}};
  for (const auto& [ext, enc] : audio)
    EXPECT_EQ(_audio_codec_for(ext), enc) << ext.value_or("(none)");
}

TEST(Definitions, AlphaPixelFormats) {
  // Letter case is ignored here, but nothing is trimmed and a known name at the front is not
  // enough: rgba counts, while " rgba" and rgba64 do not.
  for (const char* yes :
       {"rgba", "RGBA", "gbrap", "yuva420p", "yuva444p10le", "gbrap12le", "ya8", "bgra64le"})
    EXPECT_TRUE(_pix_fmt_has_alpha(yes)) << yes;
  for (const char* no : {"gbrp", "yuv420p", "rgb24", "", "?", " rgba", "rgba64"})
    EXPECT_FALSE(_pix_fmt_has_alpha(no)) << no;
  EXPECT_FALSE(_pix_fmt_has_alpha(std::nullopt));
}

TEST(Definitions, ParseTimecode) {
  struct Case {
    std::optional<std::string_view> text;
    double fps;
    std::optional<double> seconds;
  };
  // A lone number is seconds and may have a sign, a fraction or an exponent; with colons every
  // field must be plain digits. Fields are not held below 60, so 1:75 is 60 + 75 = 135. A fourth
  // field counts frames: 00:00:01:12 is 1 + 12/25 = 1.48 at 25 fps and 1.24 at 50. With a rate of
  // 0 or NaN the frames count as whole seconds, hence 12.
  const Case cases[] = {
      {std::nullopt, 25, std::nullopt},
      {"", 25, std::nullopt},
      {"   ", 25, std::nullopt},
      {"90", 25, 90},
      {" 7 ", 25, 7},
      {"12.5", 25, 12.5},
      {"-3", 25, -3},
      {"1e2", 25, 100},
      {".5", 25, 0.5},
      {"1,5", 25, std::nullopt},
      {"1:30", 25, 90},
      {"01:02:03", 25, 3723},
      {"1:75", 25, 135},
      {"0:90:00", 25, 5400},
      {"1:2:3:4:5", 25, std::nullopt},
      {"1::2", 25, std::nullopt},
      {":30", 25, std::nullopt},
      {"30:", 25, std::nullopt},
      {"00:00:01:12", 25, 1.48},
      {"00:00:01:12", 50, 1.24},
      {"0:0:0:50", 25, 2.0},
      {"0:0:0:12", 0, 12},
      {"0:0:0:12", NAN, 12},
      {"1:30.5", 25, std::nullopt},
      {"-1:30", 25, std::nullopt},
      {"1: 30", 25, std::nullopt},
      {"00:00:10;12", 25, std::nullopt},
      {"0x10", 25, std::nullopt},
      {"99999999999999999999:1", 25, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = _parse_timecode(c.text, c.fps);
    // Must be an ASSERT: it ends the test on a mismatch, so the line below never reads an empty
    // expected value.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text.value_or("(none)");
    if (got) EXPECT_NEAR(*got, *c.seconds, 1e-12) << *c.text;
  }
  // Infinity and NaN come through as values, so a caller that needs a finite time has to test for
  // it. They stand outside the table because a difference between two infinities is NaN and
  // EXPECT_NEAR would fail.
  EXPECT_TRUE(std::isinf(*_parse_timecode("inf")));
  EXPECT_TRUE(std::isnan(*_parse_timecode("nan")));
  // Fields at their longest do not wrap round: the values Python's unbounded integers give.
  EXPECT_DOUBLE_EQ(*_parse_timecode("999999999999999999:00:00"), 3.6e21);
  // About 1e18 minutes and 1e18 seconds make 61e18 seconds, which is more than a 64-bit integer
  // holds; the sum has to be formed in floating point.
  EXPECT_DOUBLE_EQ(*_parse_timecode("0:999999999999999999:999999999999999999"), 6.1e19);
  EXPECT_DOUBLE_EQ(*_parse_timecode("999999999999999999:0:0:999999999999999999", 25), 3.6e21 + 4e16);
}

TEST(Definitions, RotationFilter) {
  const std::string k45 = "PI*45.000000/180";
  struct Case {
    AngleArg angle;
    bool alpha;
    std::string fill;
    std::string filter;
  };
  // The angle is first brought into one turn, so 450 and -270 both act as 90. Quarter turns,
  // within a small tolerance, use transpose and whole turns need no filter; text that is no
  // number, or an infinite angle, counts as no rotation. Other angles use rotate, with transparent
  // corners when the source has alpha or the fill is exactly "alpha"; "Alpha" gives black.
  const Case cases[] = {
      {90.0, false, "black", "transpose=1"},
      {450.0, false, "black", "transpose=1"},
      {-270.0, false, "black", "transpose=1"},
      {90.0000005, false, "black", "transpose=1"},
      {-90.0, false, "black", "transpose=2"},
      {270.0, false, "black", "transpose=2"},
      {180.0, true, "black", "transpose=1,transpose=1"},
      {0.0, true, "alpha", ""},
      {360.0, false, "black", ""},
      {720.0, false, "black", ""},
      {0.0000005, false, "black", ""},
      {359.9999995, false, "black", ""},
      {-1e-20, true, "alpha", ""},
      {std::string("abc"), false, "black", ""},
      {std::string(""), false, "black", ""},
      {std::monostate{}, false, "black", ""},
      {std::string("inf"), false, "black", ""},
      {45.0, false, "black", "rotate=" + k45 + ":ow=rotw(" + k45 + "):oh=roth(" + k45 + "):c=black"},
      {45.0, true, "black",
       "format=rgba,rotate=" + k45 + ":ow=rotw(" + k45 + "):oh=roth(" + k45 + "):c=none"},
      {45.0, false, "alpha",
       "format=rgba,rotate=" + k45 + ":ow=rotw(" + k45 + "):oh=roth(" + k45 + "):c=none"},
      {45.0, false, "Alpha", "rotate=" + k45 + ":ow=rotw(" + k45 + "):oh=roth(" + k45 + "):c=black"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_rotate_filter_str(c.angle, c.alpha, c.fill), c.filter);
  // Cuts out the angle term: 7 is the length of "rotate=", and the term ends at the first colon.
  // It fits only angles that give a rotate filter, and alpha must stay false, since a leading
  // format=rgba would shift the text.
  auto term = [](const AngleArg& a) {
    const std::string f = _rotate_filter_str(a, false);
    return f.substr(7, f.find(':') - 7);
  };
  EXPECT_EQ(term(-45.0), "PI*315.000000/180");
  EXPECT_EQ(term(360.004), "PI*0.004000/180");
  EXPECT_EQ(term(std::string(" -30 ")), "PI*330.000000/180");
  // Just outside the tolerance: 90.0000005 still becomes a transpose in the table above, 90.000002
  // is a free rotation.
  EXPECT_EQ(term(90.000002), "PI*90.000002/180");
  EXPECT_EQ(term(12.3456789), "PI*12.345679/180");
}

TEST(Definitions, RotatedFrameSize) {
  using Size = std::pair<long long, long long>;
  // Sides are rounded to the nearest pixel. At 30 degrees the width is 1920 x 0.8660 + 1080 x 0.5
  // = 2202.8, so 2203, and the height is 960 + 935.3 = 1895.3, so 1895.
  const std::pair<AngleArg, Size> hd[] = {
      {90.0, {1080, 1920}},        {-90.0, {1080, 1920}},  {270.0, {1080, 1920}},
      {180.0, {1920, 1080}},       {45.0, {2121, 2121}},   {30.0, {2203, 1895}},
      {-30.0, {2203, 1895}},       {10.0, {2078, 1397}},   {360.004, {1920, 1080}},
      {359.9999995, {1920, 1080}}, {-1e-20, {1920, 1080}}, {std::string("abc"), {1920, 1080}},
  };
  for (const auto& [angle, size] : hd)
    EXPECT_EQ(_rotated_bbox_size(1920, 1080, angle), size);
  EXPECT_EQ(_rotated_bbox_size(3840, 2160, 15.0), Size(4268, 3080));
  EXPECT_EQ(_rotated_bbox_size(100, 100, 45.0), Size(141, 141));
  // A zero side returns the size as given; the formula would have made a 764 pixel square of it.
  EXPECT_EQ(_rotated_bbox_size(0, 1080, 45.0), Size(0, 1080));
  EXPECT_EQ(_rotated_bbox_size(SideArg{std::string("1920")}, SideArg{std::string("1080")}, std::string("45")),
            Size(2121, 2121));
  // Fractional sides are cut, not rounded, before the turn: 1919.7 becomes 1919 and then changes
  // places with 1080.
  EXPECT_EQ(_rotated_bbox_size(SideArg{1919.7}, SideArg{1080.2}, 90.0), Size(1080, 1919));
  EXPECT_EQ(_rotated_bbox_size(SideArg{std::string("wide")}, SideArg{1080LL}, 45.0), std::nullopt);
}

TEST(Definitions, AngleText) {
  // The angle is brought into one turn before it is rounded to two decimals, so 359.995 shows as
  // 360 while 360.0 shows as 0. An exact half goes to the even digit (0.125 gives 0.12). Trailing
  // zeros go only after the point: 100.001 ends as 100, not 1.
  const std::pair<AngleArg, std::string_view> cases[] = {
      {90.0, "90"},
      {450.0, "90"},
      {-90.0, "270"},
      {360.0, "0"},
      {0.0, "0"},
      {-0.0, "0"},
      {12.5, "12.5"},
      {std::string("7.10"), "7.1"},
      {12.345, "12.35"},
      {0.125, "0.12"},
      {0.375, "0.38"},
      {360.004, "0"},
      {0.004, "0"},
      {0.005, "0.01"},
      {100.001, "100"},
      {10.001, "10"},
      {45.0000000001, "45"},
      {1e-10, "0"},
      {-0.001, "360"},
      {-1e-20, "360"},
      {359.995, "360"},
      {-0.006, "359.99"},
      {std::string("abc"), "0"},
      {std::string(""), "0"},
      {std::monostate{}, "0"},
      {std::string(" 30 "), "30"},
  };
  for (const auto& [angle, text] : cases)
    EXPECT_EQ(_fmt_angle(angle), text);
}

// ffmpeg itself accepts every filter text and produces the size that the size helper predicts.
TEST(Definitions, RotationMatchesFfmpeg) {
  qor::test::TempDir dir;
  for (double angle : {30.0, 45.0, 90.0, 200.0, 333.3}) {
    for (bool alpha : {false, true}) {
      const std::string filter = _rotate_filter_str(angle, alpha);
      const fs::path out = dir.path() / "out.png";
      platform::ProcessSpec enc;
      enc.argv = {"ffmpeg", "-v",   "error",     "-y", "-f",        "lavfi", "-i", "color=s=64x40:d=0.04",
                  "-vf",    filter, "-frames:v", "1",  out.string()};
      enc.timeout = std::chrono::seconds(30);
      const platform::ProcessResult r = platform::run_process(enc);
      // Each round writes the same out.png, so a failed run has to stop the test here; otherwise
      // the probe would measure the picture of the round before.
      ASSERT_EQ(r.exit_code, 0) << filter << r.err_tail;
      platform::ProcessSpec probe;
      probe.argv = {
          "ffprobe", "-v",      "error",     "-select_streams", "v:0", "-show_entries", "stream=width,height",
          "-of",     "csv=p=0", out.string()};
      probe.timeout = std::chrono::seconds(30);
      const platform::ProcessResult p = platform::run_process(probe);
      const auto size = _rotated_bbox_size(64, 40, angle);
      // Drops the line feed ffprobe puts after "width,height". With empty output find_last_not_of
      // gives npos, npos + 1 is 0, and the comparison fails cleanly on an empty string.
      EXPECT_EQ(p.out.substr(0, p.out.find_last_not_of("\n") + 1),
                std::to_string(size.first) + "," + std::to_string(size.second))
          << angle;
    }
  }
}

// The copies appear from the last folder of the search to the first, so each new one must take
// over from the one found before.
TEST(Definitions, FindAssetOrder) {
  qor::test::TempDir dir;
  const fs::path bundle = dir.path() / "bundle", program = dir.path() / "program",
                 settings = dir.path() / "settings";
  for (const fs::path& p : {bundle, program, settings})
    fs::create_directories(p);
  test::write_file(settings / "qorconvert.ico", "s");
  EXPECT_EQ(find_asset_in({bundle, program, settings}, "qorconvert.ico"), settings / "qorconvert.ico");
  test::write_file(program / "qorconvert.ico", "p");
  EXPECT_EQ(find_asset_in({bundle, program, settings}, "qorconvert.ico"), program / "qorconvert.ico");
  // A folder of that name does not count.
  fs::create_directories(bundle / "qorconvert.ico");
  EXPECT_EQ(find_asset_in({bundle, program, settings}, "qorconvert.ico"), program / "qorconvert.ico");
  // The folder has to go first, as a file cannot be written under its name.
  fs::remove(bundle / "qorconvert.ico");
  test::write_file(bundle / "qorconvert.ico", "b");
  EXPECT_EQ(find_asset_in({bundle, program, settings}, "qorconvert.ico"), bundle / "qorconvert.ico");
  EXPECT_EQ(find_asset_in({bundle, program, settings}, "qorconvert.png"), std::nullopt);
}

TEST(Definitions, SettingsFolderFollowsAppdata) {
  qor::test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", (dir.path() / "a" / "b").string());
  EXPECT_EQ(CONFIG_DIR(), dir.path() / "a" / "b" / "QOR Convert");
  EXPECT_EQ(CONFIG_FILE(), dir.path() / "a" / "b" / "QOR Convert" / "qorconvert_config.json");
  ASSERT_TRUE(create_config_dir());  // the missing chain of parents is made in full
  EXPECT_TRUE(fs::is_directory(CONFIG_DIR()));
  EXPECT_TRUE(create_config_dir());  // an existing folder is no error
  // An empty APPDATA value falls back to the home folder.
  EXPECT_EQ(config_dir_for(""), platform::home_dir() / "QOR Convert");
}

// A plain file already has the name of the settings folder, so creation must report failure and a
// reason through the out parameter.
TEST(Definitions, SettingsFolderInTheWay) {
  qor::test::TempDir dir;
  test::write_file(dir.path() / "QOR Convert", "a file, not a folder");
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  std::string error;
  EXPECT_FALSE(create_config_dir(&error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qorconvert
