/*
 * Checks the reading, rounding and printing of numbers and floor division in two ways: against
 * tables of literal results, and against Python run on the same input texts. Comparisons with
 * Python are made on printed text, since repr() gives each finite double its own text, shows the
 * sign of zero and lets two NaNs agree. The tables of reals compare with ==, which does neither of
 * the last two, so zero signs and NaN get checks of their own.
 */
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "python_oracle.h"

namespace {

using text::parse_float;
using text::parse_int;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
  const char* text;
  std::optional<double> want;
};

TEST(ParseFloat, AcceptsTheNumberForms) {
  const FloatCase cases[] = {
      {"90", 90.0},
      {" 7 ", 7.0},
      {"12.5", 12.5},
      {"-3", -3.0},
      {"1e2", 100.0},
      {"1E-3", 0.001},
      {".5", 0.5},
      {"5.", 5.0},
      {"+.5", 0.5},
      {"-.5e1", -5.0},
      {"\t\n 12 \r", 12.0},
      {"1_000", 1000.0},
      {"1_000.000_5", 1000.0005},
      {"1e1_0", 1e10},
      {"007", 7.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.1", 0.1},
      {"\xC2\xA0"
       "3\xE2\x80\x83",
       3.0},                       // no-break space, em space
      {"\xD9\xA3.\xD9\xA5", 3.5},  // Arabic-Indic digits
      {"000000000000000000000000000001e-30", 1e-30},
  };
  for (const auto& c : cases) {
    auto got = parse_float(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, *c.want) << c.text;
  }
  // -0.0 == 0.0 holds, so the sign that a zero or an underflow such as "-1e-400" keeps has to be
  // asked for.
  EXPECT_TRUE(std::signbit(*parse_float("-0")));
  EXPECT_TRUE(std::signbit(*parse_float("-1e-400")));
  EXPECT_TRUE(std::isnan(*parse_float("nan")));
  EXPECT_TRUE(std::isnan(*parse_float("-NaN")));
  EXPECT_TRUE(std::isnan(*parse_float(" +nan ")));
}

TEST(ParseFloat, RefusesEverythingElse) {
  // Several of these would get past a reader built on strtod, which takes "0x10" and "nan(1)"
  // whole and stops after "inf" in "infin".
  const char* cases[] = {"",    " ",   "1e",    "1e+",  "e5",     ".",    "+",     "-",     "0x10",  "1,5",
                         "1 2", "1_",  "_1",    "1__0", "1_.5",   "1._5", "1_e5",  "infin", "nan1",  "in f",
                         "--1", "+-1", "1.2.3", "abc",  "nan(1)", "0b1",  "1e5.0", "\xFF",  "1\xFF", "١e"};
  for (const char* c : cases)
    EXPECT_FALSE(parse_float(c).has_value()) << c;
  EXPECT_FALSE(parse_float(std::string_view("1\0", 2)).has_value());
}

TEST(ParseFloat, AgreesWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  // Some entries sit at the edge of the smallest double, 5e-324: "2.5e-324" is just over half of
  // it and rounds up to it, while "1e-330" goes to 0.0. "1 _0" fails because its underscore
  // follows a blank, not a digit.
  std::vector<std::string> inputs = {"1e2",
                                     "+.5",
                                     " 12 ",
                                     "1_000",
                                     "0x10",
                                     "",
                                     " ",
                                     "1e",
                                     "infinity",
                                     "-nan",
                                     "5.",
                                     "1e400",
                                     "2.5e-324",
                                     "1e-330",
                                     "123456789012345678901234567890",
                                     "0.1e-5",
                                     "9.999999999999999e22",
                                     "4.9406564584124654e-324",
                                     "١٢",
                                     "1 _0"};
  auto want =
      text_test::run_python("try:\n    r = repr(float(s))\nexcept Exception:\n    r = 'error'", inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto got = parse_float(inputs[i]);
    EXPECT_EQ(got ? text::float_repr(*got) : "error", want[i]) << "'" << inputs[i] << "'";
  }
}

TEST(ParseInt, Table) {
  // The limits are not symmetric: -9223372036854775808 is read, but the same digits without the
  // sign are one too many. The lowest value comes from numeric_limits because C++ has no negative
  // literals, and the digits alone do not fit long long.
  const struct {
    const char* text;
    std::optional<long long> want;
  } cases[] = {
      {" 12 ", 12},
      {"-3", -3},
      {"+7", 7},
      {"1_000", 1000},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"0x10", std::nullopt},
      {"1_", std::nullopt},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"- 1", std::nullopt},
      {"abc", std::nullopt},
      {"inf", std::nullopt},
      {"\xD9\xA3", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_int(c.text), c.want) << "'" << c.text << "'";
}

// Counts that are clamped afterwards: any whole number Python's int() reads, held to the range of long
// long; whatever int() refuses gives none.
TEST(ParseIntSaturated, AgreesWithPythonsIntHeldToLongLong) {
  // A number that is too large must not hide a bad ending: "99999999999999999999x" is out of range
  // before its x is reached and still gives no value. The run of fullwidth nines, three bytes
  // each, checks that digits of other scripts saturate too.
  const std::vector<std::string> inputs = {
      "99999999999999999999", "-99999999999999999999", "9223372036854775808", "-9223372036854775809",
      "18446744073709551616", " +1_000_000_000_000_000_000_000 ", "123456789012345678901234567890",
      "\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99"
      "\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99"
      "\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99\xef\xbc\x99",
      "12", "-3", "0", "99999999999999999999x", "99999999999999999999.0", "9__9", "99999999999999999999_",
      "", "1e30"};
  const std::vector<std::string> want = text_test::run_python(
      "try:\n    r = str(max(min(int(s), 2**63 - 1), -2**63))\nexcept Exception:\n    r = 'error'", inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::optional<long long> got = text::parse_int_saturated(inputs[i]);
    EXPECT_EQ(got ? std::to_string(*got) : "error", want[i]) << "'" << inputs[i] << "'";
  }
}

TEST(TruncToInt, Table) {
  EXPECT_EQ(text::trunc_to_int(2.9), 2);
  EXPECT_EQ(text::trunc_to_int(-2.9), -2);
  EXPECT_EQ(text::trunc_to_int(-0.5), 0);
  EXPECT_EQ(text::trunc_to_int(std::nan("")), std::nullopt);
  EXPECT_EQ(text::trunc_to_int(kInf), std::nullopt);
  EXPECT_EQ(text::trunc_to_int(1e19), std::nullopt);
  EXPECT_EQ(text::trunc_to_int(-9223372036854775808.0), std::numeric_limits<long long>::min());
}

TEST(RoundHalfEven, WholeNumbers) {
  // 0.49999999999999994 and 4503599627370497.0 catch rounding done by adding 0.5 and taking the
  // floor: the first sum rounds to 1.0, and the second, 2^52 + 1.5, falls between two doubles and
  // goes to the even 4503599627370498.
  const struct {
    double x, want;
  } cases[] = {{0.5, 0.0},   {1.5, 2.0},   {2.5, 2.0},     {3.5, 4.0},
               {-0.5, -0.0}, {-1.5, -2.0}, {-2.5, -2.0},   {0.49999999999999994, 0.0},
               {2.6, 3.0},   {-2.6, -3.0}, {1e300, 1e300}, {4503599627370497.0, 4503599627370497.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::round_half_even(c.x), c.want) << c.x;
    EXPECT_EQ(std::signbit(text::round_half_even(c.x)), std::signbit(c.want)) << c.x;
  }
  EXPECT_EQ(text::round_half_even_to_int(2.5), 2);
  EXPECT_EQ(text::round_half_even_to_int(-3.5), -4);
  EXPECT_EQ(text::round_half_even_to_int(std::nan("")), 0);
  EXPECT_EQ(text::round_half_even_to_int(1e30), std::numeric_limits<long long>::max());
  EXPECT_EQ(text::round_half_even_to_int(-1e30), std::numeric_limits<long long>::min());
  EXPECT_TRUE(std::isinf(text::round_half_even(kInf)));
}

TEST(RoundHalfEven, Digits) {
  // 0.125 and 0.375 are exact doubles and so true ties, going to the even digits 0.12 and 0.38,
  // while 1.005 is stored slightly low and gives 1.0. With negative counts, 1250 is 12.5 hundreds
  // and goes to 12, 1350 is 13.5 and goes to 14, and 1250.4 is past the tie and gives 1300.
  const struct {
    double x;
    int n;
    double want;
  } cases[] = {{2.675, 2, 2.67},      {0.125, 2, 0.12},        {0.375, 2, 0.38},   {1.005, 2, 1.0},
               {-2.675, 2, -2.67},    {1234.5, -1, 1230},      {1250.0, -2, 1200}, {1350.0, -2, 1400},
               {1250.4, -2, 1300},    {-1250.0, -2, -1200},    {49.0, -2, 0.0},    {50.0, -2, 0.0},
               {51.0, -2, 100.0},     {999.0, -3, 1000.0},     {0.5, 0, 0.0},      {1.5, 0, 2.0},
               {1e-320, 400, 1e-320}, {123.456, 500, 123.456}, {5e15, -16, 0.0},   {5.0000001e15, -16, 1e16}};
  for (const auto& c : cases)
    EXPECT_EQ(text::round_half_even(c.x, c.n), c.want) << c.x << " " << c.n;
  EXPECT_TRUE(std::signbit(text::round_half_even(-0.001, 2)));
  EXPECT_TRUE(std::signbit(text::round_half_even(-1.0, -400)));
  // Counted in units of 1e308 this value rounds to 2, and 2e308 is beyond the largest double.
  EXPECT_TRUE(std::isinf(text::round_half_even(1.7976931348623157e308, -308)));
  EXPECT_TRUE(std::isnan(text::round_half_even(std::nan(""), 2)));
}

TEST(FloatRepr, Table) {
  // The layout changes at both ends of a range: 0.0001 is written out but 1e-05 is not, and
  // 9999999999999998.0 is the last double before 1e+16.
  const struct {
    double x;
    const char* want;
  } cases[] = {{1.0, "1.0"},
               {0.1, "0.1"},
               {1e16, "1e+16"},
               {1e-05, "1e-05"},
               {0.0001, "0.0001"},
               {1.5e-07, "1.5e-07"},
               {-0.0, "-0.0"},
               {0.0, "0.0"},
               {kInf, "inf"},
               {-kInf, "-inf"},
               {123.456, "123.456"},
               {1e15, "1000000000000000.0"},
               {9999999999999998.0, "9999999999999998.0"},
               {1.7976931348623157e308, "1.7976931348623157e+308"},
               {5e-324, "5e-324"},
               {1e100, "1e+100"},
               {-2.5, "-2.5"},
               {1e22, "1e+22"},
               {0.30000000000000004, "0.30000000000000004"},
               {12345678.9, "12345678.9"}};
  for (const auto& c : cases)
    EXPECT_EQ(text::float_repr(c.x), c.want);
  EXPECT_EQ(text::float_repr(std::nan("")), "nan");
  EXPECT_EQ(text::float_repr(-std::nan("")), "nan");
}

TEST(FormatFixed, Table) {
  // The sign survives rounding to zero, so -0.001 gives -0.00. The -3 places asked for 0.5 count
  // as 0, where the tie goes to the even 0.
  const struct {
    double x;
    int n;
    const char* want;
  } cases[] = {
      {2.5, 0, "2"},      {3.5, 0, "4"},        {0.125, 2, "0.12"}, {2.675, 2, "2.67"},
      {-0.0, 2, "-0.00"}, {-0.001, 2, "-0.00"}, {1.0, 3, "1.000"},  {1e20, 1, "100000000000000000000.0"},
      {kInf, 2, "inf"},   {-kInf, 0, "-inf"},   {0.5, -3, "0"},     {1.23456789, 6, "1.234568"}};
  for (const auto& c : cases)
    EXPECT_EQ(text::format_fixed(c.x, c.n), c.want) << c.x << " " << c.n;
  EXPECT_EQ(text::format_fixed(-std::nan(""), 2), "nan");
}

// Random doubles of every magnitude, passed to Python as exact hexadecimal text.
TEST(FloatText, AgreesWithPythonOnRandomDoubles) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937_64 rng(12345);
  std::vector<double> values = {0.5,    1.5, 2.5,  -0.5,   2.675, 1e16, 1e-7,
                                5e-324, 0.1, -0.0, 1234.5, 1e22,  1e23};
  std::uniform_int_distribution<int> small(-2000, 2000);
  // Each pass adds two or three values, so the list can end a little over 400; the later loops go
  // by its real size.
  while (values.size() < 400) {
    // Random bits spread the values over all exponents, where a uniform real range would give
    // almost only large ones. memcpy is a defined way to read the bits as a double, and patterns
    // for infinity or NaN are dropped.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    // Multiples of 0.125 bring true ties, 0.5 at 0 places and 0.125 at 2; those of 0.001 can fall
    // just beside one, as 1.005 does.
    values.push_back(small(rng) / 8.0);  // exact halves and eighths
    values.push_back(small(rng) * 0.001);
  }
  std::vector<std::string> inputs;
  for (double d : values) {
    char buf[64];
    // Hexadecimal text is exact and does not rely on float_repr, which is under test. to_chars
    // writes neither 0x nor a final NUL, so the string is cut at r.ptr; float.fromhex does without
    // the prefix.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::hex);
    inputs.emplace_back(buf, r.ptr);
  }
  // Python's round(x, n) raises OverflowError where round_half_even gives an infinity, so rnd
  // turns that into the text of the matching infinity.
  auto want = text_test::run_python(
      "x = float.fromhex(s)\n"
      "def rnd(n):\n"
      "    try:\n"
      "        return repr(round(x, n))\n"
      "    except OverflowError:\n"
      "        return 'inf' if x > 0 else '-inf'\n"
      "r = ' '.join([repr(x), f'{x:.0f}', f'{x:.3f}', rnd(0), rnd(2), rnd(-1), rnd(-3), "
      "repr(float(round(x)))])",
      inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    // Eight fields in the order of the Python list. The last one adds 0.0 because round(x) without
    // a count gives an int there, which has no negative zero: -0.5 rounds to -0.0 here, and adding
    // 0.0 makes it the 0.0 that Python prints.
    const std::string got = text::float_repr(x) + " " + text::format_fixed(x, 0) + " " +
                            text::format_fixed(x, 3) + " " + text::float_repr(text::round_half_even(x, 0)) +
                            " " + text::float_repr(text::round_half_even(x, 2)) + " " +
                            text::float_repr(text::round_half_even(x, -1)) + " " +
                            text::float_repr(text::round_half_even(x, -3)) + " " +
                            text::float_repr(text::round_half_even(x) + 0.0);
    EXPECT_EQ(got, want[i]) << inputs[i];
  }
}

TEST(FloorDivMod, Integers) {
  // For a nonzero divisor q * b + m gives back a: -1 by 25 is -1 * 25 + 24, where plain C++
  // division would give 0 and -1.
  const struct {
    long long a, b, q, m;
  } cases[] = {{-1, 25, -1, 24}, {-1, 24, -1, 23}, {7, 2, 3, 1},  {-7, 2, -4, 1},  {7, -2, -4, -1},
               {-7, -2, 3, -1},  {0, 5, 0, 0},     {10, 5, 2, 0}, {-10, 5, -2, 0}, {5, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::floor_div(c.a, c.b), c.q) << c.a << " // " << c.b;
    EXPECT_EQ(text::py_mod(c.a, c.b), c.m) << c.a << " % " << c.b;
  }
  // The plain % is undefined for this pair, because the quotient 2^63 does not fit long long, yet
  // the remainder has to be 0.
  EXPECT_EQ(text::py_mod(std::numeric_limits<long long>::min(), -1LL), 0);
}

TEST(FloorDivMod, RealsAgreeWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  const double vals[] = {-1.0, 25.0, 7.5, -7.5, 2.0, -2.0, 0.0, -0.0, 0.1, 1e300, -3.25, kInf};
  std::vector<std::string> inputs;
  std::vector<std::pair<double, double>> pairs;
  for (double a : vals)
    for (double b : vals) {
      // Python raises ZeroDivisionError for these, so they are left out of the comparison; the
      // test also catches -0.0, which equals 0.0. The NaN results for a zero divisor are checked
      // at the end.
      if (b == 0.0) continue;
      pairs.emplace_back(a, b);
      inputs.push_back(text::float_repr(a) + " " + text::float_repr(b));
    }
  auto want =
      text_test::run_python("a, b = map(float, s.split())\nr = repr(a // b) + ' ' + repr(a % b)", inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [a, b] = pairs[i];
    // Infinite divisors are compared too: -1.0 by inf gives "-1.0 inf", since the remainder takes
    // the divisor's sign.
    EXPECT_EQ(text::float_repr(text::floor_div(a, b)) + " " + text::float_repr(text::py_mod(a, b)), want[i])
        << inputs[i];
  }
  EXPECT_TRUE(std::isnan(text::floor_div(1.0, 0.0)));
  EXPECT_TRUE(std::isnan(text::py_mod(1.0, 0.0)));
}

}  // namespace
