#include "qorconvert/engine/batch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/output_check.h"
#include "qorconvert/engine/reverse.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/sound_header.h"
#include "qorconvert/tests/engine_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using P = std::pair<std::string, std::string>;

using testing::read_all;
using testing::write_all;

using Harness = testing::BatchHarness;

FileRef record(const fs::path& src, bool alpha = false, bool audio = true, std::string src_codec = "ffv1") {
  auto f = std::make_shared<FileInfo>();
  f->path = src.string();
  f->rel_path = src.filename().string();
  f->has_alpha = alpha;
  f->has_audio = audio;
  f->src_codec = std::move(src_codec);
  f->duration = 0.4;
  f->status = std::string(STATUS_PENDING);
  return f;
}

// A 10-frame 64x64 clip with PCM audio; with alpha as PNG frames in MOV, without audio.
fs::path source(const TempFolder& tmp, bool alpha = false, bool audio = true) {
  if (alpha) {
    const fs::path p = tmp / "alpha.mov";
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4,format=rgba,colorchannelmixer=aa=0.5",
                     "-c:v", "png", p.string()});
    return p;
  }
  return testing::make_clip(tmp / (audio ? "src.mkv" : "silent.mkv"), 10, audio);
}

struct CodecCase {
  std::string name, codec, ext;
  bool alpha = false;
  std::string audio_mode = "auto";
  std::string dxv_mode;
  // Expected: the final status and note, then the output's video and audio streams.
  std::string status = "Done", note = "  OK";
  std::string vcodec, tag, pix_fmt;
  std::string acodec;  // "" = no audio stream
};

class ConvertCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ConvertCodec, OutputIsWhatTheCodecAsks) {
  const CodecCase& c = GetParam();
  TempFolder tmp;
  Harness h;
  h.ctx.settings.audio = c.audio_mode;
  const fs::path src = source(tmp, c.alpha);
  const fs::path out = tmp / ("out/clip" + c.ext);
  const auto st = h.run({record(src, c.alpha), {}, out}, c.codec, c.dxv_mode);
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.front(), (P{"Converting...", "→ " + src.filename().string()}));
  if (c.status != "Done") {
    // The encoder's own error is the note; nothing is left under the output's name or its temporary.
    EXPECT_EQ(st.back().first, c.status);
    EXPECT_NE(st.back().second.find(c.note), std::string::npos) << st.back().second;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(partial_path(out)));
    return;
  }
  ASSERT_EQ(st.back(), (P{"Done", c.note}));
  const auto v = testing::stream_info(out, "v");
  if (c.vcodec.empty()) {
    EXPECT_TRUE(v.empty());
  } else {
    EXPECT_EQ(v.at("codec_name"), c.vcodec);
    if (!c.tag.empty()) EXPECT_EQ(v.at("codec_tag_string"), c.tag);
    EXPECT_EQ(v.at("width"), "64");
    EXPECT_EQ(v.at("height"), "64");
    EXPECT_EQ(v.at("pix_fmt"), c.pix_fmt);
    EXPECT_EQ(v.at("nb_read_frames"), "10");
  }
  const auto a = testing::stream_info(out, "a");
  if (c.acodec.empty())
    EXPECT_TRUE(a.empty());
  else
    EXPECT_EQ(a.at("codec_name"), c.acodec);
  EXPECT_FALSE(fs::exists(partial_path(out)));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ConvertCodec,
    ::testing::Values(
        CodecCase{"hap", "hap", ".mov", false, "auto", "", "Done", "  OK", "hap", "Hap1", "rgb0",
                  "pcm_s16le"},
        CodecCase{"hap_q", "hap_q", ".mov", false, "auto", "", "Done", "  OK", "hap", "HapY", "rgb0",
                  "pcm_s16le"},
        CodecCase{"hap_alpha", "hap", ".mov", true, "auto", "", "Done", "  OK", "hap", "Hap5", "rgba", ""},
        CodecCase{"hap_q_with_alpha", "hap_q", ".mov", true, "auto", "", "Done",
                  "  HAP α  (HAP Q has no alpha)", "hap", "Hap5", "rgba", ""},
        CodecCase{"dxv_alpha_as_hap", "dxv", ".mov", true, "auto", "hap_alpha", "Done", "  HAP α", "hap",
                  "Hap5", "rgba", ""},
        CodecCase{"prores", "prores_ks", ".mov", false, "keep", "", "Done", "  OK", "prores", "apch",
                  "yuv422p10le", "pcm_s16le"},
        CodecCase{"h264", "libx264", ".mp4", false, "keep", "", "Done", "  OK", "h264", "", "yuv420p", "aac"},
        CodecCase{"h265", "libx265", ".mp4", false, "strip", "", "Done", "  OK", "hevc", "", "yuv420p", ""},
        CodecCase{"vp9", "libvpx-vp9", ".webm", false, "keep", "", "Done", "  OK", "vp9", "", "yuv420p",
                  "opus"},
        CodecCase{"av1", "libsvtav1", ".mp4", false, "keep", "", "Done", "  OK", "av1", "", "yuv420p", "aac"},
        CodecCase{"ffv1", "ffv1", ".mkv", false, "keep", "", "Done", "  OK", "ffv1", "", "yuv420p",
                  "pcm_s16le"},
        CodecCase{"png", "png", ".mov", false, "strip", "", "Done", "  OK", "png", "png", "rgb24", ""},
        CodecCase{"wav", "wav", ".wav", false, "auto", "", "Done", "  OK", "", "", "", "pcm_s16le"},
        // This ffmpeg has no DXV encoder: the file fails with the encoder's own words and is an error,
        // not done. (DNxHR below 256x120 is padded to it: see SmallPicturesAreCentredOnTheSmallestFrame.)
        CodecCase{"dxv_fails", "dxv", ".mov", false, "auto", "", "Error", "Unknown encoder 'dxv'"}),
    [](const auto& info) { return info.param.name; });

// A file turned by 45 degrees (64x64 grows to 91x91) is done in every texture codec, its frame a
// multiple of the encoder's block, every frame kept.
TEST(ConvertOne, FreeTurnIntoATextureCodecIsDone) {
  struct Case {
    std::string codec;
    bool alpha;
    std::string tag;
    int block;
  };
  const Case cases[] = {{"hap", false, "Hap1", 4}, {"hap_q", false, "HapY", 8}, {"hap", true, "Hap5", 4}};
  TempFolder tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Harness h;
    const fs::path src = source(tmp, c.alpha);
    FileOverrides ov;
    ov.rotate = 45.0;
    const fs::path out = tmp / ("turned_" + c.tag + ".mov");
    const auto st = h.run({record(src, c.alpha), ov, out}, c.codec);
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back().first, "Done") << st.back().second;
    const auto v = testing::stream_info(out, "v");
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.at("codec_tag_string"), c.tag);
    const int w = std::stoi(v.at("width")), hh = std::stoi(v.at("height"));
    EXPECT_EQ(w % c.block, 0) << w;
    EXPECT_EQ(hh % c.block, 0) << hh;
    EXPECT_GE(w, 91);
    EXPECT_LT(w, 91 + c.block);
    EXPECT_EQ(w, hh);
    EXPECT_EQ(v.at("nb_read_frames"), "10");
  }
}

// The same 64x64 file turned by 45 degrees (91x91) into encoders that refuse odd sides or widths:
// padded out to what they take, the file is done.
TEST(ConvertOne, FreeTurnIntoAnEncoderOfEvenSizesIsDone) {
  struct Case {
    std::string codec, ext, name;
    int w, h;  // the frame written
  };
  const Case cases[] = {{"libx264", ".mp4", "h264", 92, 92},
                        {"libx265", ".mp4", "hevc", 92, 92},
                        {"prores", ".mov", "prores", 92, 91}};
  TempFolder tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    Harness h;
    const fs::path src = source(tmp, false);
    FileOverrides ov;
    ov.rotate = 45.0;
    const fs::path out = tmp / ("turned_" + c.codec + c.ext);
    const auto st = h.run({record(src, false), ov, out}, c.codec);
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back().first, "Done") << st.back().second;
    const auto v = testing::stream_info(out, "v");
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.at("codec_name"), c.name);
    EXPECT_EQ(v.at("width"), std::to_string(c.w));
    EXPECT_EQ(v.at("height"), std::to_string(c.h));
    EXPECT_EQ(v.at("nb_read_frames"), "10");
  }
}

// A picture below the encoder's smallest frame (SVT-AV1: 64 a side, DNxHR: 256x120) is centred on
// a black frame of that size, every frame kept, instead of failing in the encoder.
TEST(ConvertOne, SmallPicturesAreCentredOnTheSmallestFrame) {
  TempFolder tmp;
  Harness h;
  const fs::path src = tmp / "small.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=100x56:r=25:d=0.2", "-c:v", "ffv1", src.string()});
  struct Case {
    std::string codec, ext;
    double rotate;
    std::string w, h;
  };
  const Case cases[] = {{"libsvtav1", ".mp4", 0.0, "100", "64"},
                        {"dnxhd", ".mov", 0.0, "256", "120"},
                        {"dnxhd", ".mov", 90.0, "256", "120"},
                        {"libx264", ".mp4", 0.0, "100", "56"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + " turned " + std::to_string(c.rotate));
    FileOverrides ov;
    if (c.rotate != 0.0) ov.rotate = c.rotate;
    const fs::path out = tmp / ("out_" + c.codec + std::to_string(int(c.rotate)) + c.ext);
    ASSERT_EQ(h.run({record(src, false, false), ov, out}, c.codec).back(), (P{"Done", "  OK"}));
    const auto v = testing::stream_info(out, "v");
    EXPECT_EQ(v.at("width"), c.w);
    EXPECT_EQ(v.at("height"), c.h);
    EXPECT_EQ(v.at("nb_read_frames"), "5");
    // The corner is padding (black), the centre the white picture.
    const std::string rgb = testing::run({"ffmpeg", "-v", "error", "-i", out.string(), "-frames:v", "1", "-f",
                                          "rawvideo", "-pix_fmt", "gray", "-"})
                                .out;
    const int w = std::stoi(c.w), hh = std::stoi(c.h);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w * hh));
    EXPECT_GT(static_cast<unsigned char>(rgb[(hh / 2) * w + w / 2]), 200);
    if (c.codec != "libx264") EXPECT_LT(static_cast<unsigned char>(rgb[0]), 40);
  }
}

TEST(ConvertOne, DnxhdWritesDnxhrHq) {
  TempFolder tmp;
  Harness h;
  const fs::path src = tmp / "wide.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=0.2", "-c:v", "ffv1", src.string()});
  const fs::path out = tmp / "clip.mov";
  const auto st = h.run({record(src, false, false), {}, out}, "dnxhd");
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back(), (P{"Done", "  OK"}));
  const auto v = testing::stream_info(out, "v");
  EXPECT_EQ(v.at("codec_name"), "dnxhd");
  EXPECT_EQ(v.at("pix_fmt"), "yuv422p");
  EXPECT_EQ(v.at("width"), "320");
  EXPECT_EQ(v.at("nb_read_frames"), "5");
}

// ---- Reverse and ping-pong through the per-file conversion ----

// A 10-frame clip whose frame N is a flat grey of level 20 + 20 N: lossy encoders keep the level,
// so the order of frames in any output can be read back with ffprobe's signalstats.
fs::path level_source(const TempFolder& tmp) {
  const fs::path p = tmp / "levels.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "color=c=black:s=64x64:r=25:d=0.4,format=yuv444p,geq=lum='20+20*N':cb=128:cr=128", "-f",
                   "lavfi", "-i", "sine=d=0.4", "-c:v", "ffv1", "-c:a", "pcm_s16le", p.string()});
  return p;
}

// A 20-frame clip of the same kind (frame N a flat grey of level 20 + 10 N) in H.264 with a key
// frame every 4 frames, losslessly, so that an in point can fall between key frames.
fs::path gop_level_source(const TempFolder& tmp) {
  const fs::path p = tmp / "gop_levels.mp4";
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "color=c=black:s=64x64:r=25:d=0.8,format=yuv444p,geq=lum='20+10*N':cb=128:cr=128", "-f",
                   "lavfi", "-i", "sine=d=0.8", "-c:v", "libx264", "-qp", "0", "-g", "4", "-bf", "0",
                   "-pix_fmt", "yuv444p", "-c:a", "aac", p.string()});
  return p;
}

// The frame index of every frame of `file`, by its mean luma in 8-bit video range (10-bit and
// full-range outputs are brought there first): level 20 + `step` N is frame N.
std::vector<int> frame_levels(const fs::path& file, double step = 20.0) {
  const platform::ProcessResult r =
      testing::run({"ffprobe", "-v", "error", "-f", "lavfi", "-i",
                    "movie=" + file.string() + ",scale=out_range=tv,format=yuv444p,signalstats",
                    "-show_entries", "frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
  std::vector<int> out;
  std::istringstream in(r.out);
  for (double y; in >> y;)
    out.push_back(static_cast<int>(std::lround((y - 20.0) / step)));
  return out;
}

struct ReverseCase {
  std::string name, codec, ext;
  bool pingpong = false;
  std::string fps;     // per-file frame rate, "" for none
  double speed = 1.0;  // per-file speed
  std::string stem = "clip";
  // In and out points (seconds, as typed) on the 20-frame clip with its key frames 4 apart; none: the
  // 10-frame clip, whole.
  std::string trim_start, trim_end;
};
class ConvertReverse : public ::testing::TestWithParam<ReverseCase> {};

TEST_P(ConvertReverse, FramesAreTheSourceFramesReversed) {
  const ReverseCase& c = GetParam();
  TempFolder tmp;
  Harness h;
  const bool trimmed = !c.trim_start.empty() || !c.trim_end.empty();
  const fs::path src = trimmed ? gop_level_source(tmp) : level_source(tmp);
  const double step = trimmed ? 10.0 : 20.0;
  FileOverrides ov;
  (c.pingpong ? ov.pingpong : ov.reverse) = true;
  if (!c.fps.empty()) ov.fps = c.fps;
  if (c.speed != 1.0) ov.speed = c.speed;
  if (!c.trim_start.empty()) ov.trim_start = c.trim_start;
  if (!c.trim_end.empty()) ov.trim_end = c.trim_end;
  const fs::path out = tmp / (c.stem + c.ext);
  const FileRef f = record(src);
  if (trimmed) f->duration = 0.8;
  const auto st = h.run({f, ov, out}, c.codec);
  ASSERT_EQ(st.back(), (P{"Done", c.pingpong ? "  ↔ pingpong" : "  ↩ reverse"}));
  // The source's frames, read back: frame N has level N.
  const std::vector<int> levels = frame_levels(src, step);
  ASSERT_EQ(levels.size(), trimmed ? 20u : 10u);
  for (std::size_t i = 0; i < levels.size(); ++i)
    ASSERT_EQ(levels[i], static_cast<int>(i));
  // The trimmed part is frames 5 (between the key frames 4 and 8) to 16 of the source.
  const int first = c.trim_start.empty() ? 0 : 5;
  const int n = (c.trim_end.empty() ? static_cast<int>(levels.size()) : 17) - first;
  // Output frame k shows the source frame on screen at source time k x speed / rate, for as long as
  // that time is within the part. A changed speed keeps the source's rate (25) unless the file has a
  // rate of its own.
  const double rate = c.fps.empty() ? 25.0 : std::stod(c.fps);
  std::vector<int> want;
  for (int k = 0; k * c.speed / rate < n / 25.0 - 1e-9; ++k)
    want.push_back(first + static_cast<int>(std::floor(k * c.speed * 25.0 / rate + 1e-9)));
  ASSERT_GE(want.size(), 5u);
  std::vector<int> rev(want.rbegin(), want.rend());
  if (c.pingpong)
    want.insert(want.end(), rev.begin(), rev.end());
  else
    want = rev;
  EXPECT_EQ(frame_levels(out, step), want);
  EXPECT_TRUE(testing::stream_info(out, "a").empty());
  if (c.codec == "ffv1" && c.fps.empty() && c.speed == 1.0 && !trimmed) {
    // Lossless: the output's frames are the source's own, by framemd5.
    std::vector<std::string> s = testing::frame_md5s(src);
    std::vector<std::string> o = testing::frame_md5s(out);
    ASSERT_EQ(o.size(), c.pingpong ? 20u : 10u);
    EXPECT_EQ(std::vector<std::string>(o.end() - 10, o.end()),
              std::vector<std::string>(s.rbegin(), s.rend()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ConvertReverse,
    ::testing::Values(ReverseCase{"hap_reverse", "hap", ".mov", false},
                      ReverseCase{"hap_pingpong", "hap", ".mov", true},
                      ReverseCase{"h264_reverse", "libx264", ".mp4", false},
                      ReverseCase{"h264_pingpong", "libx264", ".mp4", true},
                      ReverseCase{"vp9_reverse", "libvpx-vp9", ".webm", false},
                      ReverseCase{"vp9_fps_reverse", "libvpx-vp9", ".webm", false, "50"},
                      ReverseCase{"vp9_speed_pingpong", "libvpx-vp9", ".webm", true, "", 2.0},
                      ReverseCase{"ffv1_pingpong", "ffv1", ".mkv", true},
                      ReverseCase{"ffv1_speed_reverse", "ffv1", ".mkv", false, "", 0.5},
                      ReverseCase{"ffv1_fps_pingpong", "ffv1", ".mkv", true, "12.5"},
                      ReverseCase{"av1_reverse", "libsvtav1", ".mp4", false},
                      ReverseCase{"av1_pingpong", "libsvtav1", ".mp4", true},
                      // Animations turn round inside the encoder's graph; the intra-only encoders by
                      // stream copy of their frames.
                      ReverseCase{"gif_reverse", "gif", ".gif", false},
                      ReverseCase{"gif_pingpong", "gif", ".gif", true},
                      ReverseCase{"gif_fps_pingpong", "gif", ".gif", true, "12.5"},
                      ReverseCase{"apng_reverse", "apng", ".apng", false},
                      ReverseCase{"apng_pingpong", "apng", ".apng", true},
                      ReverseCase{"apng_speed_reverse", "apng", ".apng", false, "", 2.0},
                      ReverseCase{"hapq_pingpong", "hap_q", ".mov", true},
                      ReverseCase{"prores_ks_reverse", "prores_ks", ".mov", false},
                      ReverseCase{"prores_pingpong", "prores", ".mov", true},
                      ReverseCase{"prores_aw_reverse", "prores_aw", ".mov", false},
                      ReverseCase{"mjpeg_pingpong", "mjpeg", ".mov", true},
                      ReverseCase{"png_reverse", "png", ".mov", false},
                      ReverseCase{"qtrle_pingpong", "qtrle", ".mov", true},
                      ReverseCase{"huffyuv_reverse", "huffyuv", ".mkv", false},
                      ReverseCase{"ffvhuff_pingpong", "ffvhuff", ".mkv", true},
                      ReverseCase{"utvideo_reverse", "utvideo", ".mkv", false},
                      ReverseCase{"line_break_pingpong", "hap", ".mov", true, "", 1.0, "two\nlines"},
                      // Trimmed: the in point between key frames, the out point set; both routes.
                      ReverseCase{"gif_trim_reverse", "gif", ".gif", false, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"gif_trim_pingpong", "gif", ".gif", true, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"apng_trim_reverse", "apng", ".apng", false, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"apng_trim_pingpong", "apng", ".apng", true, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"apng_out_point_reverse", "apng", ".apng", false, "", 1.0, "clip", "", "0.68"},
                      ReverseCase{"apng_trim_speed_pingpong", "apng", ".apng", true, "", 2.0, "clip", "0.2",
                                  "0.68"},
                      ReverseCase{"av1_trim_reverse", "libsvtav1", ".mp4", false, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"av1_trim_pingpong", "libsvtav1", ".mp4", true, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"hap_trim_reverse", "hap", ".mov", false, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"h264_trim_pingpong", "libx264", ".mp4", true, "", 1.0, "clip", "0.2", "0.68"},
                      ReverseCase{"ffv1_in_point_reverse", "ffv1", ".mkv", false, "", 1.0, "clip", "0.2", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ConvertOne, ReverseOfAWavTargetIsLeftOut) {
  TempFolder tmp;
  Harness h;
  FileOverrides ov;
  ov.reverse = true;
  const fs::path out = tmp / "tone.wav";
  EXPECT_EQ(h.run({record(source(tmp)), ov, out}, "wav").back(), (P{"Done", "  OK"}));
  EXPECT_EQ(testing::stream_info(out, "a").at("codec_name"), "pcm_s16le");
}

TEST(ConvertOne, KeyMatteOfAnAv1ReverseFollowsItsPicture) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp, true);
  FileOverrides both;
  both.key_mode = "both";
  both.reverse = true;
  const fs::path out = tmp / "clip.mp4";
  EXPECT_EQ(h.run({record(src, true), both, out}, "libsvtav1").back(), (P{"Done", "  ↩ reverse"}));
  EXPECT_EQ(testing::stream_info(out, "v").at("nb_read_frames"), "10");
  EXPECT_EQ(testing::stream_info(tmp / "clip_key.mp4", "v").at("nb_read_frames"), "10");
}

// ---- Speed and frame rate pick the frames on screen ----

struct SpeedCase {
  std::string name;
  double speed = 1.0;
  std::string fps;  // per-file rate, "" for none
  std::string codec = "ffv1", ext = ".mkv";
  std::string src_ext = ".mkv";  // AVI counts its stamps in frames (1/25 s)
};
class ConvertSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(ConvertSpeed, OutputFrameKIsTheSourceFrameOnScreenAtItsTime) {
  const SpeedCase& c = GetParam();
  TempFolder tmp;
  Harness h;
  // 32 frames at 25 fps, frame N a flat grey of level 20 + 6 N.
  const fs::path src = tmp / ("levels" + c.src_ext);
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "color=c=black:s=64x64:r=25:d=1.28,format=yuv444p,geq=lum='20+6*N':cb=128:cr=128", "-c:v",
                   "ffv1", src.string()});
  const std::vector<int> levels = frame_levels(src, 6.0);
  ASSERT_EQ(levels.size(), 32u);
  for (std::size_t i = 0; i < levels.size(); ++i)
    ASSERT_EQ(levels[i], static_cast<int>(i));
  FileOverrides ov;
  if (c.speed != 1.0) ov.speed = c.speed;
  if (!c.fps.empty()) ov.fps = c.fps;
  const FileRef f = record(src, false, false);
  f->duration = 1.28;
  f->frame_rate = 25.0;
  const fs::path out = tmp / ("out" + c.ext);
  ASSERT_EQ(h.run({f, ov, out}, c.codec).back(), (P{"Done", "  OK"}));
  const double rate = c.fps.empty() ? 25.0 : std::stod(c.fps);
  std::vector<int> want;
  for (int k = 0; k * c.speed / rate < 32 / 25.0 - 1e-9; ++k)
    want.push_back(static_cast<int>(std::floor(k * c.speed * 25.0 / rate + 1e-9)));
  EXPECT_EQ(frame_levels(out, 6.0), want);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ConvertSpeed,
    ::testing::Values(SpeedCase{"half", 0.5}, SpeedCase{"seven_tenths", 0.7}, SpeedCase{"double", 2.0},
                      SpeedCase{"four", 4.0}, SpeedCase{"rate_25_to_30", 1.0, "30"},
                      SpeedCase{"four_h264", 4.0, "", "libx264", ".mp4"},
                      SpeedCase{"seven_tenths_hap", 0.7, "", "hap", ".mov"},
                      SpeedCase{"four_from_avi", 4.0, "", "ffv1", ".mkv", ".avi"},
                      SpeedCase{"double_to_30_from_avi", 2.0, "30", "ffv1", ".mkv", ".avi"}),
    [](const auto& info) { return info.param.name; });

TEST(ConvertOne, KeyMatteOfATrimmedAv1PingPongIsTheTrimmedPart) {
  TempFolder tmp;
  Harness h;
  // 20 frames whose alpha names the frame (20 + 10 N), PNG in MOV.
  const fs::path src = tmp / "alpha_levels.mov";
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "color=c=gray:s=64x64:r=25:d=0.8,format=rgba,geq=r='128':g='128':b='128':a='20+10*N'", "-c:v",
                   "png", src.string()});
  FileOverrides both;
  both.key_mode = "both";
  both.pingpong = true;
  both.trim_start = "0.2";
  both.trim_end = "0.68";
  const FileRef f = record(src, true, false);
  f->duration = 0.8;
  const fs::path out = tmp / "clip.mp4";
  ASSERT_EQ(h.run({f, both, out}, "libsvtav1").back(), (P{"Done", "  ↔ pingpong"}));
  // The reference: the same matte of frames 5 to 16, forwards then backwards, by plain ffmpeg.
  const fs::path ref = tmp / "ref.mp4";
  testing::ffmpeg({"-i", src.string(), "-filter_complex",
                   "[0:v]trim=start=0.2:end=0.68,setpts=PTS-STARTPTS,format=rgba,alphaextract,split[a][b];"
                   "[b]reverse[r];[a][r]concat=n=2:v=1[v]",
                   "-map", "[v]", "-c:v", "libsvtav1", "-pix_fmt", "yuv420p", ref.string()});
  // Neighbouring frames of the matte are 8 luma steps apart after the range change.
  const std::vector<int> want = frame_levels(ref, 1.0), got = frame_levels(tmp / "clip_key.mp4", 1.0);
  ASSERT_EQ(want.size(), 24u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 3) << "frame " << i;
}

// ---- Routes and refusals ----

TEST(ConvertOne, ExistingOutputIsKeptUnlessForced) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp);
  write_all(tmp / "clip.mov", "old");
  auto f = record(src);
  EXPECT_EQ(h.run({f, {}, tmp / "clip.mov"}),
            (std::vector<P>{
                {"Skipped", "Output already exists — not overwritten: " + (tmp / "clip.mov").string()}}));
  EXPECT_TRUE(f->_protected);
  EXPECT_EQ(read_all(tmp / "clip.mov"), "old");
  // A forced re-conversion that fails leaves the old output in place.
  f->_force = true;
  EXPECT_EQ(h.run({f, {}, tmp / "clip.mov", true}, "dxv").back().first, "Error");
  EXPECT_EQ(read_all(tmp / "clip.mov"), "old");
  EXPECT_TRUE(f->_force);
  // One that succeeds replaces it and names its output (the UI thread then clears the mark).
  _task(h.ctx, {f, {}, tmp / "clip.mov", true}, "hap", "");
  const auto msgs = testing::drain(h.q);
  EXPECT_EQ(testing::statuses(msgs).back(), (P{"Done", "  OK"}));
  EXPECT_EQ(testing::done_outputs(msgs), std::vector<std::string>{(tmp / "clip.mov").string()});
  EXPECT_TRUE(f->_force);
  EXPECT_EQ(testing::stream_info(tmp / "clip.mov", "v").at("codec_name"), "hap");
}

TEST(ConvertOne, NewOutputsGetTheUsualModeAndReplacedOnesKeepTheirs) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const std::string& name : {std::string("clip.mov"), std::string(246, 'm') + ".mov"}) {
    for (const mode_t before : {mode_t(0), mode_t(0640), mode_t(0600)}) {
      const fs::path out = tmp / name;
      auto f = record(src);
      if (before) {
        write_all(out, "old");
        ASSERT_EQ(::chmod(out.c_str(), before), 0);
        f->_force = true;
      }
      ASSERT_EQ(h.run({f, {}, out, before != 0}).back(), (P{"Done", "  OK"})) << name.size();
      EXPECT_EQ(testing::stream_info(out, "v").at("nb_read_frames"), "10");
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, before ? before : (0666 & ~mask)) << name.size() << " " << std::oct << before;
      fs::remove(out);
    }
  }
}

TEST(ConvertOne, OutputThatIsTheSourceIsRefused) {
  TempFolder tmp;
  Harness h;
  const fs::path src = testing::make_clip(tmp / "clip.mov", 5, false, {"-c:v", "prores_ks"});
  const std::string before = read_all(src);
  fs::create_directory_symlink(tmp.dir, tmp / "alias");
  for (const fs::path& out : {src, tmp / "alias/clip.mov", tmp.dir / "./clip.mov"}) {
    auto f = record(src);
    f->_force = true;
    EXPECT_EQ(h.run({f, {}, out, true}, "prores_ks"),
              (std::vector<P>{{"Error", std::string(OUTPUT_IS_SOURCE)}}));
    EXPECT_EQ(read_all(src), before);
  }
}

// The temporaries of outputs in `dir`: every name holding ".qorpart".
std::vector<fs::path> temporaries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(".qorpart") != std::string::npos) out.push_back(e.path());
  return out;
}

TEST(ConvertOne, CancelDuringEncodeGoesBackToPendingAndLeavesNoPartial) {
  TempFolder tmp;
  Harness h;
  // A long source, so the encode is still running when the cancel comes.
  const fs::path src = testing::make_clip(tmp / "long.mkv", 1500, false);
  auto f = record(src);
  f->duration = 60.0;
  write_all(tmp / "long.mov", "old");
  f->_force = true;
  std::thread canceller([&] {
    // Cancel once the encode has begun its output (or after 30 s at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto written = [&] {
      for (const fs::path& t : temporaries(tmp.dir))
        if (fs::file_size(t) > 0) return true;
      return false;
    };
    while (!written() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.cancel.cancel();
  });
  _convert_one(h.ctx, {f, {}, tmp / "long.mov", true}, "prores_ks", "");
  canceller.join();
  EXPECT_EQ(testing::statuses(testing::drain(h.q)).back(), (P{"Pending", ""}));
  EXPECT_TRUE(temporaries(tmp.dir).empty());
  EXPECT_EQ(read_all(tmp / "long.mov"), "old");
}

// A forced re-conversion onto a symbolic link replaces the file the link leads to, with that file's
// mode, and the link stays a link; a new output gets the usual mode; no temporary is left anywhere.
TEST(ConvertOne, AnOutputThatIsALinkStaysALinkAndItsFileIsReplaced) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp);
  fs::create_directories(tmp / "real");
  fs::create_directories(tmp / "out");
  const fs::path target = tmp / "real/kept.mov", link = tmp / "out/clip.mov";
  write_all(target, "old encode");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink(target, link);
  auto f = record(src);
  ASSERT_EQ(h.run({f, {}, link, true}).back(), (P{"Done", "  OK"}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), target);
  EXPECT_EQ(testing::stream_info(target, "v").at("nb_read_frames"), "10");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The reversed route hands over the same way.
  FileOverrides rev;
  rev.reverse = true;
  ASSERT_EQ(h.run({f, rev, link, true}).back(), (P{"Done", "  ↩ reverse"}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::stream_info(target, "v").at("nb_read_frames"), "10");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(temporaries(tmp / "real").empty());
  EXPECT_TRUE(temporaries(tmp / "out").empty());
}

TEST(ConvertOne, CopyRoutes) {
  TempFolder tmp;
  Harness h;
  const fs::path hap = testing::make_clip(tmp / "h.mov", 5, false, {"-c:v", "hap"});
  auto f = record(hap, false, false, "hap");
  EXPECT_EQ(h.run({f, {}, tmp / "out/h.mov"}), (std::vector<P>{{"Converting...", "→ h.mov"},
                                                               {"Converting...", "→ copying…  h.mov"},
                                                               {"Done", "  (copied — already HAP)"}}));
  EXPECT_EQ(read_all(tmp / "out/h.mov"), read_all(hap));
  EXPECT_TRUE(f->dxv_copied);
  // The same file with the action "convert" is encoded, and says why.
  FileOverrides conv;
  conv.action = "convert";
  auto g = record(hap, false, false, "hap");
  EXPECT_EQ(h.run({g, conv, tmp / "conv/h.mov"}).back(),
            (P{"Done", "  OK  · re-encoded, not copied: you chose Convert"}));
  EXPECT_EQ(g->_recode_reason, "you chose Convert");
  // A forced copy keeps the source's extension, whatever the target.
  const fs::path mp4 = testing::make_clip(tmp / "v.mp4", 5, false, {"-c:v", "libx264"});
  FileOverrides copy;
  copy.action = "copy";
  EXPECT_EQ(h.run({record(mp4, false, false, "h264"), copy, tmp / "c/v.mov"}, "prores_ks").back(),
            (P{"Done", "  (copied)"}));
  EXPECT_EQ(read_all(tmp / "c/v.mp4"), read_all(mp4));
  EXPECT_FALSE(fs::exists(tmp / "c/v.mov"));
  // A HAP source in Matroska is not copied into a file named .mov: it is encoded, and says why.
  const fs::path mkv = testing::make_clip(tmp / "m.mkv", 5, false, {"-c:v", "hap"});
  EXPECT_EQ(h.run({record(mkv, false, false, "hap"), {}, tmp / "m/m.mov"}).back(),
            (P{"Done", "  OK  · re-encoded, not copied: source is in .mkv, not .mov"}));
  const platform::ProcessResult fmt =
      testing::run({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0",
                    (tmp / "m/m.mov").string()});
  EXPECT_NE(fmt.out.find("mov,mp4"), std::string::npos) << fmt.out;
}

TEST(ConvertOne, TrimInPointAtOrAfterTheEndIsAnError) {
  // ffmpeg ends well on an in-point past the end and writes a file of no frames.
  TempFolder tmp;
  const fs::path src = source(tmp);
  struct Row {
    std::string trim_start, status;
    std::string frames;  // of the output, when Done
  };
  const std::vector<Row> rows = {
      {"5", "Error"}, {"0.4", "Error"}, {"0:00:00:10", "Error"}, {"0.2", "Done", "5"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.trim_start);
    Harness h;
    FileOverrides ov;
    ov.trim_start = r.trim_start;
    const fs::path out = tmp / ("out/trim" + std::to_string(i) + ".mov");
    const auto st = h.run({record(src), ov, out});
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back().first, r.status) << st.back().second;
    if (r.status == "Error") {
      EXPECT_NE(st.back().second.find("trim in-point"), std::string::npos) << st.back().second;
      EXPECT_FALSE(fs::exists(out));
    } else {
      EXPECT_EQ(testing::stream_info(out, "v").at("nb_read_frames"), r.frames);
    }
    EXPECT_FALSE(fs::exists(partial_path(out)));
  }
}

TEST(ConvertOne, SpeedOfZeroOrBelowLeavesTheClipAsItIs) {
  TempFolder tmp;
  const fs::path src = source(tmp);
  const std::vector<double> speeds = {-2.0, 0.0};
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    SCOPED_TRACE(speeds[i]);
    Harness h;
    FileOverrides ov;
    ov.speed = speeds[i];
    const fs::path out = tmp / ("out/speed" + std::to_string(i) + ".mov");
    ASSERT_EQ(h.run({record(src), ov, out}).back().first, "Done");
    EXPECT_EQ(testing::frame_md5s(out).size(), 10u);
    EXPECT_EQ(testing::stream_info(out, "a").at("codec_name"), "pcm_s16le");
  }
}

TEST(ConvertOne, StillNamedLikeANumberedSequenceIsReadAsWritten) {
  // "shot%d.png" beside "shot1.png": the picture reader must open the file of the list, not the
  // file its name reads as the first of a sequence.
  TempFolder tmp;
  Harness h;
  const fs::path src = tmp / "shot%d.png", decoy = tmp / "shot1.png", ref = tmp / "ref.png";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", "-update", "1", src.string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x48", "-frames:v", "1", ref.string()});
  fs::rename(ref, decoy);
  fs::copy_file(src, ref);
  const fs::path out = tmp / "out/shot%d.mov";
  const auto st = h.run({record(src, false, false, "png"), {}, out}, "png");
  ASSERT_EQ(st.back(), (P{"Done", "  OK"}));
  const auto want = testing::frame_md5s(ref);
  const auto got = testing::frame_md5s(out);
  ASSERT_EQ(want.size(), 1u);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), want.front());
  EXPECT_NE(got.front(), testing::frame_md5s(decoy).front());
}

TEST(ConvertOne, LongNamesAndALateCancelKeepTheFinishedOutput) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp, false, false);
  // 247 to 250 bytes: the usual temporary name would pass the limit of 255.
  for (const std::size_t n : {247u, 250u}) {
    const fs::path out = tmp / (std::string(n - 4, 'n') + ".mov");
    EXPECT_EQ(h.run({record(src, false, false), {}, out}).back(), (P{"Done", "  OK"})) << n;
    EXPECT_EQ(testing::stream_info(out, "v").at("nb_read_frames"), "10");
  }
  std::size_t hidden = 0;
  for (const auto& e : fs::directory_iterator(tmp.dir))
    hidden += e.path().filename().string().find(".qorpart") != std::string::npos;
  EXPECT_EQ(hidden, 0u);

  // The cancel comes once the encode has finished, while the output is being moved into place (the
  // first rename finds the file busy): the finished output is still put in place and reported.
  static platform::CancelToken* token = nullptr;
  token = &h.cancel;
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  ops.rename = [](const char* from, const char* to) {
    static bool first = true;
    if (std::exchange(first, false)) {
      token->cancel();
      errno = EBUSY;
      return -1;
    }
    return ::rename(from, to);
  };
  const fs::path out = tmp / "late.mov";
  {
    platform::testing::ScopedFileOps scoped(ops);
    EXPECT_EQ(h.run({record(src, false, false), {}, out}).back(), (P{"Done", "  OK"}));
  }
  EXPECT_EQ(testing::stream_info(out, "v").at("nb_read_frames"), "10");
}

TEST(ConvertOne, SkipsManualAndMediaEncoderRoutes) {
  TempFolder tmp;
  Harness h;
  const fs::path silent = source(tmp, false, false);
  EXPECT_EQ(h.run({record(silent, false, false), {}, tmp / "o.wav"}, "wav"),
            (std::vector<P>{{"Skipped", "No audio track — nothing to write to WAV."}}));
  FileOverrides key;
  key.key_mode = "key";
  EXPECT_EQ(h.run({record(silent, false, false), key, tmp / "k.mov"}).back(),
            (P{"Skipped", "No alpha channel — no key to render"}));
  EXPECT_EQ(h.run({record(silent, true, false), {}, tmp / "m.mov"}, "dxv", "alley").back(),
            (P{"Manual (α)", ""}));
  EXPECT_EQ(h.run({record(silent, true, false), {}, tmp / "a.mov"}, "dxv", "ame").back(),
            (P{"Error", std::string(MEDIA_ENCODER_MISSING)}));
  h.ctx.ame.custom_exists = [](std::string_view id) { return id == "0000abcd"; };
  h.ctx.ame.encode_custom = [](const BatchItem&, const fs::path&, const fs::path&, double, bool,
                               std::string_view) {};
  EXPECT_EQ(h.run({record(silent, false, false), {}, tmp / "c.mov"}, "ame:ffff0000").back(),
            (P{"Error", "Unknown AME codec — recreate it in AME settings."}));
  EXPECT_FALSE(fs::exists(tmp / "m.mov"));
}

TEST(ConvertOne, NotchlcFileAndKeyAskForTheMatteAsACompanion) {
  TempFolder tmp;
  Harness h;
  std::vector<std::tuple<fs::path, bool, bool>> calls;  // out, as_key, companion
  h.ctx.ame.encode_notchlc = [&](const BatchItem&, const fs::path&, const fs::path& out, double, bool,
                                 bool as_key, bool companion) { calls.emplace_back(out, as_key, companion); };
  FileOverrides both;
  both.key_mode = "both";
  h.run({record(tmp / "a.mov", true), both, tmp / "out/a.mov"}, "notchlc");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_tuple(tmp / "out/a.mov", false, false));
  EXPECT_EQ(calls[1], std::make_tuple(tmp / "out/a_key.mov", true, true));
  // Key alone: the matte is the file's own output.
  calls.clear();
  FileOverrides key;
  key.key_mode = "key";
  h.run({record(tmp / "a.mov", true), key, tmp / "out/a_key.mov"}, "notchlc");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(tmp / "out/a_key.mov", true, false));
}

TEST(ConvertOne, KeyMatteAloneAndBeside) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp, true);
  FileOverrides key;
  key.key_mode = "key";
  EXPECT_EQ(h.run({record(src, true), key, tmp / "clip_key.mov"}).back(), (P{"Done", "  key"}));
  const auto k = testing::stream_info(tmp / "clip_key.mov", "v");
  EXPECT_EQ(k.at("codec_tag_string"), "Hap1");
  EXPECT_EQ(k.at("nb_read_frames"), "10");
  // "both": the picture with alpha, and beside it a matte in the same direction.
  FileOverrides both;
  both.key_mode = "both";
  both.reverse = true;
  EXPECT_EQ(h.run({record(src, true), both, tmp / "b/clip.mov"}).back(), (P{"Done", "  ↩ reverse"}));
  EXPECT_EQ(testing::stream_info(tmp / "b/clip.mov", "v").at("codec_tag_string"), "Hap5");
  const auto companion = testing::stream_info(tmp / "b/clip_key.mov", "v");
  EXPECT_EQ(companion.at("codec_tag_string"), "Hap1");
  EXPECT_TRUE(testing::stream_info(tmp / "b/clip_key.mov", "a").empty());
  std::vector<std::string> fwd_key = testing::frame_md5s(tmp / "clip_key.mov");
  std::reverse(fwd_key.begin(), fwd_key.end());
  EXPECT_EQ(testing::frame_md5s(tmp / "b/clip_key.mov"), fwd_key);
}

TEST(ConvertOne, KeyMatteNeverReplacesAnotherFile) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp, true);  // alpha.mov
  FileOverrides both;
  both.key_mode = "both";
  const std::string other = "another source";
  struct Case {
    std::string name;
    fs::path out;        // the picture's output
    bool in_list;        // the matte's path is a source or an output of the list
    bool force;          // the batch replaces what exists on purpose
    bool ours;           // the output record names the file at the matte's path as this program's matte
    bool matte_written;  // else the file at the matte's path keeps its bytes
  };
  const Case cases[] = {
      // Output folder = source folder: "alpha_key.mov" beside it is another file of the list.
      {"source of the list", tmp / "picture.mov", true, true, true, false},
      // Separate output folder: the matte's path is another file's output.
      {"output of the list", tmp / "out1/alpha.mov", true, false, false, false},
      {"existing, not replaced on purpose", tmp / "out2/alpha.mov", false, false, true, false},
      // A re-convert replaces the matte this program wrote, never the user's own file of that name.
      {"existing matte of ours, re-convert", tmp / "out3/alpha.mov", false, true, true, true},
      {"existing file of the user's, re-convert", tmp / "out5/alpha.mov", false, true, false, false},
      {"nothing there", tmp / "out4/alpha.mov", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path key = key_companion_path(c.out);
    fs::create_directories(key.parent_path());
    if (c.name != "nothing there") write_all(key, other);
    auto taken = std::make_shared<std::set<std::string>>();
    taken->insert(_norm_path(src));
    if (c.in_list) taken->insert(_norm_path(key));
    h.ctx.taken = taken;
    auto f = record(src, true);
    f->_force = c.force;
    if (c.ours) f->key_output = key.string();
    _task(h.ctx, {f, both, c.out, c.force}, "hap", "");
    const std::vector<StatusMessage> msgs = testing::drain(h.q);
    ASSERT_FALSE(msgs.empty());
    const FileStatusMsg* done = std::get_if<FileStatusMsg>(&msgs.back());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->status, "Done");
    EXPECT_TRUE(fs::exists(c.out));
    if (c.matte_written) {
      EXPECT_EQ(done->note, "  OK");
      EXPECT_EQ(testing::stream_info(key, "v").at("nb_read_frames"), "10");
      // The record learns the matte is this program's, for the next forced conversion.
      EXPECT_EQ(done->key_output, std::optional(key.string()));
      EXPECT_FALSE(done->key_refused);
    } else {
      EXPECT_NE(done->note.find("key matte not written: " + key.filename().string()), std::string::npos)
          << done->note;
      EXPECT_EQ(read_all(key), other);
      EXPECT_EQ(done->key_output, std::nullopt);
      EXPECT_TRUE(done->key_refused);
    }
  }
}

// ---- Sources ffmpeg cannot read, outputs with nothing in them ----

// An AIFF of 800 sample frames at 8 kHz whose header says `channels` and `bits`, its sound data as
// long as the header makes it (none for 0 bits), written byte by byte by Python.
fs::path write_aiff(const fs::path& p, int channels, int bits) {
  const platform::ProcessResult r = testing::run(
      {"python3", "-c", R"(
import struct, sys
path, ch, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
frames, rate = 800, 8000
data = bytes(frames * ch * ((bits + 7) // 8))
# 8000 as an 80-bit extended float: exponent 16383 + 12, mantissa 8000 << 51.
comm = struct.pack(">hIh", ch, frames, bits) + struct.pack(">HQ", 16383 + 12, 8000 << 51)
ssnd = struct.pack(">II", 0, 0) + data
body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
open(path, "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
)",
       p.string(), std::to_string(channels), std::to_string(bits)});
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return p;
}

struct UnreadableCase {
  std::string name;
  int channels, bits;
  std::string codec, ext;
  std::string note;  // the start of the file's one-line error; "" for a clip that converts
};
class ConvertUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(ConvertUnreadable, IsAnErrorWithOneLineAndLeavesNoOutput) {
  const UnreadableCase& c = GetParam();
  TempFolder tmp;
  Harness h;
  const fs::path src = write_aiff(tmp / "sound.aiff", c.channels, c.bits);
  // The record as the intake's probe leaves it.
  const FileRef f = record(src, false, false, "");
  f->duration = 0.0;
  const platform::ProcessResult probe =
      testing::run({"ffprobe", "-v", "quiet", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of",
                    "csv=p=0", src.string()});
  f->has_audio = !text::strip(probe.out).empty();
  if (f->has_audio) f->duration = 0.1;
  const fs::path out = tmp / ("out/sound" + c.ext);
  const auto st = h.run({f, {}, out}, c.codec);
  ASSERT_FALSE(st.empty());
  if (c.note.empty()) {
    EXPECT_EQ(st.back(), (P{"Done", "  OK"}));
    EXPECT_TRUE(fs::exists(out));
    return;
  }
  EXPECT_EQ(st.back().first, "Error");
  EXPECT_TRUE(st.back().second.starts_with(c.note)) << st.back().second;
  EXPECT_EQ(st.back().second.find('\n'), std::string::npos) << st.back().second;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(partial_path(out)));
}

INSTANTIATE_TEST_SUITE_P(
    Aiffs, ConvertUnreadable,
    ::testing::Values(
        // ffmpeg would read 0 bits a sample as 8: its header says its sound cannot be read.
        UnreadableCase{"zero_bits_wav", 1, 0, "wav", ".wav", std::string(SOUND_WITHOUT_WIDTH)},
        UnreadableCase{"bits_33_wav", 1, 33, "wav", ".wav", "Cannot read this file: Invalid data found"},
        UnreadableCase{"bits_100_wav", 2, 100, "wav", ".wav", "Cannot read this file: Invalid data found"},
        UnreadableCase{"no_channels_wav", 0, 16, "wav", ".wav", "Cannot read this file: Invalid data found"},
        UnreadableCase{"sound_16_wav", 1, 16, "wav", ".wav", ""}),
    [](const auto& info) { return info.param.name; });

// Converts the file `name` of `tmp`, its record the intake's own probe of it, over an older output in
// each of `codecs` (codec and extension): each is an Error of the one line `why`, and the older
// output stays as it was.
void expect_failure_keeps_older(const TempFolder& tmp, const std::string& name, std::string_view why,
                                const std::vector<std::pair<std::string, std::string>>& codecs) {
  for (const auto& [codec, ext] : codecs) {
    SCOPED_TRACE(name + " to " + codec);
    const fs::path src = tmp / name;
    const FileRef f = record(src);
    apply_probe(*f, detect_alpha_and_codec(std::string("ffprobe"), src));
    const fs::path out = tmp / (fs::path(name).stem().string() + "_" + codec + ext);
    testing::write_all(out, "the older output");
    Harness h;
    const auto st = h.run({f, {}, out, true}, codec);
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back(), (P{"Error", std::string(why)}));
    EXPECT_EQ(testing::read_all(out), "the older output");
    EXPECT_FALSE(fs::exists(partial_path(out)));
  }
}

// Sounds that decode to nothing, written byte by byte by Python: a WAV whose data chunk is empty, one
// whose header promises a second its data chunk does not hold, an AIFF of 0 bits a sample and one of
// no sample frames. Each file's record is the intake's own probe of it. Into a WAV and into a
// picture with its sound, every one is a failure that leaves the older output as it was: neither a
// WAV of its header alone nor a black frame without sound passes for a conversion.
TEST(ConvertOne, ASoundThatDecodesToNothingFailsAndKeepsTheOlderOutput) {
  TempFolder tmp;
  const platform::ProcessResult made = testing::run({"python3", "-c", R"(
import struct, sys
d = sys.argv[1]
def wav(name, data_size, data):
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_size) + data
    open(d + "/" + name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
def aiff(name, frames, bits):
    comm = struct.pack(">hIh", 1, frames, bits) + struct.pack(">HQ", 16383 + 15, 48000 << 48)
    ssnd = struct.pack(">II", 0, 0) + bytes(frames * ((bits + 7) // 8))
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    open(d + "/" + name, "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
wav("nosamples.wav", 0, b"")
wav("promised.wav", 96000, b"")
aiff("zerobits.aiff", 4800, 0)
aiff("noframes.aiff", 0, 16)
)",
                                                     tmp.dir.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  for (const char* name : {"nosamples.wav", "promised.wav", "zerobits.aiff", "noframes.aiff"})
    // The header of 0 bits a sample says so before any encoder.
    expect_failure_keeps_older(tmp, name, name == std::string("zerobits.aiff") ? SOUND_WITHOUT_WIDTH : NO_SOUND_OUTPUT,
                               {{"wav", ".wav"}, {"hap", ".mov"}});
}

// Sound files whose sound cannot be read, written byte by byte by Python: an AIFF, an AIFC of
// little-endian samples ("sowt") and a WAV whose headers give 0 bits a sample over a second of data
// (ffmpeg reads the AIFFs as 8-bit or 16-bit noise), a video in an ".m4a" and an ".m4a" whose movie
// holds no track at all. Each file's record is the intake's own probe of it. Into a WAV and into a
// picture with its sound, each is a failure in one line before any encoder, and the older output
// stays as it was.
TEST(ConvertOne, ASoundFileWithoutReadableSoundFailsInOneLineAndKeepsTheOlderOutput) {
  TempFolder tmp;
  const platform::ProcessResult made = testing::run({"python3", "-c", R"(
import os, struct, sys
d = sys.argv[1]
noise = os.urandom(48000)
def aiff(name, kind, extra):
    comm = struct.pack(">hIh", 1, 48000, 0) + struct.pack(">HQ", 16383 + 15, 48000 << 48) + extra
    ssnd = struct.pack(">II", 0, 0) + noise
    body = kind + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    open(d + "/" + name, "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
aiff("noise.aiff", b"AIFF", b"")
aiff("noise_sowt.aiff", b"AIFC", b"sowt" + b"\x00\x00")
fmt = struct.pack("<HHIIHH", 1, 1, 48000, 48000, 1, 0)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(noise)) + noise
open(d + "/noise.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
def box(t, b): return struct.pack(">I", 8 + len(b)) + t + b
matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
mvhd = box(b"mvhd", bytes(4) + struct.pack(">IIII", 0, 0, 1000, 1000) + struct.pack(">IH", 0x10000, 0x100)
           + bytes(10) + matrix + bytes(24) + struct.pack(">I", 1))
open(d + "/notracks.m4a", "wb").write(box(b"ftyp", b"M4A " + bytes(4) + b"M4A isom") + box(b"moov", mvhd))
)",
                                                     tmp.dir.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  testing::ffmpeg({"-f", "lavfi", "-i", "color=s=16x16:d=1", "-c:v", "mpeg4", "-f", "mp4", (tmp / "picture.m4a").string()});
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"noise.aiff", SOUND_WITHOUT_WIDTH},
      {"noise_sowt.aiff", SOUND_WITHOUT_WIDTH},
      {"noise.wav", SOUND_WITHOUT_WIDTH},
      {"picture.m4a", NO_SOUND_IN_FILE},
      {"notracks.m4a", NO_SOUND_IN_FILE},
  };
  for (const auto& [name, why] : cases)
    expect_failure_keeps_older(tmp, name, why, {{"wav", ".wav"}, {"hap", ".mov"}, {"libx264", ".mp4"}});
}

TEST(ConvertOne, AFailedEncodeLeadsWithTheEncodersError) {
  TempFolder tmp;
  Harness h;
  const fs::path src = source(tmp);
  const auto st = h.run({record(src), {}, tmp / "clip.mov"}, "dxv");
  ASSERT_EQ(st.back().first, "Error");
  // Errors only: not the listing of the input and output streams before it.
  EXPECT_TRUE(st.back().second.starts_with("Unknown encoder 'dxv'")) << st.back().second;
  EXPECT_EQ(st.back().second.find("Input #0"), std::string::npos) << st.back().second;
  // A source ffmpeg cannot open, into a picture codec: the one line that says why.
  const fs::path bad = write_aiff(tmp / "bad.aiff", 1, 33);
  const auto st2 = h.run({record(bad, false, false, ""), {}, tmp / "bad.mov"}, "hap");
  ASSERT_EQ(st2.back().first, "Error");
  EXPECT_EQ(st2.back().second, "Cannot read this file: Invalid data found when processing input");
}

TEST(ConvertOne, AnErrorThatEscapesBecomesTheFilesError) {
  TempFolder tmp;
  Harness h;
  h.ctx.settings.ffmpeg_path = "/nonexistent/ffmpeg";
  const auto st = h.run({record(source(tmp)), {}, tmp / "o.mov"});
  EXPECT_EQ(st.back().first, "Error");
  EXPECT_NE(st.back().second.find("/nonexistent/ffmpeg"), std::string::npos) << st.back().second;
}

TEST(FileUsesAme, Routing) {
  BatchContext ctx;
  auto item = [](std::string src_codec, bool alpha, FileOverrides ov = {}) {
    auto f = std::make_shared<FileInfo>();
    f->src_codec = std::move(src_codec);
    f->has_alpha = alpha;
    return BatchItem{f, std::move(ov), "/o.mov"};
  };
  FileOverrides custom;
  custom.codec = "ame:0123abcd";
  EXPECT_TRUE(_file_uses_ame(ctx, item("h264", false, custom), "hap", ""));
  EXPECT_TRUE(_file_uses_ame(ctx, item("notchlc", false), "notchlc", ""));
  EXPECT_FALSE(_file_uses_ame(ctx, item("notchlc", false), "hap", ""));
  ctx.settings.notchlc_decode = "ame";
  EXPECT_TRUE(_file_uses_ame(ctx, item("notchlc", false), "hap", ""));
  EXPECT_TRUE(_file_uses_ame(ctx, item("h264", true), "dxv", "ame"));
  EXPECT_FALSE(_file_uses_ame(ctx, item("h264", false), "dxv", "ame"));
  FileOverrides off;
  off.alpha_force = "off";
  EXPECT_FALSE(_file_uses_ame(ctx, item("h264", true, off), "dxv", "ame"));
  FileOverrides per_file;
  per_file.codec = "dxv";
  per_file.dxv_alpha = "bogus";
  ctx.settings.dxv_alpha = "ame";
  EXPECT_TRUE(_file_uses_ame(ctx, item("h264", true, per_file), "hap", ""));
}

// ---- The scheduler ----

TEST(ConvertThread, RunsFilesInParallelUpToJobs) {
  // N jobs: N encoders at once (the bound is reached), never more.
  for (const int jobs : {2, 3}) {
    SCOPED_TRACE(jobs);
    TempFolder tmp;
    Harness h;
    h.ctx.settings.ffmpeg_path = testing::counting_encoder(tmp.dir, jobs).string();
    h.ctx.settings.ame_jobs = "1";
    std::vector<BatchItem> items;
    for (int i = 0; i < 6; ++i) {
      auto f = record(tmp / ("in" + std::to_string(i) + ".mkv"));
      items.push_back({f, {}, tmp / ("out/o" + std::to_string(i) + ".mov")});
    }
    _convert_thread(h.ctx, items, "hap", "", jobs);
    const auto msgs = testing::drain(h.q);
    ASSERT_TRUE(std::holds_alternative<ConvertStartMsg>(msgs.front()));
    EXPECT_EQ(std::get<ConvertStartMsg>(msgs.front()).total, 6);
    EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
    int done = 0;
    for (const auto& [status, note] : testing::statuses(msgs))
      done += status == "Done";
    EXPECT_EQ(done, 6);
    const std::vector<int> alive = testing::alive_counts(tmp.dir);
    ASSERT_EQ(alive.size(), 6u);
    EXPECT_EQ(*std::max_element(alive.begin(), alive.end()), jobs);
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(fs::exists(tmp / ("out/o" + std::to_string(i) + ".mov")));
  }
}

TEST(ConvertThread, CancelEndsEveryRunningEncoderAtOnce) {
  // Three encoders at work, each with a helper process of its own; one cancel ends them all.
  TempFolder tmp;
  Harness h;
  const fs::path enc = tmp / "slow_ffmpeg";
  std::ofstream(enc) << "#!/bin/sh\nfor a; do last=$a; done\nsleep 600 &\necho $! > \"$last.helper\"\n"
                        "while :; do echo out_time_us=$(date +%s%N | cut -c1-13); sleep 0.1; done\n";
  fs::permissions(enc, fs::perms::owner_all);
  h.ctx.settings.ffmpeg_path = enc.string();
  h.ctx.settings.ame_jobs = "1";
  std::vector<BatchItem> items;
  for (int i = 0; i < 3; ++i)
    items.push_back(
        {record(tmp / ("in" + std::to_string(i) + ".mkv")), {}, tmp / ("o" + std::to_string(i) + ".mov")});
  std::thread batch([&] { _convert_thread(h.ctx, items, "hap", "", 3); });
  // The helper's note beside the encode's temporary (".o<i>.<pid>.<n>.qorpart.mov.helper").
  auto helper = [&](int i) {
    const std::string head = ".o" + std::to_string(i) + ".";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp.dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(head) && name.ends_with(".qorpart.mov.helper")) return e.path();
    }
    return fs::path();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool all = false;
  while (!all && std::chrono::steady_clock::now() < deadline) {
    all = !helper(0).empty() && !helper(1).empty() && !helper(2).empty();
    if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(all) << "the three encoders did not start";
  const auto t0 = std::chrono::steady_clock::now();
  h.cancel.cancel();
  batch.join();
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  ::testing::Test::RecordProperty("cancel_latency_ms", static_cast<int>(latency.count()));
  EXPECT_LT(latency, std::chrono::seconds(10));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(testing::wait_gone(std::stoi(read_all(helper(i))))) << i;
  }
  EXPECT_TRUE(temporaries(tmp.dir).size() == 3u) << "only the helpers' notes are left";
  for (const fs::path& t : temporaries(tmp.dir))
    EXPECT_TRUE(t.string().ends_with(".helper")) << t;
  for (const auto& [status, note] : testing::statuses(testing::drain(h.q)))
    EXPECT_NE(status, "Done");
}

TEST(ConvertThread, CancelledBatchTouchesNoFile) {
  TempFolder tmp;
  Harness h;
  h.cancel.cancel();
  std::vector<BatchItem> items;
  for (int i = 0; i < 3; ++i)
    items.push_back({record(tmp / "x.mkv"), {}, tmp / ("o" + std::to_string(i) + ".mov")});
  h.ctx.settings.ame_jobs = "1";
  _convert_thread(h.ctx, items, "hap", "", 1);
  const auto msgs = testing::drain(h.q);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ConvertStartMsg>(msgs[0]));
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs[1]));
}

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The messages that name `f`.
std::size_t messages_for(const std::vector<StatusMessage>& msgs, const FileRef& f) {
  std::size_t n = 0;
  for (const StatusMessage& m : msgs) {
    if (const auto* s = std::get_if<FileStatusMsg>(&m); s && s->info == f) ++n;
    if (const auto* p = std::get_if<FileProgressMsg>(&m); p && p->info == f) ++n;
  }
  return n;
}

TEST(ConvertThread, WithdrawnFilesAreNeverStartedAndARunningOneIsNotWithdrawn) {
  TempFolder tmp;
  Harness h;
  h.ctx.settings.ffmpeg_path = testing::gated_encoder(tmp.dir, false).string();
  h.ctx.settings.ame_jobs = "1";
  std::vector<BatchItem> items;
  auto out = [&](int i) { return tmp / ("out/o" + std::to_string(i) + ".mov"); };
  auto started = [&](int i) {
    return fs::exists(tmp / ("started." + partial_path(out(i)).filename().string()));
  };
  for (int i = 0; i < 4; ++i)
    items.push_back(
        {record(testing::make_clip(tmp / ("in" + std::to_string(i) + ".mkv"), 2, false)), {}, out(i)});
  // What an earlier batch withdrew is taken again when a new batch has it.
  items[3].info->_batch_turn.set(BatchTurn::State::withdrawn);
  queue_for_batch(items);
  const FileRef first = items[0].info, skipped_back = items[1].info, gone = items[2].info;
  std::thread batch([&] { _convert_thread(h.ctx, items, "hap", "", 1); });
  if (!wait_for([&] { return started(0); })) {
    testing::write_all(tmp / "gate", "");
    batch.join();
    FAIL() << "the first encode did not start";
  }
  EXPECT_EQ(first->_batch_turn.get(), BatchTurn::State::running);
  // A group with the running file is refused as a whole.
  EXPECT_FALSE(withdraw_from_batch({skipped_back, first}, true));
  EXPECT_EQ(skipped_back->_batch_turn.get(), BatchTurn::State::free);
  // Otherwise the running file stays running and the waiting ones are withdrawn.
  EXPECT_TRUE(withdraw_from_batch({first, gone, skipped_back}, false));
  EXPECT_EQ(first->_batch_turn.get(), BatchTurn::State::running);
  // A Skip taken back before the file's turn: it is converted after all.
  requeue_in_batch({skipped_back});
  testing::write_all(tmp / "gate", "");
  batch.join();
  const auto msgs = testing::drain(h.q);
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
  EXPECT_EQ(messages_for(msgs, gone), 0u);
  EXPECT_FALSE(started(2));
  EXPECT_FALSE(fs::exists(out(2)));
  EXPECT_FALSE(fs::exists(partial_path(out(2))));
  for (int i : {0, 1, 3}) {
    EXPECT_TRUE(fs::exists(out(i))) << i;
    EXPECT_EQ(items[i].info->_batch_turn.get(), BatchTurn::State::ended) << i;
  }
  EXPECT_EQ(testing::done_outputs(msgs).size(), 3u);

  // Copy-only mode passes a withdrawn file by too.
  Harness c;
  std::vector<BatchItem> copies;
  for (int i = 0; i < 3; ++i)
    copies.push_back({record(tmp / ("in" + std::to_string(i) + ".mkv")),
                      {},
                      tmp / ("copy/c" + std::to_string(i) + ".mkv")});
  queue_for_batch(copies);
  withdraw_from_batch({copies[1].info}, true);
  _copy_only_thread(c.ctx, copies);
  const auto copied = testing::drain(c.q);
  EXPECT_EQ(messages_for(copied, copies[1].info), 0u);
  EXPECT_TRUE(fs::exists(tmp / "copy/c0.mkv"));
  EXPECT_FALSE(fs::exists(tmp / "copy/c1.mkv"));
  EXPECT_TRUE(fs::exists(tmp / "copy/c2.mkv"));
}

TEST(ConvertThread, AFileIsEitherWithdrawnOrConvertedNeverBoth) {
  // Withdrawals from this thread race the workers of a four-job batch: each file that the withdrawal
  // took has no message and no output; each one it could not take (running or finished) is converted.
  TempFolder tmp;
  Harness h;
  const fs::path enc = tmp / "quick_ffmpeg";
  std::ofstream(enc) << "#!/bin/sh\nfor a; do last=$a; done\n" << testing::STAND_IN_OUTPUT;
  fs::permissions(enc, fs::perms::owner_all);
  h.ctx.settings.ffmpeg_path = enc.string();
  h.ctx.settings.ame_jobs = "1";
  const fs::path in = testing::make_clip(tmp / "in.mkv", 2, false);
  std::vector<BatchItem> items;
  for (int i = 0; i < 48; ++i)
    items.push_back({record(in), {}, tmp / ("out/o" + std::to_string(i) + ".mov")});
  queue_for_batch(items);
  std::thread batch([&] { _convert_thread(h.ctx, items, "hap", "", 4); });
  // Every odd file is withdrawn the moment the workers reach the file before it, when it may be
  // waiting, just taken or already done. Once withdrawn only this thread could change it back.
  std::vector<bool> took(items.size());
  for (std::size_t i = 1; i < items.size(); i += 2) {
    if (!wait_for([&] { return items[i - 1].info->_batch_turn.get() != BatchTurn::State::free; })) {
      ADD_FAILURE() << "the workers did not reach file " << i - 1;
      break;
    }
    took[i] = withdraw_from_batch({items[i].info}, true) &&
              items[i].info->_batch_turn.get() == BatchTurn::State::withdrawn;
  }
  batch.join();
  const auto msgs = testing::drain(h.q);
  std::size_t withdrawn = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(took[i], fs::exists(items[i].out_path));
    EXPECT_EQ(took[i], messages_for(msgs, items[i].info) == 0);
    withdrawn += took[i];
  }
  ::testing::Test::RecordProperty("withdrawn", static_cast<int>(withdrawn));
}

TEST(ConvertThread, EmptyBatch) {
  Harness h;
  bool swept = false;
  h.ctx.ame.sweep_leftovers = [&] { swept = true; };
  _convert_thread(h.ctx, {}, "hap", "", 2);
  const auto msgs = testing::drain(h.q);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(std::get<ConvertStartMsg>(msgs[0]).total, 0);
  EXPECT_TRUE(swept);
}

// ---- Copy-only mode ----

TEST(CopyOnly, CopiesWithTheSourceExtensionAndRefusesDuplicates) {
  TempFolder tmp;
  Harness h;
  write_all(tmp / "a.mxf", std::string(5000, 'a'));
  write_all(tmp / "logo.PNG", "png");
  auto a = record(tmp / "a.mxf");
  auto logo = record(tmp / "logo.PNG");
  auto again = record(tmp / "a.mxf");
  auto self = record(tmp / "a.mxf");
  const std::vector<BatchItem> items = {{a, {}, _copy_only_dest(tmp / "out/sub/a.mov", a->path)},
                                        {logo, {}, _copy_only_dest(tmp / "out/logo.mov", logo->path)},
                                        {again, {}, _copy_only_dest(tmp / "out/sub/A.mov", again->path)},
                                        {self, {}, _copy_only_dest(tmp / "a.mov", self->path)}};
  _copy_only_thread(h.ctx, items);
  const auto msgs = testing::drain(h.q);
  const auto st = testing::statuses(msgs);
  ASSERT_EQ(st.size(), 7u);
  EXPECT_EQ(st[0], (P{"Converting...", "→ copying…  a.mxf"}));
  EXPECT_EQ(st[1], (P{"Done", "  (copied — no convert)"}));
  EXPECT_EQ(st[3], (P{"Done", "  (copied — no convert)"}));
  EXPECT_EQ(st[4].first, "Error");
  EXPECT_EQ(st[6], (P{"Error", std::string(OUTPUT_IS_SOURCE)}));
  EXPECT_EQ(read_all(tmp / "out/sub/a.mxf"), std::string(5000, 'a'));
  EXPECT_EQ(read_all(tmp / "out/logo.PNG"), "png");
  EXPECT_EQ(read_all(tmp / "a.mxf"), std::string(5000, 'a'));
  EXPECT_TRUE(a->dxv_copied);
  EXPECT_EQ(testing::done_outputs(msgs).front(), (tmp / "out/sub/a.mxf").string());
  EXPECT_FALSE(again->dxv_copied);
}

TEST(CopyOnly, Destinations) {
  EXPECT_EQ(_copy_only_dest("/out/shots/clip.mov", "/src/shots/clip.mxf"), fs::path("/out/shots/clip.mxf"));
  EXPECT_EQ(_copy_only_dest("/out/shots/clip_v2.mov", "/src/clip.mxf"), fs::path("/out/shots/clip_v2.mxf"));
  EXPECT_EQ(_copy_only_dest("/out/shots/notes.mov", "/src/notes"), fs::path("/out/shots/notes"));
  EXPECT_EQ(_copy_only_dest("/out/", "/src/a.mov"), fs::path("/out/"));
}

// ---- Batch start ----

TEST(BatchStart, JobsTexts) {
  const std::pair<std::string, int> jobs[] = {{"12", 8}, {"0", 1},  {"-3", 1},   {"5", 5},
                                              {"", 2},   {"ab", 2}, {" +5 ", 5}, {"1.5", 2}};
  for (const auto& [t, want] : jobs)
    EXPECT_EQ(parse_jobs(t), want) << t;
  EXPECT_EQ(parse_ame_jobs("0", 3), 1);
  EXPECT_EQ(parse_ame_jobs("600", 3), 512);
  EXPECT_EQ(parse_ame_jobs("", 3), 3);
  EXPECT_EQ(parse_ame_jobs("x", 1), 1);
}

// Whole numbers past 64 bits, as Python's int() reads them, clamp to the end of the range they lie
// beyond: they are counts, not texts that are no number.
TEST(BatchStart, JobsTextsBeyond64Bits) {
  struct Case {
    const char* text;
    int jobs, ame_jobs;
  };
  const Case cases[] = {
      {"99999999999999999999", 8, 512},
      {"-99999999999999999999", 1, 1},
      {" +99_999_999_999_999_999_999 ", 8, 512},
      {"9223372036854775808", 8, 512},
      {"-9223372036854775809", 1, 1},
      {"\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19", 8, 512},
      // Still no whole numbers: the fallbacks.
      {"99999999999999999999.5", 2, 3},
      {"9__9", 2, 3},
      {"99999999999999999999x", 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_jobs(c.text), c.jobs) << c.text;
    EXPECT_EQ(parse_ame_jobs(c.text, 3), c.ame_jobs) << c.text;
  }
}

TEST(BatchStart, SelectionAndTexts) {
  auto with = [](std::string_view status) {
    auto f = std::make_shared<FileInfo>();
    f->status = std::string(status);
    return f;
  };
  const std::vector<FileRef> sel = {with(STATUS_DONE),  with(STATUS_PENDING),   with(STATUS_ERROR),
                                    with(STATUS_SKIPPED), with(STATUS_PENDING),   with(STATUS_ERROR),
                                    with(STATUS_MANUAL), with(STATUS_CONVERTING)};
  // A failed file is converted again; with output at its name (a short one), it asks first, as a
  // pending file with another codec's output does. Manual and converting files are not taken.
  const SelectionSplit s = split_selection(sel);
  EXPECT_EQ(s.pending, (std::vector<FileRef>{sel[1], sel[2], sel[4], sel[5]}));
  EXPECT_EQ(s.already, (std::vector<FileRef>{sel[0], sel[3]}));
  const SelectionSplit asked =
      split_selection(sel, [&](const FileInfo& f) { return &f == sel[4].get() || &f == sel[5].get(); });
  EXPECT_EQ(asked.pending, (std::vector<FileRef>{sel[1], sel[2]}));
  EXPECT_EQ(asked.already, (std::vector<FileRef>{sel[0], sel[3], sel[4], sel[5]}));
  EXPECT_EQ(reconvert_question(2, 3),
            "2 of the 3 selected file(s) already have output.\n\nConvert those again as well?");
  EXPECT_EQ(reconvert_question(2, 5, false),
            "2 of the 5 file(s) already have output.\n\nConvert those again as well?");
  std::vector<std::string> clashes = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(clash_question(clashes),
            "These files would end up as the same output file:\n\na\nb\nc\nd\ne\nf\n\nGive them unique names "
            "automatically and continue?\n(No = stop, so you can set a name, suffix or folder yourself)");
  clashes.push_back("g");
  EXPECT_NE(clash_question(clashes).find("f\n…and 1 more\n\n"), std::string::npos);
  EXPECT_EQ(renamed_line({{"a", "a_mov.mov"}, {"b", "b_2.mov"}, {"c", "c_png.mov"}}),
            "Renamed 3 file(s): a_mov.mov, b_2.mov, c_png.mov");
  EXPECT_EQ(renamed_line({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}), "Renamed 4 file(s): 1, 2, 3 …");
}

// ---- Clashes ----

// Output paths as the naming rules make them, enough for the clash rules: the source folder, the stem
// (or its rename), the tail, ".mov".
fs::path out_of(const FileInfo& f) {
  const fs::path p(f.path);
  const std::string stem = f.overrides.out_stem.value_or(p.stem().string());
  return fs::path("/out") / (stem + f.overrides.out_dedup.value_or("") + ".mov");
}

FileRef file(std::string rel) {
  auto f = std::make_shared<FileInfo>();
  f->path = "/src/" + rel;
  f->rel_path = std::move(rel);
  return f;
}

TEST(Clashes, StillAndVideoOfOneName) {
  for (bool inherent : {true, false}) {
    auto still = file("clip.png");
    auto video = file("clip.mov");
    const auto changed = _auto_resolve_clashes({video, still}, inherent, out_of, {});
    EXPECT_EQ(changed, (std::vector<P>{{"clip.mov", "clip_mov.mov"}}));
    EXPECT_FALSE(still->overrides.out_dedup);
    EXPECT_EQ(video->overrides.out_dedup, "_mov");
  }
  // A locked video keeps its name; the still gets the tail.
  auto still = file("clip.png");
  auto video = file("clip.mov");
  _auto_resolve_clashes({video, still}, true, out_of, [&](const FileInfo& f) { return &f == video.get(); });
  EXPECT_EQ(still->overrides.out_dedup, "_png");
  EXPECT_FALSE(video->overrides.out_dedup);
}

TEST(Clashes, ClaimOrderAndSameExtension) {
  auto jpg = file("a.jpg"), png = file("a.png"), mov = file("a.mov");
  EXPECT_EQ(_auto_resolve_clashes({mov, png, jpg}, true, out_of, {}),
            (std::vector<P>{{"a.png", "a_png.mov"}, {"a.mov", "a_mov.mov"}}));
  auto p = file("clip.png"), m = file("clip.mov"), mm = file("clip_mov.mov");
  EXPECT_EQ(_auto_resolve_clashes({p, m, mm}, true, out_of, {}),
            (std::vector<P>{{"clip.mov", "clip_mov.mov"}}));
  EXPECT_EQ(_find_output_clashes({p, m, mm}, out_of),
            (std::vector<std::string>{"clip.mov  +  clip_mov.mov"}));
  EXPECT_EQ(_auto_resolve_clashes({p, m, mm}, false, out_of, {}),
            (std::vector<P>{{"clip.mov", "clip_mov.mov"}, {"clip_mov.mov", "clip_mov_mov.mov"}}));
  // A tail goes again once its clash has gone.
  EXPECT_TRUE(_auto_resolve_clashes({mm}, true, out_of, {}).empty());
  EXPECT_FALSE(mm->overrides.out_dedup);
}

TEST(Clashes, HundredAndOneFilesOfOneName) {
  std::vector<FileRef> files;
  for (int i = 0; i < 101; ++i) {
    auto f = file("d" + std::to_string(1000 + i) + "/x.mov");
    f->overrides.out_stem = "x";
    files.push_back(f);
  }
  const auto changed = _auto_resolve_clashes(files, false, out_of, {});
  EXPECT_EQ(changed.size(), 99u);
  EXPECT_FALSE(files[0]->overrides.out_dedup);
  EXPECT_EQ(files[1]->overrides.out_dedup, "_mov");
  EXPECT_EQ(files[2]->overrides.out_dedup, "_2");
  EXPECT_EQ(files[99]->overrides.out_dedup, "_99");
  EXPECT_EQ(files[100]->overrides.out_dedup, "_99");
  EXPECT_EQ(_find_output_clashes(files, out_of).size(), 1u);
}

TEST(Clashes, FindListsEveryLaterFileAgainstTheFirst) {
  auto a = file("A/x.mov"), b = file("b/X.mov"), c = file("c/x.mov");
  for (auto& f : {a, b, c})
    f->overrides.out_stem = "x";
  b->overrides.out_stem = "X";
  EXPECT_EQ(_find_output_clashes({a, b, c}, out_of),
            (std::vector<std::string>{"A/x.mov  +  b/X.mov", "A/x.mov  +  c/x.mov"}));
  auto broken = file("y.mov");
  EXPECT_TRUE(_find_output_clashes({broken}, [](const FileInfo&) -> fs::path {
                throw std::runtime_error("x");
              }).empty());
}

}  // namespace
}  // namespace qorconvert
