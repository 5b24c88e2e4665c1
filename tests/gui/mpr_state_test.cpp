// The multiplanar viewer's state: volume loading, windows, lesion navigation,
// mask resolution, the comparison cycle, pane geometry and pointer, texture
// keys and the 3D clip slice. Volumes are built in memory so every expected
// index can be worked out by hand; the comparison task reads NIfTI files
// written by nibabel.

#include "app/mpr_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cortexa/common/hashing.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

// A zero volume of the given dims with the given spacing.
MriVolume make_volume(VolumeDims dims, VolumeSpacing spacing = {1.0f, 1.0f, 1.0f}) {
  // The data length must equal the product of the dims, because set_voxel computes offsets from
  // them. Percentiles and window stay at their defaults; tests that depend on them set them.
  MriVolume v;
  v.dims = dims;
  v.spacing = spacing;
  v.data.assign(dims[0] * dims[1] * dims[2], 0.0f);
  return v;
}

// Voxels are stored with x running fastest, then y, then z. On a 4x4x4 grid (1, 2, 3) lands at 1 +
// 4 * (2 + 4 * 3) = 57. Indices aren't checked, so callers must stay inside the grid.
void set_voxel(MriVolume& v, std::size_t x, std::size_t y, std::size_t z, float value) {
  v.data[x + v.dims[0] * (y + v.dims[1] * z)] = value;
}

// Sets the box [x0, x0+w) x [y0, y0+h) on axial slice z to 1.
void fill_rect(MriVolume& v, std::size_t z, std::size_t x0, std::size_t y0, std::size_t w, std::size_t h) {
  // The box is given in voxel y, while slice images count rows from the top. On a 20-row grid y
  // 11-13 therefore appears as rows 8 down to 6.
  for (std::size_t y = y0; y < y0 + h; ++y)
    for (std::size_t x = x0; x < x0 + w; ++x) set_voxel(v, x, y, z, 1.0f);
}

// Takes the volume by value, so a test can pass a named volume and go on using it. Each call makes
// a new object, so sharing the same voxels twice gives two different pointers.
SharedVolume share(MriVolume v) { return std::make_shared<const MriVolume>(std::move(v)); }

// ---------------------------------------------------------------------------
// set_volume and windows

TEST(MprSetVolume, CrosshairStartsOnTheLargestLesionOfTheLowestSlice) {
  // Mask of 20 axial slices: lowest lesion slice 10 holds a 2x2 group at
  // columns 4-5, rows 2-3 (y = 16-17 on a 20-row grid) and a larger 3x3 one
  // at columns 10-12, rows 6-8 (y = 11-13); slice 14 holds another group.
  MriVolume mask = make_volume({20, 20, 20});
  fill_rect(mask, 10, 4, 16, 2, 2);
  fill_rect(mask, 10, 10, 11, 3, 3);
  fill_rect(mask, 14, 0, 0, 2, 2);

  // Without lesion voxels the crosshair goes to half of each dimension, rounded down: 41x31x11
  // gives (20, 15, 5). On the one-voxel volume the lesion mapping still applies, and floor(1 *
  // 11.5 / 20) = 0 keeps it in range.
  struct Case {
    const char* name;
    VolumeDims volume_dims;
    bool with_mask;
    bool empty_mask;
    std::array<std::size_t, 3> cursor;
  };
  // Largest box: x 10, width 3 -> cx floor(11.5) = 11; y (row) 6, height 3 ->
  // cy floor(7.5) = 7, flipped 20-1-7 = 12.
  const Case cases[] = {
      // z: floor(40 * 10.5 / 20) = 21; x: floor(40 * 11.5 / 20) = 23;
      // y: floor(40 * 12.5 / 20) = 25.
      {"mask of 20 slices on a volume of 40", {40, 40, 40}, true, false, {23, 25, 21}},
      {"same grid", {20, 20, 20}, true, false, {11, 12, 10}},
      {"mask without lesion voxels", {40, 30, 10}, true, true, {20, 15, 5}},
      {"no mask", {41, 31, 11}, false, false, {20, 15, 5}},
      {"volume of one voxel", {1, 1, 1}, true, false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMprState state;
    SharedVolume given_mask;
    if (c.with_mask) given_mask = share(c.empty_mask ? make_volume({20, 20, 20}) : mask);
    // Keys are planted on two panes so that the check below can tell a reset from a key that was
    // never set. A key surviving the load would let a pane go on showing the old study.
    state.axial_key = PaneTextureKey{};
    state.sagittal_key = PaneTextureKey{};
    state.set_volume(share(make_volume(c.volume_dims)), given_mask);
    EXPECT_EQ(state.cursor_x, c.cursor[0]);
    EXPECT_EQ(state.cursor_y, c.cursor[1]);
    EXPECT_EQ(state.cursor_z, c.cursor[2]);
    // A mask without lesion voxels is still kept as the mask; it only fails to steer the
    // crosshair.
    EXPECT_EQ(state.lesion_mask != nullptr, c.with_mask);
    EXPECT_FALSE(state.axial_key || state.coronal_key || state.sagittal_key);
    EXPECT_NE(state.volume_serial, 0u);
  }
}

// The serial identifies a load, not an object: loading the same pointer again must give a new one.
// It must also differ from the earlier mask's serial. A missing mask has serial 0, and passing a
// null volume closes the view.
TEST(MprSetVolume, EveryLoadGetsAFreshSerialAndANullVolumeCloses) {
  NativeMprState state;
  SharedVolume v = share(make_volume({4, 4, 4}));
  state.set_volume(v, share(make_volume({4, 4, 4})));
  const std::uint64_t first = state.volume_serial;
  const std::uint64_t first_mask = state.mask_serial;
  state.set_volume(v, nullptr);
  EXPECT_NE(state.volume_serial, first);
  EXPECT_NE(state.volume_serial, first_mask);
  EXPECT_EQ(state.lesion_mask, nullptr);
  EXPECT_EQ(state.mask_serial, 0u);
  state.set_volume(nullptr, nullptr);
  EXPECT_EQ(state.volume, nullptr);
}

// A stored window counts only when both values are present and finite and the width is at least 1.
// Otherwise the percentiles decide: 10 and 90 give centre 50 and width 80. With no spread the
// width becomes 1, not 0.
TEST(MprWindows, DefaultAutoAndContrastWindows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<float> stored_center, stored_width;
    float p1, p99;
    MprWindow expected;
  };
  const Case cases[] = {
      {"stored window", 40.0f, 400.0f, 10.0f, 90.0f, {40.0f, 400.0f}},
      {"stored width exactly 1", 5.0f, 1.0f, 10.0f, 90.0f, {5.0f, 1.0f}},
      {"stored width 0.5", 40.0f, 0.5f, 10.0f, 90.0f, {50.0f, 80.0f}},
      {"stored centre not finite", nan, 400.0f, 10.0f, 90.0f, {50.0f, 80.0f}},
      {"only a centre stored", 40.0f, std::nullopt, 10.0f, 90.0f, {50.0f, 80.0f}},
      {"no percentile spread", std::nullopt, std::nullopt, 7.0f, 7.0f, {7.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MriVolume v = make_volume({2, 2, 2});
    v.window_center = c.stored_center;
    v.window_width = c.stored_width;
    v.p1 = c.p1;
    v.p99 = c.p99;
    const MprWindow w = default_window(v);
    // Exact comparison is meant here. If the NaN centre slipped through, this check would fail,
    // since NaN equals nothing.
    EXPECT_EQ(w.center, c.expected.center);
    EXPECT_EQ(w.width, c.expected.width);
  }
  MriVolume v = make_volume({2, 2, 2});
  // The spread is 1000. The automatic window covers it fully around its middle, 600. The contrast
  // window sits higher and is narrower: 100 + 0.58 * 1000 = 680 for the centre and 0.62 * 1000 =
  // 620 for the width.
  v.p1 = 100.0f;
  v.p99 = 1100.0f;
  EXPECT_EQ(auto_percentile_window(v).center, 600.0f);
  EXPECT_EQ(auto_percentile_window(v).width, 1000.0f);
  EXPECT_FLOAT_EQ(flair_contrast_window(v).center, 680.0f);
  EXPECT_FLOAT_EQ(flair_contrast_window(v).width, 620.0f);
  v.p99 = v.p1;  // r = 1: width max(0.62, 1)
  EXPECT_EQ(flair_contrast_window(v).width, 1.0f);
}

// ---------------------------------------------------------------------------
// Lesion navigation and masks

TEST(MprJumpToNextLesion, NextSliceWrapsAndCentresOnTheLargestBox) {
  // Lesion slices 3, 8 and 15 on a 24x24x20 mask; each holds one 3x3 group
  // at columns 5-7, y 5-7 (rows 16-18).
  MriVolume mask = make_volume({24, 24, 20});
  // The same group on three slices keeps the expected x and y constant, so only the slice changes
  // between the cases.
  for (std::size_t z : {3u, 8u, 15u}) fill_rect(mask, z, 5, 5, 3, 3);
  struct Case {
    const char* name;
    std::size_t from_z;
    std::size_t to_z;
  };
  // The search looks strictly past the current slice, so standing on lesion slice 8 leads on to
  // 15. When nothing follows, it starts again at the lowest one, as from 15 and 19.
  const Case cases[] = {
      {"from 8 to 15", 8, 15}, {"from 15 wraps to 3", 15, 3}, {"beyond the last wraps", 19, 3},
      {"before all goes to 3", 0, 3}, {"between goes to the next", 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMprState state;
    state.set_volume(share(make_volume({24, 24, 20})), share(mask));
    // Set after set_volume, which has just moved the crosshair to lesion slice 3 and would
    // otherwise make every case start there.
    state.cursor_z = c.from_z;
    const auto message = state.jump_to_next_lesion(*state.volume);
    EXPECT_EQ(state.cursor_z, c.to_z);
    // Box centre: column floor(5 + 1.5) = 6, row floor(16 + 1.5) = 17 -> y = 23 - 17 = 6.
    EXPECT_EQ(state.cursor_x, 6u);
    EXPECT_EQ(state.cursor_y, 6u);
    // The message counts slices from 1 while the cursor counts from 0: slice 15 is shown as #16.
    EXPECT_EQ(message, "Фокус переведен на срез с очагом (Axial #" + std::to_string(c.to_z + 1) + ")");
  }
}

// The search runs on the mask's own grid along the chosen axis, and the hit is then mapped to the
// volume's grid. The 2x2 layout searches axially; only the single-pane layout follows focus_axis.
TEST(MprJumpToNextLesion, AxisFollowsTheLayoutAndGridsMayDiffer) {
  MriVolume mask = make_volume({10, 10, 10});
  fill_rect(mask, 4, 6, 2, 2, 2);  // sagittal slices 6, 7; axial slice 4
  NativeMprState state;
  state.set_volume(share(make_volume({20, 20, 20})), share(mask));

  state.focus_axis = SliceAxis::Sagittal;  // ignored in the 2x2 layout
  // set_volume has already placed the crosshair on the lesion. Moving it back to 0 makes the jump
  // to slice 9 visible.
  state.cursor_z = 0;
  EXPECT_EQ(state.jump_to_next_lesion(*state.volume), "Фокус переведен на срез с очагом (Axial #10)");
  EXPECT_EQ(state.cursor_z, 9u);  // mask slice 4 -> floor(20 * 4.5 / 10)

  state.quad_layout = false;
  // Only x is reset, because the sagittal search runs along x. Mask slices 6 and 7 both hold the
  // group, and from 0 the first of them, 6, is the next hit.
  state.cursor_x = 0;
  EXPECT_EQ(state.jump_to_next_lesion(*state.volume), "Фокус переведен на срез с очагом (Sagittal #14)");
  EXPECT_EQ(state.cursor_x, 13u);  // mask slice 6 -> floor(20 * 6.5 / 10)
  // Sagittal grid of the mask: columns y (10), rows z (10). The group spans
  // y 2-3 and z 4: column centre floor(2 + 1) = 3, row 5 flipped to z 4.
  EXPECT_EQ(state.cursor_y, 7u);  // floor(20 * 3.5 / 10)
  EXPECT_EQ(state.cursor_z, 9u);  // floor(20 * 4.5 / 10)

  // The two failures differ. With no mask there is nothing to report and the result is empty; a
  // mask without lesions gives a message for the user.
  NativeMprState no_mask;
  no_mask.set_volume(share(make_volume({4, 4, 4})), nullptr);
  EXPECT_EQ(no_mask.jump_to_next_lesion(*no_mask.volume), std::nullopt);
  NativeMprState empty_mask;
  empty_mask.set_volume(share(make_volume({4, 4, 4})), share(make_volume({4, 4, 4})));
  EXPECT_EQ(empty_mask.jump_to_next_lesion(*empty_mask.volume), "Очаги на маске сегментации не обнаружены");
}

// A mask found beside the image wins whatever the image holds. Without one, the loaded volume is
// accepted only if its voxels are all 0 or 1; an all-zero volume passes as a mask without lesions.
TEST(MprResolveMask, OnlyABinaryVolumeServesAsItsOwnMask) {
  struct Case {
    const char* name;
    std::vector<float> values;
    bool paired;
    bool is_mask;
  };
  const Case cases[] = {
      {"paired mask wins", {0.0f, 3.0f, 700.0f, 2.0f}, true, true},
      {"binary 0/1 volume", {0.0f, 1.0f, 1.0f, 0.0f}, false, true},
      {"all zero", {0.0f, 0.0f, 0.0f, 0.0f}, false, true},
      // A normalised image lies in [0, 1.5] but is no mask.
      {"image normalised to [0, 1]", {0.0f, 0.3f, 0.7f, 1.0f}, false, false},
      {"intensities up to 2.0", {0.0f, 1.0f, 2.0f, 1.0f}, false, false},
      {"negative values", {-1.0f, 0.0f, 1.0f, 0.0f}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MriVolume loaded = make_volume({4, 1, 1});
    loaded.data = c.values;
    std::optional<MriVolume> paired;
    if (c.paired) {
      paired = make_volume({4, 1, 1});
      // The path marks which volume came back: "paired" for the separate mask, an empty path for
      // the loaded volume itself.
      paired->source_path = "paired";
    }
    const Result<MriVolume> mask = resolve_mask_from_loaded(loaded, paired);
    ASSERT_EQ(mask.has_value(), c.is_mask);
    if (c.is_mask) {
      EXPECT_EQ(mask->source_path, c.paired ? "paired" : "");
      if (!c.paired) {
        EXPECT_EQ(mask->data, c.values);
      }
    } else {
      EXPECT_EQ(mask.error(), "Не найдена маска очагов (*LesionSeg*) для томограммы");
    }
  }
}

TEST(MprDemoPaths, BothDemoPathsOrTheRelativePair) {
  const NativeMprState full = NativeMprState::create("/w/data/archive/Patient-1", "/w/data/archive/Patient-10");
  EXPECT_EQ(full.baseline_path, "/w/data/archive/Patient-1");
  EXPECT_EQ(full.followup_path, "/w/data/archive/Patient-10");
  EXPECT_EQ(full.resolve_demo_paths(), std::make_pair(std::string("/w/data/archive/Patient-1"),
                                                      std::string("/w/data/archive/Patient-10")));
  // One missing path replaces both. Keeping the given baseline beside a relative follow-up would
  // mix two locations, so the result is the whole relative pair.
  const NativeMprState half = NativeMprState::create("/w/data/archive/Patient-1", "");
  EXPECT_EQ(half.resolve_demo_paths(),
            std::make_pair(std::string("data/archive/Patient-1"), std::string("data/archive/Patient-10")));
}

// ---------------------------------------------------------------------------
// Comparison request and result

// A successful payload on a 64x64x32 baseline grid whose volume came from `path`.
LongitudinalDiffPayload make_payload(const std::string& path) {
  // The result item and the mask agree: the 3x3 box covers x 9-11 and y 19-21 on slice 5, around
  // the item's voxel (10, 20, 5). Volume, mask and change labels share one grid, and the labels
  // need one entry per voxel.
  LongitudinalDiffPayload p;
  p.baseline_path = "b";
  p.followup_path = "f";
  p.result.new_count = 1;
  // The item's values are its number, voxel, baseline volume, follow-up volume, change in percent
  // and status. A new lesion has baseline volume 0, and its change is given as 100.
  p.result.items.push_back({1, {10, 20, 5}, 0.0f, 8.0f, 100.0f, LesionChangeStatus::New});
  p.diff.dims = {64, 64, 32};
  p.diff.labels.assign(64 * 64 * 32, 0);
  p.baseline_volume = make_volume({64, 64, 32});
  p.baseline_volume.source_path = path;
  p.baseline_mask = make_volume({64, 64, 32});
  fill_rect(p.baseline_mask, 5, 9, 19, 3, 3);
  return p;
}

TEST(MprLongitudinal, RequestTrimsAndRefusesEmptyPaths) {
  struct Case {
    const char* name;
    const char* baseline;
    const char* followup;
    bool queued;
  };
  const Case cases[] = {
      {"spaces only", "   ", "/data/b", false},
      {"empty follow-up", "/data/a", "", false},
      {"tabs and newlines trimmed", "\t/data/a \n", "  /data/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMprState state;
    // An old message must not outlive the request. A refusal replaces it with the hint about the
    // paths; an accepted request clears it.
    state.longitudinal_message = "old";
    state.request_longitudinal_diff(c.baseline, c.followup);
    // The request only queues the trimmed pair and raises diff_running; the comparison itself runs
    // elsewhere. A refused request must leave the flag down, or the view would wait for a result
    // that never comes.
    EXPECT_EQ(state.pending_longitudinal.has_value(), c.queued);
    EXPECT_EQ(state.diff_running, c.queued);
    if (c.queued) {
      EXPECT_EQ(*state.pending_longitudinal, std::make_pair(std::string("/data/a"), std::string("/data/b")));
      EXPECT_EQ(state.baseline_path, "/data/a");
      EXPECT_EQ(state.followup_path, "/data/b");
      EXPECT_FALSE(state.longitudinal_message);
    } else {
      EXPECT_EQ(state.longitudinal_message, "Укажите пути к базовому (Визит 1) и контрольному (Визит 2) МРТ.");
    }
  }
  // start_path_comparison takes the paths from the state's own fields and returns a status text
  // only if the request was queued. A blank path gives no text.
  NativeMprState state;
  state.baseline_path = " ";
  EXPECT_EQ(start_path_comparison(state), std::nullopt);
  state.baseline_path = "/a";
  state.followup_path = "/b";
  EXPECT_EQ(start_path_comparison(state), "Выполняется продольное сравнение очагов...");
}

// A volume on screen stays only if its path leads to the baseline's file and its dims equal the
// comparison grid. Otherwise the payload's baseline volume and mask replace it, so that the change
// overlay lies on the study it was computed for.
TEST(MprLongitudinal, ApplyKeepsOnlyTheBaselineStudyOnScreen) {
  test::TempDir dir;
  // Real files are needed because the paths are matched as files on disk and not as text. Their
  // content isn't NIfTI and needn't be: the payload already carries the loaded volumes.
  test::write_file(dir / "baseline.nii", "x");
  test::write_file(dir / "other.nii", "y");
  const std::string baseline_file = (dir / "baseline.nii").string();
  // The same file under another spelling is still the baseline.
  const std::string baseline_alias = (dir / "." / "baseline.nii").string();

  struct Case {
    const char* name;
    std::optional<VolumeDims> shown_dims;  // nothing: no volume shown
    std::string shown_path;
    bool keeps_shown;
  };
  const Case cases[] = {
      {"no volume shown", std::nullopt, "", false},
      {"the baseline file itself", VolumeDims{64, 64, 32}, baseline_alias, true},
      {"the baseline file on other dims", VolumeDims{64, 64, 30}, baseline_file, false},
      {"another study", VolumeDims{64, 64, 32}, (dir / "other.nii").string(), false},
      {"a study without a path", VolumeDims{64, 64, 32}, "", false},
      {"a path that no longer exists", VolumeDims{64, 64, 32}, (dir / "gone.nii").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMprState state;
    if (c.shown_dims) {
      MriVolume shown = make_volume(*c.shown_dims);
      shown.source_path = c.shown_path;
      state.set_volume(share(shown), nullptr);
      // (1, 2, 3) is neither the centre of the grid nor the lesion, so finding it unchanged
      // afterwards proves that a kept study also keeps its crosshair.
      state.cursor_x = 1;
      state.cursor_y = 2;
      state.cursor_z = 3;
    }
    const SharedVolume before = state.volume;
    // The key must go even when the volume stays, since the new overlay changes the pane's picture
    // while the volume's serial remains the same.
    state.axial_key = PaneTextureKey{};
    state.request_longitudinal_diff("b", "f");
    state.apply_longitudinal_diff_result(make_payload(baseline_file));
    EXPECT_FALSE(state.diff_running);
    EXPECT_TRUE(state.show_diff_overlay);
    ASSERT_TRUE(state.longitudinal_result);
    EXPECT_EQ(state.longitudinal_result->new_count, 1u);
    ASSERT_TRUE(state.diff_volume);
    EXPECT_FALSE(state.axial_key);
    ASSERT_TRUE(state.volume);
    if (c.keeps_shown) {
      // Compares pointers: the volume on screen must be the very same object, not the payload's
      // equal copy.
      EXPECT_EQ(state.volume, before);
      EXPECT_EQ(state.cursor_x, 1u);
      EXPECT_EQ(state.cursor_z, 3u);
    } else {
      // The baseline study with the crosshair on its lowest lesion slice:
      // group x 9-11, y 19-21 on slice 5.
      EXPECT_EQ(state.volume->source_path, baseline_file);
      ASSERT_TRUE(state.lesion_mask);
      // On the 64-row image y 19-21 is rows 42-44, so the centre row is floor(42 + 1.5) = 43 and y
      // = 63 - 43 = 20. The column is floor(9 + 1.5) = 10.
      EXPECT_EQ(state.cursor_x, 10u);
      EXPECT_EQ(state.cursor_y, 20u);
      EXPECT_EQ(state.cursor_z, 5u);
    }
  }
}

// An error ends the running state and sets the message but leaves the last good result and its
// change volume, so a failed retry doesn't take away what the user was looking at.
TEST(MprLongitudinal, AnErrorAfterASuccessKeepsTheResult) {
  NativeMprState state;
  state.apply_longitudinal_diff_result(make_payload(""));
  state.diff_running = true;
  state.apply_longitudinal_diff_result(make_error("Визит 2: boom"));
  EXPECT_FALSE(state.diff_running);
  EXPECT_EQ(state.longitudinal_message, "Визит 2: boom");
  ASSERT_TRUE(state.longitudinal_result);
  EXPECT_EQ(state.longitudinal_result->items.size(), 1u);
  EXPECT_TRUE(state.diff_volume);
}

// The item's coordinates belong to the comparison grid and are mapped through voxel centres:
// floor(128 * 10.5 / 64) = 21, and likewise 20 becomes 41 and 5 becomes 11. The message names the
// mapped voxel, counted from 0.
TEST(MprLongitudinal, ChangeRowClickMapsFromTheComparisonGrid) {
  NativeMprState state;
  state.set_volume(share(make_volume({128, 128, 64})), nullptr);
  auto diff = std::make_shared<LongitudinalDiffVolume>();
  diff->dims = {64, 64, 32};
  state.diff_volume = diff;
  const LesionChangeItem item{3, {10, 20, 5}, 0.0f, 12.5f, 100.0f, LesionChangeStatus::New};
  EXPECT_EQ(jump_to_change_item(state, item), "Переход к очагу #3 (Новый) в координату [21, 41, 11]");
  EXPECT_EQ(state.cursor_x, 21u);
  EXPECT_EQ(state.cursor_y, 41u);
  EXPECT_EQ(state.cursor_z, 11u);

  // The table row keeps the comparison grid's own coordinates, unlike the jump message above, and
  // doesn't depend on the volume shown.
  const ChangeRowTexts row = change_row_texts(item);
  EXPECT_EQ(row.id, "#3");
  EXPECT_EQ(row.status, "[Новый]");
  EXPECT_EQ(row.change, "+100.0% (0.0→12.5 мм³)");
  EXPECT_EQ(row.coords, "[10,20,5]");

  // Without a change volume the coordinates are the volume's own.
  state.diff_volume.reset();
  EXPECT_EQ(jump_to_change_item(state, item), "Переход к очагу #3 (Новый) в координату [10, 20, 5]");
}

// The percentage has an explicit sign and one decimal, while the volumes are rounded to whole mm³:
// 1000.4 gives 1000 and 1123.6 gives 1124. The two pills read separate flags, and neda3_mri_free
// set to false is the one that reads as activity.
TEST(MprLongitudinal, QuadrantTexts) {
  LongitudinalDiffResult r;
  r.dit_met = true;
  r.neda3_mri_free = false;
  r.volume_change_pct = 12.345f;
  r.baseline_total_volume_mm3 = 1000.4f;
  r.followup_total_volume_mm3 = 1123.6f;
  r.new_count = 2;
  r.regressed_count = 1;
  EXPECT_EQ(dit_pill_text(r), "McDonald DIT: Да");
  EXPECT_EQ(neda_pill_text(r), "NEDA-3 МРТ: Активность");
  EXPECT_EQ(volume_change_label(r), "ΔV: +12.3% (1000→1124 мм³)");
  EXPECT_EQ(change_count_labels(r),
            (std::array<std::string, 4>{"Новые: 2", "Увеличенные: 0", "Стабильные: 0", "Регресс: 1"}));
  r.dit_met = false;
  r.neda3_mri_free = true;
  r.volume_change_pct = -5.0f;
  EXPECT_EQ(dit_pill_text(r), "McDonald DIT: Нет");
  EXPECT_EQ(neda_pill_text(r), "NEDA-3 МРТ: Сохранен");
  EXPECT_EQ(volume_change_label(r), "ΔV: -5.0% (1000→1124 мм³)");
  const std::pair<LesionChangeStatus, std::string_view> words[] = {{LesionChangeStatus::New, "Новый"},
                                                                   {LesionChangeStatus::Enlarged, "Увеличен"},
                                                                   {LesionChangeStatus::Stable, "Стабилен"},
                                                                   {LesionChangeStatus::Regressed, "Регресс"}};
  for (const auto& [status, word] : words) EXPECT_EQ(change_status_word(status), word);
}

// Both folders must exist before anything is queued. With only the first present, the call returns
// no status, leaves a message and queues nothing; creating the second is enough for the same state
// to succeed.
TEST(MprLongitudinal, DemoButtonNeedsBothFolders) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Patient-1");
  NativeMprState state = NativeMprState::create((dir / "Patient-1").string(), (dir / "Patient-10").string());
  EXPECT_EQ(start_demo_comparison(state), std::nullopt);
  EXPECT_EQ(state.longitudinal_message, "Демо-папки data/archive/Patient-1 и Patient-10 не найдены.");
  EXPECT_FALSE(state.pending_longitudinal);
  std::filesystem::create_directories(dir / "Patient-10");
  EXPECT_EQ(start_demo_comparison(state), "Запущено продольное сравнение Patient-1 → Patient-10...");
  ASSERT_TRUE(state.pending_longitudinal);
  EXPECT_EQ(state.pending_longitudinal->second, (dir / "Patient-10").string());
}

// The comparison task on files written by nibabel: an anisotropic baseline
// with its mask on a coarser grid, a follow-up that is itself a binary mask,
// and a follow-up image normalised to [0, 1] without a mask.
TEST(MprLongitudinalTask, LoadsStudiesResolvesMasksAndCompares) {
  // Only a missing interpreter skips the test. If Python is there but the script can't import
  // nibabel or numpy, it exits with an error and the assertion on the exit code fails.
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  const std::string script = R"(
import sys, os, numpy as np, nibabel as nib
root = sys.argv[1]
def save(data, zooms, path):
    img = nib.Nifti1Image(data.astype(np.float32), np.diag(list(zooms) + [1.0]))
    nib.save(img, path)
os.makedirs(root + '/visit1'); os.makedirs(root + '/visit2'); os.makedirs(root + '/visit3')
rng = np.random.default_rng(5)
image = rng.uniform(100, 900, (24, 20, 10))
save(image, (1.0, 1.0, 3.0), root + '/visit1/flair.nii.gz')
mask = np.zeros((12, 10, 5)); mask[2:4, 2:4, 1:3] = 1      # coarser grid: 2x2x2 of image voxels each
save(mask, (2.0, 2.0, 6.0), root + '/visit1/flair_lesionseg.nii.gz')
follow = np.zeros((24, 20, 10)); follow[4:8, 4:8, 2:6] = 1; follow[16:19, 12:15, 6:9] = 1
save(follow, (1.0, 1.0, 3.0), root + '/visit2/flair.nii.gz')
save(rng.uniform(0, 1, (24, 20, 10)), (1.0, 1.0, 3.0), root + '/visit3/flair.nii.gz')
)";
  test::write_file(dir / "make.py", script);
  ASSERT_EQ(test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "make.py").string()) + " " +
                              test::shell_quote(dir.path().string()))
                .exit_code,
            0);
  // Visit 1 is passed as a folder and the others as files, so the task has to cope with both
  // forms.
  const std::string visit1 = (dir / "visit1").string();
  const std::string visit2 = (dir / "visit2" / "flair.nii.gz").string();
  const std::string visit3 = (dir / "visit3" / "flair.nii.gz").string();

  // The spaces around the path check that the task trims its input itself and doesn't depend on
  // request_longitudinal_diff having done so.
  const LongitudinalDiffOutcome ok = NativeMprState::compute_longitudinal_diff_task("  " + visit1 + " ", visit2);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->baseline_path, visit1);
  EXPECT_EQ(ok->followup_path, visit2);
  EXPECT_EQ(ok->baseline_volume.dims, (VolumeDims{24, 20, 10}));
  EXPECT_EQ(ok->baseline_mask.dims, (VolumeDims{24, 20, 10}));  // resampled onto the image grid
  EXPECT_EQ(ok->diff.dims, (VolumeDims{24, 20, 10}));
  // Baseline lesion x 4-7, y 4-7, z 2-5 (64 voxels of 3 mm³); the follow-up
  // keeps it and adds one of 27 voxels.
  EXPECT_EQ(ok->result.stable_count, 1u);
  EXPECT_EQ(ok->result.new_count, 1u);
  // One voxel is 1 x 1 x 3 = 3 mm³. The baseline has 64 * 3 = 192, and the follow-up (64 + 27) * 3
  // = 273.
  EXPECT_EQ(ok->result.baseline_total_volume_mm3, 192.0f);
  EXPECT_EQ(ok->result.followup_total_volume_mm3, 273.0f);
  EXPECT_TRUE(ok->result.dit_met);

  // The message tells the two stages apart and names the visit. A study that can't be loaded gives
  // a loading error with the loader's text; one that loads but has no usable mask gives the mask
  // error.
  struct Failure {
    const char* name;
    std::string baseline, followup, message;
  };
  const Failure failures[] = {
      {"blank baseline", " ", visit2, "Укажите пути к базовому (Визит 1) и контрольному (Визит 2) МРТ."},
      {"missing baseline", (dir / "none").string(), visit2,
       "Ошибка загрузки Визита 1: Volume path does not exist: " + (dir / "none").string()},
      {"missing follow-up", visit1, (dir / "none").string(),
       "Ошибка загрузки Визита 2: Volume path does not exist: " + (dir / "none").string()},
      {"normalised baseline without mask", visit3, visit2,
       "Визит 1: Не найдена маска очагов (*LesionSeg*) для томограммы"},
      {"normalised follow-up without mask", visit1, visit3,
       "Визит 2: Не найдена маска очагов (*LesionSeg*) для томограммы"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const LongitudinalDiffOutcome outcome = NativeMprState::compute_longitudinal_diff_task(f.baseline, f.followup);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), f.message);
  }
}

// A study written by nibabel in a flipped orientation (x and y run left and
// posterior): after loading, the crosshair sits on numpy's lowest lesion
// slice of the canonical (RAS) grid, at the centre of the largest
// 8-connected group there as scipy labels it, and the voxel label shows the
// canonical intensity.
TEST(MprSetVolume, CrosshairAgreesWithNumpyOnAFlippedStudy) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  // The 10-voxel group tests the connectivity. Its parts touch only at corners, so counting edge
  // neighbours alone would leave a 6-voxel block as the largest and shift the centre. Flipping x
  // and y puts the group at x 25-29 and y 21-26, which gives column floor(25 + 2.5) = 27, row 3 +
  // 3 = 6 and y = 29 - 6 = 23, on slice 4.
  const std::string script = R"(
import sys, numpy as np, nibabel as nib
from scipy import ndimage
root = sys.argv[1]
affine = np.diag([-1.0, -1.0, 2.0, 1.0]); affine[:3, 3] = [40, 30, -10]
rng = np.random.default_rng(11)
image = rng.uniform(100, 900, (40, 30, 12)).astype(np.float32)
mask = np.zeros((40, 30, 12), np.float32)
mask[5:8, 5:8, 9] = 1                                   # 9 voxels, a higher slice
mask[30:32, 20:22, 4] = 1                               # 4 voxels
mask[10:13, 3:5, 4] = 1; mask[13, 5, 4] = 1; mask[14, 6:9, 4] = 1  # 10 voxels, joined only diagonally
mask[20, 25, 4] = 1                                     # a single pixel
nib.save(nib.Nifti1Image(image, affine), root + '/flair.nii.gz')
nib.save(nib.Nifti1Image(mask, affine), root + '/flair_lesionseg.nii.gz')
img = nib.as_closest_canonical(nib.load(root + '/flair.nii.gz')).get_fdata()
msk = nib.as_closest_canonical(nib.load(root + '/flair_lesionseg.nii.gz')).get_fdata() > 0.5
z = int(np.nonzero(msk.any(axis=(0, 1)))[0][0])
labels, n = ndimage.label(msk[:, :, z], structure=np.ones((3, 3)))
sizes = ndimage.sum(np.ones_like(labels), labels, range(1, n + 1))
big = int(np.argmax(sizes)) + 1
xs, ys = np.nonzero(labels == big)
ny = msk.shape[1]
rows = ny - 1 - ys
cx = int(np.floor(xs.min() + (xs.max() - xs.min() + 1) / 2))
cy = int(np.floor(rows.min() + (rows.max() - rows.min() + 1) / 2))
y = ny - 1 - cy
print(cx, y, z, '%.1f' % img[cx, y, z])
)";
  test::write_file(dir / "make.py", script);
  const test::CommandResult made = test::run_command(std::string(test::kPython) + " " +
                                                     test::shell_quote((dir / "make.py").string()) + " " +
                                                     test::shell_quote(dir.path().string()));
  ASSERT_EQ(made.exit_code, 0);
  std::size_t x = 0, y = 0, z = 0;
  char intensity[32] = {};
  // The width 31 leaves room for the terminating zero in the 32-byte buffer. The intensity stays
  // text because it is compared with the label's text, which also has one decimal.
  ASSERT_EQ(std::sscanf(made.output.c_str(), "%zu %zu %zu %31s", &x, &y, &z, intensity), 4);

  Result<LoadedStudy> study = MriVolume::load_auto(dir.path());
  ASSERT_TRUE(study.has_value()) << study.error();
  ASSERT_TRUE(study->second);
  NativeMprState state;
  // Both volumes are moved into shared ownership, so study must not be read after this line.
  state.set_volume(share(std::move(study->first)), share(std::move(*study->second)));
  EXPECT_EQ(state.cursor_x, x);
  EXPECT_EQ(state.cursor_y, y);
  EXPECT_EQ(state.cursor_z, z);
  const std::string label = voxel_label(state);
  // Cuts off everything up to and including the last "Инт: ", leaving only the printed intensity
  // to compare with numpy's.
  EXPECT_EQ(label.substr(label.rfind("Инт: ") + std::string("Инт: ").size()), intensity) << label;
}

// ---------------------------------------------------------------------------
// Pane geometry and pointer

TEST(MprPaneGeometry, AspectFitAndLayoutHeights) {
  // The aspect is the slice's physical width over its height, voxel count times spacing on each
  // side. For 512x256 at 0.5x1 mm that is 256 / 256 = 1, while equal spacing gives 2. A zero
  // dimension yields 0.1 and not 0.
  struct AspectCase {
    const char* name;
    VolumeDims dims;
    VolumeSpacing spacing;
    SliceAxis axis;
    float aspect;
  };
  const AspectCase aspects[] = {
      {"256x256 at 1 mm", {256, 256, 100}, {1, 1, 1}, SliceAxis::Axial, 1.0f},
      {"512x256 at 0.5x1 mm", {512, 256, 10}, {0.5f, 1, 1}, SliceAxis::Axial, 1.0f},
      {"512x256 at 1 mm", {512, 256, 10}, {1, 1, 1}, SliceAxis::Axial, 2.0f},
      {"coronal x by z, 3 mm slices", {100, 50, 20}, {1, 1, 3}, SliceAxis::Coronal, 100.0f / 60.0f},
      {"sagittal y by z", {10, 40, 20}, {1, 1, 1}, SliceAxis::Sagittal, 2.0f},
      {"spacing below 0.1 taken as 0.1", {10, 10, 10}, {0.01f, 1, 1}, SliceAxis::Axial, 0.1f},
      {"zero dimension", {0, 10, 10}, {1, 1, 1}, SliceAxis::Axial, 0.1f},
  };
  for (const AspectCase& c : aspects) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(slice_aspect(make_volume(c.dims, c.spacing), c.axis), c.aspect);
  }
  // The pane keeps a margin of 6 on each side, so 400x288 leaves 388x276. A square image takes 276
  // and is centred with (400 - 276) / 2 = 62; at aspect 2 the width limits it to 388x194. In a
  // tiny pane the image may stick out, as it does here by 5 on each side.
  EXPECT_EQ(fit_pane_image({10, 20, 400, 288}, 1.0f), (MprRect{10 + 62, 20 + 6, 276, 276}));
  EXPECT_EQ(fit_pane_image({0, 0, 400, 288}, 2.0f), (MprRect{6, 144 - 97, 388, 194}));
  EXPECT_EQ(fit_pane_image({0, 0, 10, 10}, 1.0f), (MprRect{-5, -5, 20, 20}));  // room at least 20x20
  // The height follows the available space but stays between 380 and 560.
  EXPECT_EQ(focus_layout_height(900), 560.0f);
  EXPECT_EQ(focus_layout_height(200), 380.0f);
  EXPECT_EQ(focus_layout_height(450), 450.0f);
}

TEST(MprPanePointer, ClicksAtTheImageEdgesAndOutside) {
  // The rectangle spans x 100-300 and y 50-150 on screen. Screen y grows downwards while voxel y
  // and z grow upwards, so the top edge is the highest index.
  const MprRect image{100, 50, 200, 100};
  struct Case {
    const char* name;
    SliceAxis axis;
    float px, py;
    std::array<std::size_t, 3> cursor;  // from (7, 7, 7) on 16x12x10
  };
  const Case cases[] = {
      {"axial bottom edge is y 0", SliceAxis::Axial, 200, 150, {8, 0, 7}},
      {"axial top edge is y ny-1", SliceAxis::Axial, 200, 50, {8, 11, 7}},
      {"axial below the image clamps to y 0", SliceAxis::Axial, 90, 400, {0, 0, 7}},
      {"axial right edge is x nx-1", SliceAxis::Axial, 300, 100, {15, 5, 7}},
      {"coronal moves x and z", SliceAxis::Coronal, 100, 50, {0, 7, 9}},
      {"sagittal moves y and z", SliceAxis::Sagittal, 300, 150, {7, 11, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMprState state;
    state.set_volume(share(make_volume({16, 12, 10})), nullptr);
    // 7 is valid on all three axes of the 16x12x10 grid. The axis that a pane doesn't show must
    // still be 7 after the click.
    state.cursor_x = state.cursor_y = state.cursor_z = 7;
    apply_pane_pointer(state, c.axis, image, c.px, c.py);
    EXPECT_EQ(state.cursor_x, c.cursor[0]);
    EXPECT_EQ(state.cursor_y, c.cursor[1]);
    EXPECT_EQ(state.cursor_z, c.cursor[2]);
  }
}

TEST(MprPanePointer, WheelStepsClampAndRightDragSetsTheWindow) {
  NativeMprState state;
  MriVolume v = make_volume({8, 6, 4});
  v.p1 = 0.0f;
  v.p99 = 1000.0f;
  state.set_volume(share(v), nullptr);
  struct Case {
    const char* name;
    SliceAxis axis;
    std::size_t from;
    float delta;
    std::size_t to;
  };
  const Case cases[] = {
      {"coronal up at ny-1 stays", SliceAxis::Coronal, 5, 1.0f, 5},
      {"coronal down at 0 stays", SliceAxis::Coronal, 0, -1.0f, 0},
      {"axial up", SliceAxis::Axial, 1, 1.0f, 2},
      {"sagittal down", SliceAxis::Sagittal, 3, -2.0f, 2},
      {"small delta ignored", SliceAxis::Axial, 1, 0.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_cursor_along(state, c.axis, c.from);
    apply_pane_scroll(state, c.axis, c.delta);
    EXPECT_EQ(cursor_along(state, c.axis), c.to);
  }
  state.window_center = 500.0f;
  state.window_width = 1000.0f;
  // A drag to the right widens the window, 1000 + 100 * 5 = 1500, and a drag downwards lowers the
  // centre, 500 - 10 * 5 = 450.
  apply_window_drag(state, 100.0f, 10.0f);  // k = 5
  EXPECT_EQ(state.window_width, 1500.0f);
  EXPECT_EQ(state.window_center, 450.0f);
  // The far drag to the left would make the width negative; it stops at 1, the smallest width that
  // default_window accepts too.
  apply_window_drag(state, -1000.0f, 0.0f);
  EXPECT_EQ(state.window_width, 1.0f);
}

TEST(MprPaneOverlay, CrosshairBoxesAndCaption) {
  // The mask is half as fine as the volume, so the boxes must be scaled by the mask's pixels, 100
  // / 10 = 10 points each, and not by the volume's.
  MriVolume mask = make_volume({10, 10, 10});
  fill_rect(mask, 2, 1, 8, 2, 2);  // rows 0-1: a box at the top of the slice
  NativeMprState state;
  state.set_volume(share(make_volume({20, 20, 20})), share(mask));
  state.cursor_z = 5;  // mask slice floor(10 * 5.5 / 20) = 2
  const MprRect image{0, 0, 100, 100};

  const std::vector<MprRect> boxes = pane_lesion_boxes(state, SliceAxis::Axial, image, true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (MprRect{10, 0, 20, 20}));  // scale 10 per mask pixel
  // The last argument switches the lesion overlay; with it off there are no boxes, even though the
  // slice holds a lesion.
  EXPECT_TRUE(pane_lesion_boxes(state, SliceAxis::Axial, image, false).empty());
  // Small boxes are drawn 8 points at least.
  EXPECT_EQ(pane_lesion_boxes(state, SliceAxis::Axial, {0, 0, 20, 20}, true)[0], (MprRect{2, 0, 8, 8}));
  // The change overlay hides the boxes only while a change volume exists.
  state.show_diff_overlay = true;
  EXPECT_EQ(pane_lesion_boxes(state, SliceAxis::Axial, image, true).size(), 1u);
  state.diff_volume = std::make_shared<LongitudinalDiffVolume>();
  EXPECT_TRUE(pane_lesion_boxes(state, SliceAxis::Axial, image, true).empty());

  // The crosshair runs through the middle of a voxel, hence the added half: column 0 of 20 lies at
  // 0.5 / 20. y 19 is row 0 and gives the same value vertically.
  state.cursor_x = 0;
  state.cursor_y = 19;
  const auto uv = pane_crosshair_uv(state, SliceAxis::Axial);
  EXPECT_FLOAT_EQ(uv[0], 0.5f / 20.0f);
  EXPECT_FLOAT_EQ(uv[1], 0.5f / 20.0f);  // highest y is the top row
  // Captions count from 1, as the jump messages do: cursor z 5 reads 6/20.
  EXPECT_EQ(pane_caption(state, SliceAxis::Axial), "AXIAL Z: 6/20");
  EXPECT_EQ(pane_caption(state, SliceAxis::Coronal), "CORONAL Y: 20/20");
  EXPECT_EQ(pane_caption(state, SliceAxis::Sagittal), "SAGITTAL X: 1/20");
}

// A pane is drawn again only when its key changes, so an input left out of the key would leave a
// stale picture on screen.
TEST(MprPaneKeys, EveryInputOfTheImageChangesTheKey) {
  NativeMprState state;
  state.set_volume(share(make_volume({4, 4, 4})), share(make_volume({4, 4, 4})));
  const PaneTextureKey base = pane_texture_key(state, SliceAxis::Coronal, true);
  // Stands for a finished upload: with a texture and a matching key the coronal pane needs no
  // work. The axial pane has neither and must still be rendered.
  state.coronal_texture = MprTexture{7, 4, 4};
  state.coronal_key = base;
  EXPECT_FALSE(pane_needs_render(state, SliceAxis::Coronal, base));
  EXPECT_TRUE(pane_needs_render(state, SliceAxis::Axial, pane_texture_key(state, SliceAxis::Axial, true)));

  struct Change {
    const char* name;
    void (*apply)(NativeMprState&);
  };
  // Some changes are easy to miss. 0.0 and -0.0 compare equal as floats, so the key must tell them
  // apart by their bits. Releasing the mask leaves its serial behind, so its presence has to
  // count. A reload keeps the pointer and changes only the serial.
  const Change changes[] = {
      {"crosshair step", [](NativeMprState& s) { s.cursor_y += 1; }},
      {"window centre 0.0 to -0.0", [](NativeMprState& s) { s.window_center = -0.0f; }},
      {"window width", [](NativeMprState& s) { s.window_width += 1.0f; }},
      {"diff overlay switch", [](NativeMprState& s) { s.show_diff_overlay = true; }},
      {"mask released", [](NativeMprState& s) { s.lesion_mask.reset(); }},
      {"same volume loaded again", [](NativeMprState& s) { s.set_volume(s.volume, s.lesion_mask); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Each change is applied to a copy of the state, so the cases don't add up and may stand in
    // any order. Copying shares the volumes and doesn't duplicate their voxels.
    NativeMprState copy = state;
    copy.window_center = 0.0f;
    const PaneTextureKey before = pane_texture_key(copy, SliceAxis::Coronal, true);
    c.apply(copy);
    EXPECT_FALSE(pane_texture_key(copy, SliceAxis::Coronal, true) == before);
  }
  // The overlay switch is passed as an argument and isn't part of the state, so it is checked
  // apart from the table.
  EXPECT_FALSE(pane_texture_key(state, SliceAxis::Coronal, false) == base);
}

TEST(MprPaneRender, SliceImageAndToolbarLabels) {
  MriVolume v = make_volume({3, 2, 2}, {0.5f, 2.0f, 3.0f});
  set_voxel(v, 2, 1, 1, 200.0f);
  NativeMprState state;
  state.set_volume(share(v), nullptr);
  // Centre 100 and width 200 cover intensities 0 to 200, so the one bright voxel of 200 reaches
  // full white.
  state.window_center = 100.0f;
  state.window_width = 200.0f;
  state.cursor_x = 2;
  state.cursor_y = 1;
  state.cursor_z = 1;
  const SliceImage image = render_pane_slice(state, SliceAxis::Axial, false);
  EXPECT_TRUE(is_uploadable(image));
  ASSERT_EQ(image.width, 3u);
  // Four bytes per pixel put the red value of column 2 in row 0 at offset 8.
  EXPECT_EQ(image.rgba[4 * 2], 255);  // row 0 is y 1: voxel (2, 1, 1)
  EXPECT_EQ(window_label(state), "WC 100 / WW 200");
  // The position in mm is index times spacing: 2 * 0.5, 1 * 2 and 1 * 3.
  EXPECT_EQ(voxel_label(state), "Воксель [2, 1, 1] • мм [1.0, 2.0, 3.0] • Инт: 200.0");
  // The position is still computed, 9 * 0.5 = 4.5, but the intensity reads 0.0, as there is no
  // voxel to look up.
  state.cursor_x = 9;  // outside the grid
  EXPECT_EQ(voxel_label(state), "Воксель [9, 1, 1] • мм [4.5, 2.0, 3.0] • Инт: 0.0");
  // An image can be uploaded only if its buffer fits its size: 2x2 pixels need 16 bytes, so 15 are
  // refused. An empty image is refused as well.
  EXPECT_FALSE(is_uploadable(SliceImage{2, 2, std::vector<std::uint8_t>(15)}));
  EXPECT_FALSE(is_uploadable(SliceImage{}));
}

// ---------------------------------------------------------------------------
// Clip slice of the 3D view

TEST(MprClipSlice, IndexAndChangeKey) {
  struct Case {
    float position;
    std::size_t n;
    std::size_t index;
  };
  // Positions run from -1 to 1 over the slices, (position + 1) / 2 * (n - 1): 0.5 on 5 slices
  // gives 0.75 * 4 = 3. Values outside that range stop at the first or last slice, and a single
  // slice gives index 0.
  const Case cases[] = {{0.0f, 181, 90}, {-1.0f, 181, 0}, {1.0f, 181, 180}, {-3.0f, 181, 0},
                        {5.0f, 181, 180}, {0.0f, 1, 0},   {0.5f, 5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + " on " + std::to_string(c.n));
    EXPECT_EQ(clip_slice_index(c.position, c.n), c.index);
  }

  NativeMprState state;
  // Without a volume there is no slice to show and the result is empty.
  EXPECT_FALSE(extract_clip_slice_for_3d(state, 0, 0.0f, false));
  MriVolume v = make_volume({6, 5, 181});
  state.set_volume(share(v), nullptr);
  // Two calls on an unchanged state must give the same key, or the 3D view would upload the slice
  // again each time.
  const auto a = extract_clip_slice_for_3d(state, 0, 0.0f, true);
  const auto b = extract_clip_slice_for_3d(state, 0, 0.0f, true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->width, 6u);
  EXPECT_EQ(a->height, 5u);
  EXPECT_EQ(a->rgba.size(), 6u * 5u * 4u);
  EXPECT_EQ(a->change_key, b->change_key);
  EXPECT_EQ(a->change_key, clip_slice_key(state.volume_serial, 0, SliceAxis::Axial, 90, state.window_center,
                                          state.window_width, true, 0));
  // A small move is enough to reach another slice: 1.01 / 2 * 180 = 90.9 is rounded to 91, while
  // position 0 gives 90.
  EXPECT_NE(a->change_key, extract_clip_slice_for_3d(state, 0, 0.01f, true)->change_key);
  EXPECT_NE(a->change_key, extract_clip_slice_for_3d(state, 0, 0.0f, false)->change_key);
  // Axis number 7 is treated as sagittal and not refused. The width is then the volume's y size,
  // 5.
  EXPECT_EQ(extract_clip_slice_for_3d(state, 7, -1.0f, false)->width, 5u);  // sagittal: y columns
  // The same voxels loaded again are another volume: a key kept by the 3D
  // view for the freed one never matches.
  state.set_volume(share(v), nullptr);
  EXPECT_NE(a->change_key, extract_clip_slice_for_3d(state, 0, 0.0f, true)->change_key);
  // The change volume enters the key only while its overlay is shown.
  const std::uint64_t plain = extract_clip_slice_for_3d(state, 0, 0.0f, true)->change_key;
  // The change volume and its serial are set by hand here; normally a comparison result brings
  // them. While the overlay is off the picture doesn't depend on them, so the key must stay the
  // same and spare a needless upload.
  state.diff_volume = std::make_shared<LongitudinalDiffVolume>();
  state.diff_serial = next_volume_serial();
  EXPECT_EQ(extract_clip_slice_for_3d(state, 0, 0.0f, true)->change_key, plain);
  state.show_diff_overlay = true;
  EXPECT_NE(extract_clip_slice_for_3d(state, 0, 0.0f, true)->change_key, plain);
  // Known SipHash-1-3 value for all-zero inputs: the key is the hash of 42
  // zero bytes.
  EXPECT_EQ(clip_slice_key(0, 0, SliceAxis::Axial, 0, 0.0f, 0.0f, false, 0),
            siphash13(0, 0, std::string(42, '\0')));
}

}  // namespace
}  // namespace cortexa::gui
