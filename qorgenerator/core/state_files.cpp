/*
 * Keeps the generator's page state and its presets in two JSON files, and lets a stored value
 * through only when it suits the field that takes it. Three tables describe the fields by key,
 * kind, check and default; loading the state, restoring it and applying a preset all pass sections
 * through clean_section, which copies accepted values and leaves out the rest. Saving writes the
 * given value unchecked, but first re-reads the file on disk to learn whether it was usable.
 * Restoring also keeps a copy of a state with wrong-kind values, or sets aside one that cannot be
 * read, and start_notice_lines turns such records into text for the user.
 */
#include "qorgenerator/core/state_files.h"

#include <cmath>
#include <system_error>

#include "platform/start_files.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/text_helpers.h"
#include "text/json.h"

namespace qorgenerator {

namespace {

using K = VarKind;
using C = VarCheck;

// These three helpers fill SectionVar by position: key, kind, check, text default, whole-number
// default, bool default. A change in the order of its members must be followed here.
constexpr SectionVar text(std::string_view key, std::string_view def, VarCheck check = C::Any) {
  return {key, K::Text, check, def};
}
// No range goes with a whole number, so checked() lets a negative or huge integer through; limits
// have to be applied where the value is used.
constexpr SectionVar whole(std::string_view key, long long def) {
  return {key, K::WholeNumber, C::Any, {}, def};
}
constexpr SectionVar flag(std::string_view key, bool def) {
  return {key, K::Bool, C::Any, {}, 0, def};
}

}  // namespace

// The count is part of the type, so a new field needs it raised too. Too many entries fail to
// compile, but too few compile and leave default-made entries at the end.
const std::array<SectionVar, 10> LTC_SECTION_VARS{{
    text("ltc_start", "01:00:00:00"),
    text("ltc_dur", "00:10:00"),
    text("ltc_fps", "25", C::FpsLabel),
    flag("ltc_df", false),
    text("ltc_level", "-3.0"),
    text("ltc_bits", "16", C::BitDepth),
    text("ltc_out_dir", ""),
    text("ltc_out_name", "ltc_timecode", C::FileName),
    flag("timeline_live_scroll", false),
    // The page turns this off when no audio output is available.
    flag("clock_audio_out", true),
}};

// Sizes, durations and speeds are free text, so "abc" in pat_w passes the load as it stands.
// _migrate_legacy_preset looks its target fields up here by key, so renaming a key means changing
// its table as well.
const std::array<SectionVar, 68> PATTERNS_SECTION_VARS{{
    text("pat_w", "1920"),
    text("pat_h", "1080"),
    text("pat_fps", "25", C::FpsLabel),
    text("pat_dur", "00:00:10"),
    whole("wedge_steps", 10),
    whole("hatch_hcount", 6),
    whole("hatch_vcount", 8),
    text("hatch_color", "#ffffff", C::Colour),
    whole("hatch_thickness", 2),
    flag("hatch_circle", false),
    text("hatch_circle_color", ACCENT, C::Colour),
    whole("hatch_circle_thickness", 2),
    flag("hatch_outline", false),
    text("hatch_outline_color", RED, C::Colour),
    whole("hatch_outline_thickness", 3),
    flag("grid_auto", true),
    whole("grid_cell_px", 60),
    whole("grid_rows", 18),
    whole("grid_cols", 32),
    whole("grid_group", 2),
    whole("grid_checker_n", 4),
    flag("label_show", false),
    text("label_color", "#ffffff", C::Colour),
    whole("label_thickness", 2),
    whole("label_alpha", 90),
    whole("label_bg_alpha", 90),
    whole("label_scale_pct", 100),
    text("label_position", LOGO_CENTER, C::LabelPosition),
    text("label_content", LABEL_CONTENT_BOTH, C::LabelContent),
    text("label_name", ""),
    text("move_speed", "120"),
    whole("move_count", 5),
    whole("move_thickness", 4),
    text("move_color", ACCENT, C::Colour),
    flag("move_loop", false),
    text("logo_mode", LOGO_MODE_DEFAULT, C::LogoMode),
    text("logo_path", "", C::ExistingFile),
    text("logo_scale", "33"),
    text("logo_opacity", "100"),
    text("logo_padding", "24"),
    text("logo_pos", LOGO_BOTTOM_RIGHT, C::Position),
    text("tc_bg_color", "#000000", C::Colour),
    whole("tc_bg_alpha", 100),
    text("tc_mode", TEXT_MODE_COUNT_UP, C::TextMode),
    text("tc_text", "QOR GENERATOR"),
    text("tc_text_color", "#ffffff", C::Colour),
    whole("tc_thickness", 2),
    whole("tc_size_pct", 8),
    text("tc_font_path", "", C::ExistingFile),
    text("tc_format", TC_FORMAT_HMSF, C::TcFormat),
    text("tc_time_unit", TIME_UNIT_SECONDS, C::TimeUnit),
    text("tc_countdown_start", "10"),
    text("tc_countdown_stop", "0"),
    text("tc_countup_stop", "10"),
    flag("tc_auto_duration", false),
    text("text_mode", TEXT_MODE_STATIC, C::TextMode),
    flag("text_show", true),
    text("text_str", "QOR GENERATOR TEST"),
    whole("text_size", 36),
    whole("text_thickness", 2),
    text("text_color", "#ffffff", C::Colour),
    text("text_font_path", "", C::ExistingFile),
    text("text_position", LOGO_BOTTOM_LEFT, C::Position),
    flag("embed_ltc", false),
    text("ltc_placement", LTC_PLACEMENT_MONO, C::LtcPlacement),
    text("pat_out_dir", ""),
    text("pat_out_name", "testpattern", C::FileName),
    text("pat_codec", "libx264", C::Codec),
}};

// The output name is a sub-path here: "shots/sync" is accepted, while the names in the other two
// tables refuse a slash. AvCodec likewise narrows the codecs by refusing "png".
const std::array<SectionVar, 18> AVSYNC_SECTION_VARS{{
    text("av_w", "1920"),
    text("av_h", "1080"),
    text("av_fps", "25", C::FpsLabel),
    text("av_dur", "00:01:00"),
    text("av_interval", "1.0"),
    text("av_beep_freq", "1000"),
    text("av_beep_dur", "0.04"),
    whole("av_offset", 0),
    flag("av_audio_out", false),
    text("av_logo_mode", LOGO_MODE_DEFAULT, C::LogoMode),
    text("av_logo_path", "", C::ExistingFile),
    text("av_logo_scale", "33"),
    text("av_logo_opacity", "100"),
    text("av_logo_padding", "24"),
    text("av_logo_pos", LOGO_BOTTOM_RIGHT, C::Position),
    text("av_out_dir", ""),
    text("av_out_name", "avsync_test", C::SubPath),
    text("av_codec", "libx264", C::AvCodec),
}};

Json SectionVar::default_value() const {
  switch (kind) {
    case VarKind::WholeNumber:
      return int_default;
    case VarKind::Bool:
      return bool_default;
    case VarKind::Text:
      break;
  }
  return std::string(text_default);
}

namespace {

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return contains(set, value);
}

// What a colour entry may hold: "#rgb" or "#rrggbb", or a colour name ("red", "dark slate gray").
// Each use checks it again and falls back to its default for a colour it does not know.
bool is_colour_text(std::string_view s) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' '; };
  // With the "#" counted, the lengths are 4 and 7: "#fff" and "#ffffff" pass, "#ffff" does not.
  if (!s.empty() && s[0] == '#')
    return (s.size() == 4 || s.size() == 7) && std::all_of(s.begin() + 1, s.end(), hex);
  // Only the characters and the length are checked, so a made-up word such as "notacolour" passes
  // too.
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), letter);
}

// The names the export fields take: what the job builders accept.
bool is_file_name(std::string_view s) {
  // An empty name passes, so a field the user left blank comes back blank and not as its default.
  return s != "." && s != ".." && s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// Accepts a relative path in which each part is a real name. Absolute paths, "." and "..", and
// doubled slashes are refused, so the result stays below the folder it is joined to.
bool is_sub_path(std::string_view s) {
  if (s.empty()) return true;  // the field's own default name
  if (s.front() == '/' || s.find('\0') != std::string_view::npos) return false;
  // The bound is <= so that a trailing slash is caught. For "a/" the first pass takes "a" and sets
  // start to 2, which equals the size; the second pass then finds an empty part and refuses it.
  // For "a/b" start ends at 4, past the size of 3, and the loop stops.
  for (std::size_t start = 0; start <= s.size();) {
    const std::size_t end = std::min(s.find('/', start), s.size());
    const std::string_view part = s.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A path that names nothing passes, in spite of the check's name, so a logo on an unmounted disk
// keeps its entry. Only a directory or a NUL is refused; when the lookup itself fails,
// is_directory gives false and the path passes.
bool is_file_path(std::string_view s) {
  if (s.empty()) return true;
  if (s.find('\0') != std::string_view::npos) return false;
  std::error_code ignored;
  return !std::filesystem::is_directory(std::filesystem::path(std::string(s)), ignored);
}

// Answers for text values alone; checked() settles the kind first. A new VarCheck needs a case
// here, or it falls to the final false and each stored value of that field is dropped.
bool text_passes(VarCheck check, std::string_view s) {
  switch (check) {
    case C::Any:
      return true;
    case C::Colour:
      return is_colour_text(s);
    case C::FpsLabel:
      return fps_key_from_choice_label(s).has_value();
    case C::BitDepth:
      // Compared as text, so "016" is refused. A depth of 32, which write_ltc_wav can write, is
      // not a choice of this field and is dropped on load.
      return s == "16" || s == "24";
    case C::LabelPosition:
      // A label takes the logo positions except the custom one.
      return s != LOGO_POS_CUSTOM && one_of(LOGO_POSITIONS, s);
    case C::Position:
      return one_of(LOGO_POSITIONS, s);
    case C::LabelContent:
      return one_of(LABEL_CONTENTS, s);
    case C::LogoMode:
      return one_of(LOGO_MODES, s);
    case C::TextMode:
      return one_of(TEXT_MODES, s);
    case C::TcFormat:
      return one_of(TC_FORMATS, s);
    case C::TimeUnit:
      return s == TIME_UNIT_SECONDS || s == TIME_UNIT_MINUTES || s == TIME_UNIT_HOURS;
    case C::LtcPlacement:
      return one_of(LTC_PLACEMENTS, s);
    case C::Codec:
      return codec_info(s) != nullptr;
    case C::AvCodec:
      return codec_info(s) != nullptr && s != "png";
    case C::FileName:
      return is_file_name(s);
    case C::SubPath:
      return is_sub_path(s);
    case C::ExistingFile:
      return is_file_path(s);
  }
  return false;
}

// The value a field may take from `v`, or nothing.
std::optional<Json> checked(const SectionVar& var, const Json& v) {
  // Accepted values come back unchanged except in the Bool case, so callers must store the result
  // and not their own input.
  switch (var.kind) {
    case VarKind::Text:
      if (v.is_string()) {
        if (!text_passes(var.check, v.get_ref<const std::string&>())) return std::nullopt;
        return v;
      }
      // A number in a text field shows as its text; only free text fields take one.
      if (v.is_number() && var.check == C::Any) return v;
      return std::nullopt;
    case VarKind::WholeNumber:
      // There is no rounding: a stored 2.5 is refused, and so is the text "2".
      if (v.is_number_integer()) return v;
      return std::nullopt;
    case VarKind::Bool:
      if (v.is_boolean()) return v;
      // Integers stand in for flags: 0 becomes false, any other such as 1 or 2 becomes true, and a
      // real bool is what gets stored.
      if (v.is_number_integer()) return Json(v.get<long long>() != 0);
      return std::nullopt;
  }
  return std::nullopt;
}

// Reads a share between 0 and 1, both ends included, from a number or its decimal text: "0.25"
// gives 0.25. A value outside is refused, not clamped, so 1.5 gives nothing.
std::optional<double> fraction(const Json& v) {
  std::optional<double> x;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    x = parse_decimal_real(v.get_ref<const std::string&>());
  }
  // The finite test has to stay: a NaN compares false with both limits and would pass the range
  // test alone.
  if (!x || !std::isfinite(*x) || *x < 0.0 || *x > 1.0) return std::nullopt;
  return x;
}

// Walks the tables and not the section, so a key that no table lists is dropped. A missing or
// refused value leaves its key out of the result; defaults are not filled in here. Anything but an
// object gives an empty object.
template <std::size_t N, std::size_t F>
Json clean_with(const std::array<SectionVar, N>& vars,
                const std::array<std::pair<std::string_view, double>, F>& fracs, bool with_pattern,
                const Json& section) {
  Json out = Json::object();
  if (!section.is_object()) return out;
  for (const SectionVar& var : vars) {
    const auto it = section.find(std::string(var.key));
    if (it == section.end()) continue;
    if (std::optional<Json> v = checked(var, *it)) out[std::string(var.key)] = std::move(*v);
  }
  if (with_pattern) {
    // The pattern is no row of the table, because its value is tested against the known patterns
    // through pattern_label.
    const auto it = section.find(std::string(PATTERN_KEY));
    if (it != section.end() && it->is_string() && pattern_label(it->get_ref<const std::string&>())) {
      out[std::string(PATTERN_KEY)] = *it;
    }
  }
  for (const auto& [key, unused] : fracs) {
    const auto it = section.find(std::string(key));
    if (it == section.end()) continue;
    // Stored as a number even when it was read from text, so readers of the cleaned section meet
    // one kind only.
    if (std::optional<double> x = fraction(*it)) out[std::string(key)] = *x;
  }
  return out;
}

// Gives null for a key without a row. The migration dereferences the result directly, so each
// target key there, apart from the pattern's, must exist in the table.
const SectionVar* patterns_var(std::string_view key) {
  for (const SectionVar& var : PATTERNS_SECTION_VARS) {
    if (var.key == key) return &var;
  }
  return nullptr;
}

// The file's top-level object, or nothing when it cannot be used; `exists` tells a missing
// file from an unusable one, and `reason` says why the latter cannot be used. Only a regular file
// within the settings limit is read: a pipe or a device under the name never holds the window up.
std::optional<Json> read_object(const std::filesystem::path& path, bool* exists,
                                std::string* reason = nullptr, std::string* text = nullptr) {
  const platform::StartFileRead read = platform::read_start_file(path, platform::kStartFileLimit);
  *exists = read.present;
  // The raw text is handed out before parsing, so a caller can keep a copy of exactly what was
  // read, without a second read that might see a changed file.
  if (text && read.data) *text = *read.data;
  std::string why = read.reason;
  std::optional<Json> value = read.data ? text::json_loads(*read.data) : std::nullopt;
  if (read.data && !value) why = "not valid JSON";
  // Valid JSON may still be a list or a bare number; [1, 2] parses but holds no sections, so it
  // counts as unusable with its own reason.
  if (value && !value->is_object()) {
    why = "not a JSON object";
    value.reset();
  }
  if (reason) *reason = why;
  return value;
}

// A missing file and an unusable one look the same to the caller: both give an empty object, and
// the file is left where it is.
Json load_object(const std::filesystem::path& path) {
  bool exists = false;
  std::optional<Json> value = read_object(path, &exists);
  return value ? std::move(*value) : Json::object();
}

// Returns false with the cause in `error` when the write or a standard exception stops it. The
// value is not cleaned on the way, so what the caller passes is what the file gets.
bool save_object(const std::filesystem::path& path, const Json& value,
                 std::filesystem::path* kept_as = nullptr, std::string* error = nullptr) {
  try {
    // Never written over: a file we could not read (kept beside as <name>.bad), nor one whose copy
    // could not be made as it was read.
    bool exists = false;
    // The read must stand on the left of &&, since it is what sets `exists`. The other way round
    // the initial false would be tested and an unusable file would go unnoticed. A missing file
    // gives false, as there is nothing to set aside.
    const bool unusable = !read_object(path, &exists) && exists;
    return platform::replace_start_file(path, generator_json_text(value), error,
                                        {.found_unusable = unusable, .set_aside_as = kept_as});
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// Whether a stored value has the kind that `var` takes (the writer writes every value with it): a
// value of another kind was put there by something else, and the restore drops it.
bool has_its_kind(const SectionVar& var, const Json& v) {
  // Must agree with the kinds that checked() takes: were it stricter, a copy would be made for
  // values that are in fact kept. It ignores the check itself, so an unknown colour name has the
  // right kind and is dropped by the cleaning without a copy.
  switch (var.kind) {
    case VarKind::Text:
      return v.is_string() || (v.is_number() && var.check == C::Any);
    case VarKind::WholeNumber:
      return v.is_number_integer();
    case VarKind::Bool:
      return v.is_boolean() || v.is_number_integer();
  }
  return false;
}

// Whether `v` is a text holding a NUL: a name, a path, a frame rate or a choice that holds one is
// refused by its field's check, which then gives the field its default.
bool text_with_nul(const Json& v) {
  return v.is_string() && v.get_ref<const std::string&>().find('\0') != std::string::npos;
}

template <std::size_t N, std::size_t F>
std::optional<std::string> wrong_kind_in(const std::array<SectionVar, N>& vars,
                                         const std::array<std::pair<std::string_view, double>, F>& fracs,
                                         bool with_pattern, const Json& section) {
  for (const SectionVar& var : vars) {
    const auto it = section.find(std::string(var.key));
    // A NUL alone is not enough: in a free text field the value passes its check and stays, so it
    // is not reported. In pat_fps the check refuses it, and the key is returned.
    if (it != section.end() && (!has_its_kind(var, *it) || (text_with_nul(*it) && !checked(var, *it))))
      return std::string(var.key);
  }
  if (with_pattern)
    if (const auto it = section.find(std::string(PATTERN_KEY));
        it != section.end() && (!it->is_string() || text_with_nul(*it)))
      return std::string(PATTERN_KEY);
  // Only the kind counts here. A fraction of 1.5 is not reported, although the cleaning drops it.
  for (const auto& [key, unused] : fracs)
    if (const auto it = section.find(std::string(key));
        it != section.end() && ((!it->is_number() && !it->is_string()) || text_with_nul(*it)))
      return std::string(key);
  return std::nullopt;
}

// The first member of a stored state that holds a value of the wrong kind: a section that is not an
// object, or a value in one (a text holding a NUL that its field refuses counts as one).
std::optional<std::string> wrong_kind_in_state(const Json& raw) {
  // Looks only at the sections listed in SECTION_NAMES; other top-level members go unreported. The
  // search ends at the first find, since one name is enough for the notice.
  for (const auto& [which, name] : SECTION_NAMES) {
    const auto it = raw.find(std::string(name));
    if (it == raw.end()) continue;
    if (!it->is_object()) return std::string(name);
    std::optional<std::string> key;
    switch (which) {
      case Section::Patterns:
        key = wrong_kind_in(PATTERNS_SECTION_VARS, PATTERNS_FRACTIONS, true, *it);
        break;
      case Section::AvSync:
        key = wrong_kind_in(AVSYNC_SECTION_VARS, AVSYNC_FRACTIONS, false, *it);
        break;
      case Section::Ltc:
        // This section has no fractions, and the empty array gives the shared template its size of
        // zero.
        key =
            wrong_kind_in(LTC_SECTION_VARS, std::array<std::pair<std::string_view, double>, 0>{}, false, *it);
        break;
    }
    if (key) return key;
  }
  return std::nullopt;
}

// A section that is an object stays in the result even when cleaning empties it, unlike in
// preset_sections_to_apply, which leaves such a section out.
Json state_of(const Json& raw) {
  Json out = Json::object();
  for (const auto& [which, name] : SECTION_NAMES) {
    const auto it = raw.find(std::string(name));
    if (it != raw.end() && it->is_object()) out[std::string(name)] = clean_section(which, *it);
  }
  return out;
}

}  // namespace

std::string generator_json_text(const Json& value) {
  return text::json_dumps(value, text::JsonFormat::indented(2, true));
}

Json clean_section(Section which, const Json& section) {
  switch (which) {
    case Section::Patterns:
      return clean_with(PATTERNS_SECTION_VARS, PATTERNS_FRACTIONS, true, section);
    case Section::AvSync:
      return clean_with(AVSYNC_SECTION_VARS, AVSYNC_FRACTIONS, false, section);
    case Section::Ltc:
      return clean_with(LTC_SECTION_VARS, std::array<std::pair<std::string_view, double>, 0>{}, false,
                        section);
  }
  return Json::object();
}

// Entries come back as stored, without any check of their fields; preset_sections_to_apply does
// the cleaning when one is used.
Json load_presets() {
  try {
    return load_object(PRESETS_FILE());
  } catch (...) {
    return Json::object();
  }
}

bool save_presets(const Json& presets, std::filesystem::path* kept_as, std::string* error) {
  // Cleared first, so that a path left from an earlier save is not taken for a file kept by this
  // one.
  if (kept_as) kept_as->clear();
  return save_object(PRESETS_FILE(), presets, kept_as, error);
}

// Reads without moving or copying anything on disk; restore_generator_state is the one that does
// so, at the start.
Json load_generator_state() {
  try {
    return state_of(load_object(STATE_FILE()));
  } catch (...) {
    return Json::object();
  }
}

Json restore_generator_state() {
  try {
    bool exists = false;
    std::string reason, text;
    const std::optional<Json> raw = read_object(STATE_FILE(), &exists, &reason, &text);
    // A wrong-kind value costs only itself: the other fields are still restored. The copy has to
    // be made before the window's next save replaces the file with the cleaned state.
    if (raw) {
      // What the close would drop is kept beside first, and the window tells it.
      if (const std::optional<std::string> key = wrong_kind_in_state(*raw))
        platform::keep_start_copy(STATE_FILE(), text, platform::unusable_value(*key));
      return state_of(*raw);
    }
    // Set aside now, so that the window starts with the defaults and can say so.
    if (exists) platform::set_aside_start_file(STATE_FILE(), reason);
  } catch (...) {
  }
  // Reached with no file, with an unusable one, or after any exception, so a failure here does not
  // keep the window from opening.
  return Json::object();
}

// Call it after restore_generator_state, so that what the restore kept or set aside is among the
// records asked for.
std::vector<std::string> start_notice_lines() {
  std::vector<std::string> lines;
  for (const platform::SetAside& s : platform::take_set_aside({STATE_FILE(), PRESETS_FILE()}))
    lines.push_back(platform::set_aside_notice(s));
  return lines;
}

// Passes no place for a kept file's path, so the caller learns only of success or the error text.
bool save_generator_state(const Json& data, std::string* error) {
  return save_object(STATE_FILE(), data, nullptr, error);
}

// Turns a flat legacy preset into the form with "sections" and "included". Each row yields a
// value: the stored one if its field accepts it, otherwise a default. The defaults here differ
// from the field table in places: a preset without logo_scale gets "100", not "33".
Json _migrate_legacy_preset(const Json& p) {
  struct Legacy {
    std::string_view from;
    std::string_view to;
    Json fallback;
    // What a value that is present but unusable becomes; the absent default when null.
    Json unusable = nullptr;
  };
  const Legacy table[] = {
      {"pattern", "pattern", std::string(PATTERN_SMPTE_HD_BARS)},
      {"width", "pat_w", "1920"},
      {"height", "pat_h", "1080"},
      // No frame rate blanks the field; one that is no label takes the field's own default.
      {"fps", "pat_fps", "", "25"},
      {"duration", "pat_dur", "00:00:10"},
      {"logo_mode", "logo_mode", std::string(LOGO_MODE_DEFAULT)},
      {"logo_path", "logo_path", ""},
      {"logo_scale", "logo_scale", "100"},
      {"logo_opacity", "logo_opacity", "100"},
      {"logo_padding", "logo_padding", "24"},
      {"logo_position", "logo_pos", std::string(LOGO_BOTTOM_RIGHT)},
      {"text_mode", "text_mode", std::string(TEXT_MODE_STATIC)},
      {"text_str", "text_str", ""},
      {"embed_ltc", "embed_ltc", false},
      {"ltc_placement", "ltc_placement", std::string(LTC_PLACEMENT_MONO)},
  };
  Json section = Json::object();
  for (const Legacy& entry : table) {
    Json value = entry.fallback;
    if (p.is_object()) {
      const auto it = p.find(std::string(entry.from));
      if (it != p.end()) {
        // From here the key is known to be present, so the absent default gives way before the
        // value is checked. For fps, absent gives "", a refused text gives "25", and an accepted
        // label replaces both.
        if (!entry.unusable.is_null()) value = entry.unusable;
        // This branch has to come first: the pattern has no row in the field table, and
        // patterns_var would return null for it.
        if (entry.to == PATTERN_KEY) {
          if (it->is_string() && pattern_label(it->get_ref<const std::string&>())) value = *it;
        } else if (std::optional<Json> v = checked(*patterns_var(entry.to), *it)) {
          value = std::move(*v);
        }
      }
    }
    section[std::string(entry.to)] = std::move(value);
  }
  Json preset = Json::object();
  preset["sections"] = Json::object({{"patterns", std::move(section)}});
  preset["included"] = Json::array({"patterns"});
  return preset;
}

Json preset_sections_to_apply(const Json& entry) {
  Json out = Json::object();
  if (!entry.is_object()) return out;
  // Without "sections" the entry is taken for a legacy preset. Its migrated form has that key, so
  // the call below goes one level deep and no further.
  if (!entry.contains("sections")) {
    const Json migrated = _migrate_legacy_preset(entry);
    Json out = preset_sections_to_apply(migrated);
    // A legacy preset without a frame rate blanks the field (the chooser renders a blank as 25);
    // the empty text passes no frame-rate check, so it is put back after cleaning.
    if (migrated["sections"]["patterns"]["pat_fps"] == "") out["patterns"]["pat_fps"] = "";
    return out;
  }
  const Json& sections = entry["sections"];
  if (!sections.is_object()) return out;
  const auto included = [&](std::string_view name) {
    const auto it = entry.find("included");
    // A missing, empty or malformed list means that each stored section applies. ["ltc"] limits
    // the preset to that one, and a non-empty list without a matching text such as [1] applies
    // none.
    if (it == entry.end() || !it->is_array() || it->empty()) return sections.contains(std::string(name));
    for (const Json& v : *it) {
      if (v.is_string() && v.get_ref<const std::string&>() == name) return true;
    }
    return false;
  };
  for (const auto& [which, name] : SECTION_NAMES) {
    if (!included(name)) continue;
    const auto it = sections.find(std::string(name));
    if (it == sections.end() || !it->is_object() || it->empty()) continue;
    Json cleaned = clean_section(which, *it);
    // Left out when nothing survived the cleaning, so an empty result tells the caller that the
    // preset has nothing to apply.
    if (!cleaned.empty()) out[std::string(name)] = std::move(cleaned);
  }
  return out;
}

// Takes the sectioned form only; a legacy preset is refused here though it can still be applied.
// The contents are not looked at. contains() must come before [], which on a const object may not
// be used with a missing key.
bool is_importable_preset(const Json& entry) {
  return entry.is_object() && entry.contains("sections") && entry["sections"].is_object();
}

std::optional<long long> whole_number_from_text(std::string_view s) {
  // Tried first because a double holds only 53 bits exactly: 9007199254740993 read as a real would
  // come back as 9007199254740992.
  if (std::optional<long long> v = parse_decimal_int(s)) return v;
  const std::optional<double> x = parse_decimal_real(s);
  // The limit lies just under 2^63, about 9.223e18; casting a larger double to long long is
  // undefined. Below it the fraction is cut toward zero, so "12.9" gives 12 and "-0.5" gives 0.
  if (!x || !std::isfinite(*x) || std::fabs(*x) >= 9.2e18) return std::nullopt;
  return static_cast<long long>(std::trunc(*x));
}

}  // namespace qorgenerator
