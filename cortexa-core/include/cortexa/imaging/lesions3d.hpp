#pragma once
// Lesions of the 3D brain model: 6-connected components of a lesion mask,
// measured (volume, centre, size, shape), named in Russian clinical terms and
// placed in the display frame of the brain surface.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cortexa/imaging/isosurface.hpp"
#include "cortexa/imaging/volume.hpp"

namespace cortexa {

// One reconstructed lesion.
struct Lesion3D {
  std::size_t id = 0;          // 1-based number in order of discovery (or profile order)
  std::string location;        // long anatomical location
  std::string lesion_class;    // short class of the location
  std::string morphology;      // shape description
  std::size_t voxel_count = 0;
  float volume_mm3 = 0.0f;     // 1 decimal
  Vec3f center{0, 0, 0};       // display frame, 3 decimals
  float radius = 0.0f;         // display units, 3 decimals, at least 0.022
  std::vector<float> center_mm;               // (x, y, z) mm from the brain centre, 1 decimal
  std::optional<float> feret_diameter_mm;     // bounding-box diagonal, 1 decimal
  std::optional<float> sphericity;            // 0.1..1.0, 2 decimals
  std::optional<std::size_t> representative_slice;  // axial slice with most voxels (larger on ties)
  std::vector<std::size_t> slices;            // axial slices holding voxels, ascending
  std::vector<std::size_t> x_range;           // [smallest x, largest x]; empty on the 2D path
  std::vector<std::size_t> y_range;           // [smallest y, largest y]; empty on the 2D path
};

// The lesions, sorted by volume (largest first, ties in discovery order), and
// the sum of their unrounded volumes in mm3.
struct LesionExtraction {
  std::vector<Lesion3D> lesions;
  float total_volume_mm3 = 0.0f;
};

// Extracts the lesions (> 0.5) of `mask` on the grid `dims`. `frame` is the
// surface's display frame (its centre in mm with z at `working_sz`), so the
// display `center` and `radius` use the working z spacing and sit on the
// mesh; every millimetre measure (volume, total, Feret diameter, sphericity,
// shape text, `center_mm`) uses the true voxel size `spacing`. Without a mask,
// or with one of other dims, there are no lesions.
LesionExtraction extract_lesions_3d(const MriVolume* mask, const VolumeDims& dims, const VolumeSpacing& spacing,
                                    float working_sz, const DisplayFrame& frame);

}  // namespace cortexa
