// The converter's choices: one row per setting that takes one of a fixed set of values, and one row
// per codec the converter names. The settings file's reader, the output record's field table, the
// main window's combos, the per-file dialog's cards and rules, and the codec tables all walk these
// rows, so a choice is added or changed in one place.
//
// Threads: constant tables, read from any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace qorconvert {

// One value of a setting: what is stored, what the main window shows, the last part of the widget
// that shows it where it is a button of its own, and what the per-file dialog shows where that is
// its own (empty: the main window's label).
struct ChoiceValue {
  std::string_view value;
  std::string_view label;
  std::string_view widget = {};
  std::string_view dialog_label = {};

  constexpr std::string_view dialog_text() const { return dialog_label.empty() ? label : dialog_label; }
};

// One setting: its key, its values in the order they are shown, the value the program starts with,
// the value a stored object without the key gives, and the value a stored value outside the set
// gives (none: the value in effect stays). `integers_count` lets a stored integer count by its
// digits ("hap_chunks": 4 reads as "4"). `dialog_default` is the text of the per-file dialog's
// first choice, which stores nothing and leaves the program's setting in effect.
struct SettingChoice {
  std::string_view key;
  std::span<const ChoiceValue> values;
  std::string_view default_value;
  std::string_view when_missing;
  std::optional<std::string_view> when_invalid;
  bool integers_count = false;
  std::string_view dialog_default = "default";

  bool allows(std::string_view v) const {
    for (const ChoiceValue& c : values)
      if (c.value == v) return true;
    return false;
  }
  // The label shown for `v`; none when `v` is not one of the values.
  std::optional<std::string_view> label_of(std::string_view v) const {
    for (const ChoiceValue& c : values)
      if (c.value == v) return c.label;
    return std::nullopt;
  }
  // The value a shown label stands for; none when no value has that label.
  std::optional<std::string_view> value_of(std::string_view label) const {
    for (const ChoiceValue& c : values)
      if (c.label == label) return c.value;
    return std::nullopt;
  }
};

namespace choice_values {
inline constexpr ChoiceValue SCALE[] = {
    {"original", "Original"}, {"half", "\u00bd Size"}, {"quarter", "\u00bc Size"}, {"custom", "Custom"}};
inline constexpr ChoiceValue AUDIO[] = {
    {"auto", "Keep original", "auto"}, {"keep", "Keep audio", "keep"}, {"strip", "No audio", "strip"}};
inline constexpr ChoiceValue ALPHA_FORCE[] = {
    {"auto", "Auto (detect)", {}, "Auto"}, {"on", "Force alpha"}, {"off", "Force no alpha"}};
inline constexpr ChoiceValue KEY_MODE[] = {{"off", "Off"}, {"key", "Key only"}, {"both", "File + key"}};
inline constexpr ChoiceValue HAP_CHUNKS[] = {{"1", "1"}, {"2", "2"}, {"4", "4"}, {"8", "8"}, {"16", "16"}};
inline constexpr ChoiceValue WAV_FMT[] = {
    {"16", "16", {}, "16-bit"}, {"24", "24", {}, "24-bit"}, {"keep", "keep", {}, "keep source"}};
inline constexpr ChoiceValue DXV_ALPHA[] = {{"hap_alpha", "Convert to HAP \u03b1", "hap"},
                                            {"alley", "Mark & skip", "alley"},
                                            {"ame", "DXV \u03b1 via AME", "ame"}};
inline constexpr ChoiceValue ALPHA_ROUTE[] = {{"on", "Separate \u03b1 folder", "on"},
                                              {"off", "Main folder", "off"}};
inline constexpr ChoiceValue NOTCHLC_DECODE[] = {{"ffmpeg", "ffmpeg"}, {"ame", "ame"}};
inline constexpr ChoiceValue JOBS[] = {{"1", "1"}, {"2", "2"}, {"3", "3"},
                                       {"4", "4"}, {"6", "6"}, {"8", "8"}};
// Choices only the output record holds (and the per-file dialog shows).
inline constexpr ChoiceValue ACTION[] = {{"copy", "copy", {}, "Copy"}, {"convert", "convert", {}, "Convert"}};
inline constexpr ChoiceValue ROTATE_FILL[] = {{"black", "black", {}, "Black"},
                                              {"alpha", "alpha", {}, "Transparent (alpha)"}};
inline constexpr ChoiceValue AME_NO_PRORES[] = {{"on", "on", {}, "Send original"},
                                                {"off", "off", {}, "Use ProRes"}};
}  // namespace choice_values

// The settings file's choices.
inline constexpr SettingChoice SCALE_CHOICE{"scale", choice_values::SCALE, "original", "original",
                                            "original"};
inline constexpr SettingChoice AUDIO_CHOICE{"audio", choice_values::AUDIO, "auto", "keep", "auto"};
inline constexpr SettingChoice ALPHA_FORCE_CHOICE{"alpha_force", choice_values::ALPHA_FORCE, "auto", "auto",
                                                  "auto"};
inline constexpr SettingChoice KEY_MODE_CHOICE{"key_mode", choice_values::KEY_MODE, "off", "off", "off"};
inline constexpr SettingChoice HAP_CHUNKS_CHOICE{"hap_chunks", choice_values::HAP_CHUNKS, "1", "1", "1",
                                                 true};
inline constexpr SettingChoice WAV_FMT_CHOICE{"wav_fmt", choice_values::WAV_FMT, "16", "16", "16", true};
inline constexpr SettingChoice DXV_ALPHA_CHOICE{"dxv_alpha", choice_values::DXV_ALPHA, "hap_alpha",
                                                "hap_alpha", "hap_alpha"};
inline constexpr SettingChoice ALPHA_ROUTE_CHOICE{"alpha_route", choice_values::ALPHA_ROUTE, "on", "on", "on",
                                                  true};
inline constexpr SettingChoice NOTCHLC_DECODE_CHOICE{
    "notchlc_decode", choice_values::NOTCHLC_DECODE, "ffmpeg", "ffmpeg", "ffmpeg", true};
// A stored parallel count outside the set leaves the count in effect.
inline constexpr SettingChoice JOBS_CHOICE{"jobs", choice_values::JOBS, "2", "2", std::nullopt, true};

inline constexpr std::array<const SettingChoice*, 10> SETTING_CHOICES = {
    &SCALE_CHOICE,   &AUDIO_CHOICE,     &ALPHA_FORCE_CHOICE, &KEY_MODE_CHOICE,       &HAP_CHUNKS_CHOICE,
    &WAV_FMT_CHOICE, &DXV_ALPHA_CHOICE, &ALPHA_ROUTE_CHOICE, &NOTCHLC_DECODE_CHOICE, &JOBS_CHOICE};

// The output record's choices (a record's value is a string; none is the program's setting). The
// record keeps the settings' sets under its own keys, and holds a few of its own.
// The dialog's first action choice leaves the decision to the engine: copy when the codec matches.
inline constexpr SettingChoice RECORD_ACTION_CHOICE{"action", choice_values::ACTION, "", "", std::nullopt,
                                                    false,    "default (auto)"};
inline constexpr SettingChoice RECORD_ROTATE_FILL_CHOICE{"rotate_fill", choice_values::ROTATE_FILL, "", "",
                                                         std::nullopt};
inline constexpr SettingChoice RECORD_AME_NO_PRORES_CHOICE{"ame_no_prores", choice_values::AME_NO_PRORES, "",
                                                           "", std::nullopt};
// The record takes any chunk count the encoder takes; the settings file only the ones its combo offers.
struct WholeRange {
  std::string_view key;
  long long lo;
  long long hi;
};
inline constexpr WholeRange RECORD_HAP_CHUNKS_RANGE{"hap_chunks", 1, 64};

// One codec the converter names: the shown label (empty: not offered as a main button), the output
// container, the pixel format it is handed (empty: the encoder's own), the block its frame sides must
// be multiples of, the variant an alpha source gives, and the format an alpha source is brought to
// around the scaler (empty: none).
struct CodecRow {
  std::string_view value;
  std::string_view label;
  std::string_view container;
  std::string_view pix_fmt;
  int block_w = 1;
  int block_h = 1;
  std::string_view alpha_variant = {};
  std::string_view alpha_pre_format = {};
};

inline constexpr CodecRow CODEC_ROWS[] = {
    {"hap", "HAP", ".mov", "", 4, 4, "hap_alpha", "rgba"},
    {"hap_q", "HAP Q", ".mov", "", 8, 8, "hap_alpha", "rgba"},
    {"dxv", "DXV 3", ".mov", "", 4, 4, "dxv", "bgra"},
    {"libx264", "", ".mp4", "yuv420p", 2, 2},
    {"h264_nvenc", "", ".mp4", "yuv420p", 2, 2},
    {"h264_qsv", "", ".mp4", "yuv420p", 2, 2},
    {"h264_amf", "", ".mp4", "yuv420p", 2, 2},
    {"libx265", "", ".mp4", "yuv420p", 2, 2},
    {"hevc_nvenc", "", ".mp4", "yuv420p", 2, 2},
    {"hevc_qsv", "", ".mp4", "yuv420p", 2, 2},
    {"hevc_amf", "", ".mp4", "", 2, 2},
    {"mpeg4", "", ".mp4", "yuv420p"},
    {"libxvid", "", ".avi", "yuv420p", 2, 2},
    {"prores", "", ".mov", "", 2, 1},
    {"prores_ks", "", ".mov", ""},
    {"prores_aw", "", ".mov", ""},
    {"dnxhd", "", ".mov", ""},
    {"qtrle", "", ".mov", "", 4, 1},
    {"mjpeg", "", ".mov", ""},
    {"png", "", ".mov", ""},
    {"libvpx", "", ".webm", "yuv420p"},
    {"libvpx-vp9", "", ".webm", "yuv420p"},
    {"libaom-av1", "", ".mp4", "yuv420p"},
    {"libsvtav1", "", ".mp4", "yuv420p", 2, 2},
    {"av1_nvenc", "", ".mp4", "", 2, 2},
    {"gif", "", ".gif", ""},
    {"apng", "", ".apng", ""},
    {"ffv1", "", ".mkv", ""},
    {"huffyuv", "", ".mkv", ""},
    {"ffvhuff", "", ".mkv", ""},
    {"utvideo", "", ".mkv", "", 2, 2},
    {"notchlc", "", ".mov", ""},
    {"wav", "", ".wav", ""},
};

// The row of `codec`; none for a codec the table does not name.
constexpr const CodecRow* codec_row(std::string_view codec) {
  for (const CodecRow& r : CODEC_ROWS)
    if (r.value == codec) return &r;
  return nullptr;
}

}  // namespace qorconvert
