// The single-slice viewer's layout rules and texts.

#include "app/mri_viewer_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

std::array<float, 2> fit_slice_image(float column_width, std::size_t texture_width, std::size_t texture_height) {
  const float aspect = static_cast<float>(texture_width) / static_cast<float>(std::max<std::size_t>(texture_height, 1));
  // A texture width of 0 gives aspect 0, and the division by aspect below would then produce an
  // infinite height; the column width by 450 is returned instead.
  if (!(aspect > 0.0f)) return {column_width, 450.0f};
  // With a 512x512 texture the aspect is 1: an 800-point column is height-limited to 450x450,
  // while a 300-point column gives 300x300.
  if (column_width / aspect > 450.0f) return {aspect * 450.0f, 450.0f};
  return {column_width, column_width / aspect};
}

std::vector<SliceBoxShape> slice_box_shapes(const std::vector<RoiBox>& boxes, const MprRect& image,
                                            std::size_t texture_width, std::size_t texture_height) {
  // Points per texture pixel. The floor of 1 keeps a zero-sized texture from dividing by zero.
  const float scale_x = image.width / static_cast<float>(std::max<std::size_t>(texture_width, 1));
  const float scale_y = image.height / static_cast<float>(std::max<std::size_t>(texture_height, 1));
  std::vector<SliceBoxShape> shapes;
  shapes.reserve(boxes.size());
  for (std::size_t n = 0; n < boxes.size(); ++n) {
    const RoiBox& b = boxes[n];
    SliceBoxShape s;
    // The minimum size extends a small box to the right and down, since its top-left corner stays
    // on the lesion box: 4 pixels at scale 2 would be 8 points and become 14.
    s.box = {image.x + b.left * scale_x, image.y + b.top * scale_y, std::max(b.width * scale_x, 14.0f),
             std::max(b.height * scale_y, 14.0f)};
    s.fill = {s.box.x - 1.5f, s.box.y - 1.5f, s.box.width + 3.0f, s.box.height + 3.0f};
    // Near the top edge the tag slides down over the box instead of leaving the image: with
    // image.y = 100 and box.y = 105 it sits at 100, not 91.
    s.tag = {s.box.x, std::max(s.box.y - 14.0f, image.y), 22.0f, 14.0f};
    s.label = std::string("#").append(std::to_string(n + 1));
    shapes.push_back(std::move(s));
  }
  return shapes;
}

std::string lesion_badge_text(std::size_t slice_index, std::size_t box_count) {
  return " Очагов на срезе Z=" + std::to_string(slice_index + 1) + ": " + std::to_string(box_count) + " ";
}

std::optional<std::size_t> wheel_slice_step(std::size_t slice_index, std::size_t slice_count, float wheel_delta) {
  // Written as a negated comparison so that a NaN delta also counts as no movement.
  if (!(std::fabs(wheel_delta) > 2.0f)) return std::nullopt;
  if (wheel_delta > 0.0f) {
    // Adding to the index rather than subtracting from the count keeps an empty volume from
    // wrapping around.
    if (slice_index + 1 < slice_count) return slice_index + 1;
    return std::nullopt;
  }
  if (slice_index > 0) return slice_index - 1;
  return std::nullopt;
}

std::size_t strip_slice_at(float u, std::size_t slice_count) {
  // Without this exit slice_count - 1 would wrap to a huge value.
  if (slice_count == 0) return 0;
  // std::clamp passes NaN through, and rounding NaN to an integer has no defined result, so it is
  // mapped to the first slice beforehand.
  const float t = std::isnan(u) ? 0.0f : std::clamp(u, 0.0f, 1.0f);
  // Halves round up: u = 0.5 on 10 slices gives 4.5 and so slice 5.
  return static_cast<std::size_t>(std::lround(static_cast<double>(t) * static_cast<double>(slice_count - 1)));
}

StripCell strip_cell_kind(std::size_t slice, std::size_t slice_index, const std::vector<std::size_t>& lesion_slices) {
  // The current slice wins even when it also holds lesions.
  if (slice == slice_index) return StripCell::Current;
  if (std::find(lesion_slices.begin(), lesion_slices.end(), slice) != lesion_slices.end()) return StripCell::Lesion;
  return StripCell::Plain;
}

std::string slice_slider_text(std::size_t slice_index, std::size_t slice_count) {
  return "Срез Z: " + std::to_string(slice_index + 1) + " / " + std::to_string(slice_count);
}

std::size_t slice_slider_max(std::size_t slice_count) { return slice_count > 0 ? slice_count - 1 : 0; }

std::optional<std::size_t> next_listed_lesion_slice(const std::vector<std::size_t>& lesion_slices,
                                                    std::size_t slice_index) {
  if (lesion_slices.empty()) return std::nullopt;
  // Takes the first larger entry in list order, which is the nearest one only if the list ascends.
  // For {3, 7, 12}, slice 7 leads to 12 and slice 12 wraps to 3.
  for (std::size_t s : lesion_slices)
    if (s > slice_index) return s;
  return lesion_slices.front();
}

bool is_volume_file_path(std::string_view path) {
  const std::string lower = to_lower(path);
  const auto ends = [&](std::string_view suffix) {
    // The size test must come first, because the subtraction would wrap for a path shorter than
    // the suffix.
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".nii") || ends(".nii.gz") || ends(".dcm");
}

std::vector<LesionLoadRow> lesion_load_ranking(const std::map<std::string, std::size_t>& box_counts) {
  std::vector<std::pair<std::string, std::size_t>> entries(box_counts.begin(), box_counts.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (entries.size() > 5) entries.resize(5);
  std::vector<LesionLoadRow> rows;
  for (const auto& [label, count] : entries) {
    // The map's labels are 0-based slice indices; the viewer counts from 1.
    std::string shown = label;
    // At most 18 digits keeps the value below 10^18, so std::stoull cannot throw out of range and
    // adding 1 cannot overflow.
    const bool decimal = !label.empty() && label.size() <= 18 &&
                         std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (decimal) shown = std::to_string(std::stoull(label) + 1);
    // The bar is full from 12 boxes upwards; 3 boxes fill a quarter of it.
    rows.push_back({"Срез Z=" + shown, std::min(static_cast<float>(count) / 12.0f, 1.0f),
                    std::to_string(count) + " шт."});
  }
  return rows;
}

std::string slice_lesion_count_text(std::size_t slice_index, std::optional<std::size_t> roi_count) {
  return "• Очагов на срезе Z=" + std::to_string(slice_index + 1) + ": " + std::to_string(roi_count.value_or(0));
}

FocusCardTexts focus_card_texts(std::size_t lesion_id, const std::vector<Lesion3D>* lesions) {
  FocusCardTexts texts;
  texts.title = "Фокус на очаге #" + std::to_string(lesion_id);
  if (lesions == nullptr) return texts;
  // Matches the lesion's own id, not its position in the list. A null list or an unknown id leaves
  // the card with its title alone.
  const auto it = std::find_if(lesions->begin(), lesions->end(), [&](const Lesion3D& l) { return l.id == lesion_id; });
  if (it == lesions->end()) return texts;
  texts.detail = "• " + it->location + " • " + format_fixed(it->volume_mm3, 1) + " мм³";
  if (!it->lesion_class.empty()) texts.category = "(" + it->lesion_class + ")";
  return texts;
}

}  // namespace cortexa::gui
