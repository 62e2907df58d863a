// The media probe: ffprobe's JSON read into its values, stills read from their headers, and real
// clips made with ffmpeg checked against what ffprobe itself reports.
#include "qorconvert/media/probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/still_pixels.h"
#include "qorconvert/tests/test_support.h"
#include "testing/damaged_stills.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

struct JsonCase {
  const char* name;
  const char* json;
  ProbeResult expect;
};

TEST(ProbeJson, ReadsEveryValue) {
  const JsonCase cases[] = {
      {"hap5 mixed case",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"Hap5",
          "width":64,"height":32,"duration":"2.5"}]})",
       {true, "hap_alpha", 2.5, false, 64, 32, ""}},
      {"hapy",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"HapY"}]})",
       {false, "hap_q", 0.0, false, 0, 0, ""}},
      {"hapm",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"HapM"}]})",
       {true, "hap_q_alpha", 0.0, false, 0, 0, ""}},
      {"hap1",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"Hap1","pix_fmt":"rgba"}]})",
       {false, "hap", 0.0, false, 0, 0, "", std::nullopt, "", true, "rgba"}},
      {"hap1 with a q profile: the profile wins",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"Hap1","profile":"Q"}]})",
       {false, "hap_q", 0.0, false, 0, 0, ""}},
      {"hapy with an alpha profile",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"HapY","profile":"Alpha"}]})",
       {true, "hap_alpha", 0.0, false, 0, 0, ""}},
      {"hap, other tag, no profile: the pixel format decides",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"xxxx","pix_fmt":"rgba"}]})",
       {true, "hap", 0.0, false, 0, 0, "", std::nullopt, "", true, "rgba"}},
      {"hap, other tag, some profile",
       R"({"streams":[{"codec_type":"video","codec_name":"hap","codec_tag_string":"xxxx","profile":"z","pix_fmt":"rgba"}]})",
       {false, "hap", 0.0, false, 0, 0, "", std::nullopt, "", true, "rgba"}},
      {"prores_ks has alpha whatever its pixels",
       R"({"streams":[{"codec_type":"video","codec_name":"prores_ks","pix_fmt":"yuv422p10le"}]})",
       {true, "prores_ks", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv422p10le"}},
      {"a tag naming prores",
       R"({"streams":[{"codec_type":"video","codec_name":"x","codec_tag_string":"MyProRes","pix_fmt":"yuv420p"}]})",
       {true, "x", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv420p"}},
      {"no codec name, alpha pixels",
       R"({"streams":[{"codec_type":"video","pix_fmt":"yuva444p10le"}]})",
       {true, "", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuva444p10le"}},
      {"yuv420p",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","pix_fmt":"yuv420p"}]})",
       {false, "h264", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv420p"}},
      {"stream duration not numeric, container 12.5",
       R"({"streams":[{"codec_type":"video","duration":"N/A"}],"format":{"duration":"12.5"}})",
       {false, "", 12.5, false, 0, 0, ""}},
      {"stream duration 0, container 12.5",
       R"({"streams":[{"codec_type":"video","duration":0}],"format":{"duration":12.5}})",
       {false, "", 12.5, false, 0, 0, ""}},
      {"no finite duration anywhere",
       R"({"streams":[{"codec_type":"video","duration":"inf"}],"format":{"duration":"nan"}})",
       {false, "", 0.0, false, 0, 0, ""}},
      {"height without width",
       R"({"streams":[{"codec_type":"video","height":1080,"width":"x"}]})",
       {false, "", 0.0, false, 0, 1080, ""}},
      {"only the first video stream counts",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","pix_fmt":"yuv420p"},
                      {"codec_type":"video","codec_name":"png","pix_fmt":"rgba"}]})",
       {false, "h264", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv420p"}},
      {"audio only keeps its duration",
       R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s16le","duration":"0.4"}],"format":{"duration":"0.5"}})",
       {false, "", 0.5, true, 0, 0, "pcm_s16le"}},
      {"streams of the wrong shape",
       R"({"streams":[1,"x",{"codec_type":7}],"format":[]})",
       {.audio_codec = ""}},
      {"no streams, no format", "{}", {}},
      // The first audio stream's codec; "" for an audio stream without a name.
      {"two audio streams",
       R"({"streams":[{"codec_type":"audio","codec_name":"ac3"},{"codec_type":"audio","codec_name":"aac"}]})",
       {false, "", 0.0, true, 0, 0, "ac3"}},
      {"an audio stream without a name",
       R"({"streams":[{"codec_type":"audio"},{"codec_type":"audio","codec_name":"aac"}]})",
       {false, "", 0.0, true, 0, 0, ""}},
      // The video stream's average rate, else its base rate; rates not above 0 or above 1000 are none.
      {"ntsc average rate",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","avg_frame_rate":"30000/1001","r_frame_rate":"60/1"}]})",
       {false, "h264", 0.0, false, 0, 0, "", 30000.0 / 1001.0}},
      {"no average, base rate 50",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","avg_frame_rate":"0/0","r_frame_rate":"50/1"}]})",
       {false, "h264", 0.0, false, 0, 0, "", 50.0}},
      {"rates out of range",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","avg_frame_rate":"90000/1","r_frame_rate":"x"}]})",
       {false, "h264", 0.0, false, 0, 0, ""}},
      {"a rate on the audio stream is not the picture's",
       R"({"streams":[{"codec_type":"audio","codec_name":"mp3","avg_frame_rate":"25/1"}]})",
       {false, "", 0.0, true, 0, 0, "mp3"}},
      // A stream of no channels or at no rate holds no sound ffmpeg can read: the next one counts.
      {"an audio stream of no channels",
       R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s32be","channels":0,"sample_rate":"8000"}]})",
       {false, "", 0.0, false, 0, 0, ""}},
      {"an audio stream at no rate, then a real one",
       R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s16be","channels":1,"sample_rate":"0"},
                      {"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"48000"}]})",
       {false, "", 0.0, true, 0, 0, "aac"}},
      // VP8 and VP9 name their alpha in a tag, not in the pixel format ffmpeg's own decoder reports.
      {"vp9 with alpha_mode 1",
       R"({"streams":[{"codec_type":"video","codec_name":"vp9","pix_fmt":"yuv420p","tags":{"alpha_mode":"1"}}]})",
       {true, "vp9", 0.0, false, 0, 0, "", std::nullopt, "libvpx-vp9", false, "yuv420p"}},
      {"vp8 with alpha_mode 1",
       R"({"streams":[{"codec_type":"video","codec_name":"vp8","pix_fmt":"yuv420p","tags":{"alpha_mode":"1"}}]})",
       {true, "vp8", 0.0, false, 0, 0, "", std::nullopt, "libvpx", false, "yuv420p"}},
      {"vp9 with alpha_mode 0",
       R"({"streams":[{"codec_type":"video","codec_name":"vp9","pix_fmt":"yuv420p","tags":{"alpha_mode":"0"}}]})",
       {false, "vp9", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv420p"}},
      {"the tag on another codec",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","pix_fmt":"yuv420p","tags":{"alpha_mode":"1"}}]})",
       {false, "h264", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv420p"}},
      {"tags that are not an object",
       R"({"streams":[{"codec_type":"video","codec_name":"vp9","pix_fmt":"yuv420p","tags":"alpha_mode=1"}]})",
       {false, "vp9", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuv420p"}},
      // RGB pixels, planar or packed or from a palette, and grey ones, with or without alpha: each
      // takes a matrix chosen for it into a YUV output.
      {"gbrp12le",
       R"({"streams":[{"codec_type":"video","codec_name":"ffv1","pix_fmt":"gbrp12le"}]})",
       {false, "ffv1", 0.0, false, 0, 0, "", std::nullopt, "", true, "gbrp12le"}},
      {"bgra",
       R"({"streams":[{"codec_type":"video","codec_name":"qtrle","pix_fmt":"bgra"}]})",
       {true, "qtrle", 0.0, false, 0, 0, "", std::nullopt, "", true, "bgra"}},
      {"pal8",
       R"({"streams":[{"codec_type":"video","codec_name":"gif","pix_fmt":"pal8"}]})",
       {false, "gif", 0.0, false, 0, 0, "", std::nullopt, "", true, "pal8"}},
      {"gray16le",
       R"({"streams":[{"codec_type":"video","codec_name":"ffv1","pix_fmt":"gray16le"}]})",
       {false, "ffv1", 0.0, false, 0, 0, "", std::nullopt, "", true, "gray16le"}},
      {"ya8",
       R"({"streams":[{"codec_type":"video","codec_name":"png","pix_fmt":"ya8"}]})",
       {true, "png", 0.0, false, 0, 0, "", std::nullopt, "", true, "ya8"}},
      {"monob",
       R"({"streams":[{"codec_type":"video","codec_name":"png","pix_fmt":"monob"}]})",
       {false, "png", 0.0, false, 0, 0, "", std::nullopt, "", true, "monob"}},
      {"yuvj420p is no grey",
       R"({"streams":[{"codec_type":"video","codec_name":"mjpeg","pix_fmt":"yuvj420p"}]})",
       {false, "mjpeg", 0.0, false, 0, 0, "", std::nullopt, "", false, "yuvj420p"}},
      {"a top-level array", "[]", {}},
      {"garbage", "Invalid data found", {}},
      {"nothing", "", {}},
  };
  for (const JsonCase& c : cases)
    EXPECT_EQ(parse_probe_json(c.json), c.expect) << c.name;
}

TEST(ProbeRun, UnreadableSourcesSayWhyInOneLine) {
  qor::test::TempDir tmp;
  const fs::path bad = tmp.path() / "bad.mov";
  std::ofstream(bad) << "not a movie";
  EXPECT_EQ(source_open_error("ffprobe", bad), "Cannot read this file: Invalid data found when processing input");
  // A WAV of its header alone.
  const fs::path empty = tmp.path() / "empty.wav";
  platform::ProcessSpec make;
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-frames:a", "0",
               "-c:a", "pcm_s16le", empty.string()};
  platform::run_process(make);
  ASSERT_TRUE(fs::exists(empty));
  EXPECT_EQ(source_open_error("ffprobe", empty), "");
  const fs::path good = tmp.path() / "tone.wav";
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.1", good.string()};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  EXPECT_EQ(source_open_error("ffprobe", good), "");
  // Without ffprobe nothing is refused.
  EXPECT_EQ(source_open_error("", bad), "");
}

TEST(ProbeArgv, PathsAreAbsoluteSoTheyStayFiles) {
  const fs::path cwd = fs::current_path();
  for (const char* name : {"-i.mov", "concat:a.mov|b.mov", "http:x.mov", "sub/clip.mov"}) {
    const std::vector<std::string> argv = probe_argv("/usr/bin/ffprobe", name);
    EXPECT_EQ(argv, (std::vector<std::string>{"/usr/bin/ffprobe", "-hide_banner", "-v", "quiet", "-print_format", "json",
                                              "-show_format", "-show_streams", (cwd / name).string()}));
  }
  EXPECT_EQ(probe_argv("ffprobe", "/abs/a.mov").back(), "/abs/a.mov");
}

TEST(ProbeRun, OneFfprobeRunWithItsTimeLimit) {
  std::vector<platform::ProcessSpec> seen;
  platform::testing::ScopedProcessRunner runner([&](const platform::ProcessSpec& spec) {
    seen.push_back(spec);
    platform::ProcessResult r;
    r.started = true;
    r.exit_code = 1;  // the exit status is not looked at
    r.out = R"({"streams":[{"codec_type":"video","codec_name":"h264","width":8,"height":4}]})";
    return r;
  });
  EXPECT_EQ(detect_alpha_and_codec("/x/ffprobe", "/m/a.mov"), (ProbeResult{false, "h264", 0.0, false, 8, 4, ""}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].timeout, std::chrono::seconds(15));
  EXPECT_EQ(seen[0].argv.front(), "/x/ffprobe");
  // Without ffprobe a video gives the failure value and nothing runs.
  EXPECT_EQ(detect_alpha_and_codec(std::nullopt, "/m/a.mov"), ProbeResult{});
  EXPECT_EQ(detect_alpha_and_codec(std::string(), "/m/a.mov"), ProbeResult{});
  EXPECT_EQ(seen.size(), 1u);
}

TEST(ProbeRun, AHungOrFailedProbeGivesTheFailureValue) {
  for (const bool timed_out : {true, false}) {
    platform::testing::ScopedProcessRunner runner([&](const platform::ProcessSpec&) {
      platform::ProcessResult r;
      r.started = !timed_out ? false : true;
      r.timed_out = timed_out;
      r.out = timed_out ? R"({"streams":[{"codec_type":"audio"}]})" : "";
      return r;
    });
    EXPECT_EQ(detect_alpha_and_codec("ffprobe", "/m/a.mov"), ProbeResult{}) << timed_out;
  }
}

class ProbeFiles : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  qor::test::TempDir dir_;
};

TEST_F(ProbeFiles, StillsAreReadFromTheirHeadersWithoutFfprobe) {
  ASSERT_TRUE(test::make_media(at("CLIP.PNG"), test::join(test::join({"-f", "lavfi", "-i", "testsrc=s=64x40"},
                                                                     {"-frames:v", "1", "-pix_fmt", "rgba"}),
                                                          {"-f", "image2"})));
  ASSERT_TRUE(test::make_media(
      at("rgb.png"), {"-f", "lavfi", "-i", "testsrc=s=64x40", "-frames:v", "1", "-pix_fmt", "rgb24"}));
  ASSERT_TRUE(test::make_media(at("photo.jpg"), {"-f", "lavfi", "-i", "testsrc=s=48x32", "-frames:v", "1"}));
  fs::copy_file(at("photo.jpg"), at("really_a_jpeg.png"));
  test::write_palette_png(at("pal_trns.png"), 16, 8, true);
  test::write_palette_png(at("pal.png"), 16, 8, false);
  struct Case {
    const char* name;
    ProbeResult expect;
  };
  const Case cases[] = {
      {"CLIP.PNG", {true, "", 0.0, false, 64, 40, "", std::nullopt, "", true, "rgba"}},
      {"rgb.png", {false, "", 0.0, false, 64, 40, "", std::nullopt, "", true, "rgb24"}},
      {"photo.jpg", {false, "", 0.0, false, 48, 32, ""}},
      {"really_a_jpeg.png", {false, "", 0.0, false, 48, 32, ""}},
      {"pal_trns.png", {true, "", 0.0, false, 16, 8, "", std::nullopt, "", true, "pal8"}},
      {"pal.png", {false, "", 0.0, false, 16, 8, "", std::nullopt, "", true, "pal8"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_alpha_and_codec(std::nullopt, at(c.name)), c.expect) << c.name;
}

// Every kind of PNG, read from its header alone: the pixel format ffprobe reports for it (ffmpeg's
// PNG decoder's), its alpha as Pillow reports it, and for grey below 8 bits with a transparent level,
// which ffmpeg's decoder drops, that level as the clear pixels show it once Pillow has widened them.
TEST_F(ProbeFiles, EveryPngKindIsReadAsFfmpegDecodesIt) {
  for (const test::StillKind& k : test::still_kinds()) {
    SCOPED_TRACE(k.name);
    const fs::path png = at(k.name + ".png");
    ASSERT_TRUE(test::make_still(png, k));
    const ProbeResult r = detect_alpha_and_codec(std::nullopt, png);
    EXPECT_EQ(r.width, k.width);
    EXPECT_EQ(r.height, k.height);
    EXPECT_TRUE(r.rgb);
    EXPECT_EQ(r.pix_fmt, test::ffprobe_view(png).pix_fmt);
    EXPECT_EQ(r.has_alpha, k.alpha());
    std::optional<int> clear_level;
    if (k.colour_type == 0 && k.depth < 8 && k.transparent) {
      const std::string clear = test::run_still_pixels({"clear", png.string()}).out;
      const int level = std::stoi(clear);
      ASSERT_EQ(clear,
                std::to_string(level) + " " + std::to_string(level) + " " + std::to_string(level) + "\n");
      clear_level = level;
    }
    EXPECT_EQ(r.grey_key, clear_level);
  }
}

// Stills the imaging library writes itself, read from their headers: a JPEG's pixel format is the one
// ffprobe reports (ffmpeg's decoder's) where the header tells it, grey and four components (CMYK,
// YCCK, decoded as planar RGB with an opaque alpha plane), and none has alpha; a 1-bit PNG whose
// white the library keys as 255 has alpha, that white the level to key out; the same PNG with a key
// that names no level has none, as Pillow reads it.
TEST_F(ProbeFiles, StillsTheImagingLibraryWritesAreReadAsFfmpegDecodesThem) {
  struct Case {
    const char* kind;
    bool header_tells;
  };
  for (const Case c : {Case{"grey_jpeg", true}, Case{"rgb_jpeg", false}, Case{"cmyk_jpeg", true},
                       Case{"ycck_jpeg", true}}) {
    SCOPED_TRACE(c.kind);
    const fs::path jpg = at(std::string(c.kind) + ".jpg");
    ASSERT_TRUE(test::make_pillow_still(jpg, c.kind));
    const ProbeResult r = detect_alpha_and_codec(std::nullopt, jpg);
    EXPECT_FALSE(r.has_alpha);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.rgb, c.header_tells);
    EXPECT_EQ(r.pix_fmt, c.header_tells ? test::ffprobe_view(jpg).pix_fmt : "");
  }
  const fs::path keyed = at("one_bit_key.png");
  ASSERT_TRUE(test::make_pillow_still(keyed, "one_bit_key"));
  const ProbeResult r = detect_alpha_and_codec(std::nullopt, keyed);
  EXPECT_TRUE(r.has_alpha);
  EXPECT_EQ(r.pix_fmt, "monob");
  EXPECT_EQ(r.grey_key, 255);
  EXPECT_EQ(test::run_still_pixels({"clear", keyed.string()}).out, "255 255 255\n");
  // The key's two bytes, 255 as the library writes it, made 7 (its checksum with it).
  std::string bytes = test::read_file(keyed).value_or("");
  const std::size_t trns = bytes.find("tRNS\0\xff");
  ASSERT_NE(trns, std::string::npos);
  bytes[trns + 5] = '\x07';
  const std::string crc = qor::test::damaged_detail::put_be32(
      qor::test::damaged_detail::crc32(std::string_view(bytes).substr(trns, 6)));
  bytes.replace(trns + 6, 4, crc);
  test::write_file(at("no_level.png"), bytes);
  const ProbeResult none = detect_alpha_and_codec(std::nullopt, at("no_level.png"));
  EXPECT_FALSE(none.has_alpha);
  EXPECT_EQ(none.grey_key, std::nullopt);
  EXPECT_EQ(test::run_still_pixels({"clear", at("no_level.png").string()}).out, "");
}

TEST_F(ProbeFiles, ClipsAgreeWithFfprobe) {
  struct Clip {
    const char* name;
    std::vector<std::string> args;
    bool alpha;
    const char* codec;  // the refined name, where it is not ffprobe's own
    const char* audio = "";
    const char* decoder = "";  // the one that keeps the alpha
    bool rgb = false;
  };
  const std::vector<Clip> clips = {
      {"h264_audio.mp4",
       test::join(test::join(test::video_in(), test::audio_in()),
                  {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}),
       false, nullptr, "aac"},
      {"prores4444.mov",
       test::join(test::video_in(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}),
       true, nullptr},
      {"anim.mov", test::join(test::video_in(), {"-c:v", "qtrle", "-pix_fmt", "argb"}), true, nullptr, "", "",
       true},
      // HAP decodes to RGB.
      {"hap.mov", test::join(test::video_in(), {"-c:v", "hap", "-format", "hap"}), false, "hap", "", "",
       true},
      {"hap_alpha.mov", test::join(test::video_in(), {"-c:v", "hap", "-format", "hap_alpha"}), true,
       "hap_alpha", "", "", true},
      {"hap_q.mov", test::join(test::video_in(), {"-c:v", "hap", "-format", "hap_q"}), false, "hap_q", "", "",
       true},
      // ffprobe names these pixels yuv420p: only the stream's tag tells of the alpha.
      {"alpha_vp8.webm",
       test::join(test::video_in(), {"-pix_fmt", "yuva420p", "-c:v", "libvpx", "-auto-alt-ref", "0"}), true,
       nullptr, "", "libvpx"},
      {"alpha_vp9.webm", test::join(test::video_in(), {"-pix_fmt", "yuva420p", "-c:v", "libvpx-vp9"}), true,
       nullptr, "", "libvpx-vp9"},
      {"opaque_vp9.webm", test::join(test::video_in(), {"-pix_fmt", "yuv420p", "-c:v", "libvpx-vp9"}), false,
       nullptr},
      // Copied by ffmpeg itself (a cut, a remux into Matroska): the tag comes back as "ALPHA_MODE".
      {"alpha_vp9 copied.webm", {"-i", "alpha_vp9.webm", "-c", "copy"}, true, nullptr, "", "libvpx-vp9"},
      {"alpha_vp8 remuxed.mkv", {"-i", "alpha_vp8.webm", "-c", "copy"}, true, nullptr, "", "libvpx"},
      {"opaque_vp9 copied.webm", {"-i", "opaque_vp9.webm", "-c", "copy"}, false, nullptr},
      {"gbrp12.mkv", test::join(test::video_in(), {"-pix_fmt", "gbrp12le", "-c:v", "ffv1"}), false, nullptr,
       "", "", true},
      // Grey and palette pictures are RGB ones to a YUV output: they take its matrix.
      {"grey10.mkv", test::join(test::video_in(), {"-pix_fmt", "gray10le", "-c:v", "ffv1"}), false, nullptr,
       "", "", true},
      {"palette.mov", test::join(test::video_in(), {"-pix_fmt", "pal8", "-c:v", "png"}), false, nullptr, "",
       "", true},
      {"tone.wav", test::audio_in(), false, nullptr, "pcm_s16le"},
      {"tone.FLAC", test::join(test::audio_in(), {"-f", "flac"}), false, nullptr, "flac"},
  };
  for (Clip c : clips) {
    // A copy names the clip it copies by its place in the folder.
    if (c.args.size() == 4 && c.args[0] == "-i") c.args[1] = at(c.args[1]).string();
    ASSERT_TRUE(test::make_media(at(c.name), c.args)) << c.name;
    const test::FfprobeView view = test::ffprobe_view(at(c.name));
    const ProbeResult r = detect_alpha_and_codec(std::string("ffprobe"), at(c.name));
    EXPECT_EQ(r.has_alpha, c.alpha) << c.name;
    EXPECT_EQ(r.codec, c.codec ? c.codec : view.codec) << c.name;
    EXPECT_EQ(r.width, view.width) << c.name;
    EXPECT_EQ(r.height, view.height) << c.name;
    EXPECT_DOUBLE_EQ(r.duration, view.duration) << c.name;
    EXPECT_GT(r.duration, 0.0) << c.name;
    EXPECT_EQ(r.has_audio, view.audio) << c.name;
    EXPECT_EQ(r.audio_codec, std::optional<std::string>(c.audio)) << c.name;
    EXPECT_EQ(r.video_decoder, c.decoder) << c.name;
    if (*c.decoder) EXPECT_EQ(view.pix_fmt, "yuv420p") << c.name;
    EXPECT_EQ(r.rgb, c.rgb) << c.name;
    EXPECT_EQ(r.pix_fmt, view.pix_fmt) << c.name;
    // The clips' pictures run at 10 frames a second.
    EXPECT_EQ(r.frame_rate, view.width ? std::optional(10.0) : std::nullopt) << c.name;
  }
}

// JPEG photos whose EXIF orientation ffmpeg's decoder applies to every frame it writes, which
// ffprobe's stream list does not show: the probe gives the turn and mirror that make the stored
// picture into ffmpeg's frame (Pillow turns the stored picture by them and compares it with the frame
// ffmpeg writes) and the frame's size, for the eight orientations in Pillow's EXIF, a big-endian
// block, a LONG value, two blocks, an orientation out of range, a photo without one and a PNG with
// an EXIF orientation (which ffmpeg leaves alone).
TEST_F(ProbeFiles, AJpegsOrientationIsTheTurnFfmpegGivesItsFrames) {
  ASSERT_TRUE(test::make_media(at("stored.png"), {"-f", "lavfi", "-i", "testsrc=s=48x32", "-frames:v", "1"}));
  const char* make = R"(
import struct, sys
from PIL import Image
d = sys.argv[1]
src = Image.open(d + '/stored.png').convert('RGB')
for o in range(1, 9):
    ex = Image.Exif(); ex[0x0112] = o
    src.save('%s/o%d.jpg' % (d, o), quality=95, exif=ex)
src.save(d + '/none.jpg', quality=95)
ex = Image.Exif(); ex[0x0112] = 6
src.save(d + '/exif_6.png', exif=ex)
def block(order, typ, value):
    e = '>' if order == b'MM' else '<'
    v = struct.pack(e + 'HH', value, 0) if typ == 3 else struct.pack(e + 'I', value)
    head = order + struct.pack(e + 'HI', 42, 8)
    return b'Exif\0\0' + head + struct.pack(e + 'HHHI', 1, 0x0112, typ, 1) + v + b'\0\0\0\0'
def with_blocks(name, blocks):
    data = open(d + '/none.jpg', 'rb').read()
    app1 = b''.join(b'\xff\xe1' + struct.pack('>H', len(b) + 2) + b for b in blocks)
    open(d + '/' + name, 'wb').write(data[:2] + app1 + data[2:])
with_blocks('big_endian_6.jpg', [block(b'MM', 3, 6)])
with_blocks('long_8.jpg', [block(b'II', 4, 8)])
with_blocks('two_blocks_6_5.jpg', [block(b'II', 3, 6), block(b'MM', 3, 5)])
with_blocks('out_of_range_9.jpg', [block(b'II', 3, 9)])
data = open(d + '/none.jpg', 'rb').read()
sos = data.index(b'\xff\xda')
b6 = block(b'II', 3, 6)
open(d + '/after_the_frame_6.jpg', 'wb').write(data[:sos] + b'\xff\xe1' + struct.pack('>H', len(b6) + 2) + b6 + data[sos:])
)";
  platform::ProcessSpec py;
  py.timeout = std::chrono::seconds(60);
  py.argv = {"/usr/bin/python3", "-c", make, dir_.path().string()};
  ASSERT_EQ(platform::run_process(py).exit_code, 0);
  const char* compare = R"(
import sys
from PIL import Image, ImageChops, ImageOps, ImageStat
stored = Image.open(sys.argv[1]).convert('RGB')
frame = Image.open(sys.argv[2]).convert('RGB')
if sys.argv[4] == '1':
    stored = ImageOps.mirror(stored)
stored = stored.rotate(-int(sys.argv[3]), expand=True)
print(-1 if stored.size != frame.size else sum(ImageStat.Stat(ImageChops.difference(stored, frame)).mean) / 3)
)";
  struct Case {
    const char* name;
    bool named;  // the file names an orientation of 1 to 8
  };
  const Case cases[] = {{"o1.jpg", true},         {"o2.jpg", true},       {"o3.jpg", true},
                        {"o4.jpg", true},          {"o5.jpg", true},       {"o6.jpg", true},
                        {"o7.jpg", true},          {"o8.jpg", true},       {"none.jpg", false},
                        {"big_endian_6.jpg", true}, {"long_8.jpg", true},  {"two_blocks_6_5.jpg", true},
                        {"out_of_range_9.jpg", false}, {"exif_6.png", false},  {"after_the_frame_6.jpg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path stored = at(std::string(c.name) + ".stored.png"), frame = at(std::string(c.name) + ".frame.png");
    ASSERT_TRUE(test::make_media(stored, {"-noautorotate", "-i", at(c.name).string(), "-frames:v", "1"}));
    ASSERT_TRUE(test::make_media(frame, {"-i", at(c.name).string(), "-frames:v", "1"}));
    const std::optional<StillTurn> t = jpeg_orientation(at(c.name));
    EXPECT_EQ(t.has_value(), c.named);
    const StillTurn turn = t.value_or(StillTurn{});
    py.argv = {"/usr/bin/python3", "-c", compare, stored.string(), frame.string(), std::to_string(turn.turn),
               turn.mirrored ? "1" : "0"};
    const platform::ProcessResult r = platform::run_process(py);
    const double diff = std::stod(r.out.empty() ? std::string("-1") : r.out);
    EXPECT_GE(diff, 0.0) << "the turned picture is not the frame's size " << r.err_tail;
    EXPECT_LT(diff, 1.0);
    // The list's probe gives the frame's size and the turn.
    const test::FfprobeView view = test::ffprobe_view(frame);
    const ProbeResult p = detect_alpha_and_codec(std::nullopt, at(c.name));
    EXPECT_EQ(std::pair(p.width, p.height), std::pair(view.width, view.height));
    EXPECT_EQ(std::pair(p.rotation, p.mirrored), std::pair(turn.turn, turn.mirrored));
  }
  // No JPEG at all.
  EXPECT_EQ(jpeg_orientation(at("stored.png")), std::nullopt);
  EXPECT_EQ(jpeg_orientation(at("missing.jpg")), std::nullopt);
}

TEST_F(ProbeFiles, FilesFfprobeCannotReadGiveWhatFfprobeSays) {
  test::write_file(at("empty.mov"), "");
  test::write_file(at("notes.png"), "not an image at all\n");
  for (const char* name : {"empty.mov", "notes.png", "missing.mp4"}) {
    const test::FfprobeView view = test::ffprobe_view(at(name));
    const ProbeResult r = detect_alpha_and_codec(std::string("ffprobe"), at(name));
    EXPECT_EQ(r.codec, view.codec) << name;
    EXPECT_EQ(r.width, view.width) << name;
    EXPECT_EQ(r.height, view.height) << name;
    EXPECT_EQ(r.has_audio, view.audio) << name;
  }
  EXPECT_EQ(detect_alpha_and_codec(std::string("ffprobe"), at("empty.mov")), ProbeResult{});
  // An ffprobe that cannot be started is the same as none.
  EXPECT_EQ(detect_alpha_and_codec(std::string("/no/such/ffprobe"), at("empty.mov")), ProbeResult{});
}

TEST_F(ProbeFiles, PipesDevicesAndFoldersAreNeverHandedToFfprobe) {
  // Opening a pipe waits for a writer, and a device may never end: such names get the
  // failure value at once. The stand-in logs every path it is given, so what ran is seen for real.
  const fs::path fake = at("ffprobe");
  const fs::path log = at("ran.txt");
  test::write_file(fake,
                   "#!/bin/sh\nfor a; do last=$a; done\nprintf '%s\\n' \"$last\" >> \"" + log.string() +
                       "\"\necho '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\"}]}'\n");
  fs::permissions(fake, fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(at("pipe.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("pipe.png").c_str(), 0600), 0);
  fs::create_directory(at("folder.mov"));
  fs::create_symlink("/dev/zero", at("zero.mp4"));
  fs::create_symlink(at("pipe.mp4"), at("to_pipe.mov"));
  test::write_file(at("plain.mp4"), "x");
  fs::create_symlink(at("plain.mp4"), at("to_plain.mov"));
  struct Case {
    const char* name;
    bool runs;
  };
  const Case cases[] = {{"pipe.mp4", false},    {"folder.mov", false}, {"zero.mp4", false},
                        {"to_pipe.mov", false}, {"plain.mp4", true},   {"to_plain.mov", true},
                        {"missing.mp4", true}};
  std::string want;
  for (const Case& c : cases) {
    const ProbeResult r = detect_alpha_and_codec(fake.string(), at(c.name));
    EXPECT_EQ(r, c.runs ? (ProbeResult{false, "h264", 0.0, false, 0, 0, ""}) : ProbeResult{}) << c.name;
    if (c.runs) want += at(c.name).string() + "\n";
  }
  EXPECT_EQ(test::read_file(log).value_or(""), want);
  // A pipe named as a still would hold the image reader, which has no time-out at all.
  std::atomic<bool> done{false};
  ProbeResult still{true, "x", 1.0, true, 1, 1};
  std::thread probe([&] {
    still = detect_alpha_and_codec(fake.string(), at("pipe.png"));
    done = true;
  });
  const bool ended = test::wait_until([&] { return done.load(); });
  for (int i = 0; i < 3 && !done; ++i) {  // free a blocked reader so the test ends
    const int fd = ::open(at("pipe.png").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    test::wait_until([&] { return done.load(); }, std::chrono::seconds(2));
  }
  probe.join();
  EXPECT_TRUE(ended) << "the probe waited on a pipe";
  EXPECT_EQ(still, ProbeResult{});
  EXPECT_EQ(test::read_file(log).value_or(""), want);
}

}  // namespace
}  // namespace qorconvert
