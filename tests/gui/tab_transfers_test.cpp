// The tab actions that go through the engine and the session, on the real
// core: loading a stored visit, adding the current session, and moving the
// measured volumetry into the form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/history_view.hpp"
#include "app/startup.hpp"
#include "app/volumetry_view.hpp"
#include "cortexa/documents/default_history.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

namespace fs = std::filesystem;

class TabTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto engine = ClinicalEngine::create(test::source_dir() / "models");
    ASSERT_TRUE(engine.has_value()) << engine.error();
    app.engine.emplace(std::move(engine).value());
    app.history = default_clinical_history();
    ASSERT_TRUE(save_history_to_file(app.history, history_file()).has_value());
  }

  fs::path history_file() const { return data / "cortexa" / "patient_history.json"; }

  test::TempDir data;
  CortexaAppGui app;
};

TEST_F(TabTransfers, LoadingAVisitPredictsAndRewritesNoRecord) {
  const std::string stored = test::read_file(history_file());
  const auto before = app.history;
  app.mri_path = "current/study";
  ASSERT_EQ(app.history[6].timestamp, "2024-03-10 09:40");  // the oldest visit of PAT-2024-MS-01
  ASSERT_TRUE(load_history_record(app, 6));
  EXPECT_EQ(app.patient_id, "PAT-2024-MS-01");
  EXPECT_FLOAT_EQ(app.edss_score, 2.0f);
  EXPECT_FLOAT_EQ(app.ventricles_vol_cm3, 21.0f);
  EXPECT_EQ(app.mri_path, "data/archive/Patient-1");
  EXPECT_EQ(app.active_tab, kTabConsilium);
  EXPECT_TRUE(app.result.has_value());
  EXPECT_EQ(app.status, "Пациент PAT-2024-MS-01 успешно загружен в рабочую станцию");
  // Neither the newest visit of the patient nor the file was touched.
  EXPECT_EQ(app.history, before);
  EXPECT_EQ(test::read_file(history_file()), stored);
}

TEST_F(TabTransfers, OutOfRangeLoadsAreIgnored) {
  app.status = "kept";
  // The frame carries out a delete before a load: a load of the old last
  // index is then out of range.
  ASSERT_TRUE(delete_history_record(app, 6, history_file()));
  app.status = "kept";
  EXPECT_FALSE(load_history_record(app, 6));
  EXPECT_FALSE(load_history_record(app, SIZE_MAX));
  EXPECT_EQ(app.status, "kept");
  EXPECT_EQ(app.active_tab, kTabConsilium);
  EXPECT_FALSE(app.result.has_value());
  EXPECT_EQ(app.patient_id, CortexaAppGui{}.patient_id);
}

TEST_F(TabTransfers, AddingTheSessionSavesOrSaysWhyNot) {
  app.patient_id = "PAT-NEW-1";
  add_current_session(app);
  EXPECT_EQ(app.status, "Текущее обследование пациента PAT-NEW-1 добавлено в архив");
  ASSERT_EQ(app.history.size(), 8u);
  EXPECT_EQ(app.history.front().patient_id, "PAT-NEW-1");
  EXPECT_EQ(load_history_from_file(history_file()).size(), 8u);

  // A data folder that cannot be created: the record stays in memory.
  test::write_file(data / "plain", "x");
  ::setenv("XDG_DATA_HOME", (data / "plain").c_str(), 1);
  app.patient_id = "PAT-NEW-2";
  add_current_session(app);
  EXPECT_EQ(app.history.size(), 9u);
  EXPECT_EQ(app.status.rfind("Ошибка сохранения истории: ", 0), 0u) << app.status;
}

TEST_F(TabTransfers, VolumetryTransferFillsTheFormAndPredicts) {
  app.history.clear();
  VolumetryResult v;
  v.available = true;
  v.ventricle_volume_mm3 = 25700.0f;
  v.hippocampal_volume_mm3 = 3456.0f;
  v.brain_parenchymal_fraction = 0.79f;
  app.t2_lesions_count = 12.0f;
  app.mri_inspection = MriInspectionResponse{};
  app.mri_inspection->volumetry = v;
  transfer_volumetry_to_consilium(app);
  EXPECT_FLOAT_EQ(app.ventricles_vol_cm3, 25.7f);
  EXPECT_FLOAT_EQ(app.hippocampus_vol_cm3, 3.456f);
  EXPECT_FLOAT_EQ(app.n_wbv, 0.79f);
  EXPECT_FLOAT_EQ(app.t2_lesions_count, 12.0f);  // no count measured: kept
  EXPECT_EQ(app.active_tab, kTabConsilium);
  EXPECT_TRUE(app.result.has_value());
  EXPECT_EQ(app.status, "Волюметрия синхронизирована с консилиумом");
  EXPECT_EQ(app.history.size(), 1u);  // an asked prediction is recorded

  // An unassessed study offers no transfer.
  CortexaAppGui idle;
  idle.mri_inspection = MriInspectionResponse{};
  idle.mri_inspection->volumetry = VolumetryResult{};
  transfer_volumetry_to_consilium(idle);
  EXPECT_EQ(idle.active_tab, CortexaAppGui{}.active_tab);
  EXPECT_EQ(idle.status, CortexaAppGui{}.status);
}

}  // namespace
}  // namespace cortexa::gui
