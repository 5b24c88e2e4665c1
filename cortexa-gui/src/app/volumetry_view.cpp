/*
 * Turns the volumetry of an inspected study into ready-made texts and flags for display, and
 * copies its measurements into the patient form. shown_volumetry decides whether there is anything
 * to show; the tile, zone and badge builders then work from that result alone and keep no state.
 * Measurements are optional throughout, and a missing one is kept apart from a measured zero.
 * Volumes arrive in mm³ and are divided by 1000 where cm³ are shown or stored.
 */
#include "app/volumetry_view.hpp"

#include <string>

#include "cortexa/common/numbers.hpp"

namespace cortexa::gui {

namespace {

constexpr std::string_view kNoData = "--";
constexpr std::string_view kNoDataNote = "Нет данных";

// mm³ to cm³ in float, as the record stores it, then "{:.N} см³".
std::string cm3_text(const std::optional<float>& mm3, int decimals) {
  if (!mm3) return std::string(kNoData);
  return format_fixed(*mm3 / 1000.0f, decimals) + " см³";
}

std::string lesions_text(std::size_t count) { return std::to_string(count) + " очагов"; }

}  // namespace

// The pointer refers into app.mri_inspection and is valid only while that inspection stays in
// place, so fetch it again instead of keeping it.
const VolumetryResult* shown_volumetry(const CortexaAppGui& app) {
  if (!app.mri_inspection || !app.mri_inspection->volumetry) return nullptr;
  const VolumetryResult& v = *app.mri_inspection->volumetry;
  return v.available ? &v : nullptr;
}

std::array<MetricTileView, 6> volumetry_tiles(const VolumetryResult& v) {
  std::array<MetricTileView, 6> tiles;
  tiles[0] = {"Интракраниальный объём (TIV)", cm3_text(v.intracranial_volume_mm3, 1), "Референс черепа", true};
  tiles[1] = {"Паренхима мозга (BPV)", cm3_text(v.brain_volume_mm3, 1), "Серое + Белое вещество", true};

  // The atrophy threshold is the single-precision 0.78, inclusive.
  MetricTileView& nwbv = tiles[2];
  nwbv.label = "Фракция паренхимы (nWBV)";
  if (v.brain_parenchymal_fraction) {
    // The float 0.78 lies slightly below the double 0.78, so without the f suffix a
    // single-precision value exactly on the threshold would be labelled as atrophy.
    const bool normal = *v.brain_parenchymal_fraction >= 0.78f;
    nwbv.value = format_fixed(*v.brain_parenchymal_fraction, 3);
    nwbv.note = normal ? "Физиологическая норма" : "Кортикальная атрофия";
    nwbv.good = normal;
  } else {
    nwbv.value = kNoData;
    nwbv.note = kNoDataNote;
    nwbv.good = false;
  }

  tiles[3] = {"Желудочковая система", cm3_text(v.ventricle_volume_mm3, 1),
              "VBR: " + (v.ventricle_hippocampus_ratio ? format_fixed(*v.ventricle_hippocampus_ratio, 2)
                                                       : std::string(kNoData)),
              true};
  tiles[4] = {"Объём гиппокампа (HAI)", cm3_text(v.hippocampal_volume_mm3, 2), "Маркер деменции / AD", true};

  MetricTileView& lesions = tiles[5];
  lesions.label = "Очаги демиелинизации T2";
  // A count of 0 is a measurement and marks the tile good, while a missing count shows "--" and is
  // not good. The lesion volume is optional on its own, and its note is empty when absent.
  if (v.lesion_count) {
    lesions.value = lesions_text(*v.lesion_count);
    lesions.note = v.lesion_volume_mm3 ? "Объём: " + format_fixed(*v.lesion_volume_mm3, 1) + " мм³" : "";
    lesions.good = *v.lesion_count == 0;
  } else {
    lesions.value = kNoData;
    lesions.note = kNoDataNote;
    lesions.good = false;
  }
  return tiles;
}

// No regional data gives no cards at all, which differs from four cards that each show zero.
std::optional<std::array<ZoneCardView, 4>> zone_cards(const VolumetryResult& v) {
  if (!v.lesion_regions) return std::nullopt;
  std::array<ZoneCardView, 4> cards = {{
      {"Перивентрикулярно", "periventricular", "Пальцы Доусона", {}},
      {"Юкстакортикально", "juxtacortical", "U-волокна", {}},
      {"Инфратенториально", "infratentorial", "Ствол / Мозжечок", {}},
      {"Спинной мозг", "spinal_cord", "Миелопатия", {}},
  }};
  for (ZoneCardView& card : cards) {
    // The lookup uses zone_key, not the visible title, so the key must match the region name
    // exactly. A zone absent from the map counts as 0.
    const auto it = v.lesion_regions->find(std::string(card.zone_key));
    card.count_text = lesions_text(it == v.lesion_regions->end() ? 0 : it->second);
  }
  return cards;
}

// Three outcomes: no badge when the criterion was not assessed, otherwise a badge for met or not
// met.
std::optional<DisBadgeView> dis_badge(const VolumetryResult& v) {
  if (!v.dissemination_in_space) return std::nullopt;
  if (*v.dissemination_in_space) {
    return DisBadgeView{"Критерий DIS (≥2 зон): выполнен (многоочаговое поражение ЦНС)", true};
  }
  return DisBadgeView{"Критерий DIS: не выполнен (монофокальное состояние)", false};
}

// Only measured values overwrite the form, so figures typed by hand survive where the volumetry
// has none. A hippocampus of 3200 mm³ is stored as 3.2, the cm³ that session_record_from_form
// later copies into the history.
void copy_volumetry_to_form(CortexaAppGui& app, const VolumetryResult& v) {
  if (v.brain_parenchymal_fraction) app.n_wbv = *v.brain_parenchymal_fraction;
  if (v.ventricle_volume_mm3) app.ventricles_vol_cm3 = *v.ventricle_volume_mm3 / 1000.0f;
  if (v.hippocampal_volume_mm3) app.hippocampus_vol_cm3 = *v.hippocampal_volume_mm3 / 1000.0f;
  if (v.lesion_count) app.t2_lesions_count = static_cast<float>(*v.lesion_count);
}

}  // namespace cortexa::gui
