// The pixel-map tool's fixed vocabulary and load-time setup: capabilities, folders and files, the
// dark-theme palette, the default colour lists, the option tables, the export formats, the export error
// type, and the limits that keep sizes read from files within what the tool can handle.
//
// Threads: the tables are read-only constants, safe from any thread. `module_paths()` may be called from
// any thread (its first call does the setup once). Everything else belongs to the tool's UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "raster/image.h"

namespace qorpixelmap {

// ---- Capabilities and flags -----------------------------------------------------------------------

// The raster library is linked into the program, so the tool can always draw.
inline constexpr bool PIL_AVAILABLE = true;
// Creation flags for the encoder process of a video export: processes start without a console here.
inline constexpr unsigned NO_WINDOW = 0;
// The compiled program always counts as the installed build (see platform::is_packed_build).
inline constexpr bool IS_FROZEN = true;

// ---- Folders and files ----------------------------------------------------------------------------

inline constexpr std::string_view CONFIG_FOLDER_NAME = "QOR Convert";
inline constexpr std::string_view STATE_FILE_NAME = "qorpixelmap_state.json";
inline constexpr std::string_view DEFAULT_LOGO_NAME = "qorconvert.png";

struct ModulePaths {
  std::filesystem::path CONFIG_DIR;  // the tool's settings folder, shared with the converter
  std::filesystem::path STATE_FILE;  // CONFIG_DIR / "qorpixelmap_state.json"
  std::string DEFAULT_LOGO_PATH;     // the program folder's "qorconvert.png", links resolved; may not exist
};

// Works the paths out from the environment as it is now and creates CONFIG_DIR (with its parents);
// a folder that cannot be created is no error. For tests; the tool uses `module_paths()`.
ModulePaths compute_module_paths();
// The paths, worked out once per process on first use.
const ModulePaths& module_paths();

// ---- Display scale --------------------------------------------------------------------------------

// Pixel scale factor of the tool's windows: 1.0 until `apply_hidpi` (dpi.h) sets it. UI thread only.
inline double DPI_SCALE = 1.0;

// ---- Errors ---------------------------------------------------------------------------------------

// The exports' error: its message is a sentence for the user, shown unchanged.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Palette and font -----------------------------------------------------------------------------

inline constexpr const char* BG = "#141416";
inline constexpr const char* CARD = "#1c1c22";
inline constexpr const char* CARD2 = "#22222a";
inline constexpr const char* BORDER = "#2a2a33";
inline constexpr const char* FG = "#e6e6e6";
inline constexpr const char* FG_DIM = "#9a9aa5";
inline constexpr const char* ACCENT = "#3aa76d";
inline constexpr const char* RED = "#e07a7a";
inline constexpr const char* DRAW_MODE_COLOR = "#ff4d4d";

inline constexpr const char* FONT = "Segoe UI";

// ---- Default colours ------------------------------------------------------------------------------

inline constexpr std::array<const char*, 10> DEFAULT_PM_COLORS = {
    "#2f6fed", "#e0574d", "#3aa76d", "#e0a83a", "#9a5de0",
    "#28b7c2", "#e0578f", "#7a8b3c", "#c2782f", "#4d8fe0",
};
inline constexpr std::array<const char*, 10> DEFAULT_ROUTE_COLORS = {
    "#ffd23f", "#4dd0e1", "#ff6ec7", "#8bff6e", "#ff9f4d",
    "#c17bff", "#4de07a", "#ff5c5c", "#5cd6ff", "#e0d34d",
};
inline constexpr const char* DEFAULT_POWER_COLOR = "#e53b3b";

// ---- Option tables: (key stored in the model and files, label shown in the editor) -----------------

using OptionPair = std::pair<const char*, const char*>;

inline constexpr std::array<OptionPair, 12> PATTERN_MODES = {{
    {"checkerboard", "Checkerboard"},
    {"solid", "Solid colour"},
    {"rainbow", "Rainbow (unique colour per tile)"},
    {"gradient_h", "Gradient \u2014 horizontal"},
    {"gradient_v", "Gradient \u2014 vertical"},
    {"rgb_bars", "RGB colour bars"},
    {"ramp_white_grey_h", "Grey ramp \u2014 white to grey (horizontal)"},
    {"ramp_white_grey_v", "Grey ramp \u2014 white to grey (vertical)"},
    {"ramp_black_white_h", "Grey ramp \u2014 black to white (horizontal)"},
    {"ramp_black_white_v", "Grey ramp \u2014 black to white (vertical)"},
    {"ramp_white_black_h", "Grey ramp \u2014 white to black (horizontal)"},
    {"ramp_white_black_v", "Grey ramp \u2014 white to black (vertical)"},
}};

inline constexpr std::array<OptionPair, 5> NAME_POSITIONS = {{
    {"center", "Center"},
    {"top-left", "Top left"},
    {"top-right", "Top right"},
    {"bottom-left", "Bottom left"},
    {"bottom-right", "Bottom right"},
}};

inline constexpr std::array<OptionPair, 2> ROW_EXTRA_POSITIONS = {{{"top", "Top"}, {"bottom", "Bottom"}}};
inline constexpr std::array<OptionPair, 2> COL_EXTRA_POSITIONS = {{{"left", "Left"}, {"right", "Right"}}};

// Auto Snake axis: the drop-down's labels in this order, each with the key it stores.
inline constexpr std::array<OptionPair, 2> AXIS_LABEL_TO_KEY = {{
    {"Horizontal (rows)", "rows"},
    {"Vertical (columns)", "cols"},
}};

// Auto Snake start corners: vertical edge first, then horizontal edge.
inline constexpr std::array<const char*, 4> _CORNERS = {"top-left", "top-right", "bottom-left",
                                                        "bottom-right"};

// The export formats, one row each, in the Format menu's order. PNG is written by the tool itself; the
// others are encoded by the host's ffmpeg from a PNG of the picture, whose command (the converter's)
// rounds each side up to a multiple of `block` first, so the encoder meets that size.
struct ExportCodec {
  const char* key;    // stored in the tool state
  const char* label;  // in the Format menu
  const char* name;   // in messages
  const char* ext;
  int block = 1;
  // The widest and tallest frame the encoder or its file takes (x264 refuses a side past 16384, the
  // .mov muxer one past 65535), and whether ffmpeg's own picture limit (platform/picture_limit.h)
  // holds it: none of them for PNG.
  int max_side = 0;
  bool through_ffmpeg = true;
};
inline constexpr std::array<ExportCodec, 6> CODEC_CHOICES = {{
    {"png", "PNG \u2014 still image", "PNG", ".png", 1, 0, false},
    {"libx264", "H.264 (.mp4)", "H.264", ".mp4", 4, 16384},
    {"prores_ks", "ProRes 4444 (.mov)", "ProRes 4444", ".mov", 4, 65535},
    {"dxv", "DXV 3 (.mov)", "DXV 3", ".mov", 4, 65535},
    {"hap", "HAP (.mov)", "HAP", ".mov", 4, 65535},
    {"hap_q", "HAP Q (.mov)", "HAP Q", ".mov", 8, 65535},
}};
// The row of a format key, or none.
const ExportCodec* export_codec(std::string_view key);

// Font files the pattern renderer tries, first to last, for the texts it draws into images.
inline constexpr std::array<const char*, 4> _FONT_CANDIDATES = {"segoeuib.ttf", "seguisb.ttf", "arialbd.ttf",
                                                                "DejaVuSans-Bold.ttf"};

// Derived lookups, built once from the tables above (key -> label, and label <-> key for the axis).
const std::map<std::string, std::string>& PATTERN_LABEL();
const std::map<std::string, std::string>& AXIS_KEY_TO_LABEL();
const std::map<std::string, std::string>& CODEC_LABEL();
// Export file extension of each codec key (its row's): ".png", ".mp4" and ".mov" for the four others.
const std::map<std::string, std::string>& CODEC_EXT();

// The label of `key` in a (key, label) table or the format rows, or `fallback_key`'s label when the
// table lacks `key`: how the editor shows a stored value that is not one of the choices.
inline const char* option_key(const OptionPair& row) { return row.first; }
inline const char* option_key(const ExportCodec& row) { return row.key; }
inline const char* option_text(const OptionPair& row) { return row.second; }
inline const char* option_text(const ExportCodec& row) { return row.label; }
template <class Row, std::size_t N>
std::string option_label(const std::array<Row, N>& table, std::string_view key, std::string_view fallback_key) {
  for (const Row& row : table)
    if (key == option_key(row)) return option_text(row);
  for (const Row& row : table)
    if (fallback_key == option_key(row)) return option_text(row);
  return {};
}

// ---- Limits on values read from files and on the images made from them ---------------------------
//
// Sizes, counts and positions outside these ranges take their field's default when a setting is
// normalised, so that a damaged or hostile file can never drive the tool into huge allocations or
// integer overflow. The ranges lie far beyond any real LED wall or projection surface.

inline constexpr std::int64_t MAX_IMAGE_SIDE = 32768;          // one side of a rendered image, px
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 1LL << 28;    // pixels of one rendered image
inline constexpr std::int64_t LIMIT_SIZE_PX = MAX_IMAGE_SIDE;  // |tile, surface and canvas sizes|
inline constexpr std::int64_t LIMIT_POSITION_PX = 1000000;     // |positions on a canvas or pixelmap|
inline constexpr std::int64_t LIMIT_GRID_COUNT = 1024;         // columns, rows, raster divisions
inline constexpr std::int64_t LIMIT_STROKE_PX = 10000;         // line, border and outline widths
inline constexpr std::int64_t LIMIT_RAMP_STEPS = 10000;        // grey steps of the ramp patterns
inline constexpr std::int64_t LIMIT_COUNT = 1000000;           // outputs, boxes, tiles per run, offsets
inline constexpr double LIMIT_SCALE = 1000.0;                  // |name and logo scale, logo opacity|
inline constexpr std::uintmax_t LIMIT_PROJECT_FILE_BYTES = 256u << 20;  // a project file larger is refused
namespace testing {
// The size above which a project file (or the tool's state file) is neither read nor written;
// tests lower it instead of making files of hundreds of megabytes.
inline std::uintmax_t project_file_limit = LIMIT_PROJECT_FILE_BYTES;
}  // namespace testing
// A file's size in the messages about that limit: whole MB, a part of one counted as one, so that a
// file a byte over the limit is never said to be the limit's size.
std::string megabytes(std::uintmax_t bytes);

// Whether an image of w x h pixels may be made: both sides at least 1 and within the limits above.
constexpr bool image_size_ok(std::int64_t w, std::int64_t h) {
  return w >= 1 && h >= 1 && w <= MAX_IMAGE_SIDE && h <= MAX_IMAGE_SIDE && w * h <= MAX_IMAGE_PIXELS;
}

}  // namespace qorpixelmap
