// Time to write one two-page clinical report: layout, font compression,
// page streams, assembly and the file write.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "cortexa/common/assets.hpp"
#include "cortexa/documents/pdf_canvas.hpp"
#include "cortexa/documents/pdf_report.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

FeatureAttribution attribution(const char* title, float value, float shap) {
  FeatureAttribution a;
  a.title_ru = title;
  a.patient_value = value;
  a.shap_value = shap;
  return a;
}

// A full result: MS profile, six attributions and three counterfactuals,
// which push the explanations onto a second page.
ClinicalResult two_page_result() {
  ClinicalResult r;
  r.diagnosis = "Multiple_Sclerosis";
  r.confidence_pct = 87.46f;
  r.category = "Демиелинизирующее заболевание ЦНС";
  r.severity = "Умеренная (EDSS 3.5)";
  r.execution_time_ms = 12.35;
  r.derived_indices.ventricular_brain_ratio = 0.5625f;
  r.conformal.coverage_guarantee = "90%";
  r.conformal.alpha = 0.1f;
  r.conformal.prediction_set = {"Multiple_Sclerosis", "Control"};
  r.conformal.is_ambiguous = true;
  r.conformal.clinical_recommendation =
      "Множество содержит два класса: рекомендуется повторная МРТ с контрастом через 3 месяца и оценка EDSS.";
  MsSubclassInfo ms;
  ms.primary_subclass = "RRMS";
  ms.confidence_pct = 71.25f;
  ms.status_text = "Ремиттирующий";
  ms.dmt_recommendation = "Препараты первой линии ПИТРС; контроль МРТ каждые 6 месяцев.";
  r.ms_subclass = ms;
  r.shap_attributions = {attribution("Очаги T2", 14, 0.125f),   attribution("MMSE", 29, -0.04f),
                         attribution("Олигоклональные полосы", 1, 0.08f), attribution("Возраст", 34, 0.0001f),
                         attribution("EDSS", 3.5f, -0.02f),     attribution("Нейрофиламенты", 25, 0.01f)};
  for (const char* target : {"Control", "MCI", "ALS"}) {
    CounterfactualSuggestion s;
    s.target_class = target;
    s.summary_ru = "Очаги T2 14 → 2, олигоклональные полосы 1 → 0";
    r.counterfactuals.push_back(s);
  }
  return r;
}

// font_bytes empty: the process's report font (the first system candidate
// found, else the embedded one); otherwise those bytes.
void run_report(benchmark::State& state, std::span<const std::uint8_t> font_bytes) {
  const ClinicalResult result = two_page_result();
  PatientInput input;
  input.age = 45;
  input.mmse = 29;
  input.edss_score = 3.5f;
  VolumetryResult volumetry;
  volumetry.available = true;
  volumetry.brain_parenchymal_fraction = 0.81f;
  volumetry.lesion_count = 12;
  volumetry.lesion_volume_mm3 = 1534.5f;
  test::TempDir dir;
  const std::filesystem::path out = dir / "report.pdf";
  (void)load_cyrillic_font_bytes();  // the process-wide font read is not part of one report
  for (auto _ : state) {
    Result<std::string> written =
        font_bytes.empty()
            ? generate_clinical_pdf_native(result, input, volumetry, "PAT-2024-MS-01", out)
            : generate_clinical_pdf_with_font(font_bytes, result, input, volumetry, "PAT-2024-MS-01", out);
    if (!written) state.SkipWithError(written.error().c_str());
    benchmark::DoNotOptimize(written);
  }
}
void BM_TwoPageClinicalReport(benchmark::State& state) { run_report(state, {}); }
BENCHMARK(BM_TwoPageClinicalReport)->Unit(benchmark::kMillisecond);

void BM_TwoPageClinicalReportEmbeddedFont(benchmark::State& state) {
  run_report(state, find_asset(kEmbeddedFontAsset).value_or(std::span<const std::uint8_t>()));
}
BENCHMARK(BM_TwoPageClinicalReportEmbeddedFont)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa
