#include "qorgenerator/engine/commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/encoder_end.h"
#include "platform/files.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/patterns/dispatcher.h"
#include "text/numbers.h"

namespace fs = std::filesystem;

namespace qorgenerator {

namespace {

constexpr auto d = fmt_d;
constexpr auto f4 = fmt_f4;
constexpr auto f6 = fmt_f6;
long long trunc_ll(double v) {
  return text::trunc_to_int(v).value_or(0);
}

std::string absolute_text(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  return abs.lexically_normal().string();
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? sep : "") + parts[i];
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Logo and text overlays
// ---------------------------------------------------------------------------------------

namespace {

std::pair<std::string, std::string> place(std::string_view position, double padding,
                                          const std::optional<CenterPoint>& custom_xy, std::string_view w,
                                          std::string_view h) {
  if (position == LOGO_POS_CUSTOM && custom_xy) {
    return {"W*" + f4(custom_xy->first) + "-" + std::string(w) + "/2",
            "H*" + f4(custom_xy->second) + "-" + std::string(h) + "/2"};
  }
  std::string p = d(trunc_ll(padding));
  std::string right = "W-" + std::string(w) + "-" + p;
  std::string bottom = "H-" + std::string(h) + "-" + p;
  if (position == LOGO_TOP_LEFT) return {p, p};
  if (position == LOGO_TOP_RIGHT) return {right, p};
  if (position == LOGO_BOTTOM_LEFT) return {p, bottom};
  if (position == LOGO_CENTER) return {"(W-" + std::string(w) + ")/2", "(H-" + std::string(h) + ")/2"};
  return {right, bottom};
}

}  // namespace

std::pair<std::string, std::string> _logo_overlay_xy(std::string_view position, double padding,
                                                     std::optional<CenterPoint> custom_xy) {
  return place(position, padding, custom_xy, "w", "h");
}

std::pair<std::string, std::string> _drawtext_xy(std::string_view position, double padding,
                                                 std::optional<CenterPoint> custom_xy) {
  return place(position, padding, custom_xy, "text_w", "text_h");
}

LogoResult build_logo_filters(const std::string& logo_path, double scale_pct, double opacity, double padding,
                              std::string_view position, int input_index,
                              std::optional<CenterPoint> custom_xy, std::optional<std::string> base_prefilter,
                              std::optional<long long> foot) {
  std::error_code ec;
  if (logo_path.empty() || !fs::is_regular_file(logo_path, ec)) {
    throw std::invalid_argument("logo file not found: " + py_repr(logo_path));
  }
  double s = static_cast<double>(std::max<long long>(1, trunc_ll(scale_pct))) / 100.0;
  auto [x, y] = _logo_overlay_xy(position, padding, custom_xy);
  if (foot && (position == LOGO_BOTTOM_LEFT || position == LOGO_BOTTOM_RIGHT))
    y = "min(" + y + "\\," + d(*foot) + "-h)";
  std::vector<std::string> pieces;
  std::string base = "[0:v]";
  if (base_prefilter && !base_prefilter->empty()) {
    pieces.push_back("[0:v]" + *base_prefilter + "[base0]");
    base = "[base0]";
  }
  std::string logo = "[" + d(input_index) + ":v]";
  if (std::fabs(s - 1.0) > 1e-9) {
    pieces.push_back(logo + "scale=iw*" + f4(s) + ":ih*" + f4(s) + "[logo_scaled]");
    logo = "[logo_scaled]";
  }
  if (opacity < 0.999) {
    pieces.push_back(logo + "format=rgba,colorchannelmixer=aa=" + f4(std::clamp(opacity, 0.0, 1.0)) +
                     "[logo_op]");
    logo = "[logo_op]";
  }
  pieces.push_back(base + logo + "overlay=x=" + x + ":y=" + y + ":format=auto[vout]");
  return {{"-i", absolute_text(logo_path)}, join(pieces, ";")};
}

LogoResult build_pattern_video_filters(const LogoSettings& logo, int logo_input_index,
                                       std::optional<std::string> base_prefilter) {
  std::optional<std::string> path;
  if (logo.mode == LOGO_MODE_NONE) return {};
  if (logo.mode == LOGO_MODE_CUSTOM) {
    path = logo.path;
  } else if (logo.mode == LOGO_MODE_DEFAULT) {
    path = logo.default_logo_path;
  } else {
    throw std::invalid_argument("unknown logo mode: " + py_repr(logo.mode));
  }
  if (!path || path->empty()) return {};
  return build_logo_filters(*path, logo.scale_pct, logo.opacity, logo.padding, logo.position,
                            logo_input_index, logo.custom_xy, std::move(base_prefilter), logo.foot);
}

std::string build_text_overlay(const TextOverlay& o, double /*fps*/, double duration) {
  auto [x, y] = _drawtext_xy(o.position, o.padding);
  std::optional<std::string> font = (o.fontfile && !o.fontfile->empty()) ? o.fontfile : _default_font_path();
  std::string prefix =
      o.text.empty() ? std::string() : escape_option_text(escape_drawtext_expansion(o.text + " "), true);
  std::string text_opt;
  if (o.mode == TEXT_MODE_STATIC) {
    // Static text is drawn as typed: no "%{...}" expansion, so "100%" and backslashes stay.
    text_opt = "text='" + _escape_drawtext(o.text) + "':expansion=none";
  } else if (o.mode == TEXT_MODE_COUNT_UP) {
    text_opt = "text='" + prefix + "%{pts\\:hms}'";
  } else if (o.mode == TEXT_MODE_COUNT_DOWN) {
    text_opt = "text='" + prefix + "%{eif\\:" + fmt_fixed(std::max(0.0, duration), 3) + "-t\\:d}s'";
  } else if (o.mode == TEXT_MODE_REALTIME) {
    text_opt = "text='" + prefix + "%{localtime\\:%H\\\\\\:%M\\\\\\:%S}'";
  } else {
    throw std::invalid_argument("unknown text overlay mode: " + py_repr(o.mode));
  }
  std::vector<std::string> opts{text_opt};
  if (font) opts.push_back("fontfile='" + _escape_drawtext(*font) + "'");
  opts.push_back("fontsize=" + d(trunc_ll(o.fontsize)));
  opts.push_back("fontcolor=" + filter_color(o.color));
  if (o.stroke_width > 0) {
    opts.push_back("bordercolor=" + filter_color(o.stroke_color));
    opts.push_back("borderw=" + d(trunc_ll(o.stroke_width)));
  }
  if (o.box) {
    opts.push_back("box=1");
    opts.push_back("boxcolor=" + filter_color(o.box_color));
    opts.push_back("boxborderw=8");
  }
  opts.push_back("x=" + x);
  opts.push_back("y=" + y);
  return "drawtext=" + join(opts, ":");
}

// ---------------------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------------------

std::vector<std::string> codec_video_args(std::string_view codec, bool has_alpha) {
  const CodecInfo* info = codec_info(codec);
  bool alpha = has_alpha && info && info->alpha_capable;
  if (codec == "hap") return {"-c:v", "hap", "-format", alpha ? "hap_alpha" : "hap", "-chunks", "4"};
  if (codec == "hap_q") return {"-c:v", "hap", "-format", "hap_q", "-chunks", "4"};
  if (codec == "dxv") return {"-c:v", "dxv"};
  if (codec == "prores_ks")
    return {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", alpha ? "yuva444p10le" : "yuv444p10le"};
  if (codec == "png") return {"-c:v", "png"};
  return {"-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p"};
}

std::optional<std::string> codec_encoder_message(std::string_view codec,
                                                 const std::vector<std::string>& video_encoders) {
  if (video_encoders.empty()) return std::nullopt;
  const std::vector<std::string> args = codec_video_args(codec);
  const std::string& encoder = args.at(1);
  if (std::find(video_encoders.begin(), video_encoders.end(), encoder) != video_encoders.end()) return std::nullopt;
  const CodecInfo* info = codec_info(codec);
  const std::string name = info ? std::string(info->name) : std::string(codec);
  return name + " cannot be made with this ffmpeg: it has no '" + encoder +
         "' encoder \u2014 choose another codec.";
}

std::string encoder_end_words(const platform::EncoderEnd& end, const std::string& what, std::string_view words,
                              std::string_view no_words) {
  using Cause = platform::EncoderEnd::Cause;
  // A full disk is the output's failure however the encoder ended; so is a write it said failed.
  if (end.disk_full) return what + " was not written: the disk is full (" + end.reason + ")";
  switch (end.cause) {
    case Cause::none:
      return "";
    case Cause::write_error:
      return what + " was not written: " + end.reason;
    case Cause::unfinished_output:
      return what + " was not written whole: " + end.reason;
    case Cause::exit_code:
      break;
  }
  // The encoder's own words, when it said anything at all.
  return end.line.empty() || words.empty() ? std::string(no_words) : std::string(words);
}

std::string encoder_failure_text(int exit_code, const std::string& err, const fs::path& temp, const fs::path& out) {
  const platform::EncoderEnd end = platform::read_encoder_end(exit_code, err, temp);
  if (end.ok) return "";
  std::string text = encoder_end_words(end, out.filename().string(), err, "ffmpeg failed");
  if (end.cause != platform::EncoderEnd::Cause::exit_code || end.disk_full) text += ".";
  return text;
}

// ---------------------------------------------------------------------------------------
// Pattern clips
// ---------------------------------------------------------------------------------------

TempFile::~TempFile() {
  std::error_code ec;
  fs::remove(path_, ec);
}

[[noreturn]] void throw_folder_refuses(const fs::path& folder, int err) {
  throw OutputError(err, "Cannot write into \"" + folder.string() + "\": " + std::strerror(err ? err : EIO) + ".");
}

void make_output_folder(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return;
  // The part of the path that stands in a folder's place, said as it is rather than as the library's
  // "File exists" of the whole path.
  for (fs::path part = folder; !part.empty(); part = part.parent_path()) {
    std::error_code sec;
    const fs::file_status st = fs::status(part, sec);
    if (fs::is_directory(st)) break;
    if (fs::exists(st)) {
      const std::string kind = fs::is_regular_file(st) ? "a file, not a folder." : "not a folder.";
      throw OutputError(ENOTDIR, "Cannot write into \"" + folder.string() + "\": " +
                                     (part == folder ? "it is " : "\"" + part.string() + "\" is ") + kind);
    }
    if (part == part.parent_path()) break;
  }
  throw_folder_refuses(folder, ec.value());
}

StagedOutput::StagedOutput(const fs::path& final_path) : final_(final_path) {
  // ".<stem>.<pid>.<n>.qorpart<ext>": the extension last, so the encoder picks the same format; the
  // process id, so a later render of the same name removes what a render killed part way left.
  std::string error;
  errno = 0;
  if (!file_.open(final_, platform::TempNaming{".qorpart", true, true}, &error)) {
    const int err = errno ? errno : EIO;
    // The hidden temporary is ours: a folder that refuses it is said by the folder's own name.
    const fs::path temp = file_.temporary();
    if (!temp.empty() && error.find(temp.string()) != std::string::npos) throw_folder_refuses(temp.parent_path(), err);
    throw OutputError(err, error);  // its reason is in it already
  }
  file_.close_descriptor();
  temp_ = file_.temporary();
}

StagedOutput::~StagedOutput() {
  discard();
}

void StagedOutput::discard() {
  if (done_) return;
  done_ = true;
  file_.discard();
}

bool StagedOutput::commit(std::string* error) {
  if (done_) {
    if (error) *error = "the output was already committed or discarded";
    return false;
  }
  done_ = true;
  // A new clip gets the usual mode of a new file, a replaced one keeps the older file's mode.
  return file_.commit(error, platform::RetryPolicy{});
}

namespace {

// A new empty file "<dir>/<prefix>XXXXXX<suffix>" that no other call can get.
std::shared_ptr<TempFile> make_temp_file(const fs::path& dir, const std::string& prefix,
                                         const std::string& suffix) {
  std::string templ = (dir / (prefix + "XXXXXX" + suffix)).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a temporary file");
  ::close(fd);
  return std::make_shared<TempFile>(fs::path(buf.data()));
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Chains each filter as one labelled step after `label` ("[a]f[p0];[p0]g[p1]" ...) and maps
// the last label.
void append_graph(std::vector<std::string>& cmd, std::string graph, std::string label,
                  const std::vector<std::string>& chain, const std::string& prefix) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::string next = prefix + d(static_cast<long long>(i));
    graph += ";[" + label + "]" + chain[i] + "[" + next + "]";
    label = next;
  }
  append(cmd, {"-filter_complex", graph, "-map", "[" + label + "]"});
}

std::vector<std::string> codec_args(const std::optional<std::string>& codec, bool has_alpha,
                                    const std::string& video_codec, int crf, const std::string& pix_fmt) {
  if (codec && !codec->empty()) return codec_video_args(*codec, has_alpha);
  return {"-c:v", video_codec, "-crf", d(crf), "-pix_fmt", pix_fmt};
}

// Whether encoder options make a YUV stream ("-pix_fmt yuv…").
bool writes_yuv(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i - 1] == "-pix_fmt") return args[i].starts_with("yuv");
  return false;
}

// The flags of ffmpeg's exact conversion: its quick one rounds colours up to 3 levels off.
constexpr const char* kExactScaling = "accurate_rnd+full_chroma_int";

// The steps that end the chain of a pattern drawn in RGB (or grey) on its way into a YUV stream: the
// picture is RGB there (with its alpha, when it has one), so every step before it draws its colours in
// RGB (ffmpeg's drawing in YUV takes the BT.601 matrix whatever the frames say), and it is named
// BT.709 (matrix, primaries and transfer), so the encoder's one conversion uses that matrix and the
// stream carries it. Untagged, the conversion took BT.601 and players read HD as BT.709: full red
// showed as 255,24,0.
const std::vector<std::string> RGB_INTO_YUV_STEPS{"format=rgb24|rgba",
                                                  "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709"};

// Whether the output is an MP4 or MOV file, whose colour box names the stream's matrix only when
// asked to (-movflags +write_colr) or when all three tags are known.
bool mp4_or_mov(const std::string& out_path) {
  std::string ext = fs::path(out_path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mp4" || ext == ".mov";
}

}  // namespace

namespace {

// Frames up to this size are made here and read by the encoder; a larger one is left to the
// filter expression, which needs no frame in memory.
constexpr long long kMaxGridFramePixels = 7680LL * 4320LL;

// The labels laid over the grid's frame as ffmpeg's overlay lays an RGBA picture over an opaque one:
// each channel main x (255 - a) + label x a, divided by 255 with rounding ((x + 128) x 257 >> 16).
void overlay_as_ffmpeg_does(raster::Image& frame, const raster::Image& labels) {
  const std::size_t n = std::min(frame.rgba.size(), labels.rgba.size());
  for (std::size_t i = 0; i + 3 < n; i += 4) {
    const unsigned a = labels.rgba[i + 3];
    if (a == 0) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned v = frame.rgba[i + c] * (255 - a) + labels.rgba[i + c] * a;
      frame.rgba[i + c] = static_cast<std::uint8_t>(((v + 128) * 257) >> 16);
    }
  }
}

// The Align Grid's still frame costs the filter expression seconds of work per channel and pixel;
// the same frame, value for value, is made here once, written to a temporary image and laid over
// the pattern's own black frame, so the clip keeps its size, rate, length and pixels. With
// `with_labels` the cell labels are laid into that one frame too, as the label layer's overlay
// would lay them on every frame, and the frame is handed on in the RGBA that overlay gave: the
// loop then repeats the finished frame and nothing is done per frame. True when the labels are in
// the frame (or cannot be made, so there are none to add); any failure leaves the expression as it
// is and gives false.
bool _color_grid_from_frame(std::string& source, long long width, long long height, const PatternOptions& popts,
                            bool with_labels, EncoderCommand& result) {
  const std::size_t geq = source.find(",format=rgb24,geq=");
  const std::size_t tail = source.find(",trim=end_frame=1,");
  if (geq == std::string::npos || tail == std::string::npos || tail < geq || width <= 0 || height <= 0 ||
      width * height > kMaxGridFramePixels)
    return false;
  try {
    raster::Image frame = _color_grid_frame_image(width, height, popts);
    if (with_labels) {
      try {
        overlay_as_ffmpeg_does(frame, _color_grid_labels_image(width, height, popts));
      } catch (const std::exception&) {
        // No label layer could be made: the clip has none either way.
      }
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) throw std::system_error(ec);
    std::shared_ptr<TempFile> file = make_temp_file(tmp, "qorgenerator_gridframe_", ".png");
    if (!raster::save_png(file->path(), frame)) throw std::runtime_error("cannot write the grid frame");
    const std::string movie = "movie=filename='" + _escape_drawtext(file->path().string()) + "'";
    if (with_labels) {
      source = source.substr(0, geq) + ",format=rgba[qgbg];" + movie +
               ",format=rgba[qgfr];[qgbg][qgfr]overlay=x=0:y=0:format=rgb" + source.substr(tail);
    } else {
      source = source.substr(0, geq) + ",format=gbrp[qgbg];" + movie +
               ",format=gbrp[qgfr];[qgbg][qgfr]overlay=x=0:y=0:format=gbrp" + source.substr(tail);
    }
    result.temp_files.push_back(std::move(file));
    return with_labels;
  } catch (const std::exception&) {
    // The expression stays.
    return false;
  }
}

}  // namespace

EncoderCommand build_pattern_command(const std::string& ffmpeg_path, const std::string& out_path,
                                     std::string_view pattern, long long width, long long height, double fps,
                                     double duration, const PatternCommandOptions& options) {
  const PatternOptions& popts = options.pattern_opts;
  EncoderCommand result;
  std::vector<std::string>& cmd = result.cmd;
  PatternSource src = build_pattern_source(pattern, width, height, fps, duration, popts);
  std::optional<std::string> extra_vf = src.extra_vf;
  cmd = {ffmpeg_path, "-hide_banner", "-y", "-f", "lavfi", "-i", src.source};

  // The Timer card's background filters act on the pattern alone, under the logo.
  std::optional<std::string> pre_logo_vf;
  if (pattern == PATTERN_TEXT_TIMECODE && extra_vf && !extra_vf->empty()) {
    std::vector<std::string> parts = _split_filter_chain(*extra_vf);
    if (parts.size() > 1 && parts.back().starts_with("drawtext=")) {
      pre_logo_vf = join(std::vector<std::string>(parts.begin(), parts.end() - 1), ",");
      extra_vf = parts.back();
    }
  }
  // A bar source's frames are tagged with the matrix they were made in, before anything reads them:
  // every conversion to RGB on the way (PNG, HAP, the logo's overlay) then uses that matrix, and the
  // YUV encoders write it into the stream for players.
  // A YUV stream of bars carries the primaries and the transfer too, so a player guesses neither; an
  // RGB output (PNG, HAP) takes only the matrix, for its one conversion (PNG would write the others
  // as chunks that change how viewers show its pixels).
  std::optional<std::string> matrix_tag;
  const std::vector<std::string> video_args =
      codec_args(options.codec, options.has_alpha, options.video_codec, options.crf, options.pix_fmt);
  const bool yuv_out = writes_yuv(video_args);
  std::vector<std::string> rgb_into_yuv;
  if (const std::optional<PatternColorTags> tags = pattern_color_tags(pattern)) {
    matrix_tag = "setparams=colorspace=" + std::string(tags->matrix);
    if (yuv_out)
      *matrix_tag += ":color_primaries=" + std::string(tags->primaries) + ":color_trc=" + std::string(tags->transfer);
  } else if (yuv_out) {
    rgb_into_yuv = RGB_INTO_YUV_STEPS;
  }
  // Every conversion of the bars' Y'CbCr (to RGB for PNG, HAP or the logo's overlay, to 10 bits for
  // ProRes) and of an RGB picture into YUV rounds exactly, in the encoder's conversion and in those
  // the filter graph inserts itself, which ignore -sws_flags: ffmpeg's quick one put the bars up to 3
  // levels off their BT.709 values under the logo (75 % yellow 190,188,0 for 191,191,0).
  const bool exact_scaling = matrix_tag || !rgb_into_yuv.empty();
  std::optional<std::string> base_vf = pre_logo_vf;
  if (matrix_tag) base_vf = base_vf ? *matrix_tag + "," + *base_vf : *matrix_tag;
  LogoResult logo = build_pattern_video_filters(options.logo, 1, base_vf);
  append(cmd, logo.inputs);
  bool has_logo = logo.graph && !logo.graph->empty();
  if (pre_logo_vf && !pre_logo_vf->empty() && !has_logo) extra_vf = *pre_logo_vf + "," + *extra_vf;
  if (matrix_tag && !has_logo) extra_vf = extra_vf && !extra_vf->empty() ? *matrix_tag + "," + *extra_vf : *matrix_tag;

  // The Align Grid's frame, made here; without a logo its labels are laid into it (with one they lie
  // over the logo, so they stay a layer of their own).
  bool grid_labels_in_frame = false;
  if (pattern == PATTERN_COLOR_GRID)
    grid_labels_in_frame = _color_grid_from_frame(cmd[6], width, height, popts, !has_logo, result);

  // The input index of the grid-label image, or 0 when there is none (index 0 is the pattern).
  long long grid_label_index = 0;
  const long long logo_inputs = static_cast<long long>(logo.inputs.size()) / 2;
  if (pattern == PATTERN_COLOR_GRID && !grid_labels_in_frame) {
    try {
      raster::Image label_img = _color_grid_labels_image(width, height, popts);
      std::error_code ec;
      fs::path tmp = fs::temp_directory_path(ec);
      if (ec) throw std::system_error(ec);
      std::shared_ptr<TempFile> file = make_temp_file(tmp, "qorgenerator_grid_", ".png");
      if (!raster::save_png(file->path(), label_img))
        throw std::runtime_error("cannot write the label image");
      grid_label_index = logo_inputs + 1;
      append(cmd, {"-i", file->path().string()});
      result.temp_files.push_back(std::move(file));
    } catch (const std::exception&) {
      grid_label_index = 0;
    }
  }
  const long long audio_input_index = logo_inputs + 1 + (grid_label_index > 0 ? 1 : 0);
  const bool has_audio = options.audio_wav && !options.audio_wav->empty();
  if (has_audio) append(cmd, {"-i", absolute_text(*options.audio_wav)});

  std::vector<std::string> text_filters;
  for (const TextOverlay& t : options.text_overlays)
    text_filters.push_back(build_text_overlay(t, fps, duration));
  std::optional<std::string> global_overlay = _global_overlay_filter(width, height, popts);
  std::optional<std::string> global_label = _global_label_filter(pattern, width, height, popts);
  auto add_rest = [&](std::vector<std::string>& chain) {
    if (global_overlay && !global_overlay->empty()) chain.push_back(*global_overlay);
    if (global_label && !global_label->empty()) chain.push_back(*global_label);
    append(chain, text_filters);
    // A step on the way may have made the picture RGB (the logo's overlay, the circle and outline):
    // tagged again at the end, the encoder's own conversion back to YUV uses the same matrix, and the
    // stream carries it.
    if (matrix_tag && (has_logo || chain.size() > 1)) chain.push_back(*matrix_tag);
    append(chain, rgb_into_yuv);
  };

  if (has_logo || grid_label_index > 0) {
    std::string graph = has_logo ? *logo.graph : std::string();
    std::string label = has_logo ? "vout" : "0:v";
    if (grid_label_index > 0) {
      std::string frag = "[" + label + "][" + d(grid_label_index) + ":v]overlay=x=0:y=0:format=auto[gridlbl]";
      graph = graph.empty() ? frag : graph + ";" + frag;
      label = "gridlbl";
    }
    std::vector<std::string> chain;
    if (extra_vf && !extra_vf->empty()) chain = _split_filter_chain(*extra_vf);
    add_rest(chain);
    if (exact_scaling) graph = std::string("sws_flags=") + kExactScaling + ";" + graph;
    append_graph(cmd, graph, label, chain, "vtxt");
  } else {
    std::vector<std::string> chain;
    if (extra_vf && !extra_vf->empty()) chain.push_back(*extra_vf);
    add_rest(chain);
    if (!chain.empty()) append(cmd, {"-vf", join(chain, ",")});
    append(cmd, {"-map", "0:v"});
  }

  if (has_audio) {
    append(cmd, {"-map", d(audio_input_index) + ":a", "-c:a", "pcm_s16le"});
  } else {
    cmd.push_back("-an");
  }
  append(cmd, video_args);
  if (exact_scaling) append(cmd, {"-sws_flags", kExactScaling});
  if (yuv_out && exact_scaling && mp4_or_mov(out_path)) append(cmd, {"-movflags", "+write_colr"});
  if (options.codec && *options.codec == "png") {
    append(cmd, {"-frames:v", "1", "-update", "1"});
  } else {
    append(cmd, {"-r", _fps_str(fps)});
  }
  cmd.push_back(absolute_text(out_path));
  return result;
}

// ---------------------------------------------------------------------------------------
// Pattern clips with LTC audio
// ---------------------------------------------------------------------------------------

std::optional<std::string> build_ltc_channel_filter(std::string_view placement) {
  if (placement == LTC_PLACEMENT_MONO) return std::nullopt;
  if (placement == LTC_PLACEMENT_CH1) return "pan=stereo|c0=c0|c1=0*c0";
  if (placement == LTC_PLACEMENT_CH2) return "pan=stereo|c0=0*c0|c1=c0";
  if (placement == LTC_PLACEMENT_BOTH) return "pan=stereo|c0=c0|c1=c0";
  throw std::invalid_argument("unknown LTC channel placement: " + py_repr(placement));
}

platform::ProcessResult default_run_cmd(const std::vector<std::string>& cmd) {
  platform::ProcessSpec spec;
  spec.argv = cmd;
  spec.timeout = std::chrono::seconds(600);
  spec.universal_newlines = true;
  spec.stderr_tail_bytes = SIZE_MAX;
  platform::ProcessResult r = platform::run_process(spec);
  if (!r.started)
    throw std::runtime_error("cannot start " + (cmd.empty() ? std::string() : cmd[0]) + ": " + r.error);
  if (r.timed_out) throw std::runtime_error("the encoder ran longer than 600 seconds and was stopped");
  return r;
}

namespace {

// Reserves "_ltc_<stem>.wav", or "_ltc_<stem>-N.wav" when that name is taken, by creating it. A stem
// too long for those names within the file system's 255 bytes is cut at a character's edge: the
// name is only the clip's audio on its way in, and the numbering keeps it unique.
fs::path reserve_wav_name(const fs::path& dir, const std::string& full_stem) {
  constexpr std::size_t kRoom = 255 - (sizeof("_ltc_") - 1) - (sizeof("-9999.wav") - 1);
  std::string stem = full_stem;
  if (stem.size() > kRoom) {
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem.resize(cut);
  }
  for (int n = 1; n < 10000; ++n) {
    std::string name = "_ltc_" + stem + (n == 1 ? std::string() : "-" + d(n)) + ".wav";
    fs::path p = dir / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) throw_folder_refuses(dir, errno);
  }
  throw std::runtime_error("no free name for the LTC audio in " + dir.string());
}

}  // namespace

LtcRenderResult render_pattern_with_ltc(const std::string& ffmpeg_path, const std::string& out_path,
                                        std::string_view pattern, long long width, long long height,
                                        double fps, double duration, const Timecode& start_tc,
                                        double level_dbfs, int bit_depth, std::string_view ltc_placement,
                                        const std::optional<fs::path>& tmp_dir, const RunCmd& run_cmd,
                                        const PatternCommandOptions& options) {
  if (options.audio_wav) throw std::invalid_argument("audio_wav is set by the LTC render itself");
  // Checked before anything is written, so a bad placement leaves no file behind.
  std::optional<std::string> pan = build_ltc_channel_filter(ltc_placement);
  fs::path out_abs = absolute_text(out_path);
  fs::path dir = (tmp_dir && !tmp_dir->empty()) ? *tmp_dir : out_abs.parent_path();
  fs::path wav = reserve_wav_name(dir, out_abs.stem().string());
  try {
    // One LTC frame per picture frame: the timecode of audio frame n labels picture frame n.
    long long frames = pattern_frame_count(pattern, fps, duration, options.pattern_opts);
    double ltc_seconds = static_cast<double>(frames) / FPS_ROUND[start_tc.fps_key()];
    write_ltc_wav(wav, start_tc, ltc_seconds, level_dbfs, 48000, bit_depth);
    PatternCommandOptions with_audio = options;
    with_audio.audio_wav = wav.string();
    StagedOutput staged(out_abs);
    EncoderCommand built = build_pattern_command(ffmpeg_path, staged.temp_path().string(), pattern, width,
                                                 height, fps, duration, with_audio);
    if (pan) built.cmd.insert(built.cmd.end() - 1, {"-af", *pan});
    platform::ProcessResult r = run_cmd ? run_cmd(built.cmd) : default_run_cmd(built.cmd);
    if (const std::string failed = encoder_failure_text(r.exit_code, r.err_tail, staged.temp_path(), out_abs);
        !failed.empty()) {
      r.exit_code = r.exit_code != 0 ? r.exit_code : 1;
      r.err_tail = failed;
    } else if (std::string why; !staged.commit(&why)) {
      r.exit_code = 1;
      r.err_tail += "\ncannot move the clip into place: " + why;
    }
    return {wav, built.cmd, std::move(r)};
  } catch (...) {
    std::error_code ec;
    fs::remove(wav, ec);
    throw;
  }
}

// ---------------------------------------------------------------------------------------
// A/V-sync clips
// ---------------------------------------------------------------------------------------

namespace {

long long avsync_fps_round(double fps) {
  if (auto key = fps_key_from_value(fps)) return FPS_ROUND[*key];
  return text::round_half_even_to_int(fps);
}

// The real frame rate of a clip: the exact rate of a key, the number itself otherwise, 25
// for 0.
double avsync_exact_rate(double fps) {
  if (auto key = fps_key_from_value(fps)) return FPS_EXACT[*key];
  return fps != 0.0 ? fps : 25.0;
}

long long avsync_interval_frames(double fps, double interval_seconds) {
  return std::max<long long>(
      1, text::round_half_even_to_int(interval_seconds * static_cast<double>(avsync_fps_round(fps))));
}

std::string box_filter(long long x, long long y, long long w, long long h, std::string_view color,
                       std::string_view alpha, std::string_view enable = {}) {
  std::string f = "drawbox=x=" + d(x) + ":y=" + d(y) + ":w=" + d(w) + ":h=" + d(h) +
                  ":color=" + std::string(color) + "@" + std::string(alpha) + ":t=fill";
  if (!enable.empty()) f += ":enable='" + std::string(enable) + "'";
  return f;
}

}  // namespace

std::vector<std::string> _avsync_ruler_filters(long long width, long long height, long long interval_frames,
                                               long long offset_frames, std::string_view reticle_color) {
  const std::string reticle = filter_color(reticle_color);
  const std::string accent2(ACCENT2), yellow(YELLOW);
  const AvRulerGeometry g = avsync_ruler_geometry(width, height);
  const double s = g.s;
  const long long span = AvRulerGeometry::span;
  const long long ruler_y = g.y, x0 = g.x0, ruler_w = g.width;
  auto X = [&g](long long v) { return g.x_of(v); };

  std::vector<std::string> out;
  out.push_back(box_filter(x0, ruler_y, ruler_w, std::max<long long>(2, trunc_ll(2 * s)), reticle, "0.7"));
  for (long long v = -span; v <= span; ++v) {
    bool zero = v == 0;
    long long tw = zero ? std::max<long long>(2, trunc_ll(4 * s)) : std::max<long long>(2, trunc_ll(2 * s));
    long long th = zero ? trunc_ll(14 * s) : trunc_ll(8 * s);
    const std::string& color = zero ? accent2 : reticle;
    out.push_back(
        box_filter(trunc_ll(X(v) - static_cast<double>(tw) / 2.0), ruler_y - th, tw, 2 * th, color, "0.85"));
    std::string label = zero ? "0" : (v > 0 ? "+" : "") + d(v);
    long long fs = zero ? trunc_ll(18 * s) : trunc_ll(14 * s);
    out.push_back("drawtext=text='" + label + "':fontsize=" + d(fs) + ":fontcolor=" + color +
                  ":x=" + d(trunc_ll(X(v))) + "-text_w/2:y=" + d(ruler_y + th + 4));
  }
  if (offset_frames != 0) {
    long long k = std::clamp(offset_frames, -span, span);
    long long ox = trunc_ll(X(k));
    long long fw = std::max<long long>(4, trunc_ll(6 * s));
    long long fh = trunc_ll(26 * s);
    out.push_back(box_filter(trunc_ll(static_cast<double>(ox) - static_cast<double>(fw) / 2.0), ruler_y - fh,
                             fw, fh, yellow, "0.9"));
  }
  // Frame positions shown at each ruler value form one run each (first, last).
  const long long interval = std::max<long long>(1, interval_frames);
  const long long half = interval / 2;
  std::map<long long, std::pair<long long, long long>> runs;
  for (long long p = 0; p < interval; ++p) {
    long long v = std::clamp(p <= half ? p : p - interval, -span, span);
    auto it = runs.find(v);
    if (it == runs.end()) {
      runs.emplace(v, std::make_pair(p, p));
    } else {
      it->second.second = p;
    }
    // The positions between +span and the middle all show at +span, and those after the
    // middle up to interval - span at -span: go straight to the last of each stretch, so
    // that a long interval (hours of frames, or the bound of an infinite one) costs no more
    // than a short one.
    if (p < half && v == span) {
      p = half - 1;
    } else if (p > half && v == -span && p < interval - span) {
      p = interval - span - 1;
    }
  }
  const long long needle_w = std::max<long long>(5, trunc_ll(9 * s));
  const long long needle_h = trunc_ll(36 * s);
  const long long opad = std::max<long long>(2, trunc_ll(3 * s));
  const long long outline_w = needle_w + 2 * opad;
  const long long outline_h = needle_h + opad;
  const std::string n = d(interval);
  for (const auto& [v, run] : runs) {
    std::string cond = run.first == run.second
                           ? "eq(mod(n\\," + n + ")\\," + d(run.first) + ")"
                           : "between(mod(n\\," + n + ")\\," + d(run.first) + "\\," + d(run.second) + ")";
    long long tx = trunc_ll(X(v));
    out.push_back(
        box_filter(tx - outline_w / 2, ruler_y - outline_h, outline_w, outline_h, "black", "0.85", cond));
    out.push_back(
        box_filter(tx - needle_w / 2, ruler_y - needle_h, needle_w, needle_h, "#ff4081", "1.0", cond));
  }
  return out;
}

namespace {

// "1 frame = 40 ms": the length of one frame at the clip's real rate.
std::string avsync_frame_time_text(double fps) {
  const double frame_ms = 1000.0 / avsync_exact_rate(fps);
  return "1 frame = " +
         (std::fabs(frame_ms - std::nearbyint(frame_ms)) < 0.005 ? fmt_fixed(frame_ms, 0)
                                                                 : fmt_fixed(frame_ms, 2)) +
         " ms";
}

std::optional<std::string> avsync_offset_text(long long offset_frames) {
  if (offset_frames == 0) return std::nullopt;
  // A positive offset delays every beep behind its flash, so the audio is behind the video.
  return "SYNC TEST OFFSET " + std::string(offset_frames > 0 ? "+" : "") + d(offset_frames) + " f  (" +
         (offset_frames > 0 ? "audio behind" : "audio ahead") + " of video)";
}

// A caption's drawtext: its text (already in the filter's escaped form), font, size, colour, place and box.
std::string caption_filter(const std::string& text, const AvCaption& c, const AvCaptionLayout& layout,
                           const std::string& colour, std::string_view box) {
  std::string f = "drawtext=text='" + text + "'";
  if (layout.font_file) f += ":fontfile='" + _escape_drawtext(*layout.font_file) + "'";
  return f + ":fontsize=" + d(c.size) + ":fontcolor=" + colour + ":x=" + d(c.x) + ":y=" + d(c.y) +
         ":box=1:boxcolor=black@" + std::string(box) + ":boxborderw=" + d(c.border);
}

std::vector<std::string> avsync_filter_list(long long width, long long height, double fps,
                                            double interval_seconds, std::string_view reticle_color,
                                            std::string_view flash_color, long long offset_frames,
                                            const AvCaptionLayout& layout) {
  const std::string reticle = filter_color(reticle_color);
  const std::string flash = filter_color(flash_color);
  const long long interval_frames = avsync_interval_frames(fps, interval_seconds);
  const long long mn = std::min(width, height);
  const long long line_w = std::max<long long>(2, text::floor_div(mn, 400));
  const long long box = text::floor_div(mn, 6);
  const std::string n = d(interval_frames);
  std::vector<std::string> f;
  f.push_back("drawbox=x=0:y=ih/2-" + d(line_w / 2) + ":w=iw:h=" + d(line_w) + ":color=" + reticle +
              "@0.8:t=fill");
  f.push_back("drawbox=x=iw/2-" + d(line_w / 2) + ":y=0:w=" + d(line_w) + ":h=ih:color=" + reticle +
              "@0.8:t=fill");
  f.push_back("drawbox=x=iw/2-" + d(box / 2) + ":y=ih/2-" + d(box / 2) + ":w=" + d(box) + ":h=" + d(box) +
              ":color=" + reticle + "@0.9:t=2");
  f.push_back("drawbox=x=0:y=0:w=iw:h=ih:color=" + flash + ":t=fill:enable='eq(mod(n\\," + n + ")\\,0)'");
  f.push_back(
      caption_filter("OFFSET %{eif\\:mod(n\\," + n + ")\\:d}f", layout.counter, layout, reticle, "0.5"));
  // Under the counter: at the foot it would cover the ruler's first labels.
  f.push_back(
      caption_filter(_escape_drawtext(layout.frame_time.text), layout.frame_time, layout, reticle, "0.5"));
  for (const AvCaption& line : layout.offset)
    f.push_back(caption_filter(_escape_drawtext(line.text), line, layout, std::string(YELLOW), "0.6"));
  append(f, _avsync_ruler_filters(width, height, interval_frames, offset_frames, reticle));
  return f;
}

}  // namespace

AvCaptionLayout avsync_captions(long long width, long long height, double fps, long long interval_frames,
                                long long offset_frames) {
  AvCaptionTexts texts;
  texts.counter = "OFFSET " + d(std::max<long long>(0, interval_frames - 1)) + "f";
  texts.frame_time = avsync_frame_time_text(fps);
  texts.offset = avsync_offset_text(offset_frames);
  return avsync_caption_layout(width, height, texts);
}

std::pair<std::string, long long> build_avsync_filters(long long width, long long height, double fps,
                                                       double interval_seconds,
                                                       std::string_view reticle_color,
                                                       std::string_view flash_color,
                                                       long long offset_frames) {
  const long long interval_frames = avsync_interval_frames(fps, interval_seconds);
  const AvCaptionLayout layout = avsync_captions(width, height, fps, interval_frames, offset_frames);
  return {join(avsync_filter_list(width, height, fps, interval_seconds, reticle_color, flash_color,
                                  offset_frames, layout),
               ","),
          interval_frames};
}

std::string build_avsync_audio_source(double duration, double interval_seconds, double beep_freq,
                                      double beep_duration, double sample_rate, long long offset_frames,
                                      double fps) {
  // The flash repeats every interval_frames frames of the real rate, so the beep does too.
  const double rate = avsync_exact_rate(fps);
  const double period = static_cast<double>(avsync_interval_frames(fps, interval_seconds)) / rate;
  const double offset = static_cast<double>(offset_frames) / rate;
  std::string expr = "if(lt(mod(t-" + f6(offset) + "+" + f6(period) + "\\," + f6(period) + ")\\," +
                     f6(beep_duration) + ")\\,sin(2*PI*" + d(trunc_ll(beep_freq)) + "*t)\\,0)";
  return "aevalsrc=exprs='" + expr + "':s=" + d(trunc_ll(sample_rate)) + ":d=" + f6(std::max(0.0, duration));
}

std::pair<EncoderCommand, long long> build_avsync_command(const std::string& ffmpeg_path,
                                                          const std::string& out_path, long long width,
                                                          long long height, double fps, double duration,
                                                          const AvSyncOptions& o) {
  // rgb24 holds the colour source to the typed size (on a 4:2:0 grid it rounds an odd side down).
  std::string base = "color=c=black:" + _lavfi_size_rate(width, height, fps) + ":d=" +
                     f6(std::max(0.04, duration)) + ",format=rgb24";
  const long long interval_frames = avsync_interval_frames(fps, o.interval_seconds);
  const AvCaptionLayout captions = avsync_captions(width, height, fps, interval_frames, o.offset_frames);
  std::string audio = build_avsync_audio_source(duration, o.interval_seconds, o.beep_freq, o.beep_duration,
                                                48000, o.offset_frames, fps);
  EncoderCommand result;
  std::vector<std::string>& cmd = result.cmd;
  cmd = {ffmpeg_path, "-hide_banner", "-y", "-f", "lavfi", "-i", base, "-f", "lavfi", "-i", audio};
  // A logo in a bottom corner stands above the ruler, whose end it covered.
  LogoSettings logo_settings = o.logo;
  logo_settings.foot = av_logo_foot(width, height);
  LogoResult logo = build_pattern_video_filters(logo_settings, 2);
  append(cmd, logo.inputs);
  std::vector<std::string> chain =
      avsync_filter_list(width, height, fps, o.interval_seconds, CYAN, "white", o.offset_frames, captions);
  if (o.timecode_overlay) {
    TextOverlay tc;
    tc.mode = TEXT_MODE_COUNT_UP;
    tc.text = "TC";
    tc.position = o.logo.position == LOGO_TOP_RIGHT ? LOGO_BOTTOM_RIGHT : LOGO_TOP_RIGHT;
    // As large as the frame leaves room for, in the captions' font.
    tc.fontsize = static_cast<double>(captions.timecode.size);
    tc.stroke_width = static_cast<double>(captions.timecode_stroke);
    tc.padding = static_cast<double>(captions.timecode.y);
    tc.fontfile = captions.font_file;
    std::string tc_filter = build_text_overlay(tc, fps, duration);
    // At the foot it stands above the ruler, whose marks it covered below 1080 lines.
    if (tc.position == LOGO_BOTTOM_RIGHT)
      tc_filter = tc_filter.substr(0, tc_filter.rfind(":y=")) + ":y=" + d(av_timecode_bottom(width, height)) +
                  "-text_h";
    chain.push_back(std::move(tc_filter));
  }
  // The frame is drawn in RGB and reaches a YUV stream as a pattern drawn in RGB does: converted once
  // with BT.709, exactly, and named so.
  const std::vector<std::string> video_args = codec_args(o.codec, o.has_alpha, o.video_codec, o.crf, o.pix_fmt);
  const bool yuv_out = writes_yuv(video_args);
  if (yuv_out) append(chain, RGB_INTO_YUV_STEPS);
  if (logo.graph && !logo.graph->empty()) {
    append_graph(cmd, (yuv_out ? std::string("sws_flags=") + kExactScaling + ";" : std::string()) + *logo.graph,
                 "vout", chain, "av");
  } else {
    append(cmd, {"-vf", join(chain, ","), "-map", "0:v"});
  }
  append(cmd, {"-map", "1:a", "-c:a", "pcm_s16le"});
  append(cmd, video_args);
  if (yuv_out) append(cmd, {"-sws_flags", kExactScaling});
  if (yuv_out && mp4_or_mov(out_path)) append(cmd, {"-movflags", "+write_colr"});
  append(cmd, {"-r", _fps_str(fps), absolute_text(out_path)});
  return {std::move(result), interval_frames};
}

}  // namespace qorgenerator
