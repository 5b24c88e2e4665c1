/*
 * Runs patient JSON through evaluate_modality_attribution and compares the resulting shares, flags
 * and Russian texts exactly with tables of expected values. A table row is parsed by input_of,
 * then evaluate computes the derived indices from the same input and calls the function with a
 * predicted class name and a DiagnosticMode. The multimodal, MRI-only and tests-only modes have
 * their own tests, because their texts and selection rules differ. Fields absent from the JSON
 * count as reference values, so a row names just the findings that matter to it. The last test
 * pins the JSON form of the result.
 */
#include "cortexa/inference/modality.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cortexa/common/json.hpp"

namespace cortexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A parse failure is recorded with the offending JSON and a default PatientInput is returned, so
// the caller goes on and may report follow-up mismatches. EXPECT is used because the ASSERT macros
// return without a value and do not compile in a function that returns one.
PatientInput input_of(const std::string& json) {
  Result<PatientInput> input = patient_input_from_json(json);
  EXPECT_TRUE(input.has_value()) << json;
  return input ? *input : PatientInput{};
}

// The derived indices come from the very input that is passed on, so a row cannot pair a patient
// with the indices of another one.
ModalityAttribution evaluate(const std::string& json, std::string_view predicted, DiagnosticMode mode) {
  const PatientInput input = input_of(json);
  return evaluate_modality_attribution(input, compute_derived_indices(input), predicted, mode);
}

// Expected in multimodal mode when no discordance pattern applies. Two tests share it, so a change
// of wording is made once.
const char* const kConcordant = "Высокая клинико-радиологическая конкордантность (морфометрия и шкалы согласованы)";
// The second protocol line of multimodal mode, present just when contrast is advised.
const char* const kGdMultimodal = "Контрастное усиление Gd+ (контроль персистирующего воспаления)";

// The MRI share is computed first, from the given MRI findings m out of all findings n = m + t +
// l. The tests share is what remains of 100 after MRI and lab: 100 - 55 - 15 = 30 in the second
// row and 100 - 70 - 5 = 25 in the third. Both are limited afterwards, so the shares need not add
// up to 100: the empty input gives 30 + 60 + 5 = 95.
TEST(ModalityTest, SharesPerMode) {
  struct Case {
    const char* json;
    DiagnosticMode mode;
    // These are compared with exact equality, which works because the shares are rounded to one
    // decimal: 41.67 becomes the float 41.7f, and an unrounded result would fail.
    float mri, tests, lab;
    // In multimodal mode MRI and tests count as accounted for even when no value was given, as the
    // "{}" row shows, while lab needs a positive oligoclonal finding. The single modes leave lab
    // out even when that finding is present.
    bool mri_accounted, tests_accounted, lab_accounted;
  };
  const Case cases[] = {
      // m = t = l = 0: 15 raised to 30, 65 lowered to 60.
      {"{}", DiagnosticMode::MultimodalAll, 30, 60, 5, true, true, false},
      // m = 2 (T2, nWBV), t = 1 (EDSS), l = 1: 2/4 x 80 + 15.
      {R"({"t2_lesions_count": 5, "n_wbv": 0.7, "edss_score": 3, "oligoclonal_bands": 1})",
       DiagnosticMode::MultimodalAll, 55, 30, 15, true, true, true},
      // m = 5, n = 5: 95 lowered to 70; tests 25.
      {R"({"t2_lesions_count": 1, "n_wbv": 0.7, "hippocampus_vol": 3000, "swi_swallow_tail_loss": 1,
          "ventricles_vol": 40000})",
       DiagnosticMode::MultimodalAll, 70, 25, 5, true, true, false},
      // m = 1, t = 2: 1/3 x 80 + 15 = 41.67 -> 41.7; tests 53.3.
      {R"({"t2_lesions_count": 1, "mmse": 20, "moca": 20})", DiagnosticMode::MultimodalAll, 41.7f, 53.3f, 5, true,
       true, false},
      // An oligoclonal value of 0.5 is not a positive finding.
      {R"({"oligoclonal_bands": 0.5})", DiagnosticMode::MultimodalAll, 30, 60, 5, true, true, false},
      {R"({"oligoclonal_bands": 1})", DiagnosticMode::MriOnly, 100, 0, 0, true, false, false},
      {R"({"oligoclonal_bands": 1})", DiagnosticMode::ClinicalTestsOnly, 0, 100, 0, false, true, false},
  };
  for (const Case& c : cases) {
    // Adds the JSON of the row to a failure message, since the assertion lines are the same for
    // all rows.
    SCOPED_TRACE(c.json);
    const ModalityAttribution a = evaluate(c.json, "Control", c.mode);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.mri_contribution_pct, c.mri);
    EXPECT_EQ(a.tests_contribution_pct, c.tests);
    EXPECT_EQ(a.lab_contribution_pct, c.lab);
    EXPECT_EQ(a.mri_accounted, c.mri_accounted);
    EXPECT_EQ(a.tests_accounted, c.tests_accounted);
    EXPECT_EQ(a.lab_accounted, c.lab_accounted);
    // The number of next steps is three in each mode, whatever the findings.
    EXPECT_EQ(a.next_steps.size(), 3u);
  }
}

// With nothing given, the summaries show the reference values that stand in for missing data, so a
// reader of the text cannot tell a default MMSE of 28 from a measured one.
TEST(ModalityTest, MultimodalEmptyInput) {
  const ModalityAttribution a = evaluate("{}", "Control", DiagnosticMode::MultimodalAll);
  EXPECT_EQ(a.mri_features_summary, "nWBV: 0.78, Гиппокамп: 4.2 см³, T2-очагов: 0 шт., VBR: 0.625");
  EXPECT_EQ(a.tests_features_summary, "MMSE: 28, MoCA: 26, UPDRS: 0, EDSS: 0.0, ALSFRS-R: 48");
  EXPECT_EQ(a.clinical_concordance, kConcordant);
  EXPECT_FALSE(a.is_discordant);
  // ElementsAre compares both the order and the number of entries, so an additional indication
  // fails here too.
  EXPECT_THAT(a.mri_indications,
              ElementsAre("Динамический МРТ-мониторинг нейродегенерации и бремени демиелинизации каждые 6-12 месяцев",
                          "Оценка прогрессирования регионарной атрофии в сопоставлении с клиническими шкалами"));
  // The single entry also shows that no Gd+ line is added without a reason for contrast.
  EXPECT_THAT(a.recommended_protocol, ElementsAre("3D T1-MPRAGE + 3D FLAIR + DWI + SWI"));
  EXPECT_EQ(a.contrast_guidance, "Контрастное усиление по клиническим показаниям при появлении новой симптоматики");
  EXPECT_EQ(a.next_steps.front(), "Сформировать итоговый протокол консилиума (экспорт в PDF по ГОСТу и FHIR R4)");
}

// Contrast depends on the lesion count together with the predicted class: two T2 lesions are not
// enough for Control but are enough for Multiple_Sclerosis. Concordance is chosen separately, and
// rows on both sides of a limit fix it: with 12 lesions an EDSS of 1.5 is still the paradox and
// 1.6 is not.
TEST(ModalityTest, MultimodalContrastAndConcordance) {
  struct Case {
    const char* json;
    const char* predicted;
    // Selects which protocol and guidance checks run in the loop below.
    bool contrast;
    const char* concordance;
    bool discordant;
  };
  // Many lesions with little disability. In the rows below it appears at 12 lesions with EDSS 1.5,
  // and at 20 lesions with no EDSS given, which counts as 0.
  const char* const paradox =
      "Клинико-радиологический парадокс: массивная очаговая диссеминация при субклинической симптоматике (высокий "
      "функциональный резерв)";
  // A small hippocampus with a good cognitive score: at 2.5 cm3 an MMSE of 29 triggers it and 27
  // does not.
  const char* const dissociation =
      "Морфологическая диссоциация: выраженная атрофия гиппокампов компенсируется когнитивным резервом";
  // A high motor score without SWI tail loss. Missing SWI data counts as a preserved nigrosome
  // here, so a score of 25 alone triggers it, while a tail loss value of 0.9 explains the rigidity
  // and removes the discordance. The last row would match this pattern as well, but the paradox
  // wins.
  const char* const extrapyramidal =
      "Атипичный экстрапирамидный паттерн: выраженная ригидность при интактной нигросоме-1 (SWI сохранен)";
  const Case cases[] = {
      {R"({"t2_lesions_count": 5, "n_wbv": 0.7, "edss_score": 3, "oligoclonal_bands": 1})", "Control", true,
       kConcordant, false},
      {R"({"t2_lesions_count": 2})", "Control", false, kConcordant, false},
      {R"({"t2_lesions_count": 2})", "Multiple_Sclerosis", true, kConcordant, false},
      {R"({"t2_lesions_count": 12, "edss_score": 1.5})", "Multiple_Sclerosis", true, paradox, true},
      {R"({"t2_lesions_count": 12, "edss_score": 1.6})", "Multiple_Sclerosis", true, kConcordant, false},
      // 2.5 is read as mL: H = 2.5 cm3.
      {R"({"hippocampus_vol": 2.5, "mmse": 29})", "Alzheimers", false, dissociation, true},
      {R"({"hippocampus_vol": 2.5, "mmse": 27})", "Alzheimers", false, kConcordant, false},
      {R"({"updrs_motor": 25})", "Parkinsons", false, extrapyramidal, true},
      {R"({"updrs_motor": 25, "swi_swallow_tail_loss": 0.9})", "Parkinsons", false, kConcordant, false},
      // The paradox comes first.
      {R"({"t2_lesions_count": 20, "hippocampus_vol": 2000, "updrs_motor": 30})", "Control", true, paradox, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ModalityAttribution a = evaluate(c.json, c.predicted, DiagnosticMode::MultimodalAll);
    EXPECT_EQ(a.clinical_concordance, c.concordance);
    EXPECT_EQ(a.is_discordant, c.discordant);
    if (c.contrast) {
      // The Gd+ line must follow the base sequence, and nothing may come after it.
      EXPECT_THAT(a.recommended_protocol, ElementsAre("3D T1-MPRAGE + 3D FLAIR + DWI + SWI", kGdMultimodal));
      EXPECT_EQ(a.contrast_guidance, "Рекомендовано контрастное усиление Gd+ для мониторинга активности патологии");
    } else {
      // The size is enough here, because the text of the single base line is checked by
      // MultimodalEmptyInput.
      EXPECT_EQ(a.recommended_protocol.size(), 1u);
    }
  }
  // Given values replace the defaults in the summaries with fixed decimals: nWBV 0.7 is printed as
  // 0.70 and EDSS 3 as 3.0. VBR stays at its empty-input value of 0.625, since none of the three
  // given fields changes it.
  const ModalityAttribution a = evaluate(R"({"t2_lesions_count": 5, "n_wbv": 0.7, "edss_score": 3})", "Control",
                                         DiagnosticMode::MultimodalAll);
  EXPECT_EQ(a.mri_features_summary, "nWBV: 0.70, Гиппокамп: 4.2 см³, T2-очагов: 5 шт., VBR: 0.625");
  EXPECT_EQ(a.tests_features_summary, "MMSE: 28, MoCA: 26, UPDRS: 0, EDSS: 3.0, ALSFRS-R: 48");
}

// Indications and protocol lines are added one after another in a fixed order: structure,
// nigrosome, HAI for the indications, and contrast T1 before SWI for the protocol. Each addition
// can be triggered by a finding or by the predicted class alone. Contrast starts earlier than in
// multimodal mode: two lesions with Control already ask for it.
TEST(ModalityTest, MriOnly) {
  const std::string structure =
      "Оценка структурных изменений паренхимы головного мозга и объема ликворных пространств";
  const std::string nigrosome =
      "Визуализация признака 'ласточкина хвоста' (нигросома-1) для подтверждения болезни Паркинсона";
  const std::string hai = "Количественная морфометрия медиальных височных долей и индекс атрофии гиппокампов (HAI)";
  const std::string t1_gd = "T1-SE с контрастным усилением (Gd-DTPA 0.2 мл/кг) с задержкой 5-7 мин";
  const std::string swi = "3D SWI / T2* высокой разрешающей способности — оценка нигросомы-1 в черной субстанции";
  const std::string gd_indicated =
      "Показано введение гадолиниевого контраста: подозрение на активную воспалительную демиелинизацию (критерий DIT)";
  const std::string native =
      "Нативное сканирование без контрастного усиления (внутривенный контраст не требуется при первичной "
      "скрининговой морфометрии)";
  struct Case {
    const char* json;
    const char* predicted;
    // The complete list in its expected order. The last row triggers all three entries: the SWI
    // value gives the nigrosome line, and Alzheimers gives the HAI line.
    std::vector<std::string> indications;
    std::vector<std::string> protocol_extra;  // after the three fixed sequences
    std::string contrast;
  };
  const Case cases[] = {
      {"{}", "Control", {structure}, {}, native},
      // Parkinson's without SWI data still gets the nigrosome indication and SWI.
      {"{}", "Parkinsons", {structure, nigrosome}, {swi}, native},
      {R"({"swi_swallow_tail_loss": 1})", "Control", {structure, nigrosome}, {swi}, native},
      {R"({"hippocampus_vol": 3100})", "Control", {structure, hai}, {}, native},
      {"{}", "MCI", {structure, hai}, {}, native},
      {"{}", "Alzheimers", {structure, hai}, {}, native},
      {R"({"t2_lesions_count": 2})", "Control", {structure}, {t1_gd}, gd_indicated},
      {"{}", "Multiple_Sclerosis", {structure}, {t1_gd}, gd_indicated},
      {R"({"t2_lesions_count": 3, "swi_swallow_tail_loss": 0.8, "hippocampus_vol": 3})", "Alzheimers",
       {structure, nigrosome, hai}, {t1_gd, swi}, gd_indicated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " " + c.predicted);
    const ModalityAttribution a = evaluate(c.json, c.predicted, DiagnosticMode::MriOnly);
    EXPECT_EQ(a.mri_indications, c.indications);
    // Must stop the test on a mismatch, because the code below indexes entry 0 and builds a range
    // from begin() + 3, which is undefined for a shorter vector.
    ASSERT_EQ(a.recommended_protocol.size(), 3 + c.protocol_extra.size());
    EXPECT_EQ(a.recommended_protocol[0],
              "3D T1-MPRAGE (толщина среза ≤ 1.0 мм) — волюметрия серого/белого вещества и гиппокампов");
    // Compares the tail behind the fixed sequences as a whole, so an empty protocol_extra demands
    // that nothing was added.
    EXPECT_EQ(std::vector<std::string>(a.recommended_protocol.begin() + 3, a.recommended_protocol.end()),
              c.protocol_extra);
    EXPECT_EQ(a.contrast_guidance, c.contrast);
    // The scales are left out in this mode, so there is nothing for the images to disagree with,
    // whatever the row.
    EXPECT_FALSE(a.is_discordant);
    EXPECT_EQ(a.clinical_concordance, "Изолированное радиологическое заключение (без сопоставления с функциональным статусом)");
    EXPECT_EQ(a.tests_features_summary,
              "Клинические шкалы ИСКЛЮЧЕНЫ из математической модели вердикта (установлена популяционная норма)");
  }
  EXPECT_EQ(evaluate("{}", "Control", DiagnosticMode::MriOnly).mri_features_summary,
            "nWBV: 0.78, Гиппокамп: 4.2 см³, Желудочки: 25.0 см³, Очаги T2: 0 шт.");
  // 31.25 is exact in binary and lies halfway between two one-decimal values; it is printed as
  // 31.2, not 31.3. The value is read as cm3, like the small hippocampus volumes above. The SWI
  // remark is appended just when tail loss is found, as the previous check without it shows.
  EXPECT_EQ(evaluate(R"({"swi_swallow_tail_loss": 1, "ventricles_vol": 31.25, "t2_lesions_count": 7})", "Control",
                     DiagnosticMode::MriOnly)
                .mri_features_summary,
            "nWBV: 0.78, Гиппокамп: 4.2 см³, Желудочки: 31.2 см³, Очаги T2: 7 шт. [SWI: утрата ласточкина хвоста]");
  // This advice is present with zero lesions too: the condition is part of the fixed text and is
  // left to the reader.
  EXPECT_EQ(evaluate("{}", "Control", DiagnosticMode::MriOnly).next_steps.back(),
            "При очагах T2 ≥ 9 шт. рекомендована люмбальная пункция с определением олигоклональных полос (OCB)");
}

// One clinical profile is chosen per patient, and it sets indication, protocol and contrast
// together. A predicted class can select a profile without any abnormal score: Multiple_Sclerosis
// with empty input gets the EDSS wording although EDSS is 0, and ALS prints the normal 48/48.
TEST(ModalityTest, ClinicalTestsOnlyProfiles) {
  // Shared by the motor, motor neuron and screening profiles; the demyelinating and cognitive ones
  // have contrast texts of their own.
  const std::string default_contrast = "Определяется по результатам первичной нативной серии томографии";
  struct Case {
    const char* json;
    const char* predicted;
    std::string indication;
    std::string first_protocol;
    std::string contrast;
  };
  const Case cases[] = {
      // Demyelinating comes first.
      {R"({"edss_score": 2.5, "mmse": 20})", "Control",
       "Абсолютное показание к МРТ головного и спинного мозга: клинический балл EDSS ≥ 2.0 (подозрение на РС)",
       "МРТ головного мозга 3T: 3D FLAIR + 3D T1 + DWI",
       "Обязательное контрастирование (Gd+) для верификации диссеминации во времени (McDonald 2017)"},
      {"{}", "Multiple_Sclerosis",
       "Абсолютное показание к МРТ головного и спинного мозга: клинический балл EDSS ≥ 2.0 (подозрение на РС)",
       "МРТ головного мозга 3T: 3D FLAIR + 3D T1 + DWI",
       "Обязательное контрастирование (Gd+) для верификации диссеминации во времени (McDonald 2017)"},
      // The default MoCA of 26 is filled in.
      {R"({"edss_score": 1, "mmse": 20})", "Control",
       "Показано МРТ головного мозга: выраженное когнитивное снижение (MMSE: 20/30, MoCA: 26/30)",
       "МРТ головного мозга 1.5T/3T: 3D T1-MPRAGE с коронарной реконструкцией перпендикулярно оси гиппокампа",
       "Контрастирование не требуется (дифференциальная диагностика нейродегенерации и сосудистой деменции)"},
      {R"({"moca": 23})", "Control",
       "Показано МРТ головного мозга: выраженное когнитивное снижение (MMSE: 28/30, MoCA: 23/30)",
       "МРТ головного мозга 1.5T/3T: 3D T1-MPRAGE с коронарной реконструкцией перпендикулярно оси гиппокампа",
       "Контрастирование не требуется (дифференциальная диагностика нейродегенерации и сосудистой деменции)"},
      {R"({"updrs_motor": 20})", "Control",
       "Показано МРТ головного мозга: экстрапирамидный двигательный дефицит (UPDRS III: 20)",
       "МРТ головного мозга 3T: прицельное тонкосрезовое SWI среднего мозга (визуализация субстанции нигра)",
       default_contrast},
      {R"({"alsfrs_r": 40})", "Control",
       "Показано МРТ головного и шейного спинного мозга: синдром поражения мотонейрона (ALSFRS-R: 40/48)",
       "МРТ шейного отдела позвоночника: исключение компрессионной цервикальной спондилогенной миелопатии",
       default_contrast},
      {"{}", "ALS",
       "Показано МРТ головного и шейного спинного мозга: синдром поражения мотонейрона (ALSFRS-R: 48/48)",
       "МРТ шейного отдела позвоночника: исключение компрессионной цервикальной спондилогенной миелопатии",
       default_contrast},
      {"{}", "Control",
       "Показания к плановому скрининговому МРТ головного мозга для исключения органической патологии ЦНС",
       "Стандартный скрининговый протокол МРТ (T1, T2, FLAIR, DWI)", default_contrast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " " + c.predicted);
    const ModalityAttribution a = evaluate(c.json, c.predicted, DiagnosticMode::ClinicalTestsOnly);
    // A single element is required, so a patient who fits two profiles, such as EDSS 2.5 with MMSE
    // 20, must not collect both indications.
    EXPECT_THAT(a.mri_indications, ElementsAre(c.indication));
    // front() on an empty vector is undefined, so an empty protocol has to end the test here.
    ASSERT_FALSE(a.recommended_protocol.empty());
    EXPECT_EQ(a.recommended_protocol.front(), c.first_protocol);
    EXPECT_EQ(a.contrast_guidance, c.contrast);
    EXPECT_EQ(a.clinical_concordance,
              "Чисто клинико-анамнестический профиль (требуется инструментальная верификация на МРТ)");
    EXPECT_FALSE(a.is_discordant);
  }
  const ModalityAttribution screening = evaluate("{}", "Control", DiagnosticMode::ClinicalTestsOnly);
  EXPECT_EQ(screening.recommended_protocol.size(), 1u);
  EXPECT_EQ(screening.mri_features_summary,
            "Нейровизуализация МРТ НЕ УЧИТЫВАЛАСЬ (томограмма не загружена, заменена контрольной нормой)");
  // This mode appends the fatigue score, which the multimodal summary leaves out.
  EXPECT_EQ(screening.tests_features_summary,
            "MMSE: 28, MoCA: 26, UPDRS: 0, EDSS: 0.0, ALSFRS-R: 48, Усталость: 0");
  EXPECT_EQ(screening.next_steps.back(),
            "Повторить расчет в режиме «Мультимодальный консилиум» для получения окончательного вердикта");
  // The table compares just the first protocol line; this shows that the motor profile has a
  // second one, while screening has one.
  EXPECT_EQ(evaluate(R"({"updrs_motor": 20})", "Control", DiagnosticMode::ClinicalTestsOnly).recommended_protocol.size(),
            2u);
}

// The key list is in alphabetical order and is compared with its order, so a new field has to be
// inserted at its sorted place.
TEST(ModalityTest, JsonForm) {
  const ModalityAttribution a = evaluate("{}", "Control", DiagnosticMode::MriOnly);
  const Json tree = to_json_value(a);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAreArray({"clinical_concordance", "contrast_guidance", "is_discordant", "lab_accounted",
                                      "lab_contribution_pct", "mode", "mri_accounted", "mri_contribution_pct",
                                      "mri_features_summary", "mri_indications", "next_steps", "recommended_protocol",
                                      "tests_accounted", "tests_contribution_pct", "tests_features_summary"}));
  EXPECT_EQ(tree["mode"], "MriOnly");
  // The share stays a floating-point number in the text: a whole value is written as 100.0, not
  // 100.
  EXPECT_EQ(write_json(tree["mri_contribution_pct"]).value(), "100.0");
  EXPECT_EQ(tree["recommended_protocol"].size(), 3u);
  // With the MriOnly check above, the text names of the three modes are fixed; a renamed
  // enumerator would otherwise change the output unnoticed.
  EXPECT_EQ(write_json(to_json_value(DiagnosticMode::ClinicalTestsOnly)).value(), "\"ClinicalTestsOnly\"");
  EXPECT_EQ(write_json(to_json_value(DiagnosticMode::MultimodalAll)).value(), "\"MultimodalAll\"");
}

}  // namespace
}  // namespace cortexa
