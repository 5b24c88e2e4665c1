/*
 * Fixes the results of rounding, number formatting and narrowing at their edges: ties, signed
 * zero, NaN, infinities and out-of-range values. Two tie rules live side by side and must not be
 * swapped: at zero decimals 2.5 becomes 3.0 through round_to but "2" through format_fixed.
 */
#include "cortexa/common/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace cortexa {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Rounding, HalfAwayFromZeroInFloat) {
  struct Case {
    float value;
    int decimals;
    float expected;
  };
  // 0.625f is an exact tie, 62.5 hundredths, and goes to 0.63. The float nearest 1.0005 lies
  // slightly below it, so that case is no tie and drops to 1.0.
  const Case cases[] = {
      {0.5f, 0, 1.0f},     {-0.5f, 0, -1.0f},      {2.5f, 0, 3.0f},
      {0.625f, 2, 0.63f},  {-0.625f, 2, -0.63f},   {0.0625f, 3, 0.063f}, {1.0005f, 3, 1.0f},
      {0.12345f, 4, 0.1235f}, {0.0f, 3, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_to(c.value, c.decimals), c.expected);
  }
  // NaN compares unequal to itself, so it cannot go in the table above.
  EXPECT_TRUE(std::isnan(round_to(std::numeric_limits<float>::quiet_NaN(), 2)));
}

TEST(Formatting, FixedDecimalsTiesToEvenOnTheBinaryValue) {
  struct Case {
    double value;
    int decimals;
    const char* fixed;
    const char* signed_fixed;
  };
  // 0.125 and 0.375 are exact in binary: 12.5 goes to the even 12 and 37.5 to the even 38. The
  // signed form adds "+" to zero and infinity but not to NaN.
  const Case cases[] = {
      {0.125, 2, "0.12", "+0.12"},
      {0.375, 2, "0.38", "+0.38"},
      {2.675, 2, "2.67", "+2.67"},  // 2.675 is 2.67499999... in binary
      {1.5, 0, "2", "+2"},
      {2.5, 0, "2", "+2"},
      {-1.25, 1, "-1.2", "-1.2"},
      {0.0, 1, "0.0", "+0.0"},
      {12.0, 3, "12.000", "+12.000"},
      {kNaN, 1, "NaN", "NaN"},
      {kInf, 1, "inf", "+inf"},
      {-kInf, 1, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixed);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.fixed);
    EXPECT_EQ(format_signed_fixed(c.value, c.decimals), c.signed_fixed);
  }
}

// Display form drops a zero fraction and avoids exponents, while point form keeps ".0". Floats get
// their shortest float digits, so 0.1f is "0.1" here, unlike in the JSON writer.
TEST(Formatting, DisplayAndPointForms) {
  EXPECT_EQ(format_display(0.1f), "0.1");
  EXPECT_EQ(format_display(29.0f), "29");
  EXPECT_EQ(format_display(1e20f), "100000000000000000000");
  EXPECT_EQ(format_display(1e-7), "0.0000001");
  EXPECT_EQ(format_display(-2.5), "-2.5");
  EXPECT_EQ(format_display(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_float_point(29.0f), "29.0");
  EXPECT_EQ(format_float_point(94.5f), "94.5");
  EXPECT_EQ(format_float_point(0.81f), "0.81");
  EXPECT_EQ(format_float_point(0.0f), "0.0");
  EXPECT_EQ(format_float_point(-0.0f), "-0.0");
}

// A plain cast of NaN or an out-of-range value to an integer is undefined behaviour; here NaN
// gives 0 and the rest clamp. Fractions are cut toward zero, so -7.9 becomes -7.
TEST(Conversions, SaturatingCast) {
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.0f), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(1e20f), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturating_cast<std::uint32_t>(3.99f), 3u);
  EXPECT_EQ(saturating_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(-7.9), -7);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.5f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0f), 255);
}

TEST(Conversions, NarrowToFloat) {
  EXPECT_EQ(narrow_to_float(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_float(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_float(0.1), 0.1f);
  EXPECT_TRUE(std::isnan(narrow_to_float(kNaN)));
  // This double is slightly above the largest float but rounds back to it, whereas 1e39 overflows
  // to infinity.
  EXPECT_EQ(narrow_to_float(3.4028235e38), std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace cortexa
