/*
 * Reads numbers from text, and prints, rounds and divides them by Python's rules. The text readers
 * share a normalising step that trims blanks, maps digits of other scripts to ASCII and removes
 * underscores; the sign is then taken off and the rest checked strictly, and text that is no
 * number gives no value. Printing and rounding to a number of digits work on the decimal digits
 * from std::to_chars instead of scaled arithmetic. The division helpers correct C++ truncation
 * towards the floor.
 */
#include "text/numbers.h"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/strings.h"
#include "text/utf8.h"

namespace text {

namespace {

// Value 0..9 of a decimal digit of any script, or -1. The decimal digits of Unicode come
// in runs of ten that start at zero, so the distance from the run's start gives the value.
int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c < 0x80 || c > 0x10FFFF) return -1;
  if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_ND) return -1;
  char32_t start = c;
  while (start > 0 && utf8proc_category(static_cast<utf8proc_int32_t>(start - 1)) == UTF8PROC_CATEGORY_ND)
    --start;
  // U+0663 is 3 past its run's start at U+0660. The remainder is needed where runs adjoin, as with
  // the mathematical digits from U+1D7CE: U+1D7D9 is 11 past the start and has the value 1.
  return static_cast<int>((c - start) % 10);
}

// Trims the blanks, turns digits of other scripts into ASCII and drops single
// underscores between two digits. Any other non-ASCII character, or a misplaced
// underscore, makes the text unusable (no value).
std::optional<std::string> normalise_number_text(std::string_view s) {
  std::u32string u = to_u32(s);
  std::size_t b = 0, e = u.size();
  while (b < e && is_space(u[b]))
    ++b;
  while (e > b && is_space(u[e - 1]))
    --e;
  if (b == e) return std::nullopt;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    const char32_t c = u[i];
    if (c == '_') {
      // The end tests come first so that u[i - 1] and u[i + 1] stay within the trimmed text.
      // "1_000" passes, while "_1", "1_" and "1__0" are refused.
      if (i == b || i + 1 == e || digit_value(u[i - 1]) < 0 || digit_value(u[i + 1]) < 0) return std::nullopt;
      continue;
    }
    const int d = digit_value(c);
    if (d >= 0) {
      out.push_back(static_cast<char>('0' + d));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // Only `a` is folded, and only its ASCII letters, so `b` has to be given in lower case.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Removes a leading "+" or "-"; true for "-".
bool take_sign(std::string_view& t) {
  // Takes one sign at most. In "+-5" the "-5" remains, and the digit checks in the callers refuse
  // it.
  if (t.empty() || (t[0] != '+' && t[0] != '-')) return false;
  const bool negative = t[0] == '-';
  t.remove_prefix(1);
  return negative;
}

// Strict check of [digits][.digits][e[sign]digits] with at least one mantissa digit.
bool is_decimal_form(std::string_view t) {
  std::size_t i = 0, n = t.size(), mant = 0;
  while (i < n && is_digit(t[i]))
    ++i, ++mant;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i]))
      ++i, ++mant;
  }
  // Digits on either side of the point count, so "1." and ".5" pass while "." and "e5" do not.
  if (mant == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < n && is_digit(t[i]))
      ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == n;
}

// For a decimal text that the reader found out of range: true when it is too large
// (rather than too small). Decides from the position of the first significant digit.
bool is_overflow(std::string_view t) {
  long long pos = 0;  // decimal exponent of the first significant digit, relative
  bool seen_point = false, found = false;
  long long int_digits = 0, lead_frac_zeros = 0;
  std::size_t i = 0;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      seen_point = true;
      continue;
    }
    if (!found && t[i] != '0') found = true;
    if (!seen_point) {
      if (found) ++int_digits;
    } else if (!found) {
      ++lead_frac_zeros;
    }
  }
  long long exp = 0;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size(); ++i) {
      // Stops growing once it reaches 100000000, so a very long exponent cannot overflow. The
      // characters here are known to be digits because is_decimal_form ran first.
      if (exp < 100000000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // "12e400" gives 2 + 400 = 402, too large; "0.001e-400" gives -400 - 2 = -402, too small.
  // Comparing with zero is enough, as only texts already found out of range get here.
  pos = int_digits > 0 ? int_digits + exp : exp - lead_frac_zeros;
  return pos > 0;
}

}  // namespace

std::optional<double> parse_float(std::string_view s) {
  auto norm = normalise_number_text(s);
  if (!norm) return std::nullopt;
  std::string_view t = *norm;
  const bool negative = take_sign(t);
  double value;
  if (iequals(t, "inf") || iequals(t, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (iequals(t, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (!is_decimal_form(t)) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // from_chars leaves value unset in this case, so it is filled in here: infinity or zero, with
    // the sign applied at the return.
    if (ec == std::errc::result_out_of_range) {
      value = is_overflow(t) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != t.data() + t.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

namespace {

std::optional<long long> parse_whole(std::string_view s, bool saturate) {
  auto norm = normalise_number_text(s);
  if (!norm) return std::nullopt;
  std::string_view t = *norm;
  const bool negative = take_sign(t);
  if (t.empty()) return std::nullopt;
  // The negative side reaches one further: 9223372036854775808 against 9223372036854775807.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1ULL : LLONG_MAX;
  unsigned long long magnitude = 0;
  bool beyond = false;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Every digit is still read: a text that is no number past its 20th digit stays none.
    if (beyond || magnitude > (ULLONG_MAX - d) / 10) {
      beyond = true;
      continue;
    }
    // Cannot wrap, thanks to the test above. With magnitude 1844674407370955161 a digit 5 still
    // fits and gives ULLONG_MAX, while a digit 6 sets beyond.
    magnitude = magnitude * 10 + d;
  }
  if (beyond || magnitude > limit) {
    if (!saturate) return std::nullopt;
    magnitude = limit;
  }
  // The magnitude of LLONG_MIN has no positive long long, so it cannot be made by negation and is
  // returned by name.
  if (negative) return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

}  // namespace

std::optional<long long> parse_int(std::string_view s) {
  return parse_whole(s, false);
}

std::optional<long long> parse_int_saturated(std::string_view s) {
  return parse_whole(s, true);
}

std::optional<long long> trunc_to_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double t = std::trunc(x);
  // The lower bound is itself a valid result, the upper one is not. LLONG_MAX has no exact double,
  // hence the comparison with the next power of two.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<long long>(t);
}

double round_half_even(double x) {
  if (!std::isfinite(x)) return x;
  double r = std::round(x);  // halves away from zero
  // An exact half is rounded at half its size and doubled, which gives an even number: 2.5 becomes
  // 2 * round(1.25) = 2, and 3.5 becomes 2 * round(1.75) = 4.
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return std::copysign(r, x);
}

long long round_half_even_to_int(double x) {
  if (std::isnan(x)) return 0;
  const double r = round_half_even(x);
  // Infinities come through round_half_even unchanged and are clamped here like other values out
  // of range.
  if (r < -9223372036854775808.0) return LLONG_MIN;
  if (r >= 9223372036854775808.0) return LLONG_MAX;
  return static_cast<long long>(r);
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Beyond these bounds the result is x itself or a zero of x's sign.
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;
  if (ndigits >= 0) {
    // The fixed-point writer rounds the exact binary value correctly, ties to even.
    std::array<char, 400> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, ndigits);
    double v = 0.0;
    std::from_chars(buf.data(), r.ptr, v);
    return v;
  }
  // Rounding to tens, hundreds...: take the exact decimal expansion and round it by hand,
  // so that the fraction below the integer part still decides near-ties.
  std::array<char, 1500> buf;
  // A double has at most 1074 decimals, so 1080 show it exactly. The sign is left out here and put
  // back at the end.
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x), std::chars_format::fixed, 1080);
  std::string_view exact(buf.data(), r.ptr - buf.data());
  const std::size_t point = exact.find('.');
  std::string ip(exact.substr(0, point));
  std::string_view frac = exact.substr(point + 1);
  const std::size_t n = static_cast<std::size_t>(-ndigits);
  // Pads so that head keeps at least one digit and tail has exactly n: "7" with n = 2 becomes
  // "007", split into "0" and "07".
  if (ip.size() <= n) ip.insert(0, n + 1 - ip.size(), '0');
  std::string head = ip.substr(0, ip.size() - n);
  const std::string tail = ip.substr(ip.size() - n);
  bool up;
  if (tail[0] != '5') {
    up = tail[0] > '5';
  } else {
    bool rest_nonzero = tail.find_first_not_of('0', 1) != std::string::npos ||
                        frac.find_first_not_of('0') != std::string_view::npos;
    // An exact tie goes to the even head: 250 to hundreds stays 200, and 350 becomes 400. For
    // 250.5 the fraction breaks the tie and gives 300.
    up = rest_nonzero || ((head.back() - '0') % 2 == 1);
  }
  if (up) {
    std::size_t i = head.size();
    while (i > 0) {
      --i;
      // The carry runs left through nines: head "99" turns into "00" and then gains a leading 1,
      // giving "100".
      if (head[i] == '9') {
        head[i] = '0';
      } else {
        ++head[i];
        break;
      }
      if (i == 0) head.insert(0, 1, '1');
    }
  }
  std::string text = head + "e" + std::to_string(n);
  double v = 0.0;
  const auto pr = std::from_chars(text.data(), text.data() + text.size(), v);
  if (pr.ec == std::errc::result_out_of_range) v = std::numeric_limits<double>::infinity();
  return std::copysign(v, x);
}

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 64> buf;
  // Without a precision, to_chars gives the shortest digits that read back as the same double. The
  // rest of the function only lays them out again.
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view sci(buf.data(), r.ptr - buf.data());
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // Exponents from -4 to 15 are written out in full, so 0.0001 stays plain while 1e-05 and 1e+16
  // do not.
  if (exp >= -5 + 1 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else {
      // 1500.0 has the digits "15" and int_len 4, so two zeros and ".0" follow; 123.45 has "12345"
      // and int_len 3, so the point goes inside.
      const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
  return out;
}

std::string format_fixed(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  // Leaves room for a sign, up to 309 whole digits and the point besides the decimals.
  std::string buf(static_cast<std::size_t>(decimals) + 330, '\0');
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  return buf;
}

long long floor_div(long long a, long long b) {
  if (b == 0) return 0;
  if (a == LLONG_MIN && b == -1) return LLONG_MAX;  // the true quotient does not fit
  long long q = a / b;
  // Division truncates towards zero, so an inexact quotient with differing signs is one too high:
  // -7 / 2 gives -3 and becomes -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

long long py_mod(long long a, long long b) {
  if (b == 0) return 0;
  // The remainder by -1 is always 0, and LLONG_MIN % -1 would overflow.
  if (b == -1) return 0;
  long long m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

double floor_div(double a, double b) {
  if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
  double mod = std::fmod(a, b);
  // Taking the remainder off first avoids a quotient rounded up to the next whole number: 1.0 by
  // 0.1 gives 9, although 1.0 / 0.1 is 10.
  double div = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) div -= 1.0;
  }
  if (div != 0.0) {
    double fl = std::floor(div);
    // div should be whole apart from rounding error, so one just below a whole number is moved up
    // to it.
    if (div - fl > 0.5) fl += 1.0;
    return fl;
  }
  return std::copysign(0.0, a / b);
}

double py_mod(double a, double b) {
  if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
  double mod = std::fmod(a, b);
  if (mod != 0.0) {
    // Gives the remainder the divisor's sign: -7.5 by 2 leaves -1.5, which becomes 0.5. A zero
    // remainder takes that sign too.
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

}  // namespace text
