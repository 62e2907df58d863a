/*
 * Reads, checks and writes the JSON files that hold sync settings, and turns their values into the
 * types the rest of the engine uses. Reading at start goes through read_json, which judges the
 * file, then read_start_json, which sets a bad one aside or copies a doubtful one; only then do
 * config_of and read_profiles pick out members. They are lenient, dropping or converting odd
 * values, while the unusable_* checks are strict and report such a value so that a copy of the
 * file is kept first. Writing a start file reads the one on disk again, and the damaged flag from
 * the first read must be handed back to that write.
 */
#include "qorsync/engine/profiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorsync/engine/definitions.h"
#include "text/json.h"
#include "text/numbers.h"

namespace qorsync {

// The result points into `obj`, so it holds only while `obj` lives and is not changed: an
// ordered_json object keeps its members in a vector, and adding a key can move them all.
const Json* json_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Text and containers count by being non-empty, not by what they say: "0" and "false" are true,
// while 0, 0.0, "" and [] are false.
bool json_truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<long long>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get<std::string>().empty();
  return !v->empty();
}

bool json_true(const Json* v) {
  return v && v->is_boolean() && v->get<bool>();
}

// Text comes back without quotes, other values as they stand in JSON: 5 gives "5" and true gives
// "true".
std::string json_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return text::json_dumps(v, text::JsonFormat::compact(false));
}

// Three outcomes must be kept apart. A missing file gives nullopt with `bad` false; an unreadable
// one or one that is no object gives nullopt with `bad` true; an object that fails `shape_ok` is
// still returned, with `bad` true. A caller that cares about the shape has to look at `bad`, not
// only at the result.
std::optional<Json> read_json(const std::string& path, bool* bad, bool (*shape_ok)(const Json&),
                              std::string* reason, std::string* text) {
  if (bad) *bad = false;
  // A pipe, a device, a folder or a huge file under the name is refused at once, never waited on.
  const platform::StartFileRead read = platform::read_start_file(path, platform::kStartFileLimit);
  // `reason` and `text` are left untouched on this way out.
  if (!read.present) return std::nullopt;
  // Exclusions of names that are not UTF-8 are stored as escaped lone surrogates: they must come
  // back as the names' bytes, or the pattern would never match again.
  std::optional<Json> j = read.data ? text::json_loads_bytes(*read.data) : std::nullopt;
  // Handed out even when parsing failed, since it depends only on the bytes having been read.
  if (text && read.data) *text = *read.data;
  const bool usable = j && j->is_object();
  const bool shaped = usable && (!shape_ok || shape_ok(*j));
  if (bad) *bad = !shaped;
  // The tests run in the order of the stages, so the first stage that failed gives the reason; it
  // is set to "" for a file that passes.
  if (reason)
    *reason = !read.data ? read.reason
              : !j       ? "not valid JSON"
              : !usable  ? "not a JSON object"
              : !shaped  ? "not a list of profiles"
                         : "";
  if (!usable) return std::nullopt;
  return j;
}

std::optional<Json> read_start_json(const std::string& path, bool (*shape_ok)(const Json&), bool* kept,
                                    UnusableMember unusable) {
  if (kept) *kept = false;
  bool bad = false;
  std::string reason, text;
  std::optional<Json> j = read_json(path, &bad, shape_ok, &reason, &text);
  // A missing file comes this way too, with `j` empty, so nothing is set aside or copied for it.
  if (!bad) {
    // The copy is made from the bytes just read rather than from the parsed object, so it keeps
    // the file's own layout and the values that the readers drop.
    if (j && unusable)
      if (const std::optional<std::string> member = unusable(*j))
        platform::keep_start_copy(path, text, platform::unusable_value(*member));
    return j;
  }
  // Set aside at once, so that the start goes on with the defaults and the window can tell.
  const std::optional<platform::SetAside> aside = platform::set_aside_start_file(path, reason);
  // An empty `kept_as` marks a file that is still under its own name; the caller passes this on to
  // write_start_json as `damaged`.
  if (kept) *kept = aside && aside->kept_as.empty();
  return std::nullopt;
}

namespace {

// Both writers take their text from here, which keeps picked files and start files in one form.
std::string json_file_text(const Json& j) {
  return text::json_dumps(j, text::JsonFormat::indented(2));
}

}  // namespace

bool write_json(const std::string& path, const Json& j, std::string* error) {
  // The user may pick a start file held as it was read: its copy comes first.
  return platform::replace_picked_file(path, json_file_text(j), error);
}

bool write_start_json(const std::string& path, const Json& j, std::string* error,
                      bool (*shape_ok)(const Json&), bool damaged) {
  bool bad = false;
  // Read only for the verdict in `bad`; the object is thrown away. The file may have changed since
  // the start, so an earlier reading is not relied on. A missing file leaves `bad` false.
  read_json(path, &bad, shape_ok);
  // A file that cannot be set aside is not written over.
  return platform::replace_start_file(path, json_file_text(j), error, {.found_unusable = bad || damaged});
}

// One item that is no object fails the whole list, so read_start_json sets the file aside instead
// of letting that item vanish at the next write.
bool profiles_shape_ok(const Json& j) {
  if (!j.is_object()) return false;
  auto it = j.find("profiles");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  return std::all_of(it->begin(), it->end(), [](const Json& p) { return p.is_object(); });
}

namespace {

bool is_text_list(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_string(); });
}

// A side may be absent but not of another type: {"left": "/a"} passes, {"left": 5} and {"left":
// null} do not.
bool is_pair_list(const Json& v) {
  if (!json_truthy(&v)) return true;  // an empty or false "pairs" is no pairs
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& p) {
           if (!p.is_object()) return false;
           const Json* l = json_member(p, "left");
           const Json* r = json_member(p, "right");
           return (!l || l->is_string()) && (!r || r->is_string());
         });
}

}  // namespace

// An absent member is fine, but one that is present as null is reported for "mode" and "excludes".
// Only the first one found is named, which is enough for the caller to keep a copy.
std::optional<std::string> unusable_config_member(const Json& cfg) {
  if (const Json* m = json_member(cfg, "mode");
      m && !(m->is_string() && (*m == "mirror" || *m == "update" || *m == "twoway")))
    return "mode";
  if (const Json* p = json_member(cfg, "pairs"); p && !is_pair_list(*p)) return "pairs";
  if (const Json* x = json_member(cfg, "excludes"); x && !is_text_list(*x)) return "excludes";
  return std::nullopt;
}

std::optional<std::string> unusable_profiles_member(const Json& file) {
  for (const char* key : {"current", "geometry"})
    if (const Json* v = json_member(file, key); v && !v->is_string()) return key;
  const Json* list = json_member(file, "profiles");
  if (!list || !list->is_array()) return std::nullopt;  // the shape check's to judge
  for (const Json& p : *list) {
    if (const Json* n = json_member(p, "name"); n && !n->is_string()) return "name";
    if (std::optional<std::string> member = unusable_config_member(p)) return member;
    const Json* a = json_member(p, "auto");
    if (!a) continue;
    if (!a->is_object()) return "auto";
    if (const Json* e = json_member(*a, "enabled"); e && !e->is_boolean()) return "enabled";
    // These are the kinds stored_minutes can take. Only the type is checked: the text "abc" passes
    // here and later reads as 15.
    if (const Json* m = json_member(*a, "minutes");
        m && !(m->is_number() || m->is_boolean() || m->is_string()))
      return "minutes";
    // A profile has two members called "mode" with different words: this one, inside "auto", and
    // the sync mode that unusable_config_member has checked above.
    if (const Json* m = json_member(*a, "mode");
        m && !(m->is_string() && (*m == "single" || *m == "background" || *m == "queued")))
      return "mode";
  }
  return std::nullopt;
}

// A side that is no text is converted, not refused: {"left": 5} gives the pair "5" and "". Order
// and duplicates are kept.
std::vector<FolderPair> pairs_of(const Json* j) {
  std::vector<FolderPair> out;
  if (!j || !j->is_array()) return out;
  for (const Json& p : *j) {
    if (!p.is_object()) continue;  // not a pair of folders
    const Json* l = json_member(p, "left");
    const Json* r = json_member(p, "right");
    out.push_back({l ? json_text(*l) : "", r ? json_text(*r) : ""});
  }
  return out;
}

Json pairs_json(const std::vector<FolderPair>& pairs) {
  Json out = Json::array();
  for (const FolderPair& p : pairs)
    out.push_back(Json{{"left", p.left}, {"right", p.right}});
  return out;
}

// Returns a copy, so a change to it reaches the profile only when the caller stores it back.
Json profile_auto(const SyncProfile& p) {
  const Json* a = json_member(p, "auto");
  return a && a->is_object() ? *a : Json::object();
}

std::string profile_name(const SyncProfile& p) {
  const Json* n = json_member(p, "name");
  return n && n->is_string() ? n->get<std::string>() : std::string();
}

namespace {

// A whole number too large for long long, written as decimal digits (with a sign, blanks around and
// "_" between digits, as int() takes them): the sign's end of the range, so an interval past the range
// is the longest interval rather than a wrapped or default one.
std::optional<long long> saturated_int_text(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // With a "_" at the front ruled out here, the look back at s[i - 1] below never happens at i =
  // 0.
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' ? s[i - 1] == '_' : (s[i] < '0' || s[i] > '9')) return std::nullopt;
    // Leading zeros are dropped because the range test below compares lengths: "0005" must count
    // as one digit, not four.
    if (s[i] != '_' && !(digits.empty() && s[i] == '0')) digits += s[i];
  }
  // Only a number that really is past the range; the rest is parse_int's to judge.
  const std::string_view top = "9223372036854775807";
  // For equal lengths the order of the texts is the order of the numbers. 9223372036854775808 has
  // 19 digits like `top` and sorts after it, so it gives the maximum; with a minus sign it gives
  // the minimum, which is its exact value.
  if (digits.size() < top.size() || (digits.size() == top.size() && digits <= top)) return std::nullopt;
  return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

}  // namespace

long long stored_minutes(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Must come before the is_number_integer test, which is true for unsigned values as well.
  if (v.is_number_unsigned()) {
    // Above the signed range, get<long long>() would wrap to a negative number.
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
               ? std::numeric_limits<long long>::max()
               : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    std::optional<long long> n = text::trunc_to_int(d);
    if (n) return *n;
    // A finite real too large to convert, such as 1e300, goes to the end of the range on its side;
    // NaN and the infinities have no usable size and give 15.
    if (std::isfinite(d)) return d > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    return 15;
  }
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    std::optional<long long> n = text::parse_int(t);
    // Tried only after parse_int has given up, so "99999999999999999999" becomes the maximum while
    // text that is no number still ends at 15.
    if (!n) n = saturated_int_text(t);
    return n ? *n : 15;
  }
  return 15;
}

StoredConfig config_of(const Json& cfg) {
  StoredConfig out;
  const Json* mode = json_member(cfg, "mode");
  // Only an absent mode becomes "mirror". A null one turns into "" and an unknown word stays as it
  // is; both match none of the three and leave `out.mode` unset.
  std::string m = mode ? json_text(*mode) : "mirror";
  if (m == "mirror" || m == "update" || m == "twoway") out.mode = m;
  if (const Json* ex = json_member(cfg, "excludes"); ex && ex->is_array()) {
    PatternList list;
    for (const Json& x : *ex)
      list.push_back(json_text(x));
    // An empty list still sets `excludes`, to no patterns, which differs from leaving it unset
    // when the member is absent or no list.
    out.excludes = std::move(list);
  }
  const Json* ps = json_member(cfg, "pairs");
  out.pairs = pairs_of(ps && json_truthy(ps) ? ps : nullptr);
  return out;
}

std::string profiles_path() {
  return (std::filesystem::path(_config_dir()) / "profiles.json").string();
}

// A missing file and one set aside both give no profiles and an empty `current`; `damaged` is true
// only if the bad file could not be moved. `current` is not checked against the names in the list.
StoredProfiles read_profiles(const std::string& path) {
  StoredProfiles out;
  std::optional<Json> j = read_start_json(path, profiles_shape_ok, &out.damaged, unusable_profiles_member);
  if (!j) return out;
  if (const Json* list = json_member(*j, "profiles"); list && list->is_array()) {
    for (const Json& p : *list) {
      if (p.is_object()) out.profiles.push_back(p);  // other items cannot be used; the file keeps them aside
    }
  }
  const Json* cur = json_member(*j, "current");
  out.current = cur ? json_text(*cur) : std::string();
  return out;
}

// The file is built from these arguments alone, with nothing merged from the one on disk, so the
// caller must pass the geometry it wants kept, for instance from read_geometry.
bool write_profiles(const std::string& path, const std::vector<SyncProfile>& profiles, const std::string& current,
                    const std::string& geometry, bool damaged, std::string* error) {
  // Made an array explicitly: a default Json is null, and with no profiles it would be written as
  // null instead of [].
  Json list = Json::array();
  for (const SyncProfile& p : profiles)
    list.push_back(p);
  return write_start_json(path, Json{{"current", current}, {"geometry", geometry}, {"profiles", list}}, error,
                          profiles_shape_ok, damaged);
}

// Uses plain read_json, so asking for the geometry never moves or copies the file; a bad file that
// yields no object just gives "".
std::string read_geometry(const std::string& path) {
  std::optional<Json> j = read_json(path);
  const Json* g = j ? json_member(*j, "geometry") : nullptr;
  if (!g || !json_truthy(g)) return {};
  return json_text(*g);
}

std::string start_notice() {
  std::string text;
  // The newline goes before each notice but the first, so the text does not end in one.
  for (const platform::SetAside& s : platform::take_set_aside({last_config(), profiles_path()}))
    text += (text.empty() ? "" : "\n") + platform::set_aside_notice(s);
  return text;
}

}  // namespace qorsync
