#pragma once
// What the 3D brain tab shows and decides, without a window: its layout, the
// view presets and materials, the automatic reconstruction rule, the OBJ
// export, and the texts of the lesion card, tooltip and inspector.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/imaging/brain3d.hpp"

namespace cortexa::gui {

// --- layout ------------------------------------------------------------------

struct BrainTabLayout {
  float side_width = 0.0f;   // min(0.32 W, 340)
  float view_width = 0.0f;   // W - side - 12, at least 300
  float view_height = 0.0f;  // H, at least 480
};
BrainTabLayout brain_tab_layout(float available_width, float available_height);

// --- camera presets and materials --------------------------------------------

struct ViewPreset {
  const char* label;
  const char* hover;
  float yaw;
  float pitch;
  float zoom;
};
extern const std::array<ViewPreset, 4> kViewPresets;

// The camera "Сброс камеры" restores (with the cut plane at 1.1).
inline constexpr float kDefaultYaw = 0.785f;
inline constexpr float kDefaultPitch = 0.38f;
inline constexpr float kDefaultZoom = 1.05f;
inline constexpr float kNoCutPlane = 1.1f;

struct MaterialPreset {
  const char* label;
  std::uint8_t material;
  float opacity;
};
extern const std::array<MaterialPreset, 4> kMaterialPresets;

// --- reconstruction ------------------------------------------------------------

// The tab asks for a reconstruction by itself only while there is no model,
// none is running, the study path is not blank, and that path is not the one
// the last request sent (so a failed study is not rebuilt in every frame).
// `last_request_path` is empty before the first request.
bool wants_automatic_build(bool has_model, bool busy, std::string_view mri_path, std::string_view last_request_path);

// --- OBJ export ----------------------------------------------------------------

// The final component of `obj_path`, or "brain_3d_model.obj" when it has none.
std::string suggested_obj_name(std::string_view obj_path);

// Copies the OBJ byte for byte to `destination` and returns the status text:
// "3D модель успешно экспортирована: {}" or "Ошибка экспорта 3D модели: {}".
// A destination that is the OBJ file itself is left alone (a truncating copy
// onto itself would destroy it) and reported as exported.
std::string export_obj_copy(const std::filesystem::path& obj_path, const std::filesystem::path& destination);

// --- model summary -------------------------------------------------------------

// The counts a response states, or the lengths of its lists.
std::size_t shown_vertex_count(const Brain3DResponse& model);
std::size_t shown_face_count(const Brain3DResponse& model);
std::size_t shown_lesion_count(const Brain3DResponse& model);
// "Вершин: {} • Полигонов: {} • Очагов: {}"
std::string model_counts_caption(const Brain3DResponse& model);
// Nine or more lesions: the dissemination-in-space callout.
bool shows_mcdonald_callout(const Brain3DResponse& model);
// "{:.1} мм³" of the total lesion volume (0 when absent).
std::string total_lesion_volume_text(const Brain3DResponse& model);

// The first lesion with `id`, or none.
const Lesion3D* find_lesion(const Brain3DResponse& model, std::optional<std::size_t> id);

// --- lesion texts ----------------------------------------------------------------

// "Объем: {:.1} мм³ ({} вокселей)" (card and tooltip)
std::string lesion_volume_line(const Lesion3D& lesion);
// "{:.2} мм³ ({} вокселей)" (inspector grid)
std::string lesion_volume_value(const Lesion3D& lesion);
// "[{:.1}, ...]" of the millimetre offset from the brain's centre (the
// bounding box of the reconstruction, not a standard space); empty list: "".
std::string centre_offset_value(const Lesion3D& lesion);
// Card line "Смещение от центра мозга, мм: [{}]", empty when there are no coordinates.
std::string centre_offset_card_line(const Lesion3D& lesion);
inline constexpr const char* kCentreOffsetInspectorLabel = "Смещение от центра мозга (мм):";
// "[{:.2}, {:.2}, {:.2}]" of the model-space centre.
std::string model_centre_value(const Lesion3D& lesion);

// A slice button of the selected-lesion card.
struct SliceChip {
  std::size_t slice = 0;  // 0-based axial index
  bool epicentre = false;
  std::string text;       // "Z={}" or "Z={} *", 1-based
  std::string hover;
};
std::vector<SliceChip> lesion_slice_chips(const Lesion3D& lesion);

// A row of the inspector's slice list: the lesion's slices, or its
// representative slice alone when none are indexed.
struct InspectorSliceRow {
  std::size_t slice = 0;
  bool epicentre = false;
  std::string text;    // "• Аксиальный срез Z = {}" or "   Аксиальный срез Z = {}"
  std::string button;  // "Просмотреть снимок" or "Открыть"
};
std::vector<InspectorSliceRow> inspector_slice_rows(const Lesion3D& lesion);
// "→ Перейти к эпицентру очага (Срез Z = {})" when there is a representative slice.
std::optional<std::string> epicentre_button_text(const Lesion3D& lesion);

// "Переход к аксиальному срезу Z = {} для детального анализа очага #{}"
std::string slice_jump_status(std::size_t slice, std::size_t lesion_id);

}  // namespace cortexa::gui
