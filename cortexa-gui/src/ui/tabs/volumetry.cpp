// The volumetry tab: the six metric tiles of the last inspection's
// volumetry, the McDonald 2017 zone card with the DIS badge, and the button
// that moves the biomarkers into the consilium's form. Texts come from
// app/volumetry_view; this file draws and dispatches.

#include <imgui.h>

#include <algorithm>
#include <functional>

#include "app/volumetry_view.hpp"
#include "ui/tabs/tabs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {

namespace {

constexpr float kColumnGap = 8.0f;

// `count` equal columns across the region, each cell laid out top-down;
// the cursor ends below the tallest.
void equal_columns(int count, const std::function<void(int)>& cell) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = (ui_available_width() - kColumnGap * static_cast<float>(count - 1)) / static_cast<float>(count);
  float bottom = start.y;
  for (int i = 0; i < count; ++i) {
    ImGui::SetCursorScreenPos(ImVec2(start.x + static_cast<float>(i) * (width + kColumnGap), start.y));
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(width, 0.0f));
    cell(i);
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  }
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

void zone_card(const ThemeColors& theme, const VolumetryResult& v) {
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Анатомическое распределение очагов по 4 зонам McDonald 2017", 14.0f, theme.text, true);
    ui_add_space(10.0f);
    if (const auto cards = zone_cards(v)) {
      equal_columns(4, [&](int i) {
        const ZoneCardView& card = (*cards)[static_cast<std::size_t>(i)];
        ui_sub_card(theme, [&] {
          ui_text_nowrap(card.title, 11.0f, theme.text_muted);
          ui_add_space(2.0f);
          ui_text_nowrap(card.count_text, 18.0f, theme.text, true);
          ui_text_nowrap(card.note, 10.0f, theme.text_secondary);
        });
      });
    }
    ui_add_space(10.0f);
    // A separator line across the card with 6 points above and below.
    ui_add_space(6.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float right = ui_region_right();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(right, at.y), to_imu32(theme.border_soft), 1.0f);
    ImGui::Dummy(ImVec2(std::max(0.0f, right - at.x), 1.0f));
    ui_add_space(6.0f);
    ui_add_space(10.0f);
    if (const auto badge = dis_badge(v)) {
      ui_status_badge(theme, badge->text, badge->met ? theme.danger : theme.success, true);
    }
  });
}

}  // namespace

void draw_volumetry_tab(CortexaAppGui& app) {
  const ThemeColors theme = ThemeColors::for_mode(app.light_mode);
  ui_text_nowrap("Количественная 3D волюметрия головного мозга", 18.0f, theme.text, true);
  const float row_top = ImGui::GetItemRectMin().y;
  const float row_height = ImGui::GetItemRectSize().y;
  ui_right_to_left_begin("volumetry_standards", row_height, row_top);
  ui_center_in_row(clinical_font(11.0f)->FontSize);
  ui_text_nowrap("Стандарты McDonald 2017 / NIA-AA", 11.0f, theme.text_muted);
  ui_right_to_left_end();
  ui_add_space(12.0f);

  const VolumetryResult* volumetry = shown_volumetry(app);
  if (volumetry == nullptr) return;

  bool transfer = false;
  ImGui::BeginChild("##volumetry_scroll", ImVec2(0.0f, 0.0f), false);
  const auto tiles = volumetry_tiles(*volumetry);
  auto tile_row = [&](int first) {
    equal_columns(3, [&](int i) {
      const MetricTileView& t = tiles[static_cast<std::size_t>(first + i)];
      ui_metric_tile(theme, t.label, t.value, t.note, t.good);
    });
  };
  tile_row(0);
  ui_add_space(10.0f);
  tile_row(3);
  ui_add_space(12.0f);
  zone_card(theme, *volumetry);
  ui_add_space(14.0f);
  transfer = ui_primary_button(theme, "Перенести биомаркеры в консилиум", 12.5f);
  ImGui::EndChild();

  if (transfer) {
    transfer_volumetry_to_consilium(app);
    ui_request_repaint();  // the window now shows the consilium
  }
}

}  // namespace cortexa::gui
