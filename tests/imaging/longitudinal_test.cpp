// Longitudinal lesion comparison: 26-connected components (against
// scipy.ndimage), overlap pairing, change classes, order and summaries.

#include "cortexa/imaging/longitudinal.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "imaging/mask_fixtures.hpp"

namespace cortexa {
namespace {

using test::voxel_index;

// With the fixtures' default 1 mm spacing a voxel is 1 mm3, so the expected volumes in this grid
// can be read as voxel counts. The three sides differ, so a swapped axis would move a lesion
// rather than go unnoticed.
const VolumeDims kDims{40, 30, 20};

// A mask grid with boxes of lesion voxels.
struct MaskBuilder {
  // Both setters index through dims, while data is sized from kDims. Changing dims alone would
  // leave the indices and the buffer out of step.
  VolumeDims dims = kDims;
  std::vector<float> data = std::vector<float>(kDims[0] * kDims[1] * kDims[2], 0.0f);
  // Sets the box [x0, x0+w) x [y0, y0+h) x [z0, z0+d).
  MaskBuilder& box(std::size_t x0, std::size_t y0, std::size_t z0, std::size_t w, std::size_t h, std::size_t d) {
    // Nothing checks the bounds. A box that passes the x or y edge wraps into the next row or
    // slice instead of being clipped, so callers must keep boxes inside the grid. Overlapping
    // boxes form a union, and their shared voxels count once.
    for (std::size_t z = z0; z < z0 + d; ++z)
      for (std::size_t y = y0; y < y0 + h; ++y)
        for (std::size_t x = x0; x < x0 + w; ++x) data[voxel_index(dims, x, y, z)] = 1.0f;
    return *this;
  }
  // Passing v = 0 clears a voxel that an earlier box set, which is how a lesion of an exact size
  // is carved out.
  MaskBuilder& voxel(std::size_t x, std::size_t y, std::size_t z, float v = 1.0f) {
    data[voxel_index(dims, x, y, z)] = v;
    return *this;
  }
  // Passes on a copy of data, so one builder can serve several comparisons.
  MriVolume volume() const { return test::mask_volume(dims, data); }
};

// The baseline total is 32 + 40 + 27 = 99 and the follow-up total is 32 + 60 + 27 = 119. The
// change of 20 mm3 is 20 / 99, the +20.2% in the summary text.
TEST(Longitudinal, OneLesionOfEachClass) {
  // Baseline: A (stable, 4x4x2 = 32), B (40 -> 60, enlarged), C (regressed, 27).
  // Follow-up: A unchanged, B grown, D new (3x3x3 = 27).
  MaskBuilder base, follow;
  base.box(2, 2, 2, 4, 4, 2).box(15, 5, 5, 5, 4, 2).box(30, 20, 10, 3, 3, 3);
  follow.box(2, 2, 2, 4, 4, 2).box(15, 5, 5, 5, 4, 3).box(5, 20, 12, 3, 3, 3);
  const auto [r, diff] = compare_longitudinal_masks(base.volume(), follow.volume(), "visit 1", "visit 2");
  EXPECT_EQ(r.baseline_label, "visit 1");
  EXPECT_EQ(r.followup_label, "visit 2");
  ASSERT_EQ(r.items.size(), 4u);
  struct Expected {
    LesionChangeStatus status;
    float baseline, followup, pct;
    std::array<std::size_t, 3> centroid;
  };
  // Rows are matched to items by position, so the report order is under test too: new, enlarged,
  // regressed, stable. Centroids are voxel indices with halves rounded up; rounding halves to even
  // would turn 2.5 into 2 and 6.5 into 6 and fail here.
  const Expected expected[] = {
      {LesionChangeStatus::New, 0, 27, 100, {6, 21, 13}},
      {LesionChangeStatus::Enlarged, 40, 60, 50, {17, 7, 6}},  // mean 17, 6.5 -> 7, 6
      {LesionChangeStatus::Regressed, 27, 0, -100, {31, 21, 11}},
      {LesionChangeStatus::Stable, 32, 32, 0, {4, 4, 3}},  // mean 3.5 -> 4, 2.5 -> 3
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Ids number the items in report order from 1, so they are not the component labels of either
    // mask.
    EXPECT_EQ(r.items[i].id, i + 1);
    EXPECT_EQ(r.items[i].status, expected[i].status);
    EXPECT_EQ(r.items[i].baseline_volume_mm3, expected[i].baseline);
    EXPECT_EQ(r.items[i].followup_volume_mm3, expected[i].followup);
    EXPECT_FLOAT_EQ(r.items[i].volume_change_pct, expected[i].pct);
    EXPECT_EQ(r.items[i].centroid, expected[i].centroid);
  }
  EXPECT_EQ(r.baseline_lesion_count, 3u);
  EXPECT_EQ(r.followup_lesion_count, 3u);
  EXPECT_EQ(r.new_count, 1u);
  EXPECT_EQ(r.enlarged_count, 1u);
  EXPECT_EQ(r.stable_count, 1u);
  EXPECT_EQ(r.regressed_count, 1u);
  EXPECT_EQ(r.baseline_total_volume_mm3, 99.0f);
  EXPECT_EQ(r.followup_total_volume_mm3, 119.0f);
  EXPECT_EQ(r.volume_change_mm3, 20.0f);
  EXPECT_TRUE(r.dit_met);
  EXPECT_FALSE(r.neda3_mri_free);
  EXPECT_EQ(r.summary,
            "Выявлена радиологическая активность (критерий DIT McDonald 2017 выполнен): новых очагов — 1, "
            "увеличившихся — 1, стабильных — 1, регрессировавших — 1. Суммарный объем очагов изменился с 99.0 до "
            "119.0 мм3 (+20.2%). Статус NEDA-3 (MRI-free) не достигнут.");
  // Change labels in the baseline grid.
  EXPECT_EQ(diff.dims, kDims);
  EXPECT_EQ(diff.labels[voxel_index(kDims, 3, 3, 2)], 1);    // stable
  EXPECT_EQ(diff.labels[voxel_index(kDims, 6, 21, 13)], 2);  // new
  // Slice 7 belongs to B only in the follow-up, since the baseline box ends at slice 6. The label
  // therefore has to come from the follow-up voxels.
  EXPECT_EQ(diff.labels[voxel_index(kDims, 16, 6, 7)], 3);   // enlarged (grown part)
  // C has no follow-up voxels, so this label can only be painted from the baseline lesion.
  EXPECT_EQ(diff.labels[voxel_index(kDims, 31, 21, 11)], 4); // regressed
  EXPECT_EQ(diff.labels[voxel_index(kDims, 0, 0, 0)], 0);
}

TEST(Longitudinal, EdgeCases) {
  // The three vectors run parallel to the reported items. The loop below checks only the length of
  // statuses before it indexes the other two, so a new case must fill all three to the same
  // length.
  struct Case {
    const char* name;
    MaskBuilder base, follow;
    std::vector<LesionChangeStatus> statuses;
    std::vector<float> baseline_volumes;
    std::vector<float> pcts;
  };
  using S = LesionChangeStatus;
  std::vector<Case> cases;
  {
    // No overlap at all: the follow-up lesion is new, the baseline regressed.
    MaskBuilder b, f;
    // The two slabs touch along the row y = 9 but share no voxel. Contact between the visits is
    // not overlap.
    b.box(0, 0, 0, 10, 10, 1);
    f.box(0, 9, 1, 10, 10, 1);  // one slice up
    cases.push_back({"no overlap is new, the baseline regressed", b, f, {S::New, S::Regressed}, {0, 100}, {100, -100}});
    // A follow-up lesion of 100 voxels: a slab above a 400-voxel baseline
    // lesion with 9 or 10 voxels reaching down into it.
    MaskBuilder b2, g9, g10;
    b2.box(0, 0, 0, 20, 20, 1);
    // 90 voxels on slice 1, one more at (0, 9, 1) and 9 on slice 0 make 100, with 9 of them inside
    // the baseline. The single voxel keeps the size at 100, so the share is exactly 9%.
    g9.box(0, 0, 1, 10, 9, 1).voxel(0, 9, 1).box(0, 0, 0, 9, 1, 1);
    g10.box(0, 0, 1, 10, 9, 1).box(0, 0, 0, 10, 1, 1);
    cases.push_back({"9 % overlap is new", b2, g9, {S::New, S::Regressed}, {0, 400}, {100, -100}});
    // At 10 % it is matched; only 10 of the baseline's 400 voxels are covered,
    // so it takes that lesion's volume by the largest overlap, and the
    // baseline lesion itself has regressed.
    cases.push_back({"10 % overlap is matched", b2, g10, {S::Regressed, S::Stable}, {400, 400}, {-100, -75}});
  }
  {
    MaskBuilder b, grow61, grow59, shrink;
    b.box(0, 0, 0, 10, 5, 1);  // 50
    // 50 + 10 + 1 = 61 voxels is +22%, and the next mask has 50 + 9 = 59, or +18%. The pair
    // brackets the 20% growth limit without resting on the exact boundary.
    grow61.box(0, 0, 0, 10, 5, 1).box(0, 5, 0, 10, 1, 1).voxel(0, 6, 0);
    grow59.box(0, 0, 0, 10, 5, 1).box(0, 5, 0, 9, 1, 1);
    shrink.box(0, 0, 0, 10, 1, 1);
    cases.push_back({"50 to 61 is enlarged", b, grow61, {S::Enlarged}, {50}, {22}});
    cases.push_back({"50 to 59 is stable", b, grow59, {S::Stable}, {50}, {18}});
    // Shrinking has no class of its own: a matched lesion that lost 80% is still stable. The 10
    // remaining voxels cover 20% of the baseline lesion, enough here to keep it from being listed
    // as regressed too.
    cases.push_back({"50 to 10 is stable", b, shrink, {S::Stable}, {50}, {-80}});
  }
  {
    MaskBuilder two, merged, one, split;
    two.box(0, 0, 0, 5, 2, 1).box(7, 0, 0, 5, 2, 1);  // 10 + 10
    // The full box would have 24 voxels, exactly 1.2 * 20. Clearing one leaves 23, and 23 / 20
    // gives +15% against the summed volume of both baseline lesions.
    merged.box(0, 0, 0, 12, 2, 1).voxel(11, 1, 0, 0.0f);  // 23 < 1.2 * 20
    cases.push_back({"two lesions merging", two, merged, {S::Stable}, {20}, {15}});
    one.box(0, 0, 0, 12, 2, 1);
    split.box(0, 0, 0, 5, 2, 1).box(7, 0, 0, 5, 2, 1);
    // Each 10-voxel part is measured against the whole former lesion: (10 - 24) / 24 = -58.33%.
    // The 24 mm3 appears in both items, so item baseline volumes need not add up to the baseline
    // total.
    cases.push_back({"one lesion splitting", one, split, {S::Stable, S::Stable}, {24, 24}, {-58.333336f, -58.333336f}});
  }
  {
    MaskBuilder big, small;
    big.box(0, 0, 0, 10, 10, 10);  // 1000, 27 of them covered: regressed too
    small.box(4, 4, 4, 3, 3, 3);
    // The small lesion lies wholly inside the large one and is matched: (27 - 1000) / 1000 =
    // -97.3%. Only 2.7% of the large lesion is covered, hence the second item.
    cases.push_back({"small inside large takes its volume", big, small, {S::Regressed, S::Stable}, {1000, 1000}, {-100, -97.3f}});
  }
  {
    MaskBuilder tiny, corner;
    tiny.voxel(1, 1, 1).voxel(5, 5, 5).voxel(6, 5, 5);  // lesions of 1 and 2 voxels
    // Joined through corners, the three voxels just reach the minimum lesion size. Under face or
    // edge connectivity they would be three single voxels, all dropped, and the case would report
    // nothing.
    corner.voxel(10, 10, 10).voxel(11, 11, 11).voxel(12, 12, 12);  // corners touch: one lesion
    cases.push_back({"tiny lesions ignored, corner contact joins", tiny, corner, {S::New}, {0}, {100}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [r, diff] = compare_longitudinal_masks(c.base.volume(), c.follow.volume(), "a", "b");
    ASSERT_EQ(r.items.size(), c.statuses.size());
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.items[i].status, c.statuses[i]);
      EXPECT_EQ(r.items[i].baseline_volume_mm3, c.baseline_volumes[i]);
      EXPECT_NEAR(r.items[i].volume_change_pct, c.pcts[i], 1e-4);
    }
  }
}

TEST(Longitudinal, SummariesAndTotals) {
  MaskBuilder empty, lesion100, lesion27;
  lesion100.box(3, 3, 3, 10, 10, 1);
  lesion27.box(3, 3, 3, 3, 3, 3);
  {
    const auto [r, diff] = compare_longitudinal_masks(empty.volume(), empty.volume(), "a", "b");
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(r.baseline_total_volume_mm3, 0.0f);
    EXPECT_TRUE(r.neda3_mri_free);
    EXPECT_FALSE(r.dit_met);
    EXPECT_EQ(r.summary,
              "Очаговых поражений в базовом и контрольном исследованиях не выявлено. Активность по МРТ отсутствует "
              "(NEDA-3 MRI-free).");
  }
  {
    MriVolume base = lesion100.volume();
    // The 100 voxels now give 50 mm3, which shows that volumes are scaled by the spacing and are
    // not plain counts.
    base.spacing = {0.5f, 0.5f, 2.0f};  // 0.5 mm3 voxels
    const auto [r, diff] = compare_longitudinal_masks(base, empty.volume(), "a", "b");
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].status, LesionChangeStatus::Regressed);
    EXPECT_EQ(r.baseline_lesion_count, 1u);
    EXPECT_EQ(r.followup_lesion_count, 0u);
    EXPECT_EQ(r.baseline_total_volume_mm3, 50.0f);
    EXPECT_EQ(r.volume_change_pct, -100.0f);
    EXPECT_EQ(diff.labels[voxel_index(kDims, 5, 5, 3)], 4);
    EXPECT_EQ(r.summary,
              "Признаков новой или прогрессирующей очаговой активности не выявлено (критерий DIT не выполнен; статус "
              "NEDA-3 MRI-free сохранен). Стабильных очагов — 0, регрессировавших — 1. Суммарный объем очагов: 50.0 "
              "-> 0.0 мм3 (-100.0%).");
  }
  {
    const auto [r, diff] = compare_longitudinal_masks(empty.volume(), lesion27.volume(), "a", "b");
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].status, LesionChangeStatus::New);
    // A percentage of a zero baseline total is undefined, so growth from nothing is reported as
    // +100%, the same value a new lesion gets.
    EXPECT_EQ(r.volume_change_pct, 100.0f);
    EXPECT_TRUE(r.dit_met);
    EXPECT_EQ(r.summary,
              "Выявлена радиологическая активность (критерий DIT McDonald 2017 выполнен): новых очагов — 1, "
              "увеличившихся — 0, стабильных — 0, регрессировавших — 0. Суммарный объем очагов изменился с 0.0 до "
              "27.0 мм3 (+100.0%). Статус NEDA-3 (MRI-free) не достигнут.");
  }
  {
    // A baseline without voxels.
    const auto [r, diff] = compare_longitudinal_masks(test::mask_volume({0, 0, 0}, {}), lesion27.volume(), "a", "b");
    // The follow-up's 27 voxels are not listed as new: with no baseline grid to place them in, the
    // comparison yields no items and an empty label volume.
    EXPECT_TRUE(r.items.empty());
    EXPECT_TRUE(r.neda3_mri_free);
    EXPECT_TRUE(diff.labels.empty());
  }
}

TEST(Longitudinal, FollowUpOnAnotherGridIsSampledInTheBaselineGrid) {
  // Follow-up at half resolution: its 2x2x2 block covers baseline 4x4x4.
  MaskBuilder base;
  base.box(8, 8, 8, 4, 4, 4);
  const VolumeDims half{20, 15, 10};
  std::vector<float> f(half[0] * half[1] * half[2], 0.0f);
  for (std::size_t z = 4; z < 6; ++z)
    for (std::size_t y = 4; y < 6; ++y)
      for (std::size_t x = 4; x < 6; ++x) f[voxel_index(half, x, y, z)] = 1.0f;
  // Both volumes carry 1 mm spacing, so the factor of 2 comes from the grid sizes alone. Half-grid
  // indices 4 to 5 map to baseline indices 8 to 11 on each axis, and the 8 source voxels count as
  // 64 mm3.
  const auto [r, diff] = compare_longitudinal_masks(base.volume(), test::mask_volume(half, f), "a", "b");
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].status, LesionChangeStatus::Stable);
  EXPECT_EQ(r.items[0].followup_volume_mm3, 64.0f);
  EXPECT_EQ(r.items[0].volume_change_pct, 0.0f);
  EXPECT_EQ(diff.dims, kDims);
}

TEST(Longitudinal, ComponentsAgreeWithScipy26Labelling) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  struct Case {
    const char* name;
    VolumeDims dims;
    std::vector<std::uint8_t> mask;
  };
  // The seeds are fixed, so a failing mask can be reproduced. The unequal sides in two of the
  // cases expose a mismatch in axis order between the raw file and the reference.
  const Case cases[] = {
      {"sparse random", {23, 17, 13}, test::random_mask({23, 17, 13}, 0.12f, 21)},
      {"denser random", {15, 15, 15}, test::random_mask({15, 15, 15}, 0.25f, 22)},
      {"balls", {30, 28, 26}, test::blob_mask({30, 28, 26}, 18, 23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = test::run_reference(dir, "label26", c.dims, test::as_bytes(c.mask));
    // run_reference returns an empty string when the script fails, so this must stop the test
    // before the copy below reads the bytes. The script writes one 32-bit label per voxel.
    ASSERT_EQ(raw.size(), c.mask.size() * 4);
    std::vector<std::uint32_t> scipy(c.mask.size());
    std::memcpy(scipy.data(), raw.data(), raw.size());
    // Drop scipy's components below 3 voxels and renumber the rest in order.
    std::map<std::uint32_t, std::size_t> sizes;
    for (std::uint32_t l : scipy)
      if (l) ++sizes[l];
    std::map<std::uint32_t, std::int32_t> renumber;
    std::int32_t next = 1;
    // The map iterates in ascending label order, so survivors keep their relative order and the
    // gaps close: sizes 5, 2 and 4 for labels 1, 2 and 3 turn label 3 into 2. Dropped labels stay
    // out of the map and become background.
    for (const auto& [label, size] : sizes)
      if (size >= 3) renumber[label] = next++;
    std::vector<std::int32_t> expected(scipy.size(), 0);
    for (std::size_t i = 0; i < scipy.size(); ++i)
      if (scipy[i] && renumber.count(scipy[i])) expected[i] = renumber[scipy[i]];
    const Components3D ours = extract_components_3d(c.mask, c.dims, 0.5f);
    // Labels are compared voxel by voxel, not just as a partition, so extract_components_3d must
    // also number its components in scipy's order.
    EXPECT_EQ(ours.labels, expected);
    // next ends one past the last number given out, so next - 1 is the number of surviving
    // components.
    EXPECT_EQ(ours.components.size(), static_cast<std::size_t>(next - 1));
    // The 0.5f passed to extract_components_3d is the volume of one voxel, so each component's
    // volume must be half its voxel count.
    for (const Component3D& comp : ours.components)
      EXPECT_EQ(comp.volume_mm3, 0.5f * static_cast<float>(comp.voxels.size()));
  }
}

}  // namespace
}  // namespace cortexa
