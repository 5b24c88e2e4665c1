/*
 * Draws two ImGui pieces that carry their own look: a button and a row inside a clickable frame.
 * Both report a click in the frame it happens, keep no state between calls, and pop whatever they
 * push on ImGui's stacks before returning.
 */
#include "ui/brain_widgets.hpp"

#include <imgui.h>

#include <string>

namespace cortexa::gui {

bool brain_button(std::string_view label, const ButtonLook& look) {
  const std::string id(label);
  ImGui::PushFont(clinical_font(look.text_size));
  // Counts the pushed colours, because each one is optional and the single pop below must remove
  // exactly that many: fill and stroke without text make 3 + 1 = 4.
  int colours = 0;
  if (look.text) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*look.text));
    ++colours;
  }
  if (look.fill) {
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(*look.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(*look.fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(*look.fill));
    colours += 3;
  }
  if (look.stroke) {
    ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(*look.stroke));
    ++colours;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.stroke ? 1.0f : 0.0f);
  const bool clicked = ImGui::Button(id.c_str(), look.size);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(colours);
  ImGui::PopFont();
  return clicked;
}

bool framed_row(const char* id, const RowLook& look, const std::function<void()>& content) {
  ImGui::PushID(id);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // The frame's height is known only once the content is laid out. The content therefore goes to
  // channel 1 and the frame later to channel 0, which the merge puts underneath. ImGui does not
  // nest splits of one draw list, so `content` must not split it again.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + look.margin_x.x, start.y + look.margin_y.x));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - look.margin_x.x - look.margin_x.y);
  content();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + look.margin_y.y;
  const ImVec2 end(start.x + width, bottom);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, end, to_imu32(look.fill), look.rounding);
  dl->AddRect(start, end, to_imu32(look.stroke), look.rounding, 0, 1.0f);
  dl->ChannelsMerge();
  // The frame itself: a click on it that no control inside took.
  ImGui::SetCursorScreenPos(start);
  ImGui::SetItemAllowOverlap();
  const bool clicked = ImGui::IsMouseHoveringRect(start, end) && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                       !ImGui::IsAnyItemHovered() && ImGui::IsWindowHovered();
  ImGui::Dummy(ImVec2(width, bottom - start.y));
  ImGui::PopID();
  return clicked;
}

}  // namespace cortexa::gui
