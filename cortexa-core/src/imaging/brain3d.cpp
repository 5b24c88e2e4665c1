// 3D brain reconstruction: dispatch between the volume path and the 2D
// template path, the OBJ file, and the result record.

#include "cortexa/imaging/brain3d.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/data_folders.hpp"
#include "cortexa/imaging/obj_export.hpp"
#include "cortexa/imaging/reference_mesh.hpp"
#include "cortexa/imaging/slices.hpp"
#include "cortexa/imaging/volume_loading.hpp"

namespace cortexa {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The comparison is case-sensitive, so callers pass text that has already been through to_lower;
// otherwise "SCAN.PNG" would not count as an image.
bool is_image_name(std::string_view lower) {
  return ends_with(lower, ".png") || ends_with(lower, ".jpg") || ends_with(lower, ".jpeg") || ends_with(lower, ".bmp");
}

// ".nii.gz" needs its own test because such a name ends in ".gz". As above, the name must already
// be lowercase.
bool is_nifti_name(std::string_view lower) { return ends_with(lower, ".nii") || ends_with(lower, ".nii.gz"); }

// The class key of a 2D image (Vision2DResult::label), or the loader's error.
Result<std::string> classify_2d_image(const fs::path& image, const Vision2DPredictor& predict) {
  auto picture = load_2d_image_file(image);
  if (!picture) return Error{picture.error()};
  // Borrowed pointer into picture, null when the image has no colour data. It is valid only while
  // picture lives, which covers the classification call below.
  const std::vector<std::uint8_t>* rgb = picture->rgb ? &*picture->rgb : nullptr;
  // No activation overlay file is written for the 3D view (tag "3d").
  const Vision2DResult result =
      predict ? classify_2d_slice_array(picture->width, picture->height, rgb, picture->luma, "3d", false, predict)
              : classify_2d_slice_array(picture->width, picture->height, rgb, picture->luma, "3d", false);
  return result.label;
}

Brain3DResponse failure(std::string message) {
  Brain3DResponse r;
  r.success = false;
  r.error = std::move(message);
  return r;
}

// The clock is steady, so changes to the system time cannot distort the duration. The result is in
// seconds, rounded to three decimals.
float elapsed_seconds(Clock::time_point start) {
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return round_to(static_cast<float>(s), 3);
}

// Reads the sizes from the response itself, so it has to run after the vertices, faces and lesions
// have been moved into it.
void fill_counts(Brain3DResponse& r) {
  r.vertex_count = r.vertices.size();
  r.face_count = r.faces.size();
  r.lesion_count = r.lesions.size();
}

// "brain_" + the file stem of the source path without any ".nii", + ".obj".
fs::path obj_path_for(const fs::path& cache_root, const std::string& source_path) {
  // stem() removes only the last extension: "scan.nii.gz" becomes "scan.nii", the loop below
  // reduces that to "scan", and the file is named "brain_scan.obj".
  std::string stem = path_to_text(fs::path(source_path).stem());
  // A path that ends in a separator has an empty stem, and this gives it a usable name.
  if (stem.empty()) stem = "scan";
  for (std::size_t at; (at = stem.find(".nii")) != std::string::npos;) stem.erase(at, 4);
  return cache_root / "brain_3d" / ("brain_" + stem + ".obj");
}

// Builds the response from a volume study. The order matters: spacing is settled first because
// both the surface and the lesions use it, and the surface comes before the lesions because they
// are placed in its frame. The caller passes the start time so that its own path checks are
// included in the reported duration.
Brain3DResponse volume_path(const fs::path& path, const std::optional<std::string>& lesion_mask_path,
                            const fs::path& cache_root, Clock::time_point start) {
  // V1: the study and its paired mask (already aligned with the volume grid).
  auto loaded = MriVolume::load_auto(path);
  if (!loaded) return failure(loaded.error());
  // These two are references into loaded, which therefore has to stay alive until the function
  // returns.
  MriVolume& volume = loaded->first;
  std::optional<MriVolume>& attached = loaded->second;

  // V2: working z spacing for the display.
  const float working_sz = working_z_spacing(volume.dims, volume.spacing);

  // V3: an explicit mask wins over the attached one; "synthetic" and "demo"
  // mean none. It is aligned with the volume grid like a paired mask.
  std::optional<MriVolume> explicit_mask;
  if (lesion_mask_path) {
    const std::string_view trimmed = trim(*lesion_mask_path);
    if (!trimmed.empty() && *lesion_mask_path != "synthetic" && *lesion_mask_path != "demo") {
      auto mask = MriVolume::load_nifti(fs::path(*lesion_mask_path));
      // A mask that cannot be loaded is not an error: explicit_mask stays empty and the selection
      // below falls back to the attached mask, if there is one.
      if (mask) explicit_mask = align_mask_to_grid(std::move(*mask), volume.dims, volume.spacing);
    }
  }
  // Non-owning pointer to one of the two optionals above; null means that the study has no mask in
  // use.
  const MriVolume* mask = explicit_mask ? &*explicit_mask : attached ? &*attached : nullptr;

  // V4: the surface; a volume without brain tissue fails instead of showing
  // an empty or box-shaped brain.
  BrainSurface surface =
      build_brain_surface(volume.data, volume.dims, volume.spacing[0], volume.spacing[1], working_sz);
  if (surface.faces.empty()) return failure("Не удалось построить 3D-модель: в объёме не найдена ткань мозга");

  // V5: lesions of the mask (none without one), in the surface's frame.
  LesionExtraction lesions = extract_lesions_3d(mask, volume.dims, volume.spacing, working_sz, surface.frame);

  // V6-V7: the OBJ file; a write failure is not reported.
  const fs::path obj = obj_path_for(cache_root, volume.source_path);
  // The writer needs the surface arrays intact, so this comes before they are moved into the
  // response.
  write_obj_mesh(obj, surface.vertices, surface.normals, surface.faces, volume.source_path);

  // V8: the mask that belongs to the study.
  std::optional<std::string> mask_path;
  // The path of the mask actually used is preferred. Without one, a paired file found on disk is
  // still reported, although it contributed no lesions to this result.
  if (mask != nullptr) {
    mask_path = forward_slashes(mask->source_path);
  } else if (const auto paired = find_paired_lesion_mask(fs::path(volume.source_path))) {
    mask_path = forward_slashes(path_to_text(*paired));
  }

  Brain3DResponse r;
  r.success = true;
  r.vertices = std::move(surface.vertices);
  r.normals = std::move(surface.normals);
  r.faces = std::move(surface.faces);
  r.lesions = std::move(lesions.lesions);
  fill_counts(r);
  r.source_path = forward_slashes(volume.source_path);
  r.mask_path = std::move(mask_path);
  r.obj_path = forward_slashes(path_to_text(obj));
  // Only the lesion list was moved out of lesions above; the total is a separate member and can
  // still be read.
  r.total_lesion_volume_mm3 = round_to(lesions.total_volume_mm3, 1);
  r.processing_time_s = elapsed_seconds(start);
  return r;
}

// Builds the response for a flat image. The mesh is the same for every image; only the lesions
// depend on the classified label. No mask takes part, so mask_path is not set here.
Brain3DResponse template_path(const fs::path& image, const fs::path& cache_root, Clock::time_point start,
                              const Vision2DPredictor& predict) {
  // D1: the template is parsed before the image is read.
  auto mesh = load_reference_mesh();
  if (!mesh) return failure("Не удалось декодировать встроенный шаблон 3D-мозга");
  // D2-D3: an unreadable image fails with the loader's message instead of
  // showing a healthy template.
  auto label = classify_2d_image(image, predict);
  if (!label) return failure(label.error());
  Brain3DResponse r;
  // A label without a profile gives an empty list, so the response still succeeds, with zero
  // lesions and a total of zero.
  r.lesions = reference_lesion_profile(*label);
  float total = 0.0f;
  // For "Alzheimers" the sum is 420 + 420 + 580 = 1420 mm3.
  for (const Lesion3D& l : r.lesions) total += l.volume_mm3;
  // D5: the template's OBJ file.
  const fs::path obj = cache_root / "brain_3d" / "brain_2d_reference.obj";
  write_obj_mesh(obj, mesh->vertices, mesh->normals, mesh->faces, "2D Reference");
  r.success = true;
  r.vertices = std::move(mesh->vertices);
  r.normals = std::move(mesh->normals);
  r.faces = std::move(mesh->faces);
  fill_counts(r);
  r.source_path = forward_slashes(path_to_text(image));
  r.obj_path = forward_slashes(path_to_text(obj));
  r.total_lesion_volume_mm3 = round_to(total, 1);
  r.processing_time_s = elapsed_seconds(start);
  return r;
}

// Fills one lesion record from positional arguments. Several neighbours are plain numbers that
// convert silently into each other, so a swapped pair would still compile; keep the order in step
// with the signature.
Lesion3D profile_lesion(std::size_t id, const char* location, const char* lesion_class, const char* morphology,
                        std::size_t voxels, float volume, Vec3f center, float radius, std::vector<float> center_mm,
                        float feret, float sphericity, std::size_t slice, std::vector<std::size_t> slices) {
  Lesion3D l;
  l.id = id;
  l.location = location;
  l.lesion_class = lesion_class;
  l.morphology = morphology;
  l.voxel_count = voxels;
  l.volume_mm3 = volume;
  l.center = center;
  l.radius = radius;
  l.center_mm = std::move(center_mm);
  l.feret_diameter_mm = feret;
  l.sphericity = sphericity;
  l.representative_slice = slice;
  l.slices = std::move(slices);
  return l;
}

}  // namespace

// Returns the slice distance used to build the surface. Thin stacks with a spacing of about 1 are
// stretched so that their depth is half the width: 256 columns at 1.0 over 20 slices give 256 *
// 0.5 / 20 = 6.4. With 41 slices, or a spacing of 5, the stored value is returned unchanged.
float working_z_spacing(const VolumeDims& dims, const VolumeSpacing& spacing) {
  if (dims[2] <= 40 && spacing[2] <= 1.01f) {
    // Keeps the division defined when the volume reports zero slices.
    const float nz = static_cast<float>(std::max<std::size_t>(dims[2], 1));
    // The result never falls below 1.0: 64 columns at 1.0 over 40 slices would give 0.8 and are
    // raised to 1.0.
    return std::max(static_cast<float>(dims[0]) * spacing[0] * 0.5f / nz, 1.0f);
  }
  return spacing[2];
}

// Returns fixed lesions for a class key. The match is exact and case-sensitive, and any other key
// yields an empty list.
std::vector<Lesion3D> reference_lesion_profile(std::string_view class_key) {
  std::vector<Lesion3D> out;
  if (class_key == "MCI") {
    // Side -1 is the left and 1 the right. The factor mirrors only the x coordinates, here -0.22
    // and 0.22, so the pair is symmetric about x = 0.
    for (int side : {-1, 1}) {
      const float sf = static_cast<float>(side);
      // The id is computed before the element is added, so the pair gets ids 1 and 2.
      out.push_back(profile_lesion(out.size() + 1,
                                   side < 0 ? "Левая энторинальная кора (Парагиппокамп)"
                                            : "Правая энторинальная кора (Парагиппокамп)",
                                   "Продромальная энторинальная атрофия", "Начальное фокальное истончение", 38, 210.0f,
                                   {0.22f * sf, -0.08f, -0.15f}, 0.038f, {22.0f * sf, -12.0f, -16.0f}, 12.0f, 0.91f, 14,
                                   {13, 14}));
    }
  } else if (class_key == "Multiple_Sclerosis") {
    for (int side : {-1, 1}) {
      const float sf = static_cast<float>(side);
      out.push_back(profile_lesion(out.size() + 1, "Перивентрикулярное БВ (пальцы Доусона)", "Перивентрикулярный",
                                   "Овоидный очаг (Пальцы Доусона)", 44, 240.0f, {0.14f * sf, 0.22f, 0.16f}, 0.038f,
                                   {14.0f * sf, 18.0f, 24.0f}, 12.5f, 0.91f, 16, {16, 17}));
    }
  } else if (class_key == "Alzheimers") {
    for (int side : {-1, 1}) {
      const float sf = static_cast<float>(side);
      out.push_back(profile_lesion(out.size() + 1,
                                   side < 0 ? "Левая медиальная височная доля / Гиппокамп CA1"
                                            : "Правая медиальная височная доля / Гиппокамп CA1",
                                   "Атрофия медиальной височной доли (MTA)", "Гиппокампальная атрофия (CA1)", 75,
                                   420.0f, {0.24f * sf, -0.12f, -0.14f}, 0.046f, {26.0f * sf, -18.0f, -14.0f}, 18.5f,
                                   0.92f, 15, {14, 15, 16}));
    }
    // Id 3 continues after the pair added by the loop. This lesion lies on the midline, so its x
    // is 0 and it needs no mirrored copy.
    out.push_back(profile_lesion(3, "Центральная вентрикуломегалия (Боковые желудочки)", "Расширение боковых желудочков",
                                 "Вентрикуломегалия (Ex vacuo)", 104, 580.0f, {0.0f, 0.06f, -0.04f}, 0.052f,
                                 {0.0f, 10.0f, -4.0f}, 21.5f, 0.88f, 16, {15, 16, 17}));
  }
  return out;
}

Brain3DResponse generate_3d_brain_mesh_native(std::string_view path,
                                              const std::optional<std::string>& lesion_mask_path) {
  return generate_3d_brain_mesh_native(path, lesion_mask_path, cache_root_dir());
}

// Chooses between the two paths from what is on disk. A folder with images and no NIfTI file, or a
// single image file, goes to the template; everything else goes to the volume loader, which
// reports its own errors. The lesion mask has no effect on the template path.
Brain3DResponse generate_3d_brain_mesh_native(std::string_view path_text,
                                              const std::optional<std::string>& lesion_mask_path,
                                              const fs::path& cache_root, const Vision2DPredictor& predict_2d) {
  const Clock::time_point start = Clock::now();
  // Only the part before the first semicolon is used: "a.nii;b.nii" gives "a.nii". Without a
  // semicolon, find returns npos and substr keeps the whole text.
  const std::string_view first = path_text.substr(0, path_text.find(';'));
  const std::string text(trim(first));
  const fs::path path(text);

  std::error_code ec;
  // The error_code overload does not throw on a file system error, so a failed query and a missing
  // path end in the same failure response.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return failure("Файл или директория не найдены: " + text);

  if (fs::is_directory(status)) {
    std::vector<fs::path> niftis, images;
    // If the folder cannot be opened, both lists stay empty and the path falls through to the
    // volume loader.
    fs::directory_iterator it(path, ec);
    if (!ec) {
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Uses its own error code so that one unreadable entry is skipped without disturbing ec,
        // which controls the loop.
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        const std::string lower = to_lower(path_to_text(it->path()));
        if (is_nifti_name(lower)) {
          niftis.push_back(it->path());
        } else if (is_image_name(lower)) {
          images.push_back(it->path());
        }
      }
    }
    std::sort(niftis.begin(), niftis.end());
    // Directory iteration has no specified order; sorting makes the choice of the first image
    // repeatable.
    std::sort(images.begin(), images.end());
    // One NIfTI file is enough to treat the folder as a volume study, however many images lie
    // beside it. The folder itself is then passed on, not a single file.
    if (niftis.empty() && !images.empty()) return template_path(images.front(), cache_root, start, predict_2d);
    return volume_path(path, lesion_mask_path, cache_root, start);
  }
  if (is_image_name(to_lower(text))) return template_path(path, cache_root, start, predict_2d);
  return volume_path(path, lesion_mask_path, cache_root, start);
}

}  // namespace cortexa
