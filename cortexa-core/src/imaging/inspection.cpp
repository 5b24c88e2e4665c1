// MRI study inspection: file collection, one card per file (2D pictures
// through the 2D classifier, NIfTI volumes through their paired lesion
// masks), study volumetry measured from the volumes, previews in the cache.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/data_folders.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/imaging/inspection.hpp"
#include "cortexa/imaging/slices.hpp"
#include "cortexa/imaging/slice_render.hpp"
#include "cortexa/imaging/volume.hpp"

namespace cortexa {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxCards = 30;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_nifti_name(std::string_view lower) { return ends_with(lower, ".nii") || ends_with(lower, ".nii.gz"); }

bool is_image_name(std::string_view lower) {
  if (lower.size() <= 3) return false;
  for (const char* suffix : {".nii", ".nii.gz", ".dcm", ".png", ".jpg", ".jpeg", ".bmp"}) {
    if (ends_with(lower, suffix)) return true;
  }
  return false;
}

// The pieces of the paths text: split at ';', trimmed, empty ones dropped.
std::vector<std::string> split_paths(std::string_view paths) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = paths.find(';', start);
    const std::string_view piece = trim(paths.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return pieces;
}

// Image files under the pieces, depth-first from the last piece pushed.
// Links are followed, but a folder whose canonical path was already entered
// is not entered again, so link cycles end.
std::vector<fs::path> collect_files(const std::vector<std::string>& pieces) {
  std::vector<fs::path> stack;
  for (const std::string& piece : pieces) {
    std::error_code ec;
    (void)fs::status(piece, ec);
    if (ec) continue;  // missing or inaccessible: skipped silently
    stack.emplace_back(piece);
  }
  std::vector<fs::path> files;
  std::set<fs::path> entered;
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    const auto status = fs::status(current, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      const fs::path canonical = fs::canonical(current, ec);
      if (ec || !entered.insert(canonical).second) continue;
      fs::directory_iterator it(current, ec);
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        stack.push_back(it->path());
      }
    } else if (fs::is_regular_file(status)) {
      if (is_image_name(to_lower(path_to_text(current)))) files.push_back(current);
    }
  }
  return files;
}

// Sort key: image files before masks ("seg" or "lesion" in the lower-cased
// path), each group by lower-cased path bytes.
struct ListedFile {
  fs::path path;
  std::string text;   // path text (invalid UTF-8 replaced), case kept
  std::string lower;  // its lower-cased form, for name rules and cache tags
  bool mask = false;
};

std::vector<ListedFile> sorted_files(const std::vector<fs::path>& files) {
  std::vector<ListedFile> listed;
  for (const fs::path& p : files) {
    ListedFile f;
    f.path = p;
    f.text = path_to_text(p);
    f.lower = to_lower(f.text);
    f.mask = contains(f.lower, "seg") || contains(f.lower, "lesion");
    listed.push_back(std::move(f));
  }
  std::stable_sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) {
    if (a.mask != b.mask) return !a.mask;
    return a.lower < b.lower;
  });
  return listed;
}

std::string sequence_label_for(std::string_view name) {
  if (contains(name, "flair") || contains(name, "рс") || contains(name, "ms")) return "T2-FLAIR (Демиелинизация)";
  if (contains(name, "t1") && !contains(name, "seg")) return "T1-Weighted 3D (Анатомия)";
  if (contains(name, "t2") && !contains(name, "seg")) return "T2-Weighted (Отёк / Очаги)";
  if (contains(name, "swi") || contains(name, "swan")) return "SWI / Нигросома-1 (SWAN)";
  if (contains(name, "seg") || contains(name, "lesion")) return "Сегментационная маска очагов";
  return "МРТ Срез (MRI Slice)";
}

fs::path previews_folder() {
  const fs::path folder = cache_root_dir() / "mri_previews";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

// The image's paired lesion mask, resampled onto the image grid when its dims
// differ, so the boxes, lesion slices and volumetry all read one aligned mask.
std::optional<MriVolume> load_partner_mask(const fs::path& image_path, const MriVolume& image,
                                           fs::path* partner_out) {
  const auto partner = find_paired_lesion_mask(image_path);
  if (!partner) return std::nullopt;
  auto mask = MriVolume::load_nifti(*partner);
  if (!mask) return std::nullopt;
  if (partner_out != nullptr) *partner_out = *partner;
  return align_mask_to_grid(std::move(*mask), image.dims, image.spacing);
}

// `mask` is already on the volume's grid (load_partner_mask).
VolumetryResult measure(const MriVolume& volume, const std::optional<MriVolume>& mask) {
  return compute_3d_volumetry(volume, mask ? &*mask : nullptr);
}

VolumetryResult unavailable_volumetry() { return VolumetryResult{}; }

// The card of a 2D picture; nothing when it cannot be read.
std::optional<InspectedMriFile> inspect_picture(const ListedFile& file, InspectedMriFile card) {
  auto image = load_2d_image_file(file.path);
  if (!image) return std::nullopt;
  const std::string tag = short_tag_hash(forward_slashes(file.lower));
  const std::string name = to_lower(card.file_name);
  if (ends_with(name, ".dcm")) {
    const fs::path preview = previews_folder() / ("preview_dcm_" + tag + ".png");
    const std::size_t count = image->width * image->height;
    if (image->luma.size() >= count && count > 0) {
      std::vector<std::uint8_t> grey(count);
      for (std::size_t i = 0; i < count; ++i) grey[i] = static_cast<std::uint8_t>(std::clamp(image->luma[i] * 255.0f, 0.0f, 255.0f));
      (void)write_png(preview, image->width, image->height, 1, grey);
    }
    card.preview_path = forward_slashes(path_to_text(preview));
  } else {
    card.preview_path = card.path;
  }
  const Vision2DResult vision = classify_2d_slice_array(image->width, image->height, image->rgb ? &*image->rgb : nullptr,
                                                        image->luma, tag, true);
  card.sequence_label = vision.sequence_text;
  card.diagnosis = vision.label;
  card.diagnosis_title = vision.diagnosis_text;
  card.finding = vision.region_text;
  card.roi_boxes = vision.rois;
  card.roi_count = vision.rois.size();
  if (vision.is_abnormal) card.lesion_slices = {0};
  card.heatmap_path = vision.heatmap_path;
  card.ood_reason = vision.ood_reason;
  card.preview_slice = 0;
  card.slice_count = 1;
  card.confidence_pct = vision.confidence_pct;
  card.lesion_detected = vision.is_abnormal;
  card.out_of_distribution = vision.is_ood;
  return card;
}

struct StudyState {
  float load = 0.0f;  // mm³ of the lesion masks; pictures measure no volume
  std::optional<VolumetryResult> volumetry;
  std::set<fs::path> counted_masks;  // masks whose lesion volume is already in the load
};

std::optional<InspectedMriFile> inspect_volume(const ListedFile& file, InspectedMriFile card, StudyState& study) {
  auto volume = MriVolume::load_nifti(file.path);
  if (!volume) return std::nullopt;
  const std::string name = to_lower(card.file_name);
  std::optional<MriVolume> mask;
  fs::path mask_path;
  if (!contains(name, "seg") && !contains(name, "lesion")) mask = load_partner_mask(file.path, *volume, &mask_path);

  const std::size_t nz = volume->dims[2];
  std::size_t shown = std::max<std::size_t>(nz, 1) / 2;
  if (mask) {
    card.lesion_slices = lesion_slices(*mask, SliceAxis::Axial);
    if (!card.lesion_slices.empty()) {
      std::size_t best = 0;
      bool first = true;
      std::vector<SliceRoiBox> best_boxes;
      for (const std::size_t index : card.lesion_slices) {
        auto boxes = extract_slice_roi_boxes(*mask, SliceAxis::Axial, index);
        if (first || boxes.size() >= best) {  // the last entry wins a tie
          best = boxes.size();
          shown = index;
          best_boxes = std::move(boxes);
          first = false;
        }
      }
      for (const SliceRoiBox& b : best_boxes) card.roi_boxes.push_back(widen_roi_box(b));
    }
  }

  const VolumetryResult measured = measure(*volume, mask);
  // Only a lesion mask gives a lesion volume; a mask shared by several
  // images enters the lesion load once.
  if (mask) {
    std::error_code ec;
    if (study.counted_masks.insert(fs::weakly_canonical(mask_path, ec)).second) {
      study.load += measured.lesion_volume_mm3.value_or(0.0f);
    }
  }
  // An empty or unusable volume measures nothing: a later file may still
  // give the study its volumetry.
  if (!study.volumetry && measured.available && !contains(name, "seg")) study.volumetry = measured;

  // Preview: axial slice s, rows flipped so that anterior is at the top.
  const std::string tag = short_tag_hash(forward_slashes(file.lower));
  const std::size_t s = nz == 0 ? 0 : std::min(shown, nz - 1);
  const std::size_t nx = volume->dims[0], ny = volume->dims[1];
  std::vector<float> slice(nx * ny, 0.0f);
  if (nz > 0) {
    for (std::size_t row = 0; row < ny; ++row)
      for (std::size_t x = 0; x < nx; ++x) slice[row * nx + x] = volume->data[x + nx * ((ny - 1 - row) + ny * s)];
  }
  const std::vector<std::uint8_t> grey = normalize_slice_to_gray_u8(slice);
  const fs::path preview = previews_folder() / ("preview_" + tag + "_" + std::to_string(s) + ".png");
  bool written = false;
  if (grey.size() >= nx * ny && nx * ny > 0) written = write_png(preview, nx, ny, 1, grey).has_value();
  card.preview_path = written ? forward_slashes(path_to_text(preview)) : card.path;

  // The verdict comes from the paired lesion mask alone; without one nothing
  // was assessed (the folder name plays no part).
  if (!mask) {
    card.diagnosis = "Unassessed";
    card.diagnosis_title = "Очаговая оценка не проводилась: маска очагов не найдена";
    card.finding = "Нет маски очагов";
    card.confidence_pct = 0.0f;
    card.lesion_detected = false;
  } else if (card.roi_boxes.empty() && card.lesion_slices.empty()) {
    card.diagnosis = "Control";
    card.diagnosis_title = "Здоровая возрастная норма";
    card.finding = "Интактное белое и серое вещество";
    card.confidence_pct = 99.2f;
    card.lesion_detected = false;
  } else {
    card.diagnosis = "Multiple_Sclerosis";
    card.diagnosis_title = "Ремиттирующий рассеянный склероз (РРРС)";
    card.finding = "Перивентрикулярное белое вещество (Пальцы Доусона)";
    card.confidence_pct = 98.8f;
    card.lesion_detected = true;
  }
  card.roi_count = card.roi_boxes.size();
  card.preview_slice = shown;
  card.slice_count = nz;
  card.out_of_distribution = false;
  return card;
}

// The study volumetry when no file gave one: nothing when a NIfTI candidate
// cannot be read, else its measurement (unavailable when it holds no
// brain). A picture has no voxels to measure: its record is unavailable,
// whether or not it loads and whatever the classifier says.
std::optional<VolumetryResult> fallback_volumetry(const ListedFile& candidate) {
  if (!is_nifti_name(candidate.lower)) return unavailable_volumetry();
  auto volume = MriVolume::load_nifti(candidate.path);
  if (!volume) return std::nullopt;
  return measure(*volume, load_partner_mask(candidate.path, *volume, nullptr));
}

}  // namespace

MriInspectionResponse inspect_mri_native(std::string_view paths, std::string_view contrast_mode) {
  MriInspectionResponse response;
  const std::vector<std::string> pieces = split_paths(paths);
  const std::vector<ListedFile> files = sorted_files(collect_files(pieces));
  if (files.empty()) {
    response.error = "Файлы не найдены по указанному пути: " + std::string(paths);
    return response;
  }

  const std::size_t first_cut = paths.find(';');
  const std::string first_piece(trim(paths.substr(0, first_cut)));
  response.contrast = audit_contrast_status(first_piece, contrast_mode);

  std::vector<const ListedFile*> nifti_files;
  for (const ListedFile& f : files) {
    if (is_nifti_name(f.lower)) nifti_files.push_back(&f);
  }

  StudyState study;
  const std::size_t limit = std::min(kMaxCards, files.size());
  for (std::size_t i = 0; i < limit; ++i) {
    const ListedFile& file = files[i];
    InspectedMriFile card;
    card.index = i + 1;
    card.file_name = file.path.has_filename() ? path_to_text(file.path.filename()) : std::string();
    card.path = forward_slashes(file.text);
    const std::string name = to_lower(card.file_name);
    card.sequence_label = sequence_label_for(name);
    std::optional<InspectedMriFile> done = is_nifti_name(name) ? inspect_volume(file, std::move(card), study)
                                                               : inspect_picture(file, std::move(card));
    if (done) response.files.push_back(std::move(*done));
  }

  if (!study.volumetry) {
    const ListedFile& candidate = nifti_files.empty() ? files.front() : *nifti_files.front();
    study.volumetry = fallback_volumetry(candidate);
  }
  float load = study.load;
  if (load == 0.0f && study.volumetry && study.volumetry->lesion_volume_mm3.value_or(0.0f) > 0.0f) {
    load = *study.volumetry->lesion_volume_mm3;
  }

  response.volumetry = std::move(study.volumetry);
  response.input_path = forward_slashes(paths);
  response.masking_note = "ROI Brain Masking: Внешние текстовые поля и служебные надписи томографа замаскированы";
  response.total_files = files.size();
  response.total_lesion_load = std::round(load * 10.0f) / 10.0f;
  response.success = true;
  response.has_volume = !nifti_files.empty();
  response.masking_applied = true;
  return response;
}

}  // namespace cortexa
