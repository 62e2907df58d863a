/*
 * Turns text, numbers, frame rates and colours into the strings that ffmpeg filter options and
 * error messages take. Text to be drawn passes through separate escaping layers, and the chain
 * splitter relies on the backslashes those layers leave in front of commas. Colours take two
 * routes: filter_color is strict and throws, while the colour-field functions fall back until some
 * colour results. Both routes share one name table and the same hex reader. No function keeps
 * state between calls; they share only constant tables.
 */
#include "qorgenerator/core/filter_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "qorgenerator/core/definitions.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

constexpr auto d = fmt_d;
constexpr auto f6 = fmt_f6;

std::string hex2(int v) {
  static const char* digits = "0123456789abcdef";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Message texts and numbers
// ---------------------------------------------------------------------------------------

std::string py_repr(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Text holding both kinds of quote stays in single quotes, and its single quotes are
  // backslash-escaped in the loop below.
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  // Reading bytes as unsigned keeps those from 0x80 up out of the control-character test, so UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x" + hex2(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string fmt_fixed(double x, int decimals) {
  return text::format_fixed(x, decimals);
}

std::string fmt_g(double x) {
  // NaN and infinity are handled first, so a NaN prints as plain "nan" whatever its sign bit.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  // Six significant digits with sign and exponent fit easily in 64 bytes. to_chars writes no
  // terminator, so the string is built from the end pointer.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

std::string _fps_str(double fps) {
  if (auto key = fps_key_from_value(fps)) {
    double exact = FPS_EXACT[*key];
    double whole = std::nearbyint(exact);
    if (std::fabs(exact - whole) < 1e-9) return d(static_cast<long long>(whole));
    // Tries the rate as a fraction over 1001. For 29.97003 the nearest whole number, 30, is too
    // far off, but 29.97003 * 1001 rounds to 30000, which gives "30000/1001". The check on the
    // next line rejects rates that are not such a fraction.
    long long num = text::round_half_even_to_int(exact * 1001.0);
    if (std::fabs(static_cast<double>(num) / 1001.0 - exact) < 1e-6) return d(num) + "/1001";
    return f6(exact);
  }
  return fmt_g(fps);
}

std::array<int, 3> _hex_to_rgb(std::optional<std::string_view> h) {
  std::string_view s = (h && !h->empty()) ? *h : std::string_view("#ffffff");
  while (!s.empty() && s.front() == '#')
    s.remove_prefix(1);
  const std::array<int, 3> white{255, 255, 255};
  if (s.size() != 6) return white;
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int j = 0; j < 2; ++j) {
      char c = s[static_cast<std::size_t>(i * 2 + j)];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        // One bad digit makes the whole result white; components already read are dropped.
        return white;
      }
      v = v * 16 + digit;
    }
    out[static_cast<std::size_t>(i)] = v;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Text in filter graphs
// ---------------------------------------------------------------------------------------

// A filter argument is read twice: the graph parser takes quoted stretches literally and
// drops the quotes, then the option parser takes backslash escapes. So inside the quotes
// we write the option parser's escapes (\\ \: \, and the blanks at either end, which it
// would otherwise trim), and a single quote as quote-close, an escaped quote for the graph
// parser ("\'" becomes "\'" for the option parser, which makes it a literal quote only
// after the graph level has turned "\'\'" into "\'"), quote-open.
std::string escape_option_text(std::string_view s, bool keep_trailing_blank) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ':':
        out += "\\:";
        break;
      case ',':
        out += "\\,";
        break;
      case '\'':
        // Appends five characters. The backslash is literal inside the quotes, the first quote
        // closes them, the escaped quote stands for itself, and the last quote reopens them. The
        // graph parser thus hands on \' and the option parser reduces that to a plain quote.
        out += "\\'\\''";
        break;
      default:
        // Only the outermost blank at each end needs a backslash, since trimming stops there. A
        // blank in first place is escaped even when keep_trailing_blank is set.
        if (is_whitespace(c) && (i == 0 || (i + 1 == s.size() && !keep_trailing_blank))) out += '\\';
        out += c;
    }
  }
  return out;
}

std::string _escape_drawtext(std::string_view s) {
  return escape_option_text(s, false);
}

// Must run before _escape_drawtext, because the option parser removes the outer layer first.
// "100%" becomes 100\% here and 100\\% after option escaping, so drawtext receives 100\% and draws
// the percent sign.
std::string escape_drawtext_expansion(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '%') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> _split_filter_chain(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Copies the backslash and the character after it together, so a,b\,c gives "a" and "b\,c". A
    // lone backslash at the very end is kept as an ordinary character. Quotes are not tracked: a
    // comma inside them cuts unless it is escaped.
    if (c == '\\' && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
    } else if (c == ',') {
      parts.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next part is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part is added even when empty, so empty input gives one empty part and a trailing
  // comma gives an empty last one.
  parts.push_back(std::move(cur));
  return parts;
}

namespace {

struct NamedColour {
  std::string_view name;
  std::string_view hex;  // as ffmpeg's colour table has it; empty for "transparent"
};
// Names must be lower case, because lookups compare them with lowered input. Hex values must be
// lower case too, since opaque_color_hex returns them as they stand.
constexpr std::array<NamedColour, 14> kColourNames{{{"white", "#ffffff"},
                                                    {"black", "#000000"},
                                                    {"red", "#ff0000"},
                                                    {"green", "#008000"},
                                                    {"blue", "#0000ff"},
                                                    {"yellow", "#ffff00"},
                                                    {"cyan", "#00ffff"},
                                                    {"magenta", "#ff00ff"},
                                                    {"gray", "#808080"},
                                                    {"grey", "#808080"},
                                                    {"orange", "#ffa500"},
                                                    {"purple", "#800080"},
                                                    {"pink", "#ffc0cb"},
                                                    {"transparent", ""}}};

std::string ascii_lower(std::string_view s) {
  std::string out;
  for (char c : s)
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True for empty text, so callers check the length as well.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<std::string> opaque_color_hex(std::string_view color) {
  if (!color.empty() && color[0] == '#') {
    const std::string digits = ascii_lower(color.substr(1));
    if (!all_hex(digits)) return std::nullopt;
    if (digits.size() == 6) return "#" + digits;
    // Doubles each digit: "#0Af" becomes "#00aaff".
    if (digits.size() == 3)
      return std::string{'#', digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    return std::nullopt;
  }
  const std::string lower = ascii_lower(color);
  for (const NamedColour& n : kColourNames)
    if (lower == n.name && !n.hex.empty()) return std::string(n.hex);
  return std::nullopt;
}

namespace {

// Names and "#rgb" are settled by opaque_color_hex; the second attempt adds forms such as "ff8800"
// and "##ff8800". Three digits without a "#" give nothing.
std::optional<std::string> field_colour(std::string_view text) {
  while (!text.empty() && is_whitespace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_whitespace(text.back()))
    text.remove_suffix(1);
  if (std::optional<std::string> hex = opaque_color_hex(text)) return hex;
  std::string_view digits = text;
  while (!digits.empty() && digits.front() == '#')
    digits.remove_prefix(1);
  if (digits.size() == 6 && all_hex(digits)) return "#" + ascii_lower(digits);
  return std::nullopt;
}

}  // namespace

std::string colour_field_hex(std::string_view text, std::string_view fallback) {
  if (std::optional<std::string> hex = field_colour(text)) return *hex;
  return field_colour(fallback).value_or("#ffffff");
}

std::array<int, 3> colour_field_rgb(std::string_view text, std::string_view fallback) {
  return _hex_to_rgb(colour_field_hex(text, fallback));
}

std::string filter_color(std::string_view color) {
  // Captures the full input, so the message quotes the opacity suffix too.
  auto fail = [&]() -> std::invalid_argument {
    return std::invalid_argument("invalid colour: " + py_repr(color));
  };
  std::string_view base = color;
  std::string alpha;
  if (auto at = color.find('@'); at != std::string_view::npos) {
    base = color.substr(0, at);
    auto a = text::parse_float(color.substr(at + 1));
    // Written as a negated range so that NaN, which fails both comparisons, is rejected as well.
    if (!a || !(*a >= 0.0 && *a <= 1.0)) throw fail();
    alpha = "@" + fmt_g(*a);
  }
  std::string out;
  // Exactly one "#" and six digits are accepted here; the short "#rgb" form throws.
  if (base.size() == 7 && base[0] == '#') {
    for (std::size_t i = 1; i < 7; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(base[i]))) throw fail();
    }
    auto rgb = _hex_to_rgb(base);
    // Seven characters and the terminator fill this exactly; each component is at most 255 and so
    // takes two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    out = buf;
  } else {
    std::string lower = ascii_lower(base);
    if (std::none_of(kColourNames.begin(), kColourNames.end(),
                     [&](const NamedColour& n) { return n.name == lower; }))
      throw fail();
    // ffmpeg's colour table spells it one way only.
    out = lower == "grey" ? "gray" : lower;
  }
  return out + alpha;
}

}  // namespace qorgenerator
