// Contrast audit: manual modes and path-based detection.

#include "cortexa/imaging/contrast.hpp"

#include <gtest/gtest.h>

namespace cortexa {
namespace {

// Runs audit_contrast_status over a table of path and mode pairs and checks the resulting mode,
// label, flag and warning. The modes "native" and "contrast" override whatever the path says; the
// other modes tried here leave the decision to markers in the path.
TEST(ContrastAudit, ModesAndPathMarkers) {
  const char* kManualNativeLabel = "Без контраста (Native)";
  const char* kManualNativeWarning =
      "Внимание: Загружена нативная серия без контрастирования. Оценка острой фазы воспаления (критерий McDonald "
      "DIT) ограничена.";
  const char* kAutoNativeLabel = "Серия без контраста (Native / FLAIR)";
  const char* kAutoNativeWarning =
      "Внимание: Серия определена как нативная (без гадолиния). Очаговые накопления и недавняя демиелинизация "
      "требуют T1+Gd.";
  // Manual and detected results carry different labels and warnings, so the label also shows which
  // route was taken.
  struct Case {
    const char* path;
    const char* mode;
    const char* expected_mode;
    const char* label;
    const char* warning;  // nullptr: none
  };
  // A native marker beats a contrast marker: "t1_ce_t2" holds both and comes out native, as does
  // "GD_FLAIR". A path with no marker, such as "scan.nii", is native as well. Markers match in
  // either letter case and inside longer words.
  const Case cases[] = {
      {"/any/t1_ce.nii", "native", "native", kManualNativeLabel, kManualNativeWarning},
      {"/any/flair.nii", "contrast", "contrast_enhanced", "Контраст: Gd+ (Активен)", nullptr},
      // Letter case matters for the manual modes: "Native" detects from the path.
      {"/study/T1_CE.nii", "Native", "contrast_enhanced", "Контраст: Gd+ (Обнаружен по метаданным)", nullptr},
      {"/study/scan.nii", "auto", "native", kAutoNativeLabel, kAutoNativeWarning},
      {"/study/t1_ce_t2.nii", "auto", "native", kAutoNativeLabel, kAutoNativeWarning},
      {"/study/contrast_non_contrast.nii", "auto", "native", kAutoNativeLabel, kAutoNativeWarning},
      {"/study/GD_FLAIR.nii", "auto", "native", kAutoNativeLabel, kAutoNativeWarning},
      {"/study/post_gad.nii", "", "contrast_enhanced", "Контраст: Gd+ (Обнаружен по метаданным)", nullptr},
      {"/study/t1+c.nii", "auto", "contrast_enhanced", "Контраст: Gd+ (Обнаружен по метаданным)", nullptr},
      {"/study/enhancing_prep.nii", "auto", "native", kAutoNativeLabel, kAutoNativeWarning},  // "pre" in "prep"
      {"/ИССЛЕДОВАНИЕ/Т1/POST.nii", "auto", "contrast_enhanced", "Контраст: Gd+ (Обнаружен по метаданным)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ContrastInfo info = audit_contrast_status(c.path, c.mode);
    EXPECT_EQ(info.mode, c.expected_mode);
    EXPECT_EQ(info.label, c.label);
    EXPECT_EQ(info.enhanced, info.mode == "contrast_enhanced");
    if (c.warning) {
      // Wrapping the expected text in an optional string compares contents, and fails cleanly when
      // no warning was set.
      EXPECT_EQ(info.warning, std::optional<std::string>(c.warning));
    } else {
      EXPECT_FALSE(info.warning.has_value());
    }
  }
}

}  // namespace
}  // namespace cortexa
