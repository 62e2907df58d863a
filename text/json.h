#pragma once
// JSON text that is byte for byte what Python's json.dumps writes for the same value,
// and a reader that accepts what json.loads accepts. Key order is kept in both
// directions (nlohmann::ordered_json).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace text {

// Layout of the written text, the same knobs as json.dumps(indent=, ensure_ascii=, separators=).
struct JsonFormat {
  // -1: everything on one line; n >= 0: one member per line, nested n spaces per level,
  // a newline plus the indent written after each item_separator and around containers.
  int indent = -1;
  // true: every character outside printable ASCII is written as \uXXXX with lower-case
  // hex (surrogate pairs beyond the BMP), DEL included; false: UTF-8 stays as it is and
  // only '"', '\\' and control characters are escaped.
  bool ensure_ascii = true;
  std::string item_separator = ", ";
  std::string key_separator = ": ";

  // json.dumps(v): ", " and ": " on one line, ASCII-only.
  static JsonFormat compact(bool ensure_ascii = true) { return {-1, ensure_ascii, ", ", ": "}; }
  // json.dumps(v, separators=(",", ":")): no blanks at all.
  static JsonFormat tight(bool ensure_ascii = true) { return {-1, ensure_ascii, ",", ":"}; }
  // json.dumps(v, indent=n): "," and ": " with line breaks.
  static JsonFormat indented(int n = 2, bool ensure_ascii = true) { return {n, ensure_ascii, ",", ": "}; }
};

// Writes `v`. Reals use the shortest round-trip form ("1.0", "1e-07", "1e+16"), integers
// stay integers, NaN and the infinities are written "NaN", "Infinity", "-Infinity" as
// Python does; empty containers are "[]" and "{}" also when indented. Strings holding
// invalid UTF-8 are written without failing (an undecodable byte b becomes \udcXX when
// ASCII-only, raw otherwise). Never throws.
std::string json_dumps(const nlohmann::ordered_json& v, const JsonFormat& format = JsonFormat::compact());

// Reads a JSON text as json.loads does: white space around values, "NaN", "Infinity" and
// "-Infinity" as numbers, a number with a point or exponent as a real (out of range gives
// +-infinity), other numbers as integers (beyond 64 bits they become reals), duplicate keys
// keep the first key's place with the last value, raw control characters inside strings
// refused, escaped lone surrogates read as U+FFFD. Refused: invalid UTF-8, a leading
// byte-order mark, trailing data, nesting deeper than 1000 levels. On failure gives no
// value and, when `error` is given, a short description with the byte offset. Never throws.
std::optional<nlohmann::ordered_json> json_loads(std::string_view s, std::string* error = nullptr);

// The same reader for texts that carry file names: an escaped lone surrogate \udc80 to \udcff (what
// json_dumps writes for an undecodable byte, and Python's "surrogateescape") becomes the byte 0x80 to
// 0xff again, so a name that is not UTF-8 comes back as the same bytes. Strings read this way may
// hold invalid UTF-8; other lone surrogates still read as U+FFFD.
std::optional<nlohmann::ordered_json> json_loads_bytes(std::string_view s, std::string* error = nullptr);

}  // namespace text
