/*
 * Turns a patient record into the 26 numbers the multiple sclerosis subclass model takes, and
 * turns that model's label and probabilities into a readable result with a JSON form. The vector
 * is built first, since the result also needs the two McDonald flags computed along with it.
 * Missing inputs are replaced by defaults or by estimates from other inputs, so the vector has no
 * gaps. Names, texts and probabilities are matched by index alone, so their order must stay the
 * same.
 */
#include "cortexa/inference/ms_subclass.hpp"

#include <cmath>

#include "cortexa/common/numbers.hpp"
#include "percent.hpp"

namespace cortexa {

namespace {

// Course name and disease-modifying-therapy note of each subclass, in the
// model's output order.
struct SubclassTexts {
  std::string_view status_text;
  std::string_view dmt_recommendation;
};

// Indexed by the label that is checked against kMsSubclassNames, so both tables need the same
// length and order.
constexpr std::array<SubclassTexts, 5> kSubclassTexts = {{
    {"Клинически изолированный синдром",
     "Раннее назначение платформенных ПИТРС (Интерферон-бета, Глатирамера ацетат) или высокоэффективных при "
     "OCB+."},
    {"Норма / отсутствие демиелинизации", "Терапия ПИТРС не показана."},
    {"Первично-прогрессирующий рассеянный склероз",
     "Окрелизумаб (таргетная терапия раннего PPMS); акцент на сохранение двигательных функций."},
    {"Ремиттирующий рассеянный склероз",
     "Высокоэффективные ПИТРС: моноклональные антитела анти-CD20 (Окрелизумаб, Офатумумаб) или ингибиторы S1P."},
    {"Вторично-прогрессирующий рассеянный склероз",
     "Оценка активности: Сипонимод при активном течении; физическая реабилитация и нейропротекция."},
}};

// Kept in [lo, hi]; a NaN gives lo.
float limit(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

}  // namespace

// The position of each value is its meaning to the model. Later elements read earlier ones, so the
// order of the assignments matters too.
MsFeatureVector build_ms_feature_vector_26(const PatientInput& in) {
  const float t2 = in.t2_lesions_count.value_or(0.0f);
  const float edss = in.edss_score.value_or(0.0f);
  const float nwbv = in.n_wbv.value_or(0.78f);
  const float gd = in.gd_enhancing_lesions.value_or(0.0f);
  const float ocb = in.oligoclonal_bands.value_or(0.0f);

  MsFeatureVector out;
  auto& v = out.values;
  v[0] = in.age.value_or(60.0f);
  v[1] = in.gender.value_or(0.0f);
  v[2] = in.onset_presentation.value_or(1.0f);
  // A given duration is raised to at least one month; an absent one counts as a year.
  v[3] = in.symptom_duration_months ? std::fmax(*in.symptom_duration_months, 1.0f) : 12.0f;
  // Relapse rate estimated from disability once there is a lesion burden.
  v[4] = in.relapse_rate_arr ? *in.relapse_rate_arr : (t2 >= 2.0f ? limit(0.25f * edss, 0.2f, 2.5f) : 0.0f);
  v[5] = edss;
  v[6] = in.fatigue_score.value_or(2.0f);
  if (in.sdmt_cognitive) {
    v[7] = *in.sdmt_cognitive;
  } else {
    // A MoCA of 24 gives 55 - 9 = 46. Without MoCA the estimate is 50.5, as for a MoCA of 27.
    const float estimate = in.moca ? 55.0f - 1.5f * std::fmax(30.0f - *in.moca, 0.0f) : 50.5f;
    v[7] = limit(estimate, 15.0f, 70.0f);
  }
  v[8] = t2;
  // Lesion locations: estimated from T2 only when none of the four is given.
  if (!in.periventricular_lesions && !in.juxtacortical_lesions && !in.infratentorial_lesions &&
      !in.spinal_cord_lesions) {
    // 20 lesions split into 9, 5, 3 and 3. Each part is rounded alone, so a single lesion gives
    // four zeros.
    v[9] = std::round(t2 * 0.45f);
    v[10] = std::round(t2 * 0.25f);
    v[11] = std::round(t2 * 0.15f);
    v[12] = std::round(t2 * 0.15f);
  } else {
    // Once one location is given, the absent ones count as zero and T2 is not used.
    v[9] = in.periventricular_lesions.value_or(0.0f);
    v[10] = in.juxtacortical_lesions.value_or(0.0f);
    v[11] = in.infratentorial_lesions.value_or(0.0f);
    v[12] = in.spinal_cord_lesions.value_or(0.0f);
  }
  v[13] = gd;
  v[14] = in.t1_black_holes ? *in.t1_black_holes : std::round(t2 * 0.15f);
  v[15] = nwbv;
  // A brain volume of 0.72 gives about 15200 - 2000 = 13200 mm³.
  v[16] = in.thalamus_vol_mm3 ? *in.thalamus_vol_mm3
                              : limit(15200.0f - 25000.0f * std::fmax(0.8f - nwbv, 0.0f), 9000.0f, 16000.0f);
  v[17] = ocb;
  v[18] = in.serum_nfl_pg_ml ? *in.serum_nfl_pg_ml : 0.6f * t2 + 8.0f * gd + 10.0f;
  v[19] = in.csf_igg_index ? *in.csf_igg_index : (ocb < 1.0f ? 0.55f : 0.85f);

  // McDonald 2017: dissemination in space needs at least two of the four
  // typical locations; dissemination in time an enhancing lesion or CSF bands.
  int locations = 0;
  // Estimated counts take part as well: 2 lesions split into 1, 1, 0 and 0, which meets the
  // criterion.
  for (int i = 9; i <= 12; ++i) locations += v[i] >= 1.0f ? 1 : 0;
  out.dis_criteria_met = locations >= 2;
  out.dit_criteria_met = gd >= 1.0f || ocb >= 1.0f;
  v[20] = out.dis_criteria_met ? 1.0f : 0.0f;
  v[21] = out.dit_criteria_met ? 1.0f : 0.0f;

  // These composites use the filled-in values, so they must follow all the estimates above. NfL
  // 24, relapse rate 0.75 and one enhancing lesion give 1.2 + 1.5 + 2.5 = 5.2.
  v[22] = v[18] / 20.0f + 2.0f * v[4] + 2.5f * v[13];
  v[23] = std::fmax((0.8f - nwbv) * 60.0f, 0.0f) + std::fmax((15200.0f - v[16]) / 1000.0f, 0.0f) + 1.2f * v[14];
  // Disability per year of illness. The added half year damps short histories: EDSS 3 after 12
  // months gives 3 / 1.5 = 2.
  v[24] = edss / (v[3] / 12.0f + 0.5f);
  // Fatigue 3.5 adds 25 and SDMT 45 adds 12.5; an SDMT of 60 or more adds nothing.
  v[25] = v[6] / 7.0f * 50.0f + std::fmax((60.0f - v[7]) / 60.0f * 50.0f, 0.0f);
  return out;
}

std::optional<MsSubclassInfo> build_ms_subclass_info(std::size_t label, std::span<const float> probabilities,
                                                     const MsFeatureVector& features) {
  // Checked before any indexing. Surplus probabilities are accepted and ignored.
  if (label >= kMsSubclassNames.size() || probabilities.size() < kMsSubclassNames.size()) return std::nullopt;
  MsSubclassInfo info;
  info.primary_subclass = std::string(kMsSubclassNames[label]);
  // Taken at the given label, which is not checked to be the most probable one.
  info.confidence_pct = detail::percent_2dp(probabilities[label]);
  info.status_text = std::string(kSubclassTexts[label].status_text);
  info.dmt_recommendation = std::string(kSubclassTexts[label].dmt_recommendation);
  info.dis_criteria_met = features.dis_criteria_met;
  info.dit_criteria_met = features.dit_criteria_met;
  for (std::size_t i = 0; i < kMsSubclassNames.size(); ++i) {
    info.probabilities[std::string(kMsSubclassNames[i])] = round_to(probabilities[i], 4);
  }
  return info;
}

Json to_json_value(const MsSubclassInfo& info) {
  Json probabilities = Json::object();
  for (const auto& [name, p] : info.probabilities) probabilities[name] = static_cast<double>(p);
  Json out = Json::object();
  out["primary_subclass"] = info.primary_subclass;
  out["confidence_pct"] = static_cast<double>(info.confidence_pct);
  out["status_text"] = info.status_text;
  out["dmt_recommendation"] = info.dmt_recommendation;
  out["dis_criteria_met"] = info.dis_criteria_met;
  out["dit_criteria_met"] = info.dit_criteria_met;
  out["probabilities"] = std::move(probabilities);
  return out;
}

}  // namespace cortexa
