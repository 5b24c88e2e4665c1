#pragma once
// The pieces of compute_volume_stats, shared with the NIfTI reader, which
// runs them over parts of a volume on several threads while it converts the
// voxels and then joins the parts into the same four figures.

#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace cortexa::detail {

// Counts and range of the finite values of a run of voxels.
struct FirstPass {
  std::size_t n_finite = 0;
  std::size_t n_nonzero = 0;
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
};
FirstPass first_pass(std::span<const float> data);

// Every stride-th population member of `data` (the finite non-zero values,
// or every finite value when `nonzero_only` is false) in data order, appended
// to `sample`. `until_next` members are passed before the first pick; the
// count still to pass at the end of `data` is returned, so that consecutive
// runs sample as one.
std::size_t append_strided_sample(std::span<const float> data, bool nonzero_only, std::size_t stride,
                                  std::size_t until_next, std::vector<float>& sample);

// Sampling stride for a population of `population` values (>= 1).
std::size_t sample_stride(std::size_t population);

// The 1st and 99th percentiles of a non-empty sample (IEEE-754 total order).
std::pair<float, float> sample_percentiles(const std::vector<float>& sample);

}  // namespace cortexa::detail
