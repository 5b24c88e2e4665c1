#pragma once
// The themed widget kit every screen is built from: cards, callouts, the
// navigation tab, metric tiles, badges, buttons, the labelled slider and the
// segmented button, plus the few layout helpers they share. Stateless: each
// call draws in the current frame and returns a click or a change.
//
// Sizes are ImGui pixels ("points"); colours come from the frame's palette.
// A control's ImGui id is its label: wrap controls repeated with one label
// (rows of a list) in ImGui::PushID / PopID.

#include <functional>
#include <optional>
#include <string_view>

#include "ui/theme.hpp"

namespace cortexa::gui {

struct UiStroke {
  float width = 1.0f;
  Color8 color;
};

// --- layout helpers ----------------------------------------------------------

// A text run: a label of `size` pixels, wrapping at the region's right edge.
void ui_text(std::string_view text, float size, Color8 color, bool bold = false);
// The same on one line, never wrapped.
void ui_text_nowrap(std::string_view text, float size, Color8 color, bool bold = false);
// Size of a text run on one line.
ImVec2 ui_text_size(std::string_view text, float size, bool bold = false);

// `points` of space beyond the item spacing before the next item, downwards.
void ui_add_space(float points);
// Continue on the same line, `points` beyond the item spacing to the right.
void ui_same_line_space(float points);

// A group laid out from the region's right edge inwards: the caller draws
// its items left to right (innermost first) between begin and end; the
// group is placed so that it ends at the right edge, vertically centred on
// a row of `row_height` pixels (0: the current line height) whose top is
// `row_top` (absolute; negative: the current line's top). Its width is
// taken from the previous frame, so the first frame may place it off.
void ui_right_to_left_begin(const char* id, float row_height = 0.0f, float row_top = -1.0f);
void ui_right_to_left_end();
// Inside a right-to-left group: moves the next item down so that an item of
// `item_height` sits at the vertical centre of the group's row.
void ui_center_in_row(float item_height);

// Absolute x of the current region's right edge (a card's inner margin, else
// the window's content edge), and the width left to it from the cursor.
float ui_region_right();
float ui_available_width();

// Minimum height of interactive widgets.
inline constexpr float kMinWidgetHeight = 26.0f;

// Asks the main loop for one more frame (layout that settles over frames,
// animations). ui_take_repaint_request() reads and clears the request.
void ui_request_repaint();
bool ui_take_repaint_request();

// --- frames ------------------------------------------------------------------

// A card: fill `card`, the given stroke (else 1.0 `border`), rounding 6,
// margins 14/14/12/12, sized to its content.
void ui_card(const ThemeColors& theme, std::optional<UiStroke> stroke, const std::function<void()>& content);
// A sub-card: fill `card_alt`, stroke 1.0 `border_soft`, rounding 5, margins 12/12/10/10.
void ui_sub_card(const ThemeColors& theme, const std::function<void()>& content);
// A callout: text of size 11 in a `card_alt` frame with an accent bar on its left edge.
void ui_callout(const ThemeColors& theme, Color8 accent, std::string_view text);

// --- controls ----------------------------------------------------------------

// A navigation tab, (text width + 20) x 28; true when clicked this frame.
bool ui_nav_tab(const ThemeColors& theme, std::string_view label, bool selected);
// A metric tile: label, large value, and a dot with a note in `success`
// (good) or `warning`.
void ui_metric_tile(const ThemeColors& theme, std::string_view label, std::string_view value,
                    std::string_view note, bool good);
// A small status badge with an optional coloured dot.
void ui_status_badge(const ThemeColors& theme, std::string_view text, Color8 dot, bool show_dot);
// A button in the primary fill with a white bold label; true when clicked.
bool ui_primary_button(const ThemeColors& theme, std::string_view label, float text_size);
// A labelled slider over `value` in [min, max]. `step` 0 moves freely,
// otherwise values snap to the nearest multiple of step. Dragging clamps to the range; a
// value that is merely drawn out of range is never written back. True when
// the user changed the value this frame.
bool ui_clinical_slider(const ThemeColors& theme, std::string_view label, float& value, float min, float max,
                        double step, std::string_view unit, std::optional<std::string_view> hint = std::nullopt);
// A segmented button: primary fill and white when selected, else `card`
// with `text_secondary`; true when clicked.
bool ui_segmented_button(const ThemeColors& theme, std::string_view label, bool selected);

}  // namespace cortexa::gui
