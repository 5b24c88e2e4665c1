// Reorientation to RAS by axis permutation and flips, intensity statistics on
// a strided sample, and the nearest-voxel index mapping between grids.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "cortexa/imaging/volume.hpp"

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

VoxelGrid reorient_to_ras(VoxelGrid grid, const OrientationColumns& columns) {
  // Unit direction of each voxel axis in world (RAS) coordinates.
  std::array<std::array<float, 3>, 3> unit{};
  for (std::size_t j = 0; j < 3; ++j) {
    const auto& c = columns[j];
    const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (!std::isfinite(length) || !(length > 1e-6f)) return grid;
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
  const std::array<bool, 3> flip{unit[perm[0]][0] < 0.0f, unit[perm[1]][1] < 0.0f,
                                 unit[perm[2]][2] < 0.0f};
  const bool identity = perm[0] == 0 && perm[1] == 1 && perm[2] == 2;
  if (identity && !flip[0] && !flip[1] && !flip[2]) return grid;

  const VolumeDims& in = grid.dims;
  // A grid whose data does not match its dims cannot be reordered safely.
  const std::size_t total = in[0] * in[1] * in[2];
  if (grid.data.size() != total) return grid;

  VoxelGrid out;
  out.dims = {in[perm[0]], in[perm[1]], in[perm[2]]};
  out.spacing = {grid.spacing[perm[0]], grid.spacing[perm[1]], grid.spacing[perm[2]]};
  if (total == 0) return out;
  out.data.resize(total);

  // Source stride of each voxel axis, then the stride (and start) that each
  // output axis walks in the source.
  const std::array<std::size_t, 3> source_stride{1, in[0], in[0] * in[1]};
  std::array<std::ptrdiff_t, 3> step{};
  std::ptrdiff_t start = 0;
  for (std::size_t w = 0; w < 3; ++w) {
    const auto stride = static_cast<std::ptrdiff_t>(source_stride[perm[w]]);
    if (flip[w]) {
      start += static_cast<std::ptrdiff_t>(out.dims[w] - 1) * stride;
      step[w] = -stride;
    } else {
      step[w] = stride;
    }
  }
  std::size_t o = 0;
  for (std::size_t z = 0; z < out.dims[2]; ++z) {
    const std::ptrdiff_t zbase = start + static_cast<std::ptrdiff_t>(z) * step[2];
    for (std::size_t y = 0; y < out.dims[1]; ++y) {
      std::ptrdiff_t s = zbase + static_cast<std::ptrdiff_t>(y) * step[1];
      for (std::size_t x = 0; x < out.dims[0]; ++x, s += step[0]) {
        out.data[o++] = grid.data[static_cast<std::size_t>(s)];
      }
    }
  }
  return out;
}

VolumeStats compute_volume_stats(std::span<const float> data) {
  std::size_t n_finite = 0;
  std::size_t n_nonzero = 0;
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const float v : data) {
    if (!std::isfinite(v)) continue;
    ++n_finite;
    if (v != 0.0f) ++n_nonzero;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (n_finite == 0) return VolumeStats{};

  const bool nonzero_only = n_nonzero > 0;
  const std::size_t population = nonzero_only ? n_nonzero : n_finite;
  std::size_t stride = population / 100000;
  if (stride == 0) stride = 1;
  std::vector<float> sample;
  sample.reserve(population / stride + 1);
  std::size_t member = 0;
  for (const float v : data) {
    if (!std::isfinite(v) || (nonzero_only && v == 0.0f)) continue;
    if (member % stride == 0) sample.push_back(v);
    ++member;
  }
  std::sort(sample.begin(), sample.end(),
            [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  const std::size_t k = sample.size() - 1;
  return VolumeStats{lo, hi, sample[percentile_index(k, 0.01f)],
                     sample[percentile_index(k, 0.99f)]};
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
