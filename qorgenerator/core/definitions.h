// The generator's read-only tables: frame rates and the LTC sync word, the test-pattern
// catalogue, the export vocabulary, the theme and the settings paths. Everything here is
// built once when the program starts and never changes, so it may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qorgenerator {

// ---------------------------------------------------------------------------------------
// Frame rates
// ---------------------------------------------------------------------------------------

// The eight frame rates the tool works at, in dropdown order. A rate is named by its nominal
// number (23.976, 24, ... 60); `fps_key_from_value` maps such a number back to its key, so
// 24 and 24.0 name the same key.
enum class FpsKey : std::uint8_t { Fps23_976, Fps24, Fps25, Fps29_97, Fps30, Fps50, Fps59_94, Fps60 };

// Every fact about one rate in one row.
struct FrameRate {
  FpsKey key;
  double nominal;       // the key's number: 23.976, 24.0 ...
  double exact;         // frames per second as the nearest double of the exact fraction
  int round;            // whole frame labels per timecode second
  long long exact_num;  // the exact rate as a fraction exact_num / exact_den
  long long exact_den;
  std::string_view repr;  // the key written as the tables write it: "23.976", "25"
};

inline constexpr std::array<FrameRate, 8> FRAME_RATES{{
    {FpsKey::Fps23_976, 23.976, 24000.0 / 1001.0, 24, 24000, 1001, "23.976"},
    {FpsKey::Fps24, 24.0, 24.0, 24, 24, 1, "24"},
    {FpsKey::Fps25, 25.0, 25.0, 25, 25, 1, "25"},
    {FpsKey::Fps29_97, 29.97, 30000.0 / 1001.0, 30, 30000, 1001, "29.97"},
    {FpsKey::Fps30, 30.0, 30.0, 30, 30, 1, "30"},
    {FpsKey::Fps50, 50.0, 50.0, 50, 50, 1, "50"},
    {FpsKey::Fps59_94, 59.94, 60000.0 / 1001.0, 60, 60000, 1001, "59.94"},
    {FpsKey::Fps60, 60.0, 60.0, 60, 60, 1, "60"},
}};

constexpr const FrameRate& frame_rate(FpsKey key) {
  return FRAME_RATES[static_cast<std::size_t>(key)];
}

// A table looked up by frame-rate key; it holds exactly the eight keys.
template <class T>
struct FpsTable {
  std::array<T, 8> values;
  constexpr const T& operator[](FpsKey key) const { return values[static_cast<std::size_t>(key)]; }
  // Lookup by the key's number; a number that names no key fails with std::out_of_range.
  const T& at(double key) const;
  static constexpr std::size_t size() { return 8; }
};

// Real frames per second (what real time and the LTC bit timing are measured with).
inline constexpr FpsTable<double> FPS_EXACT{
    {24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0}};
// Whole frame labels per timecode second (what timecode is counted in).
inline constexpr FpsTable<int> FPS_ROUND{{24, 24, 25, 30, 30, 50, 60, 60}};

// The only rates at which drop-frame timecode is allowed.
inline constexpr std::array<FpsKey, 2> DROP_FRAME_CAPABLE{FpsKey::Fps29_97, FpsKey::Fps59_94};
constexpr bool is_drop_frame_capable(FpsKey key) {
  return key == FpsKey::Fps29_97 || key == FpsKey::Fps59_94;
}

// The order of every frame-rate dropdown.
inline constexpr std::array<FpsKey, 8> FPS_CHOICES{FpsKey::Fps23_976, FpsKey::Fps24, FpsKey::Fps25,
                                                   FpsKey::Fps29_97,  FpsKey::Fps30, FpsKey::Fps50,
                                                   FpsKey::Fps59_94,  FpsKey::Fps60};

// The key whose number equals `value` (24.0 finds 24), or nothing.
std::optional<FpsKey> fps_key_from_value(double value);
// The key's number (23.976, 25.0 ...).
constexpr double fps_key_value(FpsKey key) {
  return frame_rate(key).nominal;
}
// The key as the tables write it: "23.976", "25", "29.97".
constexpr std::string_view fps_key_repr(FpsKey key) {
  return frame_rate(key).repr;
}

// The SMPTE sync word, bits 64 to 79 of every LTC frame in transmission order.
inline constexpr std::array<std::uint8_t, 16> LTC_SYNC_BITS{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};

// ---------------------------------------------------------------------------------------
// Test-pattern catalogue
// ---------------------------------------------------------------------------------------

inline constexpr std::string_view PATTERN_SMPTE_BARS = "smpte_bars";
inline constexpr std::string_view PATTERN_SMPTE_HD_BARS = "smpte_hd_bars";
inline constexpr std::string_view PATTERN_EBU_BARS_100 = "ebu_bars_100";
inline constexpr std::string_view PATTERN_EBU_BARS_75 = "ebu_bars_75";
inline constexpr std::string_view PATTERN_MOVING = "moving_testsrc";
inline constexpr std::string_view PATTERN_MOVE_HLINE = "move_hline";
inline constexpr std::string_view PATTERN_MOVE_VLINE = "move_vline";
inline constexpr std::string_view PATTERN_MOVE_HLINES_MULTI = "move_hlines_multi";
inline constexpr std::string_view PATTERN_MOVE_VLINES_MULTI = "move_vlines_multi";
inline constexpr std::string_view PATTERN_MOVE_DIAG_BARS = "move_diag_bars";
inline constexpr std::string_view PATTERN_MOVE_GRID = "move_grid";
inline constexpr std::string_view PATTERN_ZONEPLATE = "zoneplate";
inline constexpr std::string_view PATTERN_MULTIBURST = "multiburst";
inline constexpr std::string_view PATTERN_STEP_WEDGE = "step_wedge";
inline constexpr std::string_view PATTERN_GRADIENT = "gradient_ramp";
inline constexpr std::string_view PATTERN_PLUGE = "pluge";
inline constexpr std::string_view PATTERN_SOLID_RED = "solid_red";
inline constexpr std::string_view PATTERN_SOLID_GREEN = "solid_green";
inline constexpr std::string_view PATTERN_SOLID_BLUE = "solid_blue";
inline constexpr std::string_view PATTERN_SOLID_WHITE = "solid_white";
inline constexpr std::string_view PATTERN_SOLID_BLACK = "solid_black";
inline constexpr std::string_view PATTERN_CROSSHATCH = "crosshatch";
inline constexpr std::string_view PATTERN_TEXT_TIMECODE = "text_timecode";
inline constexpr std::string_view PATTERN_COLOR_GRID = "color_grid";

using Label = std::pair<std::string_view, std::string_view>;

// Identifier and label of every pattern, in the order of the pattern dropdown.
inline constexpr std::array<Label, 24> PATTERN_LABELS{{
    {PATTERN_SMPTE_BARS, "SMPTE Bars"},
    {PATTERN_SMPTE_HD_BARS, "HD SMPTE Bars"},
    {PATTERN_EBU_BARS_100, "EBU Bars 100% (PAL)"},
    {PATTERN_EBU_BARS_75, "EBU Bars 75% (PAL)"},
    {PATTERN_MOVING, "Moving Test Pattern (sweep hand + counter)"},
    {PATTERN_MOVE_HLINE, "Moving Line \u2014 horizontal (sweeps top \u2194 bottom)"},
    {PATTERN_MOVE_VLINE, "Moving Line \u2014 vertical (sweeps left \u2194 right)"},
    {PATTERN_MOVE_HLINES_MULTI, "Moving Lines \u2014 multiple horizontal"},
    {PATTERN_MOVE_VLINES_MULTI, "Moving Lines \u2014 multiple vertical"},
    {PATTERN_MOVE_DIAG_BARS, "Moving Colour Bars \u2014 diagonal, looping bottom \u2192 top"},
    {PATTERN_MOVE_GRID, "Moving Grid \u2014 horizontal + vertical lines together"},
    {PATTERN_ZONEPLATE, "Fresnel Zone Plate (resolution/aliasing)"},
    {PATTERN_MULTIBURST, "Multiburst (spatial frequency sweep)"},
    {PATTERN_STEP_WEDGE, "Grayscale Step Wedge (10-100 steps, configurable)"},
    {PATTERN_GRADIENT, "Smooth Gradient Ramp (gamma/clipping)"},
    {PATTERN_PLUGE, "PLUGE (super-black / ref-black / above-black)"},
    {PATTERN_SOLID_RED, "Full-Field Red"},
    {PATTERN_SOLID_GREEN, "Full-Field Green"},
    {PATTERN_SOLID_BLUE, "Full-Field Blue"},
    {PATTERN_SOLID_WHITE, "Full-Field White"},
    {PATTERN_SOLID_BLACK, "Full-Field Black"},
    {PATTERN_CROSSHATCH, "Crosshatch / Grid (geometry & alignment)"},
    {PATTERN_TEXT_TIMECODE, "Timer (own resolution, font, colours, countdown)"},
    {PATTERN_COLOR_GRID, "Align Grid (lettered/numbered cells)"},
}};

// The label of a pattern id, or nothing for an id that no pattern has.
std::optional<std::string_view> pattern_label(std::string_view id);

inline constexpr std::array<std::string_view, 7> MOVING_PATTERNS{PATTERN_MOVING,
                                                                 PATTERN_MOVE_HLINE,
                                                                 PATTERN_MOVE_VLINE,
                                                                 PATTERN_MOVE_HLINES_MULTI,
                                                                 PATTERN_MOVE_VLINES_MULTI,
                                                                 PATTERN_MOVE_DIAG_BARS,
                                                                 PATTERN_MOVE_GRID};
inline constexpr std::array<std::string_view, 5> MOVING_LINE_PATTERNS{
    PATTERN_MOVE_HLINE, PATTERN_MOVE_VLINE, PATTERN_MOVE_HLINES_MULTI, PATTERN_MOVE_VLINES_MULTI,
    PATTERN_MOVE_GRID};
inline constexpr std::array<std::string_view, 3> MOVING_MULTI_LINE_PATTERNS{
    PATTERN_MOVE_HLINES_MULTI, PATTERN_MOVE_VLINES_MULTI, PATTERN_MOVE_GRID};

// Membership of one of the sets above (or any other list of ids).
template <std::size_t N>
constexpr bool contains(const std::array<std::string_view, N>& set, std::string_view id) {
  for (std::string_view member : set) {
    if (member == id) return true;
  }
  return false;
}

inline constexpr std::string_view LABEL_CONTENT_BOTH = "both";
inline constexpr std::string_view LABEL_CONTENT_NAME = "name_only";
inline constexpr std::string_view LABEL_CONTENT_RESOLUTION = "resolution_only";
inline constexpr std::array<std::string_view, 3> LABEL_CONTENTS{LABEL_CONTENT_BOTH, LABEL_CONTENT_NAME,
                                                                LABEL_CONTENT_RESOLUTION};

inline constexpr std::string_view TC_FORMAT_HMSF = "hms_f";
inline constexpr std::string_view TC_FORMAT_HMS = "hms";
inline constexpr std::string_view TC_FORMAT_HM = "hm";
inline constexpr std::string_view TC_FORMAT_MS = "ms";
inline constexpr std::string_view TC_FORMAT_M = "m";
inline constexpr std::string_view TC_FORMAT_S = "s";
inline constexpr std::array<std::string_view, 6> TC_FORMATS{TC_FORMAT_HMSF, TC_FORMAT_HMS, TC_FORMAT_HM,
                                                            TC_FORMAT_MS,   TC_FORMAT_M,   TC_FORMAT_S};

inline constexpr std::string_view TIME_UNIT_SECONDS = "seconds";
inline constexpr std::string_view TIME_UNIT_MINUTES = "minutes";
inline constexpr std::string_view TIME_UNIT_HOURS = "hours";
inline constexpr std::array<std::pair<std::string_view, double>, 3> TIME_UNIT_SECONDS_MULT{{
    {TIME_UNIT_SECONDS, 1.0},
    {TIME_UNIT_MINUTES, 60.0},
    {TIME_UNIT_HOURS, 3600.0},
}};
// Seconds per unit; any other unit text counts as seconds.
double time_unit_seconds(std::string_view unit);

inline constexpr std::string_view TEXT_MODE_COUNT_UP = "count_up";
inline constexpr std::string_view TEXT_MODE_COUNT_DOWN = "count_down";
inline constexpr std::string_view TEXT_MODE_REALTIME = "realtime_tc";
inline constexpr std::string_view TEXT_MODE_STATIC = "static";
inline constexpr std::array<std::string_view, 4> TEXT_MODES{TEXT_MODE_COUNT_UP, TEXT_MODE_COUNT_DOWN,
                                                            TEXT_MODE_REALTIME, TEXT_MODE_STATIC};

inline constexpr std::array<std::string_view, 7> DIAG_BAR_COLORS{"#c0c0c0", "#c0c000", "#00c0c0", "#00c000",
                                                                 "#c000c0", "#c00000", "#0000c0"};
inline constexpr std::array<int, 6> MULTIBURST_CYCLES{4, 8, 16, 24, 32, 48};
inline constexpr std::array<std::string_view, 9> SYSTEM_FONT_CANDIDATES{
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
    "C:\\Windows\\Fonts\\calibri.ttf",
    "C:\\Windows\\Fonts\\tahoma.ttf",
    "/System/Library/Fonts/Supplemental/Arial.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};
inline constexpr int COLOR_GRID_MAX_AXIS_CELLS = 500;

// ---------------------------------------------------------------------------------------
// Export codecs, logos and embedded LTC
// ---------------------------------------------------------------------------------------

inline constexpr int LIBX264_MAX_DIMENSION = 16384;
// The QuickTime file stores each side in 16 bits: ffmpeg's muxer refuses a wider or taller frame.
inline constexpr int MOV_MAX_DIMENSION = 65535;

struct CodecInfo {
  std::string_view key;
  std::string_view label;
  std::string_view ext;
  bool alpha_capable;
  std::string_view name;  // in messages
  // The encoder takes only frames whose width and height are multiples of this: 4:2:0 chroma
  // (H.264) needs even sides, the 4 x 4 texture blocks of HAP and DXV multiples of 4.
  int side_multiple = 1;
  // The widest and tallest frame it takes (0: no limit of its own below ffmpeg's picture limit,
  // platform/picture_limit.h), and what sets that limit, for the message: x264 refuses a side past
  // 16384 ("invalid width x height"), the .mov muxer one past 65535.
  int max_side = 0;
  std::string_view max_side_by = {};
};

inline constexpr std::array<CodecInfo, 6> CODECS{{
    {"libx264", "H.264 (.mp4)", ".mp4", false, "H.264", 2, LIBX264_MAX_DIMENSION, "the H.264 codec itself"},
    {"prores_ks", "ProRes 4444 (.mov, alpha-capable)", ".mov", true, "ProRes 4444", 1, MOV_MAX_DIMENSION,
     "the QuickTime (.mov) file"},
    {"hap", "HAP (.mov, alpha-capable)", ".mov", true, "HAP", 4, MOV_MAX_DIMENSION, "the QuickTime (.mov) file"},
    {"hap_q", "HAP Q (.mov)", ".mov", false, "HAP Q", 4, MOV_MAX_DIMENSION, "the QuickTime (.mov) file"},
    {"dxv", "DXV 3 (.mov)", ".mov", false, "DXV 3", 4, MOV_MAX_DIMENSION, "the QuickTime (.mov) file"},
    {"png", "PNG \u2014 still frame (.png, alpha-capable)", ".png", true, "PNG"},
}};
// (key, label) pairs in dropdown order.
inline constexpr std::array<Label, 6> CODEC_CHOICES{{
    {CODECS[0].key, CODECS[0].label},
    {CODECS[1].key, CODECS[1].label},
    {CODECS[2].key, CODECS[2].label},
    {CODECS[3].key, CODECS[3].label},
    {CODECS[4].key, CODECS[4].label},
    {CODECS[5].key, CODECS[5].label},
}};
// The row of a codec key, or nothing.
const CodecInfo* codec_info(std::string_view key);
// Lookups by key; an unknown key fails with std::out_of_range naming it.
std::string_view CODEC_LABEL(std::string_view key);
std::string_view CODEC_EXT(std::string_view key);
bool CODEC_ALPHA_CAPABLE(std::string_view key);

inline constexpr std::string_view LOGO_TOP_LEFT = "top_left";
inline constexpr std::string_view LOGO_TOP_RIGHT = "top_right";
inline constexpr std::string_view LOGO_BOTTOM_LEFT = "bottom_left";
inline constexpr std::string_view LOGO_BOTTOM_RIGHT = "bottom_right";
inline constexpr std::string_view LOGO_CENTER = "center";
inline constexpr std::string_view LOGO_POS_CUSTOM = "custom_xy";
inline constexpr std::array<std::string_view, 6> LOGO_POSITIONS{
    LOGO_TOP_LEFT, LOGO_TOP_RIGHT, LOGO_BOTTOM_LEFT, LOGO_BOTTOM_RIGHT, LOGO_CENTER, LOGO_POS_CUSTOM};

inline constexpr std::string_view LOGO_MODE_DEFAULT = "default";
inline constexpr std::string_view LOGO_MODE_CUSTOM = "custom";
inline constexpr std::string_view LOGO_MODE_NONE = "none";
inline constexpr std::array<std::string_view, 3> LOGO_MODES{LOGO_MODE_DEFAULT, LOGO_MODE_CUSTOM,
                                                            LOGO_MODE_NONE};

inline constexpr std::string_view LTC_PLACEMENT_MONO = "mono";
inline constexpr std::string_view LTC_PLACEMENT_CH1 = "ch1";
inline constexpr std::string_view LTC_PLACEMENT_CH2 = "ch2";
inline constexpr std::string_view LTC_PLACEMENT_BOTH = "both";
inline constexpr std::array<std::string_view, 4> LTC_PLACEMENTS{LTC_PLACEMENT_MONO, LTC_PLACEMENT_CH1,
                                                                LTC_PLACEMENT_CH2, LTC_PLACEMENT_BOTH};

// ---------------------------------------------------------------------------------------
// Theme
// ---------------------------------------------------------------------------------------

inline constexpr std::string_view BG = "#0b0b0e";
inline constexpr std::string_view CARD = "#17171c";
inline constexpr std::string_view CARD2 = "#1f1f26";
inline constexpr std::string_view BORDER = "#282830";
inline constexpr std::string_view ACCENT = "#00e676";
inline constexpr std::string_view ACCENT2 = "#00c853";
inline constexpr std::string_view MUTED = "#4a4a52";
inline constexpr std::string_view FG = "#f0f0f3";
inline constexpr std::string_view FG_DIM = "#78788a";
inline constexpr std::string_view RED = "#ff6b6b";
inline constexpr std::string_view YELLOW = "#ffd54f";
inline constexpr std::string_view SEL_BG = "#10301d";
// A second name of the accent green (not a cyan hue): the default reticle colour.
inline constexpr std::string_view CYAN = ACCENT;

inline constexpr std::string_view FONT = "Segoe UI";

// Process creation flag of the encoder runs; processes here never open a console.
inline constexpr unsigned long NO_WINDOW = 0x08000000UL;

// ---------------------------------------------------------------------------------------
// Optional components and settings paths
// ---------------------------------------------------------------------------------------

// Always available here: sample buffers are plain C++ arrays.
inline constexpr bool NUMERIC_ARRAYS_AVAILABLE = true;

// tkdnd file drops: whether the tkdnd package is loaded in the window's interpreter (the
// host loads it into its root; the stand-alone root loads none), and its file-drop type
// name, empty when unavailable.
inline constexpr std::string_view DND_FILES_TYPE = "DND_Files";

// The lazy libmpv load of the sync checker: the loaded library handle (null until loaded)
// and whether a load was tried, so that a failed load is not retried. UI thread.
inline void* MPV_MOD = nullptr;
inline bool MPV_TRIED = false;

// The compiled program always counts as the built one.
inline constexpr bool IS_FROZEN = true;

// The settings folder: the roaming application-data folder joined with "QOR Convert", the
// converter's own settings folder. Read afresh on each call (tests point APPDATA elsewhere).
std::filesystem::path CONFIG_DIR();
// CONFIG_DIR() / "qorgenerator_presets.json" and CONFIG_DIR() / "qorgenerator_state.json".
std::filesystem::path PRESETS_FILE();
std::filesystem::path STATE_FILE();
// "qorconvert.png" in the program's own folder, as an absolute path text.
std::string DEFAULT_LOGO_PATH();

// Creates the settings folder with its parents; an existing folder stays as it is, and a
// failure is ignored (the file functions meet it themselves). Called once at start.
void ensure_config_dir();

}  // namespace qorgenerator
