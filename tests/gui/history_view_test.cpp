// The history tab's logic without a window: filter, counts and colours, card
// texts, the mode of a stored text, a record back into the form, and the
// list actions with their saves and status texts.
#include "app/history_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cortexa/documents/default_history.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

// Builds a record with only the fields these tests read; the rest keep their defaults, so a record
// has no brain fraction, stored mode or study path unless a test sets one.
PatientHistoryRecord record(std::string patient_id, std::string pathology, std::string verdict = "") {
  PatientHistoryRecord r;
  // The id is built before patient_id is moved from on the next line; after that move the
  // parameter's text could no longer be relied on.
  r.id = "AUDIT-" + patient_id;
  r.patient_id = std::move(patient_id);
  r.timestamp = "2024-01-01 10:00";
  r.pathology = std::move(pathology);
  r.verdict_text = std::move(verdict);
  return r;
}

// Checks that the filter returns indices into the full history, in the history's order, and not
// copies of the records. An empty or blank query selects every record.
TEST(HistoryView, FilterTrimsLowerCasesAndSearchesThreeFields) {
  // The last two records separate the three searched fields. Record 2 is coded "Control" but has
  // AD in its patient id, so "pat-2024-ad" must find it through the id; record 3 contains "ms"
  // only in its verdict.
  const std::vector<PatientHistoryRecord> history = {
      record("PAT-2024-MS-01", "MS", "Ремиттирующий рассеянный склероз"),
      record("PAT-2024-AD-02", "AD", "Болезнь Альцгеймера"),
      record("PAT-2024-AD-09", "Control", "Норма"),
      record("X-1", "PD", "ms-подобная картина"),
  };
  struct Case {
    std::string_view query;
    std::vector<std::size_t> shown;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3}},
      {"   ", {0, 1, 2, 3}},
      {"  pat-2024  ", {0, 1, 2}},
      {"  pat-2024-ad  ", {1, 2}},
      {"ms", {0, 3}},          // patient id, then verdict
      {"control", {2}},        // pathology
      {"ремиттирующий", {0}},  // verdict, Cyrillic
      {"РЕМИТТИРУЮЩИЙ", {0}},  // Cyrillic upper case folds too
      {"альцгеймера", {1}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(filter_history(history, c.query), c.shown);
  }
}

// Codes are compared with case. Of the nine records, "ms", "MCI", "Unknown" and "Control" enter
// only the total, so the four counters add up to 5 and not to 9.
TEST(HistoryView, CountsAndColoursUseExactCodes) {
  const std::vector<PatientHistoryRecord> history = {
      record("a", "MS"), record("b", "ms"), record("c", "AD"), record("d", "PD"),
      record("e", "ALS"), record("f", "MCI"), record("g", "Unknown"), record("h", "Control"), record("i", "MS"),
  };
  const HistoryCounts counts = count_history(history);
  EXPECT_EQ(counts.total, 9u);
  EXPECT_EQ(counts.ms, 2u);
  EXPECT_EQ(counts.ad, 1u);
  EXPECT_EQ(counts.pd, 1u);
  EXPECT_EQ(counts.als, 1u);

  // A code without a colour of its own gets the primary role. That covers the empty string and
  // lower-case "ms", which must not turn violet.
  const std::pair<std::string_view, PaletteRole> colours[] = {
      {"MS", PaletteRole::violet},     {"AD", PaletteRole::danger},       {"ALS", PaletteRole::danger},
      {"PD", PaletteRole::warning},    {"Control", PaletteRole::success}, {"ms", PaletteRole::primary},
      {"MCI", PaletteRole::primary},   {"Unknown", PaletteRole::primary}, {"", PaletteRole::primary},
  };
  for (const auto& [code, role] : colours) {
    SCOPED_TRACE(code);
    EXPECT_EQ(pathology_color(code), role);
  }
}

// The four counters add up to the total, 3 + 2 + 1 + 1 = 7, so each built-in record carries one of
// the exact codes. The fixture below relies on the size of 7.
TEST(HistoryView, DefaultHistoryCounts) {
  const HistoryCounts counts = count_history(default_clinical_history());
  EXPECT_EQ(counts.total, 7u);
  EXPECT_EQ(counts.ms, 3u);
  EXPECT_EQ(counts.ad, 2u);
  EXPECT_EQ(counts.pd, 1u);
  EXPECT_EQ(counts.als, 1u);
}

// The arguments are the archive's size and the number of records left by the filter. With both at
// 0 the empty archive wins over "no matches".
TEST(HistoryView, ListKind) {
  EXPECT_EQ(history_list_kind(0, 0), HistoryListKind::empty_archive);
  EXPECT_EQ(history_list_kind(5, 0), HistoryListKind::no_matches);
  EXPECT_EQ(history_list_kind(5, 2), HistoryListKind::cards);
}

TEST(HistoryView, CardTexts) {
  PatientHistoryRecord r = record("p", "MS");
  r.confidence_level = 94.45f;
  // The scores are positional: MMSE, MoCA, UPDRS, EDSS, ALSFRS-R, fatigue, months of symptoms. The
  // line prints the first five in another order, EDSS first, and rounds all but EDSS to whole
  // numbers: 27.4 gives 27 and 2.6 gives 3.
  r.clinical_scores = {29.0f, 27.4f, 2.6f, 3.5f, 48.0f, 7.0f, 18.0f};
  r.brain_parenchymal_fraction = 0.815f;
  // The exact binary values print: 94.45f and 0.815f lie just below the half.
  EXPECT_EQ(confidence_badge_text(r.confidence_level), "94.4%");
  EXPECT_EQ(confidence_badge_text(94.46f), "94.5%");
  EXPECT_EQ(history_scores_line(r), "Шкалы: EDSS 3.5 | MMSE 29 | MoCA 27 | UPDRS 3 | ALSFRS-R 48 | nWBV: 0.81");
  // A missing fraction prints as "--", so it can't be mistaken for a measured value of 0.
  r.brain_parenchymal_fraction.reset();
  EXPECT_EQ(history_scores_line(r), "Шкалы: EDSS 3.5 | MMSE 29 | MoCA 27 | UPDRS 3 | ALSFRS-R 48 | nWBV: --");
}

// Mode 0 is the fallback for a text that no rule recognises, the empty one included. Latin
// keywords match in either case, as "Clinical TESTS" shows, while the Cyrillic ones depend on
// case.
TEST(HistoryView, ModeFromStoredText) {
  const std::pair<std::string_view, int> cases[] = {
      {"Комплексный консилиум (МРТ + Тесты)", 0},
      {"Только снимок МРТ (Нейровизуализация)", 1},
      {"Только клинические шкалы (Опросники)", 2},
      {"Мультимодальный", 0},
      {"МРТ + Тесты", 0},
      {"MRI only", 1},
      {"Clinical TESTS", 2},
      {"Тесты", 0},  // capital Т, no Latin "test": no rule
      {"мрт", 0},    // "МРТ" is matched case-sensitively
      {"", 0},
  };
  for (const auto& [text, mode] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(prediction_mode_from_text(text), mode);
  }
}

// Loads one record twice into the same form. The first pass has no study path, mode or brain
// fraction and shows what the form keeps; the second fills them in and shows that they then
// replace the form's values.
TEST(HistoryView, LoadIntoForm) {
  CortexaAppGui app;
  app.mri_path = "data/archive/Patient-1";
  // Mode 2 is chosen because an empty mode text maps to 0. Were the missing mode passed through
  // prediction_mode_from_text, the form would fall back to 0 and the check below would fail.
  app.prediction_mode = 2;
  PatientHistoryRecord r = record("PAT-7", "AD");
  r.age = 71.0f;
  r.gender = 1.0f;
  r.clinical_scores = {18, 15, 2, 0.5f, 47, 3, 36};
  r.hippocampus_vol = 2.1f;  // cm³, copied unchanged
  r.ventricles_vol = 58.0f;
  r.t2_lesions_count = 2.0f;
  r.swi_swallow_tail_loss = 1.0f;
  r.motor_cortex_atrophy = 1.0f;
  r.oligoclonal_bands = 0.0f;
  r.mri_path = "   ";  // blank: the current study stays
  load_record_into_form(app, r);
  EXPECT_EQ(app.patient_id, "PAT-7");
  EXPECT_FLOAT_EQ(app.age, 71.0f);
  EXPECT_FLOAT_EQ(app.gender, 1.0f);
  EXPECT_FLOAT_EQ(app.mmse, 18.0f);
  EXPECT_FLOAT_EQ(app.moca, 15.0f);
  EXPECT_FLOAT_EQ(app.updrs_motor, 2.0f);
  EXPECT_FLOAT_EQ(app.edss_score, 0.5f);
  EXPECT_FLOAT_EQ(app.alsfrs_r, 47.0f);
  EXPECT_FLOAT_EQ(app.fatigue_score, 3.0f);
  EXPECT_FLOAT_EQ(app.symptom_duration_months, 36.0f);
  EXPECT_FLOAT_EQ(app.n_wbv, 0.8f);  // no nWBV stored
  EXPECT_FLOAT_EQ(app.hippocampus_vol_cm3, 2.1f);
  EXPECT_FLOAT_EQ(app.ventricles_vol_cm3, 58.0f);
  EXPECT_FLOAT_EQ(app.t2_lesions_count, 2.0f);
  EXPECT_FLOAT_EQ(app.swi_swallow_tail_loss, 1.0f);
  EXPECT_FLOAT_EQ(app.motor_cortex_atrophy, 1.0f);
  EXPECT_FLOAT_EQ(app.oligoclonal_bands, 0.0f);
  EXPECT_EQ(app.mri_path, "data/archive/Patient-1");
  EXPECT_EQ(app.prediction_mode, 2);  // no stored mode

  // Trimming only decides whether the path counts as blank. A path with content goes into the form
  // with its spaces.
  r.mri_path = " other/study ";
  r.brain_parenchymal_fraction = 0.7f;
  r.diagnostic_mode = "Только снимок МРТ (Нейровизуализация)";
  load_record_into_form(app, r);
  EXPECT_EQ(app.mri_path, " other/study ");  // as stored
  EXPECT_FLOAT_EQ(app.n_wbv, 0.7f);
  EXPECT_EQ(app.prediction_mode, 1);
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory. The member
// order matters: file is initialised from dir and must be declared after it.
class HistoryActions : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path file = dir / "patient_history.json";
  CortexaAppGui app;

  // Fills the history in memory only. No file exists until an action saves, which lets the tests
  // use its absence as proof that nothing was written.
  void SetUp() override { app.history = default_clinical_history(); }
  // Reads the archive back from disk, so the checks see what was saved and not what the app holds
  // in memory.
  std::vector<PatientHistoryRecord> stored() const {
    return load_history_from_file(file);
  }
  // A path whose parent is a file: every save there fails.
  std::filesystem::path blocked() const {
    test::write_file(dir / "plain", "x");
    return dir / "plain" / "patient_history.json";
  }
};

TEST_F(HistoryActions, DeleteRemovesOneRecordAndSaves) {
  const auto before = app.history;
  EXPECT_TRUE(delete_history_record(app, 2, file));
  ASSERT_EQ(app.history.size(), 6u);
  EXPECT_EQ(app.status, "Запись успешно удалена из архива");
  // Records before the deleted index 2 keep their place and the later ones move down by one: new
  // index 2 must hold old index 3.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(app.history[i].id, before[i < 2 ? i : i + 1].id);
  EXPECT_EQ(stored().size(), 6u);
}

TEST_F(HistoryActions, OutOfRangeRequestsAreIgnored) {
  app.status = "kept";
  // With seven records, 7 is the first invalid index. SIZE_MAX catches a bounds check written as
  // index + 1, which would wrap to 0 and pass.
  for (std::size_t index : {std::size_t{7}, std::size_t{100}, SIZE_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(delete_history_record(app, index, file));
  }
  EXPECT_EQ(app.history.size(), 7u);
  EXPECT_EQ(app.status, "kept");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(HistoryActions, DeletingTheLastRecordSavesAnEmptyList) {
  app.history.resize(1);
  EXPECT_TRUE(delete_history_record(app, 0, file));
  EXPECT_TRUE(app.history.empty());
  // An empty history is written as an empty JSON array; the file is neither deleted nor left with
  // its old content.
  EXPECT_EQ(test::read_file(file), "[]");
}

TEST_F(HistoryActions, ClearAndRestore) {
  clear_history(app, file);
  EXPECT_TRUE(app.history.empty());
  EXPECT_EQ(app.status, "Клинический архив обследований очищен");
  EXPECT_EQ(test::read_file(file), "[]");

  // A successful restore leaves the status line alone, unlike a clear, so the marker text must
  // survive.
  app.status = "kept";
  restore_demo_history(app, file);
  EXPECT_EQ(app.history, default_clinical_history());
  EXPECT_EQ(app.status, "kept");
  EXPECT_EQ(stored().size(), 7u);
}

// A failed save isn't rolled back: the list in memory keeps the change and the status reports the
// error.
TEST_F(HistoryActions, FailedSavesAreShownAndTheChangeIsKept) {
  const std::filesystem::path bad = blocked();
  struct Case {
    const char* name;
    std::function<void()> act;
    std::size_t size_after;
  };
  // The cases share one app and depend on their order: 7 records become 6 after the delete, 0
  // after the clear and 7 again after the restore.
  const Case cases[] = {
      {"delete", [&] { delete_history_record(app, 0, bad); }, 6},
      {"clear", [&] { clear_history(app, bad); }, 0},
      {"restore", [&] { restore_demo_history(app, bad); }, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.status = "before";
    c.act();
    EXPECT_EQ(app.history.size(), c.size_after);
    // rfind with position 0 looks for the prefix at the very start only. The next check demands
    // more text after it, since the reason itself depends on the system.
    EXPECT_EQ(app.status.rfind("Ошибка сохранения истории: ", 0), 0u) << app.status;
    EXPECT_GT(app.status.size(), std::string("Ошибка сохранения истории: ").size());
  }
}

// The export takes a directory and picks the file name itself. It must not create or touch the
// history file, which is still absent afterwards.
TEST_F(HistoryActions, ExportWritesTheArchiveAndLeavesTheHistoryFileAlone) {
  export_history(app, dir.path());
  const std::filesystem::path out = dir / "patient_history_export.json";
  EXPECT_EQ(app.status, "История обследований успешно экспортирована: " + out.string());
  EXPECT_EQ(load_history_from_file(out).size(), 7u);
  EXPECT_FALSE(std::filesystem::exists(file));

  app.status = "before";
  export_history(app, blocked());
  EXPECT_EQ(app.status.rfind("Ошибка экспорта истории: ", 0), 0u) << app.status;
}

}  // namespace
}  // namespace cortexa::gui
