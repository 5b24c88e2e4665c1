// 6-neighbourhood morphology, Otsu threshold and the model-free volumetry,
// checked by hand on small grids and against scipy.ndimage / scikit-image.

#include "cortexa/imaging/volumetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "cortexa/common/numbers.hpp"
#include "imaging/mask_fixtures.hpp"
#include "imaging/volumetry_checks.hpp"

namespace cortexa {
namespace {

using test::voxel_index;

// Counts entries equal to 1, so a mask that used another non-zero value would come out short.
std::size_t count_ones(const Mask3D& m) { return static_cast<std::size_t>(std::count(m.begin(), m.end(), 1)); }

// Sets the listed (x, y, z) voxels in an otherwise empty mask; coordinates must lie inside the
// grid, as they are not checked.
Mask3D mask_with(const VolumeDims& d, std::initializer_list<std::array<std::size_t, 3>> voxels) {
  Mask3D m(d[0] * d[1] * d[2], 0);
  for (const auto& v : voxels) m[voxel_index(d, v[0], v[1], v[2])] = 1;
  return m;
}

// ---------------------------------------------------------------------------
// Morphology on grids small enough to count by hand

TEST(Morphology, HandCountedCases) {
  const VolumeDims d5{5, 5, 5};
  // A 5x5x5 shell around a 3x3x3 cavity.
  Mask3D shell(125, 1);
  // Clears 27 voxels, which leaves 98 set in the shell.
  for (std::size_t z = 1; z < 4; ++z)
    for (std::size_t y = 1; y < 4; ++y)
      for (std::size_t x = 1; x < 4; ++x) shell[voxel_index(d5, x, y, z)] = 0;
  // The same shell with a tunnel from the cavity to the outside.
  Mask3D open_shell = shell;
  // Voxel (0, 2, 2) lies on the x = 0 face next to the cavity, so 28 cleared voxels are now joined
  // to the outside.
  open_shell[voxel_index(d5, 0, 2, 2)] = 0;

  struct Case {
    const char* name;
    VolumeDims dims;
    Mask3D input;
    // The operations share this signature, which lets one table drive them all.
    Mask3D (*op)(std::span<const std::uint8_t>, const VolumeDims&);
    std::size_t expected_ones;
  };
  // Counts follow from the six face neighbours. A centre voxel grows to 1 + 6 = 7, while a corner
  // has only three neighbours inside the grid and gives 4. Outside the grid counts as unset for
  // erosion, so a full 5 x 5 x 5 grid keeps 3 * 3 * 3 = 27, and a grid two slices deep keeps
  // nothing because each voxel touches a border.
  const Case cases[] = {
      {"one voxel dilates to 7", d5, mask_with(d5, {{{2, 2, 2}}}), morph_dilate_3d, 7},
      {"dilation at a corner keeps inside the grid", d5, mask_with(d5, {{{0, 0, 0}}}), morph_dilate_3d, 4},
      {"full grid erodes to its interior", d5, Mask3D(125, 1), morph_erode_3d, 27},
      {"erosion needs all six neighbours", d5, mask_with(d5, {{{2, 2, 2}}}), morph_erode_3d, 0},
      {"thin grid erodes to nothing", {5, 5, 2}, Mask3D(50, 1), morph_erode_3d, 0},
      {"enclosed cavity is filled", d5, shell, fill_holes_3d, 125},
      {"cavity open to the border stays open", d5, open_shell, fill_holes_3d, 125 - 28},
      {"largest of an empty mask is empty", d5, Mask3D(125, 0), keep_largest_component_3d, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask3D out = c.op(c.input, c.dims);
    ASSERT_EQ(out.size(), c.input.size());
    EXPECT_EQ(count_ones(out), c.expected_ones);
  }

  // Dilate then erode a single voxel: back to that voxel.
  const Mask3D one = mask_with(d5, {{{2, 2, 2}}});
  // The dilated shape is a 7-voxel cross in which only the centre has all six neighbours set, so
  // erosion leaves exactly that voxel.
  EXPECT_EQ(morph_erode_3d(morph_dilate_3d(one, d5), d5), one);
  // Grids with a zero dimension.
  EXPECT_TRUE(fill_holes_3d({}, {0, 4, 4}).empty());
  // An empty span goes with these dims, as the product of the sizes is zero.
  EXPECT_TRUE(morph_erode_3d({}, {4, 0, 4}).empty());
  EXPECT_TRUE(keep_largest_component_3d({}, {0, 0, 3}).empty());
}

TEST(Morphology, LargestComponentSizesTiesAndConnectivity) {
  const VolumeDims d{12, 4, 4};
  struct Case {
    const char* name;
    Mask3D input;
    // Voxels that must survive; an empty list stands for the ten-voxel case, which is checked
    // separately below.
    std::vector<std::array<std::size_t, 3>> kept;
  };
  Mask3D ten_and_three(12 * 16, 0);
  // This bar lies at y = z = 0 and is met first in the scan, so keeping the first component
  // instead of the largest would fail.
  for (std::size_t x = 0; x < 3; ++x) ten_and_three[voxel_index(d, x, 0, 0)] = 1;  // 3 voxels first
  for (std::size_t x = 0; x < 10; ++x) ten_and_three[voxel_index(d, x, 2, 2)] = 1;
  const Case cases[] = {
      {"ten beats three found first", ten_and_three, {}},
      {"equal sizes keep the first", mask_with(d, {{{0, 0, 0}}, {{1, 0, 0}}, {{5, 3, 3}}, {{6, 3, 3}}}),
       {{0, 0, 0}, {1, 0, 0}}},
      // Touching along an edge is not a face connection: two components of
      // one voxel, the first wins.
      {"edge contact is two components", mask_with(d, {{{3, 1, 1}}, {{4, 2, 1}}}), {{3, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask3D out = keep_largest_component_3d(c.input, d);
    // Ten voxels with one of the long bar set and one of the short bar cleared show that the long
    // bar was the one kept.
    if (c.kept.empty()) {
      EXPECT_EQ(count_ones(out), 10u);
      EXPECT_EQ(out[voxel_index(d, 0, 2, 2)], 1);
      EXPECT_EQ(out[voxel_index(d, 0, 0, 0)], 0);
    } else {
      EXPECT_EQ(count_ones(out), c.kept.size());
      // Together with the equal count, finding each listed voxel set means that no other voxel
      // survived.
      for (const auto& v : c.kept) EXPECT_EQ(out[voxel_index(d, v[0], v[1], v[2])], 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Voxel-for-voxel agreement with scipy.ndimage

struct ReferenceMask {
  const char* name;
  VolumeDims dims;
  Mask3D mask;
};

// The masks differ in density, shape and size, and each grid has three different side lengths, so
// mixed-up axes would show.
std::vector<ReferenceMask> reference_masks() {
  std::vector<ReferenceMask> out;
  out.push_back({"sparse random", {17, 13, 11}, test::random_mask({17, 13, 11}, 0.3f, 1)});
  out.push_back({"dense random", {16, 19, 9}, test::random_mask({16, 19, 9}, 0.75f, 2)});
  out.push_back({"balls with cavities", {40, 36, 30}, test::blob_mask({40, 36, 30}, 24, 3)});
  // The phantom thresholded as the volumetry does before its opening.
  const VolumeDims pd{48, 52, 40};
  const MriVolume phantom = test::brain_phantom(pd);
  Mask3D raw(phantom.data.size());
  // The comparison yields 0 or 1, the values that the mask operations and the byte comparison work
  // with.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = phantom.data[i] > 200.0f;
  out.push_back({"phantom skull and brain", pd, raw});
  return out;
}

TEST(Morphology, AgreesWithScipyVoxelForVoxel) {
  // Without the interpreter there is no reference to compare with, so the test is skipped and does
  // not fail.
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  for (const ReferenceMask& r : reference_masks()) {
    SCOPED_TRACE(r.name);
    const std::string input = test::as_bytes(r.mask);
    struct Op {
      // Also sent to the reference script to select the operation, so it must match a name known
      // there.
      const char* name;
      Mask3D ours;
    };
    const Op ops[] = {
        {"erode", morph_erode_3d(r.mask, r.dims)},
        {"dilate", morph_dilate_3d(r.mask, r.dims)},
        {"largest", keep_largest_component_3d(r.mask, r.dims)},
        {"fill", fill_holes_3d(r.mask, r.dims)},
    };
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      const std::string expected = test::run_reference(dir, op.name, r.dims, input);
      // Stops before memcmp if the script produced too little output, which would otherwise pass
      // for an empty result or compare only part of the mask.
      ASSERT_EQ(expected.size(), op.ours.size()) << "reference script failed";
      EXPECT_TRUE(std::memcmp(expected.data(), op.ours.data(), expected.size()) == 0);
    }
    // 6-connected labels, numbered in order of first voxel like ndimage.label.
    const std::string labels = test::run_reference(dir, "label6", r.dims, input);
    // Each label takes four bytes; the check also keeps the memcpy below within `expected`.
    ASSERT_EQ(labels.size(), r.mask.size() * 4);
    const ComponentLabelling ours = label_components_6(r.mask, r.dims);
    std::vector<std::uint32_t> expected(r.mask.size());
    std::memcpy(expected.data(), labels.data(), labels.size());
    // Equality covers the numbering as well as the grouping, so a change in scan order would fail
    // here even if the components were the same.
    EXPECT_EQ(ours.labels, expected);
  }
}

// ---------------------------------------------------------------------------
// Otsu

TEST(Otsu, DegenerateInputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> values;
    float expected;
  };
  // An empty input gives a fixed 50, and a constant one gives the constant itself. NaN has to be
  // left out of the range, or the third case could not return 3.
  const Case cases[] = {
      {"empty", {}, 50.0f},
      {"constant", {7.5f, 7.5f, 7.5f}, 7.5f},
      {"constant with NaN", {nan, 3.0f, 3.0f}, 3.0f},
      // Two values: the split lies at the first bin (k = 0).
      {"two values", {0.0f, 255.0f}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_otsu_threshold(c.values), c.expected);
  }
}

TEST(Otsu, WithinTwoBinsOfScikitImage) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<float> values;
  };
  std::vector<Case> cases;
  {
    // The fixed seed gives the same values on each run.
    test::Lcg rng(11);
    std::vector<float> v;
    for (int i = 0; i < 20000; ++i) v.push_back(100.0f + 40.0f * rng.uniform());
    for (int i = 0; i < 30000; ++i) v.push_back(600.0f + 150.0f * rng.uniform());
    cases.push_back({"bimodal uniform", v});
  }
  {
    const MriVolume phantom = test::brain_phantom({40, 44, 36});
    std::vector<float> v;
    for (float x : phantom.data)
      if (x > 20.0f) v.push_back(x);
    cases.push_back({"phantom voxels above 20", v});
  }
  {
    test::Lcg rng(5);
    std::vector<float> v;
    // The exponential crowds the values towards the low end and stretches the upper tail, so a few
    // bins hold much of the data.
    for (int i = 0; i < 5000; ++i) v.push_back(std::exp(6.0f * rng.uniform()));
    cases.push_back({"skewed", v});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper expects three dimensions, so the list is passed as a grid of n x 1 x 1.
    const std::string out = test::run_reference(dir, "otsu", {c.values.size(), 1, 1}, test::as_bytes(c.values));
    ASSERT_EQ(out.size(), 4u);
    float reference = 0.0f;
    std::memcpy(&reference, out.data(), 4);
    const auto [lo, hi] = std::minmax_element(c.values.begin(), c.values.end());
    // The tolerance follows the range of each case: values from 100 to 610 would give a bin of 2
    // and allow a difference of 4.
    const float bin = (*hi - *lo) / 255.0f;
    EXPECT_NEAR(compute_otsu_threshold(c.values), reference, 2.0f * bin);
  }
}

// ---------------------------------------------------------------------------
// Volumetry

TEST(Volumetry, EmptyOrUnusableVolumesAreUnavailable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    VolumeDims dims;
    std::vector<float> data;
  };
  const Case cases[] = {
      {"all zero", {8, 8, 8}, std::vector<float>(512, 0.0f)},
      {"negative and NaN only", {4, 4, 4}, std::vector<float>(64, -3.0f)},
      {"NaN", {2, 2, 2}, std::vector<float>(8, nan)},
      // Two slices: the opening's erosion clears every voxel.
      {"too thin for the opening", {10, 10, 2}, std::vector<float>(200, 100.0f)},
      {"no voxels", {0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MriVolume v = test::mask_volume(c.dims, c.data);
    // With a path set on the input, the check below also shows that an unavailable result does not
    // carry it over.
    v.source_path = "x";
    test::expect_unavailable_volumetry(compute_3d_volumetry(v, nullptr));
  }
}

TEST(Volumetry, PhantomWithMaskAgreesWithScipySegmentation) {
  const VolumeDims d{64, 64, 48};
  std::vector<float> lesion_data;
  // The second argument receives the lesion voxels on the phantom's own grid, ready to serve as
  // the mask.
  MriVolume phantom = test::brain_phantom(d, &lesion_data);
  // Backslashes are used here so that the forward slashes expected below show the path being
  // normalised.
  phantom.source_path = "C:\\studies\\phantom_T1.nii.gz";
  const MriVolume mask = test::mask_volume(d, lesion_data);
  const VolumetryResult r = compute_3d_volumetry(phantom, &mask);
  // Stops here if nothing was measured, since a later line dereferences an optional field.
  ASSERT_TRUE(r.available);

  // Five lesions: two in the central band, two lateral, one low.
  EXPECT_EQ(r.lesion_count, 5u);
  // The region without lesions is listed too: the map must hold an entry of 0 for it, not leave it
  // out.
  const std::map<std::string, std::size_t> regions{
      {"periventricular", 2}, {"juxtacortical", 2}, {"infratentorial", 1}, {"spinal_cord", 0}};
  EXPECT_EQ(r.lesion_regions, regions);
  // Counts the regions with at least one lesion, three of the four above. Comparing an optional
  // with a value also fails when the field is absent.
  EXPECT_EQ(r.dis_region_count, 3u);
  EXPECT_EQ(r.dissemination_in_space, true);
  EXPECT_EQ(r.enhancing_lesion_count, 1u);  // "t1" in the path: 5 / 4
  const float lesion_voxels = static_cast<float>(std::count(lesion_data.begin(), lesion_data.end(), 1.0f));
  // Exact equality needs the same float product and rounding as the measured figure; doing this in
  // double could change the last digit.
  EXPECT_EQ(r.lesion_volume_mm3, round_to(lesion_voxels * 1.2f, 1));
  EXPECT_EQ(r.source_path, "C:/studies/phantom_T1.nii.gz");
  EXPECT_EQ(r.dims, (std::array<std::size_t, 3>{64, 64, 48}));
  EXPECT_EQ(r.voxel_volume_mm3, 1.2f);

  // Ventricle estimate clamps to its floor on a small phantom; the ratio
  // uses the rounded volumes.
  EXPECT_EQ(r.ventricle_volume_mm3, 16000.0f);
  // The small addend keeps the divisor above zero. A hippocampal volume of 4000 would give 16000 /
  // 40000 = 0.4.
  EXPECT_EQ(r.ventricle_hippocampus_ratio, round_to(16000.0f / (*r.hippocampal_volume_mm3 * 10.0f + 0.00001f), 3));

  // Placed after the checks that need no script, so those still run where Python is missing.
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  const std::string counts = test::run_reference(dir, "brain_counts", d, test::as_bytes(phantom.data));
  // The script returns two 64-bit counts, the brain voxels first and the intracranial ones second.
  ASSERT_EQ(counts.size(), 16u);
  std::uint64_t brain = 0, icv = 0;
  std::memcpy(&brain, counts.data(), 8);
  std::memcpy(&icv, counts.data() + 8, 8);
  EXPECT_EQ(r.brain_volume_mm3, round_to(static_cast<float>(brain) * 1.2f, 1));
  EXPECT_EQ(r.intracranial_volume_mm3, round_to(static_cast<float>(icv) * 1.2f, 1));
  // The division is done in float and the result is held between 0.62 and 0.85, so the figures
  // below start from a bounded fraction.
  const float f = std::clamp(static_cast<float>(brain) / static_cast<float>(icv), 0.62f, 0.85f);
  EXPECT_EQ(r.brain_parenchymal_fraction, round_to(f, 3));
  // Nothing is taken off from a fraction of 0.8 upwards. At 0.7 the term is 0.1 * 3.5 = 0.35, and
  // at 0.62 it would be 0.63 but is capped at 0.5.
  const float a = std::min(0.5f, std::max(0.0f, (0.8f - f) * 3.5f));
  // The unrounded fraction is used here. For f = 0.7 this is 4300 * 0.864 * 0.65, about 2415; for
  // f = 0.62 the product is near 1646 and is raised to 2100.
  EXPECT_EQ(r.hippocampal_volume_mm3, round_to(std::clamp(4300.0f * (f / 0.81f) * (1.0f - a), 2100.0f, 4600.0f), 1));
}

TEST(Volumetry, LesionSources) {
  const VolumeDims d{40, 40, 32};
  std::vector<float> lesion_data;
  const MriVolume phantom = test::brain_phantom(d, &lesion_data);

  // A mask on another grid is not read (callers align it first).
  const MriVolume other = test::mask_volume({40, 40, 31}, std::vector<float>(40 * 40 * 31, 1.0f));
  // The mask is one slice short and filled with ones, so any use of it would show up as lesion
  // volume. The figures come back as zero, not absent, because a mask was supplied.
  const VolumetryResult mismatched = compute_3d_volumetry(phantom, &other);
  ASSERT_TRUE(mismatched.available);
  EXPECT_EQ(mismatched.lesion_count, 0u);
  EXPECT_EQ(mismatched.lesion_volume_mm3, 0.0f);
  EXPECT_EQ(mismatched.dissemination_in_space, false);

  // Lesions of one and two voxels, and two voxels meeting at an edge, are not
  // counted; a 3-voxel bar low in the volume is infratentorial.
  std::vector<float> small(lesion_data.size(), 0.0f);
  small[voxel_index(d, 20, 20, 16)] = 1.0f;
  small[voxel_index(d, 10, 10, 16)] = small[voxel_index(d, 11, 10, 16)] = 1.0f;
  // These two voxels differ in both x and y, so they share no face and form two components of one
  // voxel each.
  small[voxel_index(d, 30, 12, 20)] = small[voxel_index(d, 31, 13, 20)] = 1.0f;
  // Three voxels in a row at slice 3 of 32 are the smallest lesion here that has to be counted.
  for (std::size_t x = 18; x < 21; ++x) small[voxel_index(d, x, 20, 3)] = 1.0f;
  const MriVolume small_mask = test::mask_volume(d, small);
  const VolumetryResult s = compute_3d_volumetry(phantom, &small_mask);
  EXPECT_EQ(s.lesion_count, 1u);
  // The dereference relies on the field being present, and at() throws if the region has no entry.
  EXPECT_EQ(s.lesion_regions->at("infratentorial"), 1u);
  // Lesions in a single region are not enough, whereas the larger phantom above has three regions
  // and gives true.
  EXPECT_EQ(s.dissemination_in_space, false);

  // Without a mask no lesion figure is given, however bright the outliers
  // (a grid where they would survive the opening); the brain figures are the
  // ones measured with a mask.
  std::vector<float> big_lesions;
  const MriVolume big = test::brain_phantom({64, 64, 48}, &big_lesions);
  const MriVolume big_mask = test::mask_volume({64, 64, 48}, big_lesions);
  const VolumetryResult masked = compute_3d_volumetry(big, &big_mask);
  const VolumetryResult unmasked = compute_3d_volumetry(big, nullptr);
  // An absent count is read as 0 and fails. Finding lesions here shows that their absence in the
  // unmasked result comes from the missing mask and not from the phantom.
  EXPECT_GE(masked.lesion_count.value_or(0), 1u);
  // Must accompany the comparisons below, because two absent optionals compare equal and would
  // pass them without any brain figure being measured.
  test::expect_brain_without_lesion_figures(unmasked);
  EXPECT_EQ(unmasked.source_path, masked.source_path);
  EXPECT_EQ(unmasked.dims, masked.dims);
  EXPECT_EQ(unmasked.voxel_volume_mm3, masked.voxel_volume_mm3);
  EXPECT_EQ(unmasked.brain_parenchymal_fraction, masked.brain_parenchymal_fraction);
  EXPECT_EQ(unmasked.brain_volume_mm3, masked.brain_volume_mm3);
  EXPECT_EQ(unmasked.intracranial_volume_mm3, masked.intracranial_volume_mm3);
  EXPECT_EQ(unmasked.ventricle_volume_mm3, masked.ventricle_volume_mm3);
  EXPECT_EQ(unmasked.hippocampal_volume_mm3, masked.hippocampal_volume_mm3);
  EXPECT_EQ(unmasked.ventricle_hippocampus_ratio, masked.ventricle_hippocampus_ratio);
}

}  // namespace
}  // namespace cortexa
