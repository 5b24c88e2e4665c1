// Study inspection: file collection and order, cards of NIfTI volumes with
// and without paired masks, 2D pictures, previews, volumetry and lesion load.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/imaging/inspection.hpp"
#include "cortexa/imaging/slice_render.hpp"
#include "cortexa/imaging/volume.hpp"
#include "cortexa/imaging/volumetry.hpp"
#include "imaging/cache_home.hpp"
#include "imaging/volume_fixtures.hpp"
#include "imaging/volumetry_checks.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using test::CacheHome;
using test::TempDir;
namespace fs = std::filesystem;

constexpr std::int16_t kN = 24;  // cube side of the synthetic head

// A head-like volume: a bright-rimmed ellipsoid brain on a dark background.
test::NiftiFields head_volume() {
  test::NiftiFields f;
  f.dim = {3, kN, kN, kN, 1, 1, 1, 1};
  f.pixdim = {1, 1.5f, 1.5f, 2.0f, 1, 1, 1, 1};
  std::vector<float> v(static_cast<std::size_t>(kN) * kN * kN, 0.0f);
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const double dx = (x - kN / 2.0) / 10.0, dy = (y - kN / 2.0) / 10.0, dz = (z - kN / 2.0) / 10.0;
        const double r = dx * dx + dy * dy + dz * dz;
        float value = 0.0f;
        if (r < 0.7) value = 400.0f + static_cast<float>((x * 7 + y * 5 + z * 3) % 11);
        else if (r < 1.0) value = 700.0f;
        v[x + kN * (y + kN * z)] = value;
      }
  f.data = test::encode_values(v);
  return f;
}

// A mask with one 3x3x2 lesion at z = 10, 11 (or none).
test::NiftiFields lesion_mask(bool with_lesion) {
  test::NiftiFields f = head_volume();
  std::vector<float> m(static_cast<std::size_t>(kN) * kN * kN, 0.0f);
  if (with_lesion) {
    for (int z = 10; z < 12; ++z)
      for (int y = 8; y < 11; ++y)
        for (int x = 8; x < 11; ++x) m[x + kN * (y + kN * z)] = 1.0f;
  }
  f.data = test::encode_values(m);
  return f;
}

void write_nifti(const fs::path& path, const test::NiftiFields& f) { test::write_file(path, test::nifti_bytes(f)); }

// A 32x32 black picture: rejected by the gate, never reaches a model.
void write_dark_png(const fs::path& path) {
  ASSERT_TRUE(write_png(path, 32, 32, 1, std::vector<std::uint8_t>(32 * 32, 0)).has_value());
}

void expect_unavailable(const std::optional<VolumetryResult>& v) {
  ASSERT_TRUE(v.has_value());
  test::expect_unavailable_volumetry(*v);
}

const InspectedMriFile* card_named(const MriInspectionResponse& r, const std::string& name) {
  for (const auto& c : r.files)
    if (c.file_name == name) return &c;
  return nullptr;
}

TEST(InspectMri, NothingFound) {
  CacheHome cache;
  TempDir dir;
  const std::string paths = path_to_text(dir / "missing") + ";";
  const auto r = inspect_mri_native(paths);  // automatic contrast detection by default
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Файлы не найдены по указанному пути: " + paths);
  EXPECT_FALSE(r.volumetry.has_value());
  EXPECT_TRUE(r.input_path.empty());
  EXPECT_TRUE(r.masking_note.empty());
  EXPECT_TRUE(r.contrast.mode.empty());
  EXPECT_EQ(r.total_files, 0u);
  EXPECT_FALSE(r.has_volume);
  EXPECT_FALSE(r.masking_applied);
}

TEST(InspectMri, StudyFolderWithVolumeMaskAndPicture) {
  CacheHome cache;
  TempDir dir;
  const fs::path study = dir / "Patient-7";  // the folder name plays no part in the verdict
  fs::create_directory(study);
  write_nifti(study / "Brain_T1.nii", head_volume());
  write_nifti(study / "brain_t1_seg.nii", lesion_mask(true));
  write_dark_png(study / "A_slice.png");
  const auto r = inspect_mri_native(path_to_text(study), "native");
  ASSERT_TRUE(r.success);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.total_files, 3u);
  EXPECT_TRUE(r.has_volume);
  EXPECT_TRUE(r.masking_applied);
  EXPECT_EQ(r.masking_note, "ROI Brain Masking: Внешние текстовые поля и служебные надписи томографа замаскированы");
  EXPECT_EQ(r.contrast.mode, "native");
  EXPECT_EQ(r.input_path, forward_slashes(path_to_text(study)));
  ASSERT_EQ(r.files.size(), 3u);
  // Images in path order, the segmentation last.
  EXPECT_EQ(r.files[0].file_name, "A_slice.png");
  EXPECT_EQ(r.files[1].file_name, "Brain_T1.nii");
  EXPECT_EQ(r.files[2].file_name, "brain_t1_seg.nii");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.files[i].index, i + 1);

  const InspectedMriFile& t1 = r.files[1];
  EXPECT_EQ(t1.path, forward_slashes(path_to_text(study / "Brain_T1.nii")));  // case kept
  EXPECT_EQ(t1.sequence_label, "T1-Weighted 3D (Анатомия)");
  EXPECT_EQ(t1.diagnosis, "Multiple_Sclerosis");
  EXPECT_EQ(t1.diagnosis_title, "Ремиттирующий рассеянный склероз (РРРС)");
  EXPECT_FLOAT_EQ(t1.confidence_pct, 98.8f);
  EXPECT_TRUE(t1.lesion_detected);
  EXPECT_EQ(t1.lesion_slices, (std::vector<std::size_t>{10, 11}));
  EXPECT_EQ(t1.preview_slice, 11u);  // both slices hold one box: the last wins
  EXPECT_EQ(t1.slice_count, 24u);
  ASSERT_EQ(t1.roi_boxes.size(), 1u);
  EXPECT_EQ(t1.roi_count, 1u);
  EXPECT_EQ(t1.roi_boxes[0].area, 9.0f);
  EXPECT_FALSE(t1.heatmap_path.has_value());
  EXPECT_FALSE(t1.out_of_distribution);
  // The preview is named by the tag of the lower-cased path.
  const std::string tag = short_tag_hash(to_lower(t1.path));
  const fs::path preview = cache.previews() / ("preview_" + tag + "_11.png");
  EXPECT_EQ(t1.preview_path, forward_slashes(path_to_text(preview)));
  const auto png = load_2d_image_file(preview);
  ASSERT_TRUE(png.has_value()) << png.error();
  EXPECT_EQ(png->width, 24u);

  // The mask itself has no mask: nothing was assessed.
  const InspectedMriFile& seg = r.files[2];
  EXPECT_EQ(seg.sequence_label, "Сегментационная маска очагов");
  EXPECT_EQ(seg.diagnosis, "Unassessed");
  EXPECT_EQ(seg.diagnosis_title, "Очаговая оценка не проводилась: маска очагов не найдена");
  EXPECT_EQ(seg.finding, "Нет маски очагов");
  EXPECT_EQ(seg.confidence_pct, 0.0f);
  EXPECT_FALSE(seg.lesion_detected);

  const InspectedMriFile& picture = r.files[0];
  EXPECT_EQ(picture.diagnosis, "Out_Of_Distribution");
  EXPECT_TRUE(picture.out_of_distribution);
  EXPECT_EQ(picture.preview_path, picture.path);
  EXPECT_EQ(picture.ood_reason, "Вырожденное/пустое изображение (низкий динамический диапазон)");
  EXPECT_EQ(picture.slice_count, 1u);

  // Volumetry of the T1 volume with its mask; the lesion load is the mask's
  // volume alone (the segmentation's own card and the picture add nothing).
  const auto volume = MriVolume::load_nifti(study / "Brain_T1.nii");
  const auto mask = MriVolume::load_nifti(study / "brain_t1_seg.nii");
  ASSERT_TRUE(volume.has_value() && mask.has_value());
  const VolumetryResult expected = compute_3d_volumetry(*volume, &*mask);
  ASSERT_TRUE(r.volumetry.has_value());
  EXPECT_EQ(r.volumetry->lesion_volume_mm3, expected.lesion_volume_mm3);
  EXPECT_EQ(r.volumetry->brain_volume_mm3, expected.brain_volume_mm3);
  ASSERT_TRUE(expected.lesion_volume_mm3.has_value());
  EXPECT_GT(*expected.lesion_volume_mm3, 0.0f);
  EXPECT_EQ(r.total_lesion_load, *expected.lesion_volume_mm3);
}

// The same study with a real brain slice instead of a dark picture: the
// picture's card is its 2D classification (tag of the lower-cased path), its
// overlay lies in the cache, and its boxes (pixels, not mm³) stay out of the
// lesion load.
TEST(InspectMri, StudyFolderWithARealSlice) {
  const fs::path slice = "/usr/share/doc/insighttoolkit5-examples/examples/Data/BrainT1Slice.png";
  if (!fs::exists(slice)) GTEST_SKIP() << "insighttoolkit5-examples missing";
  CacheHome cache;
  TempDir dir;
  write_nifti(dir / "Brain_T1.nii", head_volume());
  write_nifti(dir / "brain_t1_seg.nii", lesion_mask(true));
  fs::copy_file(slice, dir / "BrainT1Slice.PNG");
  const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
  ASSERT_TRUE(r.success);
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_EQ(r.files[0].file_name, "Brain_T1.nii");  // "brain_" sorts before "braint"
  EXPECT_EQ(r.files[2].file_name, "brain_t1_seg.nii");
  const InspectedMriFile& picture = r.files[1];
  ASSERT_EQ(picture.file_name, "BrainT1Slice.PNG");
  EXPECT_EQ(picture.preview_path, picture.path);

  const auto image = load_2d_image_file(dir / "BrainT1Slice.PNG");
  ASSERT_TRUE(image.has_value()) << image.error();
  const std::string tag = short_tag_hash(to_lower(picture.path));
  const Vision2DResult vision =
      classify_2d_slice_array(image->width, image->height, image->rgb ? &*image->rgb : nullptr, image->luma, tag, true);
  EXPECT_EQ(picture.diagnosis, vision.label);
  EXPECT_EQ(picture.diagnosis_title, vision.diagnosis_text);
  EXPECT_EQ(picture.finding, vision.region_text);
  EXPECT_EQ(picture.sequence_label, vision.sequence_text);
  EXPECT_EQ(picture.roi_count, vision.rois.size());
  EXPECT_EQ(picture.lesion_detected, vision.is_abnormal);
  EXPECT_EQ(picture.lesion_slices, vision.is_abnormal ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
  EXPECT_EQ(picture.slice_count, 1u);
  EXPECT_EQ(picture.heatmap_path, vision.heatmap_path);
  if (picture.heatmap_path) {
    EXPECT_EQ(*picture.heatmap_path,
              forward_slashes(path_to_text(cache.root() / "mri_gradcam" / ("gradcam_" + tag + ".png"))));
  }

  const auto volume = MriVolume::load_nifti(dir / "Brain_T1.nii");
  const auto mask = MriVolume::load_nifti(dir / "brain_t1_seg.nii");
  ASSERT_TRUE(volume.has_value() && mask.has_value());
  const VolumetryResult expected = compute_3d_volumetry(*volume, &*mask);
  ASSERT_TRUE(r.volumetry.has_value());
  EXPECT_EQ(r.volumetry->brain_volume_mm3, expected.brain_volume_mm3);
  ASSERT_TRUE(expected.lesion_volume_mm3.has_value());
  EXPECT_EQ(r.total_lesion_load, *expected.lesion_volume_mm3);
}

TEST(InspectMri, VerdictsFollowThePairedMask) {
  CacheHome cache;
  TempDir dir;
  const fs::path with_empty = dir / "patient-1";
  const fs::path without = dir / "patient-2";
  fs::create_directory(with_empty);
  fs::create_directory(without);
  write_nifti(with_empty / "flair.nii", head_volume());
  write_nifti(with_empty / "flair_lesion.nii", lesion_mask(false));
  test::write_file(without / "flair.nii.gz", test::gzip_bytes(test::nifti_bytes(head_volume())));
  {
    const auto r = inspect_mri_native(path_to_text(with_empty / "flair.nii"), "auto");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].diagnosis, "Control");
    EXPECT_EQ(r.files[0].diagnosis_title, "Здоровая возрастная норма");
    EXPECT_EQ(r.files[0].finding, "Интактное белое и серое вещество");
    EXPECT_FLOAT_EQ(r.files[0].confidence_pct, 99.2f);
    EXPECT_FALSE(r.files[0].lesion_detected);
    EXPECT_EQ(r.files[0].preview_slice, 12u);  // no lesion slice: the middle
    EXPECT_EQ(r.files[0].sequence_label, "T2-FLAIR (Демиелинизация)");
  }
  {
    // No mask under a "patient-" folder: no verdict, not multiple sclerosis.
    const auto r = inspect_mri_native(path_to_text(without), "auto");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].diagnosis, "Unassessed");
    EXPECT_FALSE(r.files[0].lesion_detected);
  }
}

// A mask at half the image's resolution is resampled onto the image grid
// once, so the lesion slices and boxes of the card are image coordinates.
TEST(InspectMri, MaskOnAnotherGridIsResampledOntoTheImage) {
  CacheHome cache;
  TempDir dir;
  constexpr std::int16_t kHalf = kN / 2;
  test::NiftiFields mask;
  mask.dim = {3, kHalf, kHalf, kHalf, 1, 1, 1, 1};
  mask.pixdim = {1, 3.0f, 3.0f, 4.0f, 1, 1, 1, 1};
  std::vector<float> m(static_cast<std::size_t>(kHalf) * kHalf * kHalf, 0.0f);
  for (int y = 4; y < 6; ++y)
    for (int x = 4; x < 6; ++x) m[x + kHalf * (y + kHalf * 5)] = 1.0f;  // mask slice 5
  mask.data = test::encode_values(m);
  write_nifti(dir / "flair.nii", head_volume());
  write_nifti(dir / "flair_lesion.nii", mask);

  const auto r = inspect_mri_native(path_to_text(dir / "flair.nii"), "auto");
  const InspectedMriFile* card = card_named(r, "flair.nii");
  ASSERT_NE(card, nullptr);
  std::vector<std::size_t> expected_slices;
  for (std::size_t z = 0; z < static_cast<std::size_t>(kN); ++z)
    if (map_nearest_coord(z, kN, kHalf) == 5) expected_slices.push_back(z);
  ASSERT_FALSE(expected_slices.empty());
  EXPECT_EQ(card->lesion_slices, expected_slices);
  ASSERT_EQ(card->roi_boxes.size(), 1u);
  // Four mask voxels cover four times as many image voxels on a slice.
  std::size_t covered = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kN); ++i)
    if (const auto c = map_nearest_coord(i, kN, kHalf); c == 4 || c == 5) ++covered;
  EXPECT_EQ(card->roi_boxes[0].area, static_cast<float>(covered * covered));

  // Slice rendering reads the same aligned mask.
  const auto render = render_slice_native(path_to_text(dir / "flair.nii"), -1, "axial");
  ASSERT_TRUE(render.success);
  ASSERT_TRUE(render.lesion_slices.has_value());
  EXPECT_EQ(*render.lesion_slices, expected_slices);
}

TEST(InspectMri, SharedMaskCountsOnceInTheLesionLoad) {
  CacheHome cache;
  TempDir dir;
  write_nifti(dir / "case_t1.nii", head_volume());
  write_nifti(dir / "case_t2.nii", head_volume());
  write_nifti(dir / "case_lesion.nii", lesion_mask(true));
  const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_EQ(r.files[0].diagnosis, "Multiple_Sclerosis");
  EXPECT_EQ(r.files[1].diagnosis, "Multiple_Sclerosis");
  const auto volume = MriVolume::load_nifti(dir / "case_t1.nii");
  const auto mask = MriVolume::load_nifti(dir / "case_lesion.nii");
  const float once = compute_3d_volumetry(*volume, &*mask).lesion_volume_mm3.value_or(0.0f);
  const float mask_own = compute_3d_volumetry(*mask, nullptr).lesion_volume_mm3.value_or(0.0f);
  EXPECT_GT(once, 0.0f);
  EXPECT_FLOAT_EQ(r.total_lesion_load, std::round((once + mask_own) * 10.0f) / 10.0f);
}

TEST(InspectMri, PathsTextFilesAndLimits) {
  CacheHome cache;
  TempDir dir;
  test::write_file(dir / "SCAN.NII.GZ", test::gzip_bytes(test::nifti_bytes(head_volume())));
  write_dark_png(dir / "pic.png");
  {
    const std::string paths = "  " + path_to_text(dir / "SCAN.NII.GZ") + " ;; " + path_to_text(dir / "pic.png") + "  ";
    const auto r = inspect_mri_native(paths, "auto");
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.total_files, 2u);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_TRUE(r.has_volume);
    EXPECT_EQ(r.input_path, paths);
  }
  {
    TempDir many;
    for (int i = 0; i < 31; ++i) write_dark_png(many / ("img" + std::to_string(100 + i) + ".png"));
    const auto r = inspect_mri_native(path_to_text(many.path()), "auto");
    EXPECT_EQ(r.total_files, 31u);
    EXPECT_EQ(r.files.size(), 30u);
    EXPECT_FALSE(r.has_volume);
    // The fallback candidate is a rejected picture: nothing to estimate.
    ASSERT_TRUE(r.volumetry.has_value());
    EXPECT_FALSE(r.volumetry->available);
    EXPECT_FALSE(r.volumetry->lesion_count.has_value());
  }
  {
    TempDir broken;
    test::write_file(broken / "bad.png", std::string("not a png"));
    const auto r = inspect_mri_native(path_to_text(broken.path()), "auto");
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.total_files, 1u);
    ASSERT_TRUE(r.volumetry.has_value());
    EXPECT_FALSE(r.volumetry->available);
    EXPECT_FALSE(r.volumetry->dissemination_in_space.has_value());
  }
}

TEST(InspectMri, SegmentationOnlyStudyIsMeasuredByTheFallback) {
  CacheHome cache;
  TempDir dir;
  write_nifti(dir / "only_seg.nii", head_volume());
  const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
  ASSERT_EQ(r.files.size(), 1u);
  ASSERT_TRUE(r.volumetry.has_value());
  EXPECT_TRUE(r.volumetry->available);
  const auto volume = MriVolume::load_nifti(dir / "only_seg.nii");
  EXPECT_EQ(r.volumetry->brain_volume_mm3, compute_3d_volumetry(*volume, nullptr).brain_volume_mm3);
}

// Which measurement becomes the study volumetry: never one of an empty
// volume while a later file measures; nothing when the only NIfTI file
// cannot be read.
TEST(InspectMri, StudyVolumetrySelection) {
  CacheHome cache;
  test::NiftiFields empty = head_volume();
  empty.data = test::encode_values(std::vector<float>(static_cast<std::size_t>(kN) * kN * kN, 0.0f));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<test::NiftiFields>>> files;  // nothing: garbage bytes
    std::size_t cards;
    bool has_volumetry;
    bool available;
    const char* measured;  // file whose own measurement is expected, if any
  };
  const Case cases[] = {
      {"an empty volume first, a valid one later", {{"a_empty.nii", empty}, {"b_head.nii", head_volume()}}, 2, true,
       true, "b_head.nii"},
      {"only an empty volume: the fallback keeps its record", {{"empty.nii", empty}}, 1, true, false, nullptr},
      {"only an unreadable volume: no volumetry", {{"bad.nii", std::nullopt}}, 0, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, fields] : c.files) {
      if (fields) write_nifti(dir / name, *fields);
      else test::write_file(dir / name, std::string("not a NIfTI file"));
    }
    const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.total_files, c.files.size());
    EXPECT_EQ(r.files.size(), c.cards);
    ASSERT_EQ(r.volumetry.has_value(), c.has_volumetry);
    if (!c.has_volumetry) continue;
    EXPECT_EQ(r.volumetry->available, c.available);
    if (!c.available) expect_unavailable(r.volumetry);
    if (c.measured != nullptr) {
      const auto volume = MriVolume::load_nifti(dir / c.measured);
      ASSERT_TRUE(volume.has_value());
      EXPECT_EQ(r.volumetry->brain_volume_mm3, compute_3d_volumetry(*volume, nullptr).brain_volume_mm3);
    }
  }
}

// A volume without a lesion mask, beside a picture: the brain is measured,
// no lesion figure is given, and nothing enters the lesion load.
TEST(InspectMri, MasklessStudyGivesNoLesionFigures) {
  CacheHome cache;
  TempDir dir;
  write_nifti(dir / "head_flair.nii", head_volume());
  write_dark_png(dir / "slice.png");
  const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
  ASSERT_EQ(r.files.size(), 2u);
  const InspectedMriFile* card = card_named(r, "head_flair.nii");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->diagnosis, "Unassessed");
  ASSERT_TRUE(r.volumetry.has_value());
  test::expect_brain_without_lesion_figures(*r.volumetry);
  EXPECT_EQ(r.total_lesion_load, 0.0f);
}

TEST(InspectMri, LinkCyclesAndDicomPreview) {
  CacheHome cache;
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory_symlink(dir.path(), dir / "a" / "loop");  // a -> parent: a cycle
  test::DicomBuilder d(true);
  d.meta(0x0010, "UI", "1.2.840.10008.1.2.1").add_u16(0x0028, 0x0010, 20).add_u16(0x0028, 0x0011, 20).add_u16(0x0028, 0x0100, 16);
  test::write_file(dir / "a" / "Slice.DCM", d.pixels_u16(std::vector<std::uint16_t>(400, 7)).bytes());
  const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.total_files, 1u);  // the folder is not entered again through the link
  ASSERT_EQ(r.files.size(), 1u);
  const InspectedMriFile& card = r.files[0];
  const std::string tag = short_tag_hash(to_lower(card.path));
  EXPECT_EQ(card.preview_path, forward_slashes(path_to_text(cache.previews() / ("preview_dcm_" + tag + ".png"))));
  EXPECT_TRUE(fs::exists(cache.previews() / ("preview_dcm_" + tag + ".png")));
  // A flat DICOM picture is rejected before any model runs.
  EXPECT_EQ(card.diagnosis, "Out_Of_Distribution");
}

// A picture study: the card reflects the model's availability, but a
// picture has no voxels to measure, so the study volumetry is unavailable
// with every field absent and the lesion load is 0, whatever the model says.
TEST(InspectMri, RealPictureStudy) {
  const fs::path slice = "/usr/share/doc/insighttoolkit5-examples/examples/Data/BrainT1Slice.png";
  if (!fs::exists(slice)) GTEST_SKIP() << "insighttoolkit5-examples missing";
  CacheHome cache;
  TempDir dir;
  fs::copy_file(slice, dir / "BrainT1Slice.png");
  const auto r = inspect_mri_native(path_to_text(dir.path()), "auto");
  ASSERT_EQ(r.files.size(), 1u);
  const InspectedMriFile& card = r.files[0];
  EXPECT_FALSE(card.out_of_distribution);
  if (card.diagnosis == "Unavailable") {
    EXPECT_EQ(card.diagnosis_title, "Классификация недоступна");
    EXPECT_FALSE(card.lesion_detected);
  } else {
    ASSERT_TRUE(card.heatmap_path.has_value());
    EXPECT_TRUE(fs::exists(*card.heatmap_path));
  }
  expect_unavailable(r.volumetry);
  EXPECT_EQ(r.total_lesion_load, 0.0f);
}

}  // namespace
}  // namespace cortexa
