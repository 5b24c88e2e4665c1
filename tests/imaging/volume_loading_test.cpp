// MriVolume::load_auto: reader by path kind, image/mask pairing, the mask
// resampled onto the image grid, and the dispatch errors.

#include "cortexa/imaging/volume_loading.hpp"

#include <gtest/gtest.h>

#include "cortexa/common/text.hpp"
#include "imaging/volume_fixtures.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

// A float32 NIfTI of the given dims, every voxel `value`.
std::vector<std::uint8_t> constant_nifti(std::int16_t nx, std::int16_t ny, std::int16_t nz, float value) {
  // Datatype and byte order stay at their defaults, which match the little-endian floats encoded
  // below.
  test::NiftiFields f;
  f.dim = {3, nx, ny, nz, 1, 1, 1, 1};
  f.data = test::encode_values(std::vector<float>(static_cast<std::size_t>(nx) * ny * nz, value));
  return test::nifti_bytes(f);
}

// Compares by file name only, since the temporary folder differs from run to run.
std::string stem_of(const MriVolume& v) { return path_to_text(fs::path(v.source_path).filename()); }

TEST(LoadAuto, FoldersPairImagesWithMasks) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* volume;
    // Empty when the load is expected to return no mask.
    std::optional<const char*> mask;
  };
  const Case cases[] = {
      {"flair preferred, its mask paired", {"case_t1.nii.gz", "case_flair.nii", "case_flair_lesion.nii"},
       "case_flair.nii", "case_flair_lesion.nii"},
      {"only a mask: loaded as the volume", {"lesion.nii"}, "lesion.nii", std::nullopt},
      {"no mask beside the image", {"scan_b.nii", "scan_a.nii"}, "scan_a.nii", std::nullopt},
      {"upper-case names opened by their own spelling", {"CASE_T2.NII.GZ", "Case_T2_Seg.Nii"}, "CASE_T2.NII.GZ",
       "Case_T2_Seg.Nii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const char* f : c.files) {
      const std::string name = f;
      // The length test must come first: for a shorter name, size() - 3 would wrap round and
      // substr would throw.
      const bool gz = name.size() > 3 && (name.substr(name.size() - 3) == ".gz" || name.substr(name.size() - 3) == ".GZ");
      // Each file holds the same voxels, so only the names can tell an image from a mask.
      const auto bytes = constant_nifti(4, 3, 2, 5.0f);
      test::write_file(dir / f, gz ? test::gzip_bytes(bytes) : bytes);
    }
    auto loaded = MriVolume::load_auto(dir.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(stem_of(loaded->first), c.volume);
    // Presence has to agree before the mask is dereferenced below.
    ASSERT_EQ(loaded->second.has_value(), c.mask.has_value());
    if (c.mask) {
      EXPECT_EQ(stem_of(*loaded->second), *c.mask);
    }
  }
}

TEST(LoadAuto, FilesAndErrors) {
  test::TempDir dir;
  test::write_file(dir / "case_t1.nii", constant_nifti(4, 3, 2, 5.0f));
  // The mask is filled with 1 and the image with 5, so max_value later shows which of them was
  // returned.
  test::write_file(dir / "case_seg.nii.gz", test::gzip_bytes(constant_nifti(4, 3, 2, 1.0f)));
  // This file has to exist, so that the load fails on its format and not on a missing path.
  test::write_file(dir / "scan.img", "x");
  {
    // Opening the mask returns its image as the volume and the mask with it.
    auto loaded = MriVolume::load_auto(dir / "case_seg.nii.gz");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(stem_of(loaded->first), "case_t1.nii");
    ASSERT_TRUE(loaded->second);
    EXPECT_EQ(stem_of(*loaded->second), "case_seg.nii.gz");
  }
  {
    auto loaded = MriVolume::load_auto(dir / "case_t1.nii");
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->second);
    // A value of 5 here would mean that the image had been returned as its own mask.
    EXPECT_EQ(loaded->second->max_value, 1.0f);
  }
  {
    // A separate folder keeps case_t1.nii out of reach, so the mask has no image to pair with and
    // becomes the volume itself.
    test::TempDir alone;
    test::write_file(alone / "SCAN_SEG.NII.GZ", test::gzip_bytes(constant_nifti(2, 2, 2, 1.0f)));
    auto loaded = MriVolume::load_auto(alone / "SCAN_SEG.NII.GZ");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(stem_of(loaded->first), "SCAN_SEG.NII.GZ");
    EXPECT_FALSE(loaded->second);
  }
  struct ErrorCase {
    fs::path path;
    std::string message;
  };
  test::TempDir empty;
  const ErrorCase errors[] = {
      {dir / "missing.nii", "Volume path does not exist: " + path_to_text(dir / "missing.nii")},
      {dir / "scan.img",
       "Unsupported volume file format (expected .nii, .nii.gz, .dcm, or directory): " + path_to_text(dir / "scan.img")},
      {empty.path(), "No NIfTI (.nii/.nii.gz) or DICOM (.dcm) files found in " + path_to_text(empty.path())},
  };
  for (const ErrorCase& e : errors) {
    SCOPED_TRACE(e.message);
    auto loaded = MriVolume::load_auto(e.path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), e.message);
  }
  {
    // A folder of .dcm files goes to the DICOM reader (whose error this is).
    test::TempDir dicom;
    test::write_file(dicom / "IM0001.DCM", "not dicom");
    auto loaded = MriVolume::load_auto(dicom.path());
    ASSERT_FALSE(loaded);
    // Only rules out the empty-folder message, which would mean that the upper-case .DCM name was
    // not recognised.
    EXPECT_EQ(loaded.error().find("No NIfTI"), std::string::npos);
  }
  {
    // A broken mask beside an image is dropped; a broken image fails.
    test::TempDir broken;
    test::write_file(broken / "a_t1.nii", constant_nifti(4, 3, 2, 5.0f));
    // Five bytes cannot hold a 348-byte header, so reading this file has to fail.
    test::write_file(broken / "a_t1_lesion.nii", "short");
    auto loaded = MriVolume::load_auto(broken / "a_t1.nii");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->second);
    // The image beside it is intact, yet opening the broken mask directly is expected to fail
    // instead of falling back to that image.
    auto via_mask = MriVolume::load_auto(broken / "a_t1_lesion.nii");
    EXPECT_FALSE(via_mask);
  }
}

TEST(LoadAuto, MaskOnAnotherGridIsResampledOntoTheImage) {
  test::TempDir dir;
  test::write_file(dir / "p_flair.nii", constant_nifti(8, 6, 4, 5.0f));
  // Half-resolution mask with one lesion voxel at (3, 2, 1).
  test::NiftiFields f;
  // Each size is half of the image's 8 x 6 x 4, while both headers keep a spacing of 1. The grids
  // are therefore matched by relative position, and one mask voxel covers 2 x 2 x 2 image voxels.
  f.dim = {3, 4, 3, 2, 1, 1, 1, 1};
  std::vector<float> m(24, 0.0f);
  // The index is 3 + 4 * 5 = 23, the last of the 24 voxels.
  m[3 + 4 * (2 + 3 * 1)] = 1.0f;
  f.data = test::encode_values(m);
  test::write_file(dir / "p_flair_lesion.nii", test::nifti_bytes(f));
  // The result must be the same whichever file of the pair is opened.
  for (const char* opened : {"p_flair.nii", "p_flair_lesion.nii"}) {
    SCOPED_TRACE(opened);
    auto loaded = MriVolume::load_auto(dir / opened);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->second);
    const MriVolume& mask = *loaded->second;
    EXPECT_EQ(mask.dims, loaded->first.dims);
    ASSERT_EQ(mask.data.size(), 8u * 6 * 4);
    std::size_t lesion = 0;
    for (std::size_t z = 0; z < 4; ++z)
      for (std::size_t y = 0; y < 6; ++y)
        for (std::size_t x = 0; x < 8; ++x) {
          // Mask voxel (3, 2, 1) covers x 6 to 7, y 4 to 5 and z 2 to 3 of the image.
          const bool expected = x >= 6 && y >= 4 && z >= 2;
          EXPECT_EQ(mask.data[x + 8 * (y + 6 * z)] > 0.5f, expected);
          lesion += expected;
        }
    // Counts the expected voxels, not the loaded ones: 2 * 2 * 2 = 8 confirms that the region
    // above is the intended one.
    EXPECT_EQ(lesion, 8u);
  }
}

}  // namespace
}  // namespace cortexa
