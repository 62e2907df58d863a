#include "qorconvert/engine/source_check.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/encoder_end.h"
#include "platform/picture_limit.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/sound_header.h"
#include "raster/image.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// How long the decoder is given for a still's first frame: far beyond what the largest picture it
// takes needs (some seconds for 16255 x 16255).
constexpr std::chrono::seconds kFirstFrameLimit{60};

// ffmpeg's reason why it decoded no frame, from its error lines: the decoder's own line (its
// "[png @ 0x...] " context taken off), else the cause its "Error while decoding stream" line gives,
// else its last line; "" when it printed none.
std::string decoder_reason(std::string_view err) {
  static constexpr std::string_view kDecoding = "Error while decoding stream #";
  std::string cause;
  for (std::size_t from = 0; from < err.size();) {
    std::size_t nl = err.find('\n', from);
    if (nl == std::string_view::npos) nl = err.size();
    std::string_view line = err.substr(from, nl - from);
    from = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with("[") && line.find(" @ 0x") != std::string_view::npos) {
      std::string own = platform::drop_ffmpeg_context(line);
      if (!own.empty()) return own;
    }
    if (cause.empty() && line.starts_with(kDecoding))
      if (const std::size_t colon = line.find(": "); colon != std::string_view::npos)
        cause = std::string(line.substr(colon + 2));
  }
  return cause.empty() ? platform::last_error_line(err) : cause;
}

}  // namespace

std::string still_refusal(const fs::path& src) {
  // A pipe would hold every reader below until a writer came.
  if (is_special_file(src)) return std::string(NOT_A_REGULAR_FILE);
  const std::optional<raster::ImageInfo> head = raster::read_image_info(src);
  // Refused before its rows are read: a picture this large takes the reader seconds.
  if (head && !platform::ffmpeg_holds_picture(head->width, head->height))
    return src.filename().string() + " is " + std::to_string(head->width) + " x " + std::to_string(head->height) +
           ", larger than the encoder can read";
  if (raster::check_decode(src) == raster::DecodeCheck::damaged) return std::string(STILL_UNREADABLE);
  // The picture reader decodes a still as its name says, so other content (a GIF or a WebP saved
  // as ".png" or ".jpg") fails every frame. A file that does not open is left for ffmpeg to name why.
  if (std::ifstream opens(src, std::ios::binary); opens) {
    const raster::ImageFormat named = lower_ext(src) == ".png" ? raster::ImageFormat::Png : raster::ImageFormat::Jpeg;
    if (raster::image_format(src) != named) return std::string(STILL_UNREADABLE);
  }
  // ffmpeg's JPEG decoder takes the baseline, extended, progressive and lossless processes alone.
  if (head && head->format == raster::ImageFormat::Jpeg && (head->frame_marker < 0xC0 || head->frame_marker > 0xC3))
    return std::string(STILL_JPEG_PROCESS);
  return "";
}

std::string still_decoder_refusal(const std::string& ffmpeg_path, const fs::path& src,
                                  const platform::CancelToken* cancel) {
  if (ffmpeg_path.empty() || is_special_file(src)) return "";
  std::error_code ec;
  const fs::path abs = fs::absolute(src, ec);
  platform::ProcessSpec spec;
  // The picture reader, as the still's own command reads it, one frame, each one's checksum printed:
  // a frame that came out is a line.
  spec.argv = {ffmpeg_path, "-hide_banner", "-nostdin", "-v",          "error", "-f",       "image2",
               "-pattern_type", "none",     "-threads", "1",           "-i",    (ec ? src : abs).string(), "-frames:v",
               "1",             "-f",       "framecrc", "-"};
  spec.timeout = kFirstFrameLimit;
  spec.cancel = cancel;
  spec.stderr_tail_bytes = 4000;
  const platform::ProcessResult r = platform::run_process(spec);
  if (!r.started || r.timed_out || r.cancelled) return "";
  for (std::size_t from = 0; from < r.out.size();) {
    std::size_t nl = r.out.find('\n', from);
    if (nl == std::string::npos) nl = r.out.size();
    if (nl > from && r.out[from] != '#') return "";
    from = nl + 1;
  }
  const std::string why = decoder_reason(r.err_tail);
  return "Cannot read this file: ffmpeg cannot decode this image" + (why.empty() ? std::string() : " (" + why + ")");
}

std::optional<SourceRefusal> source_refusal(std::string_view ffprobe_path, const FileInfo& info, const fs::path& src,
                                            std::string_view fcodec, std::string_view action) {
  if (is_special_file(src)) return SourceRefusal{STATUS_ERROR, std::string(NOT_A_REGULAR_FILE)};
  // A copy takes a sound file's bytes as they are.
  const bool sound_file = AUDIO_EXTENSIONS.count(lower_ext(src)) > 0 && action != "copy";
  if (sound_file)
    if (std::string why = sound_header_refusal(src); !why.empty()) return SourceRefusal{STATUS_ERROR, std::move(why)};
  const bool read_no_sound = sound_file && !info.has_audio && info.audio_codec;
  if ((fcodec != "wav" && !read_no_sound) || info.has_audio) return std::nullopt;
  if (std::string why = source_open_error(ffprobe_path, src); !why.empty())
    return SourceRefusal{STATUS_ERROR, std::move(why)};
  if (read_no_sound) return SourceRefusal{STATUS_ERROR, std::string(NO_SOUND_IN_FILE)};
  return SourceRefusal{STATUS_SKIPPED, "No audio track — nothing to write to WAV."};
}

}  // namespace qorconvert
