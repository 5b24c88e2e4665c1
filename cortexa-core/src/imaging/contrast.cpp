// Contrast audit from the selector or from the study path.

#include "cortexa/imaging/contrast.hpp"

#include <initializer_list>

#include "cortexa/common/text.hpp"

namespace cortexa {

namespace {

// Matching is by plain, case-sensitive substring, so the caller lower-cases the text first and the
// needles must be lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// An exact "native" or "contrast" selector decides without looking at the path; any other value,
// including an empty one, falls through to the path markers.
ContrastInfo audit_contrast_status(std::string_view path, std::string_view contrast_mode) {
  if (contrast_mode == "native") {
    return {"native", "Без контраста (Native)",
            "Внимание: Загружена нативная серия без контрастирования. Оценка острой фазы воспаления "
            "(критерий McDonald DIT) ограничена.",
            false};
  }
  if (contrast_mode == "contrast") {
    return {"contrast_enhanced", "Контраст: Gd+ (Активен)", std::nullopt, true};
  }
  const std::string lower = to_lower(path);
  const bool contrast_marker =
      contains_any(lower, {"+c", "contrast", "post", "gd", "gad", "ce_t1", "t1_ce", "enhancing"});
  // Native wins when both kinds of marker match: "t1_without_contrast" also contains "contrast",
  // yet must stay native. A path with no marker at all counts as native too.
  const bool native = contains_any(lower, {"native", "pre", "without_contrast", "non_contrast", "flair"}) ||
                      !contrast_marker || lower.find("t2") != std::string::npos;
  if (native) {
    return {"native", "Серия без контраста (Native / FLAIR)",
            "Внимание: Серия определена как нативная (без гадолиния). Очаговые накопления и недавняя "
            "демиелинизация требуют T1+Gd.",
            false};
  }
  // Reached only with a contrast marker and no native or "t2" one, as in "t1_gd".
  return {"contrast_enhanced", "Контраст: Gd+ (Обнаружен по метаданным)", std::nullopt, true};
}

}  // namespace cortexa
