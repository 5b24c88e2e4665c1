#pragma once
// MRI study inspection: turns one or more files or folders into the study
// overview the desktop shows — one card per image file with a preview, a
// sequence label, lesion boxes and a verdict, the study volumetry, the
// contrast status and the total lesion load.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/imaging/contrast.hpp"
#include "cortexa/imaging/slices.hpp"
#include "cortexa/imaging/volumetry.hpp"

namespace cortexa {

// One card per inspected file.
struct InspectedMriFile {
  std::string file_name;        // last path component (UTF-8, invalid bytes -> U+FFFD)
  std::string path;             // the whole path, case kept, backslashes -> '/'
  std::string preview_path;     // image to show for this file
  std::string sequence_label;   // MRI sequence label
  std::string diagnosis;        // class key, "Unassessed" without a lesion mask
  std::string diagnosis_title;  // Russian diagnosis title
  std::string finding;          // Russian region or finding
  std::vector<RoiBox> roi_boxes;            // lesion rectangles of the shown slice or image
  std::vector<std::size_t> lesion_slices;   // axial slices with lesion voxels ([0] for an abnormal 2D image)
  std::optional<std::string> heatmap_path;  // activation overlay of a 2D image
  std::optional<std::string> ood_reason;    // rejection reason of a 2D image
  std::size_t index = 0;                    // 1-based position in the sorted file list
  std::size_t roi_count = 0;
  std::size_t preview_slice = 0;            // axial slice shown (0 for 2D)
  std::size_t slice_count = 0;              // nz (1 for 2D)
  float confidence_pct = 0.0f;
  bool lesion_detected = false;
  bool out_of_distribution = false;
};

struct MriInspectionResponse {
  std::optional<VolumetryResult> volumetry;
  std::string input_path;             // the caller's text, backslashes -> '/' (empty on error)
  ContrastInfo contrast;
  std::string masking_note;           // empty on error
  std::vector<InspectedMriFile> files;  // at most 30, in file-list order
  std::optional<std::string> error;   // only when no file was found
  std::size_t total_files = 0;        // image files found (not capped)
  float total_lesion_load = 0.0f;     // mm³ of the lesion masks, 1 decimal, each counted once
  bool success = false;
  bool has_volume = false;            // a NIfTI file was found
  bool masking_applied = false;
};

// Inspects the files and folders of `paths` (separated by ";"; folders are
// searched to any depth, links followed, no folder entered twice). The
// contrast mode ("native", "contrast", anything else automatic) goes to
// audit_contrast_status. Never fails outside the record: files that cannot be
// read are skipped; only "nothing found" is an error ("Файлы не найдены по
// указанному пути: {paths}").
MriInspectionResponse inspect_mri_native(std::string_view paths, std::string_view contrast_mode = "auto");

}  // namespace cortexa
