#include "qorconvert/engine/command_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/real_encode.h"
#include "qorconvert/tests/still_pixels.h"
#include "text/strings.h"

namespace qorconvert {
namespace {

using Argv = std::vector<std::string>;
const std::string S4 = "scale=ceil((iw)/4)*4:ceil((ih)/4)*4:flags=lanczos";
// The last steps of an RGB picture's graph into a YUV output.
const std::string BT709 = "scale=out_color_matrix=bt709,setparams=colorspace=bt709";

ConvertSettings settings() {
  ConvertSettings s;
  s.ffmpeg_path = "F";
  return s;
}

struct CmdCase {
  std::string name;
  std::string src = "/m/v.mov", dst = "/m/o.mov", codec = "hap";
  bool alpha = false;
  FileOverrides ov;
  std::optional<bool> keep_audio;
  double src_duration = 0.0;
  bool as_key = false;
  Argv want;
  std::string audio = "auto";
  SourceFacts facts;  // what the file's record says of the source
};

FileOverrides ov_of(auto&& fill) {
  FileOverrides o;
  fill(o);
  return o;
}

// Most cases read "/m/v.mov" into "/m/o.mov" with HAP; a case names only what differs. Their commands
// are written out in pieces: the head up to the filter chain, the codec, the audio, the output.
Argv cat(std::initializer_list<Argv> parts) {
  Argv out;
  for (const Argv& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
Argv vf(const std::string& chain) {
  return {"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-vf", chain};
}
const Argv HAP = {"-c:v", "hap", "-format", "hap", "-chunks", "1"};
const Argv COPY = {"-c:a", "copy"};
const Argv OUT = {"/m/o.mov"};
// The head of an audio-only source: a black picture of `colour` and the tone read by `input`.
Argv tone(const std::string& colour, const Argv& input) {
  return cat(
      {{"F", "-hide_banner", "-y", "-f", "lavfi", "-i", colour}, input, {"-shortest", "-map", "0:v:0", "-map", "1:a:0"}});
}
// The head of a still's command "/m/logo.png": one picture for a second, read by the picture reader
// with or without alpha.
const Argv STILL_IN = {"F",  "-hide_banner", "-y",          "-f", "image2", "-xerror", "-loop", "1", "-framerate",
                       "25", "-i",           "/m/logo.png", "-t", "1",      "-r",    "25"};
const std::string ROT45 = "PI*45.000000/180";
const std::string PAD4 = "pad=ceil(iw/4)*4:ceil(ih/4)*4:(ow-iw)/2:(oh-ih)/2:color=";

std::vector<CmdCase> cases() {
  using O = FileOverrides;
  return {
      {.name = "hap_plain",
       .src = "/m/clip.mp4",
       .dst = "/m/clip.mov",
       .want =
           cat({{"F", "-hide_banner", "-y", "-i", "/m/clip.mp4", "-vf", S4}, HAP, COPY, {"/m/clip.mov"}})},
      {.name = "x264_trim_speed_keep",
       .src = "/m/in.mov",
       .dst = "/m/out.mp4",
       .codec = "libx264",
       .ov = ov_of([](O& o) { o.audio = "keep", o.trim_start = "5", o.trim_end = "15", o.speed = 2.0; }),
       // With a speed the limit reads 10 s of the input, so the output stops at the out-point.
       .want = {"F",
                "-hide_banner",
                "-y",
                "-ss",
                "5.000000",
                "-t",
                "10.000000",
                "-i",
                "/m/in.mov",
                "-vf",
                "setpts=0.500000*PTS," + S4,
                "-c:v",
                "libx264",
                "-pix_fmt",
                "yuv420p",
                "-filter:a",
                "atempo=2.000000",
                "-c:a",
                "aac",
                "/m/out.mp4"}},
      {.name = "still_png_alpha",
       .src = "/m/logo.png",
       .dst = "/m/logo.mov",
       .alpha = true,
       .want = {"F",
                "-hide_banner",
                "-y",
                "-f",
                "image2",
                "-xerror",
                "-loop",
                "1",
                "-framerate",
                "25",
                "-i",
                "/m/logo.png",
                "-t",
                "1",
                "-r",
                "25",
                "-vf",
                "format=rgba," + S4 + ",format=rgba",
                "-c:v",
                "hap",
                "-format",
                "hap_alpha",
                "-chunks",
                "1",
                "-an",
                "/m/logo.mov"}},
      {.name = "still_named_like_a_sequence_read_as_written",
       .src = "/m/shot%d.png",
       .dst = "/m/shot%d.mov",
       .codec = "libx264",
       .alpha = true,
       .want = {"F",
                "-hide_banner",
                "-y",
                "-f",
                "image2",
                "-xerror",
                "-pattern_type",
                "none",
                "-loop",
                "1",
                "-framerate",
                "25",
                "-i",
                "/m/shot%d.png",
                "-t",
                "1",
                "-r",
                "25",
                "-vf",
                S4,
                "-c:v",
                "libx264",
                "-pix_fmt",
                "yuv420p",
                "-an",
                "/m/shot%d.mov"}},
      {.name = "still_jpg_read_by_the_picture_reader",
       .src = "/m/a.JPG",
       .dst = "/m/a.mov",
       .codec = "libx264",
       .alpha = true,
       .ov = ov_of([](O& o) { o.speed = 2.0, o.reverse = true, o.fps = "30"; }),
       .want = {"F",  "-hide_banner", "-y",       "-f",       "image2",  "-xerror",  "-loop", "1",       "-framerate",
                "30", "-i",           "/m/a.JPG", "-t",       "1",       "-r",    "30",      "-vf",
                S4,   "-c:v",         "libx264",  "-pix_fmt", "yuv420p", "-an",   "/m/a.mov"}},
      {.name = "audio_only_hap",
       .src = "/m/song.mp3",
       .dst = "/m/song.mov",
       .src_duration = 12.5,
       .want = cat({tone("color=c=black:s=16x16:r=25:d=12.500000", {"-i", "/m/song.mp3"}),
                    {"-t", "12.500000"},
                    HAP,
                    {"-c:a", "pcm_s16le", "-abort_on", "empty_output_stream", "/m/song.mov"}})},
      {.name = "audio_only_no_duration",
       .src = "/m/a.wav",
       .dst = "/m/a.mp4",
       .codec = "libx264",
       .alpha = true,
       .want = cat({tone("color=c=black:s=16x16:r=25", {"-i", "/m/a.wav"}),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-abort_on", "empty_output_stream", "/m/a.mp4"}})},
      {.name = "audio_only_trim_start",
       .src = "/m/a.flac",
       .dst = "/m/a.mov",
       .codec = "hap_q",
       .ov = ov_of([](O& o) { o.trim_start = "4"; }),
       .src_duration = 10.0,
       .want = cat({tone("color=c=black:s=16x16:r=25:d=6.000000", {"-ss", "4.000000", "-i", "/m/a.flac"}),
                    {"-t", "6.000000", "-c:v", "hap", "-format", "hap_q", "-chunks", "1", "-c:a", "pcm_s16le",
                     "-abort_on", "empty_output_stream", "/m/a.mov"}})},
      {.name = "audio_only_prores4444",
       .src = "/m/a.wav",
       .dst = "/m/a.mov",
       .codec = "prores4444",
       .alpha = true,
       .want = cat({tone("color=c=black:s=16x16:r=25", {"-i", "/m/a.wav"}),
                    {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuv444p10le"},
                    COPY,
                    {"-abort_on", "empty_output_stream", "/m/a.mov"}})},
      {.name = "wav_trim_end",
       .src = "/m/talk.mp4",
       .dst = "/m/talk.wav",
       .codec = "wav",
       .ov = ov_of([](O& o) {
         o.trim_end = "00:01:00", o.speed = 2.0, o.crop = {{8, 8, 0, 0}};
       }),
       // The sound takes the speed, so the limit reads the input's first minute.
       .want = {"F", "-hide_banner", "-y", "-t", "60.000000", "-i", "/m/talk.mp4", "-vn", "-map", "0:a:0",
                "-filter:a", "atempo=2.000000", "-c:a", "pcm_s16le", "-rf64", "auto", "-abort_on", "empty_output_stream",
                "/m/talk.wav"}},
      {.name = "wav_24",
       .src = "/m/talk.mp4",
       .dst = "/m/talk.wav",
       .codec = "wav",
       .ov = ov_of([](O& o) { o.wav_fmt = "24"; }),
       .want = {"F", "-hide_banner", "-y", "-i", "/m/talk.mp4", "-vn", "-map", "0:a:0", "-c:a", "pcm_s24le",
                "-rf64", "auto", "-abort_on", "empty_output_stream", "/m/talk.wav"}},
      {.name = "crop_mask_hflip",
       .dst = "/m/v_o.mov",
       .ov = ov_of([](O& o) {
         o.crop = {{1920, 800, 0, 140}}, o.mask = {{0, 0, 0, 20}}, o.hflip = true;
       }),
       .want =
           cat({vf("crop=1920:800:0:140,drawbox=x=0:y=ih-20:w=iw:h=20:color=black:t=fill," + S4 + ",hflip"),
                HAP,
                COPY,
                {"/m/v_o.mov"}})},
      {.name = "crop_zero_width_masks_lr",
       .ov = ov_of([](O& o) {
         o.crop = {{0, 800, 5, 5}}, o.mask = {{10, 0, 10, 0}};
       }),
       .want = cat({vf("drawbox=x=0:y=0:w=10:h=ih:color=black:t=fill,"
                       "drawbox=x=iw-10:y=0:w=10:h=ih:color=black:t=fill," +
                       S4),
                    HAP, COPY, OUT})},
      {.name = "mask_top_all_zero_none",
       .ov = ov_of([](O& o) {
         o.mask = {{0, 0, 0, 0}}, o.vflip = true;
       }),
       .want = cat({vf(S4 + ",vflip"), HAP, COPY, OUT})},
      {.name = "speed_half_reverse",
       .ov = ov_of([](O& o) { o.speed = 0.5, o.reverse = true; }),
       .want = cat({vf("setpts=2.000000*PTS," + S4 + ",reverse,setpts=PTS-STARTPTS"),
                    HAP,
                    {"-filter:a", "atempo=0.500000", "-c:a", "pcm_s16le"},
                    OUT})},
      {.name = "pingpong_vflip_and_reverse",
       .ov = ov_of([](O& o) { o.pingpong = true, o.reverse = true, o.vflip = true; }),
       .want = cat(
           {{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-filter_complex",
             "[0:v]" + S4 +
                 ",vflip,split[fwd][tmp];[tmp]reverse,setpts=PTS-STARTPTS[rev];[fwd][rev]concat=n=2:v=1[v]",
             "-map", "[v]"},
            HAP,
            COPY,
            OUT})},
      {.name = "key_dxv_rotate90_forward",
       .dst = "/m/o_key.mov",
       .codec = "dxv",
       .ov = ov_of([](O& o) { o.rotate = 90.0, o.pingpong = true; }),
       .keep_audio = false,
       .as_key = true,
       .want = cat({vf(S4 + ",transpose=1,format=rgba,alphaextract,format=rgb24"),
                    {"-c:v", "dxv", "-an", "/m/o_key.mov"}})},
      {.name = "key_x264_no_rgb24",
       .dst = "/m/o.mp4",
       .codec = "libx264",
       .keep_audio = false,
       .as_key = true,
       .want = cat({vf(S4 + ",format=rgba,alphaextract"),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", "/m/o.mp4"}})},
      {.name = "rotate_45_alpha_fill",
       .dst = "/m/o.mkv",
       .codec = "ffv1",
       .ov = ov_of([](O& o) { o.rotate = 45.0, o.rotate_fill = "alpha"; }),
       .want = cat(
           {vf(S4 + ",format=rgba,rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 + "):c=none"),
            {"-c:v", "ffv1"},
            COPY,
            {"/m/o.mkv"}})},
      {.name = "hapq_alpha_is_hap_alpha",
       .codec = "hap_q",
       .alpha = true,
       .ov = ov_of([](O& o) { o.hap_chunks = 99; }),
       .want = cat({vf("format=rgba," + S4 + ",format=rgba"),
                    {"-c:v", "hap", "-format", "hap_alpha", "-chunks", "64"},
                    COPY,
                    OUT})},
      {.name = "prores4444_alpha",
       .codec = "prores4444",
       .alpha = true,
       .keep_audio = false,
       .want = cat(
           {vf(S4), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-an"}, OUT})},
      {.name = "prores4444_no_alpha",
       .codec = "prores4444",
       .keep_audio = false,
       .want =
           cat({vf(S4), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuv444p10le", "-an"}, OUT})},
      {.name = "dxv_alpha_bgra",
       .codec = "dxv",
       .alpha = true,
       .want = cat({vf("format=bgra," + S4 + ",format=bgra"), {"-c:v", "dxv"}, COPY, OUT})},
      {.name = "x265_pixfmt",
       .dst = "/m/o.mp4",
       .codec = "libx265",
       .want = cat({vf(S4), {"-c:v", "libx265", "-pix_fmt", "yuv420p"}, COPY, {"/m/o.mp4"}})},
      {.name = "hevc_amf_no_pixfmt",
       .dst = "/m/o.mp4",
       .codec = "hevc_amf",
       .want = cat({vf(S4), {"-c:v", "hevc_amf"}, COPY, {"/m/o.mp4"}})},
      {.name = "speed_1_5_mp4",
       .dst = "/m/o.mp4",
       .codec = "libx264",
       .ov = ov_of([](O& o) { o.speed = 1.5; }),
       .want = cat({vf("setpts=0.666667*PTS," + S4),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-filter:a", "atempo=1.500000", "-c:a", "aac",
                     "/m/o.mp4"}})},
      {.name = "speed_4_mov",
       .codec = "prores_ks",
       .ov = ov_of([](O& o) { o.speed = 4.0; }),
       .want = cat({vf("setpts=0.250000*PTS," + S4),
                    {"-c:v", "prores_ks", "-filter:a", "atempo=2.0,atempo=2.000000", "-c:a", "pcm_s16le"},
                    OUT})},
      {.name = "speed_near_one_copies_audio",
       .ov = ov_of([](O& o) { o.speed = 1.0000001; }),
       .want = cat({vf("setpts=1.000000*PTS," + S4), HAP, COPY, OUT})},
      {.name = "keep_webm_opus",
       .dst = "/m/o.webm",
       .codec = "libvpx-vp9",
       .ov = ov_of([](O& o) { o.audio = "keep"; }),
       .want = cat({vf(S4),
                    {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-filter:a", std::string(OPUS_LAYOUTS),
                     "-c:a", "libopus", "/m/o.webm"}})},
      {.name = "keep_upper_mov",
       .dst = "/m/o.MOV",
       .codec = "png",
       .ov = ov_of([](O& o) { o.audio = "keep"; }),
       .want = cat({vf(S4), {"-c:v", "png", "-c:a", "pcm_s16le", "/m/o.MOV"}})},
      {.name = "strip_global", .want = cat({vf(S4), HAP, {"-an"}, OUT}), .audio = "strip"},
      {.name = "keep_audio_false_wins", .keep_audio = false, .want = cat({vf(S4), HAP, {"-an"}, OUT})},
      {.name = "keep_audio_true_reencodes",
       .dst = "/m/o.mkv",
       .codec = "ffv1",
       .keep_audio = true,
       .want = cat({vf(S4), {"-c:v", "ffv1", "-c:a", "pcm_s16le", "/m/o.mkv"}})},
      // The output's rate is made in the graph, after the retiming; the number, not the typed text.
      {.name = "fps_decimal",
       .ov = ov_of([](O& o) { o.fps = " 29.97 "; }),
       .want = cat({vf("fps=29.97:round=up," + S4), HAP, COPY, OUT})},
      {.name = "fps_exponent_as_a_number",
       .ov = ov_of([](O& o) { o.fps = "1e2"; }),
       .want = cat({vf("fps=100.0:round=up," + S4), HAP, COPY, OUT})},
      {.name = "fps_zero_dropped",
       .ov = ov_of([](O& o) { o.fps = "0"; }),
       .want = cat({vf(S4), HAP, COPY, OUT})},
      {.name = "fps_after_speed",
       .ov = ov_of([](O& o) { o.fps = "12.5", o.speed = 2.0; }),
       .want = cat({vf("settb=AVTB,setpts=0.500000*PTS,fps=12.5:round=up," + S4),
                    HAP,
                    {"-filter:a", "atempo=2.000000", "-c:a", "pcm_s16le"},
                    OUT})},
      {.name = "speed_keeps_the_recorded_rate",
       .ov = ov_of([](O& o) {
         o.speed = 4.0, o.crop = {{32, 32, 0, 0}};
       }),
       .want = cat({vf("crop=32:32:0:0,settb=AVTB,setpts=0.250000*PTS,fps=50.0:round=up," + S4),
                    HAP,
                    {"-filter:a", "atempo=2.0,atempo=2.000000", "-c:a", "pcm_s16le"},
                    OUT}),
       .facts = {.frame_rate = 50.0}},
      {.name = "speed_ntsc_rate_reversed",
       .dst = "/m/o.mp4",
       .codec = "libx264",
       .ov = ov_of([](O& o) { o.speed = 0.5, o.reverse = true; }),
       .keep_audio = false,
       .want = cat({vf("settb=AVTB,setpts=2.000000*PTS,fps=29.97002997002997:round=up," + S4 +
                       ",reverse,setpts=PTS-STARTPTS"),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", "/m/o.mp4"}}),
       .facts = {.frame_rate = 30000.0 / 1001.0}},
      // The record's audio codec decides the copy; nothing is asked of ffprobe.
      {.name = "recorded_aac_into_webm_is_encoded",
       .dst = "/m/o.webm",
       .codec = "libvpx-vp9",
       .want = cat({vf(S4),
                    {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-filter:a", std::string(OPUS_LAYOUTS),
                     "-c:a", "libopus", "/m/o.webm"}}),
       .facts = {.audio_codec = "aac"}},
      {.name = "recorded_qt_adpcm_into_mkv_is_pcm",
       .dst = "/m/o.mkv",
       .codec = "ffv1",
       .want = cat({vf(S4), {"-c:v", "ffv1", "-c:a", "pcm_s16le", "/m/o.mkv"}}),
       .facts = {.audio_codec = "adpcm_ima_qt"}},
      {.name = "recorded_pcm_into_mov_is_copied",
       .want = cat({vf(S4), HAP, COPY, OUT}),
       .facts = {.audio_codec = "pcm_s24le"}},
      {.name = "webm_speed_tempo_then_layouts",
       .dst = "/m/o.webm",
       .codec = "libvpx-vp9",
       .ov = ov_of([](O& o) { o.speed = 2.0; }),
       .want = cat({vf("setpts=0.500000*PTS," + S4),
                    {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-filter:a",
                     "atempo=2.000000," + std::string(OPUS_LAYOUTS), "-c:a", "libopus", "/m/o.webm"}})},
      // An audio source's black picture is large enough for the encoders with a smallest frame.
      {.name = "audio_only_av1_picture_64",
       .src = "/m/a.wav",
       .dst = "/m/a.mp4",
       .codec = "libsvtav1",
       .want = cat({tone("color=c=black:s=64x64:r=25", {"-i", "/m/a.wav"}),
                    {"-c:v", "libsvtav1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-abort_on", "empty_output_stream", "/m/a.mp4"}})},
      {.name = "audio_only_dnxhr_picture_256x120",
       .src = "/m/a.flac",
       .dst = "/m/a.mov",
       .codec = "dnxhd",
       .want = cat({tone("color=c=black:s=256x120:r=25", {"-i", "/m/a.flac"}),
                    {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le",
                     "-abort_on", "empty_output_stream", "/m/a.mov"}})},
      // A picture below the encoder's smallest frame is centred on one of that size.
      {.name = "av1_picture_padded_to_64",
       .dst = "/m/o.mp4",
       .codec = "libsvtav1",
       .keep_audio = false,
       .want = cat({vf(S4 + ",pad=max(iw\\,64):max(ih\\,64):(ow-iw)/2:(oh-ih)/2:color=black"),
                    {"-c:v", "libsvtav1", "-pix_fmt", "yuv420p", "-an", "/m/o.mp4"}})},
      {.name = "dnxhr_quarter_turn_padded_to_256x120",
       .codec = "dnxhd",
       .ov = ov_of([](O& o) { o.rotate = 90.0; }),
       .keep_audio = false,
       .want = cat({vf(S4 + ",transpose=1,pad=max(iw\\,256):max(ih\\,120):(ow-iw)/2:(oh-ih)/2:color=black"),
                    {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p", "-an", "/m/o.mov"}})},
      {.name = "audio_only_webm_layouts",
       .src = "/m/a.wav",
       .dst = "/m/a.webm",
       .codec = "libvpx-vp9",
       .want = cat({tone("color=c=black:s=16x16:r=25", {"-i", "/m/a.wav"}),
                    {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-filter:a", std::string(OPUS_LAYOUTS),
                     "-c:a", "libopus", "-abort_on", "empty_output_stream", "/m/a.webm"}})},
      {.name = "fps_fraction_dropped",
       .ov = ov_of([](O& o) { o.fps = "30000/1001"; }),
       .want = cat({vf(S4), HAP, COPY, OUT})},
      {.name = "trim_end_before_start",
       .ov = ov_of([](O& o) { o.trim_start = "00:00:10", o.trim_end = "00:00:05"; }),
       .want = cat(
           {{"F", "-hide_banner", "-y", "-ss", "10.000000", "-i", "/m/v.mov", "-vf", S4}, HAP, COPY, OUT})},
      // A stored time before the clip's start is no trim at that end (the dialog refuses one; an
      // older or edited record may hold it): no "-ss -5", which holds the first frame for 5 s.
      {.name = "trim_negative_start_is_no_start",
       .ov = ov_of([](O& o) { o.trim_start = "-5", o.trim_end = "1"; }),
       .want = cat(
           {{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-t", "1.000000", "-vf", S4}, HAP, COPY, OUT})},
      {.name = "trim_negative_end_is_no_end",
       .ov = ov_of([](O& o) { o.trim_start = "2", o.trim_end = " -0.5 "; }),
       .want = cat(
           {{"F", "-hide_banner", "-y", "-ss", "2.000000", "-i", "/m/v.mov", "-vf", S4}, HAP, COPY, OUT})},
      {.name = "wav_trim_negative_start_speed",
       .src = "/m/talk.mp4",
       .dst = "/m/talk.wav",
       .codec = "wav",
       .ov = ov_of([](O& o) { o.trim_start = "-5", o.trim_end = "1", o.speed = 2.0; }),
       .want = {"F", "-hide_banner", "-y", "-t", "1.000000", "-i", "/m/talk.mp4", "-vn", "-map", "0:a:0",
                "-filter:a", "atempo=2.000000", "-c:a", "pcm_s16le", "-rf64", "auto", "-abort_on", "empty_output_stream", "/m/talk.wav"}},
      // A graph that turns the clip round is handed the trimmed part: the out point limits the
      // reading, as a limit of the output would keep the end of the reversed clip.
      {.name = "trim_reverse_in_graph",
       .dst = "/m/o.gif",
       .codec = "gif",
       .ov = ov_of([](O& o) { o.trim_start = "1.5", o.trim_end = "3", o.reverse = true; }),
       .keep_audio = false,
       .want = {"F", "-hide_banner", "-y", "-ss", "1.500000", "-t", "1.500000", "-i", "/m/v.mov", "-vf",
                S4 + ",reverse,setpts=PTS-STARTPTS", "-c:v", "gif", "-an", "/m/o.gif"}},
      {.name = "trim_end_pingpong_in_graph",
       .dst = "/m/o.apng",
       .codec = "apng",
       .ov = ov_of([](O& o) { o.trim_end = "2", o.pingpong = true; }),
       .keep_audio = false,
       .want = {"F", "-hide_banner", "-y", "-t", "2.000000", "-i", "/m/v.mov", "-filter_complex",
                "[0:v]" + S4 +
                    ",split[fwd][tmp];[tmp]reverse,setpts=PTS-STARTPTS[rev];[fwd][rev]concat=n=2:v=1[v]",
                "-map", "[v]", "-c:v", "apng", "-an", "/m/o.apng"}},
      {.name = "trim_end_only",
       .ov = ov_of([](O& o) { o.trim_end = "1:30"; }),
       .want = cat(
           {{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-t", "90.000000", "-vf", S4}, HAP, COPY, OUT})},
      // An out point past the clip's end is the clip's end: no limit at all, as for no out point,
      // and so is one past the longest time ffmpeg takes (it refuses "-t" of 1e13 s as an invalid
      // duration), whether the clip's length is known or not. Out points inside the clip, at
      // its end, or far out on a clip of no known length keep their limit.
      {.name = "trim_end_past_ffmpegs_longest_time",
       .ov = ov_of([](O& o) { o.trim_end = "1e13"; }),
       .want = cat({vf(S4), HAP, COPY, OUT})},
      {.name = "trim_end_at_ffmpegs_longest_time",
       .ov = ov_of([](O& o) { o.trim_end = "9223372036854"; }),
       .want = cat({vf(S4), HAP, COPY, OUT})},
      {.name = "trim_end_far_on_a_clip_of_no_known_length",
       .ov = ov_of([](O& o) { o.trim_end = "9e11"; }),
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-t", "900000000000.000000", "-vf", S4},
                    HAP,
                    COPY,
                    OUT})},
      {.name = "trim_end_past_the_clip",
       .ov = ov_of([](O& o) { o.trim_end = "99999"; }),
       .src_duration = 16.0,
       .want = cat({vf(S4), HAP, COPY, OUT})},
      {.name = "trim_end_in_frames_past_the_clip",
       .ov = ov_of([](O& o) { o.trim_end = "00:00:16:01", o._fps_hint = 25.0; }),
       .src_duration = 16.0,
       .want = cat({vf(S4), HAP, COPY, OUT})},
      {.name = "trim_end_inside_the_clip",
       .ov = ov_of([](O& o) { o.trim_end = "15.5"; }),
       .src_duration = 16.0,
       .want = cat(
           {{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-t", "15.500000", "-vf", S4}, HAP, COPY, OUT})},
      {.name = "trim_end_at_the_clips_end",
       .ov = ov_of([](O& o) { o.trim_end = "16"; }),
       .src_duration = 16.0,
       .want = cat(
           {{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-t", "16.000000", "-vf", S4}, HAP, COPY, OUT})},
      {.name = "trim_start_and_an_end_past_the_clip",
       .ov = ov_of([](O& o) { o.trim_start = "1", o.trim_end = "1e13"; }),
       .src_duration = 16.0,
       .want = cat(
           {{"F", "-hide_banner", "-y", "-ss", "1.000000", "-i", "/m/v.mov", "-vf", S4}, HAP, COPY, OUT})},
      {.name = "trim_end_past_the_clip_reversed_at_speed",
       .dst = "/m/o.gif",
       .codec = "gif",
       .ov = ov_of([](O& o) { o.trim_end = "1e13", o.reverse = true, o.speed = 2.0; }),
       .keep_audio = false,
       .want = {"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-vf",
                "setpts=0.500000*PTS," + S4 + ",reverse,setpts=PTS-STARTPTS", "-c:v", "gif", "-an", "/m/o.gif"}},
      {.name = "audio_only_trim_end_past_the_clip",
       .src = "/m/a.flac",
       .dst = "/m/a.mov",
       .ov = ov_of([](O& o) { o.trim_start = "4", o.trim_end = "1e13"; }),
       .src_duration = 10.0,
       .want = cat({tone("color=c=black:s=16x16:r=25:d=6.000000", {"-ss", "4.000000", "-i", "/m/a.flac"}),
                    {"-t", "6.000000"},
                    HAP,
                    {"-c:a", "pcm_s16le", "-abort_on", "empty_output_stream", "/m/a.mov"}})},
      {.name = "wav_trim_end_past_ffmpegs_longest_time",
       .src = "/m/talk.mp4",
       .dst = "/m/talk.wav",
       .codec = "wav",
       .ov = ov_of([](O& o) { o.trim_end = "1e13"; }),
       .want = {"F", "-hide_banner", "-y", "-i", "/m/talk.mp4", "-vn", "-map", "0:a:0", "-c:a", "pcm_s16le",
                "-rf64", "auto", "-abort_on", "empty_output_stream", "/m/talk.wav"}},
      {.name = "custom_size_hapq",
       .codec = "hap_q",
       .ov = ov_of([](O& o) { o.scale_mode = "custom", o.custom_w = 1000, o.custom_h = 563; }),
       .want = cat({vf("scale=1000:560:flags=lanczos"),
                    {"-c:v", "hap", "-format", "hap_q", "-chunks", "1"},
                    COPY,
                    OUT})},
      // A free turn grows the frame to any size: the texture encoders get it padded out to their
      // block, centred, in the corners' own fill; the matte and the ping-pong graph follow the pad.
      {.name = "hap_rotate_45_padded_black",
       .ov = ov_of([](O& o) { o.rotate = 45.0; }),
       .want = cat({vf(S4 + ",rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 + "):c=black," +
                       PAD4 + "black"),
                    HAP, COPY, OUT})},
      {.name = "hapq_rotate_30_padded_to_8",
       .codec = "hap_q",
       .ov = ov_of([](O& o) { o.rotate = 30.0; }),
       .want = cat(
           {vf("scale=ceil((iw)/8)*8:ceil((ih)/8)*8:flags=lanczos,rotate=PI*30.000000/180:ow=rotw(PI*30."
               "000000/180):oh=roth(PI*30.000000/180):c=black,pad=ceil(iw/8)*8:ceil(ih/8)*8:(ow-iw)/2:(oh-"
               "ih)/2:color=black"),
            {"-c:v", "hap", "-format", "hap_q", "-chunks", "1"},
            COPY,
            OUT})},
      {.name = "hap_alpha_rotate_pingpong_padded_clear",
       .alpha = true,
       .ov = ov_of([](O& o) { o.rotate = 12.5, o.pingpong = true; }),
       .want = cat(
           {{"F", "-hide_banner", "-y", "-i", "/m/v.mov", "-filter_complex",
             "[0:v]format=rgba," + S4 +
                 ",format=rgba,format=rgba,rotate=PI*12.500000/180:ow=rotw(PI*12.500000/180):oh=roth(PI*12."
                 "500000/180):c=none," +
                 PAD4 + "black@0," + std::string(PINGPONG_GRAPH_TAIL),
             "-map", "[v]", "-c:v", "hap", "-format", "hap_alpha", "-chunks", "1"},
            COPY,
            OUT})},
      {.name = "key_dxv_rotate_45_padded_before_matte",
       .dst = "/m/o_key.mov",
       .codec = "dxv",
       .ov = ov_of([](O& o) { o.rotate = 45.0; }),
       .keep_audio = false,
       .as_key = true,
       .want = cat({vf(S4 + ",rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 + "):c=black," +
                       PAD4 + "black,format=rgba,alphaextract,format=rgb24"),
                    {"-c:v", "dxv", "-an", "/m/o_key.mov"}})},
      {.name = "ffv1_rotate_45_not_padded",
       .dst = "/m/o.mkv",
       .codec = "ffv1",
       .ov = ov_of([](O& o) { o.rotate = 45.0; }),
       .want = cat({vf(S4 + ",rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 + "):c=black"),
                    {"-c:v", "ffv1"},
                    COPY,
                    {"/m/o.mkv"}})},
      {.name = "x264_rotate_45_padded_to_even",
       .dst = "/m/o.mkv",
       .codec = "libx264",
       .ov = ov_of([](O& o) { o.rotate = 45.0; }),
       .want = cat({vf(S4 + ",rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 +
                       "):c=black,pad=ceil(iw/2)*2:ceil(ih/2)*2:(ow-iw)/2:(oh-ih)/2:color=black"),
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p"},
                    COPY,
                    {"/m/o.mkv"}})},
      {.name = "x264_alpha_rotate_90_not_padded",
       .dst = "/m/o.mkv",
       .codec = "libx264",
       .alpha = true,
       .ov = ov_of([](O& o) { o.rotate = 90.0; }),
       .want =
           cat({vf(S4 + ",transpose=1"), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, COPY, {"/m/o.mkv"}})},
      {.name = "prores_rotate_45_width_padded_clear",
       .codec = "prores",
       .ov = ov_of([](O& o) { o.rotate = 45.0, o.rotate_fill = "alpha"; }),
       .want = cat({vf(S4 + ",format=rgba,rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 +
                       "):c=none,pad=ceil(iw/2)*2:ih:(ow-iw)/2:(oh-ih)/2:color=black@0"),
                    {"-c:v", "prores"},
                    COPY,
                    OUT})},
      {.name = "key_qtrle_rotate_45_width_padded_before_matte",
       .dst = "/m/o_key.mov",
       .codec = "qtrle",
       .ov = ov_of([](O& o) { o.rotate = 45.0; }),
       .keep_audio = false,
       .as_key = true,
       .want =
           cat({vf(S4 + ",rotate=" + ROT45 + ":ow=rotw(" + ROT45 + "):oh=roth(" + ROT45 +
                   "):c=black,pad=ceil(iw/4)*4:ih:(ow-iw)/2:(oh-ih)/2:color=black,format=rgba,alphaextract"),
                {"-c:v", "qtrle", "-an", "/m/o_key.mov"}})},
      // ---- speed on the routes of sound ----
      {.name = "wav_trim_speed_half_reverse",
       .src = "/m/talk.mp4",
       .dst = "/m/talk.wav",
       .codec = "wav",
       .ov = ov_of([](O& o) { o.trim_start = "2", o.trim_end = "4", o.speed = 0.5, o.reverse = true; }),
       .want = {"F", "-hide_banner", "-y", "-ss", "2.000000", "-t", "2.000000", "-i", "/m/talk.mp4", "-vn",
                "-map", "0:a:0", "-filter:a", "atempo=0.500000", "-c:a", "pcm_s16le", "-rf64", "auto", "-abort_on", "empty_output_stream",
                "/m/talk.wav"}},
      {.name = "wav_reverse_alone_limits_the_output",
       .src = "/m/talk.mp4",
       .dst = "/m/talk.wav",
       .codec = "wav",
       .ov = ov_of([](O& o) { o.trim_end = "3", o.reverse = true; }),
       .want = {"F", "-hide_banner", "-y", "-i", "/m/talk.mp4", "-t", "3.000000", "-vn", "-map", "0:a:0",
                "-c:a", "pcm_s16le", "-rf64", "auto", "-abort_on", "empty_output_stream", "/m/talk.wav"}},
      {.name = "audio_only_speed_2_x264",
       .src = "/m/a.wav",
       .dst = "/m/a.mp4",
       .codec = "libx264",
       .ov = ov_of([](O& o) { o.speed = 2.0; }),
       .src_duration = 10.0,
       .want = cat({tone("color=c=black:s=16x16:r=25:d=5.000000", {"-t", "10.000000", "-i", "/m/a.wav"}),
                    {"-t", "5.000000", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-filter:a",
                     "atempo=2.000000", "-c:a", "aac", "-abort_on", "empty_output_stream", "/m/a.mp4"}})},
      {.name = "audio_only_prores4444_speed_reencodes",
       .src = "/m/a.wav",
       .dst = "/m/a.mov",
       .codec = "prores4444",
       .ov = ov_of([](O& o) { o.trim_start = "1", o.speed = 0.25; }),
       .src_duration = 3.0,
       .want = cat({tone("color=c=black:s=16x16:r=25:d=8.000000",
                         {"-ss", "1.000000", "-t", "2.000000", "-i", "/m/a.wav"}),
                    {"-t", "8.000000", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuv444p10le",
                     "-filter:a", "atempo=0.5,atempo=0.500000", "-c:a", "pcm_s16le", "-abort_on", "empty_output_stream", "/m/a.mov"}})},
      // ---- the decoder that keeps a WebM's alpha ----
      {.name = "vp9_alpha_read_by_libvpx",
       .src = "/m/v.webm",
       .alpha = true,
       .keep_audio = false,
       .want = cat({{"F", "-hide_banner", "-y", "-c:v", "libvpx-vp9", "-i", "/m/v.webm", "-vf",
                     "format=rgba," + S4 + ",format=rgba"},
                    {"-c:v", "hap", "-format", "hap_alpha", "-chunks", "1", "-an"},
                    OUT}),
       .facts = {.video_decoder = "libvpx-vp9"}},
      {.name = "vp8_alpha_key_after_the_seek",
       .src = "/m/v.webm",
       .dst = "/m/o_key.mov",
       .codec = "prores4444",
       .ov = ov_of([](O& o) { o.trim_start = "0.2"; }),
       .keep_audio = false,
       .as_key = true,
       .want = {"F", "-hide_banner", "-y", "-ss", "0.200000", "-c:v", "libvpx", "-i", "/m/v.webm", "-vf",
                S4 + ",format=rgba,alphaextract", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                "yuv444p10le", "-an", "/m/o_key.mov"},
       .facts = {.video_decoder = "libvpx"}},
      {.name = "vp9_alpha_to_wav_decodes_no_picture",
       .src = "/m/v.webm",
       .dst = "/m/v.wav",
       .codec = "wav",
       .want = {"F", "-hide_banner", "-y", "-i", "/m/v.webm", "-vn", "-map", "0:a:0", "-c:a", "pcm_s16le",
                "-rf64", "auto", "-abort_on", "empty_output_stream", "/m/v.wav"},
       .facts = {.video_decoder = "libvpx-vp9"}},
      // ---- RGB pixels into YUV outputs: BT.709, named on the frames ----
      {.name = "rgb_x264_bt709",
       .src = "/m/v.mkv",
       .dst = "/m/o.mp4",
       .codec = "libx264",
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-vf", S4 + "," + BT709},
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+write_colr"},
                    COPY,
                    {"/m/o.mp4"}}),
       .facts = {.rgb = true}},
      {.name = "rgb_prores4444_alpha_reversed_bt709",
       .src = "/m/v.mkv",
       .codec = "prores4444",
       .alpha = true,
       .ov = ov_of([](O& o) { o.reverse = true; }),
       .keep_audio = false,
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-vf",
                     S4 + "," + BT709 + "," + std::string(REVERSE_STEP)},
                    {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-movflags",
                     "+write_colr", "-an"},
                    OUT}),
       .facts = {.rgb = true}},
      {.name = "rgb_pingpong_dnxhr_matrix_before_the_split",
       .src = "/m/v.mkv",
       .codec = "dnxhd",
       .ov = ov_of([](O& o) { o.pingpong = true; }),
       .keep_audio = false,
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-filter_complex",
                     "[0:v]" + S4 + ",pad=max(iw\\,256):max(ih\\,120):(ow-iw)/2:(oh-ih)/2:color=black," +
                         BT709 + "," + std::string(PINGPONG_GRAPH_TAIL),
                     "-map", "[v]"},
                    {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p", "-movflags",
                     "+write_colr", "-an"},
                    OUT}),
       .facts = {.rgb = true}},
      // RGB outputs, JPEG (BT.601 by definition) and a key matte keep ffmpeg's own conversion.
      {.name = "rgb_hap_untouched",
       .src = "/m/v.mkv",
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-vf", S4}, HAP, COPY, OUT}),
       .facts = {.rgb = true}},
      {.name = "rgb_mjpeg_untouched",
       .src = "/m/v.mkv",
       .codec = "mjpeg",
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-vf", S4}, {"-c:v", "mjpeg"}, COPY, OUT}),
       .facts = {.rgb = true}},
      {.name = "rgb_key_x264_untouched",
       .src = "/m/v.mkv",
       .dst = "/m/o_key.mp4",
       .codec = "libx264",
       .keep_audio = false,
       .as_key = true,
       .want = {"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-vf", S4 + ",format=rgba,alphaextract", "-c:v",
                "libx264", "-pix_fmt", "yuv420p", "-an", "/m/o_key.mp4"},
       .facts = {.rgb = true}},
      {.name = "rgb_still_png_to_x264",
       .src = "/m/logo.png",
       .dst = "/m/logo.mp4",
       .codec = "libx264",
       .want = {"F",           "-hide_banner", "-y",         "-f",          "image2",
                "-xerror",
                "-loop",       "1",
                "-framerate",  "25",           "-i",         "/m/logo.png", "-t",
                "1",           "-r",           "25",         "-vf",         S4 + "," + BT709,
                "-c:v",        "libx264",      "-pix_fmt",   "yuv420p",     "-movflags",
                "+write_colr", "-an",          "/m/logo.mp4"},
       .facts = {.rgb = true}},
      // ---- Pixels the filters would not carry whole: widened first ----
      {.name = "palette_still_to_x264_rgb_before_the_matrix",
       .src = "/m/logo.png",
       .dst = "/m/logo.mp4",
       .codec = "libx264",
       .want = cat(
           {STILL_IN,
            {"-vf", "format=rgb24," + S4 + "," + BT709},
            {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+write_colr", "-an", "/m/logo.mp4"}}),
       .facts = {.rgb = true, .pix_fmt = "pal8"}},
      {.name = "palette_still_with_alpha_to_tiff_rgba",
       .src = "/m/logo.png",
       .dst = "/m/logo.mkv",
       .codec = "tiff",
       .alpha = true,
       .want = cat({STILL_IN, {"-vf", "format=rgba," + S4, "-c:v", "tiff", "-an", "/m/logo.mkv"}}),
       .facts = {.rgb = true, .pix_fmt = "pal8"}},
      {.name = "palette_still_with_alpha_to_hap_alpha",
       .src = "/m/logo.png",
       .alpha = true,
       .want = cat({STILL_IN,
                    {"-vf", "format=rgba,format=rgba," + S4 + ",format=rgba"},
                    {"-c:v", "hap", "-format", "hap_alpha", "-chunks", "1", "-an"},
                    OUT}),
       .facts = {.rgb = true, .pix_fmt = "pal8"}},
      {.name = "palette_still_key_matte_from_its_alpha",
       .src = "/m/logo.png",
       .dst = "/m/o_key.mov",
       .keep_audio = false,
       .as_key = true,
       .want = cat({STILL_IN,
                    {"-vf", "format=rgba," + S4 + ",format=rgba,alphaextract,format=rgb24"},
                    HAP,
                    {"-an", "/m/o_key.mov"}}),
       .facts = {.rgb = true, .pix_fmt = "pal8"}},
      {.name = "grey_still_of_2_bits_keyed_into_prores",
       .src = "/m/logo.png",
       .codec = "prores_ks",
       .alpha = true,
       .want = cat({STILL_IN,
                    {"-vf", "format=rgba,colorkey=color=0xaaaaaa:similarity=0.01," + S4 + "," + BT709},
                    {"-c:v", "prores_ks", "-movflags", "+write_colr", "-an"},
                    OUT}),
       .facts = {.rgb = true, .pix_fmt = "ya8", .grey_key = 170}},
      {.name = "grey_still_of_1_bit_keyed_with_alpha_off_is_grey",
       .src = "/m/logo.png",
       .dst = "/m/logo.mkv",
       .codec = "png",
       .want = cat({STILL_IN, {"-vf", "format=gray," + S4, "-c:v", "png", "-an", "/m/logo.mkv"}}),
       .facts = {.rgb = true, .pix_fmt = "monob", .grey_key = 255}},
      {.name = "grey_still_of_16_bits_as_it_is",
       .src = "/m/logo.png",
       .codec = "png",
       .alpha = true,
       .want = cat({STILL_IN, {"-vf", S4, "-c:v", "png", "-an"}, OUT}),
       .facts = {.rgb = true, .pix_fmt = "ya16be"}},
      {.name = "palette_video_to_x264",
       .src = "/m/v.mkv",
       .dst = "/m/o.mp4",
       .codec = "libx264",
       .want = cat({{"F", "-hide_banner", "-y", "-i", "/m/v.mkv", "-vf", "format=rgb24," + S4 + "," + BT709},
                    {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+write_colr"},
                    COPY,
                    {"/m/o.mp4"}}),
       .facts = {.video_decoder = "", .rgb = true, .pix_fmt = "pal8"}},
  };
}

class BuildCmd : public ::testing::TestWithParam<CmdCase> {};

TEST_P(BuildCmd, ArgumentListIsExact) {
  const CmdCase& c = GetParam();
  ConvertSettings s = settings();
  s.audio = c.audio;
  EXPECT_EQ(
      _build_cmd(s, c.src, c.dst, c.codec, c.alpha, &c.ov, c.keep_audio, c.src_duration, c.as_key, c.facts),
      c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildCmd, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The same commands on real inputs of each kind: every one this ffmpeg has the encoder for runs to
// the end; the others fail with the encoder's own words.
class BuildCmdRuns : public ::testing::TestWithParam<CmdCase> {};

// An input like the case's source: a clip with audio (a WebM with alpha in the codec its decoder
// reads), a still (with alpha for PNG) or a tone.
std::filesystem::path real_input(const testing::TempFolder& tmp, const std::filesystem::path& like, bool big,
                                 const std::string& seconds, const std::string& decoder = "") {
  const std::string ext = like.extension().string();
  const std::filesystem::path p = tmp / ("in" + ext);
  const std::string size = big ? "1920x1080" : "64x64";
  std::string lower = ext;
  for (char& ch : lower)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == ".png" || lower == ".jpg") {
    testing::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=s=" + size + ",format=rgba", "-frames:v", "1", p.string()});
  } else if (lower == ".mp3" || lower == ".wav" || lower == ".flac") {
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=" + seconds, p.string()});
  } else if (lower == ".webm") {
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=" + seconds + ",format=yuva420p",
                     "-f", "lavfi", "-i", "sine=d=" + seconds, "-c:v",
                     decoder == "libvpx" ? "libvpx" : "libvpx-vp9", "-auto-alt-ref", "0", "-c:a", "libopus",
                     p.string()});
  } else {
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=" + (big ? "0.12" : seconds), "-f",
                     "lavfi", "-i", "sine=d=" + seconds, "-c:v", "mjpeg", "-c:a", "aac", p.string()});
  }
  return p;
}

TEST_P(BuildCmdRuns, RunsOnFfmpeg) {
  const CmdCase& c = GetParam();
  testing::TempFolder tmp;
  ConvertSettings s = settings();
  s.ffmpeg_path = "ffmpeg";
  s.audio = c.audio;
  const bool big = c.ov.crop.has_value() && (*c.ov.crop)[0] > 64;
  // Long enough for the trims of the case to leave something.
  const bool trimmed = c.ov.trim_start || c.ov.trim_end;
  const std::filesystem::path src =
      real_input(tmp, c.src, big, trimmed ? "16" : "0.5", c.facts.video_decoder.value_or(""));
  const std::filesystem::path dst = tmp / std::filesystem::path(c.dst).filename();
  // The real input's picture runs at 25 frames a second and its sound is AAC.
  SourceFacts facts = c.facts;
  if (facts.frame_rate) facts.frame_rate = 25.0;
  if (facts.audio_codec) facts.audio_codec = "aac";
  EncoderCommand cmd =
      _build_cmd(s, src, dst, c.codec, c.alpha, &c.ov, c.keep_audio, c.src_duration, c.as_key, facts);
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  const platform::ProcessResult r = testing::run(cmd);
  if (c.codec == "dxv" || c.codec == "hevc_amf") {
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err_tail.find("Unknown encoder '" + c.codec + "'"), std::string::npos) << r.err_tail;
    return;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
  EXPECT_TRUE(std::filesystem::exists(dst));
  const auto v = testing::stream_info(dst, "v");
  const auto a = testing::stream_info(dst, "a");
  if (c.codec == "wav") {
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(a.empty());
  } else {
    ASSERT_FALSE(v.empty());
    // "-an", or a graph whose video output alone is mapped, leaves no audio stream.
    const bool no_audio = std::find(cmd.begin(), cmd.end(), "-an") != cmd.end() ||
                          std::find(cmd.begin(), cmd.end(), "[v]") != cmd.end();
    EXPECT_EQ(a.empty(), no_audio);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildCmdRuns, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// "Keep original" copies the source's audio only into a container that holds its codec; elsewhere
// the container's own audio encoder takes over, so the route succeeds (and never hangs).
TEST(BuildCmdAudio, KeptAudioFitsTheContainer) {
  struct Case {
    std::string src_audio, codec, want_audio, ext = "";  // ext: the codec's own container when empty
  };
  const Case cases[] = {
      {"pcm_s16le", "libsvtav1", "aac"},            // PCM .mov to AV1 in MP4
      {"pcm_s16le", "libx264", "aac"},              // PCM into MP4
      {"aac", "libvpx-vp9", "opus"},                // AAC into WebM
      {"aac", "libx264", "aac"},                    // copied
      {"pcm_s16le", "hap", "pcm_s16le"},            // copied into MOV
      {"opus", "prores4444", "pcm_s16le", ".mov"},  // Opus has no place in MOV
      {"flac", "ffv1", "flac"},                     // Matroska holds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src_audio + " -> " + c.codec);
    testing::TempFolder tmp;
    const std::filesystem::path src = tmp / "src.mkv";
    const std::string enc = c.src_audio == "opus" ? "libopus" : c.src_audio;
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4", "-f", "lavfi", "-i",
                     "sine=r=48000:d=0.4", "-c:v", "ffv1", "-c:a", enc, src.string()});
    ASSERT_EQ(testing::stream_info(src, "a").at("codec_name"), c.src_audio);
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    s.ffprobe_path = "ffprobe";
    const std::filesystem::path dst = tmp / ("out" + (c.ext.empty() ? _codec_container(c.codec) : c.ext));
    Argv cmd = _build_cmd(s, src, dst, c.codec, false);
    cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
    const platform::ProcessResult r = testing::run(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err_tail;
    EXPECT_EQ(testing::stream_info(dst, "a").at("codec_name"), c.want_audio);
    EXPECT_FALSE(testing::stream_info(dst, "v").empty());
  }
  EXPECT_TRUE(_container_holds_audio(".mov", ""));
}

// The length of real outputs, by ffprobe: a still is a one-second clip; a trim with a speed change
// ends at the out-point.
TEST(BuildCmdRunsLength, StillsAndTrimsWithSpeed) {
  testing::TempFolder tmp;
  const std::filesystem::path still = tmp / "logo.png", clip = tmp / "clip.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64,format=rgba", "-frames:v", "1", still.string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=4", "-c:v", "ffv1", clip.string()});
  struct Case {
    std::string name;
    std::filesystem::path src;
    std::string codec;
    bool alpha;
    FileOverrides ov;
    double seconds;  // the output's length
  };
  const Case cases[] = {
      {"still with alpha", still, "hap", true, {}, 1.0},
      {"still at 30", still, "libx264", false, ov_of([](FileOverrides& o) { o.fps = "30"; }), 1.0},
      // 1 s to 3 s of the source at double speed: 1 s of output.
      {"trim and speed 2", clip, "libx264", false,
       ov_of([](FileOverrides& o) { o.trim_start = "1", o.trim_end = "3", o.speed = 2.0; }), 1.0},
      {"out-point and speed 0.5", clip, "ffv1", false,
       ov_of([](FileOverrides& o) { o.trim_end = "1", o.speed = 0.5; }), 2.0},
      {"trim alone", clip, "ffv1", false,
       ov_of([](FileOverrides& o) { o.trim_start = "1", o.trim_end = "2"; }), 1.0},
      // An in point before the start is none: the first second, not 5 s of a held frame and 1 s.
      {"in point before the start", clip, "ffv1", false,
       ov_of([](FileOverrides& o) { o.trim_start = "-5", o.trim_end = "1"; }), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    const std::filesystem::path dst = tmp / ("out" + _codec_container(c.codec));
    Argv cmd = _build_cmd(s, c.src, dst, c.codec, c.alpha, &c.ov);
    cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
    const platform::ProcessResult r = testing::run(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err_tail;
    const platform::ProcessResult d = testing::run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", dst.string()});
    EXPECT_NEAR(std::stod(d.out), c.seconds, 0.1);
    if (c.src == still)
      EXPECT_EQ(testing::stream_info(dst, "v").at("nb_read_frames"), c.ov.fps.value_or("25"));
  }
}

// Out points past a two-second clip, with its length known to the command or not, and past the
// longest time ffmpeg takes: each output holds the clip's 50 frames, as ffprobe counts them; one
// inside the clip holds its part.
TEST(BuildCmdRunsLength, AnOutPointPastTheClipConvertsToItsEnd) {
  testing::TempFolder tmp;
  const std::filesystem::path clip = tmp / "clip.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=2", "-c:v", "ffv1", clip.string()});
  struct Case {
    std::string end;
    double src_duration;
    std::string frames;
  };
  const Case cases[] = {{"1e13", 2.0, "50"},   {"1e13", 0.0, "50"}, {"9223372036854", 0.0, "50"},
                        {"99999", 2.0, "50"},  {"5", 2.0, "50"},    {"9e11", 0.0, "50"},
                        {"00:00:02:01", 2.0, "50"}, {"1.2", 2.0, "30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end + " on a clip of " + std::to_string(c.src_duration) + " s");
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    FileOverrides ov;
    ov.trim_end = c.end;
    ov._fps_hint = 25.0;
    const std::filesystem::path dst = tmp / "out.mov";
    Argv cmd = _build_cmd(s, clip, dst, "hap", false, &ov, false, c.src_duration);
    cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
    const platform::ProcessResult r = testing::run(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err_tail;
    EXPECT_EQ(testing::stream_info(dst, "v").at("nb_read_frames"), c.frames);
  }
}

// A still's frames for its progress are the frames ffmpeg writes of its one second, by ffprobe, at
// rates that are not whole numbers and below one a second too.
TEST(BuildCmdRunsLength, AStillsFramesAreTheOnesTheEncoderWrites) {
  testing::TempFolder tmp;
  const std::filesystem::path still = tmp / "card.jpg";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=66x38", "-frames:v", "1", still.string()});
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  for (const char* fps : {"", "25", "29.97", "23.976", "12.5", "2.4", "1", "0.5", "60", "not a rate"}) {
    SCOPED_TRACE(std::string("rate '") + fps + "'");
    const FileOverrides ov = ov_of([&](FileOverrides& o) { o.fps = fps; });
    const std::filesystem::path dst = tmp / "out.mkv";
    Argv cmd = _build_cmd(s, still, dst, "ffv1", false, &ov);
    cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
    const platform::ProcessResult r = testing::run(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err_tail;
    EXPECT_EQ(testing::stream_info(dst, "v").at("nb_read_frames"), std::to_string(_still_frames(ov)));
  }
}

// Each encoder of a batch gets its share of the cores: the picture's decoder and the encoder are
// given the same count, on every route that makes pictures; a WAV has none to give it to. The
// commands run to the same frames as without.
TEST(BuildCmdRuns, TheThreadsGoToThePicturesDecoderAndTheEncoder) {
  testing::TempFolder tmp;
  const std::filesystem::path clip = testing::make_clip(tmp / "clip.mkv", 10);
  const std::filesystem::path still = tmp / "logo.png", tone = tmp / "tone.flac";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64,format=rgba", "-frames:v", "1", still.string()});
  testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=0.4", tone.string()});
  struct Case {
    std::filesystem::path src;
    std::string codec;
    bool alpha;
    bool decoder_threads;  // "-threads" before the picture's input
    bool encoder_threads;  // and before the output
  };
  const Case cases[] = {{clip, "prores4444", false, true, true},
                        {still, "prores4444", true, true, true},
                        {still, "libx264", false, true, true},
                        {tone, "prores4444", false, false, true},
                        {clip, "wav", false, false, false}};
  const Argv threads = {"-threads", "3"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src.filename().string() + " to " + c.codec);
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    s.ffprobe_path = "ffprobe";
    const std::filesystem::path dst = tmp / ("out" + _codec_container(c.codec));
    // The tone's length as its record gives it: the picture made for it lasts as long.
    const double length = c.src == tone ? 0.4 : 0.0;
    const Argv own = _build_cmd(s, c.src, dst, c.codec, c.alpha, nullptr, std::nullopt, length);
    EXPECT_EQ(std::find(own.begin(), own.end(), "-threads"), own.end()) << "no count of its own";
    s.encoder_threads = 3;
    const Argv cmd = _build_cmd(s, c.src, dst, c.codec, c.alpha, nullptr, std::nullopt, length);
    const auto input = std::find(cmd.begin(), cmd.end(), std::filesystem::absolute(c.src).string());
    ASSERT_NE(input, cmd.end());
    // The decoder's count stands among the options of the picture's input, before its "-i".
    const auto first = std::search(cmd.begin(), cmd.end(), threads.begin(), threads.end());
    EXPECT_EQ(first < input - 1 && std::find(first, input, "-i") == input - 1, c.decoder_threads);
    EXPECT_EQ(std::equal(threads.begin(), threads.end(), cmd.end() - 3), c.encoder_threads);
    const long long count = std::count(cmd.begin(), cmd.end(), "-threads");
    EXPECT_EQ(count, c.decoder_threads + c.encoder_threads);
    const test::RealEncode with = test::encode_for_real(cmd);
    ASSERT_EQ(with.result.exit_code, 0) << with.result.err_tail;
    const test::VideoView shares = test::probe_video(dst);
    ASSERT_EQ(test::encode_for_real(own).result.exit_code, 0);
    EXPECT_EQ(shares.frames, test::probe_video(dst).frames);
  }
}

// A trim given in frames of a 30 fps clip, saved in the output record and read back as a rescan
// reads it, cuts the frames it names: the rate its frames count at comes back with it.
TEST(BuildCmdRunsLength, FrameTrimKeepsItsRateThroughTheOutputRecord) {
  testing::TempFolder tmp;
  const std::filesystem::path clip = tmp / "clip.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=30:d=1", "-c:v", "ffv1", clip.string()});
  auto f = std::make_shared<FileInfo>();
  f->path = clip.string();
  f->rel_path = "clip.mkv";
  // Frames 6 to 21 at 30 per second: 15 frames (at 25 per second the same text would be 18).
  f->overrides.trim_start = "00:00:00:06";
  f->overrides.trim_end = "00:00:00:21";
  f->overrides._fps_hint = 30.0;
  ASSERT_TRUE(save_manifest(tmp.dir, {f}, {}));
  const OutputManifest stored = read_manifest(tmp.dir);
  ASSERT_EQ(stored.state, OutputManifest::State::ok);
  ASSERT_TRUE(stored.files.contains("clip.mkv"));
  const FileOverrides back = parse_entry(stored.files["clip.mkv"]).overrides;
  EXPECT_EQ(back._fps_hint, 30.0);

  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  const std::filesystem::path dst = tmp / "out.mkv";
  Argv cmd = _build_cmd(s, clip, dst, "ffv1", false, &back);
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  const platform::ProcessResult r = testing::run(cmd);
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
  EXPECT_EQ(testing::stream_info(dst, "v").at("nb_read_frames"), "15");

  // A record with no rate beside its trim (written by an older version) counts at the source's rate.
  FileOverrides older = back;
  older._fps_hint.reset();
  s.ffprobe_path = "ffprobe";
  EXPECT_EQ(_source_frame_rate(s, clip), 30.0);
  const std::filesystem::path dst2 = tmp / "older.mkv";
  Argv cmd2 = _build_cmd(s, clip, dst2, "ffv1", false, &older);
  cmd2.insert(cmd2.begin() + 1, {"-nostdin", "-v", "error"});
  const platform::ProcessResult r2 = testing::run(cmd2);
  ASSERT_EQ(r2.exit_code, 0) << r2.err_tail;
  EXPECT_EQ(testing::stream_info(dst2, "v").at("nb_read_frames"), "15");
  EXPECT_FALSE(_source_frame_rate(s, tmp / "missing.mkv"));
}

// A turn by an angle that is not a right angle grows the frame to any size; many encoders refuse
// some sizes (the texture encoders all but multiples of their block, the 4:2:0 ones odd sides). Each
// real output is checked by ffprobe against ffmpeg's own turned frame of the same block-rounded
// picture: the smallest size of the encoder's multiples that holds it (that very frame where the
// encoder takes any size), every source frame kept, the padding in the corners' own fill.
struct TurnCase {
  std::string name;
  int w, h;            // the source
  int crop_w, crop_h;  // 0: no crop
  std::string codec;
  bool alpha;
  std::string fill;
  long long block;  // the scale step's multiple, before the turn
  // The multiples of width and height the encoder gets after the turn; {0, 0}: `block` for both.
  std::pair<long long, long long> turned = {0, 0};
  std::string pix_fmt = "";  // the source's; "": yuv420p, or yuv444p under an odd crop
  bool key = false;          // the key matte instead of the picture
  std::vector<double> angles = {12.5, 30.0, 45.0, 60.0, 135.0};
};

void PrintTo(const TurnCase& c, std::ostream* os) {
  *os << c.name;
}

class BuildCmdRunsRotation : public ::testing::TestWithParam<TurnCase> {};

TEST_P(BuildCmdRunsRotation, FreeTurnsKeepTheEncodersBlock) {
  const TurnCase& c = GetParam();
  testing::TempFolder tmp;
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  s.ffprobe_path = "ffprobe";
  const auto up = [](long long v, long long b) { return (v + b - 1) / b * b; };
  const long long bw = c.turned.first ? c.turned.first : c.block;
  const long long bh = c.turned.second ? c.turned.second : c.block;
  // ffmpeg crops a 4:2:0 picture to even sizes, so an odd crop is made on a 4:4:4 source.
  const std::string pix_fmt = !c.pix_fmt.empty() ? c.pix_fmt : c.crop_w ? "yuv444p" : "yuv420p";
  const std::filesystem::path src = tmp / "src.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "testsrc2=s=" + std::to_string(c.w) + "x" + std::to_string(c.h) + ":r=25:d=0.2",
                   "-pix_fmt", pix_fmt, "-c:v", "ffv1", src.string()});
  const long long src_frames = test::probe_video(src).frames;
  ASSERT_EQ(src_frames, 5);
  const long long aw = up(c.crop_w ? c.crop_w : c.w, c.block), ah = up(c.crop_w ? c.crop_h : c.h, c.block);
  for (const double angle : c.angles) {
    SCOPED_TRACE(c.name + " at " + std::to_string(angle));
    // ffmpeg's own turned frame of the rounded picture.
    const std::string r = "PI*" + std::to_string(angle) + "/180";
    const std::string size = std::to_string(aw) + "x" + std::to_string(ah);
    const std::filesystem::path ref = tmp / ("ref_" + std::to_string(angle) + ".mkv");
    testing::ffmpeg({"-f", "lavfi", "-i", "color=s=" + size + ":d=0.04", "-vf",
                     "rotate=" + r + ":ow=rotw(" + r + "):oh=roth(" + r + ")", "-c:v", "ffv1", ref.string()});
    const test::VideoView turned = test::probe_video(ref);
    ASSERT_GT(turned.width, 0);

    FileOverrides ov;
    ov.rotate = angle;
    if (!c.fill.empty()) ov.rotate_fill = c.fill;
    if (c.crop_w) ov.crop = std::array<long long, 4>{c.crop_w, c.crop_h, 3, 5};
    const std::string codec = _effective_codec(c.codec, c.alpha);
    const std::filesystem::path dst = tmp / ("out" + _codec_container(codec));
    std::filesystem::remove(dst);
    const Argv cmd = c.key ? _build_cmd(s, src, dst, codec, false, &ov, false, 0.2, true)
                           : _build_cmd(s, src, dst, codec, c.alpha, &ov);
    const test::RealEncode e = test::encode_for_real(cmd);
    ASSERT_EQ(e.result.exit_code, 0) << e.result.err_tail;
    if (e.stand_in) EXPECT_EQ(c.codec, "dxv") << "only DXV may be missing from this ffmpeg";
    const test::VideoView v = test::probe_video(e.out);
    EXPECT_EQ(v.width, up(turned.width, bw));
    EXPECT_EQ(v.height, up(turned.height, bh));
    EXPECT_EQ(v.width % bw, 0);
    EXPECT_EQ(v.height % bh, 0);
    EXPECT_EQ(v.frames, src_frames);
    // The last pixel lies in the padding whenever the turned frame was not a block multiple, and in
    // a corner of the fill otherwise: transparent where the output keeps alpha, else black (for a
    // matte: the transparent corners are black). Lossy encoders come close to black, and a grey
    // frame keeps video black's level of 16.
    const std::string px = test::first_frame_rgba(e.out);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(v.width * v.height * 4));
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(px[px.size() - 4 + i]); };
    const bool keeps_alpha = v.pix_fmt == "rgba" || v.pix_fmt == "bgra" || v.pix_fmt == "argb" ||
                             v.pix_fmt == "gbrap" || v.pix_fmt.starts_with("yuva");
    const int near =
        codec.starts_with("lib") || codec == "mpeg4" || codec == "mjpeg" || pix_fmt == "gray" ? 24 : 8;
    if (keeps_alpha && (c.alpha || c.fill == "alpha") && !c.key) {
      EXPECT_LE(at(3), near) << v.pix_fmt;
    } else {
      EXPECT_LE(std::max({at(0), at(1), at(2)}), near) << v.pix_fmt;
      EXPECT_GE(at(3), 255 - near) << v.pix_fmt;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, BuildCmdRunsRotation,
    ::testing::Values(TurnCase{"hap", 64, 48, 0, 0, "hap", false, "", 4},
                      TurnCase{"hap_fill_alpha", 64, 48, 0, 0, "hap", false, "alpha", 4},
                      TurnCase{"hap_alpha", 64, 48, 0, 0, "hap", true, "", 4},
                      TurnCase{"hap_q", 64, 48, 0, 0, "hap_q", false, "", 8},
                      TurnCase{"hap_q_with_alpha_is_hap_alpha", 64, 48, 0, 0, "hap_q", true, "alpha", 4},
                      TurnCase{"hap_of_50x30", 50, 30, 0, 0, "hap", false, "", 4},
                      TurnCase{"hap_q_of_an_odd_crop", 64, 48, 45, 37, "hap_q", false, "", 8},
                      TurnCase{"hap_alpha_of_an_odd_crop", 64, 48, 45, 37, "hap", true, "alpha", 4},
                      TurnCase{"dxv", 50, 30, 0, 0, "dxv", false, "", 4},
                      TurnCase{"dxv_fill_alpha", 50, 30, 0, 0, "dxv", false, "alpha", 4}),
    [](const auto& info) { return info.param.name; });

// The encoders that refuse some sizes of a freely turned frame, padded out to what they take.
INSTANTIATE_TEST_SUITE_P(
    PaddedCodecs, BuildCmdRunsRotation,
    ::testing::Values(
        TurnCase{"x264", 64, 48, 0, 0, "libx264", false, "", 4, {2, 2}},
        TurnCase{"x264_fill_alpha", 64, 48, 0, 0, "libx264", false, "alpha", 4, {2, 2}},
        TurnCase{"x264_alpha", 64, 48, 0, 0, "libx264", true, "", 4, {2, 2}},
        TurnCase{"x264_of_an_odd_crop", 64, 48, 45, 37, "libx264", false, "", 4, {2, 2}},
        TurnCase{"x264_of_50x30", 50, 30, 0, 0, "libx264", false, "", 4, {2, 2}},
        TurnCase{"x265", 64, 48, 0, 0, "libx265", false, "", 4, {2, 2}},
        // SVT-AV1 takes no side under 64.
        TurnCase{"svtav1", 64, 64, 0, 0, "libsvtav1", false, "", 4, {2, 2}},
        TurnCase{"xvid", 64, 48, 0, 0, "libxvid", false, "", 4, {2, 2}},
        TurnCase{"utvideo_of_420", 64, 48, 0, 0, "utvideo", false, "", 4, {2, 2}},
        TurnCase{"utvideo_of_444_fill_alpha", 64, 48, 0, 0, "utvideo", false, "alpha", 4, {2, 2}, "yuv444p"},
        TurnCase{"prores", 64, 48, 0, 0, "prores", false, "", 4, {2, 1}},
        TurnCase{"prores_alpha", 64, 48, 0, 0, "prores", true, "", 4, {2, 1}},
        TurnCase{"qtrle", 64, 48, 0, 0, "qtrle", false, "", 4, {4, 1}},
        TurnCase{"qtrle_of_grey", 64, 48, 0, 0, "qtrle", false, "", 4, {4, 1}, "gray"},
        TurnCase{"qtrle_key", 64, 48, 0, 0, "qtrle", false, "alpha", 4, {4, 1}, "", true},
        TurnCase{"x264_key", 64, 48, 0, 0, "libx264", false, "alpha", 4, {2, 2}, "", true}),
    [](const auto& info) { return info.param.name; });

const std::vector<double> ANY_SIZE_ANGLES = {12.5, 30.0};

// The encoders that take any size get the turned frame as it is: odd sides (73x61 at 12.5 degrees)
// and an odd width beside an even height (79x74 at 30 degrees).
INSTANTIATE_TEST_SUITE_P(
    AnySizeCodecs, BuildCmdRunsRotation,
    ::testing::Values(
        TurnCase{"vp9", 64, 48, 0, 0, "libvpx-vp9", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"vp8", 64, 48, 0, 0, "libvpx", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"aom_av1", 64, 48, 0, 0, "libaom-av1", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"mpeg4", 64, 48, 0, 0, "mpeg4", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"prores_ks", 64, 48, 0, 0, "prores_ks", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{
            "prores_ks_alpha", 64, 48, 0, 0, "prores_ks", true, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{
            "prores4444_alpha", 64, 48, 0, 0, "prores4444", true, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"dnxhr_hq", 320, 160, 0, 0, "dnxhd", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{
            "ffv1_fill_alpha", 64, 48, 0, 0, "ffv1", false, "alpha", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"huffyuv", 64, 48, 0, 0, "huffyuv", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"mjpeg", 64, 48, 0, 0, "mjpeg", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{
            "png_fill_alpha", 64, 48, 0, 0, "png", false, "alpha", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"apng", 64, 48, 0, 0, "apng", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES},
        TurnCase{"gif", 64, 48, 0, 0, "gif", false, "", 4, {1, 1}, "", false, ANY_SIZE_ANGLES}),
    [](const auto& info) { return info.param.name; });

// The record of `src` as the intake makes it: the real probe's values.
FileInfo probed(const std::filesystem::path& src) {
  FileInfo f;
  f.path = src.string();
  apply_probe(f, detect_alpha_and_codec(std::string("ffprobe"), src));
  return f;
}

// A command built from the intake's record starts nothing of its own: no ffprobe for the audio
// copy or the rate; without the record's values it asks ffprobe where the command needs them.
TEST(BuildCmdFromRecord, RunsNoProbeOfItsOwn) {
  testing::TempFolder tmp;
  const std::filesystem::path src = tmp / "src.mkv";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=50:d=0.2", "-f", "lavfi", "-i", "sine=d=0.2", "-c:v",
                   "ffv1", "-c:a", "pcm_s16le", src.string()});
  const FileInfo rec = probed(src);
  ASSERT_EQ(rec.audio_codec, std::optional<std::string>("pcm_s16le"));
  ASSERT_EQ(rec.frame_rate, std::optional(50.0));
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  s.ffprobe_path = "ffprobe";
  FileOverrides speed;
  speed.speed = 2.0;
  struct Case {
    const FileOverrides* ov;
    bool with_record;
    int probes;
  };
  // Without the record: the picture's decoder and pixels, then the sound's codec for the copy or the
  // rate for the retimed frames.
  const Case cases[] = {{nullptr, true, 0}, {&speed, true, 0}, {nullptr, false, 2}, {&speed, false, 2}};
  for (const Case& c : cases) {
    int runs = 0;
    platform::testing::ScopedProcessRunner count([&](const platform::ProcessSpec&) {
      ++runs;
      platform::ProcessResult r;
      r.started = true;
      r.out = "pcm_s16le\n";
      return r;
    });
    const Argv cmd = _build_cmd(s, src, tmp / "o.mov", "hap", false, c.ov, std::nullopt, rec.duration, false,
                                c.with_record ? source_facts(rec) : SourceFacts{});
    EXPECT_EQ(runs, c.probes) << c.with_record << " " << (c.ov != nullptr);
    if (c.with_record && c.ov)
      EXPECT_NE(std::find(cmd.begin(), cmd.end(), "settb=AVTB,setpts=0.500000*PTS,fps=50.0:round=up," + S4), cmd.end());
  }
}

// A still whose record names no pixel format (the pixel map's drawn picture, a record of an older
// version) is read from its header, which starts no process and alone names a grey still's
// transparent level: a palette is widened to RGBA, a 2-bit grey's level keyed out.
TEST(BuildCmdFromRecord, AStillsPixelsAreReadFromItsHeader) {
  testing::TempFolder tmp;
  const std::filesystem::path palette = tmp / "palette.png", grey = tmp / "grey.png";
  test::write_palette_png(palette, 16, 8, true);
  test::StillKind grey2;
  grey2.colour_type = 0;
  grey2.depth = 2;
  grey2.transparent = true;
  ASSERT_TRUE(test::make_still(grey, grey2));
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  s.ffprobe_path = "ffprobe";
  int runs = 0;
  platform::testing::ScopedProcessRunner count([&](const platform::ProcessSpec&) {
    ++runs;
    return platform::ProcessResult{};
  });
  SourceFacts facts;
  facts.audio_codec = "";
  facts.rgb = true;
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {palette, "format=rgba," + S4 + "," + BT709},
      {grey, "format=rgba,colorkey=color=0xaaaaaa:similarity=0.01," + S4 + "," + BT709}};
  for (const auto& [src, graph] : cases) {
    const Argv cmd = _build_cmd(s, src, tmp / "o.mov", "prores_ks", true, nullptr, false, 0.0, false, facts);
    const auto vf = std::find(cmd.begin(), cmd.end(), "-vf");
    ASSERT_NE(vf, cmd.end());
    EXPECT_EQ(*(vf + 1), graph);
  }
  EXPECT_EQ(runs, 0);
}

// An RGB picture into an encoder of the codec picker gets the BT.709 matrix when the encoder takes
// nothing but YUV, as ffmpeg lists what it takes; an encoder that takes RGB gets the pixels as they
// are. Each encoder is asked once.
TEST(BuildCmdRgb, EncodersThePickerOffersAreAskedWhatTheyTake) {
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  s.ffprobe_path = "ffprobe";
  SourceFacts rgb;
  rgb.rgb = true;
  rgb.audio_codec = "";
  rgb.video_decoder = "";
  const std::pair<const char*, bool> cases[] = {
      {"mpeg2video", true}, {"vc2", true},         {"v210", true},         {"libtheora", true},
      {"cfhd", false},      {"libx264rgb", false}, {"libopenjpeg", false}, {"no_such_encoder", false}};
  for (const auto& [encoder, yuv] : cases) {
    SCOPED_TRACE(encoder);
    EXPECT_EQ(_writes_yuv(encoder), std::nullopt);
    EXPECT_EQ(_encoder_takes_yuv_only("ffmpeg", encoder), yuv);
    const Argv cmd = _build_cmd(s, "/m/v.mkv", "/m/o.mov", encoder, false, nullptr, false, 0.0, false, rgb);
    const auto vf = std::find(cmd.begin(), cmd.end(), "-vf");
    ASSERT_NE(vf, cmd.end());
    EXPECT_EQ((vf + 1)->ends_with(BT709), yuv) << *(vf + 1);
  }
  // The converter's own codecs are known without asking.
  EXPECT_EQ(_writes_yuv("libx264"), std::optional(true));
  EXPECT_EQ(_writes_yuv("png"), std::optional(false));
  EXPECT_EQ(_writes_yuv("mjpeg"), std::optional(false));
  // One question per encoder: what ffmpeg answered is kept.
  int runs = 0;
  platform::testing::ScopedProcessRunner count([&](const platform::ProcessSpec& spec) {
    ++runs;
    platform::ProcessResult r;
    r.started = true;
    if (spec.argv.back() == "encoder=a_yuv_one")
      r.out = "Encoder x:\n    Supported pixel formats: yuv420p nv12\n";
    if (spec.argv.back() == "encoder=an_rgb_one") r.out = "    Supported pixel formats: yuv444p gbrp\n";
    return r;
  });
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(_encoder_takes_yuv_only("F", "a_yuv_one"));
    EXPECT_FALSE(_encoder_takes_yuv_only("F", "an_rgb_one"));
    EXPECT_FALSE(_encoder_takes_yuv_only("F", "mpeg2video"));  // asked of another ffmpeg, which says nothing
  }
  EXPECT_EQ(runs, 3);
}

struct FramingCase {
  std::string name;
  int rate;                          // the source's frames per second
  double seconds;                    // its length
  std::vector<std::string> encoder;  // how the source is written
  FileOverrides ov;
  std::string codec;
  long long frames;    // the output's frames, decoded
  double rate_out;     // the output's rate: its last frame starts at (frames - 1) / rate_out
};

// The last video frame's start in seconds and the frame count, from framemd5 (its "#tb" line and
// its rows' time stamps).
std::pair<double, long long> last_frame_time(const std::filesystem::path& file) {
  const platform::ProcessResult r = testing::run(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
  double num = 0, den = 1, last = -1;
  long long count = 0;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    if (l.starts_with("#tb 0:")) {
      const std::size_t slash = l.find('/');
      num = std::stod(l.substr(6, slash - 6));
      den = std::stod(l.substr(slash + 1));
    } else if (!l.empty() && l[0] != '#') {
      // "stream, dts, pts, duration, size, md5"
      std::istringstream row(l);
      std::string stream, dts, pts;
      std::getline(row, stream, ',');
      std::getline(row, dts, ',');
      std::getline(row, pts, ',');
      last = std::stod(pts) * num / den;
      ++count;
    }
  }
  return {last, count};
}

// Speed and frame-rate changes give the frames the new timing asks for, from the first frame on:
// counted by decoding, the last frame where the output's rate puts it, the sound as long as the picture.
TEST(BuildCmdRunsFraming, SpeedAndRateChangesAreFrameExact) {
  using O = FileOverrides;
  const std::vector<std::string> gop10 = {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"};
  const std::vector<FramingCase> cases = {
      {"speed 4 of 32 frames", 25, 1.28, {"-c:v", "ffv1"}, ov_of([](O& o) { o.speed = 4.0; }), "hap", 8, 25},
      // In at 0.44 s (between key frames), out at 1.24 s: 20 frames at double speed.
      {"trim between key frames and speed 2", 25, 2.0, gop10,
       ov_of([](O& o) { o.trim_start = "0.44", o.trim_end = "1.24", o.speed = 2.0; }), "ffv1", 10, 25},
      {"12.5 from 25", 25, 1.2, {"-c:v", "ffv1"}, ov_of([](O& o) { o.fps = "12.5"; }), "libx264", 15, 12.5},
      {"50p to 25", 50, 1.0, {"-c:v", "ffv1"}, ov_of([](O& o) { o.fps = "25"; }), "hap", 25, 25},
      {"50p at half speed", 50, 0.5, gop10, ov_of([](O& o) { o.speed = 0.5; }), "prores_ks", 50, 50},
      {"50p trimmed between key frames to 25 at speed 2", 50, 2.0, gop10,
       ov_of([](O& o) { o.trim_start = "0.46", o.trim_end = "1.46", o.speed = 2.0, o.fps = "25"; }), "hap", 13,
       25},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    const std::filesystem::path src = tmp / "src.mkv";
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=s=64x64:r=" + std::to_string(c.rate) + ":d=" + std::to_string(c.seconds),
                                     "-f", "lavfi", "-i", "sine=r=48000:d=" + std::to_string(c.seconds)};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.insert(args.end(), {"-c:a", "pcm_s16le", src.string()});
    testing::ffmpeg(args);
    const FileInfo rec = probed(src);
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    s.ffprobe_path = "ffprobe";
    const std::filesystem::path dst = tmp / ("out" + _codec_container(c.codec));
    Argv cmd = _build_cmd(s, src, dst, c.codec, false, &c.ov, std::nullopt, rec.duration, false, source_facts(rec));
    cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
    const platform::ProcessResult r = testing::run(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err_tail;
    EXPECT_EQ(testing::stream_info(dst, "v").at("nb_read_frames"), std::to_string(c.frames));
    const auto [last, count] = last_frame_time(dst);
    EXPECT_EQ(count, c.frames);
    EXPECT_NEAR(last, static_cast<double>(c.frames - 1) / c.rate_out, 1e-6);
    // The sound ends with the picture's last frame (within one frame of the output).
    const platform::ProcessResult a = testing::run({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                                    "-show_entries", "stream=duration", "-of", "csv=p=0",
                                                    dst.string()});
    if (!text::strip(a.out).empty() && text::strip(a.out) != "N/A")
      EXPECT_NEAR(std::stod(a.out), static_cast<double>(c.frames) / c.rate_out, 1.0 / c.rate_out + 1e-3);
  }
}

// Sound that is encoded again gets what its encoder takes: 5.1 from AC-3 into Opus, QuickTime's
// ADPCM (which Matroska cannot name) into PCM, and a picture for an audio source that the encoder
// opens with. Each through a real encode of a record made by the real probe.
TEST(BuildCmdRunsAudio, ReencodedAudioFitsItsEncoder) {
  struct Case {
    std::string name, src_name;
    std::vector<std::string> make;  // the source's ffmpeg arguments after the inputs
    bool with_picture;
    std::string codec, want_audio;
    std::string want_layout;  // "" for any
    std::string want_size;    // "" for the source's own
  };
  const Case cases[] = {
      {"ac3 5.1 into webm", "surround.mkv",
       {"-af", "pan=5.1(side)|FL=c0|FR=c0|FC=c0|LFE=c0|SL=c0|SR=c0", "-c:v", "ffv1", "-c:a", "ac3"}, true,
       "libvpx-vp9", "opus", "5.1", ""},
      {"ac3 5.1 into webm at speed", "surround.mkv",
       {"-af", "pan=5.1(side)|FL=c0|FR=c0|FC=c0|LFE=c0|SL=c0|SR=c0", "-c:v", "ffv1", "-c:a", "ac3"}, true,
       "libvpx-vp9", "opus", "5.1", ""},
      {"quicktime adpcm into mkv", "adpcm.mov", {"-c:v", "mjpeg", "-c:a", "adpcm_ima_qt", "-ac", "1"}, true, "ffv1",
       "pcm_s16le", "", ""},
      {"ms adpcm into mkv is copied", "adpcm.avi", {"-c:v", "mjpeg", "-c:a", "adpcm_ms"}, true, "ffv1", "adpcm_ms",
       "", ""},
      {"wav into av1", "tone.wav", {}, false, "libsvtav1", "aac", "", "64x64"},
      {"flac into dnxhr", "tone.flac", {}, false, "dnxhd", "pcm_s16le", "", "256x120"},
      {"5.1 wav into webm", "surround.wav", {"-af", "pan=5.1(side)|FL=c0|FR=c0|FC=c0|LFE=c0|SL=c0|SR=c0"}, false,
       "libvpx-vp9", "opus", "5.1", "16x16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder tmp;
    const std::filesystem::path src = tmp / c.src_name;
    std::vector<std::string> args;
    if (c.with_picture) args = {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4"};
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=r=48000:d=0.4"});
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.push_back(src.string());
    testing::ffmpeg(args);
    const FileInfo rec = probed(src);
    ASSERT_TRUE(rec.audio_codec && !rec.audio_codec->empty());
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    s.ffprobe_path = "ffprobe";
    FileOverrides ov;
    if (c.name.ends_with("at speed")) ov.speed = 1.5;
    const std::filesystem::path dst = tmp / ("out" + _codec_container(c.codec));
    Argv cmd = _build_cmd(s, src, dst, c.codec, false, &ov, std::nullopt, rec.duration, false, source_facts(rec));
    cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
    const platform::ProcessResult r = testing::run(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err_tail;
    const platform::ProcessResult a = testing::run({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                                    "-show_entries", "stream=codec_name,channel_layout", "-of",
                                                    "csv=p=0", dst.string()});
    const std::string audio(text::strip(a.out));
    EXPECT_EQ(audio.substr(0, audio.find(',')), c.want_audio) << audio;
    if (!c.want_layout.empty()) EXPECT_EQ(audio.substr(audio.find(',') + 1), c.want_layout);
    const auto v = testing::stream_info(dst, "v");
    ASSERT_FALSE(v.empty());
    if (!c.want_size.empty()) EXPECT_EQ(v.at("width") + "x" + v.at("height"), c.want_size);
    EXPECT_NE(v.at("nb_read_frames"), "0");
  }
}

TEST(BuildCmdPaths, MediaPathsAreMadeAbsolute) {
  // A name that begins with "-" or looks like a protocol must stay a file.
  const Argv cmd = _build_cmd(settings(), "-i.mov", "concat:out.mov", "hap", false);
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(cmd[4], cwd + "/-i.mov");
  EXPECT_EQ(cmd.back(), cwd + "/concat:out.mov");
}

struct TimeCase {
  std::string in;
  std::optional<double> hint;
  std::string want;
};

TEST(ValidTime, Forms) {
  const TimeCase cases[] = {
      {"12.5", {}, "12.500000"},
      {"90", {}, "90.000000"},
      {" 1:30 ", {}, "90.000000"},
      {"00:01:30", {}, "90.000000"},
      {"01:02:03", {}, "3723.000000"},
      {"01:02:03:12", {}, "3723.480000"},
      {"01:02:03:12", 50.0, "3723.240000"},
      {"01:02:03:12", 0.0, "3723.480000"},
      {"00:00:01:12", 24.0, "1.500000"},
      {"1:30.5", {}, ""},
      {"1::30", {}, ""},
      {"-1:30", {}, ""},
      {"1:2:3:4:5", {}, ""},
      {"abc", {}, ""},
      {"12,5", {}, ""},
      {"0:75", {}, "75.000000"},
      {"00:00:01:30", 25.0, "2.200000"},
      {"-3", {}, ""},
      {" -0.5 ", {}, ""},
      {"-0", {}, "0.000000"},
      {"-1e-9", {}, ""},
      {"", {}, ""},
      {"0", {}, "0.000000"},
      {"nan", {}, ""},
  };
  for (const TimeCase& c : cases)
    EXPECT_EQ(_valid_time(c.in, c.hint), c.want) << c.in;
}

TEST(ValidNum, KeepsTypedTextOfFiniteNumbers) {
  const std::pair<std::string, std::string> cases[] = {
      {" 29.97 ", "29.97"}, {"30", "30"}, {"1e2", "1e2"}, {"0", "0"},        {"abc", ""}, {"", ""},
      {"nan", ""},          {"inf", ""},  {"1_000", ""},  {"30000/1001", ""}};
  for (const auto& [in, want] : cases)
    EXPECT_EQ(_valid_num(in), want) << in;
}

TEST(ScaleFilter, Modes) {
  ConvertSettings s = settings();
  EXPECT_EQ(_scale_filter(s, "libx264", false), S4);
  EXPECT_EQ(_scale_filter(s, "hap_q", false, "half"),
            "scale=ceil((iw/2)/8)*8:ceil((ih/2)/8)*8:flags=lanczos");
  EXPECT_EQ(_scale_filter(s, "dxv", true, "quarter"),
            "format=bgra,scale=ceil((iw/4)/4)*4:ceil((ih/4)/4)*4:flags=lanczos,format=bgra");
  EXPECT_EQ(_scale_filter(s, "hap", false, "custom", 3, 3), "scale=4:4:flags=lanczos");
  EXPECT_EQ(_scale_filter(s, "hap", false, "custom", 1921, 0), "scale=1920:4:flags=lanczos");
  EXPECT_EQ(_scale_filter(s, "hap", false, "custom", 1000, std::nullopt), "scale=1920:1080:flags=lanczos");
  EXPECT_EQ(_scale_filter(s, "hap", false, "bogus"), S4);
  s.scale = "custom";
  s.custom_w = "abc";
  EXPECT_EQ(_scale_filter(s, "hap", false), "scale=1920:1080:flags=lanczos");
  s.custom_w = " 640 ", s.custom_h = "0";
  EXPECT_EQ(_scale_filter(s, "hap", false), "scale=640:4:flags=lanczos");
  EXPECT_EQ(_scale_filter(s, "hap", false, "half"), "scale=ceil((iw/2)/4)*4:ceil((ih/2)/4)*4:flags=lanczos");
}

TEST(ScaleFilter, FfmpegRoundsSizesAsExpected) {
  // ffmpeg evaluates the expressions: a 66x38 input becomes 68x40 (multiples of 4) or 72x40 (of 8).
  testing::TempFolder tmp;
  const std::pair<std::string, std::string> cases[] = {
      {_scale_filter(settings(), "hap", false), "68x40"},
      {_scale_filter(settings(), "hap_q", false), "72x40"},
      {_scale_filter(settings(), "hap", true, "half"), "36x20"},
      {_scale_filter(settings(), "hap", false, "custom", 30, 21), "28x20"}};
  for (const auto& [vf, want] : cases) {
    const auto out = tmp / "s.mkv";
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=66x38:d=0.04", "-vf", vf, "-frames:v", "1", "-c:v",
                     "ffv1", out.string()});
    const auto info = testing::stream_info(out, "v");
    EXPECT_EQ(info.at("width") + "x" + info.at("height"), want) << vf;
  }
}

TEST(AtempoChain, Steps) {
  EXPECT_EQ(_atempo_chain(3.0), "atempo=2.0,atempo=1.500000");
  EXPECT_EQ(_atempo_chain(0.2), "atempo=0.5,atempo=0.5,atempo=0.800000");
  EXPECT_EQ(_atempo_chain(1.0), "");
  EXPECT_EQ(_atempo_chain(1.0000001), "");
  EXPECT_EQ(_atempo_chain(0.0), "");
  EXPECT_EQ(_atempo_chain(-2.0), "");
}

TEST(HapChunks, OverrideGlobalClamp) {
  ConvertSettings s = settings();
  FileOverrides ov;
  EXPECT_EQ(_hap_chunks(s, &ov), "1");
  s.hap_chunks = "8";
  EXPECT_EQ(_hap_chunks(s, &ov), "8");
  s.hap_chunks = "x";
  EXPECT_EQ(_hap_chunks(s, &ov), "1");
  s.hap_chunks = "200";
  EXPECT_EQ(_hap_chunks(s, nullptr), "64");
}

// A file's own count of 0 is no count of its own: the global count holds, as without one; the
// global text "0" is clamped to 1.
TEST(HapChunks, FileCountOfZeroFallsBackToTheGlobalCount) {
  struct Case {
    std::optional<long long> own;
    std::string global, want;
  };
  const Case cases[] = {{0, "8", "8"},       {std::nullopt, "8", "8"}, {0, "0", "1"},    {std::nullopt, "0", "1"},
                        {0, "", "1"},        {0, "200", "64"},         {4, "8", "4"},    {-3, "8", "1"},
                        {100, "8", "64"},    {0, "x", "1"}};
  for (const Case& c : cases) {
    ConvertSettings s = settings();
    s.hap_chunks = c.global;
    FileOverrides ov;
    ov.hap_chunks = c.own;
    EXPECT_EQ(_hap_chunks(s, &ov), c.want) << c.own.value_or(-99) << " / " << c.global;
  }
}

TEST(CodecVariants, ByAlpha) {
  EXPECT_EQ(_effective_codec("hap_q", true), "hap");
  EXPECT_EQ(_effective_codec("hap_q", false), "hap_q");
  EXPECT_EQ(_effective_codec("HAP_Q", true), "HAP_Q");
  EXPECT_EQ(_target_variant("hap_q", true), "hap_alpha");
  EXPECT_EQ(_target_variant("hap", true), "hap_alpha");
  EXPECT_EQ(_target_variant("hap", false), "hap");
  EXPECT_EQ(_target_variant("dxv", true), "dxv");
  EXPECT_EQ(_target_variant("notchlc", true), "notchlc");
}

TEST(EffectiveSettings, Alpha) {
  ConvertSettings s;
  FileInfo with;
  with.has_alpha = true;
  FileInfo without;
  FileOverrides ov;
  EXPECT_TRUE(_effective_alpha(s, with, ov));
  ov.alpha_force = "off";
  EXPECT_FALSE(_effective_alpha(s, with, ov));
  ov.alpha_force = "on";
  EXPECT_TRUE(_effective_alpha(s, without, ov));
  s.alpha_force = "on";
  ov.alpha_force = "auto";
  EXPECT_FALSE(_effective_alpha(s, without, ov));
  s.alpha_force = "off";
  ov.alpha_force = "yes";
  EXPECT_FALSE(_effective_alpha(s, with, ov));
  s.alpha_force = "auto";
  ov = {};
  ov.has_alpha = true;
  EXPECT_TRUE(_effective_alpha(s, without, ov));
}

TEST(EffectiveSettings, KeyMode) {
  ConvertSettings s;
  s.key_mode = "key";
  EXPECT_EQ(_effective_key_mode(s, nullptr), "key");
  FileOverrides ov;
  ov.key_mode = "off";
  s.key_mode = "both";
  EXPECT_EQ(_effective_key_mode(s, &ov), "off");
  ov.key_mode = "matte";
  EXPECT_EQ(_effective_key_mode(s, &ov), "both");
  s.key_mode = "odd";
  EXPECT_EQ(_effective_key_mode(s, &ov), "odd");
}

TEST(EffectiveSettings, Duration) {
  FileInfo info;
  info.duration = 60.0;
  struct Case {
    std::function<void(FileOverrides&)> set;
    double want;
  };
  const Case cases[] = {
      {[](FileOverrides&) {}, 60.0},
      {[](FileOverrides& o) { o.speed = 2.0; }, 30.0},
      {[](FileOverrides& o) { o.speed = 0.5; }, 120.0},
      {[](FileOverrides& o) { o.speed = 0.0; }, 60.0},
      {[](FileOverrides& o) { o.speed = -1.0; }, 60.0},
      {[](FileOverrides& o) { o.trim_start = "00:00:10", o.trim_end = "00:00:20"; }, 10.0},
      {[](FileOverrides& o) { o.trim_start = "00:00:10", o.trim_end = "00:00:20", o.speed = 2.0; }, 5.0},
      {[](FileOverrides& o) { o.trim_end = "0:30"; }, 30.0},
      {[](FileOverrides& o) { o.trim_start = "10"; }, 50.0},
      {[](FileOverrides& o) { o.trim_start = "70"; }, 60.0},
      // The command sets no limit when the out point is not after the in point, so the output runs
      // from the in point to the end.
      {[](FileOverrides& o) { o.trim_start = "00:00:10", o.trim_end = "00:00:05"; }, 50.0},
      {[](FileOverrides& o) { o.trim_start = "00:00:01:12", o.trim_end = "00:00:03:00", o._fps_hint = 24.0; },
       1.5},
      {[](FileOverrides& o) { o.trim_start = "1:30.5"; }, 60.0},
      // A negative time is no trim, as in the command ("-t 1", and "-ss 10" with no limit).
      {[](FileOverrides& o) { o.trim_start = "-5", o.trim_end = "1"; }, 1.0},
      {[](FileOverrides& o) { o.trim_start = "10", o.trim_end = "-1"; }, 50.0},
      // An out point past the clip's end is the end, as in the command.
      {[](FileOverrides& o) { o.trim_end = "99999"; }, 60.0},
      {[](FileOverrides& o) { o.trim_start = "10", o.trim_end = "1e13"; }, 50.0},
      {[](FileOverrides& o) { o.trim_end = "1e13", o.speed = 2.0; }, 30.0},
  };
  for (const Case& c : cases) {
    FileOverrides ov;
    c.set(ov);
    EXPECT_DOUBLE_EQ(_effective_duration(info, ov), c.want);
  }
  FileInfo none;
  FileOverrides end;
  end.trim_end = "0:30";
  EXPECT_DOUBLE_EQ(_effective_duration(none, end), 30.0);
  end.trim_end = "1e13";  // longer than ffmpeg's longest time: no out point, and no length known
  EXPECT_DOUBLE_EQ(_effective_duration(none, end), 0.0);
}

TEST(CopyReason, OrderOfReasons) {
  ConvertSettings s;
  FileInfo hap;
  hap.src_codec = "hap";
  hap.has_audio = true;
  FileOverrides ov;
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "");
  EXPECT_TRUE(_can_copy(s, hap, "hap", false, ov));
  s.copy_match = false;
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "copy option is off");
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov, false), "");
  s.copy_match = true;
  s.key_mode = "key";
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "key/matte is on");
  s.key_mode = "off";
  FileInfo alpha = hap;
  alpha.has_alpha = true;
  EXPECT_EQ(_copy_reason(s, alpha, "hap", false, ov), "source is hap_alpha but target is hap");
  EXPECT_EQ(_copy_reason(s, alpha, "hap_q", true, ov), "");
  FileInfo q = hap;
  q.src_codec = "hap_q";
  q.has_alpha = true;
  EXPECT_EQ(_copy_reason(s, q, "hap_q", true, ov), "source is hap_q but target is hap_alpha");
  FileInfo unknown;
  EXPECT_EQ(_copy_reason(s, unknown, "hap", false, ov), "source is unknown (not a copyable codec)");
  unknown.src_codec = "prores";
  EXPECT_EQ(_copy_reason(s, unknown, "hap", false, ov), "source is prores (not a copyable codec)");
  FileInfo dxv;
  dxv.src_codec = "dxv";
  EXPECT_EQ(_copy_reason(s, dxv, "dxv", true, ov), "");
  ov.trim_start = "1";
  ov.crop = {{0, 0, 0, 0}};
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "crop is set");
  ov = {};
  s.scale = "half";
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "scale is \"half\"");
  s.scale = "original";
  ov.scale_mode = "quarter";
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "scale is \"quarter\"");
  ov = {};
  s.audio = "strip";
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "audio is set to strip");
  ov.audio = "keep";
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "");
  ov.audio = "odd";
  EXPECT_EQ(_copy_reason(s, hap, "hap", false, ov), "audio is set to strip");
  FileInfo silent = hap;
  silent.has_audio = false;
  EXPECT_EQ(_copy_reason(s, silent, "hap", false, ov), "");
}

// A WAV whose header ffmpeg misreads (24 valid bits in 32-bit words, in an extensible header) is
// opened by the decoder of its samples' own width, given just before its input on the WAV route and
// on a picture's route, trimmed or not; "keep" keeps them 24-bit with no ffprobe to ask. A plain
// 24-bit WAV is opened as ffmpeg reads it.
TEST(BuildCmdSound, AWavFfmpegMisreadsIsOpenedByItsSamplesOwnWidth) {
  using O = FileOverrides;
  testing::TempFolder tmp;
  const platform::ProcessResult made = testing::run({"python3", "-c", R"(
import struct, sys
base = bytes.fromhex("000000001000800000aa00389b71")
def wav(path, fmt):
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 48) + bytes(48)
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
wav(sys.argv[1], struct.pack("<HHIIHH", 0xFFFE, 2, 48000, 384000, 8, 32) + struct.pack("<HHI", 22, 24, 3) + struct.pack("<H", 1) + base)
wav(sys.argv[2], struct.pack("<HHIIHH", 1, 2, 48000, 288000, 6, 24))
)",
                                                     (tmp / "in32.wav").string(), (tmp / "plain.wav").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err_tail;
  const std::string in32 = (tmp / "in32.wav").string(), plain = (tmp / "plain.wav").string();
  const std::string out = (tmp / "o.wav").string();
  ConvertSettings s = settings();  // no ffprobe: "keep" would fall back to 16 bits
  const FileOverrides keep = ov_of([](O& o) { o.wav_fmt = "keep"; });
  EXPECT_EQ(_wav_pcm_codec(s, &keep, in32), "pcm_s24le");
  EXPECT_EQ(_wav_pcm_codec(s, &keep, plain), "pcm_s16le");
  EXPECT_EQ(_build_cmd(s, in32, out, "wav", false, &keep),
            (Argv{"F", "-hide_banner", "-y", "-c:a", "pcm_s32le", "-i", in32, "-vn", "-map", "0:a:0", "-c:a",
                  "pcm_s24le", "-rf64", "auto", "-abort_on", "empty_output_stream", out}));
  const FileOverrides trimmed = ov_of([](O& o) { o.trim_start = "0.5", o.trim_end = "1", o.wav_fmt = "16"; });
  EXPECT_EQ(_build_cmd(s, in32, out, "wav", false, &trimmed),
            (Argv{"F", "-hide_banner", "-y", "-ss", "0.500000", "-c:a", "pcm_s32le", "-i", in32, "-t", "0.500000",
                  "-vn", "-map", "0:a:0", "-c:a", "pcm_s16le", "-rf64", "auto", "-abort_on", "empty_output_stream",
                  out}));
  EXPECT_EQ(_build_cmd(s, plain, out, "wav", false, &trimmed),
            (Argv{"F", "-hide_banner", "-y", "-ss", "0.500000", "-i", plain, "-t", "0.500000", "-vn", "-map",
                  "0:a:0", "-c:a", "pcm_s16le", "-rf64", "auto", "-abort_on", "empty_output_stream", out}));
  const std::string mov = (tmp / "o.mov").string();
  EXPECT_EQ(_build_cmd(s, in32, mov, "hap", false, nullptr, std::nullopt, 2.0),
            cat({tone("color=c=black:s=16x16:r=25:d=2.000000", {"-c:a", "pcm_s32le", "-i", in32}),
                 {"-t", "2.000000"}, HAP, {"-c:a", "pcm_s16le", "-abort_on", "empty_output_stream", mov}}));
}

}  // namespace
}  // namespace qorconvert
