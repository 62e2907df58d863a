#include "qorconvert/media/probe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoder_end.h"
#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "raster/image.h"
#include "text/case.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A member's text, or empty when it is absent or not text.
std::string text_of(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A duration candidate as a number: text or number; none when absent, not numeric or not finite.
std::optional<double> real_of(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  std::optional<double> v;
  if (it->is_number()) v = it->get<double>();
  if (it->is_string()) v = text::parse_float(it->get<std::string>());
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

long long int_of(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) return text::trunc_to_int(it->get<double>()).value_or(0);
  if (it->is_string()) return text::parse_int(it->get<std::string>()).value_or(0);
  return 0;
}

// A rate such as "30000/1001" or "25/1"; none for "0/0", a rate not above 0 or above 1000.
std::optional<double> rate_of(const Json& obj, const char* key) {
  const std::string t = text_of(obj, key);
  const std::size_t slash = t.find('/');
  const std::optional<double> num = text::parse_float(std::string_view(t).substr(0, slash));
  const std::optional<double> den =
      slash == std::string::npos ? std::optional<double>(1.0) : text::parse_float(std::string_view(t).substr(slash + 1));
  if (!num || !den || !(*den > 0)) return std::nullopt;
  const double rate = *num / *den;
  if (!std::isfinite(rate) || !(rate > 0) || rate > 1000) return std::nullopt;
  return rate;
}

// The stream's display-matrix rotation and "rotate" tag, as numbers, when it carries them.
std::pair<std::optional<double>, std::optional<double>> rotation_of(const Json& stream) {
  std::optional<double> matrix, tag;
  if (const auto sd = stream.find("side_data_list"); sd != stream.end() && sd->is_array())
    for (const Json& d : *sd)
      if (d.is_object() && !matrix && (matrix = real_of(d, "rotation"))) break;
  if (const auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) tag = real_of(*tags, "rotate");
  return {matrix, tag};
}

}  // namespace

std::string alpha_decoder(std::string_view codec, std::string_view alpha_mode) {
  if (text::strip(alpha_mode) != "1") return "";
  if (codec == "vp8") return "libvpx";
  if (codec == "vp9") return "libvpx-vp9";
  return "";
}

bool pix_fmt_is_rgb(std::string_view pix_fmt) {
  // ffmpeg names its RGB layouts by their channel order; a palette holds RGB colours, and a Bayer
  // mosaic is RGB once demosaiced.
  for (std::string_view head :
       {"rgb", "bgr", "gbr", "argb", "abgr", "0rgb", "0bgr", "x2rgb", "x2bgr", "pal8", "bayer_"})
    if (pix_fmt.starts_with(head)) return true;
  return false;
}

bool pix_fmt_is_grey(std::string_view pix_fmt) {
  for (std::string_view head : {"gray", "ya8", "ya16", "monob", "monow"})
    if (pix_fmt.starts_with(head)) return true;
  return false;
}

std::string png_pix_fmt(int colour_type, int bit_depth, bool transparency) {
  const bool wide = bit_depth == 16;
  switch (colour_type) {
    case 0:
      if (bit_depth == 1) return "monob";
      if (wide) return transparency ? "ya16be" : "gray16be";
      return transparency ? "ya8" : "gray";
    case 2:
      if (wide) return transparency ? "rgba64be" : "rgb48be";
      return transparency ? "rgba" : "rgb24";
    case 3:
      return "pal8";
    case 4:
      return wide ? "ya16be" : "ya8";
    case 6:
      return wide ? "rgba64be" : "rgba";
    default:
      return "";
  }
}

int upright_turn(std::optional<double> matrix_rotation, std::optional<double> rotate_tag) {
  double cw = 0.0;
  if (matrix_rotation && std::isfinite(*matrix_rotation)) {
    cw = -std::round(*matrix_rotation);
  } else if (rotate_tag && std::isfinite(*rotate_tag)) {
    cw = std::round(*rotate_tag);
  }
  const double turn = std::fmod(std::fmod(cw, 360.0) + 360.0, 360.0);
  return static_cast<int>(turn);
}

std::vector<std::string> probe_argv(std::string_view ffprobe_path, const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  return {std::string(ffprobe_path), "-hide_banner", "-v",           "quiet", "-print_format", "json",
          "-show_format",            "-show_streams", abs.string()};
}

ProbeResult parse_probe_json(std::string_view json_text) {
  const std::optional<Json> doc = text::json_loads(json_text);
  ProbeResult r;
  if (!doc || !doc->is_object()) return r;
  static const Json no_streams = Json::array();
  const auto sit = doc->find("streams");
  // A list of streams says what audio there is; ffprobe prints an empty object for a file it
  // cannot read, and that says nothing.
  if (sit != doc->end() && sit->is_array()) r.audio_codec = "";
  const Json& streams = (sit != doc->end() && sit->is_array()) ? *sit : no_streams;
  const Json* video = nullptr;
  for (const Json& s : streams) {
    if (!s.is_object()) continue;
    const std::string type = text_of(s, "codec_type");
    // A stream of no channels, or at no rate, carries no sound ffmpeg could read.
    const auto none_of = [&s](const char* key) { return s.contains(key) && int_of(s, key) <= 0; };
    if (type == "audio" && (none_of("channels") || none_of("sample_rate"))) continue;
    if (type == "audio" && !r.has_audio) {
      r.has_audio = true;
      r.audio_codec = text_of(s, "codec_name");
    }
    if (type == "video" && !video) video = &s;
  }
  // The first positive duration: the video stream's, then the container's.
  const auto fit = doc->find("format");
  for (const Json* src : {video, (fit != doc->end() && fit->is_object()) ? &*fit : nullptr}) {
    if (!src) continue;
    const std::optional<double> d = real_of(*src, "duration");
    if (d && *d > 0) {
      r.duration = *d;
      break;
    }
  }
  if (!video) return r;
  const Json& v = *video;
  for (const char* key : {"avg_frame_rate", "r_frame_rate"})
    if ((r.frame_rate = rate_of(v, key))) break;
  r.width = std::max(0LL, int_of(v, "width"));
  r.height = std::max(0LL, int_of(v, "height"));
  const auto [matrix_rotation, rotate_tag] = rotation_of(v);
  r.rotation = upright_turn(matrix_rotation, rotate_tag);
  if (turn_swaps_sides(r.rotation)) std::swap(r.width, r.height);
  r.codec = text_of(v, "codec_name");
  r.pix_fmt = text_of(v, "pix_fmt");
  r.rgb = pix_fmt_is_rgb(r.pix_fmt) || pix_fmt_is_grey(r.pix_fmt);
  const auto tags = v.find("tags");
  r.video_decoder = alpha_decoder(r.codec, tags != v.end() ? alpha_mode_tag(*tags) : "");
  const std::string tag = text::lower(text_of(v, "codec_tag_string"));
  if (r.codec == "prores_ks" || tag.find("prores") != std::string::npos) {
    r.has_alpha = true;
    return r;
  }
  if (r.codec == "hap") {
    const std::string profile = text::lower(text_of(v, "profile"));
    const auto has = [&](const char* s) { return profile.find(s) != std::string::npos; };
    if (tag == "hapm" || (has("q") && has("alpha"))) {
      r.has_alpha = true;
      r.codec = "hap_q_alpha";
    } else if (tag == "hap5" || tag == "hapa" || has("alpha")) {
      r.has_alpha = true;
      r.codec = "hap_alpha";
    } else if (tag == "hapy" || has("q")) {
      r.codec = "hap_q";
    } else if (tag == "hap1" || !profile.empty()) {
      r.codec = "hap";
    } else {
      r.has_alpha = _pix_fmt_has_alpha(text_of(v, "pix_fmt"));
    }
    return r;
  }
  // ffprobe reads an alpha WebM with ffmpeg's own decoder, which names the pixels without alpha.
  r.has_alpha = _pix_fmt_has_alpha(text_of(v, "pix_fmt")) || !r.video_decoder.empty();
  return r;
}

namespace {

// The turn and mirror of an EXIF orientation (1 to 8): as stored, mirrored, half turn, flipped (mirror
// + half turn), transposed (mirror + 270), quarter turn clockwise, transversed (mirror + 90), 270
// clockwise. None outside 1 to 8.
std::optional<StillTurn> still_turn(int orientation) {
  static constexpr std::array<StillTurn, 8> kTurns = {
      {{0, false}, {0, true}, {180, false}, {180, true}, {270, true}, {90, false}, {90, true}, {270, false}}};
  if (orientation < 1 || orientation > 8) return std::nullopt;
  return kTurns[static_cast<std::size_t>(orientation - 1)];
}

void apply_still_turn(ProbeResult& r, const std::optional<StillTurn>& t) {
  if (r.rotation != 0 || r.mirrored || !t) return;
  r.rotation = t->turn;
  r.mirrored = t->mirrored;
  if (turn_swaps_sides(r.rotation)) std::swap(r.width, r.height);
}

// What the transparent level `key` of a grey PNG of `depth` bits makes of `r`. ffmpeg's PNG decoder
// drops that level below 8 bits: at 1 bit it keeps no alpha, at 2 and 4 it compares the stored level
// with samples it has already widened to 8 bits (each level times 255 over the top one). The level is
// given as widened, for the encoder command to key out. A key above the top level is one level as 8
// bits show it, as an imaging library that keeps such pictures in 8-bit samples writes it (Pillow
// stores the white of a 1-bit picture as 255 and names it so) and reads it back: that level. A key
// that names no level leaves every pixel opaque, so the picture has no alpha; the decoder's pixels
// stay what they are.
void read_grey_key(ProbeResult& r, int depth, int key) {
  if (depth < 1 || depth >= 16) return;
  const int top = (1 << depth) - 1;
  const int step = 255 / top;  // 255, 85 and 17 below 8 bits; 1 at 8
  if (key <= top) {
    if (depth < 8) r.grey_key = key * step;
  } else if (depth < 8 && key <= 255 && key % step == 0) {
    r.grey_key = key;
  } else {
    r.has_alpha = false;
  }
}

}  // namespace

std::optional<StillTurn> jpeg_orientation(const fs::path& path) {
  const std::optional<raster::ImageInfo> info = raster::read_image_info(path);
  if (!info || info->format != raster::ImageFormat::Jpeg) return std::nullopt;
  return still_turn(info->orientation);
}

void apply_jpeg_orientation(ProbeResult& r, const fs::path& path) {
  if (r.rotation != 0 || r.mirrored) return;
  apply_still_turn(r, jpeg_orientation(path));
}

std::optional<ProbeResult> probe_still(const fs::path& path) {
  const std::optional<raster::ImageInfo> info = raster::read_image_info(path);
  if (!info || info->width <= 0 || info->height <= 0) return std::nullopt;
  ProbeResult r;
  r.audio_codec = "";  // a still has no sound
  r.has_alpha = info->has_alpha;
  r.rgb = info->format == raster::ImageFormat::Png;
  if (r.rgb) {
    r.pix_fmt = png_pix_fmt(info->colour_type, info->bit_depth, info->has_alpha);
    if (info->colour_type == 0 && info->grey_key) read_grey_key(r, info->bit_depth, *info->grey_key);
  }
  // ffmpeg's JPEG decoder gives an 8-bit picture of four components (CMYK, YCCK) as planar RGB with
  // an alpha plane, opaque, which the encoder command takes off again, and one of one component as
  // grey; a YUV output of either needs a matrix chosen for it.
  if (info->format == raster::ImageFormat::Jpeg && info->precision == 8 &&
      (info->components == 4 || info->components == 1)) {
    r.pix_fmt = info->components == 4 ? "gbrap" : "gray";
    r.rgb = true;
  }
  r.width = info->width;
  r.height = info->height;
  if (info->format == raster::ImageFormat::Jpeg) apply_still_turn(r, still_turn(info->orientation));
  return r;
}

bool is_special_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_regular_file(st);
}

ProbeResult detect_alpha_and_codec(const std::optional<std::string>& ffprobe_path, const fs::path& path) {
  try {
    if (is_special_file(path)) return {};
    const std::string ext = text::lower(path.extension().string());
    if (IMAGE_LIB_AVAILABLE && IMAGE_EXTENSIONS.count(ext)) {
      if (std::optional<ProbeResult> still = probe_still(path)) return *still;
    }
    if (!ffprobe_path || ffprobe_path->empty()) return {};
    platform::ProcessSpec spec;
    spec.argv = probe_argv(*ffprobe_path, path);
    spec.timeout = std::chrono::seconds(PROBE_TIMEOUT_S);
    spec.stderr_tail_bytes = 0;
    const platform::ProcessResult run = platform::run_process(spec);
    if (!run.started || run.timed_out) return {};
    ProbeResult r = parse_probe_json(run.out);
    if (r.codec == "mjpeg") apply_jpeg_orientation(r, path);
    return r;
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// The last line of an error output that says something, without the file's name or ffmpeg's
// "[name @ 0x...]" context before it.
std::string last_error_line(std::string_view err, const std::string& path) {
  std::string_view best;
  for (std::string_view rest = err; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = text::strip(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty()) best = line;
  }
  const std::string line = platform::drop_ffmpeg_context(best);
  best = line;
  if (best.starts_with(path + ": ")) best.remove_prefix(path.size() + 2);
  return std::string(best);
}

platform::ProcessResult run_ffprobe(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(PROBE_TIMEOUT_S);
  spec.stderr_tail_bytes = 4000;
  spec.universal_newlines = true;
  return platform::run_process(spec);
}

}  // namespace

std::optional<std::string> parse_written_codec(std::string_view json_text) {
  const std::optional<Json> doc = text::json_loads(json_text);
  if (!doc || !doc->is_object() || !doc->contains("streams") || !(*doc)["streams"].is_array()) return std::nullopt;
  const Json& streams = (*doc)["streams"];
  // The first video stream, else the first stream (a WAV's sound).
  const Json* first = nullptr;
  for (const Json& st : streams)
    if (st.is_object() && text_of(st, "codec_type") == "video") {
      first = &st;
      break;
    }
  if (!first && !streams.empty() && streams[0].is_object()) first = &streams[0];
  if (!first || !first->contains("tags") || !(*first)["tags"].is_object()) return std::nullopt;
  // Matroska names the tag "ENCODER", the QuickTime family "encoder".
  std::string encoder;
  for (const auto& [key, value] : (*first)["tags"].items())
    if (text::lower(key) == "encoder" && value.is_string()) encoder = value.get<std::string>();
  const std::size_t blank = encoder.find(' ');
  if (!encoder.starts_with("Lavc") || blank == std::string::npos) return std::nullopt;
  const std::string name(text::strip(std::string_view(encoder).substr(blank + 1)));
  if (name.empty()) return std::nullopt;
  if (name == "hap") {
    const std::string tag = text_of(*first, "codec_tag_string");
    return std::string(tag == "HapY" || tag == "HapM" ? "hap_q" : "hap");
  }
  return name;
}

std::optional<std::string> written_codec(std::string_view ffprobe_path, const fs::path& path) {
  if (ffprobe_path.empty() || is_special_file(path)) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  const platform::ProcessResult r =
      run_ffprobe({std::string(ffprobe_path), "-hide_banner", "-v", "error", "-show_entries",
                   "stream=codec_type,codec_tag_string:stream_tags", "-of", "json", abs.string()});
  if (!r.started || r.timed_out || r.exit_code != 0) return std::nullopt;
  return parse_written_codec(r.out);
}

std::optional<double> readable_length(std::string_view ffprobe_path, const fs::path& path, bool video) {
  if (ffprobe_path.empty() || is_special_file(path)) return std::nullopt;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  platform::ProcessSpec spec;
  spec.argv = {std::string(ffprobe_path), "-hide_banner", "-v", "error", "-select_streams", video ? "v:0" : "a:0",
               "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", abs.string()};
  spec.timeout = std::chrono::seconds(READABLE_LENGTH_TIMEOUT_S);
  spec.stderr_tail_bytes = 0;
  spec.universal_newlines = true;
  spec.capture_stdout = false;
  std::optional<double> first, end;
  // One line a packet, "pts,duration" in seconds; a packet without a time ("N/A") says nothing.
  spec.on_stdout_line = [&](std::string_view line) {
    const std::size_t comma = line.find(',');
    const std::optional<double> pts = text::parse_float(text::strip(line.substr(0, comma)));
    if (!pts || !std::isfinite(*pts)) return;
    std::optional<double> length;
    if (comma != std::string_view::npos) length = text::parse_float(text::strip(line.substr(comma + 1)));
    const double to = *pts + (length && std::isfinite(*length) && *length > 0 ? *length : 0.0);
    first = std::min(first.value_or(*pts), *pts);
    end = std::max(end.value_or(to), to);
  };
  const platform::ProcessResult run = platform::run_process(spec);
  if (!run.started || run.timed_out || !first) return std::nullopt;
  return *end - *first;
}

std::string source_open_error(std::string_view ffprobe_path, const fs::path& path) {
  if (ffprobe_path.empty() || is_special_file(path)) return "";
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  const platform::ProcessResult r =
      run_ffprobe({std::string(ffprobe_path), "-hide_banner", "-v", "error", "-show_entries", "format=format_name",
                   "-of", "default=noprint_wrappers=1", abs.string()});
  if (!r.started || r.timed_out || r.exit_code == 0) return "";
  const std::string why = last_error_line(r.err_tail, abs.string());
  return "Cannot read this file: " + (why.empty() ? std::string("ffmpeg cannot open it") : why);
}

}  // namespace qorconvert
