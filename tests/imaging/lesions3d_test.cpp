// Lesions of the 3D model: connectivity, measures, shape and location texts,
// order, and the split between display and millimetre spacing.

#include "cortexa/imaging/lesions3d.hpp"

#include <gtest/gtest.h>

#include "cortexa/common/numbers.hpp"
#include "imaging/mask_fixtures.hpp"

namespace cortexa {
namespace {

using test::voxel_index;

const VolumeDims kDims{40, 40, 30};

struct Mask {
  std::vector<float> data = std::vector<float>(kDims[0] * kDims[1] * kDims[2], 0.0f);
  Mask& box(std::size_t x0, std::size_t y0, std::size_t z0, std::size_t w, std::size_t h, std::size_t d) {
    for (std::size_t z = z0; z < z0 + d; ++z)
      for (std::size_t y = y0; y < y0 + h; ++y)
        for (std::size_t x = x0; x < x0 + w; ++x) data[voxel_index(kDims, x, y, z)] = 1.0f;
    return *this;
  }
  MriVolume volume() const { return test::mask_volume(kDims, data); }
};

// Brain centre at the grid centre (1 mm voxels), scale 0.05 per mm.
const DisplayFrame kFrame{{20.0f, 20.0f, 15.0f}, 0.05f};

LesionExtraction run(const Mask& m, VolumeSpacing spacing = {1, 1, 1}, float working_sz = 1.0f,
                     DisplayFrame frame = kFrame) {
  const MriVolume v = m.volume();
  return extract_lesions_3d(&v, kDims, spacing, working_sz, frame);
}

TEST(Lesions3D, CubeMeasures) {
  const LesionExtraction r = run(Mask().box(19, 19, 14, 3, 3, 3));
  ASSERT_EQ(r.lesions.size(), 1u);
  const Lesion3D& l = r.lesions[0];
  EXPECT_EQ(l.id, 1u);
  EXPECT_EQ(l.voxel_count, 27u);
  EXPECT_EQ(l.volume_mm3, 27.0f);
  EXPECT_EQ(r.total_volume_mm3, 27.0f);
  EXPECT_EQ(l.feret_diameter_mm, 5.2f);
  EXPECT_EQ(l.sphericity, 1.0f);  // about 1.54 before the clamp
  EXPECT_EQ(l.morphology, "Сферический");
  EXPECT_EQ(l.center_mm, (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(l.center, (Vec3f{0.0f, 0.0f, 0.0f}));
  // s * cbrt(3 * 27 / 4 pi) = 0.05 * 1.861
  EXPECT_EQ(l.radius, 0.093f);
  EXPECT_EQ(l.slices, (std::vector<std::size_t>{14, 15, 16}));
  EXPECT_EQ(l.representative_slice, 16u);  // equal counts: the larger index
  EXPECT_EQ(l.x_range, (std::vector<std::size_t>{19, 21}));
  EXPECT_EQ(l.y_range, (std::vector<std::size_t>{19, 21}));
  EXPECT_EQ(l.location, "Перивентрикулярное БВ (пальцы Доусона)");
  EXPECT_EQ(l.lesion_class, "Перивентрикулярный");
}

TEST(Lesions3D, ConnectivityOrderAndTies) {
  Mask m;
  m.box(2, 2, 2, 1, 1, 2);  // 2 voxels: dropped, uses no id
  // Two 3-voxel bars touching only along an edge: two lesions.
  m.box(10, 10, 10, 3, 1, 1).box(10, 11, 11, 3, 1, 1);
  // 10 voxels on slice 4 and 10 on slice 5: representative slice 5.
  m.box(30, 30, 4, 5, 2, 2);
  // A bigger lesion found last comes first.
  m.box(20, 30, 20, 4, 4, 4);
  const LesionExtraction r = run(m);
  ASSERT_EQ(r.lesions.size(), 4u);
  EXPECT_EQ(r.lesions[0].voxel_count, 64u);
  EXPECT_EQ(r.lesions[0].id, 4u);
  EXPECT_EQ(r.lesions[1].voxel_count, 20u);
  EXPECT_EQ(r.lesions[1].id, 1u);
  EXPECT_EQ(r.lesions[1].representative_slice, 5u);
  EXPECT_EQ(r.lesions[1].slices, (std::vector<std::size_t>{4, 5}));
  // Equal volumes keep discovery order.
  EXPECT_EQ(r.lesions[2].id, 2u);
  EXPECT_EQ(r.lesions[3].id, 3u);
  EXPECT_EQ(r.lesions[2].slices, (std::vector<std::size_t>{10}));
  EXPECT_EQ(r.lesions[2].representative_slice, 10u);
  EXPECT_FLOAT_EQ(r.total_volume_mm3, 64 + 20 + 3 + 3);
}

TEST(Lesions3D, ShapeAndLocationRules) {
  struct Case {
    const char* name;
    Mask mask;
    const char* morphology;
    const char* lesion_class;
  };
  const Case cases[] = {
      // 3 x 3 x 5 at equal spacing: 5 >= 1.25 * 3.
      {"ovoid", Mask().box(19, 19, 13, 3, 3, 5), "Овоидный (пальцы Доусона)", "Перивентрикулярный"},
      {"confluent", Mask().box(15, 15, 12, 9, 8, 7), "Конгломерат (сливной очаг)", "Перивентрикулярный"},
      // Flat 8 x 8 x 1 plate: sphericity about 0.73.
      {"subcortical focus", Mask().box(16, 16, 15, 8, 8, 1), "Субкортикальный фокус", "Перивентрикулярный"},
      // Low in the volume (display Y below -0.3 with scale 0.05: z_mm < -6).
      {"infratentorial", Mask().box(19, 19, 2, 2, 2, 2), "Сферический", "Инфратенториальный"},
      // Far to the side (|X| > 0.42: x_mm > 8.4) and at the front (Z > 0.35).
      {"frontal juxtacortical", Mask().box(35, 35, 15, 2, 2, 2), "Сферический", "Юкстакортикальный / кортикальный"},
      // Between the bands: deep white matter.
      {"deep white matter", Mask().box(26, 20, 15, 2, 2, 2), "Сферический", "Глубокое белое вещество"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LesionExtraction r = run(c.mask);
    ASSERT_EQ(r.lesions.size(), 1u);
    EXPECT_EQ(r.lesions[0].morphology, c.morphology);
    EXPECT_EQ(r.lesions[0].lesion_class, c.lesion_class);
  }
  const LesionExtraction front = run(cases[4].mask);
  EXPECT_EQ(front.lesions[0].location, "Юкстакортикальная / лобная зона");
  // A tiny lesion keeps the minimum radius.
  const LesionExtraction tiny = run(Mask().box(5, 5, 5, 3, 1, 1), {1, 1, 1}, 1.0f, {{20, 20, 15}, 0.001f});
  EXPECT_EQ(tiny.lesions[0].radius, 0.022f);
  // z_mm = -36 is infratentorial whatever X.
  const LesionExtraction deep =
      run(Mask().box(38, 20, 0, 2, 2, 1), {1, 1, 1}, 1.0f, {{20.0f, 20.0f, 36.0f}, 0.001f});
  EXPECT_EQ(deep.lesions[0].center_mm[2], -36.0f);
  EXPECT_EQ(deep.lesions[0].lesion_class, "Инфратенториальный");
}

TEST(Lesions3D, MillimetresUseTheTrueSpacingAndTheDisplayTheWorkingOne) {
  // True voxels 1 x 1 x 1 mm; the display stretches z to 4.8 mm, so the
  // surface centre's z (bz) is in 4.8 mm units.
  const float working = 4.8f;
  const DisplayFrame frame{{20.0f, 20.0f, 15.0f * working}, 0.02f};
  const LesionExtraction r = run(Mask().box(19, 19, 20, 3, 3, 3), {1, 1, 1}, working, frame);
  ASSERT_EQ(r.lesions.size(), 1u);
  const Lesion3D& l = r.lesions[0];
  EXPECT_EQ(l.volume_mm3, 27.0f);
  EXPECT_EQ(r.total_volume_mm3, 27.0f);
  EXPECT_EQ(l.feret_diameter_mm, 5.2f);
  EXPECT_EQ(l.sphericity, 1.0f);
  EXPECT_EQ(l.morphology, "Сферический");
  // 6 slices above the centre: 6 mm true, 6 * 4.8 = 28.8 mm on the display.
  EXPECT_EQ(l.center_mm, (std::vector<float>{0.0f, 0.0f, 6.0f}));
  EXPECT_EQ(l.center, (Vec3f{0.0f, 0.576f, 0.0f}));
  // The display sphere holds the stretched volume 27 * 4.8.
  EXPECT_EQ(l.radius, round_to(0.02f * std::cbrt(3.0f * 27.0f * working / 12.566371f), 3));
}

TEST(Lesions3D, NoMaskOrAnotherGridGivesNoLesions) {
  EXPECT_TRUE(extract_lesions_3d(nullptr, kDims, {1, 1, 1}, 1.0f, kFrame).lesions.empty());
  const MriVolume other = test::mask_volume({40, 40, 29}, std::vector<float>(40 * 40 * 29, 1.0f));
  const LesionExtraction r = extract_lesions_3d(&other, kDims, {1, 1, 1}, 1.0f, kFrame);
  EXPECT_TRUE(r.lesions.empty());
  EXPECT_EQ(r.total_volume_mm3, 0.0f);
  // Right dims, nothing above 0.5: no lesions either.
  Mask low;
  for (float& v : low.data) v = 0.5f;
  EXPECT_TRUE(run(low).lesions.empty());
}

}  // namespace
}  // namespace cortexa
