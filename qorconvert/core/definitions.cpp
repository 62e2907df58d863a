/*
 * Holds the tables and small helpers that the converter shares: settings and asset locations,
 * accepted extensions, codec texts, and readers for timecodes, pixel formats and angles. An asset
 * name is looked up through an ordered folder list, and the first file found is used. The tables
 * built by lambdas are filled once at start from the sets and rows they derive from, so the order
 * of definitions matters. The angle functions share one normalising step, so the filter, the frame
 * size and the label are worked out from the same value.
 */
#include "qorconvert/core/definitions.h"

#include <cmath>
#include <system_error>

#include "platform/paths.h"
#include "text/case.h"
#include "text/numbers.h"

namespace qorconvert {

namespace fs = std::filesystem;

// ---- Paths ---------------------------------------------------------------------------------------

bool IS_FROZEN() {
  return platform::is_packed_build();
}

// An empty appdata falls back to the home folder, so the result is never a bare relative "QOR
// Convert" as long as the home folder is known.
fs::path config_dir_for(const fs::path& appdata) {
  const fs::path base = appdata.empty() ? platform::home_dir() : appdata;
  return base / "QOR Convert";
}

fs::path CONFIG_DIR() {
  return config_dir_for(platform::appdata_dir());
}

fs::path CONFIG_FILE() {
  return CONFIG_DIR() / "qorconvert_config.json";
}

// Returns true when the folder exists afterwards, whether or not this call made it. The text in
// error is written only on failure, and the pointer may be null.
bool create_config_dir(std::string* error) {
  std::error_code ec;
  fs::create_directories(CONFIG_DIR(), ec);
  // The second test runs only if creation reported no error, so ec still holds the creation error
  // for the message. A clear ec at the next line means that something other than a folder has the
  // name.
  if (!ec && fs::is_directory(CONFIG_DIR(), ec)) return true;
  if (error) *error = ec ? ec.message() : "not a folder";
  return false;
}

fs::path _bundle_dir() {
  return platform::program_dir();
}

// The order is the search order: a file beside the program wins over one of the same name in the
// settings folder.
std::vector<fs::path> asset_folders() {
  std::vector<fs::path> folders{_bundle_dir()};
  if (IS_FROZEN() && platform::program_dir() != folders.front()) folders.push_back(platform::program_dir());
  folders.push_back(CONFIG_DIR());
  return folders;
}

std::optional<fs::path> find_asset_in(const std::vector<fs::path>& folders, std::string_view name) {
  for (const fs::path& folder : folders) {
    // An empty folder joined with the name would be looked up in the current working directory, so
    // it is skipped.
    if (folder.empty()) continue;
    std::error_code ec;
    const fs::path candidate = folder / fs::path(std::string(name));
    // A folder that can't be read counts as not having the file, and the search moves on to the
    // next one.
    if (fs::is_regular_file(candidate, ec) && !ec) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> _find_asset(std::string_view name) {
  return find_asset_in(asset_folders(), name);
}

std::optional<fs::path> _find_icon() {
  return _find_asset("qorconvert.ico");
}

// ---- Constants ----------------------------------------------------------------------------------

// Defined here once rather than inline in the header, where every unit that includes it would
// carry its own copy of their set-up code, all of it run at start.
const std::set<std::string> VIDEO_EXTENSIONS = {".avi", ".flv", ".m2ts",   ".m4v", ".mkv", ".mov",  ".mp4",
                                                ".mts", ".mxf", ".prores", ".r3d", ".ts",  ".webm", ".wmv"};
const std::set<std::string> IMAGE_EXTENSIONS = {".jpeg", ".jpg", ".png"};
const std::set<std::string> AUDIO_EXTENSIONS = {".aac", ".aif", ".aiff", ".flac", ".m4a", ".mp3",
                                                ".oga", ".ogg", ".opus", ".wav",  ".wma"};
// Whole names, kept in lower case because _pix_fmt_has_alpha lower-cases its input before the
// lookup. Families of formats are matched by ALPHA_PREFIXES instead.
const std::set<std::string> ALPHA_EXACT = {"abgr",     "argb",     "bgra",   "bgra64be", "bgra64le", "rgba",
                                           "rgba64be", "rgba64le", "ya16be", "ya16le",   "ya8"};

// Must stay below the three sets it merges: globals in one source file are set up from top to
// bottom, and a set further down would still be unconstructed here. Intake accepts files by this
// set and lists it in its messages.
const std::set<std::string> ALL_EXTENSIONS = [] {
  std::set<std::string> all = VIDEO_EXTENSIONS;
  all.insert(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end());
  all.insert(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end());
  return all;
}();

// Maps a shown scale label back to its stored value. Labels and values are paired by index, so
// both tables must keep the same order and SCALE_VALUES must be at least as long.
const std::map<std::string, std::string> SCALE_LABELS_INV = [] {
  std::map<std::string, std::string> inv;
  for (std::size_t i = 0; i < SCALE_LABELS.size(); ++i)
    inv.emplace(SCALE_LABELS[i], SCALE_VALUES[i]);
  return inv;
}();

// Unlike the tables above, this and the three variables below can be changed while the program
// runs.
bool MPV_TRIED = false;
bool MPV_LOADED = false;
std::optional<std::string> DISCRETE_GPU;

std::string FONT = "Segoe UI";

// ---- Codec tables -------------------------------------------------------------------------------

const std::vector<CodecGroup> CODEC_GROUPS = {
    {"Resolume (HAP / DXV)",
     "The codecs for Resolume: GPU-accelerated and made for live playback.",
     {{"hap", "HAP \u2014 GPU-accelerated, smallest files. The default for Resolume.", "hap resolume gpu"},
      {"hap_q", "HAP Q \u2014 higher quality, larger files.", "hapq hap q resolume gpu quality"},
      {"dxv", "DXV 3 \u2014 Resolume\u2019s own codec.", "dxv3 dxv resolume"}}},
    {"NotchLC (via Adobe Media Encoder)",
     "GPU codec for media servers. Not an ffmpeg encoder \u2014 QOR Convert hands the frames to Adobe Media "
     "Encoder (free NotchLC plugin) through a watch folder. Needs AME set up (see AME settings).",
     {{"notchlc", "NotchLC \u2014 10-bit GPU codec, encoded by Adobe Media Encoder.",
       "notchlc notch lc ame adobe media encoder gpu 10bit"}}},
    {"Audio (audio-only output)",
     "Extract or convert just the audio to a WAV (PCM) file \u2014 no video. Works on audio files and pulls "
     "the "
     "audio track out of video files.",
     {{"wav", "WAV \u2014 uncompressed PCM audio (.wav). Choose 16/24-bit or keep source.",
       "wav pcm audio sound geluid extract wave uncompressed"}}},
    {"H.264 / AVC",
     "The standard for almost everything. Small files, plays on any device. No alpha.",
     {{"libx264", "Software \u2014 best quality & compatibility. Safe choice.", "h264 avc x264"},
      {"h264_nvenc", "NVIDIA GPU \u2014 very fast. Needs an NVIDIA card.", "h264 avc nvidia nvenc gpu"},
      {"h264_qsv", "Intel Quick Sync \u2014 fast on an Intel GPU.", "h264 avc intel qsv gpu"},
      {"h264_amf", "AMD GPU \u2014 fast on an AMD card.", "h264 avc amd amf gpu"}}},
    {"H.265 / HEVC",
     "Newer than H.264, roughly half the size at the same quality. Heavier to play.",
     {{"libx265", "Software \u2014 best quality. Safe choice.", "h265 hevc x265"},
      {"hevc_nvenc", "NVIDIA GPU \u2014 very fast. Needs an NVIDIA card.", "h265 hevc nvidia nvenc gpu"},
      {"hevc_qsv", "Intel Quick Sync \u2014 fast on an Intel GPU.", "h265 hevc intel qsv gpu"},
      {"hevc_amf", "AMD GPU \u2014 fast on an AMD card.", "h265 hevc amd amf gpu"}}},
    {"ProRes (Apple)",
     "Editing/broadcast quality. Large files, ideal as an intermediate master.",
     {{"prores_ks", "Most complete ProRes \u2014 quality profiles, alpha possible.", "prores apple 422 4444"},
      {"prores", "Simple ProRes encoder.", "prores apple"}}},
    {"DNxHD / DNxHR (Avid)",
     "Avid editing codec, like ProRes. Large files.",
     {{"dnxhd", "Avid DNxHD/DNxHR editing codec.", "dnxhd dnxhr avid"}}},
    {"AV1",
     "Newest generation, smallest files. Slow to encode.",
     {{"libsvtav1", "SVT-AV1 \u2014 the fastest AV1 software encoder. Recommended.", "av1 svt"},
      {"libaom-av1", "libaom \u2014 reference AV1, very slow but top quality.", "av1 aom"},
      {"av1_nvenc", "AV1 on a recent NVIDIA GPU.", "av1 nvidia nvenc gpu"}}},
    {"VP9 / VP8 (WebM)",
     "For web and browsers.",
     {{"libvpx-vp9", "VP9 \u2014 modern web codec.", "vp9 webm google"},
      {"libvpx", "VP8 \u2014 older web codec.", "vp8 webm google"}}},
    {"Lossless / archive",
     "No quality loss, but large files. For masters and archiving.",
     {{"ffv1", "FFV1 \u2014 lossless, robust archival format.", "ffv1 lossless archive"},
      {"utvideo", "UT Video \u2014 lossless, fast to decode.", "utvideo lossless"},
      {"huffyuv", "HuffYUV \u2014 classic lossless.", "huffyuv lossless"},
      {"qtrle", "QuickTime Animation \u2014 lossless, with alpha.", "qtrle animation alpha rle"}}},
    {"Image & animation",
     "Individual frames or simple animations.",
     {{"mjpeg", "Motion JPEG \u2014 each frame as a separate JPEG.", "mjpeg jpeg"},
      {"png", "PNG video \u2014 lossless, with alpha.", "png alpha lossless"},
      {"apng", "Animated PNG \u2014 with alpha.", "apng png alpha"},
      {"gif", "GIF \u2014 256 colours, small animations.", "gif"}}},
    {"MPEG-4 (old)",
     "Older codecs. Only for compatibility with legacy systems.",
     {{"mpeg4", "MPEG-4 Part 2 \u2014 old, widely supported.", "mpeg4 divx"},
      {"libxvid", "Xvid \u2014 old MPEG-4 variant.", "xvid mpeg4 divx"}}},
};

// Descriptions keyed by encoder name. The encoders dnxhd, ffv1, gif and libvpx-vp9 are also
// described in CODEC_GROUPS, so a change of wording there may be needed here too.
const std::map<std::string, std::string> ENCODER_HINTS = {
    {"vp8", "VP8 \u2014 older web codec."},
    {"vp9", "VP9 \u2014 web codec (internal encoder)."},
    {"av1", "AV1 \u2014 internal reference encoder, slow."},
    {"av1_qsv", "AV1 on an Intel GPU (Quick Sync)."},
    {"av1_amf", "AV1 on an AMD GPU."},
    {"h264_vaapi", "H.264 via VAAPI (Linux GPU)."},
    {"hevc_vaapi", "H.265 via VAAPI (Linux GPU)."},
    {"h264_videotoolbox", "H.264 on an Apple GPU (VideoToolbox)."},
    {"hevc_videotoolbox", "H.265 on an Apple GPU (VideoToolbox)."},
    {"prores_aw", "ProRes \u2014 simple Orlen encoder."},
    {"dnxhd", "Avid DNxHD/DNxHR editing codec."},
    {"ffvhuff", "FFmpeg HuffYUV \u2014 lossless."},
    {"ffv1", "FFV1 \u2014 lossless archival format."},
    {"rawvideo", "Raw pixels \u2014 enormous files."},
    {"v210", "Raw 10-bit 4:2:2 (broadcast)."},
    {"cfhd", "GoPro CineForm \u2014 editing codec."},
    {"vc2", "SMPTE VC-2 / Dirac (broadcast)."},
    {"theora", "Ogg Theora \u2014 old open web codec."},
    {"flv", "Flash video (legacy)."},
    {"wmv2", "Windows Media Video (legacy)."},
    {"msmpeg4v3", "MS-MPEG4 v3 (legacy)."},
    {"mpeg2video", "MPEG-2 \u2014 DVD/broadcast."},
    {"mpeg1video", "MPEG-1 \u2014 very old."},
    {"gif", "GIF \u2014 256 colours, small animations."},
    {"webp", "WebP \u2014 image/animation with alpha."},
    {"jpeg2000", "JPEG 2000 \u2014 lossless possible."},
    {"libwebp", "WebP \u2014 image/animation with alpha."},
    {"libopenjpeg", "JPEG 2000 (OpenJPEG)."},
    {"libx264rgb", "H.264 in RGB (no chroma subsampling)."},
    {"libvpx-vp9", "VP9 \u2014 modern web codec."},
    {"targa", "TGA image \u2014 lossless, with alpha."},
    {"tiff", "TIFF image \u2014 lossless."},
    {"dpx", "DPX image \u2014 film/VFX, per frame."},
    {"exr", "OpenEXR \u2014 HDR/VFX, per frame."},
};

// Derived from CODEC_ROWS, so a new codec gets its container by adding a row there. With two rows
// of one name emplace keeps the first, which is also the one codec_row finds.
const std::map<std::string, std::string> CODEC_CONTAINER = [] {
  std::map<std::string, std::string> m;
  for (const CodecRow& r : CODEC_ROWS)
    m.emplace(r.value, r.container);
  return m;
}();

// Rows with an empty format are left out, so a failed lookup means the encoder's own format:
// libx264 is found with yuv420p, while hevc_amf is absent.
const std::map<std::string, std::string> CODEC_PIXFMT = [] {
  std::map<std::string, std::string> m;
  for (const CodecRow& r : CODEC_ROWS)
    if (!r.pix_fmt.empty()) m.emplace(r.value, r.pix_fmt);
  return m;
}();

// ---- Media helpers ------------------------------------------------------------------------------

namespace {

// The result is a view into the argument's text and must not outlive it. Text of white space alone
// gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A colon field: one or more of the digits 0 to 9, small enough for a 64-bit integer.
std::optional<long long> read_field(std::string_view f) {
  // Eighteen nines still fit in a 64-bit integer, so the sum below can't overflow; nineteen digits
  // might. Leading zeros count towards the limit.
  if (f.empty() || f.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : f) {
    // Signs, points and inner spaces are refused too, so "1: 30" is not a timecode.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The finite angle of a number or a text, normalised to [0, 360]; none when it can't be read.
std::optional<double> normalised_angle(const AngleArg& a) {
  std::optional<double> v;
  if (const double* d = std::get_if<double>(&a)) v = *d;
  if (const std::string* s = std::get_if<std::string>(&a)) v = text::parse_float(*s);
  // Infinity and NaN have no remainder by 360, so they are treated like unreadable text.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  // Brings equal directions together: -90 becomes 270 and 450 becomes 90. A tiny negative angle
  // can round up to 360 itself, which is why the upper end is included.
  double r = text::py_mod(*v, 360.0);
  if (r == 0.0) r = 0.0;  // -0.0 becomes +0.0
  return r;
}

// The tolerance is absolute, so 89.9999995 passes for 90.
bool near(double a, double b, double tol = 1e-6) {
  return std::fabs(a - b) < tol;
}

std::optional<long long> read_side(const SideArg& s) {
  if (const long long* i = std::get_if<long long>(&s)) return *i;
  if (const double* d = std::get_if<double>(&s)) return text::trunc_to_int(*d);
  // Expects text to be the only kind left after the two tests above; std::get throws if the
  // argument holds anything else.
  return text::parse_int(std::get<std::string>(s));
}

}  // namespace

// Gives seconds from a plain number or from two to four colon fields. Fields have no upper limit
// of 59, so "0:90" is 90 seconds.
std::optional<double> _parse_timecode(std::optional<std::string_view> value, double fps) {
  const std::string_view t = trim_ascii(value.value_or(std::string_view{}));
  if (t.empty()) return std::nullopt;
  // A plain number is taken as seconds and returned as it is, without the digit rules that apply
  // to colon fields.
  if (std::optional<double> plain = text::parse_float(t)) return plain;
  std::vector<long long> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = t.find(':', start);
    // On the last field colon is npos and the length becomes huge, which substr cuts to the end of
    // the text. A trailing colon leaves an empty field, and the whole text is refused.
    const std::optional<long long> f = read_field(t.substr(start, colon - start));
    if (!f) return std::nullopt;
    fields.push_back(*f);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // In floating point: eighteen-digit hours times 3600 would overflow a 64-bit integer.
  std::vector<double> f(fields.begin(), fields.end());
  // The field count decides the meaning: "1:30" is 90 and "1:02:03" is 3723. One field that was
  // not a plain number, or more than four, gives none.
  switch (f.size()) {
    case 2:
      return f[0] * 60 + f[1];
    case 3:
      return f[0] * 3600 + f[1] * 60 + f[2];
    case 4: {
      // The fourth field counts frames: "0:00:10:12" at 24 fps is 10.5 seconds. A rate that is
      // zero, negative or NaN becomes 1, which keeps the division valid.
      const double rate = std::isnan(fps) ? 1.0 : std::max(1.0, fps);
      return f[0] * 3600 + f[1] * 60 + f[2] + f[3] / rate;
    }
    default:
      return std::nullopt;
  }
}

bool _pix_fmt_has_alpha(std::optional<std::string_view> pix_fmt) {
  // A missing format is looked up as an empty name, and lower-casing lets "RGBA" match.
  const std::string name = text::lower(pix_fmt.value_or(std::string_view{}));
  if (ALPHA_EXACT.count(name)) return true;
  for (std::string_view prefix : ALPHA_PREFIXES)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::string _codec_container(std::optional<std::string_view> codec) {
  // Names starting with "ame:" are not in the codec table, so they are settled before the lookup.
  if (codec && codec->starts_with("ame:")) return ".mov";
  if (codec) {
    const auto it = CODEC_CONTAINER.find(std::string(*codec));
    if (it != CODEC_CONTAINER.end()) return it->second;
  }
  // Reached for a missing codec and for one the table does not name. The lookup is case-sensitive,
  // so "HAP" ends here as well.
  return std::string(DEFAULT_CONTAINER);
}

// Expects the extension with its dot, in either case. An absent or unlisted extension gives aac.
std::string _audio_codec_for(std::optional<std::string_view> ext) {
  const std::string e = text::lower(ext.value_or(std::string_view{}));
  if (e == ".mov" || e == ".avi" || e == ".mkv") return "pcm_s16le";
  if (e == ".webm") return "libopus";
  return "aac";
}

// Builds the ffmpeg filter text for a clockwise turn; empty text means that no filter is needed,
// which is also the answer for an unreadable angle.
std::string _rotate_filter_str(const AngleArg& angle_deg, bool has_alpha, std::string_view fill) {
  const std::optional<double> a = normalised_angle(angle_deg);
  if (!a || near(*a, 0.0) || near(*a, 360.0)) return "";
  // Quarter turns use transpose, which only moves pixels: 1 turns clockwise and 2
  // counter-clockwise, so 270 needs one step and 180 needs two. Other angles are resampled by the
  // rotate filter.
  if (near(*a, 90.0)) return "transpose=1";
  if (near(*a, 180.0)) return "transpose=1,transpose=1";
  if (near(*a, 270.0)) return "transpose=2";
  // The rotate filter takes radians, so 45 degrees is written as PI*45.000000/180.
  const std::string r = "PI*" + text::format_fixed(*a, 6) + "/180";
  // rotw and roth enlarge the output to hold the whole turned picture; otherwise the corners would
  // be cut off.
  const std::string rot = "rotate=" + r + ":ow=rotw(" + r + "):oh=roth(" + r + ")";
  // The change to rgba comes before the rotation so that the uncovered corners have an alpha
  // channel to be transparent in. A source with alpha takes this path even when fill is "black".
  if (has_alpha || fill == "alpha") return "format=rgba," + rot + ":c=none";
  return rot + ":c=black";
}

// Gives the frame size that _rotate_filter_str's output needs, so the two must treat the quarter
// turns alike. An unreadable angle or a zero side returns the size unchanged.
std::pair<long long, long long> _rotated_bbox_size(long long w, long long h, const AngleArg& angle_deg) {
  const std::optional<double> a = normalised_angle(angle_deg);
  if (!a || w == 0 || h == 0 || near(*a, 0.0)) return {w, h};
  if (near(*a, 90.0) || near(*a, 270.0)) return {h, w};
  if (near(*a, 180.0)) return {w, h};
  // An angle just below 360 needs no case of its own: the cosine is about 1 and the sine about 0,
  // so the result rounds back to w by h.
  const double th = *a * M_PI / 180.0;
  const double fw = static_cast<double>(w), fh = static_cast<double>(h);
  // Each side is the sum of both sides' projections, made positive because sine and cosine change
  // sign past 90 degrees. For 1920 by 1080 at 45 degrees both sums are about 2121.3, giving 2121
  // by 2121.
  const double nw = std::fabs(fw * std::cos(th)) + std::fabs(fh * std::sin(th));
  const double nh = std::fabs(fw * std::sin(th)) + std::fabs(fh * std::cos(th));
  return {text::round_half_even_to_int(nw), text::round_half_even_to_int(nh)};
}

std::optional<std::pair<long long, long long>> _rotated_bbox_size(const SideArg& w, const SideArg& h,
                                                                  const AngleArg& angle_deg) {
  const std::optional<long long> iw = read_side(w), ih = read_side(h);
  // An unreadable side gives none, whereas an unreadable angle still gives the unturned size.
  if (!iw || !ih) return std::nullopt;
  return _rotated_bbox_size(*iw, *ih, angle_deg);
}

// Writes the normalised angle as short text: 90 as "90", 22.5 as "22.5", and "0" for an unreadable
// one.
std::string _fmt_angle(const AngleArg& v) {
  const std::optional<double> f = normalised_angle(v);
  if (!f) return "0";
  const double n = text::round_half_even(*f);
  if (std::fabs(*f - n) < 1e-9) return std::to_string(static_cast<long long>(n));
  std::string s = text::format_fixed(*f, 2);
  // The decimal point stops this loop, so zeros of the whole part survive: 89.999 is first
  // "90.00", then "90.", and finally "90".
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace qorconvert
