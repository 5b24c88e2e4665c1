// The desktop with the real core and the real worker thread: predictions and
// what they record, the PDF report through the worker (checked with qpdf and
// pdftotext), the FHIR document (checked against the R4 schema), and a
// folder standing where a report should go.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "app/app_state.hpp"
#include "app/core_actions.hpp"
#include "app/startup.hpp"
#include "cortexa/documents/anonymizer.hpp"
#include "cortexa/documents/default_history.hpp"
#include "cortexa/documents/history.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto engine = ClinicalEngine::create(test::source_dir() / "models");
    ASSERT_TRUE(engine.has_value()) << engine.error();
    app.engine.emplace(std::move(engine).value());
  }

  void start_worker() {
    auto started = start_background_worker(app, nullptr, nullptr);
    ASSERT_TRUE(started.has_value());
    worker = std::move(started).value();
  }

  // Waits for the worker's next event and applies it.
  void apply_next_event() {
    auto event = app.event_rx.recv();
    ASSERT_TRUE(event.has_value());
    apply_worker_event(app, std::move(*event));
  }

  void TearDown() override {
    if (worker.running()) EXPECT_TRUE(stop_background_worker(app, worker, 60s));
  }

  fs::path history_file() const { return data / "cortexa" / "patient_history.json"; }
  fs::path reports() const { return data / "cortexa" / "reports"; }

  test::TempDir data;
  CortexaAppGui app;
  WorkerThread worker;
};

TEST_F(DesktopWithCore, PredictionsNobodyAskedForRecordNothing) {
  // Start-up on a seeded history with a study: its prediction and the one
  // after its inspection leave the file as it was.
  app.history = load_history_or_defaults(history_file());
  const std::string seeded = test::read_file(history_file());
  auto [tx, rx] = make_channel<WorkerCmd>();
  app.cmd_tx = std::move(tx);
  app.mri_path = "study";
  run_startup_requests(app);
  ASSERT_TRUE(app.result.has_value());
  MriInspectionResponse inspected;
  inspected.success = true;
  apply_worker_event(app, MriInspected{inspected});
  EXPECT_EQ(app.status, "МРТ исследована • 3D волюметрия рассчитана");
  EXPECT_EQ(test::read_file(history_file()), seeded);
  EXPECT_EQ(app.history, default_clinical_history());

  // A history load predicts without recording too.
  EXPECT_TRUE(app.run_prediction(SessionRecording::skip));
  EXPECT_EQ(test::read_file(history_file()), seeded);

  // The clinician's own prediction is a new visit; an inspection the
  // clinician asks for then updates that visit.
  ASSERT_TRUE(app.run_prediction());
  EXPECT_TRUE(std::regex_match(app.status, std::regex(R"(Консилиум завершён за \d+\.\d\d мс \(ONNX \+ SHAP \+ Conformal\))")))
      << app.status;
  ASSERT_EQ(app.history.size(), default_clinical_history().size() + 1);
  EXPECT_EQ(app.history.front().pathology, "MS");
  app.inspect_mri();
  apply_worker_event(app, MriInspected{inspected});
  EXPECT_EQ(app.history.size(), default_clinical_history().size() + 1);
  EXPECT_EQ(load_history_from_file(history_file()).size(), app.history.size());
}

TEST_F(DesktopWithCore, PdfReportThroughTheWorkerAndItsMark) {
  if (!test::have_program("qpdf") || !test::have_program("pdftotext")) GTEST_SKIP() << "qpdf / poppler-utils missing";
  start_worker();
  ASSERT_TRUE(app.run_prediction());
  const std::string diagnosis = app.result->diagnosis;
  app.export_pdf();
  EXPECT_FALSE(app.history.front().pdf_exported);  // not before the report exists
  apply_next_event();
  const fs::path pdf = reports() / "clinical_protocol.pdf";
  ASSERT_EQ(app.last_pdf_path, pdf.string()) << app.status;
  EXPECT_EQ(app.status, "PDF протокол сгенерирован: " + pdf.string());
  EXPECT_TRUE(app.history.front().pdf_exported);
  EXPECT_TRUE(load_history_from_file(history_file()).front().pdf_exported);

  const auto check = test::run_command("qpdf --check " + test::shell_quote(pdf.string()) + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  const auto text = test::run_command("pdftotext -enc UTF-8 " + test::shell_quote(pdf.string()) + " -");
  EXPECT_NE(text.output.find("Ведущий диагноз: " + diagnosis), std::string::npos) << text.output;
}

TEST_F(DesktopWithCore, FhirDocumentPassesTheR4SchemaAndMarksTheRecord) {
  const auto schema = test::source_dir() / ".deps/fhir/fhir.schema.json";
  ASSERT_TRUE(fs::exists(schema)) << "run tools/setup.sh to fetch " << schema;
  app.export_fhir();  // no result yet: nothing
  EXPECT_FALSE(app.last_fhir_path.has_value());
  EXPECT_TRUE(app.history.empty());

  app.patient_id = "PAT 7";
  ASSERT_TRUE(app.run_prediction(SessionRecording::skip));
  app.export_fhir();
  const fs::path document = reports() / "diagnostic_report.fhir.json";
  ASSERT_EQ(app.last_fhir_path, document.string()) << app.status;
  EXPECT_EQ(app.status, "HL7 FHIR отчёт сохранён: " + document.string());
  ASSERT_EQ(app.history.size(), 1u);
  EXPECT_TRUE(app.history.front().fhir_exported);
  EXPECT_FALSE(app.history.front().pdf_exported);
  EXPECT_EQ(app.history.front().patient_id, "PAT 7");  // as typed in memory
  EXPECT_EQ(load_history_from_file(history_file()).front().patient_id, sanitize_patient_id("PAT 7"));

  const std::string text = test::read_file(document);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  const auto run = test::run_command(std::string(test::kPython) + " " +
                                     test::shell_quote(test::test_data("fhir/validate_fhir.py").string()) + " " +
                                     test::shell_quote(schema.string()) + " " + test::shell_quote(document.string()) +
                                     " 2>&1");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

TEST_F(DesktopWithCore, AFolderInTheReportsPlaceGivesAnErrorAndNoMark) {
  start_worker();
  ASSERT_TRUE(app.run_prediction());
  fs::create_directories(reports() / "clinical_protocol.pdf");
  fs::create_directories(reports() / "diagnostic_report.fhir.json");

  app.export_fhir();
  EXPECT_EQ(app.status.rfind("Ошибка экспорта FHIR: ", 0), 0u) << app.status;
  EXPECT_GT(app.status.size(), std::string("Ошибка экспорта FHIR: ").size());
  EXPECT_FALSE(app.last_fhir_path.has_value());
  EXPECT_FALSE(app.history.front().fhir_exported);

  app.export_pdf();
  apply_next_event();
  EXPECT_EQ(app.status.rfind("Ошибка генерации PDF: ", 0), 0u) << app.status;
  EXPECT_FALSE(app.last_pdf_path.has_value());
  EXPECT_FALSE(app.history.front().pdf_exported);
  EXPECT_FALSE(load_history_from_file(history_file()).front().pdf_exported);
}

// A main model that answers a label outside the six classes makes every
// prediction fail: its message must stay on the status line through the
// inspection's later steps, and the earlier result stays.
TEST_F(DesktopWithCore, AFailedPredictionStaysVisible) {
  ASSERT_TRUE(app.run_prediction(SessionRecording::skip));
  const std::string earlier = app.result->diagnosis;
  test::TempDir models;
  fs::copy_file(test::test_data("onnx/constant_label7.onnx"), models / "classifier.onnx");
  auto failing = ClinicalEngine::create(models.path());
  ASSERT_TRUE(failing.has_value()) << failing.error();
  app.engine.emplace(std::move(failing).value());

  EXPECT_FALSE(app.run_prediction());
  EXPECT_EQ(app.status, "Ошибка инференса: classifier.onnx returned label 7 outside 0..5");
  EXPECT_TRUE(app.history.empty());

  auto [tx, rx] = make_channel<WorkerCmd>();
  app.cmd_tx = std::move(tx);
  app.mri_path = "study";
  app.inspect_mri();
  MriInspectionResponse inspected;
  inspected.success = true;
  apply_worker_event(app, MriInspected{inspected});
  EXPECT_EQ(app.status, "Ошибка инференса: classifier.onnx returned label 7 outside 0..5");
  EXPECT_TRUE(app.brain3d_busy);  // the reconstruction was still asked for
  EXPECT_EQ(app.result->diagnosis, earlier);
  EXPECT_TRUE(app.history.empty());
}

}  // namespace
}  // namespace cortexa::gui
