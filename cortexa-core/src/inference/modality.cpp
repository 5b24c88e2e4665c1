// Modality attribution: one rule set per diagnostic mode.
//
//   1. Texts (one table for the module)
//   2. Values read from the input
//   3. MultimodalAll, MriOnly, ClinicalTestsOnly
//   4. JSON form

#include "cortexa/inference/modality.hpp"

#include <algorithm>
#include <cmath>

#include "cortexa/common/numbers.hpp"
#include "clinical_text.hpp"

namespace cortexa {

namespace {

// ---------------------------------------------------------------------------
// 1. Texts
// ---------------------------------------------------------------------------

namespace text {

// MultimodalAll. Placeholders: nWBV {:.2}, hippocampus cm3 {:.1}, T2 {:.0}, VBR {:.3}.
constexpr std::string_view kMultiMriSummary = "nWBV: {:.2}, Гиппокамп: {:.1} см³, T2-очагов: {:.0} шт., VBR: {:.3}";
// MMSE {:.0}, MoCA {:.0}, UPDRS {:.0}, EDSS {:.1}, ALSFRS-R {:.0}.
constexpr std::string_view kMultiTestsSummary = "MMSE: {:.0}, MoCA: {:.0}, UPDRS: {:.0}, EDSS: {:.1}, ALSFRS-R: {:.0}";
// The arrays in this namespace leave their size to the compiler and list_of deduces it again, so
// an entry can be added or dropped here with no other change.
constexpr std::string_view kMultiIndications[] = {
    "Динамический МРТ-мониторинг нейродегенерации и бремени демиелинизации каждые 6-12 месяцев",
    "Оценка прогрессирования регионарной атрофии в сопоставлении с клиническими шкалами",
};
constexpr std::string_view kMultiProtocol = "3D T1-MPRAGE + 3D FLAIR + DWI + SWI";
// Appended after the base protocol only when the contrast test in multimodal holds. The guidance
// text is chosen in the same branch, so the two agree.
constexpr std::string_view kMultiProtocolContrast = "Контрастное усиление Gd+ (контроль персистирующего воспаления)";
constexpr std::string_view kMultiContrastRecommended =
    "Рекомендовано контрастное усиление Gd+ для мониторинга активности патологии";
constexpr std::string_view kMultiContrastOnIndication =
    "Контрастное усиление по клиническим показаниям при появлении новой симптоматики";
// Chosen at 12 or more T2 lesions with an EDSS of at most 1.5. The four concordance texts exclude
// each other, and all but kConcordanceHigh mark the result as discordant.
constexpr std::string_view kConcordanceParadox =
    "Клинико-радиологический парадокс: массивная очаговая диссеминация при субклинической симптоматике (высокий "
    "функциональный резерв)";
constexpr std::string_view kConcordanceDissociation =
    "Морфологическая диссоциация: выраженная атрофия гиппокампов компенсируется когнитивным резервом";
constexpr std::string_view kConcordanceExtrapyramidal =
    "Атипичный экстрапирамидный паттерн: выраженная ригидность при интактной нигросоме-1 (SWI сохранен)";
constexpr std::string_view kConcordanceHigh =
    "Высокая клинико-радиологическая конкордантность (морфометрия и шкалы согласованы)";
// Each multimodal result gets the whole list. The condition in the second entry is wording for the
// reader and is not tested in code.
constexpr std::string_view kMultiNextSteps[] = {
    "Сформировать итоговый протокол консилиума (экспорт в PDF по ГОСТу и FHIR R4)",
    "При клинико-радиологическом парадоксе назначить контрольное обследование через 3 месяца",
    "Согласовать патогенетическую терапию (ПИТРС / ингибиторы АХЭ / леводопа) с профильным специалистом",
};

// MriOnly. Placeholders: nWBV {:.2}, hippocampus {:.1}, ventricles {:.1}, T2 {:.0}, SWI suffix.
constexpr std::string_view kMriSummary =
    "nWBV: {:.2}, Гиппокамп: {:.1} см³, Желудочки: {:.1} см³, Очаги T2: {:.0} шт.{}";
// The leading space is part of the text, because the last placeholder of kMriSummary follows "шт."
// directly.
constexpr std::string_view kMriSwiSuffix = " [SWI: утрата ласточкина хвоста]";
// Stands in for the test summary in MriOnly, whose rules read no scale score from the input.
constexpr std::string_view kMriTestsExcluded =
    "Клинические шкалы ИСКЛЮЧЕНЫ из математической модели вердикта (установлена популяционная норма)";
constexpr std::string_view kMriIndicationStructure =
    "Оценка структурных изменений паренхимы головного мозга и объема ликворных пространств";
constexpr std::string_view kMriIndicationNigrosome =
    "Визуализация признака 'ласточкина хвоста' (нигросома-1) для подтверждения болезни Паркинсона";
constexpr std::string_view kMriIndicationHippocampus =
    "Количественная морфометрия медиальных височных долей и индекс атрофии гиппокампов (HAI)";
constexpr std::string_view kMriProtocolBase[] = {
    "3D T1-MPRAGE (толщина среза ≤ 1.0 мм) — волюметрия серого/белого вещества и гиппокампов",
    "3D T2-FLAIR (сагиттальная + аксиальная реконструкция) — картирование очагов демиелинизации",
    "Диффузионно-взвешенная томография (DWI, b=1000) с картой ИКД — исключение острой ишемии",
};
constexpr std::string_view kMriProtocolContrast = "T1-SE с контрастным усилением (Gd-DTPA 0.2 мл/кг) с задержкой 5-7 мин";
constexpr std::string_view kMriProtocolSwi =
    "3D SWI / T2* высокой разрешающей способности — оценка нигросомы-1 в черной субстанции";
constexpr std::string_view kMriContrastIndicated =
    "Показано введение гадолиниевого контраста: подозрение на активную воспалительную демиелинизацию (критерий DIT)";
constexpr std::string_view kMriContrastNative =
    "Нативное сканирование без контрастного усиления (внутривенный контраст не требуется при первичной "
    "скрининговой морфометрии)";
constexpr std::string_view kMriConcordance =
    "Изолированное радиологическое заключение (без сопоставления с функциональным статусом)";
// Copied in full whatever the lesion count is. The threshold of 9 lesions exists only in this
// wording.
constexpr std::string_view kMriNextSteps[] = {
    "Провести клинико-неврологический осмотр с заполнением профильных шкал (EDSS/UPDRS/MMSE)",
    "Сопоставить МРТ-картину с жалобами пациента в комплексном мультимодальном режиме",
    "При очагах T2 ≥ 9 шт. рекомендована люмбальная пункция с определением олигоклональных полос (OCB)",
};

// ClinicalTestsOnly.
constexpr std::string_view kTestsMriNotUsed =
    "Нейровизуализация МРТ НЕ УЧИТЫВАЛАСЬ (томограмма не загружена, заменена контрольной нормой)";
// MMSE {:.0}, MoCA {:.0}, UPDRS {:.0}, EDSS {:.1}, ALSFRS-R {:.0}, fatigue {:.0}.
constexpr std::string_view kTestsSummary =
    "MMSE: {:.0}, MoCA: {:.0}, UPDRS: {:.0}, EDSS: {:.1}, ALSFRS-R: {:.0}, Усталость: {:.0}";
// Fallback for a profile that carries no contrast text of its own.
constexpr std::string_view kTestsContrastDefault = "Определяется по результатам первичной нативной серии томографии";
constexpr std::string_view kTestsConcordance =
    "Чисто клинико-анамнестический профиль (требуется инструментальная верификация на МРТ)";
constexpr std::string_view kTestsNextSteps[] = {
    "Направить пациента на МРТ головного мозга по указанному целевому протоколу",
    "Загрузить полученную DICOM-серию в рабочую станцию для проведения волюметрии",
    "Повторить расчет в режиме «Мультимодальный консилиум» для получения окончательного вердикта",
};

// The clinical profiles of ClinicalTestsOnly, first match wins.
struct ClinicalProfile {
  // Where this holds placeholders, the branch that selects the profile must fill them, with as
  // many values as there are placeholders and in the same order. Otherwise the text is copied as
  // it stands.
  std::string_view indication;  // a template for some profiles
  // There are two fixed slots. A profile that lists one step leaves the other as an empty view,
  // which is skipped when the protocol is copied out.
  std::string_view protocol[2];
  std::string_view contrast;    // empty: the default guidance
};
// The EDSS limit quoted in this text is the one tested in clinical_tests_only, so a change to
// either needs the same change in the other.
constexpr ClinicalProfile kDemyelinating = {
    "Абсолютное показание к МРТ головного и спинного мозга: клинический балл EDSS ≥ 2.0 (подозрение на РС)",
    {"МРТ головного мозга 3T: 3D FLAIR + 3D T1 + DWI",
     "МРТ шейного и грудного отделов спинного мозга: сагиттальный T2, STIR, аксиальный T2"},
    "Обязательное контрастирование (Gd+) для верификации диссеминации во времени (McDonald 2017)",
};
// Placeholders: MMSE {:.0}, MoCA {:.0}.
constexpr ClinicalProfile kCognitive = {
    "Показано МРТ головного мозга: выраженное когнитивное снижение (MMSE: {:.0}/30, MoCA: {:.0}/30)",
    {"МРТ головного мозга 1.5T/3T: 3D T1-MPRAGE с коронарной реконструкцией перпендикулярно оси гиппокампа",
     "3D T2-FLAIR для исключения сосудистой лейкоэнцефалопатии (шкала Fazekas)"},
    "Контрастирование не требуется (дифференциальная диагностика нейродегенерации и сосудистой деменции)",
};
// Placeholder: UPDRS {:.0}.
constexpr ClinicalProfile kExtrapyramidal = {
    "Показано МРТ головного мозга: экстрапирамидный двигательный дефицит (UPDRS III: {:.0})",
    {"МРТ головного мозга 3T: прицельное тонкосрезовое SWI среднего мозга (визуализация субстанции нигра)",
     "DWI / DTI трактография для дифференциации с мультисистемной атрофией и прогрессирующим надъядерным "
     "параличом"},
    "",
};
// Placeholder: ALSFRS-R {:.0}.
constexpr ClinicalProfile kMotorNeuron = {
    "Показано МРТ головного и шейного спинного мозга: синдром поражения мотонейрона (ALSFRS-R: {:.0}/48)",
    {"МРТ шейного отдела позвоночника: исключение компрессионной цервикальной спондилогенной миелопатии",
     "МРТ головного мозга: T2*/SWI двигательной коры (симптом 'гипоинтенсивной моторной полосы')"},
    "",
};
// The starting choice in clinical_tests_only, kept when no score or predicted class selects
// another profile.
constexpr ClinicalProfile kScreening = {
    "Показания к плановому скрининговому МРТ головного мозга для исключения органической патологии ЦНС",
    {"Стандартный скрининговый протокол МРТ (T1, T2, FLAIR, DWI)"},
    "",
};

}  // namespace text

// ---------------------------------------------------------------------------
// 2. Values read from the input (this module's own defaults)
// ---------------------------------------------------------------------------

struct Readings {
  // Plain values with the gaps already filled, so the mode functions need no check for absent
  // input. The price is that they cannot tell a default from a measured value.
  float t2, nwbv, edss, mmse, moca, updrs, alsfrs, fatigue;
  float hippocampus_cm3, ventricles_cm3;
  bool swi_sign, oligoclonal_sign;
  float vbr;
};

// The defaults sit on the unremarkable side of the finding counts and profile tests below: an
// absent MMSE becomes 28, which is not below 27, and an absent hippocampus volume becomes 4.2 cm³,
// which is not below 3.5. When a default or a threshold moves, check that pair again, or missing
// data will start to count as a finding.
Readings read_values(const PatientInput& in, const DerivedIndices& indices) {
  Readings r{};
  r.t2 = in.t2_lesions_count.value_or(0.0f);
  r.nwbv = in.n_wbv.value_or(0.78f);
  r.edss = in.edss_score.value_or(0.0f);
  r.mmse = in.mmse.value_or(28.0f);
  r.moca = in.moca.value_or(26.0f);
  r.updrs = in.updrs_motor.value_or(0.0f);
  r.alsfrs = in.alsfrs_r.value_or(48.0f);
  r.fatigue = in.fatigue_score.value_or(0.0f);
  // The same mL rule as the feature vector, with this module's defaults.
  float h = in.hippocampus_vol.value_or(4200.0f);
  // Small positive values are taken as mL and scaled to mm³, so 3.4 and 3400 both end as 3.4 cm³.
  // Exactly 50 is already read as mm³, and zero or negative values pass through unscaled.
  if (h > 0.0f && h < 50.0f) h *= 1000.0f;
  float v = in.ventricles_vol.value_or(25000.0f);
  // The limit is higher than for the hippocampus because ventricles hold far more: 25 becomes
  // 25000 and ends as 25.0 cm³, the same as the default.
  if (v > 0.0f && v < 500.0f) v *= 1000.0f;
  r.hippocampus_cm3 = h / 1000.0f;
  r.ventricles_cm3 = v / 1000.0f;
  // The flag arrives as an optional number. Absent counts as no sign, and so does exactly 0.5.
  r.swi_sign = in.swi_swallow_tail_loss && *in.swi_swallow_tail_loss > 0.5f;
  r.oligoclonal_sign = in.oligoclonal_bands && *in.oligoclonal_bands > 0.5f;
  // Taken ready-made from the derived indices, so unlike the values above it has no default here.
  r.vbr = indices.ventricular_brain_ratio;
  return r;
}

std::string fixed(float x, int decimals) { return format_fixed(x, decimals); }

// A NaN in x gives lo, because fmax returns its other argument when one of them is NaN.
float limit(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// Takes the array by reference so that N is deduced, and copies each view into a string the result
// owns. The iterator-range constructor is needed because a string_view does not convert to
// std::string implicitly.
template <std::size_t N>
std::vector<std::string> list_of(const std::string_view (&items)[N]) {
  return std::vector<std::string>(std::begin(items), std::end(items));
}

// ---------------------------------------------------------------------------
// 3. The three modes
// ---------------------------------------------------------------------------

void multimodal(const Readings& r, std::string_view predicted, ModalityAttribution& out) {
  // Each comparison adds 0 or 1, so this counts MRI findings from 0 to 5 with equal weight,
  // however far a value lies past its limit.
  const int mri = (r.t2 > 0.0f) + (r.nwbv < 0.76f) + (r.hippocampus_cm3 < 3.5f) + r.swi_sign + (r.vbr > 1.25f);
  // The same kind of count for the five scales. Low MMSE, MoCA and ALSFRS-R count as findings,
  // while for UPDRS and EDSS it is the high values. EDSS counts from 1.5 itself; the other limits
  // are strict.
  const int tests = (r.mmse < 27.0f) + (r.moca < 25.0f) + (r.updrs > 10.0f) + (r.edss >= 1.5f) + (r.alsfrs < 46.0f);
  const int lab = r.oligoclonal_sign ? 1 : 0;
  // At least 1, so the division below is defined when nothing was found.
  const int total = std::max(mri + tests + lab, 1);

  // The share of MRI among the findings, stretched to 15..95 and then cut to 30..70 so that
  // neither side vanishes. With 2 MRI and 2 test findings and no lab sign, 2/4 * 80 + 15 gives 55.
  // The cut at 70 sets in once MRI holds about 69% of the findings.
  const float mri_share = limit(static_cast<float>(mri) / static_cast<float>(total) * 80.0f + 15.0f, 30.0f, 70.0f);
  const float lab_share = r.oligoclonal_sign ? 15.0f : 5.0f;
  // Tests get what the other two leave, so this must come after both. In the example above that is
  // 100 - 55 - 5 = 40; with MRI findings alone it is 100 - 70 - 5 = 25.
  const float tests_share = limit(100.0f - mri_share - lab_share, 20.0f, 60.0f);
  out.mri_contribution_pct = round_to(mri_share, 1);
  out.tests_contribution_pct = round_to(tests_share, 1);
  out.lab_contribution_pct = round_to(lab_share, 1);
  out.mri_accounted = true;
  out.tests_accounted = true;
  // True only with a positive band result, although the lab share is 5 even without one.
  out.lab_accounted = r.oligoclonal_sign;

  // Values go in by position, so their order must follow the placeholders. They are already
  // formatted here, with the number of decimals that the template shows.
  out.mri_features_summary = detail::fill_template(
      text::kMultiMriSummary, {fixed(r.nwbv, 2), fixed(r.hippocampus_cm3, 1), fixed(r.t2, 0), fixed(r.vbr, 3)});
  out.tests_features_summary = detail::fill_template(
      text::kMultiTestsSummary,
      {fixed(r.mmse, 0), fixed(r.moca, 0), fixed(r.updrs, 0), fixed(r.edss, 1), fixed(r.alsfrs, 0)});
  out.mri_indications = list_of(text::kMultiIndications);

  out.recommended_protocol = {std::string(text::kMultiProtocol)};
  // The lesion limit is 3 in this mode and 2 in mri_only. The predicted class alone is enough,
  // even with no lesions.
  if (r.t2 >= 3.0f || predicted == "Multiple_Sclerosis") {
    out.recommended_protocol.emplace_back(text::kMultiProtocolContrast);
    out.contrast_guidance = std::string(text::kMultiContrastRecommended);
  } else {
    out.contrast_guidance = std::string(text::kMultiContrastOnIndication);
  }

  // Set first and cleared only in the final branch, so a new mismatch rule added to the chain is
  // discordant without further code.
  out.is_discordant = true;
  // The first match wins: 14 lesions with EDSS 1.0 report the paradox even if the hippocampus is
  // 2.5 cm³ and MMSE is 29. An absent EDSS reads as 0 and meets this test.
  if (r.t2 >= 12.0f && r.edss <= 1.5f) {
    out.clinical_concordance = std::string(text::kConcordanceParadox);
  } else if (r.hippocampus_cm3 < 2.8f && r.mmse >= 28.0f) {
    // The default MMSE of 28 satisfies the second condition, so without a score the hippocampus
    // volume alone decides.
    out.clinical_concordance = std::string(text::kConcordanceDissociation);
  } else if (!r.swi_sign && r.updrs >= 25.0f) {
    // No sign covers both a negative and an absent SWI reading.
    out.clinical_concordance = std::string(text::kConcordanceExtrapyramidal);
  } else {
    out.clinical_concordance = std::string(text::kConcordanceHigh);
    out.is_discordant = false;
  }
  out.next_steps = list_of(text::kMultiNextSteps);
}

// Writes the MRI side only. The shares and flags of tests and lab are not touched, so they keep
// the values that ModalityAttribution starts with.
void mri_only(const Readings& r, std::string_view predicted, ModalityAttribution& out) {
  out.mri_contribution_pct = 100.0f;
  out.mri_accounted = true;
  // The last argument is an empty view when the SWI sign is absent, so the final placeholder
  // leaves nothing behind.
  out.mri_features_summary = detail::fill_template(
      text::kMriSummary, {fixed(r.nwbv, 2), fixed(r.hippocampus_cm3, 1), fixed(r.ventricles_cm3, 1),
                          fixed(r.t2, 0), r.swi_sign ? text::kMriSwiSuffix : std::string_view()});
  out.tests_features_summary = std::string(text::kMriTestsExcluded);

  // Computed once because it drives both an indication and a protocol step, which must appear
  // together.
  const bool nigrosome = r.swi_sign || predicted == "Parkinsons";
  out.mri_indications = {std::string(text::kMriIndicationStructure)};
  if (nigrosome) out.mri_indications.emplace_back(text::kMriIndicationNigrosome);
  // Either a small hippocampus or one of two predicted classes is enough. The limit of 3.2 cm³ is
  // stricter than the 3.5 that counts as a finding in multimodal.
  if (r.hippocampus_cm3 < 3.2f || predicted == "MCI" || predicted == "Alzheimers") {
    out.mri_indications.emplace_back(text::kMriIndicationHippocampus);
  }

  // One flag for both the extra sequence and the guidance text, so the protocol cannot list
  // contrast while the guidance advises a native scan.
  const bool contrast = r.t2 >= 2.0f || predicted == "Multiple_Sclerosis";
  out.recommended_protocol = list_of(text::kMriProtocolBase);
  if (contrast) out.recommended_protocol.emplace_back(text::kMriProtocolContrast);
  if (nigrosome) out.recommended_protocol.emplace_back(text::kMriProtocolSwi);
  out.contrast_guidance = std::string(contrast ? text::kMriContrastIndicated : text::kMriContrastNative);
  out.clinical_concordance = std::string(text::kMriConcordance);
  out.next_steps = list_of(text::kMriNextSteps);
}

// Mirror image of mri_only: only the tests side is credited, and the MRI values in r are not read.
void clinical_tests_only(const Readings& r, std::string_view predicted, ModalityAttribution& out) {
  out.tests_contribution_pct = 100.0f;
  out.tests_accounted = true;
  out.mri_features_summary = std::string(text::kTestsMriNotUsed);
  out.tests_features_summary = detail::fill_template(
      text::kTestsSummary, {fixed(r.mmse, 0), fixed(r.moca, 0), fixed(r.updrs, 0), fixed(r.edss, 1),
                            fixed(r.alsfrs, 0), fixed(r.fatigue, 0)});

  const text::ClinicalProfile* profile = &text::kScreening;
  std::string indication;
  // The order of the branches is the priority, and scores and predicted class are tested together
  // in each. EDSS 3 with MMSE 20 therefore takes the demyelinating profile, and a predicted ALS
  // with MoCA 23 takes the cognitive one.
  if (r.edss >= 2.0f || predicted == "Multiple_Sclerosis") {
    profile = &text::kDemyelinating;
    indication = std::string(profile->indication);
  } else if (r.mmse < 26.0f || r.moca < 24.0f || predicted == "MCI" || predicted == "Alzheimers") {
    profile = &text::kCognitive;
    // Two values, MMSE before MoCA, as in the profile's text. The later branches pass a single
    // value each.
    indication = detail::fill_template(profile->indication, {fixed(r.mmse, 0), fixed(r.moca, 0)});
  } else if (r.updrs >= 15.0f || predicted == "Parkinsons") {
    profile = &text::kExtrapyramidal;
    indication = detail::fill_template(profile->indication, {fixed(r.updrs, 0)});
  } else if (r.alsfrs < 45.0f || predicted == "ALS") {
    profile = &text::kMotorNeuron;
    indication = detail::fill_template(profile->indication, {fixed(r.alsfrs, 0)});
  } else {
    // Reached with the initial screening profile, whose text has no placeholders and needs no
    // filling.
    indication = std::string(profile->indication);
  }
  out.mri_indications = {indication};
  for (std::string_view step : profile->protocol) {
    // Appends rather than assigns, so it relies on the protocol list being empty on entry, as it
    // is for the fresh result made by evaluate_modality_attribution.
    if (!step.empty()) out.recommended_protocol.emplace_back(step);
  }
  out.contrast_guidance = std::string(profile->contrast.empty() ? text::kTestsContrastDefault : profile->contrast);
  out.clinical_concordance = std::string(text::kTestsConcordance);
  out.next_steps = list_of(text::kTestsNextSteps);
}

// Starts from an explicit array so that an empty list is still written as an array.
Json string_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

// The views point to string literals, so they stay valid for the whole run. These names are also
// the "mode" value in the JSON.
std::string_view diagnostic_mode_name(DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MultimodalAll: return "MultimodalAll";
    case DiagnosticMode::MriOnly: return "MriOnly";
    case DiagnosticMode::ClinicalTestsOnly: return "ClinicalTestsOnly";
  }
  // Reached only by a value outside the enumerators, such as a cast from an unchecked integer.
  return "MultimodalAll";
}

Json to_json_value(DiagnosticMode mode) { return Json(std::string(diagnostic_mode_name(mode))); }

// The predicted class is compared by exact spelling, for instance "Multiple_Sclerosis" or "MCI".
// Any other name is not an error; it just triggers no class-based rule, and the readings decide
// alone.
ModalityAttribution evaluate_modality_attribution(const PatientInput& input, const DerivedIndices& indices,
                                                  std::string_view predicted_class, DiagnosticMode mode) {
  const Readings r = read_values(input, indices);
  ModalityAttribution out;
  out.mode = mode;
  // Each mode fills only its own fields of a fresh result. A mode outside the enumerators would
  // leave everything but the mode at its starting value.
  switch (mode) {
    case DiagnosticMode::MultimodalAll: multimodal(r, predicted_class, out); break;
    case DiagnosticMode::MriOnly: mri_only(r, predicted_class, out); break;
    case DiagnosticMode::ClinicalTestsOnly: clinical_tests_only(r, predicted_class, out); break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// 4. JSON form
// ---------------------------------------------------------------------------

Json to_json_value(const ModalityAttribution& a) {
  // The keys repeat the field names and form the contract with readers of the JSON, so renaming a
  // field should not change its key.
  Json out = Json::object();
  out["mode"] = to_json_value(a.mode);
  out["mri_accounted"] = a.mri_accounted;
  out["tests_accounted"] = a.tests_accounted;
  out["lab_accounted"] = a.lab_accounted;
  out["mri_contribution_pct"] = static_cast<double>(a.mri_contribution_pct);
  out["tests_contribution_pct"] = static_cast<double>(a.tests_contribution_pct);
  out["lab_contribution_pct"] = static_cast<double>(a.lab_contribution_pct);
  out["mri_features_summary"] = a.mri_features_summary;
  out["tests_features_summary"] = a.tests_features_summary;
  out["mri_indications"] = string_list(a.mri_indications);
  out["recommended_protocol"] = string_list(a.recommended_protocol);
  out["contrast_guidance"] = a.contrast_guidance;
  out["clinical_concordance"] = a.clinical_concordance;
  out["is_discordant"] = a.is_discordant;
  out["next_steps"] = string_list(a.next_steps);
  return out;
}

}  // namespace cortexa
