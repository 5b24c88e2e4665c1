// The recording rules, each on its own: the UTC civil timestamp (checked
// against Python's datetime), the pathology codes and mode labels, and which
// record a recording updates.

#include "app/session_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

TEST(HistoryTimestamp, MatchesPythonsUtcCalendar) {
  // Leap days, the day after them, year ends and starts, a century that is
  // not a leap year and one that is, and the moment the old 365-day sum
  // misdated (the first second of 2026).
  const std::vector<std::int64_t> seconds = {
      0,           59,          86399,       951782400,   951868800,   // 2000-02-29 / 03-01
      978307199,   978307200,   1709164800,  1709251199,  1709251200,  // 2024-02-29 .. 03-01
      1735689599,  1735689600,  1767225599,  1767225600,  1798761599,  //
      4107456000,  4107542400,  4133894399,  4102444800,  1583020799,  // 2100-02-28 / 03-01, 2100 end
      1234567890,  2147483647,  2147483648,  253402300799,             // 9999-12-31 23:59
  };
  std::ostringstream script;
  script << "import datetime\nfor s in [";
  for (auto s : seconds) script << s << ",";
  script << "]:\n    print(datetime.datetime.fromtimestamp(s, datetime.timezone.utc).strftime('%Y-%m-%d %H:%M'))\n";
  test::TempDir dir;
  test::write_file(dir / "dates.py", script.str());
  const auto python = test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "dates.py").string()));
  ASSERT_EQ(python.exit_code, 0);
  std::istringstream lines(python.output);
  for (auto s : seconds) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(history_timestamp(s), expected) << s;
  }
}

TEST(HistoryTimestamp, FirstMomentOf2026AndClockBefore1970) {
  EXPECT_EQ(history_timestamp(1767225600), "2026-01-01 00:00");
  EXPECT_EQ(history_timestamp(-1), "1970-01-01 00:00");
  EXPECT_EQ(history_timestamp(-86400 * 400), "1970-01-01 00:00");
  // Sub-second parts are dropped, never rounded up into the next minute.
  EXPECT_EQ(history_timestamp(std::chrono::system_clock::time_point{std::chrono::milliseconds{59'999}}),
            "1970-01-01 00:00");
}

TEST(SessionLabels, PathologyCodesAndModeLabels) {
  const std::pair<const char*, const char*> codes[] = {
      {"Multiple_Sclerosis", "MS"}, {"Alzheimers", "AD"}, {"Parkinsons", "PD"}, {"ALS", "ALS"},
      {"MCI", "MCI"},  {"Control", "Control"}, {"control", "Unknown"}, {"", "Unknown"}, {"MS", "Unknown"},
  };
  for (const auto& [diagnosis, code] : codes) EXPECT_EQ(pathology_code(diagnosis), code) << diagnosis;
  EXPECT_EQ(diagnostic_mode_label(DiagnosticMode::MultimodalAll), "Комплексный консилиум (МРТ + Тесты)");
  EXPECT_EQ(diagnostic_mode_label(DiagnosticMode::MriOnly), "Только снимок МРТ (Нейровизуализация)");
  EXPECT_EQ(diagnostic_mode_label(DiagnosticMode::ClinicalTestsOnly), "Только клинические шкалы (Опросники)");
}

PatientHistoryRecord visit(const std::string& patient, const std::string& timestamp, float mmse = 28.0f) {
  PatientHistoryRecord r;
  r.id = "AUDIT-" + patient;
  r.patient_id = patient;
  r.timestamp = timestamp;
  r.pathology = "MS";
  r.clinical_scores.mmse = mmse;
  return r;
}

class RecordSessionTest : public ::testing::Test {
 protected:
  // Two visits of PAT-A saved by earlier runs, and one of PAT-B.
  std::vector<PatientHistoryRecord> history = {visit("PAT-A", "2026-01-02 10:00"), visit("PAT-B", "2026-01-01 09:00"),
                                               visit("PAT-A", "2025-12-01 08:00")};
  SessionRecordMarks marks;
};

TEST_F(RecordSessionTest, FirstRecordingOfARunIsANewVisitEvenWhenThePatientHasOne) {
  const auto before = history;
  record_session(history, marks, visit("PAT-A", "2026-02-01 12:00"));
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].timestamp, "2026-02-01 12:00");
  EXPECT_EQ(history[0].id, "AUDIT-PAT-A");
  // Earlier visits are untouched.
  EXPECT_EQ(std::vector(history.begin() + 1, history.end()), before);
}

TEST_F(RecordSessionTest, LaterRecordingsUpdateOnlyThisRunsRecordKeepingIdAndPatient) {
  const auto first = record_session(history, marks, visit("PAT-A", "2026-02-01 12:00", 20.0f));
  auto second_visit = visit("PAT-A", "2026-02-01 12:05", 21.0f);
  second_visit.id = "something else";
  const auto second = record_session(history, marks, second_visit);
  EXPECT_EQ(first, second);
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].timestamp, "2026-02-01 12:05");
  EXPECT_EQ(history[0].clinical_scores.mmse, 21.0f);
  EXPECT_EQ(history[0].id, "AUDIT-PAT-A");
  EXPECT_EQ(history[1].timestamp, "2026-01-02 10:00");  // the older visit stays as it was
}

TEST_F(RecordSessionTest, ExportMarksOnlyTurnTrue) {
  auto exported = visit("PAT-A", "t1");
  exported.fhir_exported = true;
  record_session(history, marks, exported);
  record_session(history, marks, visit("PAT-A", "t2"));
  EXPECT_TRUE(history[0].fhir_exported);
  EXPECT_FALSE(history[0].pdf_exported);
}

TEST_F(RecordSessionTest, EachPatientOfTheRunGetsItsOwnRecord) {
  record_session(history, marks, visit("PAT-A", "t1"));
  record_session(history, marks, visit("PAT-C", "t2"));
  record_session(history, marks, visit("PAT-A", "t3"));
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].patient_id, "PAT-C");
  EXPECT_EQ(history[1].patient_id, "PAT-A");
  EXPECT_EQ(history[1].timestamp, "t3");
}

TEST_F(RecordSessionTest, TheRunsRecordIsFoundWhereverItMoved) {
  record_session(history, marks, visit("PAT-A", "t1"));
  // The history tab deletes a record in front of it and reorders the rest.
  history.erase(history.begin() + 1);
  std::rotate(history.begin(), history.begin() + 1, history.end());
  record_session(history, marks, visit("PAT-A", "t2"));
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(std::count_if(history.begin(), history.end(), [](auto& r) { return r.timestamp == "t2"; }), 1);
  EXPECT_EQ(std::count_if(history.begin(), history.end(), [](auto& r) { return r.timestamp == "t1"; }), 0);
}

TEST_F(RecordSessionTest, ADeletedClearedOrRestoredRecordTakesItsMarkWithIt) {
  struct Case {
    const char* name;
    void (*change)(std::vector<PatientHistoryRecord>&);
  };
  const Case cases[] = {
      {"delete", [](std::vector<PatientHistoryRecord>& h) { h.erase(h.begin()); }},
      {"clear", [](std::vector<PatientHistoryRecord>& h) { h.clear(); }},
      {"restore", [](std::vector<PatientHistoryRecord>& h) { h = {visit("PAT-A", "default")}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PatientHistoryRecord> h = history;
    SessionRecordMarks m;
    const auto first = record_session(h, m, visit("PAT-A", "t1"));
    c.change(h);
    const std::size_t size_before = h.size();
    const auto second = record_session(h, m, visit("PAT-A", "t2"));
    EXPECT_NE(first, second);
    ASSERT_EQ(h.size(), size_before + 1);
    EXPECT_EQ(h[0].timestamp, "t2");
    EXPECT_FALSE(mark_pdf_exported(h, m, first));
  }
}

TEST_F(RecordSessionTest, PdfMarkGoesToTheRequestsRecordOnlyWhileItExists) {
  const auto serial = record_session(history, marks, visit("PAT-A", "t1"));
  // Another patient is examined before the report is written.
  record_session(history, marks, visit("PAT-B", "t2"));
  EXPECT_TRUE(mark_pdf_exported(history, marks, serial));
  EXPECT_TRUE(history[1].pdf_exported);
  EXPECT_EQ(history[1].patient_id, "PAT-A");
  EXPECT_FALSE(history[0].pdf_exported);
  // The marked record is still this run's: a later recording updates it and
  // keeps the mark.
  record_session(history, marks, visit("PAT-A", "t3"));
  EXPECT_EQ(history[1].timestamp, "t3");
  EXPECT_TRUE(history[1].pdf_exported);
}

}  // namespace
}  // namespace cortexa::gui
