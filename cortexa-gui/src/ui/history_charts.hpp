#pragma once
// The longitudinal charts card of the history tab: patient and metric-group
// choice, two line charts of one patient's visits with their change
// indicator, grid, legend, date range and hover tooltip.

#include <array>
#include <string>
#include <vector>

#include "app/history_chart_model.hpp"
#include "cortexa/documents/history.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {

// The five palette colours the charts use, in PaletteRole order: primary,
// warning, danger, success, violet.
using ChartPalette = std::array<Color8, 5>;
ChartPalette chart_palette(const ThemeColors& theme);

// A PaletteRole of the history screens in `theme`.
Color8 palette_color(const ThemeColors& theme, PaletteRole role);

// Draws the card's content into the current region. `trajectory_patient` is
// replaced when it names no patient of `history`; `trajectory_group` is the
// stored TrajectoryMetricGroup value.
void render_longitudinal_charts(const std::vector<PatientHistoryRecord>& history, std::string& trajectory_patient,
                                int& trajectory_group, bool dark, const ChartPalette& colors);

}  // namespace cortexa::gui
