#pragma once
// Loading a study by the kind of path (MriVolume::load_auto, declared in
// volume.hpp) and the lesion mask that belongs to an image.

#include <filesystem>
#include <optional>

#include "cortexa/imaging/volume.hpp"

namespace cortexa {

// The lesion mask paired with the image at `image_path` (find_paired_lesion_mask),
// loaded and, when its dims differ, resampled once onto the image grid by the
// nearest voxel, so every consumer sees one aligned mask. Nothing when no
// partner exists or it fails to load.
std::optional<MriVolume> load_paired_lesion_mask(const std::filesystem::path& image_path,
                                                 const MriVolume& image);

}  // namespace cortexa
