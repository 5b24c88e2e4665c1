#pragma once
// What the volumetry tab shows of the last MRI inspection: the six metric
// tiles, the four McDonald 2017 zone cards and the dissemination-in-space
// badge, plus the copy of the MRI biomarkers into the clinical form.
// Texts only; the tab draws them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "cortexa/imaging/volumetry.hpp"

namespace cortexa::gui {

// The volumetry record the tab shows: none without an inspection, without a
// record, or with a record the core could not measure (`available` false,
// every value absent), which would otherwise read as findings.
const VolumetryResult* shown_volumetry(const CortexaAppGui& app);

// One metric tile: label, value, note and whether its dot is `success`
// (else `warning`).
struct MetricTileView {
  std::string_view label;
  std::string value;
  std::string note;
  bool good = true;
};

// The six tiles, row by row: TIV, BPV, nWBV, ventricles, hippocampus,
// lesions. Volumes are divided by 1000 in float (mm³ to cm³) and printed with
// a fixed number of decimals; an absent value shows "--". A missing nWBV or
// lesion count is no finding: "--" with the note "Нет данных" and a
// `warning` dot.
std::array<MetricTileView, 6> volumetry_tiles(const VolumetryResult& v);

// One of the four zone sub-cards.
struct ZoneCardView {
  std::string_view title;
  std::string_view zone_key;
  std::string_view note;
  std::string count_text;  // "{n} очагов"; 0 for a zone the map lacks
};
// The zone cards left to right; nullopt when the record has no zone map.
std::optional<std::array<ZoneCardView, 4>> zone_cards(const VolumetryResult& v);

// The DIS badge; nullopt when the verdict is absent.
struct DisBadgeView {
  std::string_view text;
  bool met = false;  // `danger` dot when met, `success` otherwise
};
std::optional<DisBadgeView> dis_badge(const VolumetryResult& v);

// Copies the measured biomarkers into the form: nWBV as it is, the
// ventricles and the hippocampus from mm³ to cm³, the lesion count as a
// float. An absent value leaves its field as it was.
void copy_volumetry_to_form(CortexaAppGui& app, const VolumetryResult& v);

// The transfer button: copies the biomarkers of the shown record, predicts
// (recorded as any asked prediction), opens the consilium and says
// kVolumetrySyncedStatus, unless the prediction failed, whose message then
// stays. Nothing happens without a shown record.
void transfer_volumetry_to_consilium(CortexaAppGui& app);

inline constexpr std::string_view kVolumetrySyncedStatus = "Волюметрия синхронизирована с консилиумом";

}  // namespace cortexa::gui
