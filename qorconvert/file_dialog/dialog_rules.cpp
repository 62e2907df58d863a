/*
 * Turns the text fields of a per-file settings dialog into a sparse record of overrides and back,
 * and works out what the dialog shows beside them: problems, preview filters and a media summary.
 * Opening runs through seed_form; saving runs through save_problems for messages and collect for a
 * fresh record. When an existing record must be kept, touched_groups finds which form fields
 * changed between two records, and merge_touched applies just those to the base. Both go through
 * copy_key, which moves one named key at a time and keeps the record's key order in step. The
 * small text parsers are shared, so that checking and storing read a field alike.
 */
#include "qorconvert/file_dialog/dialog_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <regex>

#include <nlohmann/json.hpp>

#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/probe.h"
#include "text/numbers.h"

namespace qorconvert::dialog {

namespace {

// Compares against ASCII directly, so the locale plays no part and a byte of a multi-byte
// character is simply not a digit.
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Empty text fails, which is what makes passes_time_rule turn down a time with a missing group
// such as "1::2".
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), digit);
}

// Empty parts are kept: "1::2" gives "1", "" and "2", and empty text gives one empty part. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_colons(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t c = s.find(':', start);
    out.push_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) return out;
    start = c + 1;
  }
}

// The value of a text that passed is_decimal (no blanks, ASCII only).
double decimal_value(std::string_view s) {
  // The text must not be empty, as its first character is read unchecked. std::from_chars takes no
  // leading plus, hence the skip, and it leaves d at 0 when the number is out of a double's range.
  double d = 0;
  const char* b = s.data();
  if (*b == '+') ++b;
  std::from_chars(b, s.data() + s.size(), d);
  return d;
}

// Unlike decimal_value this does its own syntax check, and reports a number too large for long
// long as no value instead of 0.
std::optional<long long> whole_value(std::string_view s) {
  if (!is_whole(s)) return std::nullopt;
  long long v = 0;
  const char* b = s.data();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string number_text(long long v) {
  return std::to_string(v);
}

// A real as the record's own type prints it: the shortest text that reads back.
std::string real_text(double v) {
  return text::float_repr(v);
}

// Stores the value and notes its key, so the order of the set calls becomes the order key_order
// reports. Assigning the member directly would leave the key out of that order.
template <class T>
void set(FileOverrides& o, std::optional<T> FileOverrides::*m, T value, const char* key) {
  o.*m = std::move(value);
  o._order.keys.push_back(key);
}

// Several keys may share one group. They then count as one form field: a change in one marks the
// group, and merge_touched takes the whole group from the same record.
struct KeyGroup {
  const char* key;
  Group group;
};
// Every key the dialog sets, in its order, with the form field that sets it.
constexpr KeyGroup COLLECT_KEYS[] = {
    {"codec", Group::codec},
    {"custom_w", Group::scale},
    {"custom_h", Group::scale},
    {"scale_mode", Group::scale},
    {"fps", Group::fps},
    {"trim_start", Group::trim},
    {"trim_end", Group::trim},
    {"_fps_hint", Group::trim},
    {"speed", Group::speed},
    {"mask", Group::mask},
    {"crop", Group::crop},
    {"out_stem", Group::out_stem},
    {"out_suffix", Group::out_suffix},
    {"out_dir", Group::out_dir},
    {"audio", Group::audio},
    {"alpha_force", Group::alpha},
    {"key_mode", Group::key},
    {"action", Group::action},
    {"ame_no_prores", Group::no_prores},
    {"wav_fmt", Group::wav_fmt},
    {"dxv_alpha", Group::dxv_alpha},
    {"ame_alpha_route", Group::alpha_route},
    {"hflip", Group::hflip},
    {"vflip", Group::vflip},
    {"rotate", Group::rotate},
    {"rotate_fill", Group::rotate},
    {"reverse", Group::reverse},
    {"pingpong", Group::pingpong},
};

// Copies one key's value from `from` into `to` (absent stays absent); false for a key it does not know.
bool copy_key(const std::string& key, const FileOverrides& from, FileOverrides& to) {
  using O = FileOverrides;
  // Takes a member pointer so that one body serves optionals of different types. The key is noted
  // just when a value is present, which key_set relies on; the return value is true even for an
  // absent one, because it means the key is known.
  auto take = [&](auto member) {
    to.*member = from.*member;
    if (from.*member) to._order.keys.push_back(key);
    return true;
  };
  if (key == "codec") return take(&O::codec);
  if (key == "scale_mode") return take(&O::scale_mode);
  if (key == "custom_w") return take(&O::custom_w);
  if (key == "custom_h") return take(&O::custom_h);
  if (key == "fps") return take(&O::fps);
  if (key == "trim_start") return take(&O::trim_start);
  if (key == "trim_end") return take(&O::trim_end);
  if (key == "_fps_hint") return take(&O::_fps_hint);
  if (key == "speed") return take(&O::speed);
  if (key == "mask") return take(&O::mask);
  if (key == "crop") return take(&O::crop);
  if (key == "out_stem") return take(&O::out_stem);
  if (key == "out_suffix") return take(&O::out_suffix);
  if (key == "out_dir") return take(&O::out_dir);
  if (key == "audio") return take(&O::audio);
  if (key == "alpha_force") return take(&O::alpha_force);
  if (key == "key_mode") return take(&O::key_mode);
  if (key == "action") return take(&O::action);
  if (key == "ame_no_prores") return take(&O::ame_no_prores);
  if (key == "wav_fmt") return take(&O::wav_fmt);
  if (key == "dxv_alpha") return take(&O::dxv_alpha);
  if (key == "ame_alpha_route") return take(&O::ame_alpha_route);
  if (key == "hflip") return take(&O::hflip);
  if (key == "vflip") return take(&O::vflip);
  if (key == "rotate") return take(&O::rotate);
  if (key == "rotate_fill") return take(&O::rotate_fill);
  if (key == "reverse") return take(&O::reverse);
  if (key == "pingpong") return take(&O::pingpong);
  // These last three keys have no row in COLLECT_KEYS, so merge_touched has to deal with them
  // separately.
  if (key == "out_dedup") return take(&O::out_dedup);
  if (key == "has_alpha") return take(&O::has_alpha);
  if (key == "hap_chunks") return take(&O::hap_chunks);
  return false;
}

// Must name the same keys as copy_key. A key missing here would still be copied, but key_order
// would not find it unless the record's own order listed it.
constexpr const char* ALL_KEYS[] = {
    "codec",           "scale_mode",  "custom_w",  "custom_h", "fps",           "trim_start", "trim_end",
    "_fps_hint",       "speed",       "mask",      "crop",     "out_stem",      "out_suffix", "out_dir",
    "audio",           "alpha_force", "key_mode",  "action",   "ame_no_prores", "wav_fmt",    "dxv_alpha",
    "ame_alpha_route", "hflip",       "vflip",     "rotate",   "rotate_fill",   "reverse",    "pingpong",
    "out_dedup",       "has_alpha",   "hap_chunks"};

// Copies the key into an empty record and looks whether anything was noted there. An unknown key
// therefore reads as not set.
bool key_set(const std::string& key, const FileOverrides& o) {
  FileOverrides probe;
  copy_key(key, o, probe);
  return !probe._order.keys.empty();
}

}  // namespace

// Returns a view into the same text, so the caller's string must stay alive. Text made of blanks
// alone gives an empty view.
std::string_view strip(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Accepts an optional sign, digits with an optional point, and an optional exponent: "5.", ".5"
// and "-1e3" pass. Blanks, "inf", "nan" and hexadecimal fail, which is the form decimal_value
// expects.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t before = 0, after = 0;
  while (i < s.size() && digit(s[i]))
    ++i, ++before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i]))
      ++i, ++after;
  }
  // Without a digit on either side of the point, a lone "+", "." or "e5" would count as a number.
  if (before + after == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && digit(s[i]))
      ++i, ++exp;
    if (exp == 0) return false;
  }
  // Leftover characters mean the text only began like a number, as in "25fps".
  return i == s.size();
}

// One sign is allowed and must be followed by a digit, since all_digits turns down the empty rest.
bool is_whole(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return all_digits(s);
}

// Expects stripped text. The placeholder PH_TRIM is refused first, so a field still showing it
// counts as unset. A plain decimal may be negative, while groups take digits alone; their ranges
// are not checked, so "1:99" passes.
bool passes_time_rule(std::string_view s) {
  if (s.empty() || s == PH_TRIM) return false;
  if (is_decimal(s)) return true;
  const std::vector<std::string_view> groups = split_colons(s);
  return groups.size() >= 2 && groups.size() <= 4 && std::all_of(groups.begin(), groups.end(), all_digits);
}

// Hands back the stripped text rather than a number, so the record keeps the spelling the user
// typed, such as "23.976".
std::optional<std::string> _num(std::string_view v) {
  v = strip(v);
  if (is_decimal(v)) return std::string(v);
  return std::nullopt;
}

std::optional<std::string> _time(std::string_view v) {
  v = strip(v);
  if (passes_time_rule(v)) return std::string(v);
  return std::nullopt;
}

// The fallback covers blank or malformed text. A caller that must tell "nothing entered" from 0
// leaves it empty and tests the optional.
std::optional<double> _flt(std::string_view v, std::optional<double> fallback) {
  v = strip(v);
  if (!is_decimal(v)) return fallback;
  return decimal_value(v);
}

// Zero is treated like a blank field: both give no value. Callers that need a plain number add
// value_or(0), so "0", "" and "abc" all come out as 0.
std::optional<long long> _int(std::string_view v) {
  const std::optional<long long> n = whole_value(strip(v));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

// Gives seconds. Two groups are minutes and seconds, three add hours, and a fourth counts frames:
// "1:02:03" is 3600 + 120 + 3 = 3723, and "0:0:10:12" at 24 fps is 10 + 12/24 = 10.5. Surrounding
// blanks are not stripped from a plain decimal, so callers pass text that went through _time.
std::optional<double> parse_trim(std::string_view s, double fps) {
  if (s.empty()) return std::nullopt;
  if (is_decimal(s)) return decimal_value(s);
  std::vector<long long> g;
  for (std::string_view part : split_colons(s)) {
    const std::optional<long long> n = whole_value(strip(part));
    if (!n) return std::nullopt;
    g.push_back(*n);
  }
  // Groups beyond a few million hours would overflow the arithmetic: such a text is no time.
  for (long long n : g)
    if (n > 1'000'000'000LL || n < -1'000'000'000LL) return std::nullopt;
  switch (g.size()) {
    case 4:
      // The frame group is divided by the rate, so a zero, negative, NaN or infinite rate leaves
      // the time without a value. Shorter forms never look at the rate.
      if (!(fps > 0) || !std::isfinite(fps)) return std::nullopt;
      return static_cast<double>(g[0] * 3600 + g[1] * 60 + g[2]) + static_cast<double>(g[3]) / fps;
    case 3:
      return static_cast<double>(g[0] * 3600 + g[1] * 60 + g[2]);
    case 2:
      return static_cast<double>(g[0] * 60 + g[1]);
    default:
      return std::nullopt;
  }
}

// Brings the angle into the range from 0 up to but not including 360: "450" gives 90 and "-90"
// gives 270. Blank, unreadable or infinite input counts as no rotation.
double rotate_angle(std::string_view text) {
  const std::string_view t = strip(text);
  if (t.empty()) return 0.0;
  const std::optional<double> d = text::parse_float(t);
  if (!d || !std::isfinite(*d)) return 0.0;
  double r = text::py_mod(*d, 360.0);
  if (r == 0.0 || r >= 360.0) r = 0.0;  // -0.0, and 360 from a tiny negative, are 0
  return r;
}

// Fills in for absent settings the text that collect in turn stores nothing for, so opening a
// record and saving it unchanged adds no overrides.
DialogForm seed_form(const FileOverrides& ov, const std::string& def_stem) {
  DialogForm f;
  f.codec = ov.codec.value_or("");
  f.scale = ov.scale_mode.value_or("");
  f.cw = ov.custom_w ? number_text(*ov.custom_w) : "";
  f.ch = ov.custom_h ? number_text(*ov.custom_h) : "";
  f.fps = ov.fps.value_or("");
  f.trim_start = ov.trim_start.value_or("");
  f.trim_end = ov.trim_end.value_or("");
  // A stored speed of 0 is shown blank, in line with collect, which never stores 0.
  f.speed = ov.speed && *ov.speed != 0.0 ? real_text(*ov.speed) : "";
  for (int i = 0; i < 4; ++i) {
    // An absent rectangle and a zero edge both become an empty field, since _int reads blank and
    // "0" alike.
    const long long m = ov.mask ? (*ov.mask)[i] : 0;
    const long long c = ov.crop ? (*ov.crop)[i] : 0;
    f.mask[i] = m ? number_text(m) : "";
    f.crop[i] = c ? number_text(c) : "";
  }
  f.audio = ov.audio.value_or("");
  // The default stem stands in for an absent one. The same def_stem must reach collect, which
  // compares against it to tell a typed name from the default.
  f.out_stem = ov.out_stem && !ov.out_stem->empty() ? *ov.out_stem : def_stem;
  f.out_suffix = ov.out_suffix.value_or("");
  f.out_dir = ov.out_dir.value_or("");
  f.hflip = ov.hflip.value_or(false);
  f.vflip = ov.vflip.value_or(false);
  f.rotate = _fmt_angle(ov.rotate && *ov.rotate != 0.0 ? AngleArg(*ov.rotate) : AngleArg(0.0));
  // "black" is shown but never stored; collect writes just "alpha", so an absent fill means black.
  f.rotate_fill = ov.rotate_fill && !ov.rotate_fill->empty() ? *ov.rotate_fill : "black";
  f.reverse = ov.reverse.value_or(false);
  f.pingpong = ov.pingpong.value_or(false);
  f.alpha = ov.alpha_force.value_or("");
  f.key = ov.key_mode.value_or("");
  f.action = ov.action.value_or("");
  f.no_prores = ov.ame_no_prores.value_or("");
  f.wav_fmt = ov.wav_fmt.value_or("");
  f.dxv_alpha = ov.dxv_alpha.value_or("");
  f.alpha_route = ov.ame_alpha_route.value_or("");
  return f;
}

// Starts from an empty record and stores a key only where the form departs from the default. Text
// that does not parse is dropped here without a message.
FileOverrides collect(const DialogForm& f, std::size_t n_files, const std::string& def_stem,
                      double fps_hint) {
  using O = FileOverrides;
  O o;
  if (const std::string_view c = f.codec; !c.empty() && c != "default") set(o, &O::codec, f.codec, "codec");
  if (SCALE_CHOICE.allows(f.scale) && f.scale != "custom") {
    set(o, &O::scale_mode, f.scale, "scale_mode");
  } else if (f.scale == "custom") {
    // One side is enough: "1920" with a blank height stores custom_w and the mode. With both blank
    // nothing is stored, not even the mode, so "custom" never stands in the result without a size.
    const std::optional<long long> w = _int(f.cw), h = _int(f.ch);
    if (w) set(o, &O::custom_w, *w, "custom_w");
    if (h) set(o, &O::custom_h, *h, "custom_h");
    if (w || h) set(o, &O::scale_mode, std::string("custom"), "scale_mode");
  }
  if (std::optional<std::string> fps = _num(f.fps)) set(o, &O::fps, *fps, "fps");
  const std::optional<std::string> ts = _time(f.trim_start), te = _time(f.trim_end);
  if (ts) set(o, &O::trim_start, *ts, "trim_start");
  if (te) set(o, &O::trim_end, *te, "trim_end");
  // One rate goes along with either point, because a time with a frame group turns into seconds
  // only at some rate.
  if (ts || te) set(o, &O::_fps_hint, fps_hint, "_fps_hint");
  // A speed within 0.001 of normal counts as unchanged: 1.0005 is dropped and 1.01 is kept.
  // Negative speeds pass through here and are reported by save_problems.
  if (std::optional<double> sp = _flt(f.speed); sp && *sp != 0.0 && std::fabs(*sp - 1.0) > 0.001)
    set(o, &O::speed, *sp, "speed");
  std::array<long long, 4> mask{};
  for (int i = 0; i < 4; ++i)
    mask[i] = _int(f.mask[i]).value_or(0);
  // The four edges are stored together once one of them is set, with 0 for the blank ones.
  if (std::any_of(mask.begin(), mask.end(), [](long long v) { return v != 0; }))
    set(o, &O::mask, mask, "mask");
  const std::optional<long long> cw = _int(f.crop[0]), chh = _int(f.crop[1]);
  // A crop needs both width and height, while a blank position means the top left corner: 640 and
  // 360 alone give {640, 360, 0, 0}.
  if (cw && chh)
    set(o, &O::crop,
        std::array<long long, 4>{*cw, *chh, _int(f.crop[2]).value_or(0), _int(f.crop[3]).value_or(0)},
        "crop");
  // One stem cannot tell several outputs apart, so the field counts for a single file alone. An
  // unchanged default is not stored either.
  if (n_files == 1) {
    const std::string stem(strip(f.out_stem));
    if (!stem.empty() && stem != def_stem) set(o, &O::out_stem, stem, "out_stem");
  }
  if (const std::string s(strip(f.out_suffix)); !s.empty()) set(o, &O::out_suffix, s, "out_suffix");
  if (const std::string s(strip(f.out_dir)); !s.empty()) set(o, &O::out_dir, s, "out_dir");
  // A choice is kept when it is one of its row's values; "" (the dialog's default) stores nothing.
  auto choice = [&](const std::string& v, std::optional<std::string> O::*m, const char* key,
                    const SettingChoice& row) {
    if (row.allows(v)) set(o, m, v, key);
  };
  choice(f.audio, &O::audio, "audio", AUDIO_CHOICE);
  choice(f.alpha, &O::alpha_force, "alpha_force", ALPHA_FORCE_CHOICE);
  choice(f.key, &O::key_mode, "key_mode", KEY_MODE_CHOICE);
  choice(f.action, &O::action, "action", RECORD_ACTION_CHOICE);
  choice(f.no_prores, &O::ame_no_prores, "ame_no_prores", RECORD_AME_NO_PRORES_CHOICE);
  choice(f.wav_fmt, &O::wav_fmt, "wav_fmt", WAV_FMT_CHOICE);
  choice(f.dxv_alpha, &O::dxv_alpha, "dxv_alpha", DXV_ALPHA_CHOICE);
  choice(f.alpha_route, &O::ame_alpha_route, "ame_alpha_route", ALPHA_ROUTE_CHOICE);
  if (f.hflip) set(o, &O::hflip, true, "hflip");
  if (f.vflip) set(o, &O::vflip, true, "vflip");
  // The fill is stored inside this branch, so a record made here never has a rotate_fill without a
  // rotate.
  if (const double r = rotate_angle(f.rotate); r != 0.0) {
    set(o, &O::rotate, r, "rotate");
    if (f.rotate_fill == "alpha") set(o, &O::rotate_fill, std::string("alpha"), "rotate_fill");
  }
  if (f.reverse) set(o, &O::reverse, true, "reverse");
  if (f.pingpong) set(o, &O::pingpong, true, "pingpong");
  return o;
}

// Returns one message per problem, in the order checked, and an empty list when there is nothing
// to report. It reads the fields with the same parsers as collect and changes neither the form nor
// a record.
std::vector<std::string> save_problems(const DialogForm& f, double fps, const FrameFacts& frame) {
  std::vector<std::string> out;
  if (f.scale == "custom") {
    // The record keeps a custom size only from 1 to 65536; a size outside it would be used once
    // and then lost at the next rescan, and ffmpeg reads a negative size as "keep the aspect".
    for (const std::string* side : {&f.cw, &f.ch})
      if (const std::optional<long long> n = _int(*side); n && (*n < 1 || *n > (1 << 16)))
        out.push_back("Custom size must be from 1 to 65536 (\"" + std::string(strip(*side)) + "\").");
  }
  if (const std::string_view dir = strip(f.out_dir); !dir.empty()) {
    // A relative folder would land beside wherever the program was started, and the record
    // keeps only full paths, so the choice would vanish at the next rescan.
    const std::filesystem::path p{std::string(dir)};
    // Compares whole path components, so a folder named "a..b" passes while "/out/../x" is
    // refused.
    const bool up = std::any_of(p.begin(), p.end(), [](const std::filesystem::path& c) { return c == ".."; });
    if (!p.is_absolute() || up)
      out.push_back("Output folder must be a full path without \"..\" (\"" + std::string(dir) + "\").");
  }
  // Unparsable text gives no value and so no message; the check concerns numbers that were read.
  if (std::optional<std::string> r = _num(f.fps); r && !(decimal_value(*r) > 0))
    out.push_back("Frame rate must be above 0 (\"" + *r + "\").");
  const std::optional<std::string> ts = _time(f.trim_start), te = _time(f.trim_end);
  // The two points in seconds; NaN, which no comparison passes, where a field holds none.
  const double none = std::numeric_limits<double>::quiet_NaN();
  // The value is a real number only if ts is set, so the messages below may read *ts once a
  // comparison on a has held. The same goes for b and te.
  const double a = ts ? parse_trim(*ts, fps).value_or(none) : none;
  const double b = te ? parse_trim(*te, fps).value_or(none) : none;
  // A time before the clip's start would hold its first frame that long; an in point at or after
  // its end leaves nothing to convert.
  if (a < 0) out.push_back("Trim start cannot be negative (\"" + *ts + "\").");
  if (b < 0) out.push_back("Trim end cannot be negative (\"" + *te + "\").");
  // A duration of 0 means the length is not known, and the check is left out. The 25 fps fallback
  // affects just how the end time is printed in the message.
  if (frame.duration > 0 && a >= frame.duration)
    out.push_back("Trim start (" + *ts + ") must come before the end of the clip (" +
                  tl_fmt(frame.duration, fps > 0 ? fps : 25.0) + ").");
  // Equal points are refused too, as they enclose nothing. Asking for both to be at least 0 avoids
  // a second message about a negative point and lets a single filled field pass.
  if (a >= 0 && b >= 0 && b <= a) out.push_back("Trim end (" + *te + ") must come after trim start (" + *ts + ").");
  if (std::optional<double> sp = _flt(f.speed); sp && *sp <= 0)
    out.push_back("Speed must be above 0 (\"" + std::string(strip(f.speed)) + "\").");
  std::array<long long, 4> m{};
  for (int i = 0; i < 4; ++i)
    m[i] = _int(f.mask[i]).value_or(0);
  // Edges run left, top, right, bottom, so 0 and 2 share the width and 1 and 3 the height. On a
  // 1920 wide frame, 960 + 960 leaves no picture and is reported. A frame side of 0 is unknown and
  // skips its half of the test.
  if (std::any_of(m.begin(), m.end(), [](long long v) { return v < 0; })) {
    out.push_back("Mask edges cannot be negative.");
  } else if ((frame.width > 0 && m[0] + m[2] >= frame.width) ||
             (frame.height > 0 && m[1] + m[3] >= frame.height)) {
    out.push_back("Mask covers the whole " + std::to_string(frame.width) + " \u00d7 " +
                  std::to_string(frame.height) + " frame.");
  }
  // A crop with one side blank is not checked, matching collect, which would not store it.
  const std::optional<long long> cw = _int(f.crop[0]), ch = _int(f.crop[1]);
  if (cw && ch) {
    const long long cx = _int(f.crop[2]).value_or(0), cy = _int(f.crop[3]).value_or(0);
    // Negative numbers are ruled out first, so a negative position cannot hide an oversized width
    // in the sums below. The far edge may touch the frame: 640 + 1280 fits 1920, while 641 + 1280
    // does not.
    if (*cw < 0 || *ch < 0 || cx < 0 || cy < 0) {
      out.push_back("Crop size and position cannot be negative.");
    } else if ((frame.width > 0 && cx + *cw > frame.width) || (frame.height > 0 && cy + *ch > frame.height)) {
      out.push_back("Crop " + std::to_string(*cw) + " \u00d7 " + std::to_string(*ch) + " at " +
                    std::to_string(cx) + ", " + std::to_string(cy) + " goes beyond the " +
                    std::to_string(frame.width) + " \u00d7 " + std::to_string(frame.height) + " frame.");
    }
  }
  return out;
}

// Lists each changed group once, in table order. Setting a value, altering it and clearing it all
// count as a change.
std::vector<Group> touched_groups(const FileOverrides& opened, const FileOverrides& now) {
  std::vector<Group> out;
  for (const KeyGroup& k : COLLECT_KEYS) {
    // A group already found needs no further look: if custom_w differs, custom_h and scale_mode
    // could add nothing new.
    if (std::find(out.begin(), out.end(), k.group) != out.end()) continue;
    // The stored rate beside a trim is no choice of the user's.
    if (std::string_view(k.key) == "_fps_hint") continue;
    // Each record is reduced to the single key under test, so the comparison is not disturbed by
    // differences elsewhere or by the order of other keys.
    FileOverrides a, b;
    copy_key(k.key, opened, a);
    copy_key(k.key, now, b);
    if (!(a == b)) out.push_back(k.group);
  }
  return out;
}

// Takes touched groups from the collected record and the rest from base. A touched key that is
// absent from the collected record ends up absent in the result, which is how emptying a field
// removes an override.
FileOverrides merge_touched(const FileOverrides& base, const FileOverrides& collected,
                            const std::vector<Group>& touched) {
  FileOverrides out;
  for (const KeyGroup& k : COLLECT_KEYS) {
    const bool take_new = std::find(touched.begin(), touched.end(), k.group) != touched.end();
    copy_key(k.key, take_new ? collected : base, out);
  }
  // The table covers form fields alone, so has_alpha and hap_chunks would be lost if they were not
  // carried over from base here. out_dedup is not carried over.
  for (const std::string& key : key_order(base)) {
    if (key == "out_dedup") continue;
    const bool known = std::any_of(std::begin(COLLECT_KEYS), std::end(COLLECT_KEYS),
                                   [&](const KeyGroup& k) { return key == k.key; });
    if (!known) copy_key(key, base, out);
  }
  return out;
}

// Lists the keys that hold a value, first in the record's noted order, then any others in ALL_KEYS
// order. Keys assigned without being noted are thus still found, and noted keys that have since
// lost their value are skipped.
std::vector<std::string> key_order(const FileOverrides& ov) {
  std::vector<std::string> out;
  auto add = [&](const std::string& k) {
    // The noted order may name a key twice, so duplicates are filtered here and the first position
    // wins.
    if (std::find(out.begin(), out.end(), k) == out.end() && key_set(k, ov)) out.push_back(k);
  };
  for (const std::string& k : ov._order.keys)
    add(k);
  for (const char* k : ALL_KEYS)
    add(k);
  return out;
}

// Reads a stored "WxH" or "WxH+X+Y" and returns the text to open the window with: size and
// position, size alone if the position cannot be used, or the fallback if the size is unusable.
std::string remembered_geometry(std::string_view geo, const std::string& fallback,
                                std::optional<std::pair<long long, long long>> screen,
                                std::size_t open_dialogs) {
  // Compiled once, at the first call. The two offsets come as a pair or not at all, so testing the
  // third group also settles the fourth.
  static const std::regex re(R"(^(\d+)x(\d+)(?:([+-]\d+)([+-]\d+))?$)");
  std::cmatch m;
  if (!std::regex_match(geo.begin(), geo.end(), m, re)) return fallback;
  // std::from_chars rejects a leading plus, so it is stepped over. The pattern has already ensured
  // digits, which leaves overflow as the one failure to catch.
  auto num = [](const std::string& s) -> std::optional<long long> {
    long long v = 0;
    const char* b = s.c_str() + (s[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(b, s.c_str() + s.size(), v);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
  };
  const std::optional<long long> w = num(m[1].str()), h = num(m[2].str());
  if (!w || !h || *w < 300 || *h < 250) return fallback;
  const std::string size = std::to_string(*w) + "x" + std::to_string(*h);
  if (!m[3].matched) return size;
  const std::optional<long long> x0 = num(m[3].str()), y0 = num(m[4].str());
  if (!x0 || !y0 || !screen) return size;
  const auto [sw, sh] = *screen;
  // At least 100 pixels of the window must remain on the screen on each axis. An 800 wide window
  // on a 1920 wide screen may start from -700 to 1820; beyond that the position is dropped and the
  // size kept.
  if (*x0 < 100 - *w || *y0 < 100 - *h || *x0 > sw - 100 || *y0 > sh - 100) return size;
  long long x = *x0, y = *y0;
  // Each dialog already open shifts the new one by 28 pixels right and down, so two open dialogs
  // give 56.
  const long long step = 28 * static_cast<long long>(open_dialogs);
  if (step != 0) {
    x += step;
    y += step;
    // If the shift brings the corner within 200 pixels of the right or bottom edge, both axes
    // return to the remembered place, so the offset is never applied to one axis alone.
    if (x > sw - 200 || y > sh - 200) x = *x0, y = *y0;
  }
  char buf[64];
  // The forced sign writes positive offsets as "+100", the form the pattern above reads back. Two
  // signed 64-bit numbers take at most 40 characters, so the buffer holds them.
  std::snprintf(buf, sizeof buf, "%+lld%+lld", x, y);
  return size + buf;
}

// The file's own "on" or "off" wins over the global setting, and any other value defers to it.
// Without globals the answer is false, as it is for codecs not named here.
bool eff_send_original(std::string_view c, std::string_view ov, std::string_view dxv_mode,
                       const std::optional<SendOriginalGlobals>& g) {
  if (c == "notchlc" || c.starts_with("ame:")) {
    if (ov == "on") return true;
    if (ov == "off") return false;
    if (!g) return false;
    if (c == "notchlc") return g->notchlc_no_prores;
    // The lookup is a callable that may be empty, and calling it then would throw. It gets the
    // name without its "ame:" prefix, and no answer from it counts as false.
    if (!g->custom_no_prores) return false;
    return g->custom_no_prores(c.substr(4)).value_or(false);
  }
  if (c == "dxv") {
    // The route is tested before the override, so "on" has no effect for dxv unless its mode is
    // "ame".
    if (dxv_mode != "ame") return false;
    if (ov == "on") return true;
    if (ov == "off") return false;
    if (!g) return false;
    return g->dxv_no_prores;
  }
  return false;
}

// The flags are independent: "dxv" on the ame route sets the first and the third, while "wav" sets
// the second alone.
std::array<bool, 4> codec_cards(std::string_view c, bool dxv_route_ame) {
  const bool ame = c == "notchlc" || c.starts_with("ame:");
  return {ame || (c == "dxv" && dxv_route_ame), c == "wav", c == "dxv", ame};
}

// Returns the note about the size after rotation, or empty text when there is nothing to tell. A
// crop replaces the source size only if both of its sides are filled in.
std::string rotate_preview_text(long long w, long long h, std::string_view crop_w, std::string_view crop_h,
                                double angle, long long block, std::pair<long long, long long> turned_block) {
  if (const std::optional<long long> cw = _int(crop_w), ch = _int(crop_h); cw && ch) w = *cw, h = *ch;
  if (w <= 0 || h <= 0 || angle == 0.0) return "";
  // Rounds up to the next multiple of the block: 1918 with a block of 4 becomes 1920. A block
  // below 1 counts as 1, which avoids dividing by zero.
  const auto up = [](long long v, long long b) {
    b = std::max<long long>(b, 1);
    return (v + b - 1) / b * b;
  };
  const long long aw = up(w, block), ah = up(h, block);
  const auto [rw, rh] = _rotated_bbox_size(aw, ah, AngleArg(angle));
  // The size is rounded once before the turn and again after it, because the turned picture may
  // have other block sizes.
  const long long ow = up(rw, turned_block.first), oh = up(rh, turned_block.second);
  // Compared with the rounded size, so padding alone never brings up the note, although the text
  // quotes the unrounded one.
  if (ow == aw && oh == ah) return "";
  return "Output size after rotation: " + std::to_string(ow) + " \u00d7 " + std::to_string(oh) + "  (was " +
         std::to_string(w) + " \u00d7 " + std::to_string(h) + ")";
}

// Gives a plain number for the preview, where blank, malformed or overflowing text and "12.5" all
// mean 0. The front character may be read because is_whole has ruled out empty text.
long long read_iv(std::string_view text) {
  const std::string_view s = strip(text);
  if (!is_whole(s)) return 0;
  long long v = 0;
  const std::string_view digits = (s.front() == '+') ? s.substr(1) : s;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return (ec == std::errc() && p == digits.data() + digits.size()) ? v : 0;
}

// An unknown or zero size answers true, so the preview is limited whenever the size cannot be
// worked out. Otherwise the longer side of the rotated picture decides, since turning can make a
// picture larger than its source.
bool preview_needs_gpu_cap(const std::optional<std::pair<long long, long long>>& src_size, long long crop_w,
                           long long crop_h, double angle) {
  if (!src_size) return true;
  auto [w, h] = *src_size;
  if (crop_w != 0 && crop_h != 0) w = crop_w, h = crop_h;
  if (w == 0 || h == 0) return true;
  const auto [rw, rh] = _rotated_bbox_size(w, h, AngleArg(angle));
  return std::max(rw, rh) > PREVIEW_MAX_TEXTURE;
}

std::string upright_filter(int turn, bool mirrored) {
  // C++ keeps the sign in a remainder, so 360 is added before the second one: -90 becomes 270.
  turn = ((turn % 360) + 360) % 360;
  if (mirrored) {
    // Mirrored and half turned is flipped top to bottom.
    if (turn == 180) return "vflip";
    // The mirror comes first and the turn after it, so a mirrored quarter turn gives
    // "hflip,transpose=clock". Swapping the two would give a different picture.
    const std::string rest = upright_filter(turn);
    return rest.empty() ? "hflip" : "hflip," + rest;
  }
  if (turn == 0) return "";
  if (turn == 90) return "transpose=clock";
  if (turn == 180) return "hflip,vflip";
  if (turn == 270) return "transpose=cclock";
  // The rotate filter takes radians, and ffmpeg evaluates the expression itself: 45 gives
  // "rotate=45*PI/180".
  return "rotate=" + std::to_string(turn) + "*PI/180";
}

// Builds one comma-separated chain in which each filter works on the output of the one before. The
// order therefore matters: upright turn, crop, mask, flips, rotation, size limit. With nothing to
// do the result is empty.
std::string mpv_filters(const PreviewGeometry& g) {
  const long long cw = read_iv(g.crop_w), ch = read_iv(g.crop_h), cx = read_iv(g.crop_x),
                  cy = read_iv(g.crop_y);
  const long long ml = read_iv(g.mask[0]), mt = read_iv(g.mask[1]), mr = read_iv(g.mask[2]),
                  mb = read_iv(g.mask[3]);
  const auto n = [](long long v) { return std::to_string(v); };
  std::vector<std::string> parts;
  if (std::string up = upright_filter(g.upright_turn, g.upright_mirrored); !up.empty()) {
    // A JPEG's decoder marks each frame with its orientation, and the player would turn the turned
    // frame once more by that mark: it goes once the chain has turned the frame itself.
    parts.push_back(std::move(up));
    parts.push_back("sidedata=mode=delete:type=DISPLAYMATRIX");
  }
  if (cw != 0 && ch != 0) parts.push_back("crop=" + n(cw) + ":" + n(ch) + ":" + n(cx) + ":" + n(cy));
  // Coming after the crop, iw and ih stand for the cropped picture, so the bars sit at its edges.
  // Coming before the flips, the bars are flipped along with the picture.
  if (ml != 0) parts.push_back("drawbox=x=0:y=0:w=" + n(ml) + ":h=ih:color=black:t=fill");
  if (mt != 0) parts.push_back("drawbox=x=0:y=0:w=iw:h=" + n(mt) + ":color=black:t=fill");
  if (mr != 0) parts.push_back("drawbox=x=iw-" + n(mr) + ":y=0:w=" + n(mr) + ":h=ih:color=black:t=fill");
  if (mb != 0) parts.push_back("drawbox=x=0:y=ih-" + n(mb) + ":w=iw:h=" + n(mb) + ":color=black:t=fill");
  if (g.hflip) parts.push_back("hflip");
  if (g.vflip) parts.push_back("vflip");
  const double angle = rotate_angle(g.rotate);
  const std::string fill = g.rotate_fill.empty() ? std::string("black") : g.rotate_fill;
  // The alpha mark counts only when the source size is known as well.
  const bool alpha = g.src_size && g.src_has_alpha;
  if (std::string rot = _rotate_filter_str(AngleArg(angle), alpha, fill); !rot.empty())
    parts.push_back(std::move(rot));
  // The minimum with iw and ih means a small picture is never enlarged, and the decrease option
  // keeps the aspect. The quotes are needed because a bare comma inside min() would end the
  // filter.
  if (preview_needs_gpu_cap(g.src_size, cw, ch, angle)) {
    const std::string m = n(PREVIEW_MAX_TEXTURE);
    parts.push_back("scale=w='min(iw," + m + ")':h='min(ih," + m +
                    ")':force_original_aspect_ratio=decrease:flags=fast_bilinear");
  }
  std::string out;
  for (const std::string& p : parts)
    out += (out.empty() ? "" : ",") + p;
  return out;
}

namespace {

// A JSON value as the text ffprobe meant: strings as they are, numbers in their shortest form.
std::string jtext(const nlohmann::json& o, const char* key, const std::string& missing) {
  const auto it = o.find(key);
  // A null counts as missing, so callers handle one case instead of two.
  if (it == o.end() || it->is_null()) return missing;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return text::format_fixed(it->get<double>(), 6);
  // Booleans, arrays and objects end up here. probe_summary catches the exception and returns no
  // summary.
  throw std::invalid_argument("not text");
}

// std::stod throws when the number is out of range, and that becomes no value here, where
// decimal_value would give 0.
std::optional<double> jreal(const std::string& s) {
  const std::string_view t = strip(s);
  if (!is_decimal(t)) return std::nullopt;
  try {
    return std::stod(std::string(t));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Changes ASCII letters alone, so bytes of multi-byte characters stay as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Turns a fraction into a readable rate: "25/1" gives "25" and "30000/1001" gives "29.970".
// Anything it cannot divide, such as "0/0", is shown as it came, and empty text as "?".
std::string rate_text(const std::string& raw) {
  const std::size_t slash = raw.find('/');
  if (slash != std::string::npos && raw.find('/', slash + 1) == std::string::npos) {
    const std::optional<double> a = jreal(raw.substr(0, slash)), b = jreal(raw.substr(slash + 1));
    if (a && b && *b != 0.0 && std::isfinite(*a / *b)) {
      const double r = *a / *b;
      return r == std::floor(r) ? text::format_fixed(r, 0) : text::format_fixed(r, 3);
    }
  }
  return raw.empty() ? "?" : raw;
}

}  // namespace

// Without a slash the denominator is 1, so "25" and "25/1" agree. Rates below one frame per second
// are raised to 1, so "1/2" gives 1.0, while zero or negative parts give no rate.
std::optional<double> frame_rate_value(std::string_view rate) {
  const std::size_t slash = rate.find('/');
  const std::optional<double> num = _flt(rate.substr(0, slash));
  const std::optional<double> den =
      slash == std::string_view::npos ? std::optional<double>(1.0) : _flt(rate.substr(slash + 1));
  if (!num || !den || !(*den > 0) || !(*num > 0)) return std::nullopt;
  return std::max(1.0, *num / *den);
}

// There are two kinds of failure: text that is not JSON gives a summary holding a message, while
// JSON of an unexpected shape gives no summary at all.
std::optional<ProbeSummary> probe_summary(std::string_view json_text, int still_turn) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json_text);
  } catch (const std::exception&) {
    return ProbeSummary{"Could not read media info", std::nullopt, false, std::nullopt};
  }
  try {
    if (!doc.is_object()) return std::nullopt;
    const nlohmann::json streams = doc.value("streams", nlohmann::json::array());
    const nlohmann::json fmt = doc.value("format", nlohmann::json::object());
    if (!streams.is_array() || !fmt.is_object()) return std::nullopt;
    // These point into the local copy of the streams, which must stay unchanged while they are in
    // use. The first stream of each type is the one described.
    const nlohmann::json *video = nullptr, *audio = nullptr;
    for (const nlohmann::json& s : streams) {
      if (!s.is_object()) return std::nullopt;
      // A name that is present but not a string rejects the whole probe; jtext alone would have
      // let a number through.
      for (const char* name : {"codec_type", "codec_name"})
        if (s.contains(name) && !s[name].is_string()) return std::nullopt;
      const std::string type = jtext(s, "codec_type", "");
      if (type == "video" && !video) video = &s;
      if (type == "audio" && !audio) audio = &s;
    }
    ProbeSummary out;
    std::vector<std::string> pieces;
    if (video) {
      const nlohmann::json& v = *video;
      const std::string codec = jtext(v, "codec_name", "");
      std::string w = jtext(v, "width", "?"), h = jtext(v, "height", "?");
      // The size as the picture shows and converts: a stream stored on its side is given upright.
      std::optional<double> matrix, rotate_tag;
      if (const auto sd = v.find("side_data_list"); sd != v.end() && sd->is_array())
        for (const nlohmann::json& d : *sd)
          if (d.is_object() && d.contains("rotation") && d["rotation"].is_number()) {
            matrix = d["rotation"].get<double>();
            break;
          }
      if (const auto tags = v.find("tags"); tags != v.end() && tags->is_object() && tags->contains("rotate") &&
                                               (*tags)["rotate"].is_string())
        rotate_tag = jreal((*tags)["rotate"].get<std::string>());
      // A rotation found in the stream takes precedence, and still_turn is used only if neither
      // the side data nor the tag holds one. A quarter turn shows 1920×1080 as 1080×1920.
      const bool on_side =
          turn_swaps_sides((matrix || rotate_tag) ? upright_turn(matrix, rotate_tag) : still_turn);
      if (on_side) std::swap(w, h);
      const std::string pix = jtext(v, "pix_fmt", "?");
      // The raw sample depth is preferred, then the coded one. An empty value or "0" says nothing
      // about the depth, so the suffix is left out.
      std::string bits = jtext(v, "bits_per_raw_sample", "");
      if (bits.empty()) bits = jtext(v, "bits_per_coded_sample", "");
      const std::string bit_sfx = (!bits.empty() && bits != "0") ? " \u00b7 " + bits + "bit" : "";
      pieces.push_back("Video: " + upper(codec.empty() ? "?" : codec) + " \u00b7 " + w + "\u00d7" + h +
                       " \u00b7 " + rate_text(jtext(v, "r_frame_rate", "")) + " fps \u00b7 " + pix + bit_sfx);
      std::string tag = jtext(v, "codec_tag_string", "");
      for (char& c : tag)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // A WebM names its alpha in a tag, beside pixels that ffmpeg's own decoder reads without it.
      const nlohmann::json tags = v.value("tags", nlohmann::json::object());
      const std::string alpha_mode = alpha_mode_tag(tags);
      // Any one of these signs is enough, so a codec tag containing "prores" counts as alpha even
      // if the pixel format has none.
      const bool alpha = codec == "prores_ks" || tag.find("prores") != std::string::npos ||
                         _pix_fmt_has_alpha(pix) || !alpha_decoder(codec, alpha_mode).empty();
      out.has_alpha = alpha;
      pieces.push_back(std::string("Alpha: ") + (alpha ? "YES  (\u03b1)" : "no"));
      // An unknown side is "?" and fails this test, which leaves the aspect unset.
      if (is_whole(w) && is_whole(h)) {
        double dw = std::stod(w);
        double dh = std::stod(h);
        const std::string sar = jtext(v, "sample_aspect_ratio", "");
        // Samples need not be square: 1440×1080 with "4:3" gives 1920 / 1080, about 1.78. A ratio
        // with a zero part, such as "0:1", is ignored and the samples count as square.
        if (const std::size_t c = sar.find(':'); c != std::string::npos) {
          const std::optional<double> sn = jreal(sar.substr(0, c)), sd = jreal(sar.substr(c + 1));
          // The sample aspect stretches the stored width, which stands upright as the height.
          if (sn && sd && *sn > 0 && *sd > 0) (on_side ? dh : dw) *= *sn / *sd;
        }
        if (dw > 0 && dh > 0) out.aspect = dw / dh;
      }
    }
    // The container's duration comes first, and the video stream's is used only if that one is
    // missing.
    std::string dur_text = jtext(fmt, "duration", "");
    if (dur_text.empty() && video) dur_text = jtext(*video, "duration", "");
    // The upper limit keeps the count of hundredths, at most 1e17, well inside long long.
    if (const std::optional<double> d = jreal(dur_text); d && *d >= 0 && *d < 1e15) {
      // Centiseconds first, so 59.996 s reads 00:01:00.00 and never carries into the fraction.
      const long long cs = std::llround(*d * 100.0);
      const long long whole = cs / 100;
      char buf[64];
      // For example 3725.5 s is 372550 hundredths and prints as 01:02:05.50. Hours are not wrapped
      // at 24.
      std::snprintf(buf, sizeof buf, "Duration: %02lld:%02lld:%02lld.%02lld", whole / 3600, (whole / 60) % 60,
                    whole % 60, cs % 100);
      pieces.push_back(buf);
    }
    if (const std::string sz = jtext(fmt, "size", "0"); is_whole(strip(sz))) {
      long long bytes = 0;
      const std::string_view t = strip(sz);
      std::from_chars(t.data(), t.data() + t.size(), bytes);
      // A unit here is 1024 based, so 1610612736 bytes read as 1.50 GB. Below 1048576 bytes no
      // size is shown, which also covers a missing size, read as 0.
      if (bytes >= 1073741824LL)
        pieces.push_back("Size: " + text::format_fixed(static_cast<double>(bytes) / 1073741824.0, 2) + " GB");
      else if (bytes >= 1048576LL)
        pieces.push_back("Size: " + text::format_fixed(static_cast<double>(bytes) / 1048576.0, 0) + " MB");
    }
    out.has_audio = audio != nullptr;
    if (audio)
      pieces.push_back("Audio: " + upper(jtext(*audio, "codec_name", "?")) + " \u00b7 " +
                       jtext(*audio, "sample_rate", "?") + " Hz \u00b7 " + jtext(*audio, "channels", "?") +
                       " ch");
    else
      pieces.push_back("Audio: none");
    for (const std::string& p : pieces)
      out.line += (out.line.empty() ? "" : "  \u00b7  ") + p;
    return out;
  } catch (const std::exception&) {
    // A field of the wrong type that throws part way through discards the pieces gathered so far,
    // so the caller never gets half a summary.
    return std::nullopt;
  }
}

}  // namespace qorconvert::dialog

namespace qorconvert::dialog {

// Close to parse_trim, but it strips the text itself and allows neither signs nor blanks inside
// the groups. "1:30" gives 90 seconds.
std::optional<double> tl_parse_trim(std::string_view s, double fps) {
  s = strip(s);
  if (s.empty()) return std::nullopt;
  if (std::optional<double> v = _flt(s)) return v;
  std::vector<long long> f;
  std::size_t start = 0;
  while (true) {
    // At the last group find returns npos, and the minimum turns that into the end of the text,
    // which also serves as the stop signal below.
    const std::size_t colon = std::min(s.find(':', start), s.size());
    const std::string_view part = s.substr(start, colon - start);
    // Fifteen digits fit long long, so std::stoll cannot overflow, and they also convert to double
    // without loss. The sums are then done in double.
    if (!all_digits(part) || part.size() > 15) return std::nullopt;
    f.push_back(std::stoll(std::string(part)));
    if (colon == s.size()) break;
    start = colon + 1;
  }
  const auto d = [](long long v) { return static_cast<double>(v); };
  if (f.size() == 4) {
    if (!(fps != 0) || !std::isfinite(fps)) return std::nullopt;
    return d(f[0]) * 3600 + d(f[1]) * 60 + d(f[2]) + d(f[3]) / fps;
  }
  if (f.size() == 3) return d(f[0]) * 3600 + d(f[1]) * 60 + d(f[2]);
  if (f.size() == 2) return d(f[0]) * 60 + d(f[1]);
  // A single group of digits has already been returned as a decimal, so what arrives here has more
  // than four groups.
  return std::nullopt;
}

}  // namespace qorconvert::dialog
