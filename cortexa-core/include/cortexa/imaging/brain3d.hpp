#pragma once
// 3D brain reconstruction: a study (NIfTI, DICOM, folder) becomes a brain
// surface with its lesions; a 2D image shows the built-in template with the
// illustrative lesions of its predicted class. Both write an OBJ file under
// the cache root's "brain_3d" folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/imaging/image2d.hpp"
#include "cortexa/imaging/isosurface.hpp"
#include "cortexa/imaging/lesions3d.hpp"

namespace cortexa {

struct Brain3DResponse {
  bool success = false;
  std::optional<std::string> error;        // present only when success is false
  std::vector<Vec3f> vertices;             // display frame, 3 decimals
  std::vector<Vec3f> normals;              // unit, or 0 for unused vertices
  std::vector<MeshFace> faces;             // (b - a) x (c - a) points outwards
  std::vector<Lesion3D> lesions;           // largest first (volume) / profile order (2D)
  std::optional<std::size_t> vertex_count;
  std::optional<std::size_t> face_count;
  std::optional<std::size_t> lesion_count;
  std::optional<std::string> source_path;  // forward slashes
  std::optional<std::string> mask_path;    // forward slashes; absent on the 2D path
  std::optional<std::string> obj_path;     // forward slashes
  std::optional<float> total_lesion_volume_mm3;  // 1 decimal
  std::optional<float> processing_time_s;        // 3 decimals
};

// Reconstructs the first ";"-separated path of `path` (trimmed). The volume
// path loads with MriVolume::load_auto, takes `lesion_mask_path` (unless
// blank, "synthetic" or "demo") over the paired mask, and fails when the
// volume holds no brain tissue; the 2D path uses the template. Never fails
// outside the record: problems give success false and a message.
Brain3DResponse generate_3d_brain_mesh_native(std::string_view path,
                                              const std::optional<std::string>& lesion_mask_path);

// The same with an explicit cache root (the OBJ goes to <cache_root>/brain_3d)
// and the 2D model call of the 2D path (the process-wide session by default).
Brain3DResponse generate_3d_brain_mesh_native(std::string_view path,
                                              const std::optional<std::string>& lesion_mask_path,
                                              const std::filesystem::path& cache_root,
                                              const Vision2DPredictor& predict_2d = {});

// The illustrative lesions placed on the template for a 2D class key
// ("MCI", "Multiple_Sclerosis", "Alzheimers"; any other key gives none).
std::vector<Lesion3D> reference_lesion_profile(std::string_view class_key);

// The working z spacing of the surface: thin stacks of at most 40 slices at
// z spacing <= 1.01 mm are stretched to max(nx * sx * 0.5 / nz, 1) mm.
float working_z_spacing(const VolumeDims& dims, const VolumeSpacing& spacing);

}  // namespace cortexa
