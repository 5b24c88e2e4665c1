// The multiplanar view drawn with ImGui.
//
// Index:
//   drawing helpers (text sizes, framed boxes, wrapped rows)
//   small widgets (mode_pill_btn, status_pill)
//   panes
//   longitudinal quadrant
//   the view

#include "ui/mpr_viewer.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "cortexa/common/text.hpp"
#include "platform/dialogs.hpp"
#include "render/mpr_textures.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {
namespace {

// ---------------------------------------------------------------------------
// Drawing helpers

ImVec4 rgb(int r, int g, int b, int a = 255) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// Replaces the alpha of the colour instead of scaling it, with 0 as clear and 255 as opaque.
ImVec4 with_alpha(ImVec4 c, int alpha) { return ImVec4(c.x, c.y, c.z, alpha / 255.0f); }

ImU32 u32(ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); }

ImVec4 kWhite = rgb(255, 255, 255);
ImVec4 kPaneFill = rgb(15, 17, 20);
// The sagittal plane has this fixed colour, while the coronal and axial colours are passed in by
// the caller of the pane.
ImVec4 kSagittalPlane = rgb(56, 152, 184);
ImVec4 kCaptionText = rgb(236, 238, 242);

// Text of a given size and weight for the widgets drawn inside the scope:
// the nearest face baked at start-up.
class TextStyle {
 public:
  // The push here and the pop in the destructor form a pair, so the object must live exactly as
  // long as the widgets it styles. A copy would pop the font twice, hence the deleted copy
  // operations.
  TextStyle(float size, bool strong) { ImGui::PushFont(clinical_font(size, strong)); }
  ~TextStyle() { ImGui::PopFont(); }
  TextStyle(const TextStyle&) = delete;
  TextStyle& operator=(const TextStyle&) = delete;
};

// TextUnformatted prints the text as it is, so a percent sign in a path or message is not read as
// a format.
void label(const char* text, float size, bool strong, ImVec4 color) {
  TextStyle style(size, strong);
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// CalcTextSize measures with the current font, so the size and weight given here must be the ones
// the text is later drawn with, or widths and wrapping will disagree.
ImVec2 text_extent(const char* text, float size, bool strong) {
  TextStyle style(size, strong);
  return ImGui::CalcTextSize(text);
}

// Paints straight into the draw list at a screen position. It neither moves the layout cursor nor
// reserves room, so the caller must already own an item covering that area.
void draw_text(ImDrawList* dl, ImVec2 pos, float size, bool strong, ImVec4 color, const char* text) {
  TextStyle style(size, strong);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, u32(color), text);
}

// A framed box sized by its content: content goes to the front channel, the
// fill and outline are drawn behind it once its bounds are known.
class FrameBox {
 public:
  // Takes the full available width now, while the height stays open until the destructor. Draw
  // list channels do not nest, so a second FrameBox must not be opened in the same window while
  // this one is alive.
  FrameBox(ImVec2 padding, float rounding, ImVec4 fill, ImVec4 outline)
      : padding_(padding), rounding_(rounding), fill_(fill), outline_(outline) {
    dl_ = ImGui::GetWindowDrawList();
    dl_->ChannelsSplit(2);
    dl_->ChannelsSetCurrent(1);
    start_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(start_.x + padding.x, start_.y + padding.y));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(start_.x + width_ - padding.x);
  }
  // Ending the group makes it the last item, so its lower edge is the bottom of the content. The
  // cursor then returns to the start and a Dummy claims the whole box, so later widgets land below
  // the frame and not on its padding. With a start at y 100, content down to 140 and padding of
  // 10, the box ends at 150 and the Dummy is 50 high.
  ~FrameBox() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const ImVec2 end(start_.x + width_, content_max.y + padding_.y);
    dl_->ChannelsSetCurrent(0);
    dl_->AddRectFilled(start_, end, u32(fill_), rounding_);
    dl_->AddRect(start_, end, u32(outline_), rounding_, 0, 1.0f);
    dl_->ChannelsMerge();
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, end.y - start_.y));
  }
  FrameBox(const FrameBox&) = delete;
  FrameBox& operator=(const FrameBox&) = delete;
  // Right edge of the content area.
  float content_right() const { return start_.x + width_ - padding_.x; }

 private:
  ImDrawList* dl_;
  ImVec2 start_;
  float width_;
  ImVec2 padding_;
  float rounding_;
  ImVec4 fill_, outline_;
};

// A horizontal row that wraps onto a new line when the next item would pass
// `right`.
class WrapRow {
 public:
  explicit WrapRow(float right) : right_(right) {}
  // Call this directly before drawing each item, because it reads the rectangle of the last item
  // drawn. If that ended at 300 with a spacing of 8 and `right` is 400, an item 90 wide stays on
  // the line (398) and one 100 wide wraps (408). The first item never asks for the same line, as
  // it would attach to whatever came before the row.
  void next(float item_width) {
    if (!first_) {
      const float spacing = ImGui::GetStyle().ItemSpacing.x;
      const float x = ImGui::GetItemRectMax().x + spacing;
      if (x + item_width <= right_) ImGui::SameLine();
    }
    first_ = false;
  }

 private:
  float right_;
  bool first_ = true;
};

// Repeats ImGui's own sum for a button, text plus frame padding on both sides, so that a row can
// decide on wrapping before the button exists.
float button_width(const char* text, float size, bool strong) {
  return text_extent(text, size, strong).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// A filled button with white strong text.
bool filled_button(const char* text, float size, ImVec4 fill, bool enabled) {
  // The text doubles as the ImGui id, so two such buttons in one id scope need different texts.
  // While disabled the button is dimmed and cannot report a click.
  TextStyle style(size, true);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, with_alpha(fill, 230));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, with_alpha(fill, 200));
  ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(text);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  return clicked;
}

// Leaves a one pixel wide Dummy as the last item, so the next WrapRow step measures from the line
// just drawn. The stroke stops 2 pixels short of the frame height at both ends.
void vertical_separator() {
  ImGui::SameLine();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 2), ImVec2(p.x, p.y + h - 2),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  ImGui::Dummy(ImVec2(1.0f, h));
}

}  // namespace

// ---------------------------------------------------------------------------
// Small widgets

MprViewColors mpr_view_colors(bool dark, ImVec4 primary, ImVec4 danger, ImVec4 success, ImVec4 warning) {
  // The neutral colours are fixed for each theme; only the four accents come from the caller and
  // pass through unchanged.
  MprViewColors c{};
  if (dark) {
    c.card = rgb(27, 30, 34);
    c.surface = rgb(34, 38, 43);
    c.border = rgb(47, 52, 60);
    c.text = rgb(236, 238, 242);
    c.text_secondary = rgb(156, 163, 175);
    c.text_muted = rgb(107, 114, 128);
  } else {
    c.card = rgb(255, 255, 255);
    c.surface = rgb(247, 248, 250);
    c.border = rgb(223, 227, 234);
    c.text = rgb(17, 19, 21);
    c.text_secondary = rgb(75, 82, 94);
    c.text_muted = rgb(122, 130, 143);
  }
  c.primary = primary;
  c.danger = danger;
  c.success = success;
  c.warning = warning;
  return c;
}

bool mode_pill_btn(const char* label_text, bool selected, ImVec4 primary, ImVec4 surface, ImVec4 border,
                   ImVec4 text_secondary) {
  // Keeps no state: the caller says whether the pill is selected and must store the new choice
  // when true is returned. Hover and press reuse the fill with a lower alpha, so they follow the
  // selected colour as well.
  TextStyle style(11.0f, true);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  const ImVec4 fill = selected ? primary : surface;
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, with_alpha(fill, 220));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, with_alpha(fill, 200));
  ImGui::PushStyleColor(ImGuiCol_Border, selected ? primary : border);
  ImGui::PushStyleColor(ImGuiCol_Text, selected ? kWhite : text_secondary);
  const bool clicked = ImGui::Button(label_text);
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(2);
  return clicked;
}

void status_pill(const char* text, ImVec4 dot, ImVec4 fill, ImVec4 outline, ImVec4 text_color) {
  const ImVec2 padding(8.0f, 3.0f);
  const ImVec2 extent = text_extent(text, 10.5f, true);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The width is padding on both sides, the dot of 5, one item spacing and the text. With a
  // spacing of 8 that is the text plus 29, which fits the text plus 30 that the longitudinal
  // quadrant sets aside for wrapping.
  const ImVec2 size(padding.x * 2 + 5.0f + gap + extent.x, padding.y * 2 + std::max(extent.y, 5.0f));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The Dummy reserves the place in the layout; the shapes drawn afterwards only paint over it.
  ImGui::Dummy(size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), u32(fill), 4.0f);
  dl->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), u32(outline), 4.0f, 0, 1.0f);
  dl->AddCircleFilled(ImVec2(p.x + padding.x + 2.5f, p.y + size.y * 0.5f), 2.5f, u32(dot));
  draw_text(dl, ImVec2(p.x + padding.x + 5.0f + gap, p.y + padding.y), 10.5f, true, text_color, text);
}

// ---------------------------------------------------------------------------
// Panes

void render_mpr_pane(NativeMprState& state, const SharedVolume& volume, SliceAxis axis, float height, bool overlay,
                     ImVec4 border, ImVec4 box, ImVec4 coronal, ImVec4 axial) {
  if (!volume) return;
  const MriVolume& v = *volume;
  const std::size_t n = axis_slice_count(v.dims, axis);

  // Texture refresh: render only when what the pane shows has changed.
  const PaneTextureKey key = pane_texture_key(state, axis, overlay);
  // The key is stored only after a successful upload. After a failed one the old key stays, so the
  // pane tries again in the next frame instead of treating the slice as up to date.
  if (pane_needs_render(state, axis, key)) {
    const SliceImage image = render_pane_slice(state, axis, overlay);
    if (upload_mpr_texture(pane_texture_slot(state, axis), image)) pane_key_slot(state, axis) = key;
  }

  // The button id below is the same text for each pane, so the axis number is what keeps their
  // hover and drag states apart within one window.
  ImGui::PushID(static_cast<int>(axis));
  const float width = std::max(ImGui::GetContentRegionAvail().x, 120.0f);
  // One invisible item covers the pane and accepts both mouse buttons. ImGui keeps it active until
  // release, so a drag begun here continues when the pointer leaves the pane.
  ImGui::InvisibleButton("pane", ImVec2(width, height),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  ImGui::SetItemUsingMouseWheel();  // the wheel steps slices; no window scrolls under it
  // These queries refer to the last item, so they must come before another item is submitted.
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const ImVec2 rmin = ImGui::GetItemRectMin();
  const ImVec2 rmax = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(rmin, rmax, u32(kPaneFill), 4.0f);
  dl->AddRect(rmin, rmax, u32(border), 4.0f, 0, 1.0f);

  const MprRect region{rmin.x, rmin.y, rmax.x - rmin.x, rmax.y - rmin.y};
  // The fitted rectangle is the common frame for the picture, lesion boxes, crosshair and pointer
  // mapping. Using the whole pane for one of them would shift it against the others wherever the
  // picture does not fill the pane.
  const MprRect image = fit_pane_image(region, slice_aspect(v, axis));
  const ImVec2 imin(image.x, image.y);
  const ImVec2 imax(image.x + image.width, image.y + image.height);
  // Without a texture the dark fill remains visible, and the crosshair and caption are still drawn
  // over it.
  if (const auto& texture = pane_texture_slot(state, axis)) {
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->gl_name)), imin, imax);
  }

  for (const MprRect& r : pane_lesion_boxes(state, axis, image, overlay)) {
    dl->AddRect(ImVec2(r.x, r.y), ImVec2(r.x + r.width, r.y + r.height), u32(box), 2.0f, 0, 1.3f);
  }

  // Crosshair: each line in the colour of the plane it marks.
  const auto uv = pane_crosshair_uv(state, axis);
  // The crosshair position arrives as fractions of the picture: with a left edge of 100, a width
  // of 200 and a first value of 0.25, the vertical line stands at 150.
  const float cx = image.x + uv[0] * image.width;
  const float cy = image.y + uv[1] * image.height;
  // In the sagittal pane the vertical line marks the coronal plane, in the other two the sagittal
  // plane. The horizontal line marks the coronal plane in the axial pane and the axial plane
  // elsewhere.
  const ImVec4 vertical = axis == SliceAxis::Sagittal ? coronal : kSagittalPlane;
  const ImVec4 horizontal = axis == SliceAxis::Axial ? coronal : axial;
  dl->AddLine(ImVec2(cx, imin.y), ImVec2(cx, imax.y), u32(with_alpha(vertical, 180)), 1.0f);
  dl->AddLine(ImVec2(imin.x, cy), ImVec2(imax.x, cy), u32(with_alpha(horizontal, 180)), 1.0f);
  dl->AddCircle(ImVec2(cx, cy), 4.0f, u32(kWhite), 0, 1.1f);

  // Caption.
  const ImVec4 plane = axis == SliceAxis::Axial ? axial : axis == SliceAxis::Coronal ? coronal : kSagittalPlane;
  dl->AddRectFilled(ImVec2(rmin.x + 8, rmin.y + 8), ImVec2(rmin.x + 146, rmin.y + 28), u32(with_alpha(kPaneFill, 215)),
                    4.0f);
  dl->AddRect(ImVec2(rmin.x + 8, rmin.y + 8), ImVec2(rmin.x + 146, rmin.y + 28), u32(rgb(56, 62, 72)), 4.0f, 0, 1.0f);
  dl->AddCircleFilled(ImVec2(rmin.x + 18, rmin.y + 18), 2.5f, u32(plane));
  const std::string caption = pane_caption(state, axis);
  const ImVec2 caption_size = text_extent(caption.c_str(), 10.5f, false);
  // Centres the text on the dot, 18 below the pane's top: a text 12 high starts at 12. The caption
  // box has a fixed width of 138 and does not grow with the text.
  draw_text(dl, ImVec2(rmin.x + 26, rmin.y + 18 - caption_size.y * 0.5f), 10.5f, false, kCaptionText, caption.c_str());

  // Pointer: primary click or drag moves the crosshair, secondary drag sets
  // the window, the wheel (in lines: one notch, one slice) steps this pane.
  const ImGuiIO& io = ImGui::GetIO();
  // Requiring an active item means the press must have started in this pane, so a drag from
  // elsewhere does not move the crosshair. Input is handled after drawing, so this pane shows the
  // new position in the next frame, while a pane drawn later can use it at once.
  if (active && ImGui::IsMouseDown(ImGuiMouseButton_Left) && ImGui::IsMousePosValid()) {
    apply_pane_pointer(state, axis, image, io.MousePos.x, io.MousePos.y);
  }
  // The frame of the press carries the pointer's travel to the pane, not a drag.
  if (active && ImGui::IsMouseDown(ImGuiMouseButton_Right) && !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    // The window drag is relative and passes only the travel since the previous frame, unlike the
    // crosshair, which takes the absolute pointer position.
    apply_window_drag(state, io.MouseDelta.x, io.MouseDelta.y);
  }
  // The wheel needs only hover, not a press. The call is made in each hovered frame, also when the
  // wheel has not moved and the value is 0.
  if (hovered) apply_pane_scroll(state, axis, io.MouseWheel);
  (void)n;
  ImGui::PopID();
}

// ---------------------------------------------------------------------------
// Longitudinal quadrant

namespace {

// The colour order new, enlarged, stable, regressed is repeated by hand in the row of counts
// further down, so a change here has to be made there too.
ImVec4 status_colour(LesionChangeStatus status, const MprViewColors& c) {
  switch (status) {
    case LesionChangeStatus::New: return c.danger;
    case LesionChangeStatus::Enlarged: return c.warning;
    case LesionChangeStatus::Stable: return c.primary;
    case LesionChangeStatus::Regressed: return c.success;
  }
  return c.primary;
}

// The quadrant's study pickers: the chosen path as text (invalid bytes
// replaced), nothing when cancelled.
std::optional<std::string> pick_study_file() {
  const std::vector<FileFilter> filters = {{"МРТ NIfTI/DICOM", {"nii", "gz", "dcm"}}};
  if (auto picked = pick_file("Выбор МРТ", filters)) return path_to_text(*picked);
  return std::nullopt;
}

std::optional<std::string> pick_study_folder() {
  if (auto picked = pick_folder("Выбор папки МРТ")) return path_to_text(*picked);
  return std::nullopt;
}

// Writes to the caller's string, either through the text field or by replacing it with a picked
// path. A cancelled picker leaves the typed text as it was. The id scope is needed because both
// visits use the same field and button labels.
void path_row(const char* title, const char* id, const char* hint, std::string& path, const MprViewColors& c) {
  ImGui::PushID(id);
  ImGui::AlignTextToFramePadding();
  label(title, 11.0f, false, c.text_secondary);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(155.0f);
  ImGui::InputTextWithHint("##path", hint, &path);
  ImGui::SameLine();
  // The clicks are carried out of the inner block so that the pickers run after the small button
  // font has been popped.
  bool file = false, folder = false;
  {
    TextStyle style(10.5f, false);
    file = ImGui::Button("Файл");
    ImGui::SameLine();
    folder = ImGui::Button("Папка");
  }
  if (file) {
    if (const auto picked = pick_study_file()) path = *picked;
  }
  if (folder) {
    if (const auto picked = pick_study_folder()) path = *picked;
  }
  ImGui::PopID();
}

}  // namespace

std::optional<std::string> render_longitudinal_quadrant(NativeMprState& state, const SharedVolume& volume, float height,
                                                        const MprViewColors& c) {
  // Holds at most one message for the caller. If two actions report in the same frame, the later
  // one wins.
  std::optional<std::string> message;
  // The 20 taken off is the vertical padding of 10 at top and bottom, added back for the child. A
  // height of 288 gives 268 and a child of 288 again; a height of 150 is raised to 200 and a child
  // of 220.
  const float content_height = std::max(height - 20.0f, 200.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.card);
  ImGui::PushStyleColor(ImGuiCol_Border, c.border);
  const bool open = ImGui::BeginChild("mpr_longitudinal", ImVec2(0.0f, content_height + 20.0f), true,
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The child has taken over its colours and padding by now. Popping them here, before the
  // content, keeps the border and padding from passing on to the change list inside.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (open) {
    // Header with the demonstration button at the right end.
    const char* demo = "Демо: Patient-1 → Patient-10";
    ImGui::AlignTextToFramePadding();
    label("Продольная динамика: Визит 1 → Визит 2 • NEDA-3 / DIT", 12.5f, true, c.primary);
    const float demo_width = button_width(demo, 10.5f, true);
    // Places the button against the right edge: with the content ending at 500 and a button of 180
    // it starts at 320. The lower bound keeps it from starting left of the content in a narrow
    // window.
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - demo_width, ImGui::GetCursorPosX()));
    // Both start buttons are disabled while a comparison is running, so a second one cannot be
    // started from here.
    if (filled_button(demo, 10.5f, c.primary, !state.diff_running)) {
      if (auto started = start_demo_comparison(state)) message = std::move(started);
    }

    // The Dummy is shortened by the spacing ImGui adds after it, so with a spacing of 3 it is 1
    // high and together they make 4. The same sum is used for the other vertical gaps.
    ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
    path_row("Визит 1:", "baseline", "Путь к базовому МРТ...", state.baseline_path, c);
    path_row("Визит 2:", "followup", "Путь к контрольному МРТ...", state.followup_path, c);
    // The folder button of the second path row is still the last item, so the compare button joins
    // that row.
    ImGui::SameLine();
    if (filled_button(state.diff_running ? "Расчет..." : "Сравнить", 11.0f, c.success, !state.diff_running)) {
      if (auto started = start_path_comparison(state)) message = std::move(started);
    }

    // The stored message is shown independently of the result, so both can be visible together.
    if (state.longitudinal_message) {
      ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
      // A wrap position of 0 means the right edge of the content region.
      ImGui::PushTextWrapPos(0.0f);
      label(state.longitudinal_message->c_str(), 11.0f, false, c.danger);
      ImGui::PopTextWrapPos();
    }

    if (!state.longitudinal_result) {
      ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));
      ImGui::PushTextWrapPos(0.0f);
      label("Выберите базовый (Визит 1) и контрольный (Визит 2) снимки или нажмите кнопку Демо для оценки "
            "активности по критериям McDonald 2017 (DIT / NEDA-3).",
            11.0f, false, c.text_muted);
      ImGui::PopTextWrapPos();
    } else {
      const LongitudinalDiffResult& r = *state.longitudinal_result;
      // WrapRow compares with item rectangles in screen coordinates, so the window position is
      // added to the local content edge.
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
      {
        WrapRow row(right);
        const std::string dit = dit_pill_text(r);
        const std::string neda = neda_pill_text(r);
        const std::string dv = volume_change_label(r);
        row.next(text_extent(dit.c_str(), 10.5f, true).x + 30.0f);
        // The two flags point in opposite directions: a met DIT criterion is shown in the danger
        // colour, while a true NEDA-3 flag is shown in the success colour.
        status_pill(dit.c_str(), r.dit_met ? c.danger : c.success, c.surface, c.border, c.text);
        row.next(text_extent(neda.c_str(), 10.5f, true).x + 30.0f);
        status_pill(neda.c_str(), r.neda3_mri_free ? c.success : c.danger, c.surface, c.border, c.text);
        row.next(text_extent(dv.c_str(), 11.0f, true).x);
        label(dv.c_str(), 11.0f, true, c.text);
      }
      ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));
      {
        WrapRow row(right);
        const auto counts = change_count_labels(r);
        // Both arrays are read with the index of the count labels, so the labels must keep this
        // order and number no more than four.
        const ImVec4 colours[] = {c.danger, c.warning, c.primary, c.success};
        const bool strong[] = {true, true, false, false};
        for (std::size_t i = 0; i < counts.size(); ++i) {
          row.next(text_extent(counts[i].c_str(), 11.0f, strong[i]).x);
          label(counts[i].c_str(), 11.0f, strong[i], colours[i]);
        }
        const char* overlay_label = "Оверлей динамики на срезах";
        // A checkbox is wider than its text by its square, which is as wide as the frame is high,
        // plus the gap between them, taken as 8.
        row.next(text_extent(overlay_label, 11.0f, false).x + ImGui::GetFrameHeight() + 8.0f);
        TextStyle style(11.0f, false);
        ImGui::PushStyleColor(ImGuiCol_Text, c.text);
        ImGui::Checkbox(overlay_label, &state.show_diff_overlay);
        ImGui::PopStyleColor();
      }
      ImGui::Dummy(ImVec2(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y));

      // The change list: each row is one invisible button drawn from its rect.
      if (ImGui::BeginChild("mpr_change_list", ImVec2(0.0f, 0.0f), false)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The row height is one text line plus 3 above and 3 below, matching the offset of 3 used
        // when the texts are drawn.
        const float row_height = text_extent("#", 11.0f, true).y + 6.0f;
        for (const LesionChangeItem& item : r.items) {
          // The row buttons share one name, so the item ids must differ within the list for hover
          // and click to reach the right row.
          ImGui::PushID(static_cast<int>(item.id));
          const float w = ImGui::GetContentRegionAvail().x;
          // ImGui does not accept an invisible button of zero width, so the width is kept at 1 or
          // more when no room is left.
          if (ImGui::InvisibleButton("change", ImVec2(std::max(w, 1.0f), row_height))) {
            if (auto moved = jump_to_change_item(state, item)) message = std::move(moved);
          }
          if (ImGui::IsItemHovered()) ImGui::SetTooltip("Кликните для перехода к очагу во всех 3 проекциях");
          const ImVec2 a = ImGui::GetItemRectMin();
          const ImVec2 b = ImGui::GetItemRectMax();
          dl->AddRectFilled(a, b, u32(c.surface), 4.0f);
          dl->AddRect(a, b, u32(c.border), 4.0f, 0, 1.0f);
          const ChangeRowTexts texts = change_row_texts(item);
          const ImVec4 sc = status_colour(item.status, c);
          // The texts follow one another by measured width: with an id 20 wide, the status starts
          // at 8 + 20 + 6 = 34 from the row's left edge. The half pixel and one pixel shifts bring
          // the smaller fonts level with the id.
          float x = a.x + 8.0f;
          const float y = a.y + 3.0f;
          draw_text(dl, ImVec2(x, y), 11.0f, true, sc, texts.id.c_str());
          x += text_extent(texts.id.c_str(), 11.0f, true).x + 6.0f;
          draw_text(dl, ImVec2(x, y + 0.5f), 10.5f, false, sc, texts.status.c_str());
          x += text_extent(texts.status.c_str(), 10.5f, false).x + 6.0f;
          draw_text(dl, ImVec2(x, y + 0.5f), 10.5f, false, c.text, texts.change.c_str());
          // The coordinates are measured first so that they end 8 pixels before the row's right
          // edge.
          const float coords_w = text_extent(texts.coords.c_str(), 10.0f, false).x;
          draw_text(dl, ImVec2(b.x - 8.0f - coords_w, y + 1.0f), 10.0f, false, c.text_muted, texts.coords.c_str());
          ImGui::Dummy(ImVec2(0.0f, 2.0f - ImGui::GetStyle().ItemSpacing.y));
          ImGui::PopID();
        }
      }
      // EndChild is due whatever BeginChild returned, so it sits outside the condition, as it does
      // for the quadrant itself.
      ImGui::EndChild();
    }
  }
  ImGui::EndChild();
  (void)volume;
  return message;
}

// ---------------------------------------------------------------------------
// The view

std::optional<std::string> render_native_mpr_view(NativeMprState& state, bool overlay, bool dark, ImVec4 primary,
                                                  ImVec4 danger, ImVec4 success, ImVec4 warning) {
  const SharedVolume volume = state.volume;  // kept alive for the whole frame
  if (!volume) return std::nullopt;
  // Must run before the labels and panes below, which read the cursor from the same state.
  clamp_cursor(state);
  const MprViewColors c = mpr_view_colors(dark, primary, danger, success, warning);
  std::optional<std::string> message;

  {
    // The block around the toolbar sets the lifetime of the box: its destructor paints the frame
    // and moves the cursor below it, which has to happen before the panes are laid out.
    FrameBox toolbar(ImVec2(14.0f, 10.0f), 6.0f, c.card, c.border);
    WrapRow row(toolbar.content_right());
    const char* quad = "2×2 MPR (Три проекции)";
    const char* focus = "1×1 Фокус";
    row.next(button_width(quad, 11.0f, true));
    // The choice is stored at once, so the focus pill and the axis pills below already follow it
    // in this frame.
    if (mode_pill_btn(quad, state.quad_layout, c.primary, c.surface, c.border, c.text_secondary)) state.quad_layout = true;
    row.next(button_width(focus, 11.0f, true));
    if (mode_pill_btn(focus, !state.quad_layout, c.primary, c.surface, c.border, c.text_secondary)) {
      state.quad_layout = false;
    }
    if (!state.quad_layout) {
      vertical_separator();
      const std::pair<const char*, SliceAxis> axes[] = {
          {"Axial", SliceAxis::Axial}, {"Coronal", SliceAxis::Coronal}, {"Sagittal", SliceAxis::Sagittal}};
      for (const auto& [name, axis] : axes) {
        row.next(button_width(name, 11.0f, true));
        if (mode_pill_btn(name, state.focus_axis == axis, c.primary, c.surface, c.border, c.text_secondary)) {
          state.focus_axis = axis;
        }
      }
    }
    vertical_separator();
    {
      TextStyle style(11.0f, false);
      row.next(button_width("Авто P1-P99", 11.0f, false));
      if (ImGui::Button("Авто P1-P99")) {
        // The window is computed from the volume only on a click. The three buttons overwrite the
        // same centre and width that a secondary drag in a pane adjusts.
        const MprWindow w = auto_percentile_window(*volume);
        state.window_center = w.center;
        state.window_width = w.width;
      }
      row.next(button_width("T2/FLAIR Контраст", 11.0f, false));
      if (ImGui::Button("T2/FLAIR Контраст")) {
        const MprWindow w = flair_contrast_window(*volume);
        state.window_center = w.center;
        state.window_width = w.width;
      }
      row.next(button_width("Сброс W/L", 11.0f, false));
      if (ImGui::Button("Сброс W/L")) {
        const MprWindow w = default_window(*volume);
        state.window_center = w.center;
        state.window_width = w.width;
      }
    }
    // Built after the buttons so that the label shows a newly chosen window in the same frame.
    const std::string wl = window_label(state);
    row.next(text_extent(wl.c_str(), 11.0f, true).x);
    ImGui::AlignTextToFramePadding();
    label(wl.c_str(), 11.0f, true, c.primary);
    vertical_separator();
    const std::string voxel = voxel_label(state);
    row.next(text_extent(voxel.c_str(), 11.0f, false).x);
    ImGui::AlignTextToFramePadding();
    label(voxel.c_str(), 11.0f, false, c.text);
    if (state.lesion_mask) {
      const char* jump = "К очагу";
      const float w = button_width(jump, 11.5f, true);
      ImGui::SameLine();
      const float x = toolbar.content_right() - w;
      // With the content ending at 1000 and a button of 80, the target is 920. If the row has
      // already reached 950 the button moves to a new line and still sits at 920.
      if (ImGui::GetCursorScreenPos().x > x) ImGui::NewLine();
      ImGui::SetCursorScreenPos(ImVec2(std::max(x, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
      if (filled_button(jump, 11.5f, c.danger, true)) {
        if (auto moved = state.jump_to_next_lesion(*volume)) message = std::move(moved);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Перейти к следующему срезу с очагом поражения");
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two columns share the width less one gap: 1000 with a spacing of 8 gives 496 each.
  const float column = std::max((ImGui::GetContentRegionAvail().x - spacing) * 0.5f, 1.0f);
  const ImGuiWindowFlags pane_flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  const auto pane_cell = [&](const char* id, SliceAxis axis, float h) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    if (ImGui::BeginChild(id, ImVec2(column, h), false, pane_flags)) {
      // The theme colours take on plane roles here: danger outlines lesions, success marks the
      // coronal plane and warning the axial plane.
      render_mpr_pane(state, volume, axis, h, overlay, c.border, c.danger, c.success, c.warning);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
  };
  const auto quadrant_cell = [&](float h) {
    ImGui::BeginGroup();
    ImGui::PushItemWidth(column);
    ImGui::BeginChild("mpr_quadrant_cell", ImVec2(column, h), false, pane_flags);
    // A message from the quadrant replaces one from the toolbar in the same frame; without one the
    // toolbar's message is kept.
    if (auto m = render_longitudinal_quadrant(state, volume, h, c)) message = std::move(m);
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
  };

  if (state.quad_layout) {
    constexpr float kCell = 288.0f;
    pane_cell("mpr_pane_axial", SliceAxis::Axial, kCell);
    ImGui::SameLine();
    pane_cell("mpr_pane_coronal", SliceAxis::Coronal, kCell);
    ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
    pane_cell("mpr_pane_sagittal", SliceAxis::Sagittal, kCell);
    ImGui::SameLine();
    quadrant_cell(kCell);
  } else {
    // In the focus layout the pane and the quadrant share one height derived from the space left
    // below the toolbar, whereas the grid uses fixed cells of 288.
    const float h = focus_layout_height(ImGui::GetContentRegionAvail().y);
    pane_cell("mpr_pane_focus", state.focus_axis, h);
    ImGui::SameLine();
    quadrant_cell(h);
  }
  return message;
}

}  // namespace cortexa::gui
