// 3D brain reconstruction: dispatch, the volume path with its mask choices
// and OBJ file, and the failure messages.

#include "cortexa/imaging/brain3d.hpp"

#include <gtest/gtest.h>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/reference_mesh.hpp"
#include "imaging/mask_fixtures.hpp"
#include "imaging/volume_fixtures.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> float_nifti(const VolumeDims& d, const std::vector<float>& data,
                                      VolumeSpacing spacing = {1.0f, 1.0f, 1.2f}) {
  test::NiftiFields f;
  f.dim = {3, static_cast<std::int16_t>(d[0]), static_cast<std::int16_t>(d[1]), static_cast<std::int16_t>(d[2]), 1, 1, 1, 1};
  // NIfTI keeps the voxel size in entries 1 to 3 of pixdim, parallel to the grid size in dim. The
  // default spacing makes one voxel 1 x 1 x 1.2 = 1.2 mm3, which the volume checks below rely on.
  f.pixdim = {1, spacing[0], spacing[1], spacing[2], 1, 1, 1, 1};
  f.data = test::encode_values(data);
  return test::nifti_bytes(f);
}

// A study folder with the phantom and, optionally, its lesion mask.
struct Study {
  test::TempDir dir;
  test::TempDir cache;
  std::vector<float> lesions;
  static constexpr VolumeDims kDims{64, 60, 48};
  // The phantom fills lesions even when no mask is written, so a test can still read the true
  // lesion grid. half_mask has no effect unless with_mask is set, because the constructor returns
  // first.
  explicit Study(bool with_mask, bool half_mask = false) {
    const MriVolume phantom = test::brain_phantom(kDims, &lesions);
    test::write_file(dir / "p1_flair.nii.gz", test::gzip_bytes(float_nifti(kDims, phantom.data)));
    if (!with_mask) return;
    if (!half_mask) {
      test::write_file(dir / "p1_flair_lesion.nii.gz", test::gzip_bytes(float_nifti(kDims, lesions)));
      return;
    }
    // Half the voxels per axis at twice the spacing covers the same space: 32 x 2.0 = 64 x 1.0 mm
    // across and 24 x 2.4 = 48 x 1.2 mm in depth. Changing kDims means changing these sizes too.
    const VolumeDims h{32, 30, 24};
    std::vector<float> half(h[0] * h[1] * h[2], 0.0f);
    // Each coarse voxel copies the fine voxel at doubled coordinates, without averaging, so mask
    // values stay as they were. Coarse (1, 1, 1) reads index 2 + 64 * (2 + 60 * 2) = 7810, and the
    // largest coordinates read, 62, 58 and 46, stay inside the grid.
    for (std::size_t z = 0; z < h[2]; ++z)
      for (std::size_t y = 0; y < h[1]; ++y)
        for (std::size_t x = 0; x < h[0]; ++x)
          half[x + h[0] * (y + h[1] * z)] = lesions[2 * x + kDims[0] * (2 * y + kDims[1] * 2 * z)];
    // Written uncompressed beside a .nii.gz scan, so the pairing also has to work across the two
    // extensions.
    test::write_file(dir / "p1_flair_lesion.nii", float_nifti(h, half, {2.0f, 2.0f, 2.4f}));
  }
};

// Tests the prefix at the start of the text and after each newline. A last line without a newline
// still counts, and a final newline adds no extra line. The space in a prefix such as "v "
// matters: "v 1\nvn 2\nv 3" gives 2, because the "vn" line does not match.
std::size_t count_lines_starting(const std::string& text, std::string_view prefix) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    const std::size_t next = text.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return n;
}

TEST(Brain3D, VolumePathWithPairedMask) {
  Study s(true);
  // The input is a semicolon-separated list with stray spaces. The source_path check further down
  // shows that the first entry is trimmed and used, and that the folder resolves to the scan and
  // not to its mask.
  const Brain3DResponse r =
      generate_3d_brain_mesh_native("  " + path_to_text(s.dir.path()) + " ; /elsewhere", std::nullopt, s.cache.path());
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.vertex_count, r.vertices.size());
  EXPECT_EQ(r.face_count, r.faces.size());
  EXPECT_EQ(r.lesion_count, r.lesions.size());
  EXPECT_EQ(r.normals.size(), r.vertices.size());
  EXPECT_GT(r.faces.size(), 1000u);
  EXPECT_EQ(r.lesions.size(), 5u);
  // Lesions come largest first; equal neighbours are allowed.
  for (std::size_t i = 1; i < r.lesions.size(); ++i) EXPECT_GE(r.lesions[i - 1].volume_mm3, r.lesions[i].volume_mm3);
  // Rebuilds the total from voxel counts at 1.2 mm3 each, so 100 and 50 voxels would give 120 + 60
  // = 180.0. The comparison is exact after rounding to one decimal, so the sum is kept in float
  // and in list order.
  float total = 0.0f;
  for (const Lesion3D& l : r.lesions) total += static_cast<float>(l.voxel_count) * 1.2f;
  EXPECT_EQ(r.total_lesion_volume_mm3, round_to(total, 1));
  EXPECT_EQ(r.source_path, forward_slashes(path_to_text(s.dir / "p1_flair.nii.gz")));
  EXPECT_EQ(r.mask_path, forward_slashes(path_to_text(s.dir / "p1_flair_lesion.nii.gz")));
  // The OBJ name is the scan name without the whole ".nii.gz", not just without ".gz".
  const fs::path obj = s.cache / "brain_3d" / "brain_p1_flair.obj";
  EXPECT_EQ(r.obj_path, forward_slashes(path_to_text(obj)));
  const std::string text = test::read_file(obj);
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The
  // header carries the path as path_to_text gives it, whereas the response fields use forward
  // slashes.
  EXPECT_EQ(text.rfind("# Cortexa 3D Brain Reconstruction (" + path_to_text(s.dir / "p1_flair.nii.gz") + ")\n", 0), 0u);
  EXPECT_EQ(count_lines_starting(text, "v "), r.vertices.size());
  EXPECT_EQ(count_lines_starting(text, "f "), r.faces.size());
  ASSERT_TRUE(r.processing_time_s);
  EXPECT_GE(*r.processing_time_s, 0.0f);
}

TEST(Brain3D, MaskChoices) {
  {
    // A mask at half resolution is resampled onto the volume grid: the
    // lesions are still found where the image shows them.
    Study s(true, true);
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(s.dir / "p1_flair.nii.gz"), std::nullopt,
                                                            s.cache.path());
    ASSERT_TRUE(r.success) << r.error.value_or("");
    // The halved mask keeps one voxel in eight, so small lesions may vanish or join. The bound is
    // therefore looser than the 5 found with the full-size mask.
    EXPECT_GE(r.lesions.size(), 3u);
    EXPECT_EQ(r.mask_path, forward_slashes(path_to_text(s.dir / "p1_flair_lesion.nii")));
  }
  {
    // No mask: no lesions (never invented ones), no mask path.
    Study s(false);
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(s.dir / "p1_flair.nii.gz"), std::nullopt,
                                                            s.cache.path());
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_TRUE(r.lesions.empty());
    EXPECT_EQ(r.lesion_count, 0u);
    EXPECT_EQ(r.total_lesion_volume_mm3, 0.0f);
    EXPECT_FALSE(r.mask_path);
  }
  Study s(true);
  // One cube as an explicit mask elsewhere.
  std::vector<float> cube(s.lesions.size(), 0.0f);
  // Sets 3 x 3 x 3 = 27 voxels, a single connected lesion. The literals 64 and 60 are the x and y
  // sizes of Study::kDims and must follow it.
  for (std::size_t z = 20; z < 23; ++z)
    for (std::size_t y = 28; y < 31; ++y)
      for (std::size_t x = 30; x < 33; ++x) cube[x + 64 * (y + 60 * z)] = 1.0f;
  test::TempDir other;
  const fs::path explicit_mask = other / "manual.nii";
  test::write_file(explicit_mask, float_nifti(Study::kDims, cube));
  // The lesion count shows which mask was really used: 1 for the cube, 5 for the paired file.
  // mask_path must name that same file.
  struct Case {
    const char* name;
    std::optional<std::string> mask;
    std::size_t lesions;
    fs::path mask_path;
  };
  const Case cases[] = {
      {"explicit mask wins", path_to_text(explicit_mask), 1, explicit_mask},
      {"demo means none", std::string("demo"), 5, s.dir / "p1_flair_lesion.nii.gz"},
      {"synthetic means none", std::string("synthetic"), 5, s.dir / "p1_flair_lesion.nii.gz"},
      {"blank means none", std::string("   "), 5, s.dir / "p1_flair_lesion.nii.gz"},
      {"unreadable falls back to the paired mask", path_to_text(other / "missing.nii"), 5,
       s.dir / "p1_flair_lesion.nii.gz"},
  };
  // The cases share one study and one cache, so later runs meet the OBJ file left by the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(s.dir / "p1_flair.nii.gz"), c.mask, s.cache.path());
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.lesions.size(), c.lesions);
    EXPECT_EQ(r.mask_path, forward_slashes(path_to_text(c.mask_path)));
  }
}

TEST(Brain3D, Failures) {
  test::TempDir dir;
  test::TempDir cache;
  // 20 x 20 x 20 = 8000 zero voxels: a readable volume that holds nothing to build a surface from.
  test::write_file(dir / "blank.nii", float_nifti({20, 20, 20}, std::vector<float>(8000, 0.0f)));
  test::write_file(dir / "scan.img", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string missing = path_to_text(dir / "missing.nii");
  // The first case lists an existing file after the missing one. The error must still name the
  // missing path, trimmed, which shows that later entries are not tried as a fallback.
  const Case cases[] = {
      {" " + missing + " ;" + path_to_text(dir / "blank.nii"), "Файл или директория не найдены: " + missing},
      {path_to_text(dir / "blank.nii"), "Не удалось построить 3D-модель: в объёме не найдена ткань мозга"},
      {path_to_text(dir / "scan.img"), "Unsupported volume file format (expected .nii, .nii.gz, .dcm, or directory): " +
                                           path_to_text(dir / "scan.img")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Brain3DResponse r = generate_3d_brain_mesh_native(c.path, std::nullopt, cache.path());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.vertices.empty() && r.faces.empty() && r.lesions.empty());
    // A failed response must not carry leftovers from a partly finished run, so none of these
    // fields may be set.
    EXPECT_FALSE(r.vertex_count || r.obj_path || r.source_path || r.processing_time_s);
  }
  // Checked after all cases: a failing call must not even create the output folder.
  EXPECT_FALSE(fs::exists(cache / "brain_3d"));
}

// A grey brain-like slice picture: dark background, a textured ellipse.
void write_slice_png(const fs::path& path) {
  // The outer ellipse is centred at (80, 96) with half-axes 62 and 80, so it spans x from 18 to
  // 142 and leaves a dark margin on every side. The fixed seed makes the picture the same in every
  // run.
  const std::size_t w = 160, h = 192;
  std::vector<std::uint8_t> grey(w * h, 0);
  test::Lcg rng(3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float u = (x - 80.0f) / 62.0f, v = (y - 96.0f) / 80.0f;
      const float e = u * u + v * v;
      if (e < 1.0f) {
        // The waves swing the grey level between 70 and 170 before the noise is added.
        float g = 120.0f + 50.0f * std::sin(0.3f * x) * std::cos(0.25f * y) + 10.0f * rng.uniform();
        // A smaller ellipse at the same centre, with half-axes 10 and 25, replaces the texture
        // with a flat dark 30.
        const float vu = (x - 80.0f) / 10.0f, vv = (y - 96.0f) / 25.0f;
        if (vu * vu + vv * vv < 1.0f) g = 30.0f;
        // Clamped before the cast, since converting a float outside the target range to an integer
        // is undefined.
        grey[y * w + x] = static_cast<std::uint8_t>(std::clamp(g, 0.0f, 255.0f));
      }
    }
  // ASSERT macros return from the enclosing function without a value, so this helper has to be
  // void.
  ASSERT_TRUE(write_png(path, w, h, 1, grey));
}

TEST(Brain3D, TemplatePathForPictures) {
  test::TempDir dir;
  test::TempDir cache;
  write_slice_png(dir / "b_slice.png");
  // The copy sorts before b_slice.png and has an upper-case extension, so picking it proves both
  // rules at once.
  fs::copy_file(dir / "b_slice.png", dir / "a_slice.PNG");
  test::write_file(dir / "c_broken.png", "not a png");
  // A model call that always answers "Alzheimers" (probability order
  // Alzheimers, Control, MCI, Multiple_Sclerosis).
  const Vision2DPredictor alzheimers = [](std::span<const float>) -> Result<Vision2DOutput> {
    Vision2DOutput out;
    out.probabilities = {0.9f, 0.04f, 0.03f, 0.03f};
    return out;
  };
  auto mesh = load_reference_mesh();
  ASSERT_TRUE(mesh);
  {
    // A folder of pictures only takes the first picture by path; upper-case
    // extensions count.
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(dir.path()), std::nullopt, cache.path(), alzheimers);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.source_path, forward_slashes(path_to_text(dir / "a_slice.PNG")));
    // Three lesions totalling 1420 mm3 are the "Alzheimers" profile, the same figures
    // ReferenceLesionProfiles checks. The lesions follow from the predicted class, not from
    // measuring the picture.
    ASSERT_EQ(r.lesions.size(), 3u);
    EXPECT_EQ(r.lesions[2].id, 3u);
    EXPECT_EQ(r.total_lesion_volume_mm3, 1420.0f);
    EXPECT_EQ(r.vertices, mesh->vertices);
    EXPECT_EQ(r.faces, mesh->faces);
    EXPECT_EQ(r.vertex_count, mesh->vertices.size());
    EXPECT_FALSE(r.mask_path);
    // Unlike the volume path, the file name here holds no part of the source name.
    const fs::path obj = cache / "brain_3d" / "brain_2d_reference.obj";
    EXPECT_EQ(r.obj_path, forward_slashes(path_to_text(obj)));
    EXPECT_EQ(test::read_file(obj).rfind("# Cortexa 3D Brain Reconstruction (2D Reference)\n", 0), 0u);
  }
  {
    // A model that cannot run gives the template without lesions.
    const Vision2DPredictor failing = [](std::span<const float>) -> Result<Vision2DOutput> {
      return make_error("no model");
    };
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(dir / "b_slice.png"), std::nullopt, cache.path(), failing);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_TRUE(r.lesions.empty());
    EXPECT_EQ(r.total_lesion_volume_mm3, 0.0f);
  }
  {
    // An unreadable picture fails with the loader's message instead of
    // showing a healthy template.
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(dir / "c_broken.png"), std::nullopt, cache.path(), alzheimers);
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error);
    // Just the prefix is fixed; the decoder's own text after it may vary.
    EXPECT_EQ(r.error->rfind("Ошибка чтения 2D изображения: ", 0), 0u) << *r.error;
  }
  {
    // A folder with a NIfTI file and a picture takes the volume path.
    test::TempDir mixed;
    const MriVolume phantom = test::brain_phantom({48, 48, 44});
    test::write_file(mixed / "scan.nii", float_nifti({48, 48, 44}, phantom.data));
    fs::copy_file(dir / "b_slice.png", mixed / "shot.png");
    const Brain3DResponse r = generate_3d_brain_mesh_native(path_to_text(mixed.path()), std::nullopt, cache.path(), alzheimers);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.source_path, forward_slashes(path_to_text(mixed / "scan.nii")));
    // The predictor is passed here too, so a mesh that differs from the template confirms that the
    // picture was left aside.
    EXPECT_NE(r.vertices, mesh->vertices);
  }
}

TEST(Brain3D, WorkingZSpacing) {
  struct Case {
    VolumeDims dims;
    VolumeSpacing spacing;
    float expected;
  };
  // Rows one and two differ just in slice count, and rows one and three just in z spacing. So 4.8
  // needs both few slices and a z spacing of 1.0: with 41 slices 1.0 stays, and with 24 slices a
  // spacing of 1.2 is kept.
  const Case cases[] = {
      {{256, 256, 24}, {0.9f, 0.9f, 1.0f}, 4.8f},
      {{256, 256, 41}, {0.9f, 0.9f, 1.0f}, 1.0f},
      {{256, 256, 24}, {0.9f, 0.9f, 1.2f}, 1.2f},
      {{10, 10, 40}, {1.0f, 1.0f, 0.5f}, 1.0f},  // raised to 1 mm
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(working_z_spacing(c.dims, c.spacing), c.expected);
}

TEST(Brain3D, ReferenceLesionProfiles) {
  struct Case {
    const char* key;
    std::size_t count;
    float total;
  };
  // "Control" and "Out_Of_Distribution" must give an empty list, not an error.
  for (const Case& c : {Case{"MCI", 2, 420.0f}, Case{"Multiple_Sclerosis", 2, 480.0f}, Case{"Alzheimers", 3, 1420.0f},
                        Case{"Control", 0, 0.0f}, Case{"Out_Of_Distribution", 0, 0.0f}}) {
    SCOPED_TRACE(c.key);
    const auto lesions = reference_lesion_profile(c.key);
    ASSERT_EQ(lesions.size(), c.count);
    float total = 0.0f;
    for (std::size_t i = 0; i < lesions.size(); ++i) {
      EXPECT_EQ(lesions[i].id, i + 1);
      // Profile lesions have no voxel ranges, yet the shape figures and representative slice must
      // be filled in.
      EXPECT_TRUE(lesions[i].x_range.empty() && lesions[i].y_range.empty());
      EXPECT_TRUE(lesions[i].feret_diameter_mm && lesions[i].sphericity && lesions[i].representative_slice);
      total += lesions[i].volume_mm3;
    }
    EXPECT_EQ(total, c.total);
  }
  // The ASSERT on the count above ends the test unless this profile has three entries, so indexes
  // 0 to 2 are in range here.
  const auto alz = reference_lesion_profile("Alzheimers");
  EXPECT_EQ(alz[2].location, "Центральная вентрикуломегалия (Боковые желудочки)");
  EXPECT_EQ(alz[0].center, (Vec3f{-0.24f, -0.12f, -0.14f}));
  EXPECT_EQ(alz[1].center_mm, (std::vector<float>{26.0f, -18.0f, -14.0f}));
  EXPECT_EQ(alz[2].slices, (std::vector<std::size_t>{15, 16, 17}));
}

}  // namespace
}  // namespace cortexa
