// The converter's fixed vocabulary: where it keeps its files, its constants and tables, the palette,
// and the small stateless media helpers that several parts of the converter call.
//
// Threads: the constants never change after start-up and may be read from any thread. The few values
// that change at run time (FONT, DPI_SCALE and the player and GPU state) belong to the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qorconvert/core/choices.h"

namespace qorconvert {

// ---- Paths, packed build, program assets ---------------------------------------------------------

// Creation flag that keeps a console window from appearing for a child process; nothing here.
inline constexpr std::uint32_t NO_WINDOW = 0;
// The compiled program is the packed build.
bool IS_FROZEN();
// The settings folder: "QOR Convert" under the roaming application-data folder, from the environment
// (which the program never changes, so it stays the same for the whole run).
std::filesystem::path CONFIG_DIR();
// CONFIG_DIR() / "qorconvert_config.json".
std::filesystem::path CONFIG_FILE();
// The settings folder for a given application-data folder (empty: the home folder).
std::filesystem::path config_dir_for(const std::filesystem::path& appdata);
// Creates the settings folder with every missing parent; false with `error` when that fails.
bool create_config_dir(std::string* error = nullptr);

// Where the delivered data files lie at run time: the executable's own folder.
std::filesystem::path _bundle_dir();
// The candidate folders of _find_asset, in order: the bundle folder, in a packed build the program
// folder (left out when it is the bundle folder), then the settings folder.
std::vector<std::filesystem::path> asset_folders();
// The first existing regular file called `name` in `folders`; none when no folder has it.
std::optional<std::filesystem::path> find_asset_in(const std::vector<std::filesystem::path>& folders,
                                                   std::string_view name);
std::optional<std::filesystem::path> _find_asset(std::string_view name);
std::optional<std::filesystem::path> _find_icon();

// ---- Constants ----------------------------------------------------------------------------------

inline constexpr std::string_view APP_VERSION = "3.0";

// Whether the raster image library is built in (it always is).
inline constexpr bool IMAGE_LIB_AVAILABLE = true;

// The file kinds the intake accepts, by lower-case extension with its dot.
extern const std::set<std::string> VIDEO_EXTENSIONS;
extern const std::set<std::string> IMAGE_EXTENSIONS;
extern const std::set<std::string> AUDIO_EXTENSIONS;
extern const std::set<std::string> ALL_EXTENSIONS;

inline constexpr std::string_view MANIFEST_NAME = ".qorconvert.json";
inline constexpr std::string_view QUICK_SUBDIR = "Converted";
inline constexpr int AUDIO_VIDEO_SIZE = 16;

extern const std::set<std::string> ALPHA_EXACT;
inline constexpr std::array<std::string_view, 2> ALPHA_PREFIXES = {"yuva", "gbrap"};

inline constexpr std::string_view STATUS_PENDING = "Pending";
inline constexpr std::string_view STATUS_SKIPPED = "Skipped";
inline constexpr std::string_view STATUS_CONVERTING = "Converting...";
inline constexpr std::string_view STATUS_DONE = "Done";
inline constexpr std::string_view STATUS_ERROR = "Error";
inline constexpr std::string_view STATUS_MANUAL = "Manual (\u03b1)";

// Views of the scale choice's values and labels.
inline constexpr auto SCALE_VALUES = [] {
  std::array<std::string_view, std::size(choice_values::SCALE)> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = choice_values::SCALE[i].value;
  return out;
}();
inline constexpr auto SCALE_LABELS = [] {
  std::array<std::string_view, std::size(choice_values::SCALE)> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = choice_values::SCALE[i].label;
  return out;
}();
extern const std::map<std::string, std::string> SCALE_LABELS_INV;

inline constexpr int PREVIEW_MAX_TEXTURE = 8192;
inline constexpr double PREVIEW_REVERSE_MAX_SECONDS = 20.0;

// Single-instance hand-off.
inline constexpr std::string_view SI_HOST = "127.0.0.1";
inline constexpr int SI_PORT = 52736;
inline constexpr std::string_view SI_MAGIC = "QORCONVERT1:";
inline constexpr std::string_view SI_ACK = "OK";

// Player and GPU helper state (UI thread): whether the player library was tried and loaded, and the
// discrete GPU's name once looked up (none: not yet).
extern bool MPV_TRIED;
extern bool MPV_LOADED;
extern std::optional<std::string> DISCRETE_GPU;

// ---- Codec tables -------------------------------------------------------------------------------

struct CodecChoice {
  std::string_view label;
  std::string_view value;
};
// The codecs of the main buttons: the codec rows that carry a label, in table order.
inline constexpr auto CODECS = [] {
  constexpr std::size_t n = [] {
    std::size_t k = 0;
    for (const CodecRow& r : CODEC_ROWS)
      if (!r.label.empty()) ++k;
    return k;
  }();
  std::array<CodecChoice, n> out{};
  std::size_t i = 0;
  for (const CodecRow& r : CODEC_ROWS)
    if (!r.label.empty()) out[i++] = {r.label, r.value};
  return out;
}();

struct CodecEntry {
  std::string_view codec;
  std::string_view explanation;
  std::string_view search_words;
};
struct CodecGroup {
  std::string_view title;
  std::string_view description;
  std::vector<CodecEntry> entries;
};
extern const std::vector<CodecGroup> CODEC_GROUPS;
extern const std::map<std::string, std::string> ENCODER_HINTS;
// Views of the codec rows: codec -> container, and codec -> pixel format where it has one.
extern const std::map<std::string, std::string> CODEC_CONTAINER;
inline constexpr std::string_view DEFAULT_CONTAINER = ".mkv";
extern const std::map<std::string, std::string> CODEC_PIXFMT;

// ---- Palette, font, class-level tables -----------------------------------------------------------

inline constexpr std::string_view BG = "#0b0b0e";
inline constexpr std::string_view PANEL = "#131317";
inline constexpr std::string_view CARD = "#17171c";
inline constexpr std::string_view CARD2 = "#1f1f26";
inline constexpr std::string_view BORDER = "#282830";
inline constexpr std::string_view ACCENT = "#00e676";
inline constexpr std::string_view MUTED = "#4a4a52";
inline constexpr std::string_view FG = "#f0f0f3";
inline constexpr std::string_view FG_DIM = "#78788a";
inline constexpr std::string_view RED = "#ff6b6b";
inline constexpr std::string_view YELLOW = "#ffd54f";
inline constexpr std::string_view BLUE = "#5aa9ff";
inline constexpr std::string_view SEL_BG = "#10301d";

// The interface font family; changed once at start by the font choice (UI thread).
extern std::string FONT;

// ---- Media helpers ------------------------------------------------------------------------------

// Seconds of a typed time: plain seconds, M:S, H:M:S or H:M:S:F (frames at `fps`); none when the text
// fits no form.
std::optional<double> _parse_timecode(std::optional<std::string_view> value, double fps = 25.0);
bool _pix_fmt_has_alpha(std::optional<std::string_view> pix_fmt);
std::string _codec_container(std::optional<std::string_view> codec);
std::string _audio_codec_for(std::optional<std::string_view> ext);

// An angle as the rotation helpers take it: a number, a text, or nothing.
using AngleArg = std::variant<std::monostate, double, std::string>;
// A frame side as the size helper takes it: a number (truncated) or a text of a whole number.
using SideArg = std::variant<double, long long, std::string>;

std::string _rotate_filter_str(const AngleArg& angle_deg, bool has_alpha, std::string_view fill = "black");
std::pair<long long, long long> _rotated_bbox_size(long long w, long long h, const AngleArg& angle_deg);
// The same for sides given as numbers or texts; none when a side cannot be read as a whole number
// (the caller keeps the sides it had).
std::optional<std::pair<long long, long long>> _rotated_bbox_size(const SideArg& w, const SideArg& h,
                                                                  const AngleArg& angle_deg);
std::string _fmt_angle(const AngleArg& v);

}  // namespace qorconvert
