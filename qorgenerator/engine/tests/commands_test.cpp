// The command builders as texts and argument lists: logo and text overlays, codec
// arguments, pattern and A/V-sync commands, and the LTC render with a scripted runner.
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/engine/frame_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "platform/encoder_list.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/tests/media_helpers.h"
#include "testing/unprivileged.h"

namespace qorgenerator {
namespace {

using qor::test::TempDir;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The call fails with an invalid-value error of exactly this message.
template <class F>
void expect_invalid(F&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), message);
  }
}

std::string abs_of(const std::string& p) {
  return std::filesystem::absolute(p).lexically_normal().string();
}

TEST(Placement, LogoAndTextTwins) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(_logo_overlay_xy("top_left", 24.9), (P{"24", "24"}));
  EXPECT_EQ(_logo_overlay_xy("center", 99), (P{"(W-w)/2", "(H-h)/2"}));
  EXPECT_EQ(_logo_overlay_xy("middle", 24), (P{"W-w-24", "H-h-24"}));
  EXPECT_EQ(_logo_overlay_xy("custom_xy", 24, CenterPoint{0.25, 0.75}), (P{"W*0.2500-w/2", "H*0.7500-h/2"}));
  EXPECT_EQ(_logo_overlay_xy("custom_xy", 24), (P{"W-w-24", "H-h-24"}));
  EXPECT_EQ(_drawtext_xy("top_right", 24), (P{"W-text_w-24", "24"}));
  EXPECT_EQ(_drawtext_xy("bottom_left", 10), (P{"10", "H-text_h-10"}));
}

class LogoFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::string logo = dir.file("logo.png");
  void SetUp() override { std::ofstream(logo) << "png"; }
};

TEST_F(LogoFile, Fragments) {
  LogoResult a = build_logo_filters(logo);
  EXPECT_EQ(a.inputs, (Args{"-i", logo}));
  EXPECT_EQ(a.graph, "[0:v][1:v]overlay=x=W-w-24:y=H-h-24:format=auto[vout]");
  LogoResult b = build_logo_filters(logo, 50, 0.5, 10, "top_left");
  EXPECT_EQ(b.graph,
            "[1:v]scale=iw*0.5000:ih*0.5000[logo_scaled];[logo_scaled]format=rgba,colorchannelmixer=aa=0."
            "5000[logo_op];"
            "[0:v][logo_op]overlay=x=10:y=10:format=auto[vout]");
  EXPECT_EQ(build_logo_filters(logo, 100.9).graph->find("scale"), std::string::npos);
  EXPECT_NE(build_logo_filters(logo, -5).graph->find("iw*0.0100:ih*0.0100"), std::string::npos);
  EXPECT_EQ(build_logo_filters(logo, 100, 0.999).graph->find("colorchannelmixer"), std::string::npos);
  EXPECT_EQ(build_logo_filters(logo, 100, 2.0).graph->find("colorchannelmixer"), std::string::npos);
  EXPECT_NE(build_logo_filters(logo, 100, 0.9989).graph->find("aa=0.9989"), std::string::npos);
  EXPECT_NE(build_logo_filters(logo, 100, -0.5).graph->find("aa=0.0000"), std::string::npos);
  EXPECT_TRUE(build_logo_filters(logo, 100, 1, 24, "bottom_right", 2).graph->starts_with("[0:v][2:v]"));
  EXPECT_TRUE(
      build_logo_filters(logo, 100, 1, 24, "bottom_right", 1, {}, "format=rgba,colorchannelmixer=aa=0.5")
          .graph->starts_with("[0:v]format=rgba,colorchannelmixer=aa=0.5[base0];[base0][1:v]overlay"));
  EXPECT_TRUE(
      build_logo_filters(logo, 100, 1, 24, "bottom_right", 1, {}, "").graph->starts_with("[0:v][1:v]"));
}

TEST_F(LogoFile, Modes) {
  LogoSettings s;
  EXPECT_FALSE(build_pattern_video_filters(s).graph);
  s.mode = "custom";
  EXPECT_FALSE(build_pattern_video_filters(s).graph);
  s.path = logo;
  s.default_logo_path = "/nowhere/qorconvert.png";
  EXPECT_EQ(build_pattern_video_filters(s).inputs, (Args{"-i", logo}));
  s.mode = "default";
  EXPECT_THROW(build_pattern_video_filters(s), std::invalid_argument);
  s.default_logo_path = logo;
  s.path = "/nowhere/else.png";
  EXPECT_EQ(build_pattern_video_filters(s).inputs, (Args{"-i", logo}));
  s.default_logo_path.reset();
  EXPECT_TRUE(build_pattern_video_filters(s).inputs.empty());
  s.mode = "Custom";
  expect_invalid([&] { build_pattern_video_filters(s); }, "unknown logo mode: 'Custom'");
}

TEST_F(LogoFile, PathsStayFiles) {
  // A stored path that is no file (a URL, a concat list) never reaches the encoder.
  for (const char* bad : {"http://example.invalid/logo.png", "concat:a.png|b.png", "/nonexistent.png", ""})
    EXPECT_THROW(build_logo_filters(bad), std::invalid_argument) << bad;
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::ofstream("-logo.png") << "png";
  EXPECT_EQ(build_logo_filters("-logo.png").inputs[1], dir.file("-logo.png"));
  std::filesystem::current_path(old);
}

TEST(TextOverlay, Modes) {
  TextOverlay t;
  t.text = "Hello";
  t.fontfile = "f.ttf";
  EXPECT_EQ(
      build_text_overlay(t),
      "drawtext=text='Hello':expansion=none:fontfile='f.ttf':fontsize=36:fontcolor=white:bordercolor=black:"
      "borderw=2:x=24:y=H-text_h-24");
  t.mode = "count_up";
  t.text = "TC";
  t.position = "top_right";
  EXPECT_EQ(build_text_overlay(t),
            "drawtext=text='TC %{pts\\:hms}':fontfile='f.ttf':fontsize=36:fontcolor=white:"
            "bordercolor=black:borderw=2:x=W-text_w-24:y=24");
  t.mode = "count_down";
  t.text = "";
  EXPECT_TRUE(build_text_overlay(t, 25, 10).starts_with("drawtext=text='%{eif\\:10.000-t\\:d}s':"));
  EXPECT_TRUE(build_text_overlay(t, 25, -3).starts_with("drawtext=text='%{eif\\:0.000-t\\:d}s':"));
  t.mode = "realtime_tc";
  EXPECT_TRUE(build_text_overlay(t).starts_with("drawtext=text='%{localtime\\:%H\\\\\\:%M\\\\\\:%S}':"));
  t.mode = "count_up";
  t.text = "100% \\";
  EXPECT_TRUE(build_text_overlay(t).starts_with("drawtext=text='100\\\\% \\\\\\\\ %{pts\\:hms}':"));
  t.mode = "static";
  t.text = "";
  EXPECT_TRUE(build_text_overlay(t).starts_with("drawtext=text='':expansion=none:"));
}

TEST(TextOverlay, OptionsAndErrors) {
  TextOverlay t;
  t.fontfile = "f.ttf";
  t.stroke_width = 0;
  EXPECT_EQ(build_text_overlay(t).find("border"), std::string::npos);
  t.stroke_width = 0.5;
  EXPECT_NE(build_text_overlay(t).find(":bordercolor=black:borderw=0:"), std::string::npos);
  t.box = true;
  t.fontsize = 36.9;
  std::string f = build_text_overlay(t);
  EXPECT_NE(f.find(":fontsize=36:"), std::string::npos);
  EXPECT_NE(f.find(":borderw=0:box=1:boxcolor=black@0.5:boxborderw=8:x=24:"), std::string::npos);
  t.position = "custom_xy";
  EXPECT_NE(build_text_overlay(t).find("x=W-text_w-24:y=H-text_h-24"), std::string::npos);
  t.color = "white;nullsink";
  EXPECT_THROW(build_text_overlay(t), std::invalid_argument);
  t.color = "white";
  t.mode = "Static";
  expect_invalid([&] { build_text_overlay(t); }, "unknown text overlay mode: 'Static'");
}

TEST(Codecs, ArgumentsAndLimit) {
  EXPECT_EQ(codec_video_args("hap", true), (Args{"-c:v", "hap", "-format", "hap_alpha", "-chunks", "4"}));
  EXPECT_EQ(codec_video_args("hap"), (Args{"-c:v", "hap", "-format", "hap", "-chunks", "4"}));
  EXPECT_EQ(codec_video_args("hap_q", true), (Args{"-c:v", "hap", "-format", "hap_q", "-chunks", "4"}));
  EXPECT_EQ(codec_video_args("prores_ks", true),
            (Args{"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}));
  EXPECT_EQ(codec_video_args("prores_ks"),
            (Args{"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuv444p10le"}));
  EXPECT_EQ(codec_video_args("png", true), (Args{"-c:v", "png"}));
  EXPECT_EQ(codec_video_args("dxv", true), (Args{"-c:v", "dxv"}));
  const Args h264{"-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p"};
  for (const char* k : {"libx264", "", "h265"})
    EXPECT_EQ(codec_video_args(k, true), h264) << k;
  // Past its largest side a codec recommends only the codecs that take the size: not HAP, HAP Q or DXV 3
  // for an odd one, nothing an A/V-sync clip cannot be (a still), nothing this ffmpeg cannot make.
  EXPECT_FALSE(codec_resolution_limit_message("libx264", 16384, 16384));
  const std::string h264_limit =
      "H.264 cannot encode a frame wider or taller than 16384px (this one is 16385x1080) \u2014 that is a hard "
      "limit of the H.264 codec itself, not this app. ";
  EXPECT_EQ(codec_resolution_limit_message("libx264", 16385, 1080),
            h264_limit + "Use ProRes 4444 or PNG instead, which handle this resolution fine.");
  const std::vector<Label> no_stills(CODEC_CHOICES.begin(), CODEC_CHOICES.end() - 1);
  EXPECT_EQ(codec_resolution_limit_message("libx264", 16385, 1080, no_stills),
            h264_limit + "Use ProRes 4444 instead, which handles this resolution fine.");
  EXPECT_EQ(codec_resolution_limit_message("libx264", 16388, 1080),
            "H.264 cannot encode a frame wider or taller than 16384px (this one is 16388x1080) \u2014 that is a hard "
            "limit of the H.264 codec itself, not this app. Use ProRes 4444, HAP, HAP Q, DXV 3 or PNG instead, which "
            "handle this resolution fine.");
  const std::vector<std::string> no_dxv{"libx264", "prores_ks", "hap", "png"};
  EXPECT_EQ(codec_resolution_limit_message("libx264", 16388, 1080, CODEC_CHOICES, no_dxv)->substr(h264_limit.size()),
            "Use ProRes 4444, HAP, HAP Q or PNG instead, which handle this resolution fine.");
  EXPECT_NE(codec_resolution_limit_message("libx264", 1920, 20000)->find("1920x20000"), std::string::npos);
  for (const char* k : {"prores_ks", "hap", "png", "h265"})
    EXPECT_FALSE(codec_resolution_limit_message(k, 20000, 20000)) << k;
  // A QuickTime file holds no side past 65535: a still is all that is left then, and for an A/V-sync
  // clip nothing.
  EXPECT_EQ(codec_resolution_limit_message("prores_ks", 65536, 16),
            "ProRes 4444 cannot encode a frame wider or taller than 65535px (this one is 65536x16) \u2014 that is a "
            "hard limit of the QuickTime (.mov) file, not this app. Use PNG instead, which handles this resolution "
            "fine.");
  EXPECT_EQ(codec_resolution_limit_message("hap", 16, 65536, no_stills),
            "HAP cannot encode a frame wider or taller than 65535px (this one is 16x65536) \u2014 that is a hard "
            "limit of the QuickTime (.mov) file, not this app. No other codec here takes this size either: make "
            "the frame smaller.");
}

// The sizes each encoder takes, judged by the real ffmpeg: a size the message refuses is one the
// encoder fails on (or could not keep), and a size it lets through comes out at exactly that size.
TEST(Codecs, FrameSizesTheEncodersRefuseAreRefusedFirst) {
  struct Case {
    const char* codec;
    long long w, h;
    const char* message;  // nullptr: no message
    std::string others = {};  // what it recommends
  };
  const std::string odd_ones = ", or use ProRes 4444 or PNG, which take this size.";
  const std::string even_ones = ", or use H.264, ProRes 4444 or PNG, which take this size.";
  const Case cases[] = {
      {"libx264", 853, 481, "H.264 can only encode frames whose width and height are even (this one is 853x481)", odd_ones},
      {"libx264", 854, 481, "H.264 can only encode frames whose width and height are even (this one is 854x481)", odd_ones},
      {"libx264", 854, 482, nullptr},
      {"hap", 854, 482, "HAP can only encode frames whose width and height are multiples of 4 (this one is 854x482)", even_ones},
      {"hap", 853, 481, "HAP can only encode frames whose width and height are multiples of 4 (this one is 853x481)", odd_ones},
      {"hap", 852, 484, nullptr},
      {"hap_q", 852, 482, "HAP Q can only encode frames whose width and height are multiples of 4 (this one is 852x482)", even_ones},
      {"hap_q", 856, 480, nullptr},
      {"prores_ks", 853, 481, nullptr},
      {"png", 853, 481, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::optional<std::string> m = codec_frame_size_message(c.codec, c.w, c.h);
    if (c.message) {
      ASSERT_TRUE(m);
      EXPECT_EQ(*m, std::string(c.message) + " \u2014 change the size" + c.others);
    } else {
      EXPECT_FALSE(m) << *m;
    }
    for (const char* pattern : {"solid_red", "smpte_hd_bars", "crosshatch"}) {
      SCOPED_TRACE(pattern);
      PatternCommandOptions o;
      o.codec = c.codec;
      const std::string out = dir.file(std::string("size") + (std::string(c.codec) == "png" ? ".png" : ".mov"));
      std::filesystem::remove(out);
      const platform::ProcessResult r =
          testing::run(build_pattern_command("ffmpeg", out, pattern, c.w, c.h, 25, 0.04, o).cmd);
      const bool made = r.exit_code == 0 && testing::probe_stream(out, "width") == std::to_string(c.w) &&
                        testing::probe_stream(out, "height") == std::to_string(c.h);
      EXPECT_EQ(made, !c.message) << r.err_tail;
    }
  }
  // The largest side comes first; a size no codec but one passes gets no recommendation.
  EXPECT_EQ(codec_frame_size_message("libx264", 16385, 1081), codec_resolution_limit_message("libx264", 16385, 1081));
  EXPECT_EQ(codec_frame_size_message("hap", 65533, 17, {CODEC_CHOICES.begin(), CODEC_CHOICES.begin() + 4}),
            "HAP can only encode frames whose width and height are multiples of 4 (this one is 65533x17) \u2014 "
            "change the size, or use ProRes 4444, which takes this size.");
  EXPECT_EQ(codec_frame_size_message("hap_q", 65533, 17, {CODEC_CHOICES.begin() + 2, CODEC_CHOICES.begin() + 4}),
            "HAP Q can only encode frames whose width and height are multiples of 4 (this one is 65533x17) \u2014 "
            "change the size.");
  for (const char* k : {"prores_ks", "png", "h265", ""})
    EXPECT_FALSE(codec_frame_size_message(k, 20001, 3)) << k;
}

// The limits of each codec's row, and ffmpeg's own picture limit, which no codec passes: a size at a
// limit is let through, one past it refused in one line, and a size just inside each limit is rendered
// for real and read back by ffprobe at that size (narrow frames, so none takes much memory); at the
// sizes refused the encoder fails, or ffmpeg writes a file that it cannot read back.
TEST(Codecs, FrameSizesAtTheLimitsOfEachCodec) {
  const std::string too_big_16384 =
      "A 16384x16384 frame is more than ffmpeg can hold in one picture: at 16384 px wide it can be at most 16128 "
      "px tall (a square one at most 16255x16255) \u2014 no codec can make it, so make the frame smaller.";
  // 16384 x 16384 passes the H.264 rule and no other: every codec refuses it alike.
  for (const CodecInfo& c : CODECS) EXPECT_EQ(codec_frame_size_message(c.key, 16384, 16384), too_big_16384) << c.key;
  EXPECT_EQ(codec_frame_size_message("prores_ks", 20000, 20000),
            "A 20000x20000 frame is more than ffmpeg can hold in one picture: at 20000 px wide it can be at most 13187 "
            "px tall (a square one at most 16255x16255) \u2014 no codec can make it, so make the frame smaller.");
  EXPECT_EQ(codec_frame_size_message("png", 16400, 16400)->substr(0, 70),
            "A 16400x16400 frame is more than ffmpeg can hold in one picture: at 16");
  EXPECT_EQ(codec_frame_size_message("png", 3000000, 1),
            "A 3000000x1 frame is more than ffmpeg can hold in one picture: no frame 3000000 px wide fits (a square "
            "one at most 16255x16255) \u2014 no codec can make it, so make the frame smaller.");
  for (const char* k : {"prores_ks", "png"}) {
    EXPECT_FALSE(codec_frame_size_message(k, 16255, 16255)) << k;
    EXPECT_FALSE(codec_frame_size_message(k, 16256, 16255)) << k;
    EXPECT_TRUE(codec_frame_size_message(k, 16256, 16256)) << k;
    EXPECT_FALSE(codec_frame_size_message(k, 16384, 16128)) << k;
    EXPECT_TRUE(codec_frame_size_message(k, 16384, 16129)) << k;
  }
  EXPECT_FALSE(codec_frame_size_message("hap", 16252, 16252));
  struct Case {
    const char* codec;
    long long w, h;
    bool refused;
    bool render;  // rendered here
  };
  const Case cases[] = {
      {"libx264", 16, 16384, false, true},    {"libx264", 16384, 16, false, false},
      {"libx264", 16, 16386, true, true},     {"libx264", 16386, 16, true, false},
      {"prores_ks", 65535, 16, false, true},  {"prores_ks", 17, 65535, false, false},
      {"prores_ks", 65536, 16, true, true},   {"prores_ks", 16, 65536, true, false},
      {"hap", 16, 65532, false, true},        {"hap", 65536, 16, true, false},
      {"hap_q", 65532, 16, false, true},      {"hap_q", 16, 65536, true, true},
      {"dxv", 65532, 16, false, false},       {"dxv", 65536, 16, true, false},
      {"png", 16, 1397973, false, true},      {"png", 16, 1397974, true, true},
      {"png", 65, 1048447, false, false},     {"png", 65, 1048448, true, false},
      {"png", 1864000, 16, false, false},     {"png", 1864001, 16, true, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(std::string(c.codec) + " " + size);
    const std::optional<std::string> m = codec_frame_size_message(c.codec, c.w, c.h);
    EXPECT_EQ(m.has_value(), c.refused) << m.value_or("");
    if (m) {
      EXPECT_NE(m->find(size), std::string::npos) << *m;
      EXPECT_EQ(m->find('\n'), std::string::npos) << *m;
    }
    if (!c.render) continue;
    PatternCommandOptions o;
    o.codec = c.codec;
    const std::string out = dir.file(std::string("limit") + std::string(CODEC_EXT(c.codec)));
    std::filesystem::remove(out);
    const platform::ProcessResult r =
        testing::run(build_pattern_command("ffmpeg", out, "solid_red", c.w, c.h, 25, 0.04, o).cmd);
    const bool read_back = r.exit_code == 0 && testing::probe_stream(out, "width") == std::to_string(c.w) &&
                           testing::probe_stream(out, "height") == std::to_string(c.h) &&
                           testing::probe_stream(out, "nb_read_frames") == "1";
    EXPECT_EQ(read_back, !c.refused) << r.err_tail;
    std::filesystem::remove(out);
  }
}

// A frame with no side and a codec whose encoder the ffmpeg lacks are refused in one line before
// any other rule; the real ffmpeg fails on both, with its own log.
TEST(Codecs, NoSidesAndMissingEncodersAreRefusedFirst) {
  TempDir dir;
  for (const auto& [w, h] : {std::pair{0LL, 1080LL}, std::pair{1920LL, -4LL}, std::pair{-1LL, -1LL}}) {
    for (const char* k : {"libx264", "prores_ks", "hap", "png"}) {
      SCOPED_TRACE(std::string(k) + " " + std::to_string(w) + "x" + std::to_string(h));
      EXPECT_EQ(codec_frame_size_message(k, w, h), "Width and height must be greater than zero (this one is " +
                                                       std::to_string(w) + "x" + std::to_string(h) + ").");
    }
    PatternCommandOptions o;
    o.codec = "prores_ks";
    EXPECT_NE(testing::run(build_pattern_command("ffmpeg", dir.file("none.mov"), "solid_red", w, h, 25, 0.04, o).cmd)
                  .exit_code,
              0);
  }
  const std::vector<std::string> real = platform::ffmpeg_video_encoders(std::string("ffmpeg"));
  ASSERT_FALSE(real.empty());
  const bool has_dxv = std::find(real.begin(), real.end(), "dxv") != real.end();
  const std::string no_dxv = "DXV 3 cannot be made with this ffmpeg: it has no 'dxv' encoder \u2014 choose another codec.";
  EXPECT_EQ(codec_encoder_message("dxv", real), has_dxv ? std::nullopt : std::optional<std::string>(no_dxv));
  if (!has_dxv) {
    PatternCommandOptions o;
    o.codec = "dxv";
    const platform::ProcessResult r =
        testing::run(build_pattern_command("ffmpeg", dir.file("dxv.mov"), "solid_red", 64, 48, 25, 0.04, o).cmd);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err_tail.find("Unknown encoder 'dxv'"), std::string::npos) << r.err_tail;
  }
  for (const char* k : {"libx264", "prores_ks", "hap", "hap_q", "png"})
    EXPECT_EQ(codec_encoder_message(k, real), std::nullopt) << k;
  // HAP Q is made by the "hap" encoder; a list that could not be had refuses nothing.
  EXPECT_EQ(codec_encoder_message("hap_q", {"hap"}), std::nullopt);
  EXPECT_EQ(codec_encoder_message("dxv", {"dxv"}), std::nullopt);
  EXPECT_EQ(codec_encoder_message("dxv", {}), std::nullopt);
  EXPECT_EQ(codec_encoder_message("prores_ks", {"hap", "libx264"}),
            "ProRes 4444 cannot be made with this ffmpeg: it has no 'prores_ks' encoder \u2014 choose another codec.");
}

// A run's failure is worded from how it ended, whatever its exit code: a full disk and a write the
// encoder said failed name the file in one line (where a bad exit used to show ffmpeg's raw lines),
// an output that does not read back whole says why, and any other bad exit shows the encoder's own
// words, or "ffmpeg failed" when it printed no error line.
TEST(EncoderFailureText, IsWordedFromHowTheRunEnded) {
  TempDir dir;
  const fs::path whole = dir.path() / ".clip.1.1.qorpart.png", empty = dir.path() / ".clip.1.2.qorpart.mov";
  std::ofstream(whole, std::ios::binary).write("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xae\x42\x60\x82", 20);
  std::ofstream(empty, std::ios::binary);
  const fs::path out = dir.path() / "clip.mov";
  struct Case {
    int exit_code;
    std::string err;
    fs::path temp;
    std::string text;
  };
  const Case cases[] = {
      {0, "frame=  25 fps=0.0\n", whole, ""},
      {0, "[mp4 @ 0x55d1] Error writing trailer of " + whole.string() + ": No space left on device\n", whole,
       "clip.mov was not written: the disk is full (No space left on device)."},
      {1, "[mov @ 0x55d1] Error closing file " + whole.string() + ": Input/output error\nConversion failed!\n", whole,
       "clip.mov was not written: Input/output error."},
      {0, "", empty, "clip.mov was not written whole: it is empty."},
      {1, "Unknown encoder 'libx999'\n", whole, "Unknown encoder 'libx999'\n"},
      {1, "\n\nConversion failed!\n", whole, "ffmpeg failed"},
      {1, "", whole, "ffmpeg failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(encoder_failure_text(c.exit_code, c.err, c.temp, out), c.text);
  }
}

TEST(PatternCommand, Defaults) {
  EncoderCommand c = build_pattern_command("ffmpeg", "out.mp4", "smpte_bars", 1920, 1080, 25, 10);
  EXPECT_EQ(c.cmd,
            (Args{"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                  "smptebars=s=1920x1080:rate=25:d=0.040000,trim=end_frame=1,loop=loop=249:size=1:start=0",
                  // The bars' frames carry the matrix they were made in, and a YUV stream the
                  // primaries and the transfer too, which the MP4's colour box names as well; every
                  // conversion rounds exactly.
                  "-vf", "setparams=colorspace=smpte170m:color_primaries=smpte170m:color_trc=smpte170m", "-map", "0:v", "-an", "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p",
                  "-sws_flags", "accurate_rnd+full_chroma_int", "-movflags", "+write_colr", "-r", "25",
                  abs_of("out.mp4")}));
  EXPECT_TRUE(c.temp_files.empty());
  PatternCommandOptions o;
  o.codec = "png";
  EncoderCommand p = build_pattern_command("ffmpeg", "/x/out.png", "solid_red", 8, 8, 25, 1, o);
  EXPECT_EQ(Args(p.cmd.end() - 7, p.cmd.end()),
            (Args{"-c:v", "png", "-frames:v", "1", "-update", "1", "/x/out.png"}));
  o.codec.reset();
  o.crf = 20;
  o.pix_fmt = "yuv444p10le";
  EncoderCommand q = build_pattern_command("ffmpeg", "/x/o.mp4", "solid_red", 8, 8, 25, 1, o);
  // A pattern drawn in RGB ends its chain in RGB named BT.709, for the encoder's one conversion.
  EXPECT_EQ(Args(q.cmd.begin() + 7, q.cmd.end()),
            (Args{"-vf", "format=rgb24|rgba,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709",
                  "-map", "0:v", "-an", "-c:v", "libx264", "-crf", "20", "-pix_fmt", "yuv444p10le", "-sws_flags",
                  "accurate_rnd+full_chroma_int", "-movflags", "+write_colr", "-r", "25", "/x/o.mp4"}));
}

TEST_F(LogoFile, PatternCommandWithLogoAudioAndGrid) {
  PatternCommandOptions o;
  o.logo.mode = "custom";
  o.logo.path = logo;
  o.audio_wav = dir.file("a.wav");
  o.codec = "hap";
  EncoderCommand c = build_pattern_command("ffmpeg", "/o/x.mov", "smpte_bars", 64, 64, 25, 1, o);
  EXPECT_EQ(
      Args(c.cmd.begin() + 7, c.cmd.end()),
      (Args{"-i",
            logo,
            "-i",
            dir.file("a.wav"),
            "-filter_complex",
            // The conversions the graph inserts itself round exactly too.
            "sws_flags=accurate_rnd+full_chroma_int;[0:v]setparams=colorspace=smpte170m[base0];[base0][1:v]"
            "overlay=x=W-w-24:y=H-h-24:format=auto[vout];[vout]setparams=colorspace=smpte170m[vtxt0]",
            "-map",
            "[vtxt0]",
            "-map",
            "2:a",
            "-c:a",
            "pcm_s16le",
            "-c:v",
            "hap",
            "-format",
            "hap",
            "-chunks",
            "4",
            "-sws_flags",
            "accurate_rnd+full_chroma_int",
            "-r",
            "25",
            "/o/x.mov"}));

  TextOverlay t;
  t.text = "T";
  o.text_overlays = {t};
  EncoderCommand g = build_pattern_command("ffmpeg", "/o/x.mov", "color_grid", 64, 64, 25, 1, o);
  // The grid's own frame (read by the pattern's source) and its label layer.
  ASSERT_EQ(g.temp_files.size(), 2u);
  std::string frame = g.temp_files[0]->path().string();
  EXPECT_NE(g.cmd[6].find(frame), std::string::npos);
  std::string png = g.temp_files[1]->path().string();
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_TRUE(png.ends_with(".png"));
  EXPECT_EQ(Args(g.cmd.begin() + 7, g.cmd.begin() + 13),
            (Args{"-i", logo, "-i", png, "-i", dir.file("a.wav")}));
  const std::string& graph = g.cmd[14];
  EXPECT_TRUE(
      graph.starts_with("[0:v][1:v]overlay=x=W-w-24:y=H-h-24:format=auto[vout];"
                        "[vout][2:v]overlay=x=0:y=0:format=auto[gridlbl];[gridlbl]drawtext=text='T'"));
  EXPECT_TRUE(graph.ends_with("[vtxt0]"));
  EXPECT_EQ(g.cmd[16], "[vtxt0]");
  EXPECT_EQ(g.cmd[18], "3:a");
  g.temp_files.clear();
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_FALSE(std::filesystem::exists(frame));
}

TEST(PatternCommand, GridWithoutLogoAndTimerSplit) {
  // Without a logo the labels are laid into the grid's one frame before the loop: one image, and on
  // the clip's frames, already RGBA, only the name of the matrix the encoder converts them with.
  EncoderCommand g = build_pattern_command("ffmpeg", "/o/x.mp4", "color_grid", 32, 32, 25, 1);
  ASSERT_EQ(g.temp_files.size(), 1u);
  EXPECT_NE(g.cmd[6].find(",format=rgba[qgfr];[qgbg][qgfr]overlay=x=0:y=0:format=rgb,trim=end_frame=1,loop=loop=24:"),
            std::string::npos)
      << g.cmd[6];
  EXPECT_EQ(Args(g.cmd.begin() + 7, g.cmd.begin() + 12),
            (Args{"-vf", "format=rgb24|rgba,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709",
                  "-map", "0:v", "-an"}));
  EncoderCommand hap = build_pattern_command("ffmpeg", "/o/x.mov", "color_grid", 32, 32, 25, 1, {.codec = "hap"});
  EXPECT_EQ(Args(hap.cmd.begin() + 7, hap.cmd.begin() + 10), (Args{"-map", "0:v", "-an"}));

  PatternOptions timer{{"bg_alpha", 50}, {"text_mode", "count_up"}};
  EncoderCommand t =
      build_pattern_command("ffmpeg", "/o/x.mp4", "text_timecode", 32, 32, 25, 1, {.pattern_opts = timer});
  EXPECT_EQ(t.cmd[7], "-vf");
  EXPECT_TRUE(t.cmd[8].starts_with("format=rgba,colorchannelmixer=aa=0.5000,drawtext="));
}

TEST(PatternCommand, HugeGridsKeepOrDropTheirLabelLayer) {
  // 40000 px wide gets its frame with the labels laid in; a frame too large for one is rendered
  // unlabelled, by the filter expression.
  EncoderCommand wide = build_pattern_command("ffmpeg", "/o/x.mov", "color_grid", 40000, 120, 25, 1);
  ASSERT_EQ(wide.temp_files.size(), 1u);
  EXPECT_NE(wide.cmd[6].find("overlay=x=0:y=0:format=rgb,"), std::string::npos);
  EXPECT_EQ(std::find(wide.cmd.begin(), wide.cmd.end(), "-filter_complex"), wide.cmd.end());
  EncoderCommand huge = build_pattern_command("ffmpeg", "/o/x.mov", "color_grid", 40000, 40000, 25, 1);
  EXPECT_TRUE(huge.temp_files.empty());
  EXPECT_EQ(std::count(huge.cmd.begin(), huge.cmd.end(), "-i"), 1);
  EXPECT_EQ(std::find(huge.cmd.begin(), huge.cmd.end(), "-filter_complex"), huge.cmd.end());
  EXPECT_NE(huge.cmd[6].find(",geq=r='"), std::string::npos);
}

TEST(PatternCommand, LabelImagesGoWithTheirCommand) {
  // A hundred accurate previews of the Align Grid leave the temporary folder as it was.
  TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  for (int i = 0; i < 100; ++i) {
    EncoderCommand c = build_pattern_command("ffmpeg", "/o/p.png", "color_grid", 16, 16, 25, 0.04);
    ASSERT_EQ(c.temp_files.size(), 1u);
    for (const auto& f : c.temp_files)
      ASSERT_EQ(f->path().parent_path(), tmp.path());
  }
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A folder the user may not write (run as an unprivileged user, since the superuser writes through
// any mode) refuses a clip in one line that names the folder, never the hidden temporary, and gives
// the system's reason once; so does a subfolder that cannot be made in it.
TEST(StagedOutput, AFolderThatRefusesTheClipIsNamedWithItsReasonOnce) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                               ~std::filesystem::perms::group_write);
  const std::filesystem::path shut = dir.path() / "shut";
  std::filesystem::create_directory(shut);
  std::filesystem::permissions(shut, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const auto [code, said] = qor::test::as_unprivileged([&](std::string& out) {
    try {
      StagedOutput staged(shut / "clip.mov");
      out = "no error";
      return 1;
    } catch (const OutputError& e) {
      out = std::string(e.what()) + "\n";
    }
    try {
      make_output_folder(shut / "sub");
      out += "no error";
      return 1;
    } catch (const OutputError& e) {
      out += e.what();
    }
    return 0;
  });
  ASSERT_EQ(code, 0) << said;
  EXPECT_EQ(said, "Cannot write into \"" + shut.string() + "\": Permission denied.\nCannot write into \"" +
                      (shut / "sub").string() + "\": Permission denied.");
  EXPECT_TRUE(std::filesystem::is_empty(shut));
}

TEST(LtcChannelFilter, Placements) {
  EXPECT_FALSE(build_ltc_channel_filter("mono"));
  EXPECT_EQ(build_ltc_channel_filter("ch1"), "pan=stereo|c0=c0|c1=0*c0");
  EXPECT_EQ(build_ltc_channel_filter("ch2"), "pan=stereo|c0=0*c0|c1=c0");
  EXPECT_EQ(build_ltc_channel_filter("both"), "pan=stereo|c0=c0|c1=c0");
  expect_invalid([&] { build_ltc_channel_filter("CH1"); }, "unknown LTC channel placement: 'CH1'");
}

TEST(LtcRender, ScriptedRunnerAndFileNames) {
  TempDir dir;
  std::vector<std::string> seen;
  RunCmd fake = [&](const std::vector<std::string>& cmd) {
    seen = cmd;
    platform::ProcessResult r;
    r.started = true;
    r.exit_code = 3;
    return r;
  };
  Timecode start(0, 0, 0, 0, FpsKey::Fps25);
  // A user's own file of the plain name survives; the render takes a new name.
  std::ofstream(dir.file("_ltc_bars.wav")) << "mine";
  LtcRenderResult r = render_pattern_with_ltc("ffmpeg", dir.file("bars.mov"), "smpte_bars", 32, 32, 25, 1,
                                              start, -3.0, 16, "ch1", std::nullopt, fake);
  EXPECT_EQ(r.wav_path, dir.path() / "_ltc_bars-2.wav");
  EXPECT_EQ(r.cmd, seen);
  EXPECT_EQ(r.result.exit_code, 3);
  EXPECT_EQ(Args(r.cmd.end() - 3, r.cmd.end() - 1), (Args{"-af", "pan=stereo|c0=c0|c1=0*c0"}));
  // The encoder writes a temporary beside the output, gone after the failed run.
  const std::filesystem::path staged = r.cmd.back();
  EXPECT_EQ(staged.parent_path(), dir.path());
  EXPECT_TRUE(staged.filename().string().starts_with(".bars."));
  EXPECT_TRUE(staged.filename().string().ends_with(".qorpart.mov"));
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_FALSE(std::filesystem::exists(dir.file("bars.mov")));
  std::ifstream mine(dir.file("_ltc_bars.wav"));
  std::string content;
  mine >> content;
  EXPECT_EQ(content, "mine");

  TempDir tmp;
  LtcRenderResult m = render_pattern_with_ltc("ffmpeg", dir.file("clip.final.mp4"), "smpte_bars", 32, 32, 25,
                                              1, start, -3.0, 16, "mono", tmp.path(), fake);
  EXPECT_EQ(m.wav_path, tmp.path() / "_ltc_clip.final.wav");
  EXPECT_EQ(std::count(m.cmd.begin(), m.cmd.end(), "-af"), 0);

  // Failures leave no WAV behind.
  EXPECT_THROW(render_pattern_with_ltc("ffmpeg", dir.file("a.mov"), "smpte_bars", 32, 32, 25, 1, start, -3.0,
                                       16, "CH1", std::nullopt, fake),
               std::invalid_argument);
  EXPECT_THROW(render_pattern_with_ltc("ffmpeg", dir.file("b.mov"), "nope", 32, 32, 25, 1, start, -3.0, 16,
                                       "mono", std::nullopt, fake),
               std::invalid_argument);
  RunCmd throwing = [](const std::vector<std::string>&) -> platform::ProcessResult {
    throw std::runtime_error("x");
  };
  EXPECT_THROW(render_pattern_with_ltc("ffmpeg", dir.file("c.mov"), "smpte_bars", 32, 32, 25, 1, start, -3.0,
                                       16, "mono", std::nullopt, throwing),
               std::runtime_error);
  PatternCommandOptions with_audio;
  with_audio.audio_wav = "x.wav";
  EXPECT_THROW(render_pattern_with_ltc("ffmpeg", dir.file("d.mov"), "smpte_bars", 32, 32, 25, 1, start, -3.0,
                                       16, "mono", std::nullopt, fake, with_audio),
               std::invalid_argument);
  for (const char* stem : {"a", "b", "c", "d"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("_ltc_") + stem + ".wav"))) << stem;
}

TEST(LtcRender, FailedRenderKeepsTheOlderClip) {
  // A real encoder that fails (odd size in 4:2:0) and a stand-in that truncates its output and
  // fails: the user's older clip keeps its bytes and no temporary is left.
  TempDir dir;
  const std::string out = dir.file("old.mov");
  Timecode start(0, 0, 0, 0, FpsKey::Fps25);
  const std::string bin = dir.file("truncating-ffmpeg");
  std::ofstream(bin) << "#!/bin/sh\nfor a; do last=$a; done\n: > \"$last\"\necho broken >&2\nexit 1\n";
  std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
  for (const std::string& encoder : {std::string("ffmpeg"), bin}) {
    std::ofstream(out) << "older clip";
    LtcRenderResult r = render_pattern_with_ltc(encoder, out, "smpte_bars", 33, 33, 25, 0.2, start);
    EXPECT_NE(r.result.exit_code, 0) << encoder;
    std::filesystem::remove(r.wav_path);
    std::ifstream in(out);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "older clip") << encoder;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << encoder;
  }
  // A render that works replaces the older clip.
  LtcRenderResult ok = render_pattern_with_ltc("ffmpeg", out, "smpte_bars", 32, 32, 25, 0.2, start);
  ASSERT_EQ(ok.result.exit_code, 0) << ok.result.err_tail;
  std::filesystem::remove(ok.wav_path);
  EXPECT_EQ(testing::probe_stream(out, "nb_read_frames"), "5");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(LtcRender, DefaultRunnerReportsExitCodes) {
  platform::ProcessResult r =
      default_run_cmd({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "nosuchsource", "-f", "null", "-"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err_tail.find("nosuchsource"), std::string::npos);
  EXPECT_THROW(default_run_cmd({"/nonexistent/ffmpeg"}), std::runtime_error);
}

TEST(AvSyncAudio, BeepSource) {
  EXPECT_EQ(build_avsync_audio_source(10),
            "aevalsrc=exprs='if(lt(mod(t-0.000000+1.000000\\,1.000000)\\,0.040000)\\,sin(2*PI*1000*t)\\,0)':"
            "s=48000:"
            "d=10.000000");
  EXPECT_TRUE(build_avsync_audio_source(10, 1.0, 1000, 0.04, 48000, 2, 25)
                  .starts_with("aevalsrc=exprs='if(lt(mod(t-0.080000+1.000000"));
  // At 29.97 the flash period is 30 frames of 1/29.97 s, and the beep keeps to it.
  EXPECT_TRUE(build_avsync_audio_source(10, 1.0, 1000, 0.04, 48000, -3, 29.97)
                  .starts_with("aevalsrc=exprs='if(lt(mod(t--0.100100+1.001000\\,1.001000)"));
  EXPECT_NE(build_avsync_audio_source(10, 1.0, 1000.7).find("sin(2*PI*1000*t)"), std::string::npos);
  EXPECT_TRUE(build_avsync_audio_source(0.02).ends_with(":d=0.020000"));
}

TEST(AvSyncFilters, CountsLabelsAndTexts) {
  auto [chain, interval] = build_avsync_filters(1920, 1080, 25);
  EXPECT_EQ(interval, 25);
  std::vector<std::string> f = _split_filter_chain(chain);
  EXPECT_EQ(f.size(), 59u);
  EXPECT_EQ(f[0], "drawbox=x=0:y=ih/2-1:w=iw:h=2:color=#00e676@0.8:t=fill");
  EXPECT_EQ(f[2], "drawbox=x=iw/2-90:y=ih/2-90:w=180:h=180:color=#00e676@0.9:t=2");
  EXPECT_EQ(f[3], "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\,25)\\,0)'");
  // In the font the preview draws them in, at their places and sizes of a frame this large.
  const std::optional<std::string> font = _default_font_path();
  ASSERT_TRUE(font);
  const std::string in_font = ":fontfile='" + _escape_drawtext(*font) + "'";
  EXPECT_EQ(f[4], "drawtext=text='OFFSET %{eif\\:mod(n\\,25)\\:d}f'" + in_font +
                      ":fontsize=28:fontcolor=#00e676:x=24:y=24:box=1:boxcolor=black@0.5:boxborderw=6");
  EXPECT_EQ(f[5], "drawtext=text='1 frame = 40 ms'" + in_font +
                      ":fontsize=20:fontcolor=#00e676:x=24:y=64:box=1:boxcolor=black@0.5:boxborderw=6");
  auto [with_offset, i2] = build_avsync_filters(1920, 1080, 25, 1.0, CYAN, "white", 2);
  std::vector<std::string> g = _split_filter_chain(with_offset);
  EXPECT_EQ(g.size(), 61u);
  // A positive offset puts each beep after its flash: the audio is behind the video.
  EXPECT_EQ(g[6], "drawtext=text='SYNC TEST OFFSET +2 f  (audio behind of video)'" + in_font +
                      ":fontsize=22:fontcolor=#ffd54f:x=24:y=104:box=1:boxcolor=black@0.6:boxborderw=6");
  // Where the line would cross the reticle, it breaks in two, each line in a box of its own.
  std::vector<std::string> small =
      _split_filter_chain(build_avsync_filters(640, 360, 25, 1.0, CYAN, "white", 2).first);
  ASSERT_EQ(small.size(), 62u);
  EXPECT_TRUE(small[6].starts_with("drawtext=text='SYNC TEST OFFSET +2 f'")) << small[6];
  EXPECT_TRUE(small[7].starts_with("drawtext=text='(audio behind of video)'")) << small[7];
  auto [neg, i3] = build_avsync_filters(1920, 1080, 25, 1.0, CYAN, "white", -3);
  EXPECT_NE(neg.find("SYNC TEST OFFSET -3 f  (audio ahead of video)"), std::string::npos);
  const std::vector<std::pair<double, std::string>> ms{
      {23.976, "41.71"}, {24, "41.67"},    {25, "40"},    {29.97, "33.37"}, {30, "33.33"},
      {50, "20"},        {59.94, "16.68"}, {60, "16.67"}, {12.5, "80"},     {0, "40"}};
  for (const auto& [fps, text] : ms)
    EXPECT_NE(build_avsync_filters(640, 360, fps).first.find("1 frame = " + text + " ms"), std::string::npos)
        << fps;
  const std::vector<std::tuple<double, double, long long>> intervals{
      {0.5, 25, 12}, {1.5, 25, 38}, {0.5, 59.94, 30}, {1.0, 23.976, 24},
      {0.01, 25, 1}, {1.0, 0, 1},   {1.0, 12.5, 12}};
  for (const auto& [secs, fps, frames] : intervals)
    EXPECT_EQ(build_avsync_filters(640, 360, fps, secs).second, frames) << secs << "@" << fps;
  EXPECT_NE(build_avsync_filters(3840, 2160, 25).first.find("drawbox=x=0:y=ih/2-2:w=iw:h=5:"),
            std::string::npos);
}

TEST(AvSyncRuler, GeometryAt1080) {
  std::vector<std::string> r = _avsync_ruler_filters(1920, 1080, 25, 2, CYAN);
  ASSERT_EQ(r.size(), 27u + 1u + 26u);
  EXPECT_EQ(r[0], "drawbox=x=21:y=983:w=1878:h=2:color=#00e676@0.7:t=fill");
  EXPECT_EQ(r[1], "drawbox=x=20:y=975:w=2:h=16:color=#00e676@0.85:t=fill");
  EXPECT_EQ(r[2], "drawtext=text='-6':fontsize=14:fontcolor=#00e676:x=21-text_w/2:y=995");
  EXPECT_EQ(r[3], "drawbox=x=176:y=975:w=2:h=16:color=#00e676@0.85:t=fill");
  EXPECT_EQ(r[4], "drawtext=text='-5':fontsize=14:fontcolor=#00e676:x=177-text_w/2:y=995");
  EXPECT_EQ(r[13], "drawbox=x=958:y=969:w=4:h=28:color=#00c853@0.85:t=fill");
  EXPECT_EQ(r[14], "drawtext=text='0':fontsize=18:fontcolor=#00c853:x=960-text_w/2:y=1001");
  EXPECT_EQ(r[25], "drawbox=x=1898:y=975:w=2:h=16:color=#00e676@0.85:t=fill");
  EXPECT_EQ(r[26], "drawtext=text='+6':fontsize=14:fontcolor=#00e676:x=1899-text_w/2:y=995");
  EXPECT_EQ(r[27], "drawbox=x=1270:y=957:w=6:h=26:color=#ffd54f@0.9:t=fill");
  EXPECT_EQ(r[28],
            "drawbox=x=14:y=944:w=15:h=39:color=black@0.85:t=fill:enable='between(mod(n\\,25)\\,13\\,19)'");
  EXPECT_EQ(r[29],
            "drawbox=x=17:y=947:w=9:h=36:color=#ff4081@1.0:t=fill:enable='between(mod(n\\,25)\\,13\\,19)'");
  EXPECT_EQ(r[40], "drawbox=x=953:y=944:w=15:h=39:color=black@0.85:t=fill:enable='eq(mod(n\\,25)\\,0)'");
  EXPECT_EQ(r[41], "drawbox=x=956:y=947:w=9:h=36:color=#ff4081@1.0:t=fill:enable='eq(mod(n\\,25)\\,0)'");
  EXPECT_NE(r.back().find("between(mod(n\\,25)\\,6\\,12)"), std::string::npos);
  // Nothing of the ruler stands above the needle's outline; a timecode at the foot ends 8 px above it.
  EXPECT_EQ(avsync_ruler_geometry(1920, 1080).top, 944);
  EXPECT_EQ(avsync_ruler_geometry(640, 360).top, 328 - 21 - 2);
  EXPECT_EQ(av_timecode_bottom(1920, 1080), 936);
  EXPECT_EQ(_avsync_ruler_filters(640, 360, 10, 0, CYAN).size(), 27u + 2u * 10u);
  std::vector<std::string> one = _avsync_ruler_filters(640, 360, 1, 0, CYAN);
  EXPECT_EQ(one.size(), 29u);
  EXPECT_NE(one.back().find("enable='eq(mod(n\\,1)\\,0)'"), std::string::npos);
  EXPECT_EQ(_avsync_ruler_filters(640, 360, 25, 100, CYAN)[27],
            _avsync_ruler_filters(640, 360, 25, 9, CYAN)[27]);
  EXPECT_EQ(_avsync_ruler_filters(640, 360, 25, 0, CYAN)[0],
            "drawbox=x=20:y=328:w=600:h=2:color=#00e676@0.7:t=fill");

  // Long intervals: the outer ticks take every position beyond them, up to the middle and
  // from it; an interval typed as "inf" (its frame count at the bound) builds the same way.
  const struct {
    long long interval;
    std::string plus_run, minus_run;
  } long_ones[] = {
      {1000, "between(mod(n\\,1000)\\,6\\,500)", "between(mod(n\\,1000)\\,501\\,994)"},
      {1001, "between(mod(n\\,1001)\\,6\\,500)", "between(mod(n\\,1001)\\,501\\,995)"},
      {INT64_MAX, "between(mod(n\\,9223372036854775807)\\,6\\,4611686018427387903)",
       "between(mod(n\\,9223372036854775807)\\,4611686018427387904\\,9223372036854775801)"},
  };
  for (const auto& c : long_ones) {
    SCOPED_TRACE(c.interval);
    std::vector<std::string> f = _avsync_ruler_filters(640, 360, c.interval, 0, CYAN);
    ASSERT_EQ(f.size(), 27u + 2u * 13u);
    EXPECT_NE(f[28].find(c.minus_run), std::string::npos) << f[28];
    EXPECT_NE(f.back().find(c.plus_run), std::string::npos) << f.back();
    EXPECT_NE(f[40].find("eq(mod(n\\," + std::to_string(c.interval) + ")\\,0)"), std::string::npos) << f[40];
  }
  const double inf = std::numeric_limits<double>::infinity();
  AvSyncOptions o;
  o.interval_seconds = inf;
  EXPECT_EQ(build_avsync_command("ffmpeg", "/o/out.mov", 64, 64, 25, 1, o).second, INT64_MAX);
}

TEST(AvSyncCommand, DefaultsAndLogo) {
  auto [c, interval] = build_avsync_command("ffmpeg", "/o/out.mov", 1920, 1080, 25, 10);
  EXPECT_EQ(interval, 25);
  EXPECT_EQ(Args(c.cmd.begin(), c.cmd.begin() + 12),
            (Args{"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "color=c=black:s=1920x1080:rate=25:d=10.000000,format=rgb24", "-f",
                  "lavfi", "-i", build_avsync_audio_source(10), "-vf"}));
  TextOverlay tc;
  tc.mode = "count_up";
  tc.text = "TC";
  tc.position = "top_right";
  // Drawn in RGB, the frame is named BT.709 for the encoder's one conversion, which rounds exactly.
  EXPECT_EQ(c.cmd[12], build_avsync_filters(1920, 1080, 25).first + "," + build_text_overlay(tc) +
                           ",format=rgb24|rgba,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709");
  EXPECT_NE(c.cmd[12].find("x=W-text_w-24:y=24"), std::string::npos);
  EXPECT_EQ(Args(c.cmd.begin() + 13, c.cmd.end()),
            (Args{"-map", "0:v", "-map", "1:a", "-c:a", "pcm_s16le", "-c:v", "libx264", "-crf", "16", "-pix_fmt",
                  "yuv420p", "-sws_flags", "accurate_rnd+full_chroma_int", "-movflags", "+write_colr", "-r", "25",
                  "/o/out.mov"}));

  TempDir dir;
  std::ofstream(dir.file("l.png")) << "png";
  AvSyncOptions o;
  o.logo.mode = "custom";
  o.logo.path = dir.file("l.png");
  o.logo.position = "top_right";
  o.codec = "hap";
  o.has_alpha = true;
  o.timecode_overlay = false;
  auto [l, i2] = build_avsync_command("ffmpeg", "/o/out.mov", 640, 360, 25, 0.02, o);
  EXPECT_EQ(l.cmd[6], "color=c=black:s=640x360:rate=25:d=0.040000,format=rgb24");
  EXPECT_TRUE(l.cmd[10].ends_with(":d=0.020000"));
  EXPECT_EQ(Args(l.cmd.begin() + 11, l.cmd.begin() + 14), (Args{"-i", dir.file("l.png"), "-filter_complex"}));
  EXPECT_TRUE(l.cmd[14].starts_with("[0:v][2:v]overlay=x=W-w-24:y=24:format=auto[vout];[vout]drawbox"));
  EXPECT_EQ(l.cmd[14].find("TC "), std::string::npos);
  EXPECT_EQ(l.cmd[16], "[av58]");
  EXPECT_EQ(Args(l.cmd.end() - 9, l.cmd.end()),
            (Args{"-c:v", "hap", "-format", "hap_alpha", "-chunks", "4", "-r", "25", "/o/out.mov"}));
  // With the logo at the top right the timecode takes the bottom right, above the ruler.
  o.timecode_overlay = true;
  auto [b, i3] = build_avsync_command("ffmpeg", "/o/out.mov", 1920, 1080, 25, 1, o);
  EXPECT_NE(b.cmd[14].find(":x=W-text_w-24:y=936-text_h[av59]"), std::string::npos) << b.cmd[14];
  // A logo in a bottom corner stands above the ruler's top, as the timecode at the foot does; one at
  // the top or in the middle is placed by its padding alone.
  for (const auto& [position, y] :
       {std::pair{"bottom_right", "min(H-h-24\\,936-h)"}, std::pair{"bottom_left", "min(H-h-24\\,936-h)"},
        std::pair{"top_left", "24"}, std::pair{"center", "(H-h)/2"}}) {
    o.logo.position = position;
    const std::string graph =
        build_avsync_command("ffmpeg", "/o/out.mov", 1920, 1080, 25, 1, o).first.cmd[14];
    EXPECT_NE(graph.find(std::string(":y=") + y + ":format=auto[vout]"), std::string::npos) << graph;
  }
}

}  // namespace
}  // namespace qorgenerator
