// The conversion rules through which every setting of the pixel-map document passes when an object is
// made, whether from code or from a record read from a file: blank values, truth values, whole and real
// numbers, choices and texts. Values arrive as JSON values (the form records have), so one set of rules
// serves both. No Tk; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorpixelmap {

using Json = nlohmann::ordered_json;

// A setting that cannot be converted, a record of the wrong shape, or a project file that cannot be read
// or written. The message names the setting and the value, for the user.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A project file that could not be written: the message as ModelError's, and the writer's own error
// (`reason()`: "cannot write '<temporary>': No space left on device", or why the text was too large).
class ProjectSaveError : public ModelError {
 public:
  ProjectSaveError(const std::string& message, std::string reason)
      : ModelError(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

namespace values {

// Absent-like values: null, false, a number equal to zero, an empty text, an empty array or object.
// Everything else is present: " ", "false" and NaN included.
bool is_blank(const Json& v);

// True for every value that is not blank.
inline bool truth(const Json& v) {
  return !is_blank(v);
}

// A whole number: an integer as it is, a real cut toward zero, false/true as 0/1, a text holding a
// decimal whole number (blanks around it, one sign). Values beyond 64 bits saturate to the nearest end
// of the range, so that range checks see them as too large. Throws ModelError for anything else (null,
// "3.5", "", infinities, NaN, arrays, objects); `what` names the setting in the message.
std::int64_t to_int(const Json& v, std::string_view what);

// A decimal whole number spelt out: white space around it, one sign, digits (with single underscores
// between them when `underscores`). `valid` when the text has that form; `value` when it also fits in
// 64 bits.
struct WholeText {
  bool valid = false;
  bool negative = false;
  std::optional<std::int64_t> value;
};
WholeText whole_text(std::string_view s, bool underscores);

// A real number: a number as it is, false/true as 0.0/1.0, a text holding a decimal number (exponent,
// "inf" and "nan" included). Throws ModelError for anything else.
double to_real(const Json& v, std::string_view what);

// A whole-number setting: converted, raised to `at_least` when given; a result outside [lo, hi] takes
// `fallback`.
std::int64_t bounded_int(const Json& v, std::string_view what, std::int64_t fallback, std::int64_t lo,
                         std::int64_t hi, std::optional<std::int64_t> at_least = std::nullopt);

// A real setting kept within reach of a file: a non-finite value, or one beyond +-limit, takes
// `fallback` (a saved file must stay JSON that reads back).
double bounded_real(const Json& v, std::string_view what, double fallback, double limit);

// A real setting clamped to 0.0 ... 1.0 by min(1.0, v) then max(0.0, ...), each bound winning unless the
// value is strictly inside it: above 1 gives 1.0, below 0 gives 0.0, NaN gives 1.0.
double clamped_unit(const Json& v, std::string_view what);

// The value when it is a text equal to one of `allowed` (exactly), else `fallback`.
std::string choice(const Json& v, std::span<const char* const> allowed, std::string_view fallback);

// A text as it stands, blank or not; any value that is not a text takes `fallback`.
std::string text_or(const Json& v, std::string_view fallback);

// A text that is not empty, as it stands; anything else (blank, or not a text) takes `fallback`.
std::string text_unless_blank(const Json& v, std::string_view fallback);

// Watches, on its own thread while it lives, the values that records read give their settings: the
// first one of another kind than its setting takes (a number or a list where a text stands, a text
// where a truth stands, a text holding a NUL where a choice stands, which no choice is), which the
// read replaces by the setting's default and so the next save of the record drops. Watches nest; a
// value is noted by the innermost one. A null counts as no value.
class WrongKindWatch {
 public:
  WrongKindWatch();
  ~WrongKindWatch();
  WrongKindWatch(const WrongKindWatch&) = delete;
  WrongKindWatch& operator=(const WrongKindWatch&) = delete;
  // The setting of the first such value read, if any.
  const std::optional<std::string>& first() const { return first_; }
  // Notes for the watch of this thread (when there is one) that `v`, read for the setting `what`,
  // is not of `kind`.
  enum class Kind { text, choice, truth };
  static void check(const Json& v, Kind kind, std::string_view what);

 private:
  WrongKindWatch* outer_;
  std::optional<std::string> first_;
};

// A short rendering of a value for error messages.
std::string describe(const Json& v);

// The elements of a list of records or tiles. An array gives its elements; an empty text or object gives
// none; any other value (null, a boolean, a number, a non-empty text or object) throws ModelError.
const Json& record_list(const Json& v, std::string_view what);

// A number field's text: the trimmed text read as a decimal number; none for a text that is no finite
// number ("inf", "1e400" and "nan" count as none).
std::optional<double> finite_text(const std::string& text);
// An integer field's text: the trimmed text read as a decimal number and cut toward zero, at least
// `minimum` when given; `fallback` unchanged for a text that is no finite number or lies beyond the
// integer range.
std::int64_t int_text(const std::string& text, std::int64_t fallback,
                      std::optional<std::int64_t> minimum = std::nullopt);

// Looks members of a JSON object up by name. Records are normally read in the order they were written,
// so each look-up first tries the member after the previous hit and searches the whole object only when
// that fails: reading a record of our own costs one comparison per member.
class RecordView {
 public:
  explicit RecordView(const Json& object) : object_(object) {}
  const Json* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

 private:
  const Json& object_;
  mutable Json::const_iterator next_ = object_.begin();
};

// A new object with room for `members` members. Records are built with room for all their members:
// an object's member vector holds constant keys, so growing it copies every member (deep) instead of
// moving it.
Json object_with_room(std::size_t members);

// Appends a member that the object does not hold yet, without searching it for the name: records are
// written from tables whose names are distinct.
void append(Json& object, std::string key, Json value);

// Writes a record's text straight from the objects, with no document tree between: two-space indented,
// ASCII-only, "," and ": " between items, byte for byte what the document writer gives for the record's
// tree. Empty containers are written "{}" and "[]". The text is made in a buffer of its own and goes
// to its destination in pieces: appended to a string, or handed to a sink as each piece fills, so a
// large text can be on its way to the disk while the rest is made. Everything has gone once the
// outermost container is closed (or at finish()).
class JsonWriter {
 public:
  // Receives the pieces of the text in order; what it throws leaves the writer through the call that
  // filled the piece.
  using Sink = std::function<void(std::string_view piece)>;

  // Appends the text to `out`.
  explicit JsonWriter(std::string& out);
  // Hands the text to `sink` in pieces of at most `piece_bytes` (at least 4 KB).
  JsonWriter(Sink sink, std::size_t piece_bytes);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  void end_object() { close('}'); }
  void end_array() { close(']'); }
  // The name of the next member of the open object.
  void key(std::string_view name);
  void value(const Json& scalar);
  void value(std::int64_t n);
  void value(std::string_view s);
  void value(bool b);
  void value(double d);
  template <class V>
  void member(std::string_view name, const V& v) {
    key(name);
    if constexpr (std::is_convertible_v<const V&, std::string_view>)
      value(std::string_view(v));
    else if constexpr (std::is_same_v<V, bool>)
      value(v);
    else if constexpr (std::is_integral_v<V>)
      value(static_cast<std::int64_t>(v));
    else if constexpr (std::is_floating_point_v<V>)
      value(static_cast<double>(v));
    else
      value(Json(v));
  }
  // The next value: the list [a, b] of two integers (a tile's column and row), as begin_array(),
  // value(a), value(b) and end_array() write it.
  void pair(std::int64_t a, std::int64_t b);
  // Sends on what is still in the buffer.
  void finish();

 private:
  void item();
  // A line break (after a comma) and the indent of the open containers.
  void line_break(bool comma);
  void open(char bracket);
  void close(char bracket);
  void string(std::string_view s);
  // Room for `n` more bytes at pos_ (n at most the buffer's size).
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) spill();
  }
  void put(char c) {
    room(1);
    *pos_++ = c;
  }
  void put(std::string_view s);
  void spill();

  std::string* out_ = nullptr;
  Sink sink_;
  std::vector<char> buffer_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
  std::vector<std::size_t> counts_;  // items so far in each open container
  bool after_key_ = false;
};

// Runs `read` and puts `where` in front of the message of a ModelError it throws, so that a failed read
// of a project file says which object holds the bad value.
template <class F>
auto in_context(const std::string& where, F&& read) {
  try {
    return read();
  } catch (const ModelError& e) {
    throw ModelError(where + ": " + e.what());
  }
}

}  // namespace values

}  // namespace qorpixelmap
