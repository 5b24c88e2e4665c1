/*
 * Works out what the 3D brain tab shows, without drawing: pane sizes, presets, whether to start a
 * reconstruction, and the texts for the model and its lesions. The functions take their data as
 * arguments and keep no state between calls; only the OBJ export touches the disk. Slice numbers
 * are zero-based in the data and one-based in the texts.
 */
#include "app/brain_tab.hpp"

#include <algorithm>
#include <system_error>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

// --- layout ------------------------------------------------------------------

BrainTabLayout brain_tab_layout(float available_width, float available_height) {
  BrainTabLayout layout;
  // The side pane takes 32% of the width up to 340: a width of 1000 gives 320, leaving 1000 - 320
  // - 12 = 668 for the view.
  layout.side_width = std::min(0.32f * available_width, 340.0f);
  // The minimum wins over the space at hand: at a width of 400 the view would get 260 and is
  // raised to 300, so the panes together may be wider than the window area.
  layout.view_width = std::max(available_width - layout.side_width - 12.0f, 300.0f);
  layout.view_height = std::max(available_height, 480.0f);
  return layout;
}

// --- presets -------------------------------------------------------------------

const std::array<ViewPreset, 4> kViewPresets{{
    {"Аксиальный (сверху)", "Аксиальный вид сверху: анатомическое разделение левого и правого полушарий", 0.0f,
     1.48f, 1.15f},
    {"Сагиттальный (сбоку)", "Сагиттальный вид сбоку: височные, лобные и затылочные доли, мозжечок", -1.57f, 0.0f,
     1.15f},
    {"Корональный (спереди)", "Корональный фронтальный вид спереди", 0.0f, 0.0f, 1.15f},
    {"Изометрия 45°", "Классическая 3D изометрическая проекция 45°", kDefaultYaw, kDefaultPitch, kDefaultZoom},
}};

// The first number of each row matches the codes of cortex_material in the state, and the second
// lies within the range of cortex_opacity.
const std::array<MaterialPreset, 4> kMaterialPresets{{
    {"Анатомия", 0, 0.92f},
    {"Хирургия", 1, 0.88f},
    {"Рентген", 2, 0.45f},
    {"Монохром", 3, 0.95f},
}};

// --- reconstruction --------------------------------------------------------------

bool wants_automatic_build(bool has_model, bool busy, std::string_view mri_path, std::string_view last_request_path) {
  if (has_model || busy || trim(mri_path).empty()) return false;
  // One automatic attempt per study: if the last request for this path left no model, the answer
  // stays false, so a failing study is not queued again on each frame.
  return last_request_path != mri_path;
}

// --- export ----------------------------------------------------------------------

std::string suggested_obj_name(std::string_view obj_path) {
  // An empty path, or one ending in a separator, has no file name and takes the fixed name
  // instead.
  const std::filesystem::path name = std::filesystem::path(std::string(obj_path)).filename();
  if (name.empty()) return "brain_3d_model.obj";
  return sanitize_utf8(name.string());
}

std::string export_obj_copy(const std::filesystem::path& obj_path, const std::filesystem::path& destination) {
  const std::string shown = path_to_text(destination);
  std::error_code ec;
  // Copying a file onto itself is an error for copy_file, so choosing the source as destination is
  // reported as success with nothing written. The existence test comes first because a new
  // destination cannot be the same file.
  if (std::filesystem::exists(destination, ec) && std::filesystem::equivalent(obj_path, destination, ec)) {
    return "3D модель успешно экспортирована: " + shown;
  }
  // Drops any error left by the two probes, so that the test below speaks for the copy alone.
  ec.clear();
  std::filesystem::copy_file(obj_path, destination, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    return "Ошибка экспорта 3D модели: " + path_to_text(obj_path) + " -> " + shown + ": " + ec.message();
  }
  return "3D модель успешно экспортирована: " + shown;
}

// --- summary -----------------------------------------------------------------------

std::size_t shown_vertex_count(const Brain3DResponse& m) { return m.vertex_count.value_or(m.vertices.size()); }
// As with vertices and lesions, a reported count wins over the list size, even when it is 0; the
// list is measured only if no count was given.
std::size_t shown_face_count(const Brain3DResponse& m) { return m.face_count.value_or(m.faces.size()); }
std::size_t shown_lesion_count(const Brain3DResponse& m) { return m.lesion_count.value_or(m.lesions.size()); }

std::string model_counts_caption(const Brain3DResponse& m) {
  return "Вершин: " + std::to_string(shown_vertex_count(m)) + " • Полигонов: " + std::to_string(shown_face_count(m)) +
         " • Очагов: " + std::to_string(shown_lesion_count(m));
}

// Goes by the displayed count, so the callout agrees with the caption: 8 lesions do not show it, 9
// do.
bool shows_mcdonald_callout(const Brain3DResponse& m) { return shown_lesion_count(m) >= 9; }

std::string total_lesion_volume_text(const Brain3DResponse& m) {
  return format_fixed(m.total_lesion_volume_mm3.value_or(0.0f), 1) + " мм³";
}

// Matches by id, not by position in the list. The pointer refers into the given model, so it must
// not be kept once that model is replaced; an id that is not in the model gives null.
const Lesion3D* find_lesion(const Brain3DResponse& m, std::optional<std::size_t> id) {
  if (!id) return nullptr;
  for (const Lesion3D& lesion : m.lesions) {
    if (lesion.id == *id) return &lesion;
  }
  return nullptr;
}

// --- lesion texts ----------------------------------------------------------------------

std::string lesion_volume_line(const Lesion3D& l) {
  return "Объем: " + format_fixed(l.volume_mm3, 1) + " мм³ (" + std::to_string(l.voxel_count) + " вокселей)";
}

std::string lesion_volume_value(const Lesion3D& l) {
  return format_fixed(l.volume_mm3, 2) + " мм³ (" + std::to_string(l.voxel_count) + " вокселей)";
}

std::string centre_offset_value(const Lesion3D& l) {
  // No offset gives an empty text rather than "[]", and centre_offset_card_line makes the same
  // test so that its label never stands without a value.
  if (l.center_mm.empty()) return "";
  std::string out = "[";
  for (std::size_t i = 0; i < l.center_mm.size(); ++i) {
    if (i > 0) out += ", ";
    out += format_fixed(l.center_mm[i], 1);
  }
  return out + "]";
}

std::string centre_offset_card_line(const Lesion3D& l) {
  if (l.center_mm.empty()) return "";
  return "Смещение от центра мозга, мм: " + centre_offset_value(l);
}

std::string model_centre_value(const Lesion3D& l) {
  std::string out = "[";
  for (int k = 0; k < 3; ++k) {
    if (k > 0) out += ", ";
    out += format_fixed(l.center[k], 2);
  }
  return out + "]";
}

std::vector<SliceChip> lesion_slice_chips(const Lesion3D& l) {
  std::vector<SliceChip> chips;
  for (std::size_t s : l.slices) {
    SliceChip chip;
    chip.slice = s;
    // An empty representative_slice equals no slice number, so then no chip is marked. With 16 as
    // the epicentre, slice 16 reads "Z=17 *" and slice 17 reads "Z=18".
    chip.epicentre = l.representative_slice == s;
    const std::string z = std::to_string(s + 1);
    chip.text = chip.epicentre ? "Z=" + z + " *" : "Z=" + z;
    chip.hover = "Перейти к аксиальному срезу Z = " + z + " в 2D просмотрщике МРТ";
    chips.push_back(std::move(chip));
  }
  return chips;
}

std::vector<InspectorSliceRow> inspector_slice_rows(const Lesion3D& l) {
  std::vector<std::size_t> slices = l.slices;
  // A lesion without a slice list still gets one row, for its epicentre, if that is known.
  // lesion_slice_chips has no such fallback and returns no chips for it.
  if (slices.empty() && l.representative_slice) slices.push_back(*l.representative_slice);
  std::vector<InspectorSliceRow> rows;
  for (std::size_t s : slices) {
    InspectorSliceRow row;
    row.slice = s;
    row.epicentre = l.representative_slice == s;
    const std::string z = std::to_string(s + 1);
    row.text = row.epicentre ? "• Аксиальный срез Z = " + z : "   Аксиальный срез Z = " + z;
    row.button = row.epicentre ? "Просмотреть снимок" : "Открыть";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> epicentre_button_text(const Lesion3D& l) {
  // No value means that there is no epicentre to jump to, so there is no button text.
  if (!l.representative_slice) return std::nullopt;
  return "→ Перейти к эпицентру очага (Срез Z = " + std::to_string(*l.representative_slice + 1) + ")";
}

// Expects the zero-based slice and adds one itself, while the lesion id is printed unchanged:
// slice 16 of lesion 3 reads "Z = 17" and "#3".
std::string slice_jump_status(std::size_t slice, std::size_t lesion_id) {
  return "Переход к аксиальному срезу Z = " + std::to_string(slice + 1) + " для детального анализа очага #" +
         std::to_string(lesion_id);
}

}  // namespace cortexa::gui
