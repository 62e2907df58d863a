// The batch's per-file route on the stills users have: PNGs of every colour type and bit depth, with
// a transparent colour or palette entries and without, written row by row at a size the encoders
// take and interlaced at an odd one, each read by the intake's own probe and converted for real with
// the program's own settings. Every output is decoded by ffmpeg with the matrix it is tagged with and
// judged by Pillow against the still's own pixels and alpha (tests/still_pixels.py); and the stills
// the imaging library writes itself: JPEGs of every colour space, and a 1-bit PNG with its white keyed.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/still_pixels.h"
#include "testing/damaged_stills.h"
#include "text/json.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using test::StillKind;
using testing::TempFolder;

// An output the user picks and what its codec may lose. A pixel is judged where the source is flat
// over the codec's block (from the frame's corner) and `margin` pixels beyond it, so that the loss
// at an edge of colours does not count.
struct Output {
  std::string codec;  // as the user picks it
  bool keeps_alpha;
  int block, margin;
  int colour_tol, alpha_tol;  // 0: as the lossless outputs must be
  double mean_tol;
};
// PNG and TIFF are lossless: exact, but for a step of rounding where the source has 16 bits or the
// scaler resizes the picture. ProRes 4444 (prores_ks, 10-bit 4:4:4) loses up to 3 levels in its 8 x
// 8 blocks; H.264 (4:2:0 at its default quality) up to 12, a mean of 3, in its 8 x 8 blocks and the
// 3 pixels its deblocking reaches; HAP's textures (4 x 4 blocks of 5-6-5 colour ends, alpha ends of 8
// bits) are loose: 8 levels of colour, 4 of alpha. A matrix mistaken for another puts saturated
// colours 20 to 60 levels off; a lost alpha 255.
const Output OUTPUTS[] = {{"hap", true, 4, 0, 8, 4, 8.0},
                          {"prores_ks", true, 8, 0, 3, 3, 3.0},
                          {"libx264", false, 8, 3, 12, 0, 3.0},
                          {"tiff", true, 1, 0, 0, 0, 0.0},
                          {"png", true, 1, 0, 0, 0, 0.0}};

struct Judged {
  int judged = 0, clear = 0, colour_max = 0, alpha_max = 0, row_spread = 0, row_groups = 0;
  double colour_mean = 0.0;
  std::string worst, error;
};

// Pillow's judgement of `frame` (w x h straight RGBA) against the still `src`.
Judged judge(const fs::path& src, const fs::path& frame, long long w, long long h, int block, int margin,
             int kind) {
  const platform::ProcessResult r =
      test::run_still_pixels({"judge", src.string(), frame.string(), std::to_string(w), std::to_string(h),
                              std::to_string(block), std::to_string(margin), std::to_string(kind)});
  Judged j;
  const std::optional<nlohmann::ordered_json> doc = text::json_loads(r.out);
  if (!doc || !doc->is_object() || !doc->value("size_ok", false)) {
    j.error = "no judgement: " + r.out + r.err_tail;
    return j;
  }
  j.judged = doc->value("judged", 0);
  j.clear = doc->value("clear", 0);
  j.colour_max = doc->value("colour_max", 0);
  j.alpha_max = doc->value("alpha_max", 0);
  j.colour_mean = doc->value("colour_mean", 0.0);
  j.row_spread = doc->value("row_spread", 0);
  j.row_groups = doc->value("row_groups", 0);
  j.worst = doc->value("worst", std::string());
  return j;
}

// What ffprobe says of the first video stream: its entries by name.
std::map<std::string, std::string> video_entries(const fs::path& file) {
  const platform::ProcessResult r =
      testing::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_tag_string,width,height,pix_fmt,color_space,color_range,nb_read_frames",
                    "-of", "default=noprint_wrappers=1", file.string()});
  std::map<std::string, std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (const std::size_t eq = line.find('='); eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

// The first frame of `file` as straight RGBA bytes in `raw`, made RGB by ffmpeg with the matrix and
// the range the stream is tagged with (a YUV stream must name its matrix: `matrix`, BT.709 for what
// was RGB, a YCbCr JPEG's own BT.601 for what was YUV already).
void first_frame(const fs::path& file, const std::map<std::string, std::string>& v, const fs::path& raw,
                 const std::string& matrix = "bt709") {
  std::string vf = "format=rgba";
  if (v.at("pix_fmt").starts_with("yuv")) {
    ASSERT_EQ(v.at("color_space"), matrix) << file;
    vf = std::string("scale=in_color_matrix=") + (matrix == "bt470bg" ? "bt601" : matrix) +
         ":in_range=" + (v.at("color_range") == "pc" ? "pc" : "tv") + "," + vf;
  }
  testing::ffmpeg(
      {"-i", file.string(), "-frames:v", "1", "-vf", vf, "-f", "rawvideo", "-pix_fmt", "rgba", raw.string()});
}

class BatchStills : public ::testing::TestWithParam<StillKind> {};

TEST_P(BatchStills, KeepTheirColoursAndTransparencyInEveryOutput) {
  const StillKind& k = GetParam();
  TempFolder tmp;
  const fs::path src = tmp / (k.name + ".png");
  ASSERT_TRUE(test::make_still(src, k));
  const FileRef rec = testing::probed_record(src);
  EXPECT_EQ(rec->has_alpha, k.alpha());
  // The encoders take sides of multiples of 4: the odd still is scaled to 80 x 60 as well.
  const bool scaled = k.width != 80;
  for (const Output& o : OUTPUTS) {
    SCOPED_TRACE(o.codec);
    testing::BatchHarness h;
    const fs::path out = tmp / (k.name + "_" + o.codec + _codec_container(o.codec));
    const std::vector<std::pair<std::string, std::string>> st = h.run({rec, {}, out}, o.codec);
    ASSERT_FALSE(st.empty());
    ASSERT_EQ(st.back().first, "Done") << st.back().second;
    const std::map<std::string, std::string> v = video_entries(out);
    ASSERT_EQ(v.count("pix_fmt"), 1u);
    EXPECT_EQ(v.at("width") + "x" + v.at("height"), "80x60");
    EXPECT_EQ(v.at("nb_read_frames"), "25");  // one second at 25 frames a second
    const bool alpha = k.alpha() && o.keeps_alpha;
    if (o.codec == "hap") EXPECT_EQ(v.at("codec_tag_string"), alpha ? "Hap5" : "Hap1");
    if (o.codec == "prores_ks") EXPECT_EQ(v.at("pix_fmt"), alpha ? "yuva444p12le" : "yuv444p12le");
    const fs::path raw = tmp / (out.filename().string() + ".rgba");
    ASSERT_NO_FATAL_FAILURE(first_frame(out, v, raw));
    const Judged j = judge(src, raw, 80, 60, o.block, o.margin, alpha ? 1 : 0);
    ASSERT_TRUE(j.error.empty()) << j.error;
    EXPECT_GE(j.judged, 400);
    // Every transparent still shows clear pixels where the judge looks.
    if (alpha) EXPECT_GT(j.clear, 0);
    const int rounding = o.colour_tol == 0 && (k.depth == 16 || scaled) ? 1 : 0;
    EXPECT_LE(j.colour_max, o.colour_tol + rounding) << j.worst;
    EXPECT_LE(j.colour_mean, o.mean_tol + rounding) << j.worst;
    EXPECT_LE(j.alpha_max, o.alpha_tol + rounding);
    // A lossless output's rows made from one source row are alike: nothing dithered them.
    EXPECT_GE(j.row_groups, 3);
    if (o.colour_tol == 0) EXPECT_LE(j.row_spread, rounding);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchStills, ::testing::ValuesIn(test::still_kinds()),
                         [](const auto& info) { return info.param.name; });

// The key matte beside the picture is the still's alpha: a palette's translucent entries and a grey
// still's transparent level, which ffmpeg's own decoder drops below 8 bits.
TEST(BatchStillKeys, KeyMattesAreTheStillsAlpha) {
  TempFolder tmp;
  for (StillKind k : test::still_kinds()) {
    if (k.name != "palette4_trns" && k.name != "grey2_trns_odd_interlaced" && k.name != "grey1_trns")
      continue;
    SCOPED_TRACE(k.name);
    const fs::path src = tmp / (k.name + ".png");
    ASSERT_TRUE(test::make_still(src, k));
    const FileRef rec = testing::probed_record(src);
    ASSERT_TRUE(rec->has_alpha);
    for (const Output& o : {OUTPUTS[0], OUTPUTS[4]}) {
      SCOPED_TRACE(o.codec);
      testing::BatchHarness h;
      h.ctx.settings.key_mode = "both";
      const fs::path out = tmp / (k.name + "_" + o.codec + _codec_container(o.codec));
      const std::vector<std::pair<std::string, std::string>> st = h.run({rec, {}, out}, o.codec);
      ASSERT_FALSE(st.empty());
      ASSERT_EQ(st.back().first, "Done") << st.back().second;
      const fs::path key = key_companion_path(out);
      ASSERT_TRUE(fs::exists(key)) << key;
      const std::map<std::string, std::string> v = video_entries(key);
      ASSERT_EQ(v.count("pix_fmt"), 1u);
      const fs::path raw = tmp / (key.filename().string() + ".rgba");
      ASSERT_NO_FATAL_FAILURE(first_frame(key, v, raw));
      const Judged j = judge(src, raw, 80, 60, o.block, o.margin, 2);
      ASSERT_TRUE(j.error.empty()) << j.error;
      EXPECT_GE(j.judged, 400);
      EXPECT_LE(j.colour_max, o.colour_tol + (k.width != 80 ? 1 : 0)) << j.worst;
      EXPECT_LE(j.alpha_max, 0);
    }
  }
}

// Whether ffmpeg's own table of pixel formats gives `pix_fmt` an alpha channel.
bool has_alpha_plane(const std::string& pix_fmt) {
  static const nlohmann::ordered_json formats = [] {
    const platform::ProcessResult r = testing::run({"ffprobe", "-v", "quiet", "-show_pixel_formats", "-of", "json"});
    return text::json_loads(r.out).value_or(nlohmann::ordered_json::object());
  }();
  for (const auto& f : formats.value("pixel_formats", nlohmann::ordered_json::array()))
    if (f.value("name", "") == pix_fmt) return f.at("flags").value("alpha", 0) != 0;
  ADD_FAILURE() << "no pixel format " << pix_fmt;
  return false;
}

// The JPEGs users have, as the imaging library writes them: grey, colour, Adobe CMYK (as Photoshop
// writes it) and the same marked YCCK, none with alpha. The list shows none, and every output is
// written in its opaque form (ffmpeg decodes four components as planar RGB with an alpha plane):
// ffprobe names a pixel format without alpha, the first frame is opaque, and its colours are the
// still's as Pillow reads it, within what the two JPEG decoders' own rounding and the codec lose.
// ffmpeg takes a YCCK file for CMYK where libjpeg converts it: only its alpha is judged.
TEST(BatchStillJpegs, KindsWithoutAlphaAreWrittenOpaque) {
  TempFolder tmp;
  for (const char* kind : {"grey_jpeg", "rgb_jpeg", "cmyk_jpeg", "ycck_jpeg"}) {
    SCOPED_TRACE(kind);
    const fs::path src = tmp / (std::string(kind) + ".jpg");
    ASSERT_TRUE(test::make_pillow_still(src, kind));
    const FileRef rec = testing::probed_record(src);
    EXPECT_FALSE(rec->has_alpha);
    for (const Output& o : OUTPUTS) {
      SCOPED_TRACE(o.codec);
      testing::BatchHarness h;
      const fs::path out = tmp / (std::string(kind) + "_" + o.codec + _codec_container(o.codec));
      const std::vector<std::pair<std::string, std::string>> st = h.run({rec, {}, out}, o.codec);
      ASSERT_FALSE(st.empty());
      ASSERT_EQ(st.back().first, "Done") << st.back().second;
      const std::map<std::string, std::string> v = video_entries(out);
      ASSERT_EQ(v.count("pix_fmt"), 1u);
      EXPECT_FALSE(has_alpha_plane(v.at("pix_fmt"))) << v.at("pix_fmt");
      if (o.codec == "hap") EXPECT_EQ(v.at("codec_tag_string"), "Hap1");
      const fs::path raw = tmp / (out.filename().string() + ".rgba");
      ASSERT_NO_FATAL_FAILURE(first_frame(out, v, raw, std::string_view(kind) == "rgb_jpeg" ? "bt470bg" : "bt709"));
      const Judged j = judge(src, raw, 80, 60, o.block, o.margin, 0);
      ASSERT_TRUE(j.error.empty()) << j.error;
      // Fewer of a JPEG's pixels are flat over a block than of a PNG's.
      EXPECT_GE(j.judged, 100);
      EXPECT_EQ(j.alpha_max, 0);
      if (std::string_view(kind) != "ycck_jpeg") EXPECT_LE(j.colour_max, o.colour_tol + 4) << j.worst;
    }
  }
}

// A 1-bit PNG written by the imaging library with its white transparent (the library names that
// level 255, as its 8-bit samples show it): it is marked with alpha, and its white comes out clear in
// every output that keeps alpha and in its key matte, as Pillow reads it. The same PNG with a key that
// names no level has no alpha: Pillow reads it opaque, and so it is written.
TEST(BatchStillKeys, TheImagingLibrarysOneBitKeyIsItsWhite) {
  TempFolder tmp;
  const fs::path keyed = tmp / "one_bit_key.png";
  ASSERT_TRUE(test::make_pillow_still(keyed, "one_bit_key"));
  const std::string bytes = testing::read_all(keyed);
  const std::size_t trns = bytes.find("tRNS");
  ASSERT_NE(trns, std::string::npos);
  ASSERT_EQ(bytes.substr(trns + 4, 2), std::string("\0\xff", 2));
  const fs::path no_level = tmp / "no_level.png";
  testing::write_all(no_level, qor::test::damaged_detail::with_chunk(
                                   bytes.substr(0, trns - 4) + bytes.substr(trns + 4 + 2 + 4), "tRNS",
                                   std::string("\0\x07", 2)));
  const FileRef rec = testing::probed_record(keyed);
  ASSERT_TRUE(rec->has_alpha);
  EXPECT_EQ(rec->grey_key, 255);
  const FileRef opaque = testing::probed_record(no_level);
  EXPECT_FALSE(opaque->has_alpha);
  for (const Output& o : OUTPUTS) {
    SCOPED_TRACE(o.codec);
    for (const bool both : {false, true}) {
      if (both && o.codec != "hap" && o.codec != "png") continue;
      testing::BatchHarness h;
      if (both) h.ctx.settings.key_mode = "both";
      const fs::path out = tmp / ("one_bit_" + o.codec + (both ? "_both" : "") + _codec_container(o.codec));
      const std::vector<std::pair<std::string, std::string>> st = h.run({rec, {}, out}, o.codec);
      ASSERT_FALSE(st.empty());
      ASSERT_EQ(st.back().first, "Done") << st.back().second;
      const fs::path judged = both ? key_companion_path(out) : out;
      const std::map<std::string, std::string> v = video_entries(judged);
      ASSERT_EQ(v.count("pix_fmt"), 1u);
      const fs::path raw = tmp / (judged.filename().string() + ".rgba");
      ASSERT_NO_FATAL_FAILURE(first_frame(judged, v, raw));
      const int kind = both ? 2 : o.keeps_alpha ? 1 : 0;
      const Judged j = judge(keyed, raw, 80, 60, o.block, o.margin, kind);
      ASSERT_TRUE(j.error.empty()) << j.error;
      EXPECT_GE(j.judged, 400);
      if (kind == 1) EXPECT_GT(j.clear, 0);
      EXPECT_LE(j.colour_max, o.colour_tol) << j.worst;
      EXPECT_LE(j.alpha_max, o.alpha_tol);
    }
    testing::BatchHarness h;
    const fs::path out = tmp / ("no_level_" + o.codec + _codec_container(o.codec));
    const std::vector<std::pair<std::string, std::string>> st = h.run({opaque, {}, out}, o.codec);
    ASSERT_FALSE(st.empty());
    ASSERT_EQ(st.back().first, "Done") << st.back().second;
    const std::map<std::string, std::string> v = video_entries(out);
    EXPECT_FALSE(has_alpha_plane(v.at("pix_fmt"))) << v.at("pix_fmt");
    const fs::path raw = tmp / (out.filename().string() + ".rgba");
    ASSERT_NO_FATAL_FAILURE(first_frame(out, v, raw));
    const Judged j = judge(no_level, raw, 80, 60, o.block, o.margin, 0);
    ASSERT_TRUE(j.error.empty()) << j.error;
    EXPECT_EQ(j.alpha_max, 0);
    EXPECT_LE(j.colour_max, o.colour_tol) << j.worst;
  }
}

}  // namespace
}  // namespace qorconvert
