#pragma once
// MriVolume, the in-memory form of every brain MRI study: one 3D grid of
// 32-bit float intensities, x fastest, in RAS order whenever the source file
// carried an orientation. This header also holds the NIfTI-1 reader, the
// byte-reading helpers it uses, and the reorientation, statistics and
// nearest-voxel routines that every reader and slice operation shares.
//
// The DICOM slice parser lives in cortexa/imaging/dicom.hpp; slice
// extraction and mask pairing in cortexa/imaging/slices.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cortexa/common/result.hpp"

namespace cortexa {

// Voxel counts along x, y, z.
using VolumeDims = std::array<std::size_t, 3>;
// Voxel size in millimetres along x, y, z.
using VolumeSpacing = std::array<float, 3>;

struct MriVolume;

// A study volume and, when one was found and loaded, its paired lesion mask.
using LoadedStudy = std::pair<MriVolume, std::optional<MriVolume>>;

struct MriVolume {
  // (nx, ny, nz) after reorientation; each at least 1 for a volume a reader returns.
  VolumeDims dims{0, 0, 0};
  // Millimetres along x, y, z; finite and > 0 for NIfTI input.
  VolumeSpacing spacing{1.0f, 1.0f, 1.0f};
  // nx*ny*nz finite intensities; voxel (x, y, z) at x + nx*(y + ny*z).
  std::vector<float> data;
  float min_value = 0.0f;  // smallest finite voxel value
  float max_value = 0.0f;  // largest finite voxel value
  float p1 = 0.0f;         // 1st percentile of the sampled intensities
  float p99 = 0.0f;        // 99th percentile of the sampled intensities
  // DICOM Window Center (0028,1050); absent for NIfTI.
  std::optional<float> window_center;
  // DICOM Window Width (0028,1051), only when > 0; absent for NIfTI.
  std::optional<float> window_width;
  // The path that was loaded, as UTF-8 (invalid bytes -> U+FFFD).
  std::string source_path;
  // True when built by the DICOM reader.
  bool from_dicom = false;

  // Reads one NIfTI-1 single-file volume (.nii, .nii.gz, or gzip content in
  // any file), scales it, reorients it to RAS when it has a qform or sform,
  // and computes its statistics. Errors name the path, e.g.
  // "Truncated NIfTI-1 voxel data ({} < {}) in {}"; a volume whose voxels as
  // floats would exceed 4 GiB is refused before anything is allocated.
  [[nodiscard]] static Result<MriVolume> load_nifti(const std::filesystem::path& path);

  // Reads a DICOM file as one slice (depth 1, no reorientation) or a folder
  // of ".dcm" files as one series (the largest Series Instance UID group),
  // stacked along the slice normal and reoriented to RAS. Errors name the
  // path or the refused transfer syntax.
  [[nodiscard]] static Result<MriVolume> load_dicom(const std::filesystem::path& path);

  // Turns a file (.nii, .nii.gz, .dcm) or folder into a study volume and its
  // paired lesion mask, choosing the reader by the kind of path. Defined with
  // the mask-pairing rules (src/imaging/volume_loading.cpp).
  [[nodiscard]] static Result<LoadedStudy> load_auto(const std::filesystem::path& path);
};

// ---------------------------------------------------------------------------
// Byte reading

// The 32-bit float at bytes[offset..offset+4) in the given byte order.
// Precondition: offset + 4 <= bytes.size() (checked by assert; callers check
// file sizes before reading).
float read_f32(std::span<const std::uint8_t> bytes, std::size_t offset, bool little_endian);
// The 16-bit signed integer at bytes[offset..offset+2); same precondition with 2.
std::int16_t read_i16(std::span<const std::uint8_t> bytes, std::size_t offset, bool little_endian);

// ---------------------------------------------------------------------------
// Reorientation, statistics, nearest-voxel mapping

// A voxel grid: dims, spacing (mm) and nx*ny*nz values, x fastest.
struct VoxelGrid {
  VolumeDims dims{0, 0, 0};
  VolumeSpacing spacing{1.0f, 1.0f, 1.0f};
  std::vector<float> data;
};

// 3x3 orientation given column by column: columns[j] is the RAS world
// direction (any length, usually scaled by the spacing) in which voxel index j
// increases.
using OrientationColumns = std::array<std::array<float, 3>, 3>;

// Reorders the grid by whole-axis permutations and flips so that x, y, z
// increase towards Right, Anterior, Superior; never interpolates (oblique
// grids snap to the nearest axis). Returns the input unchanged when nothing
// needs to change or a column is degenerate (length <= 1e-6 or not finite).
VoxelGrid reorient_to_ras(VoxelGrid grid, const OrientationColumns& columns);

// Intensity statistics of a volume, in the order the readers store them.
struct VolumeStats {
  float min_value = 0.0f;  // smallest finite value (zeros included)
  float max_value = 0.0f;  // largest finite value
  float p1 = 0.0f;         // 1st percentile of the sampled non-zero finite values
  float p99 = 0.0f;        // 99th percentile of the same sample
};

// Min/max over the finite values and p1/p99 of a strided sample (about
// 100000 to 200000 values) of the finite non-zero values (all finite values
// when every one is zero). All four are 0 when no value is finite.
VolumeStats compute_volume_stats(std::span<const float> data);

// Sets min_value, max_value, p1 and p99 of `volume` from
// compute_volume_stats of its data.
void store_volume_stats(MriVolume& volume);

// Maps an index along an axis of `source_length` voxels onto an axis of
// `destination_length` voxels by nearest voxel centres; the result lies in
// 0..destination_length-1 (0 when destination_length is 0).
std::size_t map_nearest_coord(std::size_t index, std::size_t source_length,
                              std::size_t destination_length);

}  // namespace cortexa
