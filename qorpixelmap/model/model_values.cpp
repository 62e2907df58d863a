#include "qorpixelmap/model/model_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

void JsonWriter::item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  out_ += '\n';
  out_.append(2 * counts_.size(), ' ');
}

void JsonWriter::open(char bracket) {
  item();
  out_ += bracket;
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::string(std::string_view s) {
  // Printable ASCII without quote or backslash stands as it is; anything else goes through the
  // document writer's escaping.
  for (const char c : s) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      out_ += text::json_dumps(Json(std::string(s)));
      return;
    }
  }
  out_ += '"';
  out_ += s;
  out_ += '"';
}

void JsonWriter::key(std::string_view name) {
  item();
  string(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::value(std::int64_t n) {
  item();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void JsonWriter::value(std::string_view s) {
  item();
  string(s);
}

void JsonWriter::value(const Json& scalar) {
  if (scalar.is_number_integer() && !scalar.is_number_unsigned()) return value(scalar.get<std::int64_t>());
  if (scalar.is_string()) return value(std::string_view(scalar.get_ref<const std::string&>()));
  item();
  out_ += text::json_dumps(scalar, text::JsonFormat::indented(2, true));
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
