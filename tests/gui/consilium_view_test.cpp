// The consilium tab's view logic without a window: presets, modes, the
// biomarker transfer, the form's edits, the live conformal set, the
// explanation bars, the knowledge query and the texts of the conclusion.
#include "app/consilium_view.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace cortexa::gui {
namespace {

// Counts the actions the consilium starts; a prediction may be set to fail,
// as run_prediction does: its message goes to `status`.
struct FakeActions {
  int predictions = 0;
  int records = 0;
  bool prediction_fails = false;
  std::optional<std::string> save_error;
  // Filled on each prediction, failed ones included, so its length matches `predictions` and its
  // content shows which identifier the form held at that moment.
  std::vector<std::string> predicted_ids;  // patient_id at each prediction

  // The lambdas capture this object and `app` by reference, so both must outlive the returned
  // actions. The tests keep all of them as locals of one scope, or pass the result straight into
  // the call.
  ConsiliumActions bind(CortexaAppGui& app) {
    ConsiliumActions actions;
    actions.run_prediction = [this, &app] {
      // Counted before the failure branch, so a failing prediction is still seen as started; the
      // transfer test relies on this when it expects one prediction in its failing row.
      ++predictions;
      predicted_ids.push_back(app.patient_id);
      if (prediction_fails) {
        // The false return tells the caller that `status` already holds the message to keep.
        app.status = "Ошибка инференса: model exploded";
        return false;
      }
      return true;
    };
    // An empty body, not an unset member, so that a call does nothing.
    actions.inspect_mri = [] {};
    // The return type is spelled out because the two returns differ: an error value and a bare
    // `{}`, from which no type could be deduced.
    actions.record_session = [this]() -> Result<void> {
      ++records;
      if (save_error) return make_error(*save_error);
      return {};
    };
    actions.export_pdf = [] {};
    actions.export_fhir = [] {};
    return actions;
  }
};

// Gathers the form in the column order of the expected table below. Every column is a float, so
// two swapped fields would still compile; a new or moved field must change here and in the table
// together.
std::array<float, 16> form_values(const CortexaAppGui& app) {
  return {app.age, app.gender, app.mmse, app.moca, app.updrs_motor, app.edss_score, app.alsfrs_r,
          app.fatigue_score, app.symptom_duration_months, app.n_wbv, app.hippocampus_vol_cm3,
          app.ventricles_vol_cm3, app.t2_lesions_count, app.swi_swallow_tail_loss, app.motor_cortex_atrophy,
          app.oligoclonal_bands};
}

TEST(ConsiliumPresets, EachPresetWritesItsSixteenValuesAndPredicts) {
  // `index` serves both as the argument of the selection and as the class the form must hold
  // afterwards.
  struct Case {
    int index;
    std::array<float, 16> expected;
  };
  // The table as a clinician reads it, typed again rather than taken from
  // kCohortPresets.
  const Case cases[] = {
      {0, {45, 1, 30, 29, 0, 0, 48, 1, 0, 0.84f, 4.2f, 18, 0, 0, 0, 0}},
      {1, {74, 0, 18, 15, 2, 0, 48, 3, 36, 0.69f, 2.1f, 58, 2, 0, 0, 0}},
      {2, {67, 1, 25, 23, 0, 0, 48, 2, 14, 0.76f, 3.2f, 34, 1, 0, 0, 0}},
      {3, {34, 0, 29, 27, 0, 3.5f, 48, 7, 18, 0.81f, 4.0f, 24, 14, 0, 0, 1}},
      {4, {68, 1, 27, 25, 38, 0, 48, 4, 28, 0.79f, 3.9f, 28, 1, 1, 0, 0}},
      {5, {59, 1, 29, 28, 0, 1.0f, 26, 8, 12, 0.80f, 4.1f, 23, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // A fresh form for each row, so values left by the previous preset cannot satisfy the next
    // one.
    CortexaAppGui app;
    app.mri_class_index = c.index;  // the selected preset predicts again too
    FakeActions fake;
    select_cohort_preset(app, c.index, fake.bind(app));
    // The arrays compare floats exactly. That works because the presets are plain literals: 0.84f
    // in the table is the same float as 0.84f in the form, with no arithmetic between them.
    EXPECT_EQ(form_values(app), c.expected);
    EXPECT_EQ(app.mri_class_index, c.index);
    EXPECT_EQ(fake.predictions, 1);
  }
  EXPECT_EQ(kCohortPresets[4].label, "Б. Паркинсона");

  CortexaAppGui app;
  const auto before = form_values(app);
  FakeActions fake;
  // 6 and -1 are the first indices outside 0..5 on either side. They must leave the sixteen values
  // and the class as they were and start no prediction.
  select_cohort_preset(app, 6, fake.bind(app));
  select_cohort_preset(app, -1, fake.bind(app));
  EXPECT_EQ(form_values(app), before);
  // 3 is the class a new form starts with.
  EXPECT_EQ(app.mri_class_index, 3);
  EXPECT_EQ(fake.predictions, 0);
}

TEST(ConsiliumModes, OnlyADifferentModeChangesAndDescribes) {
  CortexaAppGui app;
  // A new form is already in mode 0, so choosing 0 again is no change and returns false. The
  // return value reports a change, not whether the mode exists.
  EXPECT_FALSE(select_analysis_mode(app, 0));
  EXPECT_TRUE(select_analysis_mode(app, 1));
  EXPECT_EQ(app.prediction_mode, 1);
  EXPECT_FALSE(select_analysis_mode(app, 1));
  EXPECT_EQ(analysis_mode_description(1), kAnalysisModes[1].description);
  // An index past the table falls back to the description of mode 0 instead of reading out of
  // bounds.
  EXPECT_EQ(analysis_mode_description(7), kAnalysisModes[0].description);
  EXPECT_EQ(kContrastChoices[1].value, "native");
  EXPECT_EQ(kContrastChoices[1].label, "Без контраста");
}

// Builds a successful inspection of a series without contrast. Only the volumetry varies, and
// nullopt stands for an inspection that produced no summary.
MriInspectionResponse inspection_with(std::optional<VolumetryResult> volumetry) {
  MriInspectionResponse inspection;
  inspection.success = true;
  inspection.contrast.label = "Нативная серия";
  inspection.contrast.enhanced = false;
  inspection.contrast.warning = "Контраст не обнаружен";
  inspection.volumetry = std::move(volumetry);
  return inspection;
}

TEST(ConsiliumTransfer, CopiesPresentValuesThenPredictsAndKeepsAFailedPredictionsError) {
  // Volumes are in mm³ while the form holds cm³, so the transfer divides by 1000: 25700 becomes
  // 25.7 and 3900 becomes 3.9. The fraction and the lesion count go over unscaled.
  VolumetryResult full;
  full.brain_parenchymal_fraction = 0.812f;
  full.ventricle_volume_mm3 = 25700.0f;
  full.hippocampal_volume_mm3 = 3900.0f;
  full.lesion_count = 14;
  full.lesion_volume_mm3 = 1234.5f;
  // Starts from the full summary and drops two values, to show that each absent value leaves its
  // own field alone (hippocampus 4.5, lesions 49) while the present ones are still copied.
  VolumetryResult without_count = full;
  without_count.lesion_count.reset();
  without_count.hippocampal_volume_mm3.reset();

  struct Case {
    const char* name;
    std::optional<MriInspectionResponse> inspection;
    bool prediction_fails;
    float n_wbv, ventricles, hippocampus, t2;
    std::string status;
  };
  // Must equal the text the fake writes to `status` when its prediction fails.
  const std::string kFailed = "Ошибка инференса: model exploded";
  const std::string kDone(kTransferStatus);
  // The form starts at nWBV 0.85, ventricles 30, hippocampus 4.5, 49 lesions.
  const Case cases[] = {
      {"full summary", inspection_with(full), false, 0.812f, 25.7f, 3.9f, 14.0f, kDone},
      {"count and hippocampus absent", inspection_with(without_count), false, 0.812f, 25.7f, 4.5f, 49.0f, kDone},
      {"no summary", inspection_with(std::nullopt), false, 0.85f, 30.0f, 4.5f, 49.0f, kDone},
      {"no inspection", std::nullopt, false, 0.85f, 30.0f, 4.5f, 49.0f, kDone},
      {"prediction fails", inspection_with(full), true, 0.812f, 25.7f, 3.9f, 14.0f, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CortexaAppGui app;
    app.ventricles_vol_cm3 = 30.0f;  // so that a copied 25 700 mm³ shows as 25.7
    // Each row replaces the whole inspection, and nullopt means that none was made. The prediction
    // is still expected once in that case, on the values already in the form.
    app.mri_inspection = c.inspection;
    FakeActions fake;
    fake.prediction_fails = c.prediction_fails;
    // The order of status writes matters here. If the transfer wrote its own message after a
    // failed prediction, the last row would end with kDone and the error would be lost. The copied
    // values stay in the form even then.
    run_biomarker_transfer(app, fake.bind(app));
    EXPECT_EQ(fake.predictions, 1);
    // Compared with a tolerance of a few float steps, since the conversion from mm³ may round:
    // 25700 / 1000 need not give the very float of 25.7f.
    EXPECT_FLOAT_EQ(app.n_wbv, c.n_wbv);
    EXPECT_FLOAT_EQ(app.ventricles_vol_cm3, c.ventricles);
    EXPECT_FLOAT_EQ(app.hippocampus_vol_cm3, c.hippocampus);
    EXPECT_FLOAT_EQ(app.t2_lesions_count, c.t2);
    EXPECT_EQ(app.status, c.status);
  }
}

TEST(ConsiliumTransfer, SummaryRowShowsOnlyPresentValues) {
  // Sets just the fraction and the lesion volume, so the row must leave out the count instead of
  // showing a zero.
  VolumetryResult summary;
  summary.brain_parenchymal_fraction = 0.8126f;
  summary.lesion_volume_mm3 = 1234.56f;
  const InspectionSummaryView view = inspection_summary_view(inspection_with(summary));
  EXPECT_EQ(view.status_text, "Нативная серия");
  // The series has a label but is not enhanced, so its text is shown without the good status.
  EXPECT_FALSE(view.status_ok);
  EXPECT_TRUE(view.has_summary);
  // Three decimals for the fraction, 0.8126 to 0.813; the volume below keeps one, 1234.56 to
  // 1234.6.
  EXPECT_EQ(view.n_wbv, "nWBV: 0.813");
  EXPECT_FALSE(view.lesion_count);
  EXPECT_EQ(view.lesion_volume, "Объём: 1234.6 мм³");
  EXPECT_EQ(view.warning, "Контраст не обнаружен");
  // An inspection without volumetry still gives a view, with no summary in it.
  EXPECT_FALSE(inspection_summary_view(inspection_with(std::nullopt)).has_summary);
}

TEST(ConsiliumHistory, TheButtonSaysWhetherTheSaveHappened) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    CortexaAppGui app;
    app.patient_id = "PAT-7";
    FakeActions fake;
    // Without this the fake returns success, so the two passes differ in nothing but the result of
    // the save.
    if (fails) fake.save_error = "history.json: Permission denied";
    save_session_to_history(app, fake.bind(app));
    EXPECT_EQ(fake.records, 1);
    // The failure text carries the reason from the returned error. The success text names the
    // patient, so the identifier is read from the form.
    EXPECT_EQ(app.status, fails ? "Ошибка сохранения истории: history.json: Permission denied"
                                : "Обследование пациента PAT-7 сохранено в историю");
  }
}

TEST(ProfileForm, CheckboxAndSexMapping) {
  struct Case {
    float value;
    bool ticked;
  };
  // Ticked means strictly above 0.5: 0.5 itself reads as unticked or female, 0.6 as ticked or
  // male. Both functions share this threshold.
  for (const Case c : {Case{0.0f, false}, Case{0.5f, false}, Case{0.6f, true}, Case{1.0f, true}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(marker_ticked(c.value), c.ticked);
    EXPECT_EQ(gender_is_male(c.value), c.ticked);
  }

  CortexaAppGui app;
  ProfileFormEdits edits;
  // 0.7 already reads as ticked. Writing 1 on every drawn frame would alter a stored value nobody
  // touched and would start a prediction.
  float marker = 0.7f;
  edits.set_marker(marker, true);  // drawn ticked, not toggled: the value stays
  EXPECT_EQ(marker, 0.7f);
  EXPECT_FALSE(edits.changed());
  // Now the drawn state differs from the stored one, so the value is replaced by exactly 0 and the
  // change is noted.
  edits.set_marker(marker, false);
  EXPECT_EQ(marker, 0.0f);
  EXPECT_TRUE(edits.changed());
  // 0.5 reads as unticked, so ticking it is a real change and stores 1. Just the value is checked,
  // because `edits` was already marked as changed above.
  float cleared = 0.5f;
  edits.set_marker(cleared, true);
  EXPECT_EQ(cleared, 1.0f);

  // A separate object, since the change mark of the first one is already set and would hide a
  // missing one.
  ProfileFormEdits sex;
  sex.set_gender(app, true);
  EXPECT_EQ(app.gender, 1.0f);
  EXPECT_TRUE(sex.changed());
  sex.set_gender(app, false);
  EXPECT_EQ(app.gender, 0.0f);
}

TEST(ProfileForm, SeveralChangesInOneFramePredictOnce) {
  CortexaAppGui app;
  FakeActions fake;
  const ConsiliumActions actions = fake.bind(app);

  // `note(false)` stands for a widget that was drawn but not altered. With nothing else noted,
  // `finish` returns false and starts no prediction.
  ProfileFormEdits quiet;
  quiet.note(false);
  quiet.note(false);
  EXPECT_FALSE(quiet.finish(actions));
  EXPECT_EQ(fake.predictions, 0);

  ProfileFormEdits busy;
  busy.note(true);
  // A later unchanged widget must not clear the change noted before it; the mark accumulates over
  // the frame.
  busy.note(false);
  busy.set_gender(app, true);
  busy.set_marker(app.oligoclonal_bands, false);
  // However many edits were noted, `finish` starts a single prediction, which then sees the form
  // with all of them applied.
  EXPECT_TRUE(busy.finish(actions));
  EXPECT_EQ(fake.predictions, 1);
}

// One frame of the identifier field: the draft is synced before drawing,
// the typed text lands in it while the field is active, and the field is
// deactivated by Enter, Tab or a click elsewhere.
struct IdentifierFrame {
  std::optional<std::string> typed;  // the draft after this frame's keys
  bool active;
  bool deactivated;
};

TEST(ProfileForm, TheIdentifierIsCommittedOnceWhenItsEditingEnds) {
  CortexaAppGui app;
  app.patient_id = "PAT-1";
  FakeActions fake;
  const ConsiliumActions actions = fake.bind(app);
  // Seven frames: idle, four keystrokes, the end of editing, idle again. The frame that ends
  // editing brings no new text, so the commit has to use the draft kept from the frame before.
  const std::vector<IdentifierFrame> frames = {
      {std::nullopt, false, false}, {"N", true, false},   {"NE", true, false},
      {"NEW", true, false},         {"NEW-7", true, false}, {std::nullopt, false, true},
      {std::nullopt, false, false},
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Runs before the typed text is stored, as in a real frame; the other way round it could
    // overwrite the keys just typed. In frame 5 the draft "NEW-7" survives it because the field
    // still counts as being edited since frame 4.
    sync_identifier_draft(app);
    if (frames[i].typed) app.patient_id_draft = *frames[i].typed;
    // One object per frame, so a change noted in one frame cannot cause a prediction in the next.
    ProfileFormEdits edits;
    edits.identifier_field(app, frames[i].active, frames[i].deactivated);
    edits.finish(actions);
    // Frames 0 to 4 must keep the old identifier; "N" or "NE" must not become the patient while
    // typing goes on. The commit falls in frame 5.
    if (i < 5) {
      EXPECT_EQ(app.patient_id, "PAT-1");
    }
  }
  EXPECT_EQ(app.patient_id, "NEW-7");
  // One entry shows two things: no keystroke and no later idle frame predicted, and the new
  // identifier was stored before the prediction ran, or the entry would read "PAT-1".
  EXPECT_EQ(fake.predicted_ids, std::vector<std::string>{"NEW-7"});

  // Editing that ends on the same text changes nothing.
  sync_identifier_draft(app);
  // Draft and identifier both hold "NEW-7" here, so the deactivation alone must not count as a
  // change.
  ProfileFormEdits same;
  same.identifier_field(app, false, true);
  EXPECT_FALSE(same.changed());

  // While not being edited the draft follows the identifier set elsewhere
  // (a history restore); while being edited it is left alone.
  app.patient_id = "RESTORED";
  sync_identifier_draft(app);
  EXPECT_EQ(app.patient_id_draft, "RESTORED");
  app.patient_id_editing = true;
  app.patient_id_draft = "TYPING";
  sync_identifier_draft(app);
  EXPECT_EQ(app.patient_id_draft, "TYPING");
}

// --- conclusion ----------------------------------------------------------------

ClinicalResult ms_result() {
  // The six probabilities are uneven on purpose: "Parkinsons" is absent and "Extra" is no known
  // class. Tests below rely on the first being filled with 0 and the second being dropped.
  ClinicalResult r;
  r.diagnosis = "Multiple_Sclerosis";
  r.confidence_pct = 81.25f;
  r.probabilities = {{"ALS", 0.02f}, {"Alzheimers", 0.01f}, {"Control", 0.1f},
                     {"MCI", 0.04f}, {"Multiple_Sclerosis", 0.8125f}, {"Extra", 0.5f}};
  // These four add up to 1 and have no "Control" entry, which the conformal test expects to be
  // filled with 0.
  MsSubclassInfo sub;
  sub.primary_subclass = "RRMS";
  sub.confidence_pct = 72.5f;
  sub.probabilities = {{"CIS", 0.1f}, {"PPMS", 0.05f}, {"RRMS", 0.725f}, {"SPMS", 0.125f}};
  r.ms_subclass = sub;
  return r;
}

TEST(ConclusionCard, ProbabilityRowsInClassOrderWithMissingClassesAtZero) {
  const auto rows = probability_rows(ms_result());
  // Fatal on a mismatch, because the rows are indexed up to 5 below.
  ASSERT_EQ(rows.size(), 6u);
  // The rows follow this fixed order, not the size of the probability. "Extra" has the second
  // largest value, 0.5, and still gets no row.
  const char* keys[] = {"ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].key, keys[i]);
  // 0.8125 is exact in binary, so 81.25 is a true tie at one decimal and the formatter rounds it
  // to the even digit, 81.2.
  EXPECT_EQ(rows[4].text, "81.2%");
  EXPECT_EQ(rows[5].text, "0.0%");
  EXPECT_EQ(rows[5].fraction, 0.0f);
}

TEST(ConclusionCard, DiagnosisColourModeTextsAndCohortVerdicts) {
  struct Case {
    const char* diagnosis;
    PaletteRole role;
  };
  // The names are matched exactly: lower-case "control" gets the same fallback colour as
  // "Huntington", which is not in the list.
  for (const Case c : {Case{"Control", PaletteRole::success}, Case{"MCI", PaletteRole::warning},
                       Case{"Parkinsons", PaletteRole::warning}, Case{"ALS", PaletteRole::danger},
                       Case{"Alzheimers", PaletteRole::danger}, Case{"Multiple_Sclerosis", PaletteRole::violet},
                       Case{"Huntington", PaletteRole::primary}, Case{"control", PaletteRole::primary}}) {
    SCOPED_TRACE(c.diagnosis);
    EXPECT_EQ(diagnosis_role(c.diagnosis), c.role);
  }
  EXPECT_EQ(diagnostic_mode_text(DiagnosticMode::MriOnly), "Только снимок МРТ (Нейровизуализация)");
  EXPECT_EQ(sources_header(DiagnosticMode::ClinicalTestsOnly), "Только тесты");
  EXPECT_EQ(indications_title(DiagnosticMode::MultimodalAll), "План дальнейшего обследования и МРТ-контроля");
  EXPECT_EQ(whole_percent_text(70.4f), "70%");

  // Without data the verdict stands alone, with no "(0.0%)" behind it. The next sample adds its
  // confidence, where 64.25 is again an exact tie and gives 64.2.
  CohortVerification disagreeing{"OASIS MRI", "x.onnx", "Нет данных", 0.0f, false, ""};
  EXPECT_EQ(cohort_verdict_text(disagreeing), "Нет данных");
  CohortVerification agreeing{"PPMI", "x.onnx", "Parkinsons", 64.25f, true, ""};
  EXPECT_EQ(cohort_verdict_text(agreeing), "Parkinsons (64.2%)");
  // The zone count in brackets belongs to the fulfilled wording.
  EXPECT_EQ(dis_criterion_text(true), "Диссеминация в пространстве (DIS): Выполнен (≥2 зон)");
  EXPECT_EQ(dit_criterion_text(false), "Диссеминация во времени (DIT): Не выполнен");
}

// --- conformal panel -------------------------------------------------------------

TEST(ConformalPanel, CoverageRoundsTheFloatHalfAwayFromZero) {
  struct Case {
    float alpha;
    int coverage;
    const char* slider;
  };
  // 0.05f is stored slightly above 0.05, so the coverage lies just under 95 and cutting off the
  // fraction could show 94. 0.125 is exact and gives 87.5, which must become 88. Its slider text
  // is left unchecked with nullptr, as it has more than two decimals.
  const Case cases[] = {
      {0.05f, 95, "α = 0.05 (Покрытие 95%)"}, {0.10f, 90, "α = 0.10 (Покрытие 90%)"},
      {0.125f, 88, nullptr}, {0.01f, 99, "α = 0.01 (Покрытие 99%)"},
      {0.15f, 85, "α = 0.15 (Покрытие 85%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(coverage_percent(c.alpha), c.coverage);
    if (c.slider) {
      EXPECT_EQ(alpha_slider_text(c.alpha), c.slider);
    }
  }
  EXPECT_EQ(coverage_label(0.05f), "Покрытие: 95%");

  struct Snap {
    float in, out;
  };
  // Snaps to the nearest hundredth and holds the result within 0.01 to 0.15: 0.0749 gives 0.07,
  // 0.2 gives 0.15, 0 gives 0.01. NaN needs its own handling, since its comparisons are false and
  // a plain clamp would let it through.
  for (const Snap s : {Snap{0.0749f, 0.07f}, Snap{0.1f, 0.1f}, Snap{0.2f, 0.15f}, Snap{0.0f, 0.01f},
                       Snap{std::numeric_limits<float>::quiet_NaN(), 0.01f}}) {
    SCOPED_TRACE(s.in);
    EXPECT_FLOAT_EQ(snap_alpha(s.in), s.out);
  }
}

TEST(ConformalPanel, ClassListsAndCalibratorOfEachCase) {
  // With a subclass profile: the five subclasses, uncalibrated; a missing
  // "Control" counts as 0.
  const ClinicalResult with_sub = ms_result();
  const LiveConformalInput sub = live_conformal_input(with_sub, nullptr);
  // Values are paired with classes by position, so the two lists must keep the same order and
  // length. The filled-in 0 for "Control" sits at index 1 in both.
  EXPECT_EQ(sub.classes, (std::vector<std::string>{"CIS", "Control", "PPMS", "RRMS", "SPMS"}));
  EXPECT_EQ(sub.probabilities, (std::vector<float>{0.1f, 0.0f, 0.05f, 0.725f, 0.125f}));
  EXPECT_EQ(sub.calibrator, nullptr);

  // A profile that is present but empty still selects the subclasses. It gives five zeros, not a
  // return to the six diagnoses; just an absent profile does that.
  ClinicalResult empty_sub = ms_result();
  empty_sub.ms_subclass->probabilities.clear();
  EXPECT_EQ(live_conformal_input(empty_sub, nullptr).probabilities, std::vector<float>(5, 0.0f));

  // Without one, and without an engine: the six diagnoses, uncalibrated.
  ClinicalResult no_sub = ms_result();
  no_sub.ms_subclass.reset();
  const LiveConformalInput six = live_conformal_input(no_sub, nullptr);
  EXPECT_EQ(six.classes.size(), 6u);
  // The last 0 is the missing "Parkinsons", and "Extra" does not appear.
  EXPECT_EQ(six.probabilities, (std::vector<float>{0.02f, 0.01f, 0.1f, 0.04f, 0.8125f, 0.0f}));
  EXPECT_EQ(six.calibrator, nullptr);

  // A subclass profile on another diagnosis does not switch to subclasses.
  ClinicalResult control_with_sub = ms_result();
  control_with_sub.diagnosis = "Control";
  EXPECT_EQ(live_conformal_input(control_with_sub, nullptr).classes.size(), 6u);

  // The set is the core's for those inputs, and never touches the result.
  for (int method = 0; method < 3; ++method) {
    SCOPED_TRACE(method);
    const ConformalOutput live = live_conformal_set(no_sub, nullptr, 0.10f, method);
    // `six` was built from the same result, so a difference would come from the class list, alpha
    // or the mapping of the method number.
    const ConformalOutput direct = predict_conformal_with_method(six.probabilities, six.classes, 0.10f,
                                                                 conformal_method_of(method), nullptr);
    EXPECT_EQ(live.prediction_set, direct.prediction_set);
    EXPECT_EQ(live.clinical_recommendation, direct.clinical_recommendation);
  }
  // The fixture leaves the stored conformal output empty, and it must still be so after three live
  // sets.
  EXPECT_TRUE(no_sub.conformal.prediction_set.empty());
}

TEST(ConformalPanel, TheEnginesCalibratorServesTheSixClassCase) {
  auto engine = ClinicalEngine::create_embedded();
  ASSERT_TRUE(engine) << engine.error();
  // Not each build need carry a calibration. Skipping here also keeps the next lines from
  // dereferencing an empty value.
  if (!engine.value().calibrator()) GTEST_SKIP() << "no embedded calibration";
  ClinicalResult no_sub = ms_result();
  no_sub.ms_subclass.reset();
  // Compares addresses: the input points at the engine's own calibrator, not at a copy, so the
  // engine must outlive the input.
  EXPECT_EQ(live_conformal_input(no_sub, &engine.value()).calibrator, &*engine.value().calibrator());
  // With an MS subclass profile the calibrator stays null even though the engine has one, because
  // that calibrator belongs to the six diagnoses.
  EXPECT_EQ(live_conformal_input(ms_result(), &engine.value()).calibrator, nullptr);
}

TEST(ConformalPanel, CautionForLargeOrAmbiguousSets) {
  ConformalOutput out;
  // Either condition is enough. A single unambiguous class needs no caution, a single ambiguous
  // one does, and so does a set of two that is not marked ambiguous.
  out.set_size = 1;
  EXPECT_FALSE(conformal_needs_caution(out));
  out.is_ambiguous = true;
  EXPECT_TRUE(conformal_needs_caution(out));
  out.is_ambiguous = false;
  out.set_size = 2;
  EXPECT_TRUE(conformal_needs_caution(out));
}

// --- explanations ----------------------------------------------------------------

FeatureAttribution attribution(const char* title, float impact, bool risk) {
  FeatureAttribution a;
  a.title_ru = title;
  a.impact_pct = impact;
  a.is_risk_driver = risk;
  return a;
}

TEST(Explanations, FirstFiveRowsScaledAgainstThemOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ClinicalResult r;
  // The two largest impacts come sixth and seventh. If they entered the scale, "a" would shrink
  // from the full 55 to 20 / 90 * 55, about 12.2.
  r.shap_attributions = {attribution("a", 20.0f, true), attribution("b", -10.0f, false),
                         attribution("c", 0.0f, false), attribution("d", nan, true),
                         attribution("e", 0.1f, true),  attribution("f", 80.0f, true),
                         attribution("g", -90.0f, false)};
  const auto rows = explanation_rows(r);
  ASSERT_EQ(rows.size(), 5u);
  struct Expect {
    const char* text;
    float length;
    bool bar;
    bool left;
  };
  // Scale 20 (the sixth and seventh are not shown); half width 55.
  const Expect expected[] = {{"+20.0%", 55.0f, true, false},
                             {"-10.0%", 27.5f, true, true},
                             {"+0.0%", 0.0f, false, false},
                             {"NaN%", 0.0f, false, false},
                             {"+0.1%", 0.275f, false, false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].impact_text, expected[i].text);
    EXPECT_FLOAT_EQ(rows[i].bar_length, expected[i].length);
    EXPECT_EQ(rows[i].draw_bar, expected[i].bar);
    EXPECT_EQ(rows[i].leftwards, expected[i].left);
  }
  EXPECT_TRUE(rows[0].risk);
  EXPECT_FALSE(rows[1].risk);

  // Impacts all below 1 are scaled against 1.
  ClinicalResult small;
  small.shap_attributions = {attribution("x", 0.5f, true), attribution("y", nan, true)};
  // The floor of 1 keeps a weak impact from filling the whole width: 0.5 / 1 * 55 = 27.5. It also
  // gives an empty list a scale that can be divided by.
  EXPECT_FLOAT_EQ(attribution_scale(small.shap_attributions), 1.0f);
  EXPECT_FLOAT_EQ(explanation_rows(small)[0].bar_length, 27.5f);
  EXPECT_FLOAT_EQ(attribution_scale({}), 1.0f);
}

// --- knowledge card ----------------------------------------------------------------

TEST(KnowledgeCard, QueryChoice) {
  ClinicalResult control;
  control.diagnosis = "Control";
  struct Case {
    const char* query;
    // Points at the local results, which must outlive the table.
    const ClinicalResult* result;
    KnowledgeQuery expected;
  };
  const ClinicalResult ms = ms_result();
  // The text is trimmed first, and a blank one means a lookup by diagnosis with the subclass if
  // there is one. A typed search drops the subclass, as the "UPDRS" row shows for a result that
  // has RRMS.
  const Case cases[] = {
      {"", &control, {false, "Control", std::nullopt}},
      {"   ", &control, {false, "Control", std::nullopt}},
      {"  McDonald \t", &control, {true, "McDonald", std::nullopt}},
      {"", &ms, {false, "Multiple_Sclerosis", "RRMS"}},
      {"UPDRS", &ms, {true, "UPDRS", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(knowledge_query(c.query, *c.result), c.expected);
  }
  // The reset looks at the raw text, unlike the query: three spaces search for nothing but still
  // leave something in the field to clear.
  EXPECT_TRUE(knowledge_reset_offered("   "));
  EXPECT_FALSE(knowledge_reset_offered(""));
  EXPECT_FLOAT_EQ(knowledge_field_width("", 400.0f), 400.0f);
  // Once there is text, 64 is taken off for the reset button: 400 becomes 336. 150 would leave 86,
  // so the lower limit of 120 applies.
  EXPECT_FLOAT_EQ(knowledge_field_width("x", 400.0f), 336.0f);
  EXPECT_FLOAT_EQ(knowledge_field_width("x", 150.0f), 120.0f);
}

TEST(KnowledgeCard, PassagesAreTheEnginesAndFollowTheQuery) {
  const MedRagEngine rag = MedRagEngine::load_embedded_ru();
  // One cache serves the three lookups below, so passages kept from an earlier query would show up
  // as a mismatch.
  KnowledgeCache cache;
  const ClinicalResult ms = ms_result();

  const KnowledgeQuery by_diagnosis = knowledge_query("", ms);
  const auto expected_diagnosis = rag.retrieve_for_diagnosis("Multiple_Sclerosis", "RRMS", 3);
  // Without this, two empty lists would compare equal and the checks below would prove nothing.
  ASSERT_FALSE(expected_diagnosis.empty());
  // Sizes are compared first so that the index is valid in both lists. Scores are compared
  // exactly, as both sides come from the same computation.
  auto same = [](const std::vector<RagSnippet>& a, const std::vector<RagSnippet>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].source != b[i].source || a[i].snippet != b[i].snippet || a[i].score != b[i].score) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(knowledge_snippets(rag, cache, by_diagnosis), expected_diagnosis));

  const auto expected_search = rag.search("McDonald", 3);
  // The padded text must give the same passages as the bare word, since the query is trimmed
  // before the search.
  EXPECT_TRUE(same(knowledge_snippets(rag, cache, knowledge_query(" McDonald ", ms)), expected_search));
  // Back to the diagnosis at once (what "Сброс" does).
  EXPECT_TRUE(same(knowledge_snippets(rag, cache, by_diagnosis), expected_diagnosis));

  const MedRagEngine empty;
  // A cache of its own, because the first one already holds passages for this same query.
  KnowledgeCache empty_cache;
  EXPECT_EQ(knowledge_counts_text(empty), "0 док. • 0 фрагм.");
  EXPECT_TRUE(knowledge_snippets(empty, empty_cache, by_diagnosis).empty());
  EXPECT_EQ(knowledge_counts_text(rag),
            std::to_string(rag.doc_count) + " док. • " + std::to_string(rag.chunks.size()) + " фрагм.");

  RagSnippet s;
  s.title = "Критерии McDonald";
  s.section = "DIS";
  // Two decimals in the text: 7.126 becomes 7.13.
  s.score = 7.126f;
  EXPECT_EQ(snippet_heading(s), "Критерии McDonald • DIS");
  EXPECT_EQ(snippet_score_text(s), "BM25 7.13");
}

}  // namespace
}  // namespace cortexa::gui
