/*
 * Turns an ordered JSON value into text and reads such text back. Writing is a recursion that
 * appends to one output string, with small helpers for strings, reals and line breaks. Reading
 * first checks for valid UTF-8, then runs a recursive-descent parser whose routines share one
 * position, starting at their first byte and leaving it just after what they read. A failed parse
 * travels as a thrown struct with a byte position, which the common entry turns into a line and
 * column message.
 */
#include "text/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/numbers.h"
#include "text/utf8.h"

namespace text {

namespace {

// ---------------------------------------------------------------------------------------
// Writer

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// True when `c` has a short escape; the escape goes to `out`.
bool append_short_escape(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    default:
      return false;
  }
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  if (ensure_ascii) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      const char32_t c = next_code_point(s, pos);
      if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
        out += static_cast<char>(c);
      } else if (append_short_escape(out, c)) {
      } else if (c < 0x10000) {
        append_u_escape(out, c);
      } else {
        // Splits the code point into a surrogate pair. For U+1F600, v is 0xF600; its upper bits,
        // 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        const char32_t v = c - 0x10000;
        append_u_escape(out, 0xD800 | (v >> 10));
        append_u_escape(out, 0xDC00 | (v & 0x3FF));
      }
    }
  } else {
    // Bytes at or above 0x80 go out unchanged, valid or not.
    for (char ch : s) {
      // Where char is signed, a byte of 0x80 or more is negative and would pass the test for
      // control characters below; the cast keeps UTF-8 bytes out of it.
      const auto c = static_cast<unsigned char>(ch);
      if (append_short_escape(out, c)) continue;
      if (c < 0x20)
        append_u_escape(out, c);
      else
        out += ch;
    }
  }
  out += '"';
}

void write_float(std::string& out, double d) {
  // Handled here because float_repr spells these values "nan" and "inf", which the reader below
  // refuses.
  if (std::isnan(d))
    out += "NaN";
  else if (std::isinf(d))
    out += d < 0 ? "-Infinity" : "Infinity";
  else
    out += float_repr(d);
}

// Needs f.indent to be zero or more, as a negative one would become a huge count in the cast;
// write_value tests that first.
void newline(std::string& out, const JsonFormat& f, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(f.indent) * static_cast<std::size_t>(level), ' ');
}

// Recurses for members, so the stack grows with the nesting of the value. The level counts the
// containers around v; the caller has already placed the line break and blanks before it.
void write_value(std::string& out, const nlohmann::ordered_json& v, const JsonFormat& f, int level) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float:
      write_float(out, v.get<double>());
      return;
    case T::string:
      write_string(out, v.get_ref<const std::string&>(), f.ensure_ascii);
      return;
    case T::binary: {
      // No such value in the files; written as the list of its bytes.
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (auto b : v.get_binary())
        list.push_back(static_cast<int>(b));
      write_value(out, list, f, level);
      return;
    }
    case T::array:
    case T::object:
      break;
  }
  const bool is_object = v.is_object();
  // Has to come before the first newline call, otherwise an indented empty list would be spread
  // over two lines.
  if (v.empty()) {
    out += is_object ? "{}" : "[]";
    return;
  }
  out += is_object ? '{' : '[';
  const bool indented = f.indent >= 0;
  if (indented) newline(out, f, level + 1);
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) {
      out += f.item_separator;
      if (indented) newline(out, f, level + 1);
    }
    first = false;
    if (is_object) {
      write_string(out, it.key(), f.ensure_ascii);
      out += f.key_separator;
    }
    write_value(out, *it, f, level + 1);
  }
  if (indented) newline(out, f, level);
  out += is_object ? '}' : ']';
}

// ---------------------------------------------------------------------------------------
// Reader

constexpr int kMaxDepth = 1000;

// Not a std::exception, so loads has a separate handler for it. The message is a string literal
// and outlives the throw; pos is a byte offset that describe converts to characters.
struct Failure {
  const char* message;
  std::size_t pos;
};

class Parser {
 public:
  Parser(std::string_view s, bool escaped_bytes) : s_(s), escaped_bytes_(escaped_bytes) {}

  nlohmann::ordered_json parse_document() {
    skip_ws();
    nlohmann::ordered_json v = parse_value(pos_, 0);
    skip_ws();
    if (pos_ != s_.size()) throw Failure{"Extra data", pos_};
    return v;
  }

 private:
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool starts_with(std::size_t at, std::string_view word) const { return s_.substr(at, word.size()) == word; }

  // Moves pos_ to `at` and chooses by the first byte. The byte behind a literal is left to the
  // caller: "nullx" reads as null, and the x then fails where a separator, a closing bracket or
  // the end is expected.
  nlohmann::ordered_json parse_value(std::size_t at, int depth) {
    pos_ = at;
    if (pos_ >= s_.size()) throw Failure{"Expecting value", pos_};
    const char c = s_[pos_];
    switch (c) {
      case '"':
        return parse_string();
      case '{':
        return parse_container(true, depth + 1);
      case '[':
        return parse_container(false, depth + 1);
      case 'n':
        if (starts_with(pos_, "null")) return pos_ += 4, nullptr;
        break;
      case 't':
        if (starts_with(pos_, "true")) return pos_ += 4, true;
        break;
      case 'f':
        if (starts_with(pos_, "false")) return pos_ += 5, false;
        break;
      case 'N':
        if (starts_with(pos_, "NaN")) return pos_ += 3, std::numeric_limits<double>::quiet_NaN();
        break;
      case 'I':
        if (starts_with(pos_, "Infinity")) return pos_ += 8, std::numeric_limits<double>::infinity();
        break;
      case '-':
        // Any other minus falls out of the switch to the number test below, as the digits do.
        if (starts_with(pos_, "-Infinity")) return pos_ += 9, -std::numeric_limits<double>::infinity();
        break;
      default:
        break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto n = parse_number()) return *n;
    }
    throw Failure{"Expecting value", at};
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?; a point or exponent that is not
  // followed by digits is not part of the number.
  std::optional<nlohmann::ordered_json> parse_number() {
    // Works on the local index i and sets pos_ only once a number is certain. A leading zero ends
    // the whole part at once, so "01" reads as 0 and the 1 is refused by the caller.
    const std::size_t start = pos_;
    std::size_t i = pos_;
    if (s_[i] == '-') ++i;
    if (i >= s_.size() || !digit(s_[i])) return std::nullopt;
    if (s_[i] == '0') {
      ++i;
    } else {
      while (i < s_.size() && digit(s_[i]))
        ++i;
    }
    bool is_real = false;
    if (i + 1 < s_.size() && s_[i] == '.' && digit(s_[i + 1])) {
      is_real = true;
      i += 2;
      while (i < s_.size() && digit(s_[i]))
        ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      // j looks ahead past the exponent mark and its sign, and i follows only when a digit is
      // there: "2e+" gives the integer 2 with "e+" left unread.
      std::size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && digit(s_[j])) {
        while (j < s_.size() && digit(s_[j]))
          ++j;
        is_real = true;
        i = j;
      }
    }
    pos_ = i;
    const std::string_view num = s_.substr(start, i - start);
    if (!is_real) {
      // Signed is tried first, then unsigned: 9223372036854775807 fits the former,
      // 9223372036854775808 only the latter. A negative number below the signed range fails both,
      // since from_chars takes no minus for an unsigned type, and becomes a real.
      std::int64_t iv;
      auto r = std::from_chars(num.data(), num.data() + num.size(), iv);
      if (r.ec == std::errc()) return nlohmann::ordered_json(iv);
      std::uint64_t uv;
      r = std::from_chars(num.data(), num.data() + num.size(), uv);
      if (r.ec == std::errc()) return nlohmann::ordered_json(uv);
    }
    // Reals, and whole numbers too large for 64 bits.
    return nlohmann::ordered_json(parse_float(num).value_or(0.0));
  }

  unsigned read_hex4(std::size_t at) const {
    // The closing quote must still follow, so four digits that end the text are refused.
    if (at + 4 >= s_.size()) throw Failure{"Invalid \\uXXXX escape", at - 1};
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s_[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        throw Failure{"Invalid \\uXXXX escape", at - 1};
    }
    return v;
  }

  // Starts with pos_ on the opening quote and leaves it just past the closing one. Bytes are
  // copied singly, which keeps multi-byte characters whole because loads has already checked the
  // UTF-8.
  std::string parse_string() {
    const std::size_t begin = pos_;  // the opening quote
    std::size_t i = pos_ + 1;
    std::string out;
    while (true) {
      if (i >= s_.size()) throw Failure{"Unterminated string starting at", begin};
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') break;
      if (c < 0x20) throw Failure{"Invalid control character at", i};
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      if (i + 1 >= s_.size()) throw Failure{"Unterminated string starting at", begin};
      const char e = s_[i + 1];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // i + 2 skips the backslash and the u; afterwards i stands behind the whole six-byte
          // escape. The continue statements in this case go to the outer loop and so pass over the
          // i += 2 meant for two-byte escapes.
          char32_t cp = read_hex4(i + 2);
          i += 6;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s_.size() && s_[i] == '\\' && s_[i + 1] == 'u') {
            const unsigned low = read_hex4(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          // A lone low surrogate of 0xDC80 to 0xDCFF is how the writer gives an undecodable byte;
          // where the caller asks for it, it becomes that byte again.
          if (escaped_bytes_ && cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp - 0xDC00);
            continue;
          }
          // A surrogate left alone has no UTF-8 form.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          append_utf8(out, cp);
          continue;
        }
        default:
          throw Failure{"Invalid \\escape", i};
      }
      i += 2;
    }
    pos_ = i + 1;
    return out;
  }

  // Objects and arrays: members separated by commas up to the closing bracket.
  nlohmann::ordered_json parse_container(bool is_object, int depth) {
    // The outermost container arrives with depth 1, so 1000 nested brackets are accepted and the
    // next one throws. This bounds the recursion between here and parse_value.
    if (depth > kMaxDepth) throw Failure{"Too deeply nested", pos_};
    nlohmann::ordered_json out =
        is_object ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
    const char close = is_object ? '}' : ']';
    // An object's members are gathered here and moved into it at the end: the object's own member
    // vector holds constant keys, so growing it would copy every member (deep) instead of moving it.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
    // A duplicate key keeps its first place and takes the last value. Large objects (per-tile maps
    // of many thousand members) look keys up through an index instead of a linear search.
    constexpr std::size_t kIndexFrom = 64;
    std::unordered_map<std::string, std::size_t> index;
    auto finish = [&] {
      if (!is_object) return;
      auto& object = static_cast<nlohmann::ordered_json::object_t::Container&>(
          out.get_ref<nlohmann::ordered_json::object_t&>());
      // Members go straight into the vector beneath the ordered map, without the map's own search
      // for an equal key. That relies on the loop below having left no duplicates in members.
      object.reserve(members.size());
      for (auto& [key, value] : members)
        object.emplace_back(std::move(key), std::move(value));
    };
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == close) {
      ++pos_;
      return out;
    }
    while (true) {
      if (is_object) {
        if (pos_ >= s_.size() || s_[pos_] != '"')
          throw Failure{"Expecting property name enclosed in double quotes", pos_};
        std::string key = parse_string();
        skip_ws();
        if (pos_ >= s_.size() || s_[pos_] != ':') throw Failure{"Expecting ':' delimiter", pos_};
        ++pos_;
        skip_ws();
        auto value = parse_value(pos_, depth);
        // A value of members.size() means that the key is new, both here and after the index
        // lookup.
        std::size_t at = members.size();
        if (members.size() < kIndexFrom) {
          for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].first == key) at = i;
        } else {
          if (index.empty())
            for (std::size_t i = 0; i < members.size(); ++i)
              index.emplace(members[i].first, i);
          // Finds the earlier position of the key, or records members.size(), where the new member
          // is about to go. Positions stay valid because members are neither removed nor
          // reordered. The key is copied into the index since it may be moved from below.
          at = index.emplace(key, members.size()).first->second;
        }
        if (at < members.size())
          members[at].second = std::move(value);
        else
          members.emplace_back(std::move(key), std::move(value));
      } else {
        out.push_back(parse_value(pos_, depth));
      }
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        finish();
        return out;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') throw Failure{"Expecting ',' delimiter", pos_};
      // After a comma the loop demands another member, so "[1,]" fails with "Expecting value".
      ++pos_;
      skip_ws();
    }
  }

  std::string_view s_;
  bool escaped_bytes_ = false;
  std::size_t pos_ = 0;
};

// "<message>: line L column C (char P)", counted in characters as Python counts them.
std::string describe(std::string_view s, const Failure& f) {
  std::size_t chars = 0, line = 1, col_start = 0, pos = 0;
  while (pos < f.pos && pos < s.size()) {
    const char32_t c = next_code_point(s, pos);
    ++chars;
    if (c == '\n') {
      ++line;
      col_start = chars;
    }
  }
  return std::string(f.message) + ": line " + std::to_string(line) + " column " +
         std::to_string(chars - col_start + 1) + " (char " + std::to_string(chars) + ")";
}

}  // namespace

std::string json_dumps(const nlohmann::ordered_json& v, const JsonFormat& format) {
  std::string out;
  write_value(out, v, format, 0);
  return out;
}

namespace {

std::optional<nlohmann::ordered_json> loads(std::string_view s, std::string* error, bool escaped_bytes) {
  try {
    // Comes before the parser because parse_string copies bytes of 0x80 and above without looking
    // at them.
    if (!is_valid_utf8(s)) {
      if (error) *error = "The text is not valid UTF-8";
      return std::nullopt;
    }
    // A byte-order mark is valid UTF-8 and passes the check above, so it needs its own test.
    if (s.substr(0, 3) == "\xEF\xBB\xBF") throw Failure{"Unexpected UTF-8 BOM (decode using utf-8-sig)", 0};
    Parser parser(s, escaped_bytes);
    return parser.parse_document();
  } catch (const Failure& f) {
    if (error) *error = describe(s, f);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::ordered_json> json_loads(std::string_view s, std::string* error) {
  return loads(s, error, false);
}

std::optional<nlohmann::ordered_json> json_loads_bytes(std::string_view s, std::string* error) {
  return loads(s, error, true);
}

}  // namespace text
