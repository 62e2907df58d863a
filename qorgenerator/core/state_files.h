// The generator's last-state file "qorgenerator_state.json" and presets file
// "qorgenerator_presets.json": the key lists that name every saved setting, reading and
// writing both files, checking the values read, and migrating presets of the older flat form.
//
// Text form of both files: JSON indented by 2, ASCII only (\u00e9 escapes), members in
// insertion order, LF line ends, no newline after the last bracket.
//
// Threads: the UI thread calls these; nothing is cached or locked.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorgenerator {

using Json = nlohmann::ordered_json;

// How a saved setting is written: text (a string), a whole number, or true/false.
enum class VarKind { Text, WholeNumber, Bool };

// What a value read from a file must be before it may reach a field.
enum class VarCheck {
  Any,            // any text (numbers are taken as their text)
  Colour,         // "#rgb", "#rrggbb" or a colour name: every use checks it again
  FpsLabel,       // a frame-rate dropdown label
  BitDepth,       // "16" or "24"
  LabelPosition,  // one of the five fixed positions
  Position,       // one of the five fixed positions or "custom_xy"
  LabelContent,
  LogoMode,
  TextMode,
  TcFormat,
  TimeUnit,
  LtcPlacement,
  Codec,         // a key of CODEC_CHOICES
  AvCodec,       // a key of CODEC_CHOICES other than "png"
  FileName,      // a plain file name: no '/', not "." or ".."
  SubPath,       // a name that stays inside its folder: relative, no empty, "." or ".." part
  ExistingFile,  // empty, or a path that names no folder (a missing file may come back)
};

// One saved setting: its JSON key (the page's variable is "v_" + key), kind, check and the
// default of the page's variable.
struct SectionVar {
  std::string_view key;
  VarKind kind;
  VarCheck check;
  std::string_view text_default = {};
  long long int_default = 0;
  bool bool_default = false;

  std::string attr() const { return "v_" + std::string(key); }
  Json default_value() const;
};

extern const std::array<SectionVar, 10> LTC_SECTION_VARS;
extern const std::array<SectionVar, 68> PATTERNS_SECTION_VARS;
extern const std::array<SectionVar, 18> AVSYNC_SECTION_VARS;

enum class Section { Patterns, AvSync, Ltc };
// "patterns", "avsync", "ltc": the order in which sections are written and applied.
inline constexpr std::array<std::pair<Section, std::string_view>, 3> SECTION_NAMES{
    {{Section::Patterns, "patterns"}, {Section::AvSync, "avsync"}, {Section::Ltc, "ltc"}}};

// Values that a section holds outside its key list.
inline constexpr std::string_view PATTERN_KEY = "pattern";
inline constexpr std::array<std::pair<std::string_view, double>, 4> PATTERNS_FRACTIONS{
    {{"logo_custom_x", 0.85}, {"logo_custom_y", 0.85}, {"tc_pos_x", 0.5}, {"tc_pos_y", 0.5}}};
inline constexpr std::array<std::pair<std::string_view, double>, 2> AVSYNC_FRACTIONS{
    {{"av_logo_custom_x", 0.85}, {"av_logo_custom_y", 0.85}}};

// The preset-file map (name -> entry) as stored; an empty object when the file is missing,
// unreadable, not UTF-8 or JSON, or not an object at the top. Never throws.
Json load_presets();
// Writes the whole map. Returns false on any failure, with `error` set. An existing file that
// cannot be read (a pipe, a device or a folder under the name among them) is first moved aside to
// "qorgenerator_presets.json.bad" (numbered when an earlier copy is there; `kept_as` tells where)
// so that it is never lost; when that fails the save is refused. Never throws.
bool save_presets(const Json& presets, std::filesystem::path* kept_as = nullptr, std::string* error = nullptr);

// The last state: a GeneratorSections object with only the known sections and, in each, only
// the values that pass their checks (empty when the file is missing or unreadable). Never
// throws.
Json load_generator_state();
// load_generator_state for the window's start: a state file that cannot be used is set aside at
// once (platform::set_aside_start_file), and the window starts with the defaults; one with a section
// or a value of the wrong kind, or a text holding a NUL that its field refuses (which the close would
// drop), is copied beside at once (platform::keep_start_copy), told the same way, and read as it is.
// Never throws.
Json restore_generator_state();
// The lines that tell which of the generator's files were set aside as it started; each told once.
std::vector<std::string> start_notice_lines();
// Writes `data` as the state file, with the same protection of an unreadable file as
// save_presets (and of one whose copy restore_generator_state could not make). Returns false on any
// failure, with `error` set. Never throws.
bool save_generator_state(const Json& data, std::string* error = nullptr);

// The GeneratorPreset equivalent of a legacy flat preset (one without "sections").
Json _migrate_legacy_preset(const Json& p);

// The values of `section` that may be applied: keys of the section's list in list order,
// then its outside keys, each present only when it passes its check; unknown keys dropped.
// A value that is not an object gives an empty object.
Json clean_section(Section which, const Json& section);

// What loading a preset entry applies: a GeneratorSections of the cleaned, non-empty
// sections that the entry includes (its "included", or every section present when that is
// missing or empty), in the order patterns, avsync, ltc. A legacy entry is migrated first;
// an entry or "sections" that is not an object applies nothing.
Json preset_sections_to_apply(const Json& entry);

// An exchange-file member that import takes: an object whose "sections" is an object.
bool is_importable_preset(const Json& entry);

// The whole-number value of a field's text: an integer, or a decimal number truncated
// toward zero ("12.7" -> 12, "-3.9" -> -3); nothing for text that holds no number.
std::optional<long long> whole_number_from_text(std::string_view text);

// The file's text form.
std::string generator_json_text(const Json& value);

}  // namespace qorgenerator
