#pragma once
// The clinical engine: the six model sessions and the conformal calibration,
// and the prediction pipeline that turns a PatientInput into a complete
// ClinicalResult (diagnosis, probabilities, conformal set, subclass profile,
// modality attribution, cohort cross-checks, attributions, counterfactuals).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cortexa/common/json.hpp"
#include "cortexa/common/result.hpp"
#include "cortexa/inference/clinical_result.hpp"
#include "cortexa/inference/conformal.hpp"
#include "cortexa/inference/modality.hpp"
#include "cortexa/inference/onnx_engine.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// Class names of the main model, by label: "ALS", "Alzheimers", "Control",
// "MCI", "Multiple_Sclerosis", "Parkinsons".
extern const std::array<std::string, kMainClassCount> kDiagnosisClasses;

// Defaults of a request: 95 % coverage, split conformal.
inline constexpr float kDefaultAlpha = 0.05f;
inline constexpr ConformalMethod kDefaultConformalMethod = ConformalMethod::SplitLac;

// The working copy of a request: `input` with every field that `mode` does
// not use made absent. MultimodalAll keeps all 35; MriOnly keeps age, gender
// and the MRI-derived values; ClinicalTestsOnly keeps age, gender, the
// clinical scales, history, demographic values and the voice measurements.
// Neither narrowed mode keeps the laboratory values.
PatientInput apply_diagnostic_mode(const PatientInput& input, DiagnosticMode mode);

// Category and severity texts of a diagnosis from the indices of the working
// copy; a diagnosis outside the six classes gives two empty texts.
struct DiagnosisCategory {
  std::string category;
  std::string severity;
};
DiagnosisCategory categorize_diagnosis(std::string_view diagnosis, const DerivedIndices& indices);

class ClinicalEngine {
 public:
  // Builds the engine from a models folder (relative paths allowed; a missing
  // folder behaves as an empty one): each of "classifier.onnx",
  // "ms_subclass_classifier.onnx", "oasis_mri_classifier.onnx",
  // "parkinsons_updrs_classifier.onnx", "als_proact_classifier.onnx" and
  // "mri_2d_vision.onnx" from its file when one exists there, else from the
  // embedded copy; then warm-up runs (errors ignored) and the calibration
  // "conformal_calibrator.json", else the embedded one, else none.
  // Errors: the runtime environment's text, or the first model that fails to
  // load (a corrupt file is not replaced by the embedded copy).
  [[nodiscard]] static Result<ClinicalEngine> create(const std::filesystem::path& models_dir);
  // The same from the embedded models and calibration alone: no file is
  // looked up anywhere (the programs use it when no installed models folder
  // exists, see find_installed_models_dir).
  [[nodiscard]] static Result<ClinicalEngine> create_embedded();

  const OnnxEngine& models() const { return models_; }
  // The calibration, when the engine has one (the desktop passes it to
  // predict_conformal_with_method).
  const std::optional<ConformalCalibrator>& calibrator() const { return calibrator_; }

  // Split-conformal quantile at miscoverage alpha: the calibrator's, or the
  // uncalibrated fallback curve without one.
  float conformal_quantile(float alpha) const;

  // predict_with_options with MultimodalAll, alpha 0.05 and SplitLac.
  [[nodiscard]] Result<ClinicalResult> predict(const PatientInput& input) const;
  // predict_with_options with alpha 0.05 and SplitLac.
  [[nodiscard]] Result<ClinicalResult> predict_with_mode(const PatientInput& input,
                                                         DiagnosticMode mode) const;
  // One full prediction at miscoverage `alpha` (0..1) with `method`. Only a
  // failure of the main model fails it (the runtime's message, or a label
  // outside 0..5); the optional steps leave their member absent or empty.
  // The input is not changed.
  [[nodiscard]] Result<ClinicalResult> predict_with_options(const PatientInput& input,
                                                            DiagnosticMode mode, float alpha,
                                                            ConformalMethod method) const;

  // The FHIR DiagnosticReport of a finished result: the result's and the
  // input's JSON value trees (all 35 input keys, absent as null) handed to
  // the FHIR writer with the patient identifier. Uses no model.
  [[nodiscard]] static Result<Json> export_fhir(const ClinicalResult& result, const PatientInput& input,
                                                std::string_view patient_id);

 private:
  // `models_dir` null: the embedded copies only.
  [[nodiscard]] static Result<ClinicalEngine> create_from(const std::filesystem::path* models_dir);
  ClinicalEngine(OnnxEngine models, std::optional<ConformalCalibrator> calibrator)
      : models_(std::move(models)), calibrator_(std::move(calibrator)) {}
  OnnxEngine models_;
  std::optional<ConformalCalibrator> calibrator_;
};

}  // namespace cortexa
