/*
 * Turns form-field text into timecodes, durations and frame rates, and values back into short
 * display texts. The number readers check the whole text against a strict grammar before
 * std::from_chars converts it, and report failure as an empty optional. The timecode and duration
 * readers split on colons and build on them, turning a failure into a default or passing it on.
 * Labels are matched by formatting the known rates and comparing, so the formatter alone defines
 * what a label looks like. No state is kept between calls.
 */
#include "qorgenerator/core/text_helpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "text/numbers.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorgenerator {

namespace {

std::string_view trim(std::string_view s) {
  return text::strip(s);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Empty fields are kept: "1:" gives "1" and "", and an empty text gives one empty field, which the
// integer reader then refuses. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view s) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = s.find(':');
    fields.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return fields;
    s.remove_prefix(at + 1);
  }
}

// Remainder in 0..b-1 for a positive b, where % alone would keep the sign of a: hour -1 gives -1 %
// 24 = -1, then 23.
long long floor_mod(long long a, long long b) {
  const long long r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

std::optional<long long> parse_decimal_int(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Checking the digits first also refuses a second sign, as in "+-3".
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  unsigned long long magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The magnitude is read unsigned because the lowest long long, -9223372036854775808, has one
    // that does not fit the signed type.
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1)
      return std::nullopt;
    // Negated while still unsigned, where wrapping is defined; negating a signed value would
    // overflow for that lowest number.
    return static_cast<long long>(0 - magnitude);
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  return static_cast<long long>(magnitude);
}

std::optional<double> parse_decimal_real(std::string_view s) {
  s = trim(s);
  std::string_view body = s;
  // from_chars takes no leading "+", so the sign is removed here and a minus is applied to the
  // result at the end.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // digits [. digits*] | . digits, then an optional exponent.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i]))
    ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i]))
      ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and "." does not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i]))
      ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over refuses the text: "1.2.3" stops at the second point, "0x10" at the x.
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves value unchanged when the result is out of range, so without this branch
  // "1e400" would read as 0.
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large as infinity, as the text's magnitude says.
    const std::size_t e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return s.front() == '-' ? -value : value;
}

Timecode _parse_tc_string(std::optional<std::string_view> s, FpsKey fps_key) {
  const Timecode fallback(0, 0, 0, 0, fps_key, false);
  std::string text(trim(s.value_or("")));
  // Must be noted before the loop below turns the semicolons into colons.
  const bool drop_frame = text.find(';') != std::string::npos;
  for (char& c : text) {
    if (c == ';') c = ':';
  }
  std::vector<long long> values;
  // Every field has to parse, even those past the fourth whose values are not used: "1:2:3:4:5" is
  // read as 01:02:03:04, but "1:2:3:4:x" falls back.
  for (std::string_view field : split_colons(text)) {
    const std::optional<long long> v = parse_decimal_int(field);
    if (!v) return fallback;
    values.push_back(*v);
  }
  while (values.size() < 4)
    values.push_back(0);
  const long long frames = values[3];
  // Frames are not wrapped, so they need this check before the narrowing to int; the other fields
  // are reduced below 60 first.
  if (frames < std::numeric_limits<int>::min() || frames > std::numeric_limits<int>::max()) return fallback;
  if (drop_frame && !is_drop_frame_capable(fps_key)) return fallback;
  return Timecode(static_cast<int>(floor_mod(values[0], 24)), static_cast<int>(floor_mod(values[1], 60)),
                  static_cast<int>(floor_mod(values[2], 60)), static_cast<int>(frames), fps_key, drop_frame);
}

std::optional<double> read_duration_string(std::string_view s) {
  const std::string_view text = trim(s);
  if (text.empty()) return std::nullopt;
  if (text.find(':') == std::string_view::npos) {
    const std::optional<double> v = parse_decimal_real(text);
    // Infinity can come from a text such as "1e400", and is refused here like unreadable text.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
  }
  std::vector<long long> values;
  for (std::string_view field : split_colons(text)) {
    const std::optional<long long> v = parse_decimal_int(field);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  // Padded at the front, since the last field is seconds: "1:30" becomes 0, 1, 30 and gives 90.
  // Timecodes pad at the back instead.
  while (values.size() < 3)
    values.insert(values.begin(), 0);
  const std::size_t n = values.size();
  // Fields are neither wrapped nor limited, so "1:90" is 150 seconds. A sign belongs to its own
  // field alone: "-1:30" is -60 + 30 = -30.
  return static_cast<double>(values[n - 3]) * 3600.0 + static_cast<double>(values[n - 2]) * 60.0 +
         static_cast<double>(values[n - 1]);
}

double _parse_duration_string(std::optional<std::string_view> s) {
  const std::string_view text = trim(s.value_or(""));
  const std::optional<double> v = read_duration_string(text);
  if (!v) return 0.0;
  // A bare number of 0 or less reads as 0, a total of fields as it adds up.
  if (text.find(':') == std::string_view::npos && *v <= 0.0) return 0.0;
  return *v;
}

std::optional<std::string> duration_field_problem(std::string_view s) {
  const std::optional<double> v = read_duration_string(s);
  // The order of these two tests separates the outcomes: a positive value has no problem, any
  // other value that was read is too small, and what remains could not be read.
  if (v && *v > 0.0) return std::nullopt;
  if (v) return "Duration must be greater than zero.";
  // What was typed, without the blanks around it and at most 40 characters of it.
  const std::u32string typed = text::to_u32(trim(s));
  std::string shown = text::to_utf8(std::u32string_view(typed).substr(0, 40));
  if (typed.size() > 40) shown += "\u2026";
  return "Duration could not be read: \"" + shown + "\".";
}

std::string _fps_choice_label(FpsKey fps_key) {
  char text[32];
  const double value = fps_key_value(fps_key);
  // Rates with a fractional exact value get three decimals, the others print as an integer.
  if (frame_rate(fps_key).exact_den != 1) {
    return text::format_fixed(value, 3);  // never the locale's decimal comma
  } else {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  }
  return text;
}

FpsKey fps_key_from_label(std::string_view label) {
  for (FpsKey key : FPS_CHOICES)
    if (_fps_choice_label(key) == label) return key;
  return FpsKey::Fps25;
}

std::string frame_ms_text(std::string_view fps_label) {
  const double exact = FPS_EXACT[fps_key_from_label(fps_label)];
  if (exact <= 0) return {};
  const double ms = 1000.0 / exact;
  // Within 0.005 of a whole number the two decimals would add nothing. 25 fps gives 1000 / 25 = 40
  // and prints "40"; 24 fps gives 41.666... and prints "41.67".
  const bool whole = std::fabs(ms - std::nearbyint(ms)) < 0.005;
  return "1 frame = " + text::format_fixed(ms, whole ? 0 : 2) + " ms";
}

std::string with_upper_case_patterns(std::string_view patterns) {
  std::string out;
  std::size_t pos = 0;
  while (pos < patterns.size()) {
    const std::size_t start = patterns.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    // The last pattern has no space after it; find then returns npos, which min brings down to the
    // end of the text.
    const std::size_t end = std::min(patterns.find(' ', start), patterns.size());
    const std::string one(patterns.substr(start, end - start));
    std::string upper = one;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += (out.empty() ? "" : " ") + one;
    // A pattern without lower-case ASCII letters, such as "*", is listed once.
    if (upper != one) out += " " + upper;
    pos = end;
  }
  return out;
}

std::optional<FpsKey> fps_key_from_choice_label(std::string_view label) {
  for (FpsKey key : FPS_CHOICES) {
    if (_fps_choice_label(key) == label) return key;
  }
  return std::nullopt;
}

std::string _format_eta(double seconds) {
  // Rounding comes before the choice of units, so 3599.5 becomes 3600 and prints "1h 0m" instead
  // of "59m 60s". Non-finite values are replaced first, as converting them to an integer is
  // undefined.
  const double rounded = std::isfinite(seconds) ? std::nearbyint(seconds) : 0.0;
  // Beyond any real encode; keeps the whole-number arithmetic in range.
  const long long s = rounded <= 0.0 ? 0 : static_cast<long long>(std::min(rounded, 9.0e15));
  char text[64];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", s);
  } else if (s / 60 < 60) {
    std::snprintf(text, sizeof text, "%lldm %llds", s / 60, s % 60);
  } else {
    // Hours are the largest unit and do not wrap: 90000 seconds print as "25h 0m".
    std::snprintf(text, sizeof text, "%lldh %lldm", s / 3600, (s / 60) % 60);
  }
  return text;
}

}  // namespace qorgenerator
