#pragma once
// The axis permutation and flips that reorient_to_ras chooses, shared with
// the NIfTI reader so that it can place converted voxels straight into their
// RAS positions instead of reordering a second copy of the volume.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "cortexa/imaging/volume.hpp"

namespace cortexa::detail {

struct RasPlan {
  std::array<std::size_t, 3> source_axis{0, 1, 2};  // input axis feeding output x, y, z
  std::array<bool, 3> flip{false, false, false};     // output axis runs backwards
  VolumeDims dims{0, 0, 0};                           // output dims
  VolumeSpacing spacing{1.0f, 1.0f, 1.0f};            // output spacing
  // Output index of input voxel (x, y, z) = base + x*step[0] + y*step[1] + z*step[2].
  std::ptrdiff_t base = 0;
  std::array<std::ptrdiff_t, 3> step{0, 0, 0};
};

// The reordering for a grid of `dims`/`spacing` under `columns`, or nothing
// when the grid stays as it is (identity, or a degenerate matrix).
std::optional<RasPlan> plan_ras_reorientation(const VolumeDims& dims, const VolumeSpacing& spacing,
                                              const OrientationColumns& columns);

// Sizes `data` to `count` zeros. Large volumes ask the kernel for huge pages
// first, which makes the first touch of a volume of tens of megabytes
// markedly cheaper.
void allocate_voxels(std::vector<float>& data, std::size_t count);

}  // namespace cortexa::detail
