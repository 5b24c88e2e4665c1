// The volumetry tab's texts: tiles, zone cards, DIS badge, and the copy of
// the biomarkers into the form.
#include "app/volumetry_view.hpp"

#include <gtest/gtest.h>

namespace cortexa::gui {
namespace {

// Checks how a volumetry record turns into texts on screen and values in the form. This helper
// builds a record with the tile measurements filled in, and tests pass it on whole or with a few
// fields changed. shown_volumetry decides whether there is a record to show at all; the tiles,
// zone cards and badge then turn its fields into text, keeping an absent value apart from a zero.
// The copy to the form divides cubic millimetres by 1000 and leaves a form field alone where the
// record has no value.
VolumetryResult measured() {
  VolumetryResult v;
  v.available = true;
  v.lesion_count = 4;
  v.brain_parenchymal_fraction = 0.81f;
  v.brain_volume_mm3 = 1180000.0f;
  v.intracranial_volume_mm3 = 1456789.0f;
  v.ventricle_volume_mm3 = 25700.0f;
  v.hippocampal_volume_mm3 = 3456.0f;
  v.ventricle_hippocampus_ratio = 0.744f;
  v.lesion_volume_mm3 = 1234.56f;
  return v;
}

TEST(VolumetryView, ShownOnlyForAMeasuredRecord) {
  CortexaAppGui app;
  EXPECT_EQ(shown_volumetry(app), nullptr);  // no inspection
  app.mri_inspection = MriInspectionResponse{};
  EXPECT_EQ(shown_volumetry(app), nullptr);  // no record
  // A record that exists but is not available counts as no record, so callers need only the null
  // check.
  app.mri_inspection->volumetry = VolumetryResult{};  // unassessed: available false, all absent
  EXPECT_EQ(shown_volumetry(app), nullptr);
  app.mri_inspection->volumetry = measured();
  ASSERT_NE(shown_volumetry(app), nullptr);
  EXPECT_EQ(shown_volumetry(app)->lesion_count, 4u);
}

TEST(VolumetryView, TilesOfAMeasuredRecord) {
  // The order of the tiles is fixed, and the tests below pick them by index. Volumes are divided
  // by 1000 and rounded: 1456789 mm³ becomes 1456.8 cm³, and 3456 mm³ becomes 3.46 cm³. The lesion
  // volume alone stays in mm³, so 1234.56 is shown as 1234.6.
  const auto tiles = volumetry_tiles(measured());
  struct Expect {
    std::string_view label, value, note;
    bool good;
  };
  const Expect expected[6] = {
      {"Интракраниальный объём (TIV)", "1456.8 см³", "Референс черепа", true},
      {"Паренхима мозга (BPV)", "1180.0 см³", "Серое + Белое вещество", true},
      {"Фракция паренхимы (nWBV)", "0.810", "Физиологическая норма", true},
      {"Желудочковая система", "25.7 см³", "VBR: 0.74", true},
      {"Объём гиппокампа (HAI)", "3.46 см³", "Маркер деменции / AD", true},
      {"Очаги демиелинизации T2", "4 очагов", "Объём: 1234.6 мм³", false},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tiles[i].label, expected[i].label);
    EXPECT_EQ(tiles[i].value, expected[i].value);
    EXPECT_EQ(tiles[i].note, expected[i].note);
    EXPECT_EQ(tiles[i].good, expected[i].good);
  }
}

TEST(VolumetryView, NwbvThresholdAndLesionCountCases) {
  struct Case {
    const char* name;
    std::optional<float> nwbv;
    std::optional<std::size_t> count;
    std::optional<float> lesion_volume;
    std::string_view nwbv_value, nwbv_note;
    bool nwbv_good;
    std::string_view lesion_value, lesion_note;
    bool lesion_good;
  };
  // The threshold is applied to the unrounded fraction: 0.78 and 0.7799 both print as 0.780, yet
  // only the first is normal. A count of 0 is good, while an absent count is not, and it hides the
  // lesion volume even when one was measured, as with 50.0 in the last row.
  const Case cases[] = {
      {"exactly 0.78 is normal", 0.78f, 0, std::nullopt, "0.780", "Физиологическая норма", true, "0 очагов", "", true},
      {"0.7799 is atrophy", 0.7799f, 3, 12.0f, "0.780", "Кортикальная атрофия", false, "3 очагов", "Объём: 12.0 мм³",
       false},
      {"absent values are no finding", std::nullopt, std::nullopt, 50.0f, "--", "Нет данных", false, "--",
       "Нет данных", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumetryResult v = measured();
    v.brain_parenchymal_fraction = c.nwbv;
    v.lesion_count = c.count;
    v.lesion_volume_mm3 = c.lesion_volume;
    const auto tiles = volumetry_tiles(v);
    EXPECT_EQ(tiles[2].value, c.nwbv_value);
    EXPECT_EQ(tiles[2].note, c.nwbv_note);
    EXPECT_EQ(tiles[2].good, c.nwbv_good);
    EXPECT_EQ(tiles[5].value, c.lesion_value);
    EXPECT_EQ(tiles[5].note, c.lesion_note);
    EXPECT_EQ(tiles[5].good, c.lesion_good);
  }
}

TEST(VolumetryView, AbsentVolumesShowDashesAndVbrIsNotCalledNormal) {
  // Only the flag is set and every measurement is absent. These four tiles stay good without a
  // value, unlike the fraction and lesion tiles, which turn not good when their value is missing.
  VolumetryResult v;
  v.available = true;
  const auto tiles = volumetry_tiles(v);
  for (int i : {0, 1, 3, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tiles[i].value, "--");
    EXPECT_TRUE(tiles[i].good);
  }
  EXPECT_EQ(tiles[3].note, "VBR: --");
}

TEST(VolumetryView, ZoneCardsAndDisBadge) {
  VolumetryResult v = measured();
  EXPECT_FALSE(zone_cards(v).has_value());
  EXPECT_FALSE(dis_badge(v).has_value());

  // One zone is given, and the three that the map lacks count as 0. Without a map, as above, there
  // are no cards at all.
  v.lesion_regions = std::map<std::string, std::size_t>{{"periventricular", 3}};
  const auto cards = zone_cards(v);
  ASSERT_TRUE(cards.has_value());
  const std::string_view titles[4] = {"Перивентрикулярно", "Юкстакортикально", "Инфратенториально", "Спинной мозг"};
  const std::string_view counts[4] = {"3 очагов", "0 очагов", "0 очагов", "0 очагов"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*cards)[i].title, titles[i]);
    EXPECT_EQ((*cards)[i].count_text, counts[i]);
  }
  v.lesion_regions->clear();  // an empty map still shows the four cards, all 0
  ASSERT_TRUE(zone_cards(v).has_value());
  EXPECT_EQ((*zone_cards(v))[0].count_text, "0 очагов");

  // The regions are empty at this point, so the badge follows the flag alone and is not worked out
  // from the zone counts. An unset flag gives no badge, which differs from false.
  v.dissemination_in_space = true;
  EXPECT_EQ(dis_badge(v)->text, "Критерий DIS (≥2 зон): выполнен (многоочаговое поражение ЦНС)");
  EXPECT_TRUE(dis_badge(v)->met);
  v.dissemination_in_space = false;
  EXPECT_EQ(dis_badge(v)->text, "Критерий DIS: не выполнен (монофокальное состояние)");
  EXPECT_FALSE(dis_badge(v)->met);
}

TEST(VolumetryView, CopyToFormConvertsAndKeepsAbsentFields) {
  CortexaAppGui app;
  copy_volumetry_to_form(app, measured());
  EXPECT_FLOAT_EQ(app.ventricles_vol_cm3, 25.7f);
  EXPECT_FLOAT_EQ(app.hippocampus_vol_cm3, 3.456f);
  EXPECT_FLOAT_EQ(app.n_wbv, 0.81f);
  EXPECT_FLOAT_EQ(app.t2_lesions_count, 4.0f);

  CortexaAppGui kept;
  // Set by hand so that a copy that cleared absent fields would show. The partial record carries
  // only the ventricle volume, and 30000 mm³ becomes 30.0 cm³.
  kept.t2_lesions_count = 17.0f;
  kept.n_wbv = 0.9f;
  VolumetryResult partial;
  partial.available = true;
  partial.ventricle_volume_mm3 = 30000.0f;
  copy_volumetry_to_form(kept, partial);
  EXPECT_FLOAT_EQ(kept.t2_lesions_count, 17.0f);
  EXPECT_FLOAT_EQ(kept.n_wbv, 0.9f);
  EXPECT_FLOAT_EQ(kept.hippocampus_vol_cm3, CortexaAppGui{}.hippocampus_vol_cm3);
  EXPECT_FLOAT_EQ(kept.ventricles_vol_cm3, 30.0f);
}

}  // namespace
}  // namespace cortexa::gui
