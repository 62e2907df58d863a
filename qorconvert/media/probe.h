// The media probe: alpha, codec, duration, audio and picture size of one source file, from the still
// image's header or from one ffprobe run.
//
// Threads: every function may be called from any thread at once; nothing here keeps state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorconvert {

struct ProbeResult {
  bool has_alpha = false;
  std::string codec;  // as ffprobe names it, HAP refined into its variants; empty for stills
  double duration = 0.0;
  bool has_audio = false;
  // The picture's size as players show it and conversions write it: a stream stored on its side
  // (a phone clip with a quarter turn in its display matrix) gives its upright size.
  long long width = 0;
  long long height = 0;
  // The first audio stream's codec as ffprobe names it ("pcm_s16le", "aac"); "" when the file has no
  // audio stream (or ffprobe gives it no name); none when nothing was read (the failure value).
  std::optional<std::string> audio_codec;
  // The first video stream's rate (its average rate, else its base rate) when above 0 and up to 1000.
  std::optional<double> frame_rate;
  // The decoder that reads the first video stream's alpha where ffmpeg's own decoder drops it
  // (alpha_decoder); "" for every other stream.
  std::string video_decoder;
  // The first video stream's pixels are RGB, a palette of RGB colours or grey, so a YUV output
  // needs a colour matrix chosen for it; a PNG still counts as RGB, and so does a grey or CMYK JPEG.
  bool rgb = false;
  // The first video stream's pixel format as ffmpeg's decoder gives it ("yuv420p", "pal8",
  // "monob"); for a PNG still, the one ffmpeg's PNG decoder gives for its header (png_pix_fmt); for
  // an 8-bit JPEG of four components (CMYK, YCCK), "gbrap" (opaque), of one, "gray". "" when the
  // probe cannot say (any other JPEG still).
  std::string pix_fmt;
  // A grey PNG of 1, 2 or 4 bits whose transparency chunk names a level (as stored, or as 8 bits
  // show it): that level as ffmpeg's decoder widens the samples to 8 bits (0 to 255). That decoder
  // drops this transparency, so the encoder command keys the level out again. None for every other
  // picture; a grey PNG whose key names no level has no alpha.
  std::optional<int> grey_key;
  // The clockwise turn in degrees, 0 to 359, that ffmpeg gives each stored frame to stand it upright
  // (upright_turn); 0 for none.
  int rotation = 0;
  // The stored frame is mirrored left to right before that turn (a JPEG whose EXIF orientation
  // mirrors it, jpeg_orientation).
  bool mirrored = false;

  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

// VP8 and VP9 carry alpha as a second picture inside the WebM blocks, marked by the stream's tag
// alpha_mode=1; ffmpeg's own decoders drop it and only libvpx's read it: "libvpx" for "vp8",
// "libvpx-vp9" for "vp9" with that tag, "" for every other stream. `alpha_mode` is the tag's text
// ("" when the stream has none).
std::string alpha_decoder(std::string_view codec, std::string_view alpha_mode);
// The text of the `alpha_mode` tag in the "tags" object of a stream as ffprobe prints it in JSON,
// whatever the letter case of its key: a file that ffmpeg itself copied (a stream copy, a cut, a
// remux into Matroska) carries it as "ALPHA_MODE". "" when there is none or `tags` is no object.
// `Json` is an nlohmann JSON type.
template <class Json>
std::string alpha_mode_tag(const Json& tags) {
  if (!tags.is_object()) return {};
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    const std::string& key = it.key();
    static constexpr std::string_view kName = "alpha_mode";
    bool same = key.size() == kName.size();
    for (std::size_t i = 0; same && i < key.size(); ++i)
      same = (key[i] >= 'A' && key[i] <= 'Z' ? key[i] - 'A' + 'a' : key[i]) == kName[i];
    if (same && it->is_string()) return it->template get<std::string>();
  }
  return {};
}
// Whether ffprobe's name of a pixel format is an RGB one ("gbrp12le", "rgb24", "bgra", "pal8").
bool pix_fmt_is_rgb(std::string_view pix_fmt);
// Whether ffprobe's name of a pixel format is a grey one, with or without alpha ("gray", "gray16be",
// "ya8", "monob").
bool pix_fmt_is_grey(std::string_view pix_fmt);
// The pixel format ffmpeg's PNG decoder gives a PNG of this header's colour type (0, 2, 3, 4 or 6)
// and bit depth, with a transparency chunk or without: "monob" for 1-bit grey (whose transparency
// it drops), "ya8" for grey of 2 to 8 bits with a chunk, "pal8" for every palette, "rgba64be" for
// 16-bit RGB with a chunk... "" for a header no PNG has.
std::string png_pix_fmt(int colour_type, int bit_depth, bool transparency);
// The clockwise turn, in whole degrees from 0 to 359, that ffmpeg's decoder gives a stored frame to
// show it upright: from the "rotation" ffprobe prints for a display matrix (counter-clockwise
// degrees), else from an older "rotate" tag (clockwise degrees); 0 without either.
int upright_turn(std::optional<double> matrix_rotation, std::optional<double> rotate_tag);
// Whether the turn lays the frame on its side, so that its width and height change places.
inline bool turn_swaps_sides(int turn) {
  return turn == 90 || turn == 270;
}

// How ffmpeg's decoder stands a stored picture upright: mirrored left to right first when
// `mirrored`, then turned `turn` degrees clockwise (0, 90, 180 or 270).
struct StillTurn {
  int turn = 0;
  bool mirrored = false;
  friend bool operator==(const StillTurn&, const StillTurn&) = default;
};
// The turn that the EXIF orientation of a JPEG file (tag 274 in the first directory of an "Exif"
// APP1 block before the picture data; of several, the last) gives its picture, as ffmpeg's JPEG
// decoder applies it to the frames it writes; none for a file that is not a JPEG (by content), that
// names no orientation, or one outside 1 to 8. ffprobe's stream list does not show it: the
// decoder sets it on each frame. Reads the header segments only (raster::read_image_info's
// `orientation`); never fails.
std::optional<StillTurn> jpeg_orientation(const std::filesystem::path& path);
// `r` as the file's frames stand once ffmpeg's decoder has applied `path`'s JPEG orientation: the
// turn, the mirror and the upright size, for a result whose stream named no turn of its own.
void apply_jpeg_orientation(ProbeResult& r, const std::filesystem::path& path);

// How long one ffprobe run may take.
inline constexpr int PROBE_TIMEOUT_S = 15;

// The ffprobe argument vector for one file; the path is made absolute so that a name beginning with
// "-" or looking like a protocol ("concat:", "http:") is still opened as a file.
std::vector<std::string> probe_argv(std::string_view ffprobe_path, const std::filesystem::path& path);

// The result from ffprobe's JSON text; the failure value for text that is not a JSON object.
ProbeResult parse_probe_json(std::string_view json_text);

// The result of a PNG or JPEG read from its header (by content, not by name); none when the file is
// not such an image or cannot be read.
std::optional<ProbeResult> probe_still(const std::filesystem::path& path);

// Whether `path` names something that exists but is not a plain file once links are followed (a pipe,
// a device, a socket, a folder): opening such a thing can block until its other end acts, or read for
// ever, so it is never handed to ffprobe.
bool is_special_file(const std::filesystem::path& path);
// What a source that is such a thing shows in its row, whatever name it has.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "Cannot read this file: not a regular file";

// The whole probe: a ".png", ".jpg" or ".jpeg" file (any letter case) from its header, else (or when
// that fails) one ffprobe run. No ffprobe, a run that fails, hangs past the time-out or prints nothing
// usable give the failure value, as does a special file (without a run). Never throws.
ProbeResult detect_alpha_and_codec(const std::optional<std::string>& ffprobe_path,
                                   const std::filesystem::path& path);

// How long a readable_length run may take: it reads the whole stream (its packets, not decoded).
inline constexpr int READABLE_LENGTH_TIMEOUT_S = 120;

// How far the first video stream of `path` (with `video` false, the first sound stream) can be read:
// from its first packet's time to the end of its last, in seconds, as ffprobe reads the packets the
// file holds. A file cut short that still promises its whole length in its header reads to where it
// is cut. None when ffprobe cannot run, reads no packet or takes longer than
// READABLE_LENGTH_TIMEOUT_S. Any thread.
std::optional<double> readable_length(std::string_view ffprobe_path, const std::filesystem::path& path,
                                      bool video);

// Why ffmpeg cannot open `path`, in one line ("Cannot read this file: Invalid data found when
// processing input"), from one ffprobe run; "" when it opens, and when ffprobe cannot run or tell
// (nothing is refused on a guess). Any thread.
std::string source_open_error(std::string_view ffprobe_path, const std::filesystem::path& path);
// Why a finished output does not count as one: it holds not a single frame or sample (ffmpeg ends
// well on a source whose sound it reads as empty; the batch reads it from the encoder's report).
inline constexpr std::string_view EMPTY_OUTPUT = "The output holds no frames or samples — nothing was converted";

// The codec a finished output says it was written with, as this program names codecs: the encoder
// its first video stream (else its first stream) names in its "encoder" tag as ffmpeg writes it
// ("Lavc59.37.100 prores_ks": "prores_ks"), HAP told into "hap" and "hap_q" by its fourcc (HapY and
// HapM are HAP Q). None when the stream names no encoder of ffmpeg's (another program wrote it).
// From ffprobe's JSON of "-show_entries stream=codec_type,codec_tag_string:stream_tags".
std::optional<std::string> parse_written_codec(std::string_view json_text);
// The same read from `path` with one ffprobe run; none when ffprobe cannot run or tell. Any thread.
std::optional<std::string> written_codec(std::string_view ffprobe_path, const std::filesystem::path& path);

}  // namespace qorconvert
