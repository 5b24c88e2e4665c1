/*
 * Draws the patient form, the conclusion card and the knowledge base card in ImGui's immediate
 * mode: each call reads the app state afresh and writes user input straight back to it. The form
 * gathers its changes in one ProfileFormEdits and passes the actions to it once, at the end. The
 * conclusion card shows the stored result and lets the user change only the conformal settings,
 * from which a live prediction set is derived in the same frame. The knowledge card combines that
 * result with the search text to pick snippets. app.result must hold a value before either card is
 * drawn.
 */
#include "ui/consilium_panels.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "cortexa/common/numbers.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {

// Has no default label, so a compiler can warn when a new role is left out of the switch.
// `primary` breaks out to the final return, which also catches a value outside the listed roles.
Color8 role_color(const ThemeColors& theme, PaletteRole role) {
  switch (role) {
    case PaletteRole::success: return theme.success;
    case PaletteRole::warning: return theme.warning;
    case PaletteRole::danger: return theme.danger;
    case PaletteRole::violet: return theme.violet;
    case PaletteRole::text_muted: return theme.text_muted;
    case PaletteRole::primary: break;
  }
  return theme.primary;
}

namespace {

// A separator with 6 points of spacing, within the current card.
void card_separator(const ThemeColors& theme) {
  // ImGui already leaves ItemSpacing.y between items, so only the remainder is added: with a
  // spacing of 4 points that is 2. The same holds below the line.
  ui_add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Reserves one point of height for the line. The draw list call that follows takes no part in
  // layout, so without this item the next widget would not be moved down for it.
  ImGui::Dummy(ImVec2(1.0f, 1.0f));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y), ImVec2(ui_region_right(), p.y), to_imu32(theme.border_soft),
                                      1.0f);
  ui_add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
}

// A progress bar of `width`, filled to `fraction` in the primary colour.
void fill_bar(const ThemeColors& theme, float fraction, float width) {
  // ImGui fills a progress bar with the PlotHistogram colour, hence the override. The empty
  // overlay string matters too: a null one would make ImGui print its own percentage on the bar.
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_imvec4(theme.primary));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(width, 8.0f), "");
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// A row's right end: a bar and, at the very right, a label.
void bar_and_label(const ThemeColors& theme, const char* id, float fraction, float width, const std::string& label,
                   float size, Color8 color, bool bold) {
  // The bar is submitted before the label, so it stands to the left of it. Both differ in height,
  // so each is centred in the row by its own height: 8 points for the bar, the font size for the
  // label. `id` must differ between rows of the same card.
  ui_right_to_left_begin(id, ImGui::GetTextLineHeight());
  ui_center_in_row(8.0f);
  fill_bar(theme, fraction, width);
  ImGui::SameLine();
  ui_center_in_row(clinical_font(size, bold)->FontSize);
  ui_text_nowrap(label, size, color, bold);
  ui_right_to_left_end();
}

// The marker is stored as a float while ImGui edits a bool, so the box works on a local copy. The
// field is written only through set_marker and only on a toggle; merely drawing the box leaves its
// exact value alone.
bool marker_checkbox(const ThemeColors& theme, const char* label, float& field, ProfileFormEdits& edits) {
  bool ticked = marker_ticked(field);
  ImGui::PushFont(clinical_font(11.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(theme.text));
  const bool toggled = ImGui::Checkbox(label, &ticked);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (toggled) edits.set_marker(field, ticked);
  return toggled;
}

void history_page(CortexaAppGui& app, const ThemeColors& theme, ProfileFormEdits& edits) {
  // The mode only adds a notice here. The sliders below stay editable, and their values remain in
  // the app state for the other modes.
  if (app.prediction_mode == 1) {
    ui_callout(theme, theme.primary,
               "В режиме «Только снимок МРТ» клинические шкалы исключены из расчета математического вердикта.");
    ui_add_space(8.0f);
  }
  ui_sub_card(theme, [&] {
    ui_text("Анамнез и демография", 11.5f, theme.text_secondary, true);
    ui_add_space(6.0f);
    ImGui::AlignTextToFramePadding();
    ui_text_nowrap("ID пациента", 12.0f, theme.text);
    ui_right_to_left_begin("patient_id", kMinWidgetHeight);
    // The text box edits a draft, not the identifier itself, so the draft is brought up to date
    // before the box is drawn. The two IsItem calls refer to the last submitted item and must
    // therefore follow InputText directly, with no other widget between them.
    sync_identifier_draft(app);
    ImGui::SetNextItemWidth(140.0f);
    ImGui::InputText("##patient_id", &app.patient_id_draft);
    edits.identifier_field(app, ImGui::IsItemActive(), ImGui::IsItemDeactivated());
    ui_right_to_left_end();
    ui_add_space(4.0f);
    edits.note(ui_clinical_slider(theme, "Возраст пациента", app.age, 18, 95, 1, "лет"));
    ImGui::AlignTextToFramePadding();
    ui_text_nowrap("Биологический пол", 12.0f, theme.text);
    ui_right_to_left_begin("gender", kMinWidgetHeight);
    // Read once for both choices, so a click on the first one does not change how the second is
    // highlighted within the same frame.
    const bool male = gender_is_male(app.gender);
    ImGui::PushFont(clinical_font(12.0f));
    // The width is measured from the label because a Selectable of width 0 stretches over all the
    // remaining space, which would leave no room for the second choice beside it. Height 0 keeps
    // the height of the text.
    if (ImGui::Selectable("Женский", !male, 0, ImVec2(ui_text_size("Женский", 12.0f).x, 0))) {
      edits.set_gender(app, false);
    }
    ImGui::SameLine();
    if (ImGui::Selectable("Мужской", male, 0, ImVec2(ui_text_size("Мужской", 12.0f).x, 0))) {
      edits.set_gender(app, true);
    }
    ImGui::PopFont();
    ui_right_to_left_end();
    ui_add_space(4.0f);
    edits.note(ui_clinical_slider(theme, "Длительность симптомов", app.symptom_duration_months, 0, 120, 1, "мес."));
    edits.note(ui_clinical_slider(theme, "Шкала усталости (MFIS/FSS)", app.fatigue_score, 0, 10, 0.5, "баллов",
                                  "Норма < 4"));
  });
  ui_add_space(8.0f);
  ui_sub_card(theme, [&] {
    ui_text("Когнитивные и двигательные шкалы", 11.5f, theme.text_secondary, true);
    ui_add_space(6.0f);
    edits.note(ui_clinical_slider(theme, "Оценка психики (MMSE)", app.mmse, 0, 30, 1, "баллов", "Норма ≥ 27"));
    edits.note(ui_clinical_slider(theme, "Монреальская шкала (MoCA)", app.moca, 0, 30, 1, "баллов", "Норма ≥ 26"));
    edits.note(ui_clinical_slider(theme, "Инвалидизация EDSS (РС)", app.edss_score, 0, 10, 0.5, "баллов",
                                  "0.0 - Норма"));
    edits.note(ui_clinical_slider(theme, "MDS-UPDRS Motor (Паркинсонизм)", app.updrs_motor, 0, 100, 1, "баллов",
                                  "0 - Норма"));
    edits.note(ui_clinical_slider(theme, "Шкала ALSFRS-R (БАС)", app.alsfrs_r, 0, 48, 1, "баллов", "48 - Норма"));
  });
}

// Counterpart of the history page for the measurements and markers of the scan. In mode 2 it puts
// a notice on top, but the inputs stay active and still report their changes to `edits`.
void imaging_page(CortexaAppGui& app, const ThemeColors& theme, ProfileFormEdits& edits) {
  if (app.prediction_mode == 2) {
    ui_callout(theme, theme.warning,
               "В режиме «Только тесты» данные МРТ не учитываются в вердикте. Рассчитываются показания и протокол "
               "направления на томографию.");
    ui_add_space(8.0f);
  }
  ui_sub_card(theme, [&] {
    ui_text("Количественная 3D волюметрия", 11.5f, theme.text_secondary, true);
    ui_add_space(6.0f);
    edits.note(ui_clinical_slider(theme, "Фракция паренхимы (nWBV)", app.n_wbv, 0.55f, 0.90f, 0.01, "",
                                  "Норма ≥ 0.78"));
    edits.note(ui_clinical_slider(theme, "Объём гиппокампа (HAI)", app.hippocampus_vol_cm3, 1, 6, 0.1, "см³",
                                  "Норма 4.0 - 5.0"));
    edits.note(ui_clinical_slider(theme, "Объём желудочковой системы", app.ventricles_vol_cm3, 10, 90, 0.5, "см³",
                                  "Норма 15 - 30"));
    edits.note(ui_clinical_slider(theme, "Количество очагов T2/FLAIR", app.t2_lesions_count, 0, 60, 1, "шт.",
                                  "Норма 0"));
  });
  ui_add_space(8.0f);
  ui_sub_card(theme, [&] {
    ui_text("Специфические маркеры", 11.5f, theme.text_secondary, true);
    ui_add_space(6.0f);
    marker_checkbox(theme, "Утрата 'ласточкина хвоста' (SWI нигросома-1)", app.swi_swallow_tail_loss, edits);
    ui_add_space(4.0f);
    marker_checkbox(theme, "Селективная атрофия моторной коры (БАС)", app.motor_cortex_atrophy, edits);
    ui_add_space(4.0f);
    marker_checkbox(theme, "Олигоклональные полосы IgG в ликворе (OCB+)", app.oligoclonal_bands, edits);
  });
}

}  // namespace

// The page buttons are drawn before profile_page is read, so a click shows the new page in the
// same frame. `edits` lives for one call only: the page fills it, and finish must come last, when
// every widget of the page has reported.
void draw_patient_form(CortexaAppGui& app, const ThemeColors& theme, const ConsiliumActions& actions) {
  ProfileFormEdits edits;
  // Taken before the title is drawn, so that the right-aligned buttons can start at the height of
  // the title's row instead of below it.
  const float row_top = ImGui::GetCursorScreenPos().y;
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Профиль пациента", 13.5f, theme.text, true);
  ui_right_to_left_begin("profile_pages", kMinWidgetHeight, row_top);
  ui_center_in_row(kMinWidgetHeight);
  if (ui_segmented_button(theme, "Анамнез и шкалы", app.profile_page == 0)) app.profile_page = 0;
  ui_same_line_space(3.0f);
  if (ui_segmented_button(theme, "МРТ и биомаркеры", app.profile_page == 1)) app.profile_page = 1;
  ui_right_to_left_end();
  ui_add_space(10.0f);
  if (app.profile_page == 1) {
    imaging_page(app, theme, edits);
  } else {
    // The identifier field is not drawn on the other page: its draft
    // follows the identifier there.
    history_page(app, theme, edits);
  }
  // identifier_field is not called on this page, so an edit left open by switching pages would get
  // no end from it. Clearing the flag closes that edit.
  if (app.profile_page == 1) app.patient_id_editing = false;
  edits.finish(actions);
}

namespace {

// The scan and test rows are always present, as a tick with the features used or as a cross with
// the replacement note. The CSF row has no crossed form and appears only when it was accounted
// for. The shares and the concordance note follow in the multimodal mode alone.
void sources_sub_card(const ClinicalResult& result, const ThemeColors& theme) {
  const ModalityAttribution& a = result.attribution;
  ui_sub_card(theme, [&] {
    ui_text_nowrap("Учёт источников данных в вердикте:", 11.5f, theme.text, true);
    ui_right_to_left_begin("sources_header");
    ui_text_nowrap(sources_header(a.mode), 10.5f, theme.text_secondary, true);
    ui_right_to_left_end();
    ui_add_space(6.0f);
    auto source_row = [&](bool used, const char* name, const std::string& used_text, const char* unused_text) {
      if (used) {
        ui_text_nowrap("✓", 12.0f, theme.success, true);
        ImGui::SameLine();
        ui_text_nowrap(name, 11.0f, theme.text, true);
        ImGui::SameLine();
        ui_text(used_text, 10.5f, theme.text_secondary);
      } else {
        ui_text_nowrap("✕", 12.0f, theme.text_muted);
        ImGui::SameLine();
        ui_text_nowrap(name, 11.0f, theme.text_muted);
        ImGui::SameLine();
        ui_text(unused_text, 10.5f, theme.text_muted);
      }
    };
    source_row(a.mri_accounted, "МРТ нейровизуализация:", a.mri_features_summary,
               "Исключена (заменена контрольной нормой)");
    source_row(a.tests_accounted, "Клинические шкалы:", a.tests_features_summary,
               "Исключены (заменены контрольной нормой)");
    if (a.lab_accounted) {
      ui_text_nowrap("✓", 12.0f, theme.success, true);
      ImGui::SameLine();
      ui_text_nowrap("Ликвор (OCB IgG):", 11.0f, theme.text, true);
      ImGui::SameLine();
      ui_text("Положительно (синтез интратекальных IgG)", 10.5f, theme.danger);
    }
    // Leaves only the lambda, not the function, so ui_sub_card still gets to finish the card in
    // the other modes.
    if (a.mode != DiagnosticMode::MultimodalAll) return;
    ui_add_space(6.0f);
    card_separator(theme);
    ui_add_space(4.0f);
    ui_text("Вклад модальностей в решение модели:", 11.0f, theme.text_secondary, true);
    ui_add_space(3.0f);
    ui_text_nowrap("МРТ волюметрия:", 10.5f, theme.text_secondary);
    // Contributions are stored in percent while the bar takes a fraction: 65 becomes 0.65.
    // fill_bar clamps the fraction to 0..1, but the label is made from the unclamped percentage.
    bar_and_label(theme, "mri_share", a.mri_contribution_pct / 100.0f, 110.0f,
                  whole_percent_text(a.mri_contribution_pct), 10.5f, theme.primary, true);
    ui_text_nowrap("Клинические шкалы:", 10.5f, theme.text_secondary);
    bar_and_label(theme, "tests_share", a.tests_contribution_pct / 100.0f, 110.0f,
                  whole_percent_text(a.tests_contribution_pct), 10.5f, theme.primary, true);
    ui_add_space(4.0f);
    ui_callout(theme, a.is_discordant ? theme.warning : theme.success, a.clinical_concordance);
  });
}

// The controls come first and the prediction set is computed after them, so a new method or alpha
// changes the badges and the advice in the same frame. Only the two settings are written; the
// stored result is passed on as input.
void conformal_panel(CortexaAppGui& app, const ThemeColors& theme) {
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Калибровка конформности:", 11.0f, theme.text_secondary, true);
  ui_same_line_space(6.0f);
  const char* methods[] = {"Split-LAC", "APS", "Mondrian"};
  for (int m = 0; m < 3; ++m) {
    if (ui_segmented_button(theme, methods[m], app.conformal_method == m)) app.conformal_method = m;
    if (m < 2) ui_same_line_space(3.0f);
  }
  ui_add_space(6.0f);
  // The caption stands above the slider and is drawn before it, so it shows the value from the
  // start of the frame. The text on the slider is built later, from the updated value.
  const float alpha_before = app.conformal_alpha;
  ui_text_nowrap("Гарантия безопасности (1 - α):", 11.5f, theme.text, true);
  ui_right_to_left_begin("coverage");
  ui_text_nowrap(coverage_label(alpha_before), 11.0f, theme.primary, true);
  ui_right_to_left_end();

  // The slider draws no text of its own: its value text is drawn from the
  // value after the call, so a drag shows the new coverage at once.
  ImGui::SetNextItemWidth(ui_available_width());
  ImGui::PushFont(clinical_font(11.0f));
  // The slider moves a copy, and the state takes the snapped value only when the slider reports a
  // change. AlwaysClamp also holds numbers typed in with Ctrl+click within kAlphaMin..kAlphaMax.
  float alpha = app.conformal_alpha;
  if (ImGui::SliderFloat("##conformal_alpha", &alpha, kAlphaMin, kAlphaMax, "", ImGuiSliderFlags_AlwaysClamp)) {
    app.conformal_alpha = snap_alpha(alpha);
  }
  // These calls describe the last submitted item, so they must run before another widget is added.
  // The text is centred by hand: between x = 100 and 300, a text 40 wide starts at (400 - 40) / 2
  // = 180. It is measured before PopFont, while the font it is drawn with is still current.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const std::string value_text = alpha_slider_text(app.conformal_alpha);
  const ImVec2 size = ImGui::CalcTextSize(value_text.c_str());
  ImGui::GetWindowDrawList()->AddText(ImVec2((min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f),
                                      ImGui::GetColorU32(ImGuiCol_Text), value_text.c_str());
  ImGui::PopFont();

  // The engine is optional; its absence is passed on as a null pointer, and the set is still
  // requested.
  const ClinicalEngine* engine = app.engine ? &*app.engine : nullptr;
  const ConformalOutput live = live_conformal_set(*app.result, engine, app.conformal_alpha, app.conformal_method);
  ui_add_space(4.0f);
  ui_text_nowrap("Множество Γ_α(X):", 11.5f, theme.text_secondary);
  for (std::size_t i = 0; i < live.prediction_set.size(); ++i) {
    // The first badge follows the caption at the normal item spacing, the later ones are 3 points
    // apart. An empty set leaves the caption standing alone.
    if (i == 0) {
      ImGui::SameLine();
    } else {
      ui_same_line_space(3.0f);
    }
    ui_status_badge(theme, live.prediction_set[i], theme.primary, false);
  }
  ui_add_space(4.0f);
  ui_callout(theme, conformal_needs_caution(live) ? theme.warning : theme.success, live.clinical_recommendation);
}

// Both criteria are always listed, met or not; the wording and the colour tell which. The card is
// meant for results that carry a subclass, so the caller checks the optional first.
void subclass_sub_card(const MsSubclassInfo& sub, const ThemeColors& theme) {
  ui_sub_card(theme, [&] {
    ui_text_nowrap("Фенотип: " + sub.primary_subclass, 12.0f, theme.text, true);
    ui_right_to_left_begin("phenotype");
    ui_text_nowrap(format_fixed(sub.confidence_pct, 1) + "%", 11.0f, theme.text_muted);
    ui_right_to_left_end();
    ui_add_space(4.0f);
    ui_text(dis_criterion_text(sub.dis_criteria_met), 11.0f,
            sub.dis_criteria_met ? theme.success : theme.text_muted);
    ui_text(dit_criterion_text(sub.dit_criteria_met), 11.0f,
            sub.dit_criteria_met ? theme.success : theme.text_muted);
    ui_add_space(2.0f);
    ui_text("Рекомендация ПИТРС: " + sub.dmt_recommendation, 11.0f, theme.text_secondary);
  });
}

void cohort_sub_card(const std::vector<CohortVerification>& checks, const ThemeColors& theme) {
  ui_sub_card(theme, [&] {
    ui_text("Вторичная верификация (когортные ONNX-модели)", 11.5f, theme.text_secondary, true);
    ui_add_space(4.0f);
    for (const CohortVerification& check : checks) {
      const Color8 color = check.agrees_with_primary ? theme.success : theme.warning;
      ui_text_nowrap(check.agrees_with_primary ? "✓" : "!", 12.0f, color, true);
      ImGui::SameLine();
      const std::string name = check.cohort_name + ":";
      const std::string verdict = cohort_verdict_text(check);
      // Text drawn without wrapping cannot break by itself, so the line is broken by hand when the
      // remaining width is too small: a name 200 wide with 150 left moves to the next line. The
      // verdict is measured in the same way after the name, in the size and weight it is drawn
      // with.
      if (ui_text_size(name, 11.0f, true).x > ui_available_width()) ImGui::NewLine();
      ui_text_nowrap(name, 11.0f, theme.text, true);
      ImGui::SameLine();
      if (ui_text_size(verdict, 11.0f, true).x > ui_available_width()) ImGui::NewLine();
      ui_text(verdict, 11.0f, color, true);
      if (!check.notes.empty()) ui_text(check.notes, 10.0f, theme.text_secondary);
      ui_add_space(3.0f);
    }
  });
}

void indications_sub_card(const ClinicalResult& result, const ThemeColors& theme) {
  const ModalityAttribution& a = result.attribution;
  ui_sub_card(theme, [&] {
    ui_text(indications_title(a.mode), 11.5f, theme.text_secondary, true);
    ui_add_space(6.0f);
    ui_text_nowrap("Контраст (Gd+):", 11.0f, theme.text, true);
    ImGui::SameLine();
    ui_text(a.contrast_guidance, 10.5f, theme.warning);
    // Skips the heading together with the items when a list is empty, so no bare heading or extra
    // gap appears. The contrast guidance above has no such check and is always shown.
    auto list = [&](const std::vector<std::string>& items, const char* heading, const char* bullet, Color8 color) {
      if (items.empty()) return;
      ui_add_space(4.0f);
      ui_text(heading, 11.0f, theme.text_secondary, true);
      for (const std::string& item : items) {
        ui_text_nowrap(bullet, 11.0f, theme.text_muted);
        ImGui::SameLine();
        ui_text(item, 10.5f, color);
      }
    };
    list(a.mri_indications, "Показания:", "•", theme.text);
    list(a.recommended_protocol, "Целевой протокол сканирования:", "▫", theme.text_secondary);
    list(a.next_steps, "Тактика и следующие шаги:", "→", theme.text);
  });
}

// Draws a scale with zero in the middle and a bar growing to one side of it. With the centre at
// 100 and a length of 20, a leftward bar covers 80 to 100 and a rightward one 100 to 120. The
// length is not clamped here, so it must stay within half of kImpactBarWidth to remain inside the
// frame.
void impact_bar(const ExplanationRow& row, Color8 color, const ThemeColors& theme) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kImpactBarWidth, kImpactBarHeight));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + kImpactBarWidth, p.y + kImpactBarHeight);
  dl->AddRectFilled(p, q, to_imu32(theme.card), 2.0f);
  dl->AddRect(p, q, to_imu32(theme.border_soft), 2.0f, 0, 1.0f);
  const float centre = p.x + kImpactBarWidth * 0.5f;
  dl->AddLine(ImVec2(centre, p.y + 1.0f), ImVec2(centre, q.y - 1.0f), to_imu32(theme.border), 1.0f);
  // Without a bar the row still shows the empty scale, which keeps the rows aligned.
  if (!row.draw_bar) return;
  const float x0 = row.leftwards ? centre - row.bar_length : centre;
  const float x1 = row.leftwards ? centre : centre + row.bar_length;
  dl->AddRectFilled(ImVec2(x0, p.y + 1.5f), ImVec2(x1, q.y - 1.5f), to_imu32(color), 1.5f);
}

void explanations_sub_card(const ClinicalResult& result, const ThemeColors& theme) {
  ui_sub_card(theme, [&] {
    ui_text("Факторы влияния (Shapley XAI) и контрфактуальный анализ", 11.5f, theme.text, true);
    ui_add_space(6.0f);
    int index = 0;
    for (const ExplanationRow& row : explanation_rows(result)) {
      const Color8 color = row.risk ? theme.danger : theme.success;
      ui_text_nowrap(row.title, 10.5f, theme.text_secondary);
      // Every row opens a group under the same name, "impact", so the index is pushed to keep
      // their ImGui ids apart.
      ImGui::PushID(index++);
      ui_right_to_left_begin("impact");
      ui_center_in_row(kImpactBarHeight);
      impact_bar(row, color, theme);
      ui_same_line_space(6.0f);
      ui_center_in_row(clinical_font(10.5f, true)->FontSize);
      ui_text_nowrap(row.impact_text, 10.5f, color, true);
      ui_right_to_left_end();
      ImGui::PopID();
      ui_add_space(3.0f);
    }
    // Ends the card after the factor rows, so the separator and the second heading appear only
    // with entries to follow them.
    if (result.counterfactuals.empty()) return;
    ui_add_space(6.0f);
    card_separator(theme);
    ui_add_space(5.0f);
    ui_text("Контрфактуальный анализ (что изменит прогноз):", 10.5f, theme.text_secondary, true);
    ui_add_space(4.0f);
    // Caps the list and at the same time keeps the index within the vector when there are fewer
    // entries than the cap.
    const std::size_t shown = std::min(result.counterfactuals.size(), kShownCounterfactuals);
    for (std::size_t i = 0; i < shown; ++i) {
      ui_callout(theme, theme.primary, result.counterfactuals[i].summary_ru);
      ui_add_space(4.0f);
    }
  });
}

// A monospace label of size 10 on one line (a right-to-left group leaves
// no width to wrap in).
void mono_label(const std::string& text, Color8 color) {
  ImGui::PushFont(clinical_font(10.0f, false, true));
  // A negative wrap position switches wrapping off in ImGui. TextUnformatted prints the string as
  // it is, so a percent sign in it is not taken for a format.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
}

}  // namespace

// `result` refers into app.result for the whole card, while conformal_panel receives the mutable
// app; nothing called from here may replace the result before the card is finished. The diagnosis
// decides one hue, shared by the confidence badge and the headline.
void draw_conclusion_card(CortexaAppGui& app, const ThemeColors& theme) {
  const ClinicalResult& result = *app.result;
  const Color8 hue = role_color(theme, diagnosis_role(result.diagnosis));
  ui_card(theme, UiStroke{1.0f, theme.border}, [&] {
    // Saved before the title so that the badge, whose group is opened after it, shares the title's
    // row. The row is as tall as the badge: its font size plus 6 points.
    const float row_top = ImGui::GetCursorScreenPos().y;
    const float badge_height = clinical_font(10.5f, true)->FontSize + 6.0f;
    ui_text_nowrap("Диагностическое заключение", 12.0f, theme.text_secondary, true);
    ui_right_to_left_begin("confidence", badge_height, row_top);
    ui_center_in_row(badge_height);
    ui_status_badge(theme, "Достоверность " + format_fixed(result.confidence_pct, 1) + "%", hue, true);
    ui_right_to_left_end();
    ui_add_space(6.0f);
    ui_text(result.diagnosis, 22.0f, hue, true);
    ui_text(result.severity, 12.0f, theme.text_secondary);
    ui_add_space(4.0f);
    ui_text_nowrap("Режим анализа:", 11.0f, theme.text_muted);
    ImGui::SameLine();
    ui_status_badge(theme, diagnostic_mode_text(result.attribution.mode), theme.primary, true);
    ui_add_space(8.0f);
    card_separator(theme);
    ui_add_space(8.0f);
    sources_sub_card(result, theme);
    ui_add_space(8.0f);
    conformal_panel(app, theme);
    // The optional parts bring their own gap with them, so a missing one does not leave a double
    // space between its neighbours.
    if (result.ms_subclass) {
      ui_add_space(8.0f);
      subclass_sub_card(*result.ms_subclass, theme);
    }
    if (!result.cohort_verifications.empty()) {
      ui_add_space(8.0f);
      cohort_sub_card(result.cohort_verifications, theme);
    }
    ui_add_space(8.0f);
    indications_sub_card(result, theme);
    ui_add_space(10.0f);
    ui_text("Вероятности по классам:", 11.5f, theme.text, true);
    ui_add_space(6.0f);
    for (const ProbabilityRow& row : probability_rows(result)) {
      ui_text_nowrap(row.key, 11.0f, theme.text_secondary);
      // Gives each row's bar group an id of its own, which holds as long as the keys differ.
      const std::string id = "p_" + std::string(row.key);
      bar_and_label(theme, id.c_str(), row.fraction, 130.0f, row.text, 10.5f, theme.text_muted, false);
      ui_add_space(2.0f);
    }
    // Either kind of data is enough to show the card; explanations_sub_card copes with one of the
    // two being empty.
    if (!result.shap_attributions.empty() || !result.counterfactuals.empty()) {
      ui_add_space(10.0f);
      explanations_sub_card(result, theme);
    }
  });
}

// The search box and the reset button are drawn before the query is built, so typing or clearing
// changes the snippets in the same frame. The query also takes the current result, not the typed
// text alone.
void draw_knowledge_card(CortexaAppGui& app, const ThemeColors& theme) {
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Клиническая база знаний (Локальный BM25 Med-RAG)", 12.0f, theme.text, true);
    ui_right_to_left_begin("rag_counts");
    mono_label(knowledge_counts_text(app.rag), theme.text_muted);
    ui_right_to_left_end();
    ui_add_space(6.0f);
    ImGui::SetNextItemWidth(knowledge_field_width(app.rag_query, ui_available_width()));
    ImGui::InputTextWithHint("##rag_query", "Поиск по протоколам (McDonald, NIA-AA, UPDRS, БАС)...", &app.rag_query);
    if (knowledge_reset_offered(app.rag_query)) {
      ImGui::SameLine();
      ImGui::PushFont(clinical_font(11.0f));
      ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(theme.text_secondary));
      if (ImGui::Button("Сброс")) app.rag_query.clear();
      ImGui::PopStyleColor();
      ImGui::PopFont();
    }
    const KnowledgeQuery query = knowledge_query(app.rag_query, *app.result);
    // The snippets are held by reference until the end of the card, so the loop below must not
    // change app.rag or the cache.
    const std::vector<RagSnippet>& snippets = knowledge_snippets(app.rag, app.knowledge_cache, query);
    ui_add_space(6.0f);
    if (snippets.empty()) {
      ui_text("Релевантные клинические фрагменты не найдены (проверьте каталог docs/ru).", 10.5f, theme.text_muted);
      return;
    }
    int index = 0;
    for (const RagSnippet& snippet : snippets) {
      // Each snippet opens a group named "score"; the pushed index keeps these ids distinct, even
      // for snippets with the same heading.
      ImGui::PushID(index++);
      ui_sub_card(theme, [&] {
        ui_text_nowrap(snippet_heading(snippet), 11.0f, theme.text, true);
        ui_right_to_left_begin("score");
        mono_label(snippet_score_text(snippet), theme.primary);
        ui_right_to_left_end();
        ui_add_space(3.0f);
        ui_text(snippet.snippet, 10.5f, theme.text_secondary);
      });
      ImGui::PopID();
      ui_add_space(4.0f);
    }
  });
}

}  // namespace cortexa::gui
