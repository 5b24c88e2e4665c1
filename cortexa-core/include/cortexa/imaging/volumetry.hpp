#pragma once
// Model-free 3D volumetry of a brain MRI volume (brain and intracranial
// volumes, parenchymal fraction, ventricle and hippocampus estimates, lesion
// count and placement) and the binary morphology on 3D masks that the
// volumetry and the 3D reconstruction share.
//
// Masks are flat byte lists of nx*ny*nz entries in MriVolume voxel order
// (index x + nx*(y + ny*z)); 1 is foreground. All morphology uses the 6 face
// neighbours; a neighbour outside the grid does not exist.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cortexa/imaging/volume.hpp"

namespace cortexa {

// A binary 3D mask, one byte per voxel.
using Mask3D = std::vector<std::uint8_t>;

// The volumetry of one study; volumes in cubic millimetres. A measured volume
// fills the brain fields; the lesion fields (counts, volume, regions,
// dissemination) only when a lesion mask was given. An empty or unusable
// volume gives `available` false with every optional field absent.
struct VolumetryResult {
  std::optional<std::size_t> lesion_count;            // lesion components of more than 2 voxels
  std::optional<std::size_t> enhancing_lesion_count;  // estimated contrast-enhancing lesions
  std::optional<std::size_t> dis_region_count;        // regions (of 3) holding a lesion, 0..3
  std::optional<std::string> source_path;             // with forward slashes
  std::optional<std::array<std::size_t, 3>> dims;     // nx, ny, nz
  std::optional<float> voxel_volume_mm3;              // 3 decimals
  std::optional<float> brain_parenchymal_fraction;    // brain / intracranial, 3 decimals
  std::optional<float> brain_volume_mm3;              // 1 decimal
  std::optional<float> intracranial_volume_mm3;       // 1 decimal
  std::optional<float> ventricle_volume_mm3;          // 1 decimal
  std::optional<float> hippocampal_volume_mm3;        // 1 decimal
  std::optional<float> ventricle_hippocampus_ratio;   // ventricle / (10 * hippocampus), 3 decimals
  std::optional<float> lesion_volume_mm3;             // counted lesions, 1 decimal
  // Lesion count per region: "periventricular", "juxtacortical",
  // "infratentorial", "spinal_cord".
  std::optional<std::map<std::string, std::size_t>> lesion_regions;
  bool available = false;                             // the record holds measurements
  std::optional<bool> dissemination_in_space;         // lesions in at least two regions
};

// Measures `volume`: brain mask from the 15th percentile of the positive
// values, opening and largest component; intracranial mask by hole filling;
// lesions from `lesion_mask` (voxels > 0.5, same dims as the volume, else no
// lesion; pass a mask already aligned with align_mask_to_grid). Without a
// mask the lesion fields stay absent. Never fails: a volume without
// positive voxels, or whose brain mask is empty after the opening, gives
// `available` false and every optional field absent.
VolumetryResult compute_3d_volumetry(const MriVolume& volume, const MriVolume* lesion_mask);

// Erosion: 1 where the voxel and its six neighbours equal 1, never on the grid
// border. Output has the input's length (all 0 for a grid with a zero dim).
Mask3D morph_erode_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims);

// Dilation: a copy of the input in which every neighbour of a voxel equal to 1
// is set to 1.
Mask3D morph_dilate_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims);

// 6-connected labelling of the voxels equal to 1: labels 1, 2, ... in order of
// each component's first voxel in voxel order, 0 elsewhere.
struct ComponentLabelling {
  std::vector<std::uint32_t> labels;  // one per voxel
  std::vector<std::size_t> sizes;     // sizes[k - 1] = voxel count of label k
};
ComponentLabelling label_components_6(std::span<const std::uint8_t> mask, const VolumeDims& dims);

// Flags (0/1) of the largest 6-connected component of the voxels equal to 1;
// on equal sizes the component found first wins. An empty mask (or a grid with
// nx*ny = 0) gives all 0.
Mask3D keep_largest_component_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims);

// 1 where a voxel is not reachable from the grid border through voxels equal
// to 0 (foreground of any non-zero value and enclosed cavities). A grid with a
// zero dim gives an empty result.
Mask3D fill_holes_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims);

// Otsu threshold over a 256-bin histogram between the smallest and largest
// value (NaN ignored for the range). Empty input gives 50; a constant input
// gives that constant.
float compute_otsu_threshold(std::span<const float> values);

}  // namespace cortexa
