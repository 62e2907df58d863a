#pragma once
// Number texts and arithmetic with the rules the stored files and entry fields follow
// (those of Python's float(), int(), round(), repr() and // and %). Everything here is
// locale-independent and never throws.

#include <optional>
#include <string>
#include <string_view>

namespace text {

// A real number text: blanks around it allowed (Unicode white space too), an optional
// sign, digits with an optional fraction after a point ("12", "12.5", "12.", ".5"), an
// optional exponent ("1e2", "1E-3"); or "inf", "infinity", "nan" in any letter case with
// an optional sign. A single underscore may stand between two digits ("1_000"), and
// decimal digits of other scripts count as digits. A value beyond the range of a double
// gives +-infinity ("1e400"). Anything else ("", " ", "1e", "0x10", "1,5", "1 2") gives
// no value.
std::optional<double> parse_float(std::string_view s);

// A whole number text: blanks around it, an optional sign, decimal digits with single
// underscores between digits (" 12 ", "-3", "1_000"). No point, exponent or base prefix.
// A number outside the range of long long gives no value.
std::optional<long long> parse_int(std::string_view s);
// The same grammar, for a count that is clamped afterwards: a whole number beyond the range of long
// long gives the end of the range it lies beyond, so that it clamps as a large number does.
std::optional<long long> parse_int_saturated(std::string_view s);

// Integer part of `x` (towards zero), as int(x) of a real; no value for NaN, infinities
// and values outside the range of long long.
std::optional<long long> trunc_to_int(double x);

// Round to the nearest whole number, halves to the even neighbour: 0.5 -> 0.0, 1.5 -> 2.0,
// 2.5 -> 2.0, -0.5 -> -0.0. NaN and infinities come back unchanged.
double round_half_even(double x);

// The same as a whole number. NaN gives 0; values beyond long long saturate.
long long round_half_even_to_int(double x);

// Round to `ndigits` decimal places (negative: tens, hundreds...), correctly rounded on
// the exact decimal value of the double, halves to even: round(2.675, 2) is 2.67 because
// the double stored for 2.675 lies below it. NaN and infinities come back unchanged; a
// result beyond the range of a double gives +-infinity.
double round_half_even(double x, int ndigits);

// The shortest text that reads back as the same double, laid out as Python's repr():
// "1.0", "0.1", "1e+16", "1e-05", "1.5e-07", "123.456", "inf", "-inf", "nan", "-0.0".
std::string float_repr(double x);

// Fixed-point text with `decimals` places (as "%.{decimals}f" without locale), correctly
// rounded: format_fixed(2.5, 0) == "2", format_fixed(-0.0, 2) == "-0.00", "inf", "nan".
// A negative `decimals` counts as 0.
std::string format_fixed(double x, int decimals);

// Floor division and the matching remainder, whose sign follows the divisor:
// floor_div(-1, 25) == -1, py_mod(-1, 25) == 24. A zero divisor gives 0 for integers.
long long floor_div(long long a, long long b);
long long py_mod(long long a, long long b);

// The same on reals, as Python's // and % on floats: py_mod(-1.0, 25.0) == 24.0,
// py_mod(-0.0, 1.0) == 0.0, py_mod(1.0, -1.0) == -0.0. A zero divisor gives NaN.
double floor_div(double a, double b);
double py_mod(double a, double b);

}  // namespace text
