// Slice geometry, RGBA extraction and overlays, lesion slices, per-slice
// lesion boxes and the mask pairing by file name.

#include "cortexa/imaging/slices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/mask_fixtures.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;
using test::voxel_index;

// dims 3x4x5, value 100x + 10y + z: every voxel names its coordinates.
MriVolume coded_volume() {
  // Three different extents, so a mixed-up axis changes the image size as well as its values.
  const VolumeDims d{3, 4, 5};
  // The largest value, at voxel (2, 3, 4), is 234. It fits a grey byte, so the grey of a pixel can
  // name its voxel.
  std::vector<float> data(60);
  for (std::size_t z = 0; z < 5; ++z)
    for (std::size_t y = 0; y < 4; ++y)
      for (std::size_t x = 0; x < 3; ++x) data[voxel_index(d, x, y, z)] = static_cast<float>(100 * x + 10 * y + z);
  return test::mask_volume(d, data);
}

// Reads the red byte only, which is enough for a plain grey pixel. Rows are stored top to bottom,
// four bytes per pixel.
std::uint8_t grey_at(const SliceImage& img, std::size_t row, std::size_t col) { return img.rgba[4 * (row * img.width + col)]; }

TEST(SliceGeometry, PixelsShowTheVoxelsOfTheTable) {
  const MriVolume v = coded_volume();
  struct Case {
    SliceAxis axis;
    std::size_t index;
    std::size_t width, height, count;
    // voxel shown at (row, col)
    std::array<std::size_t, 3> (*voxel)(std::size_t row, std::size_t col, std::size_t index);
  };
  // Rows run against the voxel axis and columns run with it: row 0 shows the highest y on axial
  // slices and the highest z on the other two. Axial slice 2 at row 0, column 0 is voxel (0, 3,
  // 2), grey 32. The lambdas capture nothing, which lets them convert to the plain function
  // pointer in Case.
  const Case cases[] = {
      {SliceAxis::Axial, 2, 3, 4, 5, [](std::size_t r, std::size_t c, std::size_t i) { return std::array<std::size_t, 3>{c, 3 - r, i}; }},
      {SliceAxis::Coronal, 1, 3, 5, 4, [](std::size_t r, std::size_t c, std::size_t i) { return std::array<std::size_t, 3>{c, i, 4 - r}; }},
      {SliceAxis::Sagittal, 2, 4, 5, 3, [](std::size_t r, std::size_t c, std::size_t i) { return std::array<std::size_t, 3>{i, c, 4 - r}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(slice_axis_name(c.axis));
    const SliceGeometry g = slice_geometry(v.dims, c.axis);
    EXPECT_EQ(g.slice_count, c.count);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    // Window 127.5 / 255 maps a value v to grey round(v).
    const SliceImage img = extract_slice_rgba(v, c.axis, c.index, 127.5f, 255.0f, nullptr, false, nullptr);
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    // The size checks stop the test before the pixel loop could read outside the buffer.
    ASSERT_EQ(img.rgba.size(), c.width * c.height * 4);
    for (std::size_t r = 0; r < c.height; ++r)
      for (std::size_t col = 0; col < c.width; ++col) {
        const auto [x, y, z] = c.voxel(r, col, c.index);
        // The coordinate helper and the pixels are checked against the same table, so the two
        // cannot drift apart.
        EXPECT_EQ(slice_pixel_voxel(v.dims, c.axis, c.index, r, col), (std::array<std::size_t, 3>{x, y, z}));
        EXPECT_EQ(grey_at(img, r, col), 100 * x + 10 * y + z);
        // Alpha is opaque for every pixel.
        EXPECT_EQ(img.rgba[4 * (r * img.width + col) + 3], 255);
      }
    // An index past the end shows the last slice.
    const SliceImage last = extract_slice_rgba(v, c.axis, 99, 127.5f, 255.0f, nullptr, false, nullptr);
    const SliceImage expected = extract_slice_rgba(v, c.axis, c.count - 1, 127.5f, 255.0f, nullptr, false, nullptr);
    EXPECT_EQ(last.rgba, expected.rgba);
  }
  EXPECT_EQ(slice_axis_name(SliceAxis::Coronal), "Coronal");
  // An extent of 0 leaves no last slice to fall back on; the result is an empty image.
  const SliceImage empty = extract_slice_rgba(test::mask_volume({0, 4, 4}, {}), SliceAxis::Axial, 0, 0, 1, nullptr, false, nullptr);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_TRUE(empty.rgba.empty());
}

TEST(SliceRgba, Window) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float value, centre, width;
    std::uint8_t grey;
  };
  // The window runs from centre - width / 2 to centre + width / 2. With 100 and 200 that is 0 to
  // 200, so 100 gives 0.5 * 255 = 127.5 and rounds to 128. Width 0 must not divide by zero: it
  // acts as a very narrow window, which puts 0.001 on either side of the centre at full white or
  // black.
  const Case cases[] = {
      {"centre value, 127.5 rounds up", 100, 100, 200, 128},
      {"below the window", -50, 100, 200, 0},
      {"above the window", 500, 100, 200, 255},
      {"width 0 is a hard threshold (above)", 100.001f, 100, 0, 255},
      {"width 0 is a hard threshold (below)", 99.999f, 100, 0, 0},
      {"NaN width as 1e-5", 101, 100, nan, 255},
      {"NaN voxel shows black", nan, 100, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MriVolume v = test::mask_volume({1, 1, 1}, {c.value});
    EXPECT_EQ(extract_slice_rgba(v, SliceAxis::Axial, 0, c.centre, c.width, nullptr, false, nullptr).rgba,
              (std::vector<std::uint8_t>{c.grey, c.grey, c.grey, 255}));
  }
}

TEST(SliceRgba, LesionAndChangeOverlays) {
  // 5x5x1 image of grey 100 (window 127.5/255); lesion block at x, y 1..3.
  const VolumeDims d{5, 5, 1};
  const MriVolume image = test::mask_volume(d, std::vector<float>(25, 100.0f));
  std::vector<float> m(25, 0.0f);
  for (std::size_t y = 1; y < 4; ++y)
    for (std::size_t x = 1; x < 4; ++x) m[voxel_index(d, x, y, 0)] = 1.0f;
  // 0.7 is above the 0.5 limit for a lesion. y = 0 is the bottom row because axial rows run from
  // high y to low y.
  m[voxel_index(d, 0, 0, 0)] = 0.7f;  // lesion pixel on the border (row 4, col 0)
  const MriVolume mask = test::mask_volume(d, m);
  auto blended = [](float colour, float weight) {
    // Mixes the overlay colour with the grey of 100. At weight 0.48 the red part is 244 * 0.48 +
    // 100 * 0.52 = 169.12, stored as 169; at 0.9 it is 229.6, stored as 230.
    return static_cast<std::uint8_t>(std::round(colour * weight + 100.0f * (1.0f - weight)));
  };
  const SliceImage img = extract_slice_rgba(image, SliceAxis::Axial, 0, 127.5f, 255.0f, &mask, true, nullptr);
  auto pixel = [&](const SliceImage& s, std::size_t r, std::size_t c) {
    const std::size_t p = 4 * (r * s.width + c);
    return std::array<std::uint8_t, 3>{s.rgba[p], s.rgba[p + 1], s.rgba[p + 2]};
  };
  using Px = std::array<std::uint8_t, 3>;
  // All neighbours of the block's centre are lesion pixels, so it gets the light fill.
  EXPECT_EQ(pixel(img, 2, 2), (Px{blended(244, 0.48f), blended(63, 0.48f), blended(94, 0.48f)}));  // inner
  // Row 1 is y = 3, the edge of the block, and gets the strong outline weight.
  EXPECT_EQ(pixel(img, 1, 2), (Px{blended(244, 0.9f), blended(63, 0.9f), blended(94, 0.9f)}));     // outline
  EXPECT_EQ(pixel(img, 4, 0), (Px{blended(244, 0.9f), blended(63, 0.9f), blended(94, 0.9f)}));     // border
  // Pixels outside the lesion keep their grey.
  EXPECT_EQ(pixel(img, 0, 0), (Px{100, 100, 100}));

  // Overlay flag cleared: plain grey.
  const SliceImage plain = extract_slice_rgba(image, SliceAxis::Axial, 0, 127.5f, 255.0f, &mask, false, nullptr);
  // The mask is still passed in; the flag alone switches the overlay off.
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(plain.rgba[4 * i], 100);

  // A change grid wins over the mask: label 3 (enlarged) in one pixel only,
  // label 7 is ignored.
  LongitudinalDiffVolume change{std::vector<std::uint8_t>(25, 0), d};
  change.labels[voxel_index(d, 4, 4, 0)] = 3;  // row 0, col 4
  // Placed on the centre of the mask's lesion block, so any colour there could only come from
  // label 7 or from the mask.
  change.labels[voxel_index(d, 2, 2, 0)] = 7;
  const SliceImage ch = extract_slice_rgba(image, SliceAxis::Axial, 0, 127.5f, 255.0f, &mask, true, &change);
  // A single changed pixel has no changed neighbours and is therefore drawn as outline.
  EXPECT_EQ(pixel(ch, 0, 4), (Px{blended(245, 0.9f), blended(158, 0.9f), blended(11, 0.9f)}));
  EXPECT_EQ(pixel(ch, 2, 2), (Px{100, 100, 100}));
  // A lesion in the mask, but without a label in the change grid: once a change grid is given, the
  // mask adds no colour.
  EXPECT_EQ(pixel(ch, 1, 2), (Px{100, 100, 100}));

  // A half-resolution mask is sampled at the nearest mask voxel.
  const VolumeDims big{4, 4, 2};
  const MriVolume big_image = test::mask_volume(big, std::vector<float>(32, 100.0f));
  std::vector<float> half(4, 0.0f);
  half[voxel_index({2, 2, 1}, 1, 0, 0)] = 1.0f;  // covers image x 2..3, y 0..1
  const MriVolume half_mask = test::mask_volume({2, 2, 1}, half);
  // Slice 1 of the two image slices maps to the mask's only slice, so z is resampled like x and y.
  const SliceImage sampled = extract_slice_rgba(big_image, SliceAxis::Axial, 1, 127.5f, 255.0f, &half_mask, true, nullptr);
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) {
      const bool lesion = c >= 2 && r >= 2;  // y 0..1 are the bottom rows
      // Green alone tells the two apart: the lesion colour pulls it from 100 down to 82 or 67.
      EXPECT_EQ(pixel(sampled, r, c)[1] != 100, lesion) << r << "," << c;
    }
}

TEST(LesionSlices, PerAxis) {
  // Different extents and a voxel at (3, 4, 5) give each axis its own answer.
  const VolumeDims d{6, 7, 8};
  std::vector<float> m(6 * 7 * 8, 0.0f);
  EXPECT_TRUE(lesion_slices(test::mask_volume(d, m), SliceAxis::Axial).empty());
  m[voxel_index(d, 3, 4, 5)] = 0.6f;
  // The limit is strict. Were 0.5 accepted, slice 1 would join each list below.
  m[voxel_index(d, 1, 1, 1)] = 0.5f;  // not above 0.5
  const MriVolume mask = test::mask_volume(d, m);
  EXPECT_EQ(lesion_slices(mask, SliceAxis::Axial), (std::vector<std::size_t>{5}));
  EXPECT_EQ(lesion_slices(mask, SliceAxis::Coronal), (std::vector<std::size_t>{4}));
  EXPECT_EQ(lesion_slices(mask, SliceAxis::Sagittal), (std::vector<std::size_t>{3}));
}

TEST(SliceRoiBoxes, ComponentsOrderAndGeometry) {
  const VolumeDims d{20, 12, 2};
  std::vector<float> m(20 * 12 * 2, 0.0f);
  // Writes to slice 0 only, so slice 1 stays empty for the check further down.
  auto set = [&](std::size_t x, std::size_t y) { m[voxel_index(d, x, y, 0)] = 1.0f; };
  // Found first (top rows = high y): 40 pixels, 8 x 5 at x 0..7, y 7..11.
  for (std::size_t y = 7; y < 12; ++y)
    for (std::size_t x = 0; x < 8; ++x) set(x, y);
  // 12 pixels, 4 x 3 at x 10..13, y 9..11 (found second: row 0 at x 10).
  for (std::size_t y = 9; y < 12; ++y)
    for (std::size_t x = 10; x < 14; ++x) set(x, y);
  // 40 pixels, 10 x 4 at x 0..9, y 0..3 (found last).
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 10; ++x) set(x, y);
  set(18, 5);
  set(19, 6);  // diagonal pair: one 8-connected group
  set(16, 1);  // lone pixel: no box
  const MriVolume mask = test::mask_volume(d, m);
  const std::vector<SliceRoiBox> boxes = extract_slice_roi_boxes(mask, SliceAxis::Axial, 0);
  // Five groups go in and four boxes come out, since the lone pixel is dropped.
  ASSERT_EQ(boxes.size(), 4u);
  struct Expected {
    std::size_t count;
    float x, y, w, h;
  };
  // Larger groups come first. The two groups of 40 keep the order in which the scan from the top
  // row finds them, so the sort must not reorder equal counts. y is an image row: the group at y
  // 0..3 has its top at 11 - 3 = 8, and the diagonal pair at y 5..6 at 11 - 6 = 5.
  const Expected expected[] = {{40, 0, 0, 8, 5}, {40, 0, 8, 10, 4}, {12, 10, 0, 4, 3}, {2, 18, 5, 2, 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[i].pixel_count, expected[i].count);
    EXPECT_EQ(boxes[i].x, expected[i].x);
    EXPECT_EQ(boxes[i].y, expected[i].y);
    EXPECT_EQ(boxes[i].width, expected[i].w);
    EXPECT_EQ(boxes[i].height, expected[i].h);
  }
  EXPECT_TRUE(extract_slice_roi_boxes(mask, SliceAxis::Axial, 1).empty());
  EXPECT_TRUE(extract_slice_roi_boxes(mask, SliceAxis::Axial, 2).empty());  // past the end

  // Widening for display.
  const RoiBox wide = widen_roi_box(boxes[3]);
  // Two pixels are added on each side, so 18 becomes 16 and the width 2 becomes 6, which is then
  // raised to the minimum of 12. The box now ends at 28, beyond the 20 columns of the slice:
  // widening knows nothing of the image size.
  EXPECT_EQ(wide.left, 16.0f);
  EXPECT_EQ(wide.top, 3.0f);
  EXPECT_EQ(wide.width, 12.0f);
  EXPECT_EQ(wide.height, 12.0f);
  EXPECT_EQ(wide.area, 2.0f);
  // The fields are pixel count, x, y, width and height. Left would be 1 - 2 = -1 and is held at 0,
  // but the width still grows by the full 4 to 24, and the height from 9 to 13.
  const RoiBox clamped = widen_roi_box({40, 1, 0, 20, 9});
  EXPECT_EQ(clamped.left, 0.0f);
  EXPECT_EQ(clamped.top, 0.0f);
  EXPECT_EQ(clamped.width, 24.0f);
  EXPECT_EQ(clamped.height, 13.0f);
}

TEST(MaskPairing, NamesAndPreferences) {
  // "lesion" or "seg" in the name marks a mask, with or without an underscore before it.
  EXPECT_TRUE(is_mask_filename("case_lesionseg.nii"));
  EXPECT_TRUE(is_mask_filename("lesion.nii"));
  EXPECT_TRUE(is_mask_filename("brain_seg.nii.gz"));
  EXPECT_FALSE(is_mask_filename("case_t1.nii"));
  EXPECT_EQ(pick_preferred_nifti({"a/t2_axial.nii", "a/t1_mprage.nii"}), fs::path("a/t1_mprage.nii"));
  // With no preferred word in either name, the first entry is taken.
  EXPECT_EQ(pick_preferred_nifti({"scan_a.nii", "scan_b.nii"}), fs::path("scan_a.nii"));
  // FLAIR beats T2 even when listed second, and upper case makes no difference.
  EXPECT_EQ(pick_preferred_nifti({"x/T2.nii", "x/FLAIR.nii"}), fs::path("x/FLAIR.nii"));
  EXPECT_FALSE(pick_preferred_nifti({}).has_value());

  test::TempDir dir;
  // The files hold only "x", so a pair can be found by name alone and not by reading volumes.
  for (const char* name : {"case_flair.nii", "case_t1.nii", "case_flair_lesion.nii", "case_t1_seg.nii", "notes.txt"})
    test::write_file(dir / name, "x");
  struct Case {
    const char* given;
    std::optional<const char*> partner;
  };
  // Pairing works both ways, from image to mask and from mask to image. With two images and two
  // masks in one folder, each must find the partner that shares its t1 or flair, not just the
  // first candidate.
  const Case cases[] = {
      {"case_t1.nii", "case_t1_seg.nii"},
      {"case_flair_lesion.nii", "case_flair.nii"},
      {"case_flair.nii", "case_flair_lesion.nii"},
      {"case_t1_seg.nii", "case_t1.nii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(find_paired_lesion_mask(dir / c.given), dir / *c.partner);
  }
  // Names compare lower-cased; the partner keeps its own spelling.
  test::TempDir upper;
  test::write_file(upper / "Study_T2.NII.GZ", "x");
  test::write_file(upper / "Study_T2_LESION.Nii", "x");
  EXPECT_EQ(find_paired_lesion_mask(upper / "Study_T2.NII.GZ"), upper / "Study_T2_LESION.Nii");
  // A lone file never pairs with itself; a missing folder gives nothing.
  test::TempDir alone;
  test::write_file(alone / "scan.nii", "x");
  EXPECT_FALSE(find_paired_lesion_mask(alone / "scan.nii").has_value());
  // The folder is listed to find a partner; failing to list it yields an empty result, not an
  // exception.
  EXPECT_FALSE(find_paired_lesion_mask(alone / "missing" / "scan.nii").has_value());
}

TEST(MaskAlignment, ResampledOnceOntoTheImageGrid) {
  // A 2x2x1 mask on a 4x4x2 image: each mask voxel covers 2x2x2 image voxels.
  std::vector<float> half{0.0f, 1.0f, 0.0f, 0.0f};
  // The voxels are twice as large on each axis as those of the target grid, so both grids cover
  // the same space.
  MriVolume mask = test::mask_volume({2, 2, 1}, half, {2.0f, 2.0f, 4.0f});
  mask.source_path = "m.nii";
  const MriVolume aligned = align_mask_to_grid(mask, {4, 4, 2}, {1.0f, 1.0f, 2.0f});
  EXPECT_EQ(aligned.dims, (VolumeDims{4, 4, 2}));
  // The result takes the spacing of the image grid, while path and maximum still come from the
  // mask.
  EXPECT_EQ(aligned.spacing, (VolumeSpacing{1.0f, 1.0f, 2.0f}));
  EXPECT_EQ(aligned.source_path, "m.nii");
  EXPECT_EQ(aligned.max_value, 1.0f);
  ASSERT_EQ(aligned.data.size(), 32u);
  for (std::size_t z = 0; z < 2; ++z)
    for (std::size_t y = 0; y < 4; ++y)
      for (std::size_t x = 0; x < 4; ++x)
        EXPECT_EQ(aligned.data[voxel_index({4, 4, 2}, x, y, z)], (x >= 2 && y < 2) ? 1.0f : 0.0f);
  // Same dims: unchanged, spacing kept.
  const MriVolume same = align_mask_to_grid(mask, {2, 2, 1}, {9.0f, 9.0f, 9.0f});
  EXPECT_EQ(same.data, half);
  // Equal dims are the whole test for "already aligned": the 9.0 spacing passed in is not copied.
  EXPECT_EQ(same.spacing, (VolumeSpacing{2.0f, 2.0f, 4.0f}));
  // Boxes read on the aligned grid land where the image shows the lesion.
  const auto boxes = extract_slice_roi_boxes(aligned, SliceAxis::Axial, 0);
  // On the raw mask the lesion is one lone pixel, which gets no box at all. Aligned first, it
  // becomes a 2x2 group.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].x, 2.0f);
  // Lesion rows y 0..1 are the bottom two of four, so the box starts at image row 2.
  EXPECT_EQ(boxes[0].y, 2.0f);
}

}  // namespace
}  // namespace cortexa
