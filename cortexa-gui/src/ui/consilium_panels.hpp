#pragma once
// The parts of the consilium tab beyond its skeleton: the patient form (left
// column) and, for a present result, the conclusion card and the knowledge
// card (right column). Drawing only; the logic is in app/consilium_view.hpp.

#include "app/app_state.hpp"
#include "app/consilium_view.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {

// The content of the left column's card; predicts once at its end when any
// value changed.
void draw_patient_form(CortexaAppGui& app, const ThemeColors& theme, const ConsiliumActions& actions);
// The diagnostic conclusion card of `app.result` (present).
void draw_conclusion_card(CortexaAppGui& app, const ThemeColors& theme);
// The knowledge card for `app.result` (present).
void draw_knowledge_card(CortexaAppGui& app, const ThemeColors& theme);

// The palette colour of a role.
Color8 role_color(const ThemeColors& theme, PaletteRole role);

}  // namespace cortexa::gui
