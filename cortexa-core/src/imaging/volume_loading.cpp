// MriVolume::load_auto: NIfTI or DICOM by the kind of path, with the paired
// lesion mask aligned to the image grid.

#include "cortexa/imaging/volume_loading.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/slices.hpp"

namespace cortexa {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Expects a name already in lower case, as lower_file_name returns it.
bool is_nifti_name(std::string_view lower_name) {
  return ends_with(lower_name, ".nii") || ends_with(lower_name, ".nii.gz");
}

std::string lower_file_name(const fs::path& p) {
  return p.has_filename() ? to_lower(path_to_text(p.filename())) : std::string();
}

MriVolume aligned(MriVolume mask, const MriVolume& image) {
  return align_mask_to_grid(std::move(mask), image.dims, image.spacing);
}

// Only a failure to load the image is an error; without a usable mask the study is returned with
// the mask absent. The image is loaded first because the mask is aligned to its grid.
Result<LoadedStudy> load_image_with_mask(const fs::path& image_path) {
  auto image = MriVolume::load_nifti(image_path);
  if (!image) return Error{image.error()};
  std::optional<MriVolume> mask = load_paired_lesion_mask(image_path, *image);
  return LoadedStudy{std::move(*image), std::move(mask)};
}

// Picks one study from the folder's own files, without descending into subfolders. NIfTI files
// take precedence, so DICOM files are used only when there is no NIfTI file at all.
Result<LoadedStudy> load_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return make_error("Failed to read directory " + path_to_text(folder) + ": " + ec.message());
  std::vector<fs::path> candidates;
  bool has_dicom = false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The error-code form skips an entry whose type cannot be read instead of throwing.
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const std::string name = lower_file_name(it->path());
    if (is_nifti_name(name)) {
      candidates.push_back(it->path());
    } else if (ends_with(name, ".dcm")) {
      // A flag is enough, since load_dicom is given the folder and not the single files.
      has_dicom = true;
    }
  }
  // Sorted so that the choice does not depend on directory order.
  std::stable_sort(candidates.begin(), candidates.end());
  if (!candidates.empty()) {
    std::vector<fs::path> images;
    for (const fs::path& c : candidates)
      if (!is_mask_filename(lower_file_name(c))) images.push_back(c);
    // An empty images list yields no pick, which leads to the mask-only case below.
    if (const auto picked = pick_preferred_nifti(images)) return load_image_with_mask(*picked);
    // The folder holds only masks, so the first by path is opened as an ordinary volume with no
    // mask beside it.
    auto volume = MriVolume::load_nifti(candidates.front());
    if (!volume) return Error{volume.error()};
    return LoadedStudy{std::move(*volume), std::nullopt};
  }
  if (has_dicom) {
    auto volume = MriVolume::load_dicom(folder);
    if (!volume) return Error{volume.error()};
    return LoadedStudy{std::move(*volume), std::nullopt};
  }
  return make_error("No NIfTI (.nii/.nii.gz) or DICOM (.dcm) files found in " + path_to_text(folder));
}

}  // namespace

// No partner and a partner that fails to load both give an empty result, so a caller cannot tell
// them apart.
std::optional<MriVolume> load_paired_lesion_mask(const fs::path& image_path, const MriVolume& image) {
  const auto partner = find_paired_lesion_mask(image_path);
  if (!partner) return std::nullopt;
  auto mask = MriVolume::load_nifti(*partner);
  if (!mask) return std::nullopt;
  return aligned(std::move(*mask), image);
}

Result<LoadedStudy> MriVolume::load_auto(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Existence is settled first, so a missing path gets this message rather than the
  // unsupported-format one.
  if (ec || !fs::exists(status)) return make_error("Volume path does not exist: " + path_to_text(path));
  if (fs::is_directory(status)) return load_folder(path);

  const std::string name = lower_file_name(path);
  if (is_nifti_name(name)) {
    if (!is_mask_filename(name)) return load_image_with_mask(path);
    // A mask was opened: its image is the study, the mask comes with it.
    const auto image_path = find_paired_lesion_mask(path);
    // A mask with no image beside it is shown as a volume in its own right.
    if (!image_path) {
      auto volume = MriVolume::load_nifti(path);
      if (!volume) return Error{volume.error()};
      return LoadedStudy{std::move(*volume), std::nullopt};
    }
    auto image = MriVolume::load_nifti(*image_path);
    if (!image) return Error{image.error()};
    auto mask = MriVolume::load_nifti(path);
    // The user opened this mask directly, so a failure to load it is reported, unlike in
    // load_paired_lesion_mask.
    if (!mask) return Error{mask.error()};
    // Alignment reads the image's dims and spacing, so it must come before the image is moved into
    // the study.
    MriVolume aligned_mask = aligned(std::move(*mask), *image);
    return LoadedStudy{std::move(*image), std::move(aligned_mask)};
  }
  if (ends_with(name, ".dcm")) {
    // Here load_dicom receives the path of a single file, while load_folder passes it a directory.
    auto volume = MriVolume::load_dicom(path);
    if (!volume) return Error{volume.error()};
    return LoadedStudy{std::move(*volume), std::nullopt};
  }
  return make_error("Unsupported volume file format (expected .nii, .nii.gz, .dcm, or directory): " +
                    path_to_text(path));
}

}  // namespace cortexa
