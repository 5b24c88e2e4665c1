/*
 * Pins the sample history to a literal table of records, then sends it through save and load to
 * check that the stored form is exact and repeatable. The two file tests each write one path in a
 * temporary directory with save_history_to_file and read it back with load_history_from_file. The
 * last one damages the file in between, to show that a failed load gives no records but keeps the
 * bytes under another name.
 */
#include "cortexa/documents/default_history.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

TEST(DefaultClinicalHistory, HoldsTheSevenSampleExaminations) {
  const std::vector<PatientHistoryRecord> h = default_clinical_history();
  // Stops the test on a wrong count, since the loop below indexes h from 0 to 6.
  ASSERT_EQ(h.size(), 7u);
  struct Row {
    const char* id;
    const char* patient_id;
    const char* timestamp;
    float confidence;
    float bpf;
    float mmse, edss, duration, t2;
    bool has_subclass;
  };
  // Rows run from the newest timestamp to the oldest, and position matters because h[i] is
  // compared with rows[i]. PAT-2024-MS-01 has three rows, so id, not patient_id, tells the records
  // apart.
  const Row rows[] = {
      {"AUDIT-2024-MS-001", "PAT-2024-MS-01", "2024-11-15 14:32", 94.5f, 0.81f, 29, 3.5f, 18, 14, true},
      {"AUDIT-2024-AD-002", "PAT-2024-AD-02", "2024-11-14 10:15", 96.2f, 0.69f, 18, 0, 36, 2, false},
      {"AUDIT-2024-PD-003", "PAT-2024-PD-03", "2024-11-12 16:45", 91.8f, 0.79f, 27, 0, 28, 1, false},
      {"AUDIT-2024-ALS-004", "PAT-2024-ALS-04", "2024-11-10 11:20", 93.4f, 0.8f, 29, 1, 12, 0, false},
      {"AUDIT-2024-MS-001B", "PAT-2024-MS-01", "2024-07-22 11:20", 92.1f, 0.82f, 29, 2.5f, 14, 11, true},
      {"AUDIT-2024-AD-002A", "PAT-2024-AD-02", "2024-04-18 13:05", 91.4f, 0.72f, 22, 0, 29, 1, false},
      {"AUDIT-2024-MS-001A", "PAT-2024-MS-01", "2024-03-10 09:40", 89.2f, 0.83f, 30, 2, 10, 8, true},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(rows[i].id);
    const PatientHistoryRecord& r = h[i];
    EXPECT_EQ(r.id, rows[i].id);
    EXPECT_EQ(r.patient_id, rows[i].patient_id);
    EXPECT_EQ(r.timestamp, rows[i].timestamp);
    EXPECT_EQ(r.confidence_level, rows[i].confidence);
    EXPECT_EQ(r.brain_parenchymal_fraction, std::optional<float>(rows[i].bpf));
    EXPECT_EQ(r.clinical_scores.mmse, rows[i].mmse);
    EXPECT_EQ(r.clinical_scores.edss_score, rows[i].edss);
    EXPECT_EQ(r.clinical_scores.symptom_duration_months, rows[i].duration);
    EXPECT_EQ(r.t2_lesions_count, rows[i].t2);
    EXPECT_EQ(r.primary_subclass.has_value(), rows[i].has_subclass);
    // A record has an MRI path exactly when it has a subclass, so one flag in the table settles
    // both checks.
    EXPECT_EQ(r.mri_path.empty(), !rows[i].has_subclass);
    EXPECT_EQ(r.conformal_set.size(), 1u);
    EXPECT_EQ(r.diagnostic_mode, std::optional<std::string>("Комплексный консилиум (МРТ + Тесты)"));
  }
  EXPECT_EQ(h[2].verdict_text,
            "Болезнь Паркинсона, развернутая стадия (акинетико-ригидный синдром, утрата ласточкина хвоста в SWI).");
  EXPECT_EQ(default_clinical_history(), h);
}

// The saved sample history is fully determined: compare with the checked-in
// file, then save, load and save again.
TEST(DefaultClinicalHistory, SavesToTheExpectedFileAndRoundTrips) {
  test::TempDir dir;
  const fs::path path = dir / "patient_history.json";
  ASSERT_TRUE(save_history_to_file(default_clinical_history(), path));
  const std::string first = test::read_file(path);
  EXPECT_EQ(first, test::read_file(test::test_data("documents/default_history.json")));
  const std::vector<PatientHistoryRecord> loaded = load_history_from_file(path);
  EXPECT_EQ(loaded, default_clinical_history());  // nothing in the samples needs anonymising
  ASSERT_TRUE(save_history_to_file(loaded, path));
  // Byte equality is stricter than equal records: it also fails if key order or number formatting
  // changes on the second save.
  EXPECT_EQ(test::read_file(path), first);
}

TEST(DefaultClinicalHistory, TruncatedFileIsRefusedAndKept) {
  test::TempDir dir;
  const fs::path path = dir / "patient_history.json";
  ASSERT_TRUE(save_history_to_file(default_clinical_history(), path));
  const std::string full = test::read_file(path);
  const std::string truncated = full.substr(0, full.size() - 7);
  test::write_file(path, truncated);
  EXPECT_TRUE(load_history_from_file(path).empty());
  EXPECT_FALSE(fs::exists(path));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 matches only at the start, so a result of 0 means the name has this
    // prefix.
    ASSERT_EQ(name.rfind("patient_history.json.unreadable-", 0), 0u) << name;
    // The sample name supplies only a length, 16 characters after the prefix, so the digits of the
    // stamp are free to vary.
    EXPECT_EQ(name.size(), std::string("patient_history.json.unreadable-20260305T090700Z").size()) << name;
    EXPECT_EQ(test::read_file(e.path()), truncated);
    ++kept;
  }
  // An empty directory would skip the loop and its checks, so the count proves that one copy was
  // kept.
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace cortexa
