// The state's defaults, as a fresh CortexaAppGui holds them before start-up
// fills in the engine, study, history and knowledge engine.

#include "app/app_state.hpp"

#include <gtest/gtest.h>

namespace cortexa::gui {
namespace {

// Checks values that the user sees in the form before touching anything. The app is const, so the
// test can only read the state.
TEST(AppStateDefaults, ClinicalFormOfTheDefaultPatient) {
  const CortexaAppGui app;
  EXPECT_EQ(app.patient_id, "PAT-2024-MS-01");
  // One float column serves every row, so members of other numeric types are converted when the
  // table is built.
  struct Case {
    const char* field;
    float actual;
    float expected;
  };
  const Case cases[] = {
      {"age", app.age, 34.0f},
      {"gender", app.gender, 0.0f},
      {"mmse", app.mmse, 29.0f},
      {"moca", app.moca, 27.0f},
      {"updrs_motor", app.updrs_motor, 0.0f},
      {"edss_score", app.edss_score, 3.5f},
      {"alsfrs_r", app.alsfrs_r, 48.0f},
      {"fatigue_score", app.fatigue_score, 7.0f},
      {"symptom_duration_months", app.symptom_duration_months, 18.0f},
      {"n_wbv", app.n_wbv, 0.85f},
      {"hippocampus_vol_cm3", app.hippocampus_vol_cm3, 4.5f},
      {"ventricles_vol_cm3", app.ventricles_vol_cm3, 25.7f},
      {"t2_lesions_count", app.t2_lesions_count, 49.0f},
      {"swi_swallow_tail_loss", app.swi_swallow_tail_loss, 0.0f},
      {"motor_cortex_atrophy", app.motor_cortex_atrophy, 0.0f},
      {"oligoclonal_bands", app.oligoclonal_bands, 1.0f},
      {"conformal_alpha", app.conformal_alpha, 0.05f},
      {"window_width", app.window_width, 80.0f},
      {"window_level", app.window_level, 40.0f},
      {"brain_yaw", app.brain_yaw, 0.785f},
      {"brain_pitch", app.brain_pitch, 0.38f},
      {"brain_zoom", app.brain_zoom, 1.05f},
      {"cortex_opacity", app.cortex_opacity, 0.92f},
      {"clip_plane", app.clip_plane, 1.1f},
  };
  for (const Case& c : cases) {
    // Names the field in a failure message. EXPECT_EQ does not stop the loop, so one run reports
    // every default that differs.
    SCOPED_TRACE(c.field);
    // Exact float equality is enough here because no arithmetic takes place: a default such as
    // 0.785f and the same literal in the table round to the same float.
    EXPECT_EQ(c.actual, c.expected);
  }
  // These three are selector codes compared as integers, so they stay out of the float table.
  EXPECT_EQ(app.conformal_method, 2);
  EXPECT_EQ(app.prediction_mode, 0);
  EXPECT_EQ(app.mri_class_index, 3);
}

TEST(AppStateDefaults, ResultsViewsAndLayout) {
  const CortexaAppGui app;
  // Busy flags all clear: a 3D reconstruction is in flight only once
  // generate_3d_brain has sent one.
  EXPECT_FALSE(app.inspect_busy);
  EXPECT_FALSE(app.slice_busy);
  EXPECT_FALSE(app.brain3d_busy);

  EXPECT_FALSE(app.engine);
  EXPECT_FALSE(app.result);
  EXPECT_EQ(app.status, "Рабочая станция Cortexa готова к работе");
  EXPECT_EQ(app.mri_path, "");
  EXPECT_EQ(app.detection_mode, "auto");
  EXPECT_EQ(app.slice_axis, "axial");
  // The members are joined with ||, so a single one that is set fails the line, and the message
  // does not tell which.
  EXPECT_FALSE(app.mri_inspection || app.inspect_error || app.brain3d || app.brain3d_error);
  EXPECT_EQ(app.loaded_volume_path, "");
  EXPECT_EQ(app.brain3d_version, 0u);
  EXPECT_EQ(app.brain3d_mesh, nullptr);
  EXPECT_FALSE(app.last_pdf_path || app.last_fhir_path);

  EXPECT_EQ(app.selected_file_index, 0u);
  // The index counts from zero, so 16 is the 17th of the 23 slices assumed until a study is
  // loaded.
  EXPECT_EQ(app.slice_index, 16u);
  EXPECT_EQ(app.slice_count, 23u);
  EXPECT_EQ(app.slice_request_seq, 0u);
  EXPECT_FALSE(app.slice_render || app.slice_pixels || app.slice_texture);
  EXPECT_TRUE(app.slice_cache.empty());
  EXPECT_EQ(app.slice_texture_key, "");
  EXPECT_TRUE(app.show_gradcam);
  EXPECT_FALSE(app.show_roi_overlay);
  EXPECT_EQ(app.slice_display_mode, 3);

  EXPECT_EQ(app.longitudinal_baseline_path, "");
  EXPECT_EQ(app.longitudinal_followup_path, "");
  // Must be an ASSERT: the next line dereferences the pointer, and a null one would crash the test
  // instead of failing it.
  ASSERT_NE(app.gl_renderer, nullptr);
  // The holder exists from the start, but the renderer inside it does not, which is why the ready
  // flag below is false too.
  EXPECT_EQ(app.gl_renderer->renderer, nullptr);
  EXPECT_FALSE(app.gl_renderer_ready);
  EXPECT_FALSE(app.selected_lesion || app.hovered_lesion);
  EXPECT_FALSE(app.auto_rotate);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside them would split the macro's arguments.
  EXPECT_EQ(app.brain_pan, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(app.clip_axis, 0);
  EXPECT_EQ(app.cortex_material, 0);
  EXPECT_TRUE(app.xray_lesions);
  EXPECT_TRUE(app.show_cortex);
  EXPECT_TRUE(app.show_lesions);
  EXPECT_FALSE(app.show_wireframe);
  EXPECT_TRUE(app.show_axes);
  EXPECT_TRUE(app.show_slice_plane);

  EXPECT_EQ(app.active_tab, kTabConsilium);
  EXPECT_TRUE(app.light_mode);
  EXPECT_EQ(app.history_search, "");
  EXPECT_EQ(app.trajectory_patient, "");
  EXPECT_EQ(app.trajectory_group, 0);
  EXPECT_EQ(app.rag_query, "");
  EXPECT_EQ(app.profile_page, 0);
}

// A cached slice is found by path, index and axis together. The entries below differ from the
// first in one part at a time, and each such difference must give a separate entry.
TEST(AppStateDefaults, SliceCacheKeysOrderByPathIndexAxis) {
  CortexaAppGui app;
  SliceRenderResponse ok;
  ok.success = true;
  app.slice_cache[{"a.nii.gz", 5, "axial"}] = ok;
  app.slice_cache[{"a.nii.gz", 5, "coronal"}] = ok;
  app.slice_cache[{"a.nii.gz", 6, "axial"}] = ok;
  // operator[] finds the existing entry and assigns over it, so four assignments leave three
  // entries.
  app.slice_cache[{"a.nii.gz", 5, "axial"}] = ok;  // same key: replaced
  EXPECT_EQ(app.slice_cache.size(), 3u);
  EXPECT_EQ(app.slice_cache.count({"a.nii.gz", 5, "coronal"}), 1u);
  // Looks up with count, which does not insert, unlike operator[], so checking for a missing key
  // leaves the cache as it was.
  EXPECT_EQ(app.slice_cache.count({"b.nii.gz", 5, "axial"}), 0u);
}

}  // namespace
}  // namespace cortexa::gui
