// The encoder command of one file: a snapshot of the global settings and the file's own settings in,
// an ffmpeg argument vector out. One add_* step per section of the command (input and trim, filter
// graph, frame rate, video codec, audio, output), plus the small rules they share (codec variants by
// alpha, the scale step, typed numbers and times, the copy decision).
//
// Threads: everything here is a pure function of its arguments, safe on any thread; only
// _wav_pcm_codec in "keep" mode, a trim in frames without its rate (_source_frame_rate), an audio
// copy whose codec the caller does not know (_source_audio_codec) and a picture the caller says
// nothing of (_source_picture; a still's header is read instead) run a short ffprobe, and an RGB
// picture into an encoder the tables do not name asks ffmpeg once what that encoder takes
// (_encoder_takes_yuv_only); a still's threads without ConvertSettings::memory read the machine's
// (platform::usable_memory). Nothing reads Tk: the settings arrive as a ConvertSettings snapshot
// taken on the UI thread when the batch starts, so a setting changed while a batch runs applies to
// the next batch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorconvert/core/records.h"
#include "qorconvert/engine/file_settings.h"

namespace qorconvert {

// The global settings a conversion reads, copied from the Tk variables on the UI thread.
struct ConvertSettings {
  std::string ffmpeg_path;
  std::string ffprobe_path;
  std::string audio = "auto";      // "auto", "keep" or "strip"
  std::string scale = "original";  // "original", "half", "quarter" or "custom"
  std::string custom_w = "1920";   // as typed
  std::string custom_h = "1080";
  std::string hap_chunks = "1";  // as typed
  std::string wav_fmt = "16";    // "16", "24" or "keep"
  std::string alpha_force = "auto";
  std::string key_mode = "off";
  bool copy_match = true;
  std::string dxv_alpha = "hap_alpha";
  std::string notchlc_decode = "ffmpeg";
  std::string ame_jobs = "8";  // as typed
  // The threads of each encoder process, for its picture's decoder and its encoder alike: a batch
  // gives each its share of the cores (core_share). 0: the encoder's own choice. A still's are
  // bounded by its size as well (still_threads), from the encoders that run at once and the memory.
  int encoder_threads = 0;
  int encoders_at_once = 1;
  unsigned long long memory = 0;  // bytes; 0: the machine's (platform::usable_memory)
};

// The direction steps of a filter graph. ffmpeg's reverse filter hands the frames on with rising
// time stamps (those of the forward order), so the stamps only need to start again at 0.
inline constexpr std::string_view REVERSE_STEP = "reverse,setpts=PTS-STARTPTS";
inline constexpr std::string_view PINGPONG_GRAPH_TAIL =
    "split[fwd][tmp];[tmp]reverse,setpts=PTS-STARTPTS[rev];[fwd][rev]concat=n=2:v=1[v]";

// The audio filter step before every Opus encode: the layouts the encoder takes, the nearest chosen.
inline constexpr std::string_view OPUS_LAYOUTS = "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";

// One ffmpeg command line: the executable, "-hide_banner", "-y", ..., the output path last.
using EncoderCommand = std::vector<std::string>;

// The codec names whose sources may be copied instead of encoded.
inline constexpr std::string_view COPYABLE_CODECS[] = {"dxv", "hap", "hap_alpha", "hap_q", "notchlc"};
bool is_copyable_codec(std::string_view codec);

// "hap_q" with alpha becomes "hap" (HAP Q has no alpha variant); any other codec is unchanged.
std::string _effective_codec(std::string_view codec, bool has_alpha);
// The variant the output will have, in the probe's vocabulary ("hap", "hap_alpha", "hap_q", "dxv").
std::string _target_variant(std::string_view codec, bool has_alpha);

// The trimmed text when it reads as a finite decimal number ("29.97", "1e2"), else "".
std::string _valid_num(std::string_view v);
// A trim time as seconds with six decimals: seconds, HH:MM:SS:FF (frames at `fps_hint`, 25 when
// missing or not above 0), HH:MM:SS or MM:SS; "" when the text fits none or is a negative time.
std::string _valid_time(std::string_view v, std::optional<double> fps_hint = std::nullopt);

// The scale step: "scale=ceil((iw)/4)*4:ceil((ih)/4)*4:flags=lanczos" and its variants.
std::string _scale_filter(const ConvertSettings& s, std::string_view codec, bool has_alpha,
                          std::optional<std::string> scale_mode = std::nullopt,
                          std::optional<long long> custom_w = std::nullopt,
                          std::optional<long long> custom_h = std::nullopt);
// The multiples the encoder needs for width and height, {width's, height's}: {8, 8} for "hap_q",
// {4, 4} for "hap" and "dxv", {2, 2} for the 4:2:0 encoders that refuse odd sides (and UT Video), {2, 1}
// for "prores", {4, 1} for "qtrle", {1, 1} for every codec that takes any size. The scale step gives
// the texture encoders' block; a turn by an angle that is not a right angle grows the frame to any
// size, so the engine pads the turned frame out to these multiples, and the settings dialog shows that
// padded size.
std::pair<long long, long long> _encoder_block(std::string_view codec);
// The audio tempo chain of a speed factor ("atempo=2.0,atempo=1.500000"); "" for 1 or no speed.
std::string _atempo_chain(double speed);
// The HAP chunk count, "1" to "64": the file's own when set and not 0, else the global setting, else
// "1".
std::string _hap_chunks(const ConvertSettings& s, const FileOverrides* ov);
// The PCM encoder of a WAV output; "keep" asks ffprobe for the source's sample format, except of a WAV
// whose samples ffmpeg misreads, which keeps the width its own header gives them (wav_sample_reading).
std::string _wav_pcm_codec(const ConvertSettings& s, const FileOverrides* ov,
                           const std::filesystem::path& src);

// The codec of the source's first audio stream as ffprobe names it ("pcm_s16le", "aac"); "" when
// unknown or there is no ffprobe.
std::string _source_audio_codec(const ConvertSettings& s, const std::filesystem::path& src);
// The frame rate of the source's first video stream, read by ffprobe (its average rate, else its
// base rate); none when ffprobe cannot say or gives no rate above 0 and up to 1000.
std::optional<double> _source_frame_rate(const ConvertSettings& s, const std::filesystem::path& src);

// Whether the encoder writes YUV pixels whatever it is given, and tags them with the frames' matrix:
// true for the 4:2:0 encoders of the pixel-format table and those that take nothing but YUV, false
// for the table's other codecs (RGB ones, and JPEG with its own BT.601); none for an encoder the
// tables do not name (one of the codec picker's).
std::optional<bool> _writes_yuv(std::string_view codec);
// For an encoder the tables do not name: whether it takes YUV pixels and no RGB ones, as ffmpeg
// lists them ("-h encoder=<name>"); asked once per ffmpeg and encoder while the program runs (any
// thread), false when ffmpeg cannot say.
bool _encoder_takes_yuv_only(const std::string& ffmpeg_path, std::string_view codec);

// Whether a container (by its extension, lower case) takes an audio stream of `codec` copied as it
// is; true for an unknown codec and for containers other than MP4, MOV, WebM, AVI and Matroska.
bool _container_holds_audio(std::string_view ext, std::string_view codec);

// What the intake's probe read of a source, handed to the builder so that it need not ask ffprobe
// again. A member that is none is asked of ffprobe where the command needs it.
struct SourceFacts {
  std::optional<std::string> audio_codec;  // the first audio stream's codec; "" for no audio
  std::optional<double> frame_rate;        // the first video stream's rate, above 0
  // The decoder that keeps the first video stream's alpha (given before the input); "" for
  // ffmpeg's own.
  std::optional<std::string> video_decoder;
  // The first video stream's pixels are RGB (or a palette, or grey): a YUV output gets them through
  // the BT.709 matrix and is tagged with it, where ffmpeg's own conversion would take BT.601 and tag
  // nothing.
  std::optional<bool> rgb;
  // The first video stream's pixel format as ffmpeg decodes it ("pal8", "monob"; "" when unknown)
  // and a grey still's transparent level that ffmpeg's decoder drops (ProbeResult's grey_key), which
  // counts only beside a pixel format: a palette or a 1-bit picture is widened before the filters,
  // and that level keyed out again. A still whose pixel format is none is read from its header.
  std::optional<std::string> pix_fmt;
  std::optional<int> grey_key;
  // The picture's size, for a still's bound on its threads; 0 when unknown (a still's is then read
  // from its header where a batch gives its encoder a thread count).
  long long width = 0, height = 0;
};
// The facts a file's record holds.
SourceFacts source_facts(const FileInfo& info);
// The decoder, the RGB pixels and the pixel format of the source's first video stream, read by
// ffprobe; "", false and "" when ffprobe cannot say. A still's are read from its header (the grey
// key and the size with them) where the header reader knows the file.
SourceFacts _source_picture(const ConvertSettings& s, const std::filesystem::path& src);

// The complete command that encodes `src` into `dst`. Both paths are made absolute, so a name that
// begins with "-" or looks like a protocol stays a file. keep_audio: none lets the audio mode decide.
// Where the audio would be copied, the source's audio codec decides: a container that cannot hold it
// gets the container's own audio encoder instead of the copy. A changed speed or frame rate gives
// the picture the output's rate in the filter chain, the source's own rate when only the speed
// changes; a changed speed sets the sound's tempo on every route that keeps sound, WAV outputs and
// sound files given a picture included. A WAV whose samples ffmpeg's own reading of its header gets
// wrong (24 valid bits in 32) is read by the decoder of their own width, given before its input.
EncoderCommand _build_cmd(const ConvertSettings& s, const std::filesystem::path& src,
                          const std::filesystem::path& dst, std::string_view codec, bool has_alpha,
                          const FileOverrides* overrides = nullptr,
                          std::optional<bool> keep_audio = std::nullopt, double src_duration = 0.0,
                          bool as_key = false, const SourceFacts& facts = {});
// Whether a command of `_build_cmd` for this source and these settings may copy the source's audio,
// so that it reads the source's audio codec.
bool _may_copy_audio(const ConvertSettings& s, const std::filesystem::path& src, const FileOverrides* overrides,
                     std::string_view codec);

// The last extension of `p`'s file name with its dot, lower-cased ("" when none).
std::string lower_ext(const std::filesystem::path& p);

}  // namespace qorconvert
