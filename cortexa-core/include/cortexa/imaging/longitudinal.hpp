#pragma once
// Longitudinal comparison of the lesion masks of two visits: 26-connected
// lesions, pairing by overlap, new / enlarged / stable / regressed classes,
// the dissemination-in-time and NEDA-3 MRI verdicts, and a change-label grid
// in the baseline geometry for the slice overlay.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cortexa/imaging/volume.hpp"

namespace cortexa {

// One 26-connected lesion of at least 3 voxels.
struct Component3D {
  std::vector<std::size_t> voxels;        // linear indices, in flood order
  std::array<std::size_t, 3> centroid{};  // rounded mean position, clamped to the grid
  float volume_mm3 = 0.0f;                // voxel count * voxel volume
};

enum class LesionChangeStatus : std::uint8_t { New, Enlarged, Stable, Regressed };

// One row of the comparison.
struct LesionChangeItem {
  std::size_t id = 0;                     // 1-based position in the sorted list
  std::array<std::size_t, 3> centroid{};  // baseline voxel coordinates
  float baseline_volume_mm3 = 0.0f;       // 0 for New
  float followup_volume_mm3 = 0.0f;       // 0 for Regressed
  float volume_change_pct = 0.0f;         // +100 New, -100 Regressed
  LesionChangeStatus status = LesionChangeStatus::Stable;
};

struct LongitudinalDiffResult {
  std::string baseline_label;
  std::string followup_label;
  std::string summary;  // Russian summary
  std::vector<LesionChangeItem> items;
  std::size_t baseline_lesion_count = 0;
  std::size_t followup_lesion_count = 0;
  std::size_t new_count = 0;
  std::size_t enlarged_count = 0;
  std::size_t stable_count = 0;
  std::size_t regressed_count = 0;
  float baseline_total_volume_mm3 = 0.0f;
  float followup_total_volume_mm3 = 0.0f;
  float volume_change_mm3 = 0.0f;
  float volume_change_pct = 0.0f;
  bool dit_met = false;         // new or enlarged activity
  bool neda3_mri_free = false;  // no new or enlarged activity
};

// Change labels per baseline voxel: 0 none, 1 stable, 2 new, 3 enlarged,
// 4 regressed.
struct LongitudinalDiffVolume {
  std::vector<std::uint8_t> labels;
  VolumeDims dims{0, 0, 0};
};

// Per-voxel component numbers (0 none, k for the k-th kept lesion) and the
// kept lesions.
struct Components3D {
  std::vector<std::int32_t> labels;
  std::vector<Component3D> components;
};

// 26-connected components of `flags` (non-zero = lesion) on `dims`, in order
// of their first voxel; components of fewer than 3 voxels are dropped.
// `voxel_volume_mm3` scales each kept component's volume.
Components3D extract_components_3d(std::span<const std::uint8_t> flags, const VolumeDims& dims,
                                   float voxel_volume_mm3);

// Compares the baseline and follow-up masks (voxels > 0.5 are lesion); a
// follow-up on another grid is sampled at the nearest voxel for every baseline
// voxel. All volumes use the baseline voxel size. Never fails.
std::pair<LongitudinalDiffResult, LongitudinalDiffVolume> compare_longitudinal_masks(
    const MriVolume& baseline, const MriVolume& followup, std::string baseline_label,
    std::string followup_label);

}  // namespace cortexa
