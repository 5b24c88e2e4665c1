// The themed widget kit over ImGui.

#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "app/shell_view.hpp"

namespace cortexa::gui {

namespace {

// Look and inner padding of one framed region. Callers fill it by position, so the field order
// matters: the four paddings run left, right, top, bottom.
struct FrameStyle {
  Color8 fill;
  UiStroke stroke;
  float rounding = 0.0f;
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
};

// Right edges (absolute) of the frames being laid out, innermost last.
std::vector<float>& region_rights() {
  // Each framed region pushes its inner edge while its content runs, which is how ui_region_right
  // knows the limit inside nested frames.
  static std::vector<float> stack;
  return stack;
}

// A framed region sized to its content: the content is drawn first on an
// upper channel, then the fill and stroke beneath it once its size is known.
// Each frame has its own splitter, so frames nest.
template <class Content>
ImRect framed(const FrameStyle& s, Content&& content) {
  // The final size is known only after the content has run, yet the fill must lie beneath it.
  // Channel 1 therefore takes the content, channel 0 the fill and stroke, and Merge puts channel 0
  // first.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);

  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Read before this frame pushes its own edge, so it is the limit of the enclosing frame or
  // window. A card starting at x 100 with a limit of 900 lays out its content from 114 to 886; a
  // sub-card inside it, from 126 to 874.
  const float outer_right = ui_region_right();
  const float inner_right = outer_right - s.right;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::SetCursorScreenPos(ImVec2(start.x + s.left, start.y + s.top));
  ImGui::BeginGroup();
  region_rights().push_back(inner_right);
  // ImGui takes the wrap position in window coordinates, so the absolute edge is shifted by the
  // window's position and scroll.
  ImGui::PushTextWrapPos(inner_right - window->Pos.x + window->Scroll.x);
  content();
  ImGui::PopTextWrapPos();
  region_rights().pop_back();
  ImGui::EndGroup();
  // After EndGroup the last item is the group itself, so this is the lower right corner of the
  // whole content. The frame hugs that content and does not stretch to the region's edge.
  const ImVec2 content_max = ImGui::GetItemRectMax();
  const ImRect rect(start, ImVec2(content_max.x + s.right, content_max.y + s.bottom));

  splitter.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(rect.Min, rect.Max, to_imu32(s.fill), s.rounding);
  if (s.stroke.width > 0.0f) dl->AddRect(rect.Min, rect.Max, to_imu32(s.stroke.color), s.rounding, 0, s.stroke.width);
  splitter.Merge(dl);

  // The group covered only the content. Going back to the start and reserving the full rectangle
  // makes the layout count the padding too, and leaves the frame as the last item for callers that
  // query its rectangle.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(rect.GetSize());
  return rect;
}

void push_font(float size, bool bold) { ImGui::PushFont(clinical_font(size, bold)); }

// Frame padding for a framed button of this text size: 10 x 5 from the
// style, taller where needed to reach the minimum widget height of 26.
ImVec2 button_padding(float text_size) {
  // Splits the height missing up to the minimum between top and bottom. At a 12.5 font, (26 -
  // 12.5) / 2 = 6.75 replaces the style's 5; at 18 the result would be 4, so 5 stays and the
  // button is 28 high.
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const float line = clinical_font(text_size, true)->FontSize;
  return ImVec2(pad.x, std::max(pad.y, (kMinWidgetHeight - line) * 0.5f));
}

bool framed_button(std::string_view label, float text_size, Color8 fill, Color8 stroke, Color8 text) {
  // ImGui needs a terminated string, which a string_view does not promise. The label is also the
  // widget's ID, so two buttons with the same label in one ID scope would clash.
  const std::string id(label);
  push_font(text_size, true);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, button_padding(text_size));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(fill));
  // Hover and press reuse the resting fill, so only the hand cursor below signals that the button
  // is live.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(fill));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(stroke));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(text));
  const bool clicked = ImGui::Button(id.c_str());
  // The counts must match the five colours and three variables pushed above, or the style leaks
  // into later widgets.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// Set by ui_request_repaint and cleared by ui_take_repaint_request; several requests before a take
// collapse into one.
bool g_repaint_requested = false;

}  // namespace

// ============================================================================
// Layout helpers
// ============================================================================

float ui_region_right() {
  // Inside a frame, its inner edge wins over the window's, so nested content stays within the
  // padding.
  if (!region_rights().empty()) return region_rights().back();
  // GetContentRegionMax honours a table cell or column, as the window's
  // content region alone would not.
  return ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
}

// Clamped at zero for a cursor that already stands past the right edge.
float ui_available_width() { return std::max(0.0f, ui_region_right() - ImGui::GetCursorScreenPos().x); }

void ui_request_repaint() { g_repaint_requested = true; }

bool ui_take_repaint_request() {
  const bool requested = g_repaint_requested;
  g_repaint_requested = false;
  return requested;
}

void ui_text(std::string_view text, float size, Color8 color, bool bold) {
  push_font(size, bold);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  // A wrap position set by an enclosing frame is kept. Without one, pushing 0 wraps at the right
  // edge of the window's content region.
  const bool wrap_set = ImGui::GetCurrentWindow()->DC.TextWrapPos >= 0.0f;
  if (!wrap_set) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (!wrap_set) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void ui_text_nowrap(std::string_view text, float size, Color8 color, bool bold) {
  push_font(size, bold);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  // A negative position turns wrapping off, even inside a frame that has set its own limit.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

ImVec2 ui_text_size(std::string_view text, float size, bool bold) {
  ImFont* font = clinical_font(size, bold);
  // Measured as a single unwrapped line, so the result matches ui_text_nowrap; wrapped ui_text can
  // come out narrower and taller.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, -1.0f, text.data(), text.data() + text.size());
}

void ui_add_space(float points) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

// The gap is added to the style's item spacing: with 8 from the style, a request for 3 leaves 11
// pixels.
void ui_same_line_space(float points) { ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + points); }

namespace {
// What the open right-aligned group must remember until its end: the storage key of its width, and
// the row used for vertical centring.
struct RtlGroup {
  ImGuiID width_key = 0;
  float row_top = 0.0f;
  float row_height = 0.0f;
};
std::vector<RtlGroup>& rtl_groups() {
  static std::vector<RtlGroup> stack;
  return stack;
}
}  // namespace

void ui_right_to_left_begin(const char* id, float row_height, float row_top) {
  // ImGui lays out left to right, so the group is placed by the width it had last frame. With a
  // stored width of 120 and a right edge of 800 it starts at 680. On the first frame the width is
  // 0 and it starts at the edge; ui_right_to_left_end then records the real width.
  ImGui::SameLine();
  ImGui::PushID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("##rtl_width");
  const float width = storage->GetFloat(key, 0.0f);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // A negative row_top means the cursor's own height, and a row_height of zero or less means one
  // text line.
  const float top = row_top >= 0.0f ? row_top : cursor.y;
  const float height = row_height > 0.0f ? row_height : ImGui::GetTextLineHeight();
  // The group never starts left of the cursor, so it does not cover items already on the row when
  // space runs short.
  const float x = std::max(cursor.x, ui_region_right() - width);
  ImGui::SetCursorScreenPos(ImVec2(x, top));
  rtl_groups().push_back({key, top, height});
  ImGui::BeginGroup();
}

void ui_center_in_row(float item_height) {
  // Outside a right-aligned group there is no row to centre in, and the cursor stays put.
  if (rtl_groups().empty()) return;
  const RtlGroup& g = rtl_groups().back();
  // Moves only vertically: an item of 11 in a row of 24 starts 6.5 below the top, and one taller
  // than the row starts at the top.
  const float y = g.row_top + std::max(0.0f, (g.row_height - item_height) * 0.5f);
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
}

void ui_right_to_left_end() {
  ImGui::EndGroup();
  // Must pair with ui_right_to_left_begin, in the same window: the entry it pushed is taken here,
  // and the width goes into that window's storage.
  const RtlGroup g = rtl_groups().back();
  rtl_groups().pop_back();
  const float width = ImGui::GetItemRectSize().x;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The half-pixel tolerance stops rounding noise from asking for a new frame again and again.
  if (std::fabs(storage->GetFloat(g.width_key, 0.0f) - width) > 0.5f) {
    storage->SetFloat(g.width_key, width);
    ui_request_repaint();  // placed with last frame's width: draw again
  }
  ImGui::PopID();
}

// ============================================================================
// Frames
// ============================================================================

void ui_card(const ThemeColors& theme, std::optional<UiStroke> stroke, const std::function<void()>& content) {
  // Without a stroke from the caller, the card gets the palette's one-pixel border.
  framed(FrameStyle{theme.card, stroke.value_or(UiStroke{1.0f, theme.border}), 6.0f, 14, 14, 12, 12}, content);
}

void ui_sub_card(const ThemeColors& theme, const std::function<void()>& content) {
  framed(FrameStyle{theme.card_alt, UiStroke{1.0f, theme.border_soft}, 5.0f, 12, 12, 10, 10}, content);
}

void ui_callout(const ThemeColors& theme, Color8 accent, std::string_view text) {
  const ImRect rect = framed(FrameStyle{theme.card_alt, UiStroke{1.0f, theme.border_soft}, 4.0f, 13, 10, 7, 7},
                             [&] { ui_text(text, 11.0f, theme.text); });
  // The accent stripe is drawn after the frame is merged, so it lies over the fill. It is 2.5 wide
  // within a left padding of 13, clear of the text, and one pixel short at top and bottom to spare
  // the border.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(rect.Min.x, rect.Min.y + 1.0f),
                                            ImVec2(rect.Min.x + 2.5f, rect.Max.y - 1.0f), to_imu32(accent), 1.0f);
}

// ============================================================================
// Controls
// ============================================================================

bool ui_nav_tab(const ThemeColors& theme, std::string_view label, bool selected) {
  const std::string id(label);
  // The selected tab is measured in bold, so a tab's width can change when it is selected.
  ImFont* font = clinical_font(12.5f, selected);
  const ImVec2 text = font->CalcTextSizeA(font->FontSize, FLT_MAX, -1.0f, id.c_str());
  const ImVec2 size(text.x + 20.0f, 28.0f);
  // The invisible button supplies layout, ID and clicks; the look is painted by hand over its
  // rectangle, 10 pixels wider than the text on each side.
  const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const bool hovered = ImGui::IsItemHovered();
  // Painting is skipped when the tab is clipped away, while the click result is still returned.
  if (ImGui::IsItemVisible()) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered && !selected) dl->AddRectFilled(rect.Min, rect.Max, to_imu32(theme.card_alt), 4.0f);
    const ImVec2 at(rect.Min.x + (size.x - text.x) * 0.5f, rect.Min.y + (size.y - text.y) * 0.5f);
    dl->AddText(font, font->FontSize, at, to_imu32(selected ? theme.text : theme.text_secondary), id.c_str());
    if (selected) {
      dl->AddRectFilled(ImVec2(rect.Min.x + 6.0f, rect.Max.y - 2.0f), ImVec2(rect.Max.x - 6.0f, rect.Max.y),
                        to_imu32(theme.primary), 1.0f);
    }
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

namespace {
// A filled dot of `radius` centred in a reserved square of `side`, placed
// at the vertical centre of a text line of `line` pixels.
void dot(Color8 color, float side, float radius, float line) {
  // Taken before Dummy moves the cursor, since the circle is placed relative to the reserved box.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(side, line));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + side * 0.5f, at.y + line * 0.5f), radius,
                                              to_imu32(color), 12);
}
}  // namespace

void ui_metric_tile(const ThemeColors& theme, std::string_view label, std::string_view value, std::string_view note,
                    bool good) {
  framed(FrameStyle{theme.card, UiStroke{1.0f, theme.border}, 6.0f, 14, 14, 12, 12}, [&] {
    ui_text(label, 10.5f, theme.text_muted, true);
    ui_add_space(4.0f);
    ui_text(value, 22.0f, theme.text, true);
    ui_add_space(6.0f);
    const Color8 status = good ? theme.success : theme.warning;
    // The dot's box is as tall as the note's font, which centres the dot on the note's first line.
    dot(status, 6.0f, 3.0f, clinical_font(11.0f, true)->FontSize);
    ui_same_line_space(3.0f);
    ui_text(note, 11.0f, status, true);
  });
}

void ui_status_badge(const ThemeColors& theme, std::string_view text, Color8 dot_color, bool show_dot) {
  framed(FrameStyle{theme.card_alt, UiStroke{1.0f, theme.border}, 4.0f, 8, 8, 3, 3}, [&] {
    if (show_dot) {
      dot(dot_color, 5.0f, 2.5f, clinical_font(10.5f, true)->FontSize);
      ui_same_line_space(2.0f);
    }
    ui_text_nowrap(text, 10.5f, theme.text, true);
  });
}

bool ui_primary_button(const ThemeColors& theme, std::string_view label, float text_size) {
  const Color8 fill = primary_fill(theme);
  return framed_button(label, text_size, fill, fill, Color8{255, 255, 255, 255});
}

bool ui_segmented_button(const ThemeColors& theme, std::string_view label, bool selected) {
  // The selected segment shares the main action's fill and white label; the others get a card fill
  // with a visible border.
  if (selected) {
    const Color8 fill = primary_fill(theme);
    return framed_button(label, 12.0f, fill, fill, Color8{255, 255, 255, 255});
  }
  return framed_button(label, 12.0f, theme.card, theme.border, theme.text_secondary);
}

bool ui_clinical_slider(const ThemeColors& theme, std::string_view label, float& value, float min, float max,
                        double step, std::string_view unit, std::optional<std::string_view> hint) {
  const std::string id(label);
  // The label scopes the fixed "##slider" ID below, so sliders with different labels stay
  // distinct.
  ImGui::PushID(id.c_str());
  const ImVec2 row = ImGui::GetCursorScreenPos();
  // The slider is at least the minimum widget height; the texts sit at the
  // row's vertical centre.
  const ImVec2 padding = button_padding(12.0f);
  const float frame_height = clinical_font(12.0f)->FontSize + 2.0f * padding.y;
  // Changes only the vertical position: each text is centred by its own font size against the
  // slider's frame, so the 12.0 label and the 10.5 hint share a middle line.
  auto centre = [&](float text_size) {
    const float h = clinical_font(text_size)->FontSize;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y + (frame_height - h) * 0.5f));
  };
  centre(12.0f);
  ui_text_nowrap(label, 12.0f, theme.text);
  if (hint) {
    ImGui::SameLine();
    centre(10.5f);
    ui_text_nowrap("(" + std::string(*hint) + ")", 10.5f, theme.text_muted);
  }
  ImGui::SameLine();
  // Half of the remaining width, held between 80 and 220: 500 left gives 220, 300 gives 150 and
  // 100 gives 80.
  const float slider_width = std::min(220.0f, std::max(80.0f, ui_available_width() * 0.5f));
  // Aligned to the right edge, but never moved back over the label when the row is tight.
  const float x = std::max(ImGui::GetCursorScreenPos().x, ui_region_right() - slider_width);
  ImGui::SetCursorScreenPos(ImVec2(x, row.y));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, to_imvec4(theme.border));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::PushFont(clinical_font(12.0f));
  ImGui::SetNextItemWidth(slider_width);
  const std::string format = slider_format(step, unit);
  // ImGui edits a copy, so the caller's value only ever receives a snapped result.
  float drawn = value;
  const bool moved = ImGui::SliderFloat("##slider", &drawn, min, max, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopFont();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopID();
  ui_add_space(4.0f);
  if (!moved) return false;
  const float snapped = snap_slider_value(drawn, min, max, step);
  // A drag that snaps back to the current value reports no change, so callers react only to a real
  // step.
  if (snapped == value) return false;
  value = snapped;
  return true;
}

}  // namespace cortexa::gui
