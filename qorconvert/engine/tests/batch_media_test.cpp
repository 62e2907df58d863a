// The batch's per-file route on sources that the codecs treat apart, each read by the intake's own
// probe and converted for real, the outputs read back by tools that are not ours (ffprobe, and
// Pillow on frames that ffmpeg writes as PNG): WebM whose alpha only libvpx decodes, RGB pictures
// going into YUV outputs, sound at another speed, and a WAV past 4 GiB.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using P = std::pair<std::string, std::string>;

// One file through the batch's job with real ffmpeg and ffprobe: what it posted last.
struct Route {
  testing::BatchHarness h;
  P run(const FileRef& info, const FileOverrides& ov, const fs::path& out, const std::string& codec) {
    const std::vector<P> st = h.run({info, ov, out}, codec);
    return st.empty() ? P{} : st.back();
  }
};

// Frames `frames` (counted from 0) of `file` written by ffmpeg as RGBA PNGs "<stem>_<n>.png" in `dir`,
// read by `decoder` when given.
void frames_as_png(const fs::path& file, const std::vector<int>& frames, const fs::path& dir,
                   const std::string& stem, const std::string& decoder = "",
                   const std::string& before_rgb = "") {
  for (const int n : frames) {
    std::vector<std::string> args;
    if (!decoder.empty()) args = {"-c:v", decoder};
    const std::string pick = "select=eq(n\\," + std::to_string(n) + ")";
    args.insert(args.end(),
                {"-i", file.string(), "-vf", pick + (before_rgb.empty() ? "" : "," + before_rgb), "-frames:v",
                 "1", "-pix_fmt", "rgba", (dir / (stem + "_" + std::to_string(n) + ".png")).string()});
    testing::ffmpeg(args);
  }
}

// One channel (0 red ... 3 alpha) of PNG pictures at points, read by Pillow: one line per picture,
// the values parted by blanks.
std::vector<std::vector<int>> pillow_at(const std::vector<fs::path>& pngs,
                                        const std::vector<std::pair<int, int>>& at, int channel) {
  std::string points;
  for (const auto& [x, y] : at)
    points += std::to_string(x) + "," + std::to_string(y) + ";";
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-c",
      "import sys\nfrom PIL import Image\n"
      "pts = [tuple(map(int, p.split(','))) for p in sys.argv[1].split(';') if p]\n"
      "ch = int(sys.argv[2])\n"
      "for f in sys.argv[3:]:\n"
      "    im = Image.open(f).convert('RGBA')\n"
      "    print(' '.join(str(im.getpixel(p)[ch]) for p in pts))\n",
      points, std::to_string(channel)};
  for (const fs::path& p : pngs)
    argv.push_back(p.string());
  const platform::ProcessResult r = testing::run(argv);
  std::vector<std::vector<int>> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream values(line);
    out.emplace_back();
    for (int v; values >> v;)
      out.back().push_back(v);
  }
  EXPECT_EQ(out.size(), pngs.size()) << r.err_tail;
  return out;
}

// ---- WebM with alpha --------------------------------------------------------------------------------

// A 64x48 clip at 50 frames a second whose transparent band, 11 pixels wide, moves 2 pixels a frame
// to the right: its centre is at x = 8 + 2n in frame n.
fs::path alpha_webm(const TempFolder& tmp, const std::string& encoder) {
  const fs::path p = tmp / (encoder + ".webm");
  std::vector<std::string> args = {"-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=s=64x48:r=50:d=0.4,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,"
                                   "Y)':a='if(lt(abs(X-8-2*N),6),0,255)'",
                                   "-c:v",
                                   encoder,
                                   "-pix_fmt",
                                   "yuva420p",
                                   "-b:v",
                                   "2M"};
  if (encoder == "libvpx") args.insert(args.end(), {"-auto-alt-ref", "0"});
  args.push_back(p.string());
  testing::ffmpeg(args);
  return p;
}

TEST(BatchMedia, AlphaWebmKeepsItsMovingTransparency) {
  TempFolder tmp;
  struct Out {
    std::string codec, ext, vcodec, tag, pix_fmt;
  };
  const Out outs[] = {{"hap", ".mov", "hap", "Hap5", "rgba"},
                      {"prores_ks", ".mov", "prores", "ap4h", "yuva444p12le"},
                      {"png", ".mov", "png", "png", "rgba"}};
  const std::vector<int> frames = {3, 15};
  // Each encoder's clip, and clips that ffmpeg copied (cut or remuxed), which carry the tag as
  // "ALPHA_MODE".
  struct Source {
    std::string encoder, copy_ext;  // copy_ext: "" for the encoder's own clip
  };
  for (const Source& s : {Source{"libvpx", ""}, Source{"libvpx-vp9", ""}, Source{"libvpx-vp9", ".webm"},
                          Source{"libvpx", ".mkv"}}) {
    const std::string& encoder = s.encoder;
    const std::string name = encoder + (s.copy_ext.empty() ? "" : "_copied_" + s.copy_ext.substr(1));
    fs::path src = alpha_webm(tmp, encoder);
    if (!s.copy_ext.empty()) {
      const fs::path copied = tmp / (name + s.copy_ext);
      testing::ffmpeg({"-i", src.string(), "-c", "copy", copied.string()});
      src = copied;
    }
    const FileRef rec = testing::probed_record(src);
    EXPECT_TRUE(rec->has_alpha) << name;
    EXPECT_EQ(rec->video_decoder, std::optional<std::string>(encoder)) << name;
    // The source's own alpha, as libvpx decodes it.
    frames_as_png(src, frames, tmp.dir, name + "_src", encoder);
    for (const Out& o : outs) {
      SCOPED_TRACE(name + " to " + o.codec);
      Route route;
      const fs::path out = tmp / (name + "_" + o.codec + o.ext);
      ASSERT_EQ(route.run(rec, {}, out, o.codec).first, "Done");
      const auto v = testing::stream_info(out, "v");
      EXPECT_EQ(v.at("codec_name"), o.vcodec);
      EXPECT_EQ(v.at("codec_tag_string"), o.tag);
      EXPECT_EQ(v.at("pix_fmt"), o.pix_fmt);
      EXPECT_EQ(v.at("width") + "x" + v.at("height"), "64x48");
      EXPECT_EQ(v.at("nb_read_frames"), "20");
      frames_as_png(out, frames, tmp.dir, name + "_" + o.codec);
      for (const int n : frames) {
        // Inside the band, and 16 pixels beside it, on three rows.
        const int c = 8 + 2 * n;
        std::vector<std::pair<int, int>> at;
        std::vector<bool> clear;
        for (const int y : {8, 24, 40})
          for (const int x : {c - 16, c, c + 16})
            if (x >= 0 && x < 64) at.emplace_back(x, y), clear.push_back(x == c);
        const std::string tail = "_" + std::to_string(n) + ".png";
        const auto alpha =
            pillow_at({tmp / (name + "_src" + tail), tmp / (name + "_" + o.codec + tail)}, at, 3);
        ASSERT_EQ(alpha.size(), 2u);
        ASSERT_EQ(alpha[0].size(), at.size());
        ASSERT_EQ(alpha[1].size(), at.size());
        for (std::size_t i = 0; i < at.size(); ++i) {
          const std::string where = "frame " + std::to_string(n) + " at " + std::to_string(at[i].first) +
                                    "," + std::to_string(at[i].second);
          // The fixture is what it says: clear in the band, opaque beside it.
          if (clear[i])
            EXPECT_LT(alpha[0][i], 16) << where;
          else
            EXPECT_GT(alpha[0][i], 240) << where;
          EXPECT_NEAR(alpha[1][i], alpha[0][i], 12) << where;
        }
      }
    }
  }
}

// ---- RGB pictures into YUV outputs -----------------------------------------------------------------

// Four bars of 32x16 in colours the two matrices tell apart, in `pix_fmt`, lossless.
fs::path rgb_bars(const TempFolder& tmp, const std::string& pix_fmt) {
  const fs::path p = tmp / ("bars_" + pix_fmt + ".mkv");
  std::string graph;
  const char* colours[] = {"0x10e010", "0xe01010", "0x1010e0", "0xc0c020"};
  for (int i = 0; i < 4; ++i)
    graph += std::string("color=c=") + colours[i] + ":s=32x16:r=50:d=0.2[b" + std::to_string(i) + "];";
  graph += "[b0][b1][b2][b3]hstack=inputs=4";
  testing::ffmpeg({"-f", "lavfi", "-i", graph, "-pix_fmt", pix_fmt, "-color_primaries", "bt709", "-c:v",
                   "ffv1", p.string()});
  return p;
}

TEST(BatchMedia, RgbSourcesKeepTheirColoursInYuvOutputs) {
  TempFolder tmp;
  const std::vector<std::pair<int, int>> centres = {{16, 8}, {48, 8}, {80, 8}, {112, 8}};
  for (const std::string pix : {"gbrp10le", "gbrp12le"}) {
    const fs::path src = rgb_bars(tmp, pix);
    const FileRef rec = testing::probed_record(src);
    EXPECT_EQ(rec->rgb, std::optional(true)) << pix;
    frames_as_png(src, {0}, tmp.dir, pix + "_src");
    struct Out {
      std::string codec, ext, pix_fmt;
    };
    // The converter's own codecs, and encoders of the codec picker that take nothing but YUV.
    for (const Out& o : {Out{"prores_ks", ".mov", "yuv444p12le"}, Out{"libx264", ".mp4", "yuv420p"},
                         Out{"mpeg2video", ".mov", "yuv420p"}, Out{"libtheora", ".mkv", "yuv444p"},
                         Out{"mpeg4", ".mp4", "yuv420p"}, Out{"v210", ".mov", "yuv422p10le"}})
      for (const bool reversed : {false, true}) {
        // Reversed, the frames are joined again by stream copy, which keeps what the container names.
        const std::string name = pix + "_" + o.codec + (reversed ? "_reversed" : "");
        SCOPED_TRACE(name);
        Route route;
        const fs::path out = tmp / (name + o.ext);
        FileOverrides ov;
        if (reversed) ov.reverse = true;
        ASSERT_EQ(route.run(rec, ov, out, o.codec).first, "Done");
        EXPECT_EQ(testing::stream_info(out, "v").at("pix_fmt"), o.pix_fmt);
        // Tagged with the matrix it was made with, so a player reads it with that one.
        const platform::ProcessResult tags =
            testing::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=color_space,color_primaries", "-of", "default=nw=1", out.string()});
        EXPECT_EQ(tags.out, "color_space=bt709\ncolor_primaries=bt709\n");
        // Read as ffmpeg reads it: by the matrix it names.
        frames_as_png(out, {0}, tmp.dir, name);
        for (int ch = 0; ch < 3; ++ch) {
          const auto v = pillow_at({tmp / (pix + "_src_0.png"), tmp / (name + "_0.png")}, centres, ch);
          ASSERT_EQ(v.size(), 2u);
          ASSERT_EQ(v[0].size(), centres.size());
          ASSERT_EQ(v[1].size(), centres.size());
          for (std::size_t i = 0; i < centres.size(); ++i)
            EXPECT_NEAR(v[1][i], v[0][i], 3) << "bar " << i << " channel " << ch;
        }
      }
    // RGB outputs get the pixels as they are: PNG holds the 12 bits whole.
    Route route;
    const fs::path png = tmp / (pix + "_png.mov");
    ASSERT_EQ(route.run(rec, {}, png, "png").first, "Done");
    const auto rgb48 = [](const fs::path& f) {
      return testing::run({"ffmpeg", "-v", "error", "-i", f.string(), "-map", "0:v:0", "-pix_fmt", "rgb48le",
                           "-f", "framemd5", "-"})
          .out;
    };
    const std::string want = rgb48(src), got = rgb48(png);
    EXPECT_EQ(got.substr(got.find("\n0,")), want.substr(want.find("\n0,")));
  }
}

// ---- sound at another speed ------------------------------------------------------------------------

double duration_of(const fs::path& f, const std::string& entry) {
  const platform::ProcessResult r = testing::run(
      {"ffprobe", "-v", "error", "-show_entries", entry, "-of", "default=nw=1:nk=1", f.string()});
  return std::stod(r.out.substr(0, r.out.find('\n')));
}

TEST(BatchMedia, SpeedSetsTheLengthOfEveryOutputThatHasSound) {
  TempFolder tmp;
  const fs::path clip = tmp / "clip.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=50:d=5", "-f", "lavfi", "-i",
                   "sine=f=440:r=48000:d=5", "-c:v", "ffv1", "-c:a", "pcm_s16le", clip.string()});
  const fs::path tone = tmp / "tone.wav";
  testing::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=5", tone.string()});
  const auto ov = [](double speed, const char* in = nullptr, const char* out = nullptr) {
    FileOverrides o;
    o.speed = speed;
    if (in) o.trim_start = in;
    if (out) o.trim_end = out;
    return o;
  };
  struct Case {
    std::string name;
    fs::path src;
    FileOverrides ov;
    std::string codec, ext;
    double seconds;
  };
  const Case cases[] = {
      {"clip to WAV at 0.5", clip, ov(0.5), "wav", ".wav", 10.0},
      {"clip to WAV at 2", clip, ov(2.0), "wav", ".wav", 2.5},
      {"clip's 1.3 s to 4.1 s to WAV at 2", clip, ov(2.0, "1.3", "4.1"), "wav", ".wav", 1.4},
      {"clip's last 2 s to WAV at 0.5", clip, ov(0.5, "3"), "wav", ".wav", 4.0},
      {"tone to WAV at 2", tone, ov(2.0), "wav", ".wav", 2.5},
      {"tone given a picture at 2", tone, ov(2.0), "libx264", ".mp4", 2.5},
      {"tone's 1 s to 3 s given a picture at 0.5", tone, ov(0.5, "1", "3"), "prores_ks", ".mov", 4.0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route route;
    const FileRef rec = testing::probed_record(c.src);
    const fs::path out = tmp / ("out" + std::to_string(++n) + c.ext);
    ASSERT_EQ(route.run(rec, c.ov, out, c.codec).first, "Done");
    const platform::ProcessResult samples =
        testing::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                      "stream=duration", "-of", "default=nw=1:nk=1", out.string()});
    EXPECT_NEAR(std::stod(samples.out), c.seconds, 0.05);
    EXPECT_NEAR(duration_of(out, "format=duration"), c.seconds, 0.05);
    if (c.codec != "wav") EXPECT_FALSE(testing::stream_info(out, "v").empty());
  }
}

// ---- A WAV past 4 GiB ---------------------------------------------------------------------------------

// 470 s of eight channels at 384 kHz written as 24-bit WAV: 4.33 GB, past RIFF's 32-bit sizes. The
// output is kept, whole, as RF64, its ds64 giving the sizes; read back by ffprobe and by Python's
// struct. It needs 4.3 GB of disk twice over (the output, and room beside it for another test's), so
// it runs only where the disk has that much free; it takes about 15 s, most of it ffmpeg's.
TEST(BatchMedia, AWavPast4GiBIsKeptWholeAsRf64) {
  TempFolder tmp;
  constexpr std::uintmax_t kSeconds = 470, kRate = 384000, kChannels = 8;
  constexpr std::uintmax_t kData = kSeconds * kRate * kChannels * 3;
  static_assert(kData > (std::uintmax_t{1} << 32));
  std::error_code ec;
  const std::uintmax_t free_bytes = fs::space(tmp.dir, ec).available;
  if (ec || free_bytes < 2 * kData)
    GTEST_SKIP() << "a WAV of " << kData << " bytes needs twice that free beside " << tmp.dir << ", which has "
                 << (ec ? 0 : free_bytes);
  // Silence packs into a small FLAC source.
  const fs::path src = tmp / "long.flac";
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "anullsrc=r=" + std::to_string(kRate) + ":cl=7.1:nb_samples=32768", "-t",
                   std::to_string(kSeconds), "-c:a", "flac", "-compression_level", "0", "-sample_fmt", "s16",
                   src.string()});
  FileOverrides ov;
  ov.wav_fmt = "24";
  const fs::path out = tmp / "out/long.wav";
  Route route;
  EXPECT_EQ(route.run(testing::probed_record(src), ov, out, "wav"), (P{"Done", "  OK"}));
  ASSERT_TRUE(fs::exists(out));
  const std::string stream = testing::run({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_name,sample_rate,channels:format=format_name,duration",
                                           "-of", "default=nw=1", out.string()})
                                 .out;
  EXPECT_EQ(stream, "codec_name=pcm_s24le\nsample_rate=384000\nchannels=8\nformat_name=wav\nduration="
                    "470.000000\n");
  // The header as RF64 has it: the form's and the data's sizes in the ds64, the data to the file's end.
  const std::string head = test::python(
      "import os, struct, sys\n"
      "f = open(sys.argv[1], 'rb')\n"
      "form, size, wave = struct.unpack('<4sI4s', f.read(12))\n"
      "ds, ds_len, riff, data = struct.unpack('<4sIQQ', f.read(24))\n"
      "f.seek(12 + 8 + ds_len)\n"
      "while True:\n"
      "    cid, clen = struct.unpack('<4sI', f.read(8))\n"
      "    if cid == b'data': break\n"
      "    f.seek(clen + (clen & 1), 1)\n"
      "end = os.path.getsize(sys.argv[1])\n"
      "print(form.decode(), hex(size), wave.decode(), ds.decode(), riff == end - 8, data == end - f.tell(), data)\n",
      {out.string()});
  EXPECT_EQ(head, "RF64 0xffffffff WAVE ds64 True True " + std::to_string(kData) + "\n");
  // Only the output is left in its folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"long.wav"});
}

}  // namespace
}  // namespace qorconvert
