#include "qorpixelmap/model/model_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/json.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorpixelmap::values {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void fail(std::string_view what, const Json& v, std::string_view wanted) {
  throw ModelError("\"" + std::string(what) + "\": " + describe(v) + " is not " + std::string(wanted));
}

// A real cut toward zero, saturating beyond the 64-bit range; no value for NaN and infinities.
std::optional<std::int64_t> truncate(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  if (t >= 9223372036854775807.0) return kMax;
  if (t <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(t);
}

}  // namespace

WholeText whole_text(std::string_view s, bool underscores) {
  WholeText w;
  s = text::strip(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    w.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::uint64_t n = 0;
  bool overflow = false, prev_digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (n > (static_cast<std::uint64_t>(kMax) + 1 - d) / 10) overflow = true;
      n = overflow ? 0 : n * 10 + d;
      prev_digit = true;
    } else if (c == '_' && underscores && prev_digit) {
      prev_digit = false;
    } else {
      return w;
    }
  }
  w.valid = prev_digit;
  if (!w.valid || overflow || (!w.negative && n > static_cast<std::uint64_t>(kMax))) return w;
  w.value = w.negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
  return w;
}

bool is_blank(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return true;
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return v.get<double>() == 0.0;
    case Json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return v.empty();
    case Json::value_t::binary:
      return v.get_binary().empty();
  }
  return true;
}

std::int64_t to_int(const Json& v, std::string_view what) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float:
      if (auto t = truncate(v.get<double>())) return *t;
      fail(what, v, "a finite number");
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (auto n = text::parse_int(s)) return *n;
      // A whole number too large for 64 bits saturates; anything else is no number.
      const WholeText w = whole_text(s, true);
      if (w.valid) return w.value ? *w.value : (w.negative ? kMin : kMax);
      fail(what, v, "a whole number");
    }
    default:
      fail(what, v, "a whole number");
  }
}

double to_real(const Json& v, std::string_view what) {
  switch (v.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string:
      if (auto d = text::parse_float(v.get_ref<const std::string&>())) return *d;
      fail(what, v, "a number");
    default:
      fail(what, v, "a number");
  }
}

std::int64_t bounded_int(const Json& v, std::string_view what, std::int64_t fallback, std::int64_t lo,
                         std::int64_t hi, std::optional<std::int64_t> at_least) {
  std::int64_t n = to_int(v, what);
  if (at_least && n < *at_least) n = *at_least;
  return (n < lo || n > hi) ? fallback : n;
}

double bounded_real(const Json& v, std::string_view what, double fallback, double limit) {
  const double d = to_real(v, what);
  return (std::isfinite(d) && std::fabs(d) <= limit) ? d : fallback;
}

double clamped_unit(const Json& v, std::string_view what) {
  const double d = to_real(v, what);
  const double upper = d < 1.0 ? d : 1.0;  // NaN compares false: 1.0 wins
  return upper > 0.0 ? upper : 0.0;
}

std::string choice(const Json& v, std::span<const char* const> allowed, std::string_view fallback) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (const char* a : allowed)
      if (s == a) return s;
  }
  return std::string(fallback);
}

std::string text_or(const Json& v, std::string_view fallback) {
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::string text_unless_blank(const Json& v, std::string_view fallback) {
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::string(fallback);
}

namespace {
thread_local WrongKindWatch* t_watch = nullptr;
}  // namespace

WrongKindWatch::WrongKindWatch() : outer_(t_watch) {
  t_watch = this;
}

WrongKindWatch::~WrongKindWatch() {
  t_watch = outer_;
}

void WrongKindWatch::check(const Json& v, Kind kind, std::string_view what) {
  if (!t_watch || t_watch->first_ || v.is_null()) return;
  bool fits = v.is_string();
  // A truth is written as one; a number reads as one too (0 and 1 of earlier files).
  if (kind == Kind::truth) fits = v.is_boolean() || v.is_number();
  // No choice holds a NUL.
  if (kind == Kind::choice) fits = fits && v.get_ref<const std::string&>().find('\0') == std::string::npos;
  if (!fits) t_watch->first_ = std::string(what);
}

std::string describe(const Json& v) {
  std::string s = text::json_dumps(v);
  constexpr std::size_t kMaxShown = 60;
  if (s.size() > kMaxShown) s = s.substr(0, kMaxShown) + "...";
  return s;
}

const Json* RecordView::find(std::string_view name) const {
  if (!object_.is_object()) return nullptr;
  const auto end = object_.end();
  if (next_ != end && next_.key() == name) return &*(next_++);
  for (auto it = object_.begin(); it != end; ++it) {
    if (it.key() == name) {
      next_ = std::next(it);
      return &*it;
    }
  }
  return nullptr;
}

Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

void append(Json& object, std::string key, Json value) {
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

namespace {

// The buffer of a writer that appends to a string.
constexpr std::size_t kStringPiece = 64 * 1024;
// The smallest buffer: room for a line break with its indent in steps of 16, and a number.
constexpr std::size_t kLeastPiece = 4096;

// Bytes outside printable ASCII, and the quote and backslash: a text holding any of them is escaped.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = c < 0x20 || c > 0x7E || c == '"' || c == '\\';
  return t;
}();

// A byte among the first min(n, 16) at `p` that must be escaped. All 16 bytes are read: the caller
// owns them, whatever n is.
inline bool escape_in_16(const char* p, std::size_t n) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed bytes: those at 0x80 and above are negative, so "below 0x20" takes them too.
  const __m128i bad =
      _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
  return (n >= 16 ? mask : mask & ((1u << n) - 1)) != 0;
#else
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i)
    if (kNeedsEscape[static_cast<unsigned char>(p[i])]) return true;
  return false;
#endif
}

bool plain_ascii(std::string_view s) {
  for (const char c : s)
    if (kNeedsEscape[static_cast<unsigned char>(c)]) return false;
  return true;
}

// The decimal text of `n` at `p` (room for 20 bytes); the small numbers of tiles and sizes without a
// general conversion.
inline char* put_integer(char* p, char* end, std::int64_t n) {
  if (n >= 0 && n < 10) {
    *p = static_cast<char>('0' + n);
    return p + 1;
  }
  if (n >= 10 && n < 100) {
    p[0] = static_cast<char>('0' + n / 10);
    p[1] = static_cast<char>('0' + n % 10);
    return p + 2;
  }
  return std::to_chars(p, end, n).ptr;
}

// Spaces in steps of 16: an indent is written a step at a time, running on into the room beyond it.
constexpr char kSpaces16[17] = "                ";

}  // namespace

JsonWriter::JsonWriter(std::string& out) : out_(&out), buffer_(kStringPiece) {
  pos_ = buffer_.data();
  end_ = pos_ + buffer_.size();
}

JsonWriter::JsonWriter(Sink sink, std::size_t piece_bytes)
    : sink_(std::move(sink)), buffer_(std::max(piece_bytes, kLeastPiece)) {
  pos_ = buffer_.data();
  end_ = pos_ + buffer_.size();
}

void JsonWriter::spill() {
  const std::string_view piece(buffer_.data(), static_cast<std::size_t>(pos_ - buffer_.data()));
  pos_ = buffer_.data();
  if (piece.empty()) return;
  if (out_)
    out_->append(piece);
  else
    sink_(piece);
}

void JsonWriter::finish() {
  spill();
}

void JsonWriter::put(std::string_view s) {
  if (s.size() <= static_cast<std::size_t>(end_ - pos_)) {
    std::memcpy(pos_, s.data(), s.size());
    pos_ += s.size();
    return;
  }
  // Longer than the room left: a full buffer at a time.
  while (!s.empty()) {
    room(1);
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(end_ - pos_));
    std::memcpy(pos_, s.data(), n);
    pos_ += n;
    s.remove_prefix(n);
  }
}

[[gnu::always_inline]] inline void JsonWriter::line_break(bool comma) {
  const std::size_t indent = 2 * counts_.size();
  if (indent + 2 + 16 > buffer_.size()) {
    // Deeper than the buffer is wide: a step at a time.
    put(comma ? ",\n" : "\n");
    for (std::size_t left = indent; left > 0; left -= std::min<std::size_t>(left, 16))
      put(std::string_view(kSpaces16, std::min<std::size_t>(left, 16)));
    return;
  }
  room(indent + 2 + 16);
  if (comma) *pos_++ = ',';
  *pos_++ = '\n';
  char* const stop = pos_ + indent;
  for (char* p = pos_; p < stop; p += 16)
    std::memcpy(p, kSpaces16, 16);
  pos_ = stop;
}

[[gnu::always_inline]] inline void JsonWriter::item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  line_break(counts_.back()++ > 0);
}

void JsonWriter::open(char bracket) {
  item();
  put(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0) line_break(false);
  put(bracket);
  if (counts_.empty()) spill();
}

[[gnu::always_inline]] inline void JsonWriter::string(std::string_view s) {
  // Printable ASCII without quote or backslash stands as it is; anything else goes through the
  // document writer's escaping. A text that fits the buffer is copied in first and looked at there.
  if (s.size() + 2 + 16 <= buffer_.size()) {
    room(s.size() + 2 + 16);
    char* const text = pos_ + 1;
    std::memcpy(text, s.data(), s.size());
    bool plain = true;
    for (std::size_t i = 0; plain && i < s.size(); i += 16)
      plain = !escape_in_16(text + i, s.size() - i);
    if (plain) {
      *pos_ = '"';
      text[s.size()] = '"';
      pos_ = text + s.size() + 1;
      return;
    }
  } else if (plain_ascii(s)) {
    put('"');
    put(s);
    put('"');
    return;
  }
  put(text::json_dumps(Json(std::string(s))));
}

void JsonWriter::key(std::string_view name) {
  item();
  string(name);
  room(2);
  *pos_++ = ':';
  *pos_++ = ' ';
  after_key_ = true;
}

void JsonWriter::value(std::int64_t n) {
  item();
  room(24);
  pos_ = put_integer(pos_, end_, n);
}

void JsonWriter::pair(std::int64_t a, std::int64_t b) {
  // Its own lines at one level deeper than the list's, and its closing bracket on a line at the
  // list's level, all in one stretch of the buffer.
  item();
  const std::size_t outer = 2 * counts_.size(), inner = outer + 2;
  const std::size_t most = 1 + 2 * (2 + inner + 16 + 20) + (1 + outer + 16) + 1;
  if (most > buffer_.size()) {
    begin_array();
    value(a);
    value(b);
    end_array();
    return;
  }
  room(most);
  auto indent = [&](std::size_t n) {
    char* const stop = pos_ + n;
    for (char* p = pos_; p < stop; p += 16)
      std::memcpy(p, kSpaces16, 16);
    pos_ = stop;
  };
  *pos_++ = '[';
  *pos_++ = '\n';
  indent(inner);
  pos_ = put_integer(pos_, end_, a);
  *pos_++ = ',';
  *pos_++ = '\n';
  indent(inner);
  pos_ = put_integer(pos_, end_, b);
  *pos_++ = '\n';
  indent(outer);
  *pos_++ = ']';
}

void JsonWriter::value(std::string_view s) {
  item();
  string(s);
}

void JsonWriter::value(bool b) {
  item();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::value(double d) {
  item();
  if (std::isnan(d))
    put("NaN");
  else if (std::isinf(d))
    put(d < 0 ? "-Infinity" : "Infinity");
  else
    put(text::float_repr(d));
}

void JsonWriter::value(const Json& scalar) {
  if (scalar.is_number_integer() && !scalar.is_number_unsigned()) return value(scalar.get<std::int64_t>());
  if (scalar.is_string()) return value(std::string_view(scalar.get_ref<const std::string&>()));
  if (scalar.is_boolean()) return value(scalar.get<bool>());
  if (scalar.is_number_float()) return value(scalar.get<double>());
  item();
  if (scalar.is_null())
    put("null");
  else
    put(text::json_dumps(scalar, text::JsonFormat::indented(2, true)));
}

const Json& record_list(const Json& v, std::string_view what) {
  static const Json kEmpty = Json::array();
  if (v.is_array()) return v;
  if ((v.is_object() && v.empty()) || (v.is_string() && v.get_ref<const std::string&>().empty()))
    return kEmpty;
  throw ModelError("\"" + std::string(what) + "\": " + describe(v) + " is not a list");
}

std::optional<double> finite_text(const std::string& text) {
  const auto v = text::parse_float(text::strip(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::int64_t int_text(const std::string& text, std::int64_t fallback, std::optional<std::int64_t> minimum) {
  const auto v = finite_text(text);
  // Beyond the integer range counts as no number.
  if (!v || std::fabs(*v) >= 9.2e18) return fallback;
  const auto i = static_cast<std::int64_t>(std::trunc(*v));
  return minimum ? std::max(*minimum, i) : i;
}

}  // namespace qorpixelmap::values
