/*
 * Rounds numbers, prints them and narrows them to float. Fixed-decimal output goes through printf,
 * while the shortest forms split a value into sign, digits and decimal exponent and then lay these
 * out without an exponent. Float and double keep separate paths, because the shortest digits that
 * identify a value depend on its type.
 */
#include "cortexa/common/numbers.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace cortexa {

namespace {

// Powers of ten exactly representable in float up to 1e10.
float pow10f(int decimals) {
  float scale = 1.0f;
  for (int i = 0; i < decimals; ++i) scale *= 10.0f;
  return scale;
}

double pow10d(int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  return scale;
}

// NaN is written without a sign even when a plus is asked for.
std::string non_finite_text(double x, bool with_plus) {
  if (std::isnan(x)) return "NaN";
  if (x < 0) return "-inf";
  return with_plus ? "+inf" : "inf";
}

std::string printf_text(const char* format, int decimals, double x) {
  char small[512];
  const int n = std::snprintf(small, sizeof small, format, decimals, x);
  if (n < 0) return {};
  // n leaves out the terminator, so a result of exactly 512 characters does not fit. 1e308 has 309
  // digits before the point, so 202 decimals already need the second, exactly sized pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), format, decimals, x);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

}  // namespace

// Halves round away from zero: 1.25 to one decimal goes through 12.5 and 13 to 1.3. All steps stay
// in 32-bit arithmetic, so results can differ from the double overload.
float round_to(float x, int decimals) {
  const float scale = pow10f(decimals);
  return std::round(x * scale) / scale;
}

double round_to(double x, int decimals) {
  const double scale = pow10d(decimals);
  return std::round(x * scale) / scale;
}

std::string format_fixed(double x, int decimals) {
  if (!std::isfinite(x)) return non_finite_text(x, false);
  // printf's %f prints the exact binary value rounded to nearest, ties to
  // even; the C locale is never changed, so the point is always '.'.
  return printf_text("%.*f", decimals, x);
}

std::string format_signed_fixed(double x, int decimals) {
  if (!std::isfinite(x)) return non_finite_text(x, true);
  return printf_text("%+.*f", decimals, x);
}

namespace {

template <class F>
ShortestDigits shortest_digits_of(F x) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F, so 0.1f
  // yields "1e-01". x must be finite, since the text for infinity has no exponent to split at.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  ShortestDigits d;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    d.negative = true;
    pos = 1;
  }
  const std::size_t e_pos = sci.find('e');
  for (std::size_t i = pos; i < e_pos; ++i)
    if (sci[i] != '.') d.digits.push_back(sci[i]);
  const char* exp_begin = sci.data() + e_pos + 1;
  // from_chars does not accept a leading plus sign.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, sci.data() + sci.size(), d.exponent);
  return d;
}

template <class F>
std::string display_text(F x, bool point_zero) {
  if (!std::isfinite(x)) return non_finite_text(static_cast<double>(x), false);
  return plain_notation(shortest_digits(x), point_zero);
}

}  // namespace

ShortestDigits shortest_digits(double x) { return shortest_digits_of(x); }
ShortestDigits shortest_digits(float x) { return shortest_digits_of(x); }

// Reads d as its first digit, a point, the other digits, times ten to the exponent. Digits "15"
// with exponent -3 give "0.0015", "12" with 3 gives "1200", and "1234" with 1 gives "12.34".
std::string plain_notation(const ShortestDigits& d, bool point_zero) {
  std::string out;
  if (d.negative) out.push_back('-');
  // The sign is already written, so negative zero comes out as "-0" or "-0.0".
  if (d.digits == "0") {
    out += point_zero ? "0.0" : "0";
    return out;
  }
  const int ndigits = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent + 1 >= ndigits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - ndigits), '0');
    if (point_zero) out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  }
  return out;
}

std::string format_display(float x) { return display_text(x, false); }
std::string format_display(double x) { return display_text(x, false); }
std::string format_float_point(float x) { return display_text(x, true); }

float narrow_to_float(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
  // Values between FLT_MAX and the rounding midpoint to 2^128 still round to
  // FLT_MAX; anything at or beyond the midpoint overflows to infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // (2 - 2^-24) * 2^127
  // These limits are tested before the cast because converting a double beyond float's range is
  // undefined. The overflow tests come first, as such values would also pass the kMax tests.
  if (x >= kOverflow) return std::numeric_limits<float>::infinity();
  if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (x > kMax) return std::numeric_limits<float>::max();
  if (x < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(x);
}

}  // namespace cortexa
