#pragma once
// Rounding, number formatting and saturating conversions, all independent of
// the process locale.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

namespace cortexa {

// Rounds to `decimals` places, halves away from zero, computed in 32-bit
// float: std::round(x * 10^d) / 10^d with float operands. NaN stays NaN.
float round_to(float x, int decimals);
// The same on doubles, for the few values the system keeps in 64 bits.
double round_to(double x, int decimals);

// "{:.N}": the exact binary value printed with N decimals, ties to even
// (0.125 -> "0.12"); NaN prints "NaN", infinities "inf" and "-inf".
std::string format_fixed(double x, int decimals);
// "{:+.N}": as format_fixed with a sign always shown ("+0.5", "-1.2", "+0.0").
std::string format_signed_fixed(double x, int decimals);

// "{}" of a float or double: the shortest digits that read back to the same
// value of that width, in plain notation without exponent, and without a
// trailing ".0" on integral values (29, 0.1, 1e20 as 100000000000000000000);
// NaN "NaN", infinities "inf" and "-inf".
std::string format_display(float x);
std::string format_display(double x);

// The shortest round-trip digits of a float, plain notation, with ".0" on
// integral values (29.0, 94.5, 0.81); NaN and infinities as in format_display.
std::string format_float_point(float x);

// The shortest round-trip decimal digits of a finite value: x = 0.d1d2d3... *
// 10^(exponent+1), i.e. `exponent` is the power of ten of the first digit
// ("1.5e+20" gives digits "15", exponent 20). Zero gives digits "0".
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double x);
ShortestDigits shortest_digits(float x);
// Lays the digits out in plain notation ("0.00012", "250.0"); `point_zero`
// adds ".0" to integral values.
std::string plain_notation(const ShortestDigits& d, bool point_zero);

// Float-to-integer conversion that saturates instead of being undefined:
// NaN -> 0, below range -> min, above range -> max, otherwise truncation
// toward zero.
template <std::integral Int, std::floating_point F>
constexpr Int saturating_cast(F x) {
  if (std::isnan(x)) return 0;
  if (x <= static_cast<F>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  // max() may not be representable in F (e.g. 2^63-1 as double rounds up to
  // 2^63), so compare against the first value past the range.
  constexpr F past_max = static_cast<F>(std::numeric_limits<Int>::max() / 2 + 1) * F(2);
  if (x >= past_max) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Double-to-float narrowing, always defined: values beyond the float range
// become +-infinity (as IEEE rounding does), NaN stays NaN.
float narrow_to_float(double x);

}  // namespace cortexa
