// Reorientation to RAS by axis permutation and flips, intensity statistics on
// a strided sample, and the nearest-voxel index mapping between grids.

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "cortexa/imaging/volume.hpp"
#include "ras_plan.hpp"
#include "volume_stats.hpp"

namespace cortexa {

namespace {

// Sort key that orders floats by the IEEE-754 total order (-0 before +0).
std::uint32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// Index of nearest(k * fraction), halves away from zero, computed in float and
// capped at k.
std::size_t percentile_index(std::size_t k, float fraction) {
  const float position = std::round(static_cast<float>(k) * fraction);
  const auto index = static_cast<std::size_t>(position);  // 0 <= position <= k
  return std::min(k, index);
}

}  // namespace

namespace detail {

std::optional<RasPlan> plan_ras_reorientation(const VolumeDims& dims, const VolumeSpacing& spacing,
                                              const OrientationColumns& columns) {
  // Unit direction of each voxel axis in world (RAS) coordinates.
  std::array<std::array<float, 3>, 3> unit{};
  for (std::size_t j = 0; j < 3; ++j) {
    const auto& c = columns[j];
    const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (!std::isfinite(length) || !(length > 1e-6f)) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) unit[j][i] = c[i] / length;
  }

  // perm[w] = the voxel axis that feeds world axis w. The first permutation
  // with the best diagonal score wins; later ones must beat it by > 1e-6.
  static constexpr std::array<std::array<std::size_t, 3>, 6> kPermutations{{
      {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  auto score_of = [&](const std::array<std::size_t, 3>& p) {
    const float s = std::fabs(unit[p[0]][0]) + std::fabs(unit[p[1]][1]) + std::fabs(unit[p[2]][2]);
    return std::isnan(s) ? -1.0f : s;
  };
  std::array<std::size_t, 3> perm = kPermutations[0];
  float best = score_of(perm);
  for (std::size_t i = 1; i < kPermutations.size(); ++i) {
    const float s = score_of(kPermutations[i]);
    if (s > best + 1e-6f) {
      best = s;
      perm = kPermutations[i];
    }
  }
  RasPlan plan;
  plan.source_axis = perm;
  plan.flip = {unit[perm[0]][0] < 0.0f, unit[perm[1]][1] < 0.0f, unit[perm[2]][2] < 0.0f};
  const bool identity = perm[0] == 0 && perm[1] == 1 && perm[2] == 2;
  if (identity && !plan.flip[0] && !plan.flip[1] && !plan.flip[2]) return std::nullopt;

  plan.dims = {dims[perm[0]], dims[perm[1]], dims[perm[2]]};
  plan.spacing = {spacing[perm[0]], spacing[perm[1]], spacing[perm[2]]};
  const std::array<std::ptrdiff_t, 3> out_stride{
      1, static_cast<std::ptrdiff_t>(plan.dims[0]),
      static_cast<std::ptrdiff_t>(plan.dims[0] * plan.dims[1])};
  for (std::size_t w = 0; w < 3; ++w) {
    if (plan.flip[w]) {
      const std::size_t n = plan.dims[w] == 0 ? 0 : plan.dims[w] - 1;
      plan.base += static_cast<std::ptrdiff_t>(n) * out_stride[w];
      plan.step[perm[w]] = -out_stride[w];
    } else {
      plan.step[perm[w]] = out_stride[w];
    }
  }
  return plan;
}

void allocate_voxels(std::vector<float>& data, std::size_t count) {
  data.clear();
  data.reserve(count);
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t bytes = count * sizeof(float);
  if (bytes >= 2 * kHugePage) {
    const auto start = reinterpret_cast<std::uintptr_t>(data.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // advice only
  }
  data.resize(count);
}

}  // namespace detail

VoxelGrid reorient_to_ras(VoxelGrid grid, const OrientationColumns& columns) {
  const auto plan = detail::plan_ras_reorientation(grid.dims, grid.spacing, columns);
  if (!plan) return grid;
  const VolumeDims& in = grid.dims;
  // A grid whose data does not match its dims cannot be reordered safely.
  const std::size_t total = in[0] * in[1] * in[2];
  if (grid.data.size() != total) return grid;

  VoxelGrid out;
  out.dims = plan->dims;
  out.spacing = plan->spacing;
  if (total == 0) return out;
  detail::allocate_voxels(out.data, total);
  // Walk the input in storage order and scatter into the output.
  const float* src = grid.data.data();
  float* dst = out.data.data();
  const auto [s0, s1, s2] = plan->step;
  for (std::size_t z = 0; z < in[2]; ++z) {
    for (std::size_t y = 0; y < in[1]; ++y) {
      float* row = dst + plan->base + static_cast<std::ptrdiff_t>(y) * s1 + static_cast<std::ptrdiff_t>(z) * s2;
      if (s0 == 1) {
        std::copy(src, src + in[0], row);
      } else if (s0 == -1) {
        std::reverse_copy(src, src + in[0], row - static_cast<std::ptrdiff_t>(in[0] - 1));
      } else {
        for (std::size_t x = 0; x < in[0]; ++x) row[static_cast<std::ptrdiff_t>(x) * s0] = src[x];
      }
      src += in[0];
    }
  }
  return out;
}

namespace {

// Four-lane vectors (GCC/Clang vector extensions; SSE2 on x86-64).
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

constexpr std::int32_t kExponentMask = 0x7F800000;
constexpr std::int32_t kMagnitudeMask = 0x7FFFFFFF;

}  // namespace

namespace detail {

// Four lanes at a time; non-finite lanes are replaced by neutral elements
// instead of being skipped.
FirstPass first_pass(std::span<const float> data) {
  const F4 pos_inf = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  const F4 neg_inf = -pos_inf;
  F4 lo = pos_inf, hi = neg_inf;
  FirstPass out;
  const std::size_t blocks = data.size() / 4;
  std::size_t b = 0;
  while (b < blocks) {
    // Lane counters are 32-bit: flush them every 2^30 blocks.
    const std::size_t end = std::min(blocks, b + (std::size_t{1} << 30));
    I4 finite_count = {0, 0, 0, 0}, nonzero_count = {0, 0, 0, 0};
    for (; b < end; ++b) {
      F4 v;
      std::memcpy(&v, data.data() + 4 * b, sizeof(v));
      const I4 bits = reinterpret_cast<I4>(v);
      const I4 finite = (bits & kExponentMask) != kExponentMask;  // -1 or 0 per lane
      const I4 nonzero = (bits & kMagnitudeMask) != 0;
      finite_count -= finite;
      nonzero_count -= finite & nonzero;
      const F4 for_min = reinterpret_cast<F4>((bits & finite) | (reinterpret_cast<I4>(pos_inf) & ~finite));
      const F4 for_max = reinterpret_cast<F4>((bits & finite) | (reinterpret_cast<I4>(neg_inf) & ~finite));
      lo = for_min < lo ? for_min : lo;
      hi = for_max > hi ? for_max : hi;
    }
    for (int l = 0; l < 4; ++l) {
      out.n_finite += static_cast<std::uint32_t>(finite_count[l]);
      out.n_nonzero += static_cast<std::uint32_t>(nonzero_count[l]);
    }
  }
  for (int l = 0; l < 4; ++l) {
    out.lo = lo[l] < out.lo ? lo[l] : out.lo;
    out.hi = hi[l] > out.hi ? hi[l] : out.hi;
  }
  for (std::size_t i = blocks * 4; i < data.size(); ++i) {
    const float v = data[i];
    if (!std::isfinite(v)) continue;
    ++out.n_finite;
    if (v != 0.0f) ++out.n_nonzero;
    out.lo = v < out.lo ? v : out.lo;
    out.hi = v > out.hi ? v : out.hi;
  }
  return out;
}

}  // namespace detail

namespace {

// Population members among four values: a bit per lane.
int member_mask(const float* p, bool nonzero_only) {
  F4 v;
  std::memcpy(&v, p, sizeof(v));
  const I4 bits = reinterpret_cast<I4>(v);
  I4 member = (bits & kExponentMask) != kExponentMask;
  if (nonzero_only) member &= (bits & kMagnitudeMask) != 0;
  return (member[0] & 1) | (member[1] & 2) | (member[2] & 4) | (member[3] & 8);
}

}  // namespace

namespace detail {

// Blocks of four values that hold no pick are skipped by their member count.
std::size_t append_strided_sample(std::span<const float> data, bool nonzero_only, std::size_t stride,
                                  std::size_t until_next, std::vector<float>& sample) {
  const std::size_t blocks = data.size() / 4;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* p = data.data() + 4 * b;
    const int mask = member_mask(p, nonzero_only);
    // Bits set in a 4-bit mask (a table: the baseline x86-64 target has no
    // population-count instruction).
    static constexpr std::uint8_t kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const std::size_t members = kBitCount[mask];
    if (until_next >= members) {
      until_next -= members;
      continue;
    }
    for (int l = 0; l < 4; ++l) {
      if (!(mask & (1 << l))) continue;
      if (until_next == 0) {
        sample.push_back(p[l]);
        until_next = stride;
      }
      --until_next;
    }
  }
  for (std::size_t i = blocks * 4; i < data.size(); ++i) {
    const float v = data[i];
    if (!std::isfinite(v) || (nonzero_only && v == 0.0f)) continue;
    if (until_next == 0) {
      sample.push_back(v);
      until_next = stride;
    }
    --until_next;
  }
  return until_next;
}

std::pair<float, float> sample_percentiles(const std::vector<float>& sample) {
  // Two order statistics by a radix selection on the total-order keys:
  // counting the upper 16 bits finds the bucket of each rank, and only the
  // few keys in those buckets are then ordered. Equal keys are equal bit
  // patterns, so the values are those a full sort would give.
  const std::size_t k = sample.size() - 1;
  const std::array<std::size_t, 2> ranks{percentile_index(k, 0.01f), percentile_index(k, 0.99f)};
  std::vector<std::uint32_t> counts(std::size_t{1} << 16, 0);
  for (const float v : sample) ++counts[total_order_key(v) >> 16];
  std::array<std::uint32_t, 2> bucket{};
  std::array<std::size_t, 2> rank_in_bucket{};
  std::size_t below = 0;
  std::size_t next = 0;  // ranks are in ascending order
  for (std::uint32_t b = 0; b < counts.size() && next < 2; ++b) {
    while (next < 2 && ranks[next] < below + counts[b]) {
      bucket[next] = b;
      rank_in_bucket[next] = ranks[next] - below;
      ++next;
    }
    below += counts[b];
  }
  std::array<std::vector<std::uint32_t>, 2> members;
  for (std::size_t r = 0; r < 2; ++r) members[r].reserve(counts[bucket[r]]);
  for (const float v : sample) {
    const std::uint32_t key = total_order_key(v);
    for (std::size_t r = 0; r < 2; ++r)
      if ((key >> 16) == bucket[r]) members[r].push_back(key);
  }
  std::array<float, 2> result{};
  for (std::size_t r = 0; r < 2; ++r) {
    auto& m = members[r];
    std::nth_element(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(rank_in_bucket[r]), m.end());
    const std::uint32_t key = m[rank_in_bucket[r]];
    result[r] = std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key);
  }
  return {result[0], result[1]};
}

std::size_t sample_stride(std::size_t population) { return std::max<std::size_t>(population / 100000, 1); }

}  // namespace detail

VolumeStats compute_volume_stats(std::span<const float> data) {
  const detail::FirstPass pass = detail::first_pass(data);
  if (pass.n_finite == 0) return VolumeStats{};

  const bool nonzero_only = pass.n_nonzero > 0;
  const std::size_t population = nonzero_only ? pass.n_nonzero : pass.n_finite;
  const std::size_t stride = detail::sample_stride(population);
  std::vector<float> sample;
  sample.reserve((population + stride - 1) / stride);
  detail::append_strided_sample(data, nonzero_only, stride, 0, sample);
  const auto [p1, p99] = detail::sample_percentiles(sample);
  return VolumeStats{pass.lo, pass.hi, p1, p99};
}

void store_volume_stats(MriVolume& volume) {
  const VolumeStats stats = compute_volume_stats(volume.data);
  volume.min_value = stats.min_value;
  volume.max_value = stats.max_value;
  volume.p1 = stats.p1;
  volume.p99 = stats.p99;
}

std::size_t map_nearest_coord(std::size_t index, std::size_t source_length,
                              std::size_t destination_length) {
  std::size_t result = 0;
  if (source_length == destination_length) {
    result = index;
  } else if (destination_length < 2 || source_length == 0) {
    result = 0;
  } else {
    const double mapped = std::floor(static_cast<double>(destination_length) *
                                     (static_cast<double>(index) + 0.5) /
                                     static_cast<double>(source_length));
    result = mapped >= static_cast<double>(destination_length)
                 ? destination_length
                 : static_cast<std::size_t>(mapped);
  }
  if (destination_length == 0) return 0;
  return std::min(result, destination_length - 1);
}

}  // namespace cortexa
