#include "qorconvert/core/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "platform/start_files.h"
#include "platform/system.h"
#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

using StringMember = std::string ConverterConfig::*;
using BoolMember = bool ConverterConfig::*;
using ScalarMember = std::variant<StringMember, BoolMember>;

struct MemberRow {
  std::string_view key;
  ScalarMember member;
};

// Every member but the last (ame_custom), in file order.
const std::array<MemberRow, 30> SCALAR_ROWS = {{
    {"source", &ConverterConfig::source},
    {"output", &ConverterConfig::output},
    {"codec", &ConverterConfig::codec},
    {"scale", &ConverterConfig::scale},
    {"custom_w", &ConverterConfig::custom_w},
    {"custom_h", &ConverterConfig::custom_h},
    {"dxv_alpha", &ConverterConfig::dxv_alpha},
    {"jobs", &ConverterConfig::jobs},
    {"dlg_geometry", &ConverterConfig::dlg_geometry},
    {"audio", &ConverterConfig::audio},
    {"copy_match", &ConverterConfig::copy_match},
    {"alpha_force", &ConverterConfig::alpha_force},
    {"key_mode", &ConverterConfig::key_mode},
    {"hap_chunks", &ConverterConfig::hap_chunks},
    {"wav_fmt", &ConverterConfig::wav_fmt},
    {"folder_view", &ConverterConfig::folder_view},
    {"ame_watch_in", &ConverterConfig::ame_watch_in},
    {"ame_watch_out", &ConverterConfig::ame_watch_out},
    {"ame_alpha_in", &ConverterConfig::ame_alpha_in},
    {"ame_alpha_out", &ConverterConfig::ame_alpha_out},
    {"alpha_route", &ConverterConfig::alpha_route},
    {"ame_jobs", &ConverterConfig::ame_jobs},
    {"ame_timeout", &ConverterConfig::ame_timeout},
    {"notchlc_decode", &ConverterConfig::notchlc_decode},
    {"ame_decode_in", &ConverterConfig::ame_decode_in},
    {"ame_decode_out", &ConverterConfig::ame_decode_out},
    {"ame_dxv_in", &ConverterConfig::ame_dxv_in},
    {"ame_dxv_out", &ConverterConfig::ame_dxv_out},
    {"notchlc_no_prores", &ConverterConfig::notchlc_no_prores},
    {"dxv_no_prores", &ConverterConfig::dxv_no_prores},
}};

// The text member stored under `key`.
StringMember string_member(std::string_view key) {
  for (const MemberRow& row : SCALAR_ROWS)
    if (row.key == key) return std::get<StringMember>(row.member);
  throw std::logic_error("no text member " + std::string(key));
}

ordered_json ame_to_json(const CustomAmeCodec& c) {
  ordered_json o = ordered_json::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["in"] = c.in;
  o["out"] = c.out;
  o["no_prores"] = c.no_prores;
  o["alpha_in"] = c.alpha_in;
  o["alpha_out"] = c.alpha_out;
  return o;
}

// Python's truth of a stored value: false, null, zero, "" and empty containers are false.
bool truth(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return false;
    case ordered_json::value_t::boolean:
      return v.get<bool>();
    case ordered_json::value_t::number_integer:
      return v.get<long long>() != 0;
    case ordered_json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case ordered_json::value_t::number_float:
      return v.get<double>() != 0.0;
    case ordered_json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
    case ordered_json::value_t::binary:
      return !v.empty();
    default:
      return true;
  }
}

// A value read as text: a string as it stands, an integer as its digits; other kinds have no text.
std::optional<std::string> as_text(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  return std::nullopt;
}

// Reads one object member after member, noting every value that does not fit its member.
class Reader {
 public:
  explicit Reader(const ordered_json& obj) : obj_(obj) {}
  bool suspect = false;
  std::string suspect_key;  // the first member whose value did not fit

  // Notes that the value of `key` does not fit its member.
  void unusable(std::string_view key) {
    if (!suspect) suspect_key = std::string(key);
    suspect = true;
  }

  const ordered_json* get(std::string_view key) const {
    const auto it = obj_.find(std::string(key));
    return it == obj_.end() ? nullptr : &*it;
  }

  // A member stored as read: its text, else `fallback`.
  std::string text_or(std::string_view key, std::string_view fallback) {
    const ordered_json* v = get(key);
    if (!v) return std::string(fallback);
    if (std::optional<std::string> t = as_text(*v)) return *t;
    unusable(key);
    return std::string(fallback);
  }

  // A member read as text whose false value gives `fallback`.
  std::string text_unless_false(std::string_view key, std::string_view fallback) {
    const ordered_json* v = get(key);
    if (!v || !truth(*v)) return std::string(fallback);
    if (std::optional<std::string> t = as_text(*v)) return *t;
    unusable(key);
    return std::string(fallback);
  }

  // A member that must be one of its choice's values: the value, or none where the stored value
  // leaves the value in effect.
  std::optional<std::string> choice(const SettingChoice& row) {
    const ordered_json* v = get(row.key);
    if (!v) return std::string(row.when_missing);
    std::optional<std::string> t =
        row.integers_count ? as_text(*v)
                           : (v->is_string() ? v->get<std::string>() : std::optional<std::string>{});
    if (t && row.allows(*t)) return t;
    unusable(row.key);
    if (row.when_invalid) return std::string(*row.when_invalid);
    return std::nullopt;
  }

  // A member read as true or false, by its truth. A number is a true or false in another form, as
  // Python's 1 is True: taken as it stands. Any other kind is read by its truth too, but whether
  // that is what it means is not sure (the text "false" is true), so the file is kept beside.
  bool flag(std::string_view key, bool missing) {
    const ordered_json* v = get(key);
    if (!v) return missing;
    if (!v->is_boolean() && !v->is_number()) unusable(key);
    return truth(*v);
  }

 private:
  const ordered_json& obj_;
};

// A watch folder: absolute, as it is handed to ffmpeg and the file routines; anything else is none.
std::string folder_value(Reader& r, std::string_view key) {
  std::string t = r.text_unless_false(key, "");
  if (t.empty()) return t;
  if (t.find('\0') != std::string::npos || !std::filesystem::path(t).is_absolute()) {
    r.unusable(key);
    return "";
  }
  return t;
}

// A whole number of `key` in [lo, hi] as text (digits only), else `fallback`; an empty text (a field
// the user cleared) stays empty when `empty_ok`.
// With `above_is_hi`, a whole number above `hi` (of any length) gives `hi`, not the fallback.
std::string whole_value(Reader& r, std::string_view key, std::string_view fallback, long long lo,
                        long long hi, bool empty_ok = false, bool above_is_hi = false) {
  const ordered_json* v = r.get(key);
  if (!v) return std::string(fallback);
  const std::optional<std::string> t = as_text(*v);
  if (empty_ok && t && t->empty()) return "";
  const bool digits = t && !t->empty() &&
                      std::all_of(t->begin(), t->end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digits && t->size() < 12) {
    const long long n = std::stoll(*t);
    if (n >= lo && n <= hi) return std::to_string(n);
  }
  r.unusable(key);
  if (digits && above_is_hi && (t->size() >= 12 || std::stoll(*t) > hi)) return std::to_string(hi);
  return std::string(fallback);
}

}  // namespace

bool is_encoder_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!word(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return word(c) || c == '_' || c == '-'; });
}

namespace {

bool is_table_codec(std::string_view codec) {
  for (const CodecGroup& g : CODEC_GROUPS)
    for (const CodecEntry& e : g.entries)
      if (e.codec == codec) return true;
  const std::string key(codec);
  return CODEC_CONTAINER.count(key) > 0 || ENCODER_HINTS.count(key) > 0;
}

// The codec: a value of the codec tables, an encoder picked from this ffmpeg's list (which is not
// known yet when the file is read: any name an encoder can have passes, and the list checks it when
// it comes), or "ame:" and the id of one of the stored targets.
std::string codec_value(Reader& r, const std::vector<CustomAmeCodec>& targets) {
  const ordered_json* v = r.get("codec");
  if (!v) return "hap";
  if (v->is_string()) {
    const std::string t = v->get<std::string>();
    if (is_table_codec(t) || is_encoder_name(t)) return t;
    if (t.starts_with("ame:") && std::any_of(targets.begin(), targets.end(),
                                             [&](const CustomAmeCodec& c) { return "ame:" + c.id == t; }))
      return t;
  }
  r.unusable("codec");
  return "hap";
}

std::string ame_jobs_value(Reader& r) {
  const ordered_json* v = r.get("ame_jobs");
  if (!v) return "8";
  // A whole number beyond what a long long holds is still a number, and the clamp below takes it
  // to its end of the range: 99999999999999999999 is 512, as 1000 is, never the default.
  const auto beyond = [](double x) -> std::optional<long long> {
    if (std::isnan(x)) return std::nullopt;
    return x > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  };
  // A whole number stored as a JSON number (8, 8.0) is the count itself in another form; a fraction
  // cut off, a truth counted as 1 or 0 or a value of another kind is not the count the file meant.
  std::optional<long long> n;
  bool as_stored = v->is_string() || v->is_number_integer();
  if (v->is_boolean()) {
    n = v->get<bool>() ? 1 : 0;
  } else if (v->is_number_unsigned()) {
    n = static_cast<long long>(std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<long long>::max()));
  } else if (v->is_number_integer()) {
    n = v->get<long long>();
  } else if (v->is_number_float()) {
    const double x = v->get<double>();
    n = text::trunc_to_int(x);
    if (!n) n = beyond(x);
    as_stored = x == std::trunc(x);
  } else if (v->is_string()) {
    n = text::parse_int_saturated(v->get<std::string>());
  }
  if (!as_stored) r.unusable("ame_jobs");
  if (!n) {
    r.unusable("ame_jobs");
    n = 8;
  }
  if (*n < 1 || *n > 512) r.unusable("ame_jobs");
  return std::to_string(std::clamp(*n, 1LL, 512LL));
}

std::vector<CustomAmeCodec> ame_custom_value(Reader& r) {
  std::vector<CustomAmeCodec> out;
  const ordered_json* v = r.get("ame_custom");
  if (!v || !truth(*v)) return out;
  if (!v->is_array()) {
    r.unusable("ame_custom");
    return out;
  }
  for (const ordered_json& el : *v) {
    if (!el.is_object()) {
      r.unusable("ame_custom");
      continue;
    }
    Reader e(el);
    CustomAmeCodec c;
    c.id = e.text_unless_false("id", "");
    if (c.id.empty()) c.id = new_ame_id();
    c.name = e.text_unless_false("name", "AME");
    c.in = folder_value(e, "in");
    c.out = folder_value(e, "out");
    c.no_prores = e.flag("no_prores", false);
    c.alpha_in = folder_value(e, "alpha_in");
    c.alpha_out = folder_value(e, "alpha_out");
    if (e.suspect) r.unusable("ame_custom");
    out.push_back(std::move(c));
  }
  return out;
}

bool is_existing_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec) && !ec;
}

}  // namespace

const std::vector<std::string_view> CONFIG_KEYS = [] {
  std::vector<std::string_view> keys;
  for (const MemberRow& row : SCALAR_ROWS)
    keys.push_back(row.key);
  keys.push_back("ame_custom");
  return keys;
}();

std::string config_to_text(const ConverterConfig& config) {
  ordered_json o = ordered_json::object();
  for (const MemberRow& row : SCALAR_ROWS) {
    std::visit([&](auto member) { o[std::string(row.key)] = config.*member; }, row.member);
  }
  ordered_json targets = ordered_json::array();
  for (const CustomAmeCodec& c : config.ame_custom)
    targets.push_back(ame_to_json(c));
  o["ame_custom"] = std::move(targets);
  return text::json_dumps(o, text::JsonFormat::indented(2, true));
}

std::optional<ConfigReadResult> read_config_text(std::string_view data, const ConverterConfig& current) {
  std::optional<ordered_json> parsed = text::json_loads(data);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Reader r(*parsed);
  ConfigReadResult res;
  ConverterConfig& c = res.config;
  c = current;

  // source: a stored folder that is gone leaves the field as it was.
  if (const ordered_json* v = r.get("source"); v && truth(*v)) {
    // A NUL ends the path where the file routines read it: such a text names some other folder.
    if (!v->is_string() || v->get_ref<const std::string&>().find('\0') != std::string::npos) {
      r.unusable("source");
    } else if (is_existing_folder(v->get<std::string>())) {
      c.source = v->get<std::string>();
      res.source_set = true;
    }
  }
  if (const ordered_json* v = r.get("output"); v && truth(*v)) {
    if (std::optional<std::string> t = as_text(*v); t && t->find('\0') == std::string::npos) {
      c.output = *t;
      res.output_set = true;
    } else {
      r.unusable("output");
    }
  }
  c.ame_custom = ame_custom_value(r);
  c.codec = codec_value(r, c.ame_custom);
  c.custom_w = whole_value(r, "custom_w", "1920", 1, 65536, true);
  c.custom_h = whole_value(r, "custom_h", "1080", 1, 65536, true);
  c.copy_match = r.flag("copy_match", true);
  c.folder_view = r.flag("folder_view", false);
  c.ame_watch_in = folder_value(r, "ame_watch_in");
  c.ame_watch_out = folder_value(r, "ame_watch_out");
  c.ame_alpha_in = folder_value(r, "ame_alpha_in");
  c.ame_alpha_out = folder_value(r, "ame_alpha_out");
  c.ame_jobs = ame_jobs_value(r);
  const ordered_json* timeout = r.get("ame_timeout");
  c.ame_timeout =
      !timeout || !truth(*timeout) ? "900" : whole_value(r, "ame_timeout", "900", 1, 7 * 24 * 3600, false, true);
  c.ame_decode_in = folder_value(r, "ame_decode_in");
  c.ame_decode_out = folder_value(r, "ame_decode_out");
  c.ame_dxv_in = folder_value(r, "ame_dxv_in");
  c.ame_dxv_out = folder_value(r, "ame_dxv_out");
  const bool legacy = r.flag("ame_no_prores", false);
  c.notchlc_no_prores = r.flag("notchlc_no_prores", legacy);
  c.dxv_no_prores = r.flag("dxv_no_prores", legacy);
  c.dlg_geometry = r.text_unless_false("dlg_geometry", "");
  for (const SettingChoice* row : SETTING_CHOICES) {
    const std::optional<std::string> v = r.choice(*row);
    if (row == &JOBS_CHOICE) res.jobs_set = v.has_value();
    if (v) c.*string_member(row->key) = *v;
  }
  res.suspect = r.suspect;
  res.suspect_key = r.suspect_key;
  return res;
}

std::optional<ConfigReadResult> read_config_file(const fs::path& path, const ConverterConfig& current) {
  try {
    const platform::StartFileRead file = platform::read_start_file(path, platform::kStartFileLimit);
    if (!file.present) return std::nullopt;
    std::optional<ConfigReadResult> read = file.data ? read_config_text(*file.data, current) : std::nullopt;
    // What the next write would drop is kept beside, and the window tells it.
    if (read && read->suspect)
      platform::keep_start_copy(path, *file.data, platform::unusable_value(read->suspect_key));
    if (read) return read;
    std::string reason = file.reason;
    if (file.data) {
      const std::optional<ordered_json> doc = text::json_loads(*file.data);
      reason = !doc ? "not valid JSON" : "not a JSON object";
    }
    platform::set_aside_start_file(path, reason);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string config_start_notice() {
  std::string text;
  for (const platform::SetAside& s :
       platform::take_set_aside({CONFIG_FILE(), platform::registry::registry_file()}))
    text += (text.empty() ? "" : "\n") + platform::set_aside_notice(s);
  return text;
}

std::string codec_for_encoders(std::string_view codec, const std::vector<std::string>& encoders) {
  if (is_table_codec(codec) || codec.starts_with("ame:")) return std::string(codec);
  if (std::find(encoders.begin(), encoders.end(), codec) != encoders.end()) return std::string(codec);
  return "hap";
}

std::string new_ame_id() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(gen()));
  return buf;
}

}  // namespace qorconvert
