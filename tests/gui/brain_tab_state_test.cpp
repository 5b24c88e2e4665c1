// The 3D brain tab's effects on the desktop state, without a window: the
// automatic reconstruction across failures and studies, camera presets and
// resets, and the jump from a lesion to its slice in the MRI viewer.

#include "app/brain_tab_actions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "app/core_actions.hpp"

namespace cortexa::gui {
namespace {

// The fixture stands in for the worker: it holds the receiving end of the command channel, so
// commands wait in the queue until a test reads them, and replies arrive only when a test passes
// them to apply_worker_event. Each test thus decides exactly when a build finishes. GoogleTest
// creates a new fixture per test, so no state carries over.
class BrainTabState : public ::testing::Test {
 protected:
  // Connects the app to a new channel before the test body runs; without it the commands would not
  // reach the receiver read by sent().
  void SetUp() override {
    auto [tx, rx] = make_channel<WorkerCmd>();
    app.cmd_tx = std::move(tx);
    commands = std::move(rx);
  }

  // The commands sent since the last call, by kind.
  struct Sent {
    int builds = 0;
    int inspections = 0;
    int renders = 0;
    std::string last_build_path;
  };
  // Empties the queue, so a second call straight after returns zeros. Commands of other kinds are
  // dropped uncounted. When several builds are queued, last_build_path keeps the newest.
  Sent sent() {
    Sent s;
    while (auto c = commands.try_recv()) {
      if (const auto* b = std::get_if<Generate3dBrain>(&*c)) {
        ++s.builds;
        s.last_build_path = b->path;
      }
      s.inspections += std::holds_alternative<InspectMri>(*c) ? 1 : 0;
      s.renders += std::holds_alternative<RenderSlice>(*c) ? 1 : 0;
    }
    return s;
  }

  // One frame's worth of the tab's automatic request.
  void tab_frame() {
    // Asks the rule first and sends only if it agrees, so repeated calls show whether the rule
    // holds back between frames.
    if (brain_tab_wants_automatic_build(app)) app.generate_3d_brain();
  }

  CortexaAppGui app;
  Receiver<WorkerCmd> commands;
};

// Follows one study through request, failure and retry. The failed path must hold back automatic
// builds until the path changes, or the tab would send a build on every frame.
TEST_F(BrainTabState, AFailedStudyIsRequestedOnceAndANewStudyAgain) {
  app.mri_path = "data/archive/broken-study";
  for (int frame = 0; frame < 5; ++frame) tab_frame();
  EXPECT_EQ(sent().builds, 1) << "no second request while the first runs";

  // The reply carries the path it was built for, here the current study, and clears the busy flag.
  // From then on only the recorded error can hold back the next request.
  apply_worker_event(app, Brain3dGenerated{make_error("no brain tissue in the volume"), app.mri_path});
  ASSERT_FALSE(app.brain3d_busy);
  ASSERT_FALSE(app.brain3d);
  ASSERT_TRUE(app.brain3d_error);
  for (int frame = 0; frame < 5; ++frame) tab_frame();
  EXPECT_EQ(sent().builds, 0) << "the failure stays on screen instead of being rebuilt every frame";

  // Changing the path is all it takes to allow a new build; the old error is not cleared by hand.
  app.mri_path = "data/archive/Patient-10";
  for (int frame = 0; frame < 5; ++frame) tab_frame();
  const Sent s = sent();
  EXPECT_EQ(s.builds, 1);
  EXPECT_EQ(s.last_build_path, "data/archive/Patient-10");

  // The buttons rebuild whatever the rule says.
  apply_worker_event(app, Brain3dGenerated{make_error("again"), app.mri_path});
  // Calls the action directly, without the rule in tab_frame, so a build goes out although this
  // path has just failed.
  app.generate_3d_brain();
  EXPECT_EQ(sent().builds, 1);
}

TEST_F(BrainTabState, BlankStudyPathNeverBuildsByItself) {
  for (const char* path : {"", "   ", "\t"}) {
    app.mri_path = path;
    tab_frame();
  }
  EXPECT_EQ(sent().builds, 0);
}

// Separates three groups of settings: a preset sets the angles and zoom and centres the pan, a
// reset also restores the clip plane, and neither touches material or opacity.
TEST_F(BrainTabState, PresetsPanBackButKeepTheCutAndResetRestoresIt) {
  app.brain_pan = {40.0f, -12.0f};
  app.clip_plane = 0.3f;
  app.cortex_material = 2;
  app.cortex_opacity = 0.45f;
  apply_view_preset(app, kViewPresets[1]);
  EXPECT_FLOAT_EQ(app.brain_yaw, -1.57f);
  EXPECT_FLOAT_EQ(app.brain_pitch, 0.0f);
  EXPECT_FLOAT_EQ(app.brain_zoom, 1.15f);
  EXPECT_EQ(app.brain_pan, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_FLOAT_EQ(app.clip_plane, 0.3f);

  app.brain_pan = {5.0f, 5.0f};
  reset_brain_camera(app);
  EXPECT_FLOAT_EQ(app.brain_yaw, 0.785f);
  EXPECT_FLOAT_EQ(app.brain_pitch, 0.38f);
  EXPECT_FLOAT_EQ(app.brain_zoom, 1.05f);
  EXPECT_EQ(app.brain_pan, (std::array<float, 2>{0.0f, 0.0f}));
  // The reset returns to 1.1, the same clip plane that a fresh CortexaAppGui starts with, not to
  // the 0.3 set above.
  EXPECT_FLOAT_EQ(app.clip_plane, 1.1f);
  EXPECT_EQ(app.cortex_material, 2) << "material and opacity are not camera";
  EXPECT_FLOAT_EQ(app.cortex_opacity, 0.45f);

  // Preset 2 holds the material and opacity already set above, 2 and 0.45, so nothing visible
  // changes; preset 3 then moves both, to 3 and 0.95.
  apply_material_preset(app, kMaterialPresets[2]);
  EXPECT_EQ(app.cortex_material, 2);
  EXPECT_FLOAT_EQ(app.cortex_opacity, 0.45f);
  apply_material_preset(app, kMaterialPresets[3]);
  EXPECT_EQ(app.cortex_material, 3);
  EXPECT_FLOAT_EQ(app.cortex_opacity, 0.95f);
}

TEST_F(BrainTabState, SliceJumpOpensTheAxialSliceInTheMriViewer) {
  app.mri_path = "data/archive/Patient-1";
  app.active_tab = kTabBrain3D;

  // No inspection yet: the jump inspects the study.
  jump_to_lesion_slice(app, 40, 7);
  // The slice index is kept from zero but shown from one: 40 becomes "Z = 41" in the status. The
  // lesion number is shown as passed, so 7 stays #7.
  EXPECT_EQ(app.slice_index, 40u);
  EXPECT_EQ(app.slice_axis, "axial");
  EXPECT_TRUE(app.show_roi_overlay);
  EXPECT_EQ(app.active_tab, kTabMriViewer);
  EXPECT_EQ(app.status, "Переход к аксиальному срезу Z = 41 для детального анализа очага #7");
  // This call also empties the queue, so the zero inspections expected at the end count only the
  // second jump.
  EXPECT_GE(sent().inspections, 1);

  // With an inspection: the slice is rendered instead.
  app.mri_inspection = MriInspectionResponse{};
  app.mri_inspection->success = true;
  InspectedMriFile file;
  file.path = "data/archive/Patient-1/Patient-1_flair.nii.gz";
  app.mri_inspection->files.push_back(file);
  jump_to_lesion_slice(app, 0, 3);
  EXPECT_EQ(app.status, "Переход к аксиальному срезу Z = 1 для детального анализа очага #3");
  const Sent s = sent();
  EXPECT_EQ(s.inspections, 0);
}

}  // namespace
}  // namespace cortexa::gui
