/*
 * Inline builders return fixed sample values by value, so a caller may alter its copy without
 * touching another's. full_result builds its attribution and counterfactual lists through the two
 * small helpers above it, while full_input and volumetry stand alone. Nothing is computed or
 * shared between them: the T2 lesion count is 14 in both the attributions and the patient input,
 * but 12 in the volumetry. A change to one builder therefore has to be carried to the others by
 * hand where they should agree.
 */
#pragma once
// Clinical results for the PDF report tests and benchmark: a full result
// (conformal set, MS profile, explanations, counterfactuals) that fills two
// pages, with the patient values and study volumetry that go with it.

#include <string>
#include <utility>

#include "cortexa/imaging/volumetry.hpp"
#include "cortexa/inference/clinical_result.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa::test {

// Each row gets the same feature key "f", so rows differ only in title, patient value and SHAP
// value.
inline FeatureAttribution attribution(const char* title, float value, float shap) {
  FeatureAttribution a;
  a.feature = "f";
  a.title_ru = title;
  a.patient_value = value;
  a.shap_value = shap;
  return a;
}

// The summary is taken by value and moved, so both plain literals and strings joined at run time
// can be passed.
inline CounterfactualSuggestion counterfactual(const char* target, std::string summary) {
  CounterfactualSuggestion s;
  s.target_class = target;
  s.summary_ru = std::move(summary);
  return s;
}

inline ClinicalResult full_result() {
  ClinicalResult r;
  r.diagnosis = "Multiple_Sclerosis";
  r.confidence_pct = 87.46f;
  r.category = "Демиелинизирующее заболевание ЦНС";
  r.severity = "Умеренная (EDSS 3.5)";
  r.execution_time_ms = 12.3456;
  r.diagnostic_mode = DiagnosticMode::MultimodalAll;
  r.conformal_method = ConformalMethod::Mondrian;
  r.derived_indices.ventricular_brain_ratio = 0.5625f;
  r.conformal.coverage_guarantee = "90%";
  // Goes with the "90%" above, as 1 - 0.1 = 0.9. Both are separate literals, so change them
  // together.
  r.conformal.alpha = 0.1f;
  r.conformal.prediction_set = {"Multiple_Sclerosis", "Control"};
  // Set by hand to match the two classes in the prediction set; it does not follow if the set
  // changes.
  r.conformal.is_ambiguous = true;
  r.conformal.clinical_recommendation =
      "Множество содержит два класса: рекомендуется повторная МРТ с контрастом через 3 месяца. Пациент Иван "
      "Петров, звонить 8 (912) 345-67-89, ещё раз оценить EDSS.";
  MsSubclassInfo ms;
  ms.primary_subclass = "RRMS";
  ms.confidence_pct = 71.25f;
  ms.status_text = "Ремиттирующий";
  ms.dmt_recommendation = "Препараты первой линии ПИТРС; контроль МРТ каждые 6 месяцев.";
  ms.dis_criteria_met = true;
  ms.dit_criteria_met = false;
  r.ms_subclass = ms;
  // Rows are not sorted by strength: the seventh has the largest value, 0.9, and the fourth the
  // smallest, 0.0001. Two are negative.
  r.shap_attributions = {
      attribution("Очаги T2", 14, 0.125f),         attribution("MMSE", 29, -0.04f),
      attribution("Олигоклональные полосы", 1, 0.08f), attribution("Возраст", 34, 0.0001f),
      attribution("EDSS", 3.5f, -0.02f),           attribution("Нейрофиламенты", 25, 0.01f),
      attribution("Седьмой признак", 1, 0.9f),
  };
  r.counterfactuals = {
      counterfactual("Control", "Очаги T2 14 → 2, олигоклональные полосы 1 → 0"),
      counterfactual("MCI", "MMSE 29 → 24; " + std::string(40, 'x') +
                                " длинное описание изменений признаков, которое не помещается в одну строку "
                                "отчёта и должно переноситься по ширине текста"),
      counterfactual("ALS", "ALSFRS-R 48 → 30"),
      counterfactual("Parkinsons", "четвёртый не печатается"),
  };
  return r;
}

inline PatientInput full_input() {
  // Fields not assigned here keep whatever PatientInput gives them by default.
  PatientInput in;
  in.age = 45.5f;
  in.gender = 1;
  in.mmse = 29;
  in.moca = 27;
  in.updrs_motor = 2;
  in.edss_score = 3.5f;
  in.alsfrs_r = 48;
  in.n_wbv = 0.812f;
  in.hippocampus_vol = 4000;
  in.ventricles_vol = 22500;
  in.t2_lesions_count = 14;
  return in;
}

inline VolumetryResult volumetry() {
  VolumetryResult v;
  v.available = true;
  // 0.8125 is 13/16, which a float holds exactly.
  v.brain_parenchymal_fraction = 0.8125f;
  v.lesion_count = 12;
  v.lesion_volume_mm3 = 1534.5f;
  return v;
}

}  // namespace cortexa::test
