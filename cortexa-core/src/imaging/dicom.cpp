// DICOM series reader.

#include "cortexa/imaging/volume.hpp"

namespace cortexa {

Result<MriVolume> MriVolume::load_dicom(const std::filesystem::path& path) {
  return make_error("DICOM reading is not available yet: " + path.string());
}

}  // namespace cortexa
