#pragma once
// A probability reported as a percentage, as every result record of the
// engine gives it.

#include <cmath>

namespace cortexa::detail {

// round(p x 10000) / 100 in 32-bit floats, halves away from zero: percent with
// two decimals (0.87654 -> 87.65). NaN stays NaN.
inline float percent_2dp(float p) { return std::round(p * 10000.0f) / 100.0f; }

}  // namespace cortexa::detail
