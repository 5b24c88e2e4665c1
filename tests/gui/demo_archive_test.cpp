// The demo archive: the set-up script writes the same bytes every run, and
// the core's volumetry and 3D reconstruction find the lesions it drew.

#include <gtest/gtest.h>

#include "cortexa/common/json.hpp"
#include "cortexa/imaging/brain3d.hpp"
#include "cortexa/imaging/inspection.hpp"
#include "cortexa/common/text.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The script runs once for the whole suite, and the tests share its output in folder "a" together
// with the parsed listing. They must treat both as read-only, since a change would reach the tests
// that run later.
class DemoArchive : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string script = (test::source_dir() / "tools" / "make_demo_archive.py").string();
    // The script's normal output is discarded, while its error stream stays visible to explain a
    // failed run.
    ASSERT_EQ(test::run_command(std::string(test::kPython) + " " + test::shell_quote(script) + " " +
                                test::shell_quote((dir_->path() / "a").string()) + " >/dev/null")
                  .exit_code,
              0);
    // Read after the exit code was checked, as the listing is one of the files the script writes.
    listing_ = new Json(Json::parse(test::read_file(dir_->path() / "a" / "demo_lesions.json")));
  }
  static void TearDownTestSuite() {
    // If set-up stopped early, the listing is still null, and deleting a null pointer does
    // nothing.
    delete listing_;
    delete dir_;
  }
  static fs::path archive() { return dir_->path() / "a"; }
  static TempDir* dir_;
  static Json* listing_;
};
TempDir* DemoArchive::dir_ = nullptr;
Json* DemoArchive::listing_ = nullptr;

TEST_F(DemoArchive, SameBytesEveryRun) {
  const std::string script = (test::source_dir() / "tools" / "make_demo_archive.py").string();
  // A second run into folder "b", beside the shared "a", so that two independent outputs can be
  // compared.
  ASSERT_EQ(test::run_command(std::string(test::kPython) + " " + test::shell_quote(script) + " " +
                              test::shell_quote((dir_->path() / "b").string()) + " >/dev/null")
                .exit_code,
            0);
  // Compressed files are compared as raw bytes. A gzip header can carry a modification time, so
  // equality requires that to be constant as well as the voxels.
  for (const char* file : {"Patient-1/Patient-1_flair.nii.gz", "Patient-1/Patient-1_flair_lesionseg.nii.gz",
                           "Patient-10/Patient-10_flair.nii.gz", "Patient-10/Patient-10_flair_lesionseg.nii.gz",
                           "demo_lesions.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(test::read_file(archive() / file), test::read_file(dir_->path() / "b" / file));
  }
}

TEST_F(DemoArchive, GridAndMasksAsNibabelReadsThem) {
  // Reads the files with a library independent of the core. Mask values are just 0 and 1, so their
  // sum is the number of lesion voxels and can be held against the listing.
  const auto r = test::run_command(
      std::string(test::kPython) + " -c \"import sys, nibabel as nib, numpy as np\n"
      "for n in ['Patient-1', 'Patient-10']:\n"
      "    img = nib.load(sys.argv[1] + '/' + n + '/' + n + '_flair.nii.gz')\n"
      "    m = np.asarray(nib.load(sys.argv[1] + '/' + n + '/' + n + '_flair_lesionseg.nii.gz').dataobj)\n"
      "    print(n, img.shape, tuple(float(z) for z in img.header.get_zooms()), sorted(np.unique(m).tolist()), int(m.sum()))\n"
      "\" " + test::shell_quote(archive().string()));
  ASSERT_EQ(r.exit_code, 0);
  const std::size_t v1 = (*listing_)["studies"]["Patient-1"]["lesion_voxels"].get<std::size_t>();
  const std::size_t v10 = (*listing_)["studies"]["Patient-10"]["lesion_voxels"].get<std::size_t>();
  EXPECT_EQ(r.output, "Patient-1 (256, 256, 170) (1.0, 1.0, 1.0) [0, 1] " + std::to_string(v1) + "\n" +
                          "Patient-10 (256, 256, 170) (1.0, 1.0, 1.0) [0, 1] " + std::to_string(v10) + "\n");
  EXPECT_GT(v10, v1);
}

TEST_F(DemoArchive, VolumetryFindsTheDrawnLesionsInTheirZones) {
  for (const char* name : {"Patient-1", "Patient-10"}) {
    SCOPED_TRACE(name);
    const Json& drawn = (*listing_)["studies"][name]["lesions"];
    // A zone with no drawn lesion reads as 0 through `operator[]`, while `at` on the measured side
    // throws if the zone is missing from the result.
    std::map<std::string, std::size_t> zones;
    for (const Json& l : drawn) ++zones[l["zone"].get<std::string>()];
    const MriInspectionResponse r = inspect_mri_native(path_to_text(archive() / name));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    // Fatal, because the volumetry is dereferenced below.
    ASSERT_TRUE(r.volumetry && r.volumetry->available);
    // Equality means that no two drawn lesions merged into one and none was lost or split.
    EXPECT_EQ(r.volumetry->lesion_count, drawn.size());
    const auto& regions = *r.volumetry->lesion_regions;
    EXPECT_EQ(regions.at("periventricular"), zones["periventricular"]);
    EXPECT_EQ(regions.at("juxtacortical"), zones["juxtacortical"]);
    EXPECT_EQ(regions.at("infratentorial"), zones["infratentorial"]);
    EXPECT_EQ(r.volumetry->dissemination_in_space, true);
  }
  EXPECT_GE((*listing_)["studies"]["Patient-1"]["lesions"].size(), 9u);
}

TEST_F(DemoArchive, ReconstructionSucceedsWithEveryLesion) {
  // A new, empty cache folder, so no mesh from an earlier run can be returned in place of a
  // computed one.
  TempDir cache;
  for (const char* name : {"Patient-1", "Patient-10"}) {
    SCOPED_TRACE(name);
    const Brain3DResponse r =
        generate_3d_brain_mesh_native(path_to_text(archive() / name), std::nullopt, cache.path());
    ASSERT_TRUE(r.success) << r.error.value_or("");
    // A lower bound rather than an exact count, so small changes to the mesh do not break the
    // test; the lesion count must match exactly.
    EXPECT_GT(r.faces.size(), 1000u);
    EXPECT_EQ(r.lesions.size(), (*listing_)["studies"][name]["lesions"].size());
  }
}

}  // namespace
}  // namespace cortexa
