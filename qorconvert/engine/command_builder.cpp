#include "qorconvert/engine/command_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/encoder_share.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/sound_header.h"
#include "text/case.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

namespace {

std::string fixed6(double x) {
  return text::format_fixed(x, 6);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_colons(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(':', start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<long long> positive_or_none(const std::optional<long long>& v) {
  if (v && *v != 0) return v;
  return std::nullopt;
}

// The file's speed factor: 1.0 when unset, zero or not a finite number.
double speed_of(const FileOverrides& ov) {
  const double sp = ov.speed.value_or(1.0);
  // A speed of 0 or below is no speed, as the length and the audio tempo already take it: a
  // negative factor would reach the picture's timestamps and drop all but a frame or two.
  if (!std::isfinite(sp) || sp <= 0.0) return 1.0;
  return sp;
}

// What every section of one command reads, worked out once.
struct BuildState {
  explicit BuildState(const ConvertSettings& settings, FileOverrides o) : s(settings), ov(std::move(o)) {}
  const ConvertSettings& s;
  EncoderCommand cmd;
  FileOverrides ov;
  std::string codec;
  bool has_alpha = false;
  bool keep_audio = false;
  bool audio_copy = false;
  bool is_image = false;
  bool is_audio = false;
  bool as_key = false;
  std::string src;
  std::string dst;
  std::string trim_start;
  std::string trim_end;
  double src_duration = 0.0;
  double speed = 1.0;
  SourceFacts facts;  // a member that is none is asked of ffprobe where it is needed
  // The decoder of a WAV whose header ffmpeg misreads (wav_sample_reading), given before its input.
  std::string sound_decoder;
  bool rgb_to_yuv = false;  // an RGB picture into an encoder that writes YUV
  // The settings' thread count, for the picture's decoder and for the encoder; a still's bounded by
  // its size (still_threads).
  int decoder_threads = 0;
  int encoder_threads = 0;
};

// The thread count a section gives its decoder or encoder, when the settings set one. Each thread
// holds frames of its own: an 8K picture with alpha into ProRes took some 15 GB with one per core.
void add_threads(BuildState& b, int threads) {
  if (threads > 0) b.cmd.insert(b.cmd.end(), {"-threads", std::to_string(threads)});
}

// The pixel format the command names for `codec`'s encoder ("-pix_fmt"); "" where it names none.
std::string named_pix_fmt(const std::string& codec, bool alpha_format) {
  if (codec == "prores4444") return alpha_format ? "yuva444p10le" : "yuv444p10le";
  // ffmpeg's DNxHD encoder has no usable default: without a profile it wants one of a few fixed
  // size/rate/bit-rate combinations and refuses everything else, so the route could never succeed.
  // DNxHR HQ (set beside it) is resolution-independent (from 256x120) and needs 4:2:2.
  if (codec == "dnxhd") return "yuv422p";
  if (const auto it = CODEC_PIXFMT.find(codec); it != CODEC_PIXFMT.end()) return it->second;
  return "";
}

// The pixel format the encoder is given: the one the command names, RGBA for the texture encoders;
// "" where the encoder takes the picture's own.
std::string encoder_input_format(const BuildState& b) {
  if (b.codec == "hap" || b.codec == "hap_q" || b.codec == "dxv") return "rgba";
  return named_pix_fmt(b.codec, b.has_alpha);
}

// A still's threads at the batch's share of the cores, bounded by its size.
void bound_still_threads(BuildState& b) {
  StillLoad load;
  load.width = b.facts.width;
  load.height = b.facts.height;
  load.decode_bytes = pixel_bytes(b.facts.pix_fmt.value_or(""));
  const std::string input = encoder_input_format(b);
  load.encoder_bytes = input.empty() ? std::max(4, load.decode_bytes) : pixel_bytes(input);
  load.threads = b.s.encoder_threads;
  load.at_once = b.s.encoders_at_once;
  load.memory = b.s.memory > 0 ? b.s.memory : platform::usable_memory();
  const StillThreads t = still_threads(load);
  b.decoder_threads = t.decoder;
  b.encoder_threads = t.encoder;
}

void add_sound_decoder(BuildState& b) {
  if (!b.sound_decoder.empty()) b.cmd.insert(b.cmd.end(), {"-c:a", b.sound_decoder});
}

void add_video_input(BuildState& b) {
  if (!b.trim_start.empty()) b.cmd.insert(b.cmd.end(), {"-ss", b.trim_start});
  std::string limit;
  if (!b.trim_start.empty() && !b.trim_end.empty()) {
    const double dur = *text::parse_float(b.trim_end) - *text::parse_float(b.trim_start);
    if (dur > 0) limit = fixed6(dur);
  } else if (!b.trim_end.empty()) {
    limit = b.trim_end;
  }
  // A limit after the input counts output time, which a speed change stretches or shrinks and a
  // reverse in the graph turns round (it kept the end of the file, and half of a ping-pong); with
  // either it limits the reading of the input instead, so the output is the trimmed part.
  // A WAV output has no pictures to turn, but its sound takes the speed as well.
  const bool wav = b.codec == "wav";
  const bool turned =
      !b.is_image && !b.as_key && !wav && (b.ov.reverse.value_or(false) || b.ov.pingpong.value_or(false));
  const bool on_input = !limit.empty() && (b.speed != 1.0 || turned);
  if (on_input) b.cmd.insert(b.cmd.end(), {"-t", limit});
  // A decoder given before the input reads what ffmpeg's own would drop (the alpha of a WebM).
  if (!wav && b.facts.video_decoder && !b.facts.video_decoder->empty())
    b.cmd.insert(b.cmd.end(), {"-c:v", *b.facts.video_decoder});
  if (!wav) add_threads(b, b.decoder_threads);
  add_sound_decoder(b);
  b.cmd.insert(b.cmd.end(), {"-i", b.src});
  if (!limit.empty() && !on_input) b.cmd.insert(b.cmd.end(), {"-t", limit});
}

std::string fps_in_of(const BuildState& b) {
  return _frame_rate_text(b.ov);
}

void add_image_input(BuildState& b) {
  const std::string fps = fps_in_of(b);
  // Every still goes through the picture reader, which decodes the file once per frame as its name
  // says and ends with the second. Left to guess by content, ffmpeg takes its stream readers
  // instead: with the loop, a PNG with bytes after its end is read again from those bytes and never
  // ends, and an animated PNG's reader refuses the loop option outright.
  b.cmd.insert(b.cmd.end(), {"-f", "image2"});
  // The picture is decoded anew for every frame of the loop, and ffmpeg goes on past a frame it
  // could not decode: a still its decoder refuses (a size past its limit, a colour profile it
  // rejects) was read again for good. The first failed decode ends the run.
  b.cmd.push_back("-xerror");
  // The picture reader takes "%d" in a name for a numbered sequence and would read another file
  // ("a%d.png" opens "a1.png"); a name holding "%" is read as written.
  if (b.src.find('%') != std::string::npos) b.cmd.insert(b.cmd.end(), {"-pattern_type", "none"});
  add_threads(b, b.decoder_threads);
  // The one picture is repeated for the whole second; without the loop the clip is one frame long.
  b.cmd.insert(b.cmd.end(), {"-loop", "1", "-framerate", fps, "-i", b.src, "-t", "1", "-r", fps});
}

// The smallest frame the encoder opens with, {0, 0} for any size: SVT-AV1 refuses sides below 64
// ("Source Height must be at least 64"), DNxHR frames below 256x120.
std::pair<int, int> encoder_min_size(std::string_view codec) {
  static constexpr struct {
    std::string_view codec;
    int w, h;
  } smallest[] = {{"libsvtav1", 64, 64}, {"dnxhd", 256, 120}, {"cfhd", 64, 64}, {"vc2", 64, 64}};
  for (const auto& m : smallest)
    if (m.codec == codec) return {m.w, m.h};
  return {0, 0};
}

// The black picture an audio source gets: AUDIO_VIDEO_SIZE square, or the encoder's smallest frame
// where that is larger.
std::pair<int, int> audio_picture_size(std::string_view codec) {
  const auto [w, h] = encoder_min_size(codec);
  return {std::max(AUDIO_VIDEO_SIZE, w), std::max(AUDIO_VIDEO_SIZE, h)};
}

void add_audio_only_input(BuildState& b) {
  const std::string fps = fps_in_of(b);
  double want = 0.0;  // of the source's sound
  const double ts = b.trim_start.empty() ? 0.0 : *text::parse_float(b.trim_start);
  if (!b.trim_start.empty() && !b.trim_end.empty()) {
    want = std::max(0.0, *text::parse_float(b.trim_end) - ts);
  } else if (!b.trim_end.empty()) {
    want = *text::parse_float(b.trim_end);
  } else if (b.src_duration != 0.0) {
    want = std::max(0.0, b.src_duration - ts);
  }
  // At another speed the output lasts the trimmed sound's length over the speed; the sound's own
  // reading is limited at its input, as a video's is.
  const double out_len = want / b.speed;
  const auto [pw, ph] = audio_picture_size(b.codec);
  std::string colour = "color=c=black:s=" + std::to_string(pw) + "x" + std::to_string(ph) + ":r=" + fps;
  if (want > 0) colour += ":d=" + fixed6(out_len);
  b.cmd.insert(b.cmd.end(), {"-f", "lavfi", "-i", colour});
  if (!b.trim_start.empty()) b.cmd.insert(b.cmd.end(), {"-ss", b.trim_start});
  if (want > 0 && b.speed != 1.0) b.cmd.insert(b.cmd.end(), {"-t", fixed6(want)});
  add_sound_decoder(b);
  b.cmd.insert(b.cmd.end(), {"-i", b.src, "-shortest", "-map", "0:v:0", "-map", "1:a:0"});
  if (want > 0) b.cmd.insert(b.cmd.end(), {"-t", fixed6(out_len)});
}

// A WAV, and the picture made for a sound file, are there for their sound: a sound that decodes to
// nothing (a WAV without samples, an AIFF of 0 bits a sample) stops the encoder on its empty stream
// (output_check.h NO_SOUND_OUTPUT) instead of ending well with a header alone or a black frame.
void add_sound_required(BuildState& b) {
  b.cmd.insert(b.cmd.end(), {"-abort_on", "empty_output_stream"});
}

// The frame rate of a video source's output as the filter graph's text: the file's own rate when it
// has one above 0, else the source's rate when the speed changes (the frames are retimed, the rate
// stays), else "" (the frames pass as they are). Formatted from the number, never the typed text.
std::string output_rate(BuildState& b) {
  if (const std::string typed = _valid_num(b.ov.fps.value_or("")); !typed.empty()) {
    const double r = *text::parse_float(typed);
    return r > 0 ? text::float_repr(r) : "";
  }
  if (b.speed == 1.0) return "";
  if (!b.facts.frame_rate) b.facts.frame_rate = _source_frame_rate(b.s, b.src);
  if (!b.facts.frame_rate || !(*b.facts.frame_rate > 0)) return "";
  return text::float_repr(*b.facts.frame_rate);
}

// The pixel format of `pix_fmt`'s pixels without their alpha plane; "" for one that has none.
std::string_view opaque_twin(std::string_view pix_fmt) {
  static constexpr std::pair<std::string_view, std::string_view> kTwins[] = {
      {"gbrap", "gbrp"}, {"rgba", "rgb24"}, {"rgba64be", "rgb48be"}, {"ya8", "gray"}, {"ya16be", "gray16be"}};
  for (const auto& [with, without] : kTwins)
    if (pix_fmt == with) return without;
  return "";
}

// The first steps of a picture whose pixels ffmpeg's filters would not carry whole. A palette is
// made YUV through a palette of BT.601 values whatever matrix is asked for, is written back with a
// fixed palette of 3-3-2 colours once the scale step resizes it, and its transparency counts for
// nothing where the encoder's pixel format is chosen (ProRes and TIFF came out opaque); a 1-bit
// picture is dithered back to 1 bit. Both are widened before anything else, to RGB (with alpha
// where it is wanted) and to 8-bit grey. A grey still of 1, 2 or 4 bits loses its transparent level
// in ffmpeg's decoder: that level is keyed out again, exactly, since the decoder widens such samples
// one to one (each level times 255 over the top one), so that the other levels lie 17 or more away
// while the key takes in 2.5 at most. A still written without alpha whose decoder gives an alpha
// plane all the same (a CMYK JPEG's opaque one, a key that names no grey) has it taken off, so that
// an encoder that keeps alpha (PNG, ProRes 4444 at its own pixel format) writes none, as the list
// shows none.
void add_widening(std::vector<std::string>& filters, const BuildState& b) {
  const bool alpha = b.has_alpha || b.as_key;
  const std::string pix_fmt = b.facts.pix_fmt.value_or("");
  if (alpha && b.facts.grey_key) {
    static constexpr char kHex[] = "0123456789abcdef";
    const int level = std::clamp(*b.facts.grey_key, 0, 255);
    const std::string two = {kHex[level / 16], kHex[level % 16]};
    filters.push_back("format=rgba");
    filters.push_back("colorkey=color=0x" + two + two + two + ":similarity=0.01");
  } else if (pix_fmt == "pal8") {
    filters.push_back(alpha ? "format=rgba" : "format=rgb24");
  } else if (pix_fmt == "monob" || pix_fmt == "monow") {
    filters.push_back("format=gray");
  } else if (const std::string_view opaque = opaque_twin(pix_fmt); b.is_image && !alpha && !opaque.empty()) {
    filters.push_back("format=" + std::string(opaque));
  }
}

// Widening, crop, masks, speed, frame rate, scale, flips, rotation, key matte, direction; crop and
// mask are whole numbers by type, so nothing stored as text reaches the graph.
void add_filters(BuildState& b) {
  std::vector<std::string> filters;
  const FileOverrides& ov = b.ov;
  add_widening(filters, b);
  if (ov.crop && (*ov.crop)[0] != 0 && (*ov.crop)[1] != 0) {
    const auto& c = *ov.crop;
    filters.push_back("crop=" + std::to_string(c[0]) + ":" + std::to_string(c[1]) + ":" +
                      std::to_string(c[2]) + ":" + std::to_string(c[3]));
  }
  if (ov.mask && std::any_of(ov.mask->begin(), ov.mask->end(), [](long long v) { return v > 0; })) {
    const auto& m = *ov.mask;
    const std::string l = std::to_string(m[0]), t = std::to_string(m[1]), r = std::to_string(m[2]),
                      bo = std::to_string(m[3]);
    if (m[0] != 0) filters.push_back("drawbox=x=0:y=0:w=" + l + ":h=ih:color=black:t=fill");
    if (m[1] != 0) filters.push_back("drawbox=x=0:y=0:w=iw:h=" + t + ":color=black:t=fill");
    if (m[2] != 0) filters.push_back("drawbox=x=iw-" + r + ":y=0:w=" + r + ":h=ih:color=black:t=fill");
    if (m[3] != 0) filters.push_back("drawbox=x=0:y=ih-" + bo + ":w=iw:h=" + bo + ":color=black:t=fill");
  }
  // The output's rate is made here, on the retimed frames: a rate given to the muxer ("-r") lets the
  // first frames through at the source's rate, so a faster or slower clip got frames too many and
  // its picture ran past its sound. Each output frame is the source frame on screen at its time, so
  // a frame goes to the first slot at or after its start ("round=up"): to the nearest slot, the
  // frame kept for a slot was the last one before the next, and a clip at speed 4 lost its first
  // frame and ran a frame ahead. The retimed stamps are kept in microseconds, since setpts cuts them
  // to the source's own tick (1/25 s in AVI) and would put frames of one slot on another.
  const std::string rate = b.is_image ? std::string() : output_rate(b);
  if (b.speed != 1.0 && !b.is_image) {
    if (!rate.empty()) filters.push_back("settb=AVTB");
    filters.push_back("setpts=" + fixed6(1.0 / b.speed) + "*PTS");
  }
  if (!rate.empty()) filters.push_back("fps=" + rate + ":round=up");
  std::string sc = _scale_filter(b.s, b.codec, b.has_alpha, non_empty(ov.scale_mode),
                                 positive_or_none(ov.custom_w), positive_or_none(ov.custom_h));
  if (!sc.empty()) filters.push_back(std::move(sc));
  if (ov.hflip.value_or(false)) filters.push_back("hflip");
  if (ov.vflip.value_or(false)) filters.push_back("vflip");
  AngleArg angle = 0.0;
  if (ov.rotate && *ov.rotate != 0.0) angle = *ov.rotate;
  const std::string fill = non_empty(ov.rotate_fill).value_or("black");
  std::string rot = _rotate_filter_str(angle, b.has_alpha, fill);
  const bool free_turn = !rot.empty() && !rot.starts_with("transpose");
  if (!rot.empty()) {
    // The rotate filter sizes the turned frame to hold the whole picture, which need not be a size the
    // encoder takes ("Video size 79x79 is not multiple of 4", "width not divisible by 2"). Padding,
    // centred and in the corners' own fill, keeps the picture unscaled; quarter turns of the aligned
    // frame stay aligned and get nothing.
    const auto [bw, bh] = _encoder_block(b.codec);
    const bool turned_freely = !rot.starts_with("transpose");
    const bool clear = rot.starts_with("format=rgba");
    filters.push_back(std::move(rot));
    if ((bw > 1 || bh > 1) && turned_freely) {
      const auto side = [](std::string_view v, long long block) {
        const std::string bs = std::to_string(block);
        return block > 1 ? "ceil(" + std::string(v) + "/" + bs + ")*" + bs : std::string(v);
      };
      filters.push_back("pad=" + side("iw", bw) + ":" + side("ih", bh) +
                        ":(ow-iw)/2:(oh-ih)/2:color=" + (clear ? "black@0" : "black"));
    }
  }
  // A picture below the encoder's smallest frame is centred on one of that size, as the picture of a
  // sound file is, instead of failing in the encoder; a larger one passes as it is. The scale step
  // and quarter turns leave even sides, which the padding keeps; a free turn may leave an odd one,
  // which the padding of a subsampled picture cannot hold, so a freely turned frame (which has grown)
  // goes to the encoder as it is.
  if (const auto [mw, mh] = encoder_min_size(b.codec); mw > 0 && !free_turn)
    filters.push_back("pad=max(iw\\," + std::to_string(mw) + "):max(ih\\," + std::to_string(mh) +
                      "):(ow-iw)/2:(oh-ih)/2:color=" + (b.has_alpha ? "black@0" : "black"));
  // RGB pixels reach a YUV encoder through ffmpeg's own conversion, which takes the BT.601 matrix
  // and tags none, so players read them with BT.709 (the HD guess) and show other colours. The last
  // step converts with BT.709 itself and names it on the frames, which the encoders write.
  if (b.rgb_to_yuv) {
    filters.push_back("scale=out_color_matrix=bt709");
    filters.push_back("setparams=colorspace=bt709");
  }
  bool reverse = ov.reverse.value_or(false) && !b.is_image;
  bool pingpong = ov.pingpong.value_or(false) && !b.is_image;
  if (b.as_key) {
    filters.push_back("format=rgba");
    filters.push_back("alphaextract");
    if (b.codec == "hap" || b.codec == "hap_q" || b.codec == "dxv") filters.push_back("format=rgb24");
    reverse = pingpong = false;
  }
  std::string chain;
  for (const std::string& f : filters)
    chain += (chain.empty() ? "" : ",") + f;
  if (pingpong) {
    std::string fc = "[0:v]";
    if (!chain.empty()) fc += chain + ",";
    fc += PINGPONG_GRAPH_TAIL;
    b.cmd.insert(b.cmd.end(), {"-filter_complex", fc, "-map", "[v]"});
    return;
  }
  if (reverse) chain += std::string(chain.empty() ? "" : ",") + std::string(REVERSE_STEP);
  if (!chain.empty()) b.cmd.insert(b.cmd.end(), {"-vf", chain});
}

void add_video_codec(BuildState& b, bool alpha_format) {
  const std::string& c = b.codec;
  if (c == "hap") {
    b.cmd.insert(b.cmd.end(), {"-c:v", "hap", "-format", alpha_format ? "hap_alpha" : "hap", "-chunks",
                               _hap_chunks(b.s, &b.ov)});
  } else if (c == "hap_q") {
    b.cmd.insert(b.cmd.end(), {"-c:v", "hap", "-format", "hap_q", "-chunks", _hap_chunks(b.s, &b.ov)});
  } else if (c == "dxv") {
    b.cmd.insert(b.cmd.end(), {"-c:v", "dxv"});
  } else if (c == "prores4444") {
    b.cmd.insert(b.cmd.end(), {"-c:v", "prores_ks", "-profile:v", "4444"});
  } else if (c == "dnxhd") {
    b.cmd.insert(b.cmd.end(), {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq"});
  } else {
    b.cmd.insert(b.cmd.end(), {"-c:v", c});
  }
  // None for the texture encoders, which take the format their variant names.
  if (const std::string pix_fmt = named_pix_fmt(c, alpha_format); !pix_fmt.empty())
    b.cmd.insert(b.cmd.end(), {"-pix_fmt", pix_fmt});
  // The matrix named on the frames reaches a stream only through its encoder or its container. MP4
  // and MOV write their colour box only when the primaries and the transfer are known too, which an
  // RGB source seldom says: an encoder that keeps no colour of its own (MPEG-4, v210) would lose it.
  if (const std::string ext = lower_ext(b.dst); b.rgb_to_yuv && (ext == ".mp4" || ext == ".mov"))
    b.cmd.insert(b.cmd.end(), {"-movflags", "+write_colr"});
}

// A copy of the source's audio only where the output's container can hold its codec; else the
// container's own audio encoder.
bool copy_fits(const BuildState& b) {
  if (b.facts.audio_codec) return _container_holds_audio(lower_ext(b.dst), *b.facts.audio_codec);
  if (b.s.ffprobe_path.empty()) return true;
  return _container_holds_audio(lower_ext(b.dst), _source_audio_codec(b.s, b.src));
}

// The audio encoder's items, after `filters` (the audio filter chain, "" for none): the Opus encoder
// takes up to 8 channels in the Vorbis layouts only and refuses the rest ("5.1(side)", the layout AC-3
// and DTS decode to), so its input is first brought to the nearest of those.
void add_audio_encoder(BuildState& b, const std::string& enc, std::string filters) {
  if (enc == "libopus")
    filters += std::string(filters.empty() ? "" : ",") + std::string(OPUS_LAYOUTS);
  if (!filters.empty()) b.cmd.insert(b.cmd.end(), {"-filter:a", filters});
  b.cmd.insert(b.cmd.end(), {"-c:a", enc});
}

void add_audio(BuildState& b) {
  if (!b.keep_audio || b.is_image || b.as_key) {
    b.cmd.push_back("-an");
    return;
  }
  const std::string atempo = b.speed != 1.0 ? _atempo_chain(b.speed) : "";
  const std::string enc = _audio_codec_for(lower_ext(b.dst));
  if (!atempo.empty()) {
    add_audio_encoder(b, enc, atempo);
  } else if (b.audio_copy && copy_fits(b)) {
    b.cmd.insert(b.cmd.end(), {"-c:a", "copy"});
  } else {
    add_audio_encoder(b, enc, "");
  }
}

std::string abs_text(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  return (ec ? p : a).string();
}

// What ffprobe prints of `entries` of the source's first stream of kind `stream` ("v:0", "a:0"), in
// the output format `of`; "" when it cannot run.
std::string ffprobe_first(const ConvertSettings& s, const std::filesystem::path& src, const char* stream,
                          const char* entries, const char* of) {
  platform::ProcessSpec spec;
  spec.argv = {s.ffprobe_path,  "-hide_banner", "-v",  "quiet", "-select_streams", stream,
               "-show_entries", entries,        "-of", of,      abs_text(src)};
  spec.timeout = std::chrono::seconds(15);
  return platform::run_process(spec).out;
}

}  // namespace

bool is_copyable_codec(std::string_view codec) {
  return std::find(std::begin(COPYABLE_CODECS), std::end(COPYABLE_CODECS), codec) !=
         std::end(COPYABLE_CODECS);
}

std::string lower_ext(const std::filesystem::path& p) {
  return text::lower(p.extension().string());
}

std::string _effective_codec(std::string_view codec, bool has_alpha) {
  if (codec == "hap_q" && has_alpha) return "hap";
  return std::string(codec);
}

std::string _target_variant(std::string_view codec, bool has_alpha) {
  if (const CodecRow* r = codec_row(codec); r && has_alpha && !r->alpha_variant.empty())
    return std::string(r->alpha_variant);
  return std::string(codec);
}

// A typed number reaches the command line as typed, so only plain ASCII number texts pass; "nan",
// "inf" and digit separators would make ffmpeg fail or read something else.
std::string _valid_num(std::string_view v) {
  const std::string_view t = text::strip(v);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
      }))
    return "";
  const std::optional<double> d = text::parse_float(t);
  if (!d || !std::isfinite(*d)) return "";
  return std::string(t);
}

std::string _valid_time(std::string_view v, std::optional<double> fps_hint) {
  const std::string_view t = text::strip(v);
  if (t.empty()) return "";
  if (std::optional<double> d = text::parse_float(t)) {
    // A time before the clip's start is no trim: "-ss -5" would hold the first frame for 5 s.
    if (!std::isfinite(*d) || *d < 0) return "";
    return fixed6(*d == 0 ? 0.0 : *d);
  }
  const std::vector<std::string_view> parts = split_colons(t);
  if (!std::all_of(parts.begin(), parts.end(), all_digits)) return "";
  auto num = [](std::string_view s) { return *text::parse_float(s); };
  if (parts.size() == 4) {
    double fps = fps_hint.value_or(25.0);
    if (!std::isfinite(fps) || fps <= 0) fps = 25.0;
    return fixed6(num(parts[0]) * 3600 + num(parts[1]) * 60 + num(parts[2]) + num(parts[3]) / fps);
  }
  if (parts.size() == 3) return fixed6(num(parts[0]) * 3600 + num(parts[1]) * 60 + num(parts[2]));
  if (parts.size() == 2) return fixed6(num(parts[0]) * 60 + num(parts[1]));
  return "";
}

std::string _scale_filter(const ConvertSettings& s, std::string_view codec, bool has_alpha,
                          std::optional<std::string> scale_mode, std::optional<long long> custom_w,
                          std::optional<long long> custom_h) {
  const long long a = codec == "hap_q" ? 8 : 4;
  const std::string as = std::to_string(a);
  std::string mode = scale_mode && !scale_mode->empty() ? *scale_mode : s.scale;
  if (mode.empty()) mode = "original";
  if (mode == "custom" && !custom_w && !custom_h) {
    custom_w = text::parse_int(s.custom_w);
    custom_h = text::parse_int(s.custom_h);
    if (!custom_w || !custom_h) custom_w = 1920, custom_h = 1080;
  }
  auto align = [&](std::string_view w, std::string_view h) {
    return "scale=ceil((" + std::string(w) + ")/" + as + ")*" + as + ":ceil((" + std::string(h) + ")/" + as +
           ")*" + as + ":flags=lanczos";
  };
  std::string part;
  if (mode == "half") {
    part = align("iw/2", "ih/2");
  } else if (mode == "quarter") {
    part = align("iw/4", "ih/4");
  } else if (mode == "custom") {
    long long w = 1920, h = 1080;
    if (custom_w && custom_h) {
      w = std::max(*custom_w, a) / a * a;
      h = std::max(*custom_h, a) / a * a;
    }
    part = "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=lanczos";
  } else {
    part = align("iw", "ih");
  }
  if (const CodecRow* r = codec_row(codec); has_alpha && r && !r->alpha_pre_format.empty()) {
    const std::string f(r->alpha_pre_format);
    return "format=" + f + "," + part + ",format=" + f;
  }
  return part;
}

std::pair<long long, long long> _encoder_block(std::string_view codec) {
  // The texture codecs work in 4x4 (HAP Q: 8x8) blocks; 4:2:0 encoders refuse an odd side (the
  // hardware ones get 4:2:0 too), and UT Video follows the source's chroma layout, so a 4:2:0 source
  // gives it a frame it takes only at even sizes; the plain ProRes encoder wants an even width only;
  // QuickTime Animation takes a grey frame (a key matte, a grey source) only at widths of 4, and the
  // picture beside its matte gets the same, so the two stay the same size.
  if (const CodecRow* r = codec_row(codec)) return {r->block_w, r->block_h};
  return {1, 1};
}

std::string _atempo_chain(double speed) {
  if (!std::isfinite(speed) || speed <= 0 || std::abs(speed - 1.0) < 1e-6) return "";
  std::vector<std::string> steps;
  double rest = speed;
  while (rest > 2.000000001) {
    steps.push_back("atempo=2.0");
    rest /= 2.0;
  }
  while (rest < 0.499999999) {
    steps.push_back("atempo=0.5");
    rest /= 0.5;
  }
  steps.push_back("atempo=" + fixed6(rest));
  std::string out;
  for (const std::string& st : steps)
    out += (out.empty() ? "" : ",") + st;
  return out;
}

std::string _hap_chunks(const ConvertSettings& s, const FileOverrides* ov) {
  std::optional<long long> n;
  // A per-file count of 0 is no count of the file's own (the dialog's empty field), so the global one
  // holds, as it does for a record that has none.
  if (ov && ov->hap_chunks && *ov->hap_chunks != 0) {
    n = ov->hap_chunks;
  } else if (!s.hap_chunks.empty()) {
    n = text::parse_int(s.hap_chunks);
  } else {
    n = 1;
  }
  if (!n) return "1";
  return std::to_string(std::clamp(*n, 1LL, 64LL));
}

std::string _wav_pcm_codec(const ConvertSettings& s, const FileOverrides* ov,
                           const std::filesystem::path& src) {
  // A per-file choice counts only when it is one of the three, blanks around it allowed.
  std::string fmt = ov && ov->wav_fmt ? std::string(text::strip(*ov->wav_fmt)) : std::string();
  if (fmt != "16" && fmt != "24" && fmt != "keep") fmt = s.wav_fmt;
  if (fmt == "24") return "pcm_s24le";
  if (fmt != "keep") return "pcm_s16le";
  // A WAV whose samples ffmpeg would misread keeps the width its own header gives them.
  if (const std::optional<WavSampleReading> r = wav_sample_reading(src)) return std::string(r->keep_encoder);
  if (s.ffprobe_path.empty() || src.empty()) return "pcm_s16le";
  // ffprobe reports 24-bit PCM as s32 with 24 raw bits, so the bits are asked for too: "keep" then
  // keeps 24-bit audio 24-bit.
  const std::string out =
      ffprobe_first(s, src, "a:0", "stream=sample_fmt,bits_per_raw_sample", "default=noprint_wrappers=1");
  std::string f, bits;
  for (std::size_t a = 0; a < out.size();) {
    std::size_t b = out.find('\n', a);
    if (b == std::string::npos) b = out.size();
    const std::string_view line = text::strip(std::string_view(out).substr(a, b - a));
    if (line.starts_with("sample_fmt=") && f.empty()) f = std::string(line.substr(11));
    if (line.starts_with("bits_per_raw_sample=") && bits.empty()) bits = std::string(line.substr(20));
    a = b + 1;
  }
  if ((f == "s32" || f == "s32p") && bits == "24") return "pcm_s24le";
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"u8", "pcm_u8"},      {"s16", "pcm_s16le"}, {"s16p", "pcm_s16le"}, {"s24", "pcm_s24le"},
      {"s24p", "pcm_s24le"}, {"s32", "pcm_s32le"}, {"s32p", "pcm_s32le"}, {"flt", "pcm_f32le"},
      {"fltp", "pcm_f32le"}, {"dbl", "pcm_f64le"}, {"dblp", "pcm_f64le"}, {"s64", "pcm_s64le"},
      {"s64p", "pcm_s64le"}};
  for (const auto& [k, v] : table)
    if (f == k) return std::string(v);
  return "pcm_s16le";
}

std::string _source_audio_codec(const ConvertSettings& s, const std::filesystem::path& src) {
  if (s.ffprobe_path.empty()) return "";
  return std::string(
      text::strip(ffprobe_first(s, src, "a:0", "stream=codec_name", "default=noprint_wrappers=1:nokey=1")));
}

std::optional<double> _source_frame_rate(const ConvertSettings& s, const std::filesystem::path& src) {
  if (s.ffprobe_path.empty()) return std::nullopt;
  const std::string out =
      ffprobe_first(s, src, "v:0", "stream=avg_frame_rate,r_frame_rate", "default=noprint_wrappers=1");
  // "30000/1001", "25/1" or "0/0" (unknown); the average rate first, else the stream's base rate.
  auto rate_of = [&out](std::string_view key) -> std::optional<double> {
    const std::string line_start = std::string(key) + "=";
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = std::min(out.find('\n', at), out.size());
      const std::string_view line = text::strip(std::string_view(out).substr(at, end - at));
      at = end + 1;
      if (!line.starts_with(line_start)) continue;
      const std::string_view value = line.substr(line_start.size());
      const std::size_t slash = value.find('/');
      const std::optional<double> num = text::parse_float(value.substr(0, slash));
      const std::optional<double> den = slash == std::string_view::npos
                                            ? std::optional<double>(1.0)
                                            : text::parse_float(value.substr(slash + 1));
      if (!num || !den || !(*den > 0)) return std::nullopt;
      const double rate = *num / *den;
      if (!std::isfinite(rate) || !(rate > 0) || rate > 1000) return std::nullopt;
      return rate;
    }
    return std::nullopt;
  };
  if (std::optional<double> avg = rate_of("avg_frame_rate")) return avg;
  return rate_of("r_frame_rate");
}

SourceFacts _source_picture(const ConvertSettings& s, const std::filesystem::path& src) {
  SourceFacts f;
  f.video_decoder = "";
  f.rgb = false;
  f.pix_fmt = "";
  // A still is read as the intake reads it: from its header, which alone names a grey key.
  if (IMAGE_EXTENSIONS.count(lower_ext(src)))
    if (const std::optional<ProbeResult> still = probe_still(src)) {
      f.rgb = still->rgb;
      f.pix_fmt = still->pix_fmt;
      f.grey_key = still->grey_key;
      f.width = still->width;
      f.height = still->height;
      return f;
    }
  if (s.ffprobe_path.empty()) return f;
  // A run that cannot start or is cut short prints no whole document, which reads as nothing found.
  const ProbeResult p = parse_probe_json(
      ffprobe_first(s, src, "v:0", "stream=codec_type,codec_name,pix_fmt:stream_tags=alpha_mode", "json"));
  f.video_decoder = p.video_decoder;
  f.rgb = p.rgb;
  f.pix_fmt = p.pix_fmt;
  return f;
}

std::optional<bool> _writes_yuv(std::string_view codec) {
  // The 4:2:0 encoders of the pixel-format table, and those that take nothing but YUV. The JPEG
  // encoder is left out: JPEG's matrix is BT.601 by definition, and it is tagged so.
  if (CODEC_PIXFMT.count(std::string(codec))) return true;
  static constexpr std::string_view yuv_only[] = {"prores4444", "prores",   "prores_ks", "prores_aw",
                                                  "dnxhd",      "hevc_amf", "av1_nvenc"};
  if (std::find(std::begin(yuv_only), std::end(yuv_only), codec) != std::end(yuv_only)) return true;
  if (codec_row(codec)) return false;
  return std::nullopt;
}

bool _encoder_takes_yuv_only(const std::string& ffmpeg_path, std::string_view codec) {
  if (ffmpeg_path.empty() || codec.empty()) return false;
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, bool> known;
  const std::pair<std::string, std::string> key{ffmpeg_path, std::string(codec)};
  {
    std::lock_guard lock(mu);
    if (const auto it = known.find(key); it != known.end()) return it->second;
  }
  platform::ProcessSpec spec;
  spec.argv = {ffmpeg_path, "-hide_banner", "-h", "encoder=" + std::string(codec)};
  spec.timeout = std::chrono::seconds(15);
  const platform::ProcessResult r = platform::run_process(spec);
  // "    Supported pixel formats: yuv420p yuv422p"; hardware frames ("vaapi") and grey or palette
  // pictures are no YUV that a matrix is chosen for here.
  static constexpr std::string_view kLine = "Supported pixel formats:";
  bool rgb = false, yuv = false;
  if (const std::size_t at = r.out.find(kLine); r.started && !r.timed_out && at != std::string::npos) {
    const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
    std::string_view rest = std::string_view(r.out).substr(at + kLine.size(), end - at - kLine.size());
    while (!rest.empty()) {
      const std::size_t b = rest.find_first_not_of(' ');
      if (b == std::string_view::npos) break;
      rest.remove_prefix(b);
      const std::string_view name = rest.substr(0, rest.find(' '));
      rest.remove_prefix(name.size());
      rgb = rgb || pix_fmt_is_rgb(name);
      yuv = yuv || name.starts_with("yuv") || name.starts_with("nv") || name.starts_with("p01") ||
            name.starts_with("uyvy") || name.starts_with("yuyv") || name.starts_with("y210");
    }
  }
  const bool answer = yuv && !rgb;
  // A run that could not say is not kept: the next command asks again.
  if (r.started && !r.timed_out) {
    std::lock_guard lock(mu);
    known.emplace(key, answer);
  }
  return answer;
}

bool _container_holds_audio(std::string_view ext, std::string_view codec) {
  if (codec.empty()) return true;  // unknown: copied as before
  const bool pcm = codec.starts_with("pcm_");
  auto one_of = [codec](std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), codec) != set.end();
  };
  if (ext == ".mp4") return one_of({"aac", "mp3", "ac3", "eac3", "alac", "opus"});
  if (ext == ".mov") return pcm || one_of({"aac", "mp3", "ac3", "eac3", "alac"});
  if (ext == ".webm") return one_of({"opus", "vorbis"});
  if (ext == ".avi") return pcm || one_of({"aac", "mp3", "ac3", "flac", "vorbis"});
  // Matroska names a codec by its own identifier or by a WAVE tag; QuickTime's ADPCM and the other
  // codecs that have neither cannot be written, so they are encoded into PCM instead.
  if (ext == ".mkv")
    return one_of({"aac",          "ac3",        "eac3",          "alac",         "dts",       "flac",
                   "mlp",          "truehd",     "mp1",           "mp2",          "mp3",       "opus",
                   "vorbis",       "tta",        "wavpack",       "speex",        "pcm_s16le", "pcm_s24le",
                   "pcm_s32le",    "pcm_s64le",  "pcm_s16be",     "pcm_s24be",    "pcm_s32be", "pcm_u8",
                   "pcm_s8",       "pcm_f32le",  "pcm_f64le",     "pcm_f32be",    "pcm_alaw",  "pcm_mulaw",
                   "adpcm_ms",     "adpcm_ima_wav", "adpcm_g722", "adpcm_yamaha", "gsm_ms",    "comfortnoise"});
  return true;  // other containers are left to the encoder
}

EncoderCommand _build_cmd(const ConvertSettings& s, const std::filesystem::path& src,
                          const std::filesystem::path& dst, std::string_view codec, bool has_alpha,
                          const FileOverrides* overrides, std::optional<bool> keep_audio, double src_duration,
                          bool as_key, const SourceFacts& facts) {
  BuildState b(s, overrides ? *overrides : FileOverrides{});
  b.facts = facts;
  // Without the banner, the error tail the file's Error shows is the encoder's own words.
  b.cmd = {s.ffmpeg_path, "-hide_banner", "-y"};
  b.codec = _effective_codec(codec, has_alpha);
  b.has_alpha = has_alpha;
  b.as_key = as_key;
  b.src = abs_text(src);
  b.dst = abs_text(dst);
  b.src_duration = std::isfinite(src_duration) ? src_duration : 0.0;
  const std::string a_mode = non_empty(b.ov.audio).value_or(s.audio);
  if (!keep_audio) {
    b.keep_audio = a_mode == "auto" || a_mode == "keep";
    b.audio_copy = a_mode == "auto";
  } else {
    b.keep_audio = *keep_audio;
  }
  const std::string ext = lower_ext(src);
  b.is_image = IMAGE_EXTENSIONS.count(ext) > 0;
  b.is_audio = AUDIO_EXTENSIONS.count(ext) > 0;
  if (b.is_audio)
    if (const std::optional<WavSampleReading> r = wav_sample_reading(src)) b.sound_decoder = r->decoder;
  // A trim in frames counts at the rate stored beside it; without one (a record of an older version,
  // or a trim typed with no rate), at the source's own rate rather than a rate it may not have.
  std::optional<double> rate = b.ov._fps_hint;
  auto in_frames = [](const std::optional<std::string>& v) {
    return v && std::count(v->begin(), v->end(), ':') == 3;
  };
  if ((!rate || !(*rate > 0)) && (in_frames(b.ov.trim_start) || in_frames(b.ov.trim_end))) {
    if (!b.facts.frame_rate) b.facts.frame_rate = _source_frame_rate(s, src);
    rate = b.facts.frame_rate;
  }
  b.trim_start = _valid_time(b.ov.trim_start.value_or(""), rate);
  b.trim_end = _valid_time(b.ov.trim_end.value_or(""), rate);
  if (!b.trim_end.empty() && _end_is_the_clips(*text::parse_float(b.trim_end), b.src_duration)) b.trim_end.clear();
  b.speed = speed_of(b.ov);
  b.decoder_threads = b.encoder_threads = s.encoder_threads;

  const std::string atempo = b.speed != 1.0 ? _atempo_chain(b.speed) : "";
  if (b.codec == "wav") {
    add_video_input(b);
    b.cmd.insert(b.cmd.end(), {"-vn", "-map", "0:a:0"});
    if (!atempo.empty()) b.cmd.insert(b.cmd.end(), {"-filter:a", atempo});
    // RIFF's sizes are 32 bits: a WAV that passes 4 GiB is written as RF64 (sizes in its ds64
    // chunk), a smaller one stays plain RIFF.
    b.cmd.insert(b.cmd.end(), {"-c:a", _wav_pcm_codec(s, &b.ov, src), "-rf64", "auto"});
    add_sound_required(b);
    b.cmd.push_back(b.dst);
    return b.cmd;
  }
  if (b.is_audio) {
    add_audio_only_input(b);
    add_video_codec(b, false);
    if (b.codec == "prores4444" && atempo.empty() && copy_fits(b))
      b.cmd.insert(b.cmd.end(), {"-c:a", "copy"});
    else
      add_audio_encoder(b, _audio_codec_for(lower_ext(b.dst)), atempo);
    add_sound_required(b);
    add_threads(b, b.encoder_threads);
    b.cmd.push_back(b.dst);
    return b.cmd;
  }
  // What the picture's reading and colours need to know of the source, asked once where the caller
  // could not say: the decoder of every video, the RGB pixels where the output is (or may be) YUV,
  // a still's pixel format (from its header, no process). A video's pixel format comes with the
  // other facts; alone it is taken for one the filters carry as it is.
  const std::optional<bool> yuv = as_key ? std::optional<bool>(false) : _writes_yuv(b.codec);
  // A still's size bounds its threads, where the batch gives them.
  const bool sized = !b.is_image || s.encoder_threads <= 0 || (b.facts.width > 0 && b.facts.height > 0);
  if ((!b.is_image && !b.facts.video_decoder) || (yuv.value_or(true) && !b.facts.rgb) ||
      (b.is_image && !b.facts.pix_fmt) || !sized) {
    const SourceFacts asked = _source_picture(s, src);
    if (!b.facts.video_decoder) b.facts.video_decoder = asked.video_decoder;
    if (!b.facts.rgb) b.facts.rgb = asked.rgb;
    if (!b.facts.pix_fmt) {
      b.facts.pix_fmt = asked.pix_fmt;
      b.facts.grey_key = asked.grey_key;
    }
    if (!sized) {
      b.facts.width = asked.width;
      b.facts.height = asked.height;
    }
  }
  // An encoder the tables do not name is asked what it takes only for an RGB picture.
  b.rgb_to_yuv =
      b.facts.rgb.value_or(false) && (yuv ? *yuv : _encoder_takes_yuv_only(s.ffmpeg_path, b.codec));
  if (b.is_image) {
    if (s.encoder_threads > 0) bound_still_threads(b);
    add_image_input(b);
  } else {
    add_video_input(b);
  }
  add_filters(b);
  add_video_codec(b, b.has_alpha);
  add_audio(b);
  add_threads(b, b.encoder_threads);
  b.cmd.push_back(b.dst);
  return b.cmd;
}

SourceFacts source_facts(const FileInfo& info) {
  SourceFacts f;
  f.audio_codec = info.audio_codec;
  if (info.frame_rate && *info.frame_rate > 0) f.frame_rate = info.frame_rate;
  f.video_decoder = info.video_decoder;
  f.rgb = info.rgb;
  f.pix_fmt = info.pix_fmt;
  f.grey_key = info.grey_key;
  f.width = std::max(0LL, info.width);
  f.height = std::max(0LL, info.height);
  return f;
}

bool _may_copy_audio(const ConvertSettings& s, const std::filesystem::path& src, const FileOverrides* overrides,
                     std::string_view codec) {
  const std::string ext = lower_ext(src);
  if (IMAGE_EXTENSIONS.count(ext)) return false;
  if (AUDIO_EXTENSIONS.count(ext)) return _effective_codec(codec, false) == "prores4444";
  if (codec == "wav") return false;
  const std::string a_mode = overrides && overrides->audio && !overrides->audio->empty() ? *overrides->audio : s.audio;
  return a_mode == "auto";
}

}  // namespace qorconvert
