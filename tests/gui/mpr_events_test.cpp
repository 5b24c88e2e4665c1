// The frame update's handling of the multiplanar viewer's worker events.

#include "app/mpr_events.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace cortexa::gui {
namespace {

// Makes a zero volume whose data length matches its dims. Spacing, percentiles and window keep
// their defaults, as the event handlers are checked only for what they store and where the
// crosshair lands.
SharedVolume volume_of(VolumeDims dims) {
  auto v = std::make_shared<MriVolume>();
  v->dims = dims;
  v->data.assign(dims[0] * dims[1] * dims[2], 0.0f);
  return v;
}

// An event is accepted when its path is that of the selected file or of the open study. Anything
// else is a late answer to an earlier choice and must leave the whole state as it was.
TEST(MprEvents, VolumeLoadedOnlyForTheStudyStillShown) {
  struct Case {
    const char* name;
    std::string event_path;
    bool current;
  };
  const Case cases[] = {
      {"the selected file", "/s/b.nii.gz", true},
      {"the study path", "/s", true},
      {"another file of the series", "/s/a.nii.gz", false},
      {"a study no longer open", "/old/c.nii", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CortexaAppGui app;
    app.mri_path = "/s";
    app.mri_inspection.emplace();
    app.mri_inspection->files.resize(2);
    app.mri_inspection->files[0].path = "/s/a.nii.gz";
    app.mri_inspection->files[1].path = "/s/b.nii.gz";
    app.selected_file_index = 1;
    // The busy flag and index 3 are markers. A rejected event keeps both, along with the initial
    // slice count of 23; an accepted one takes 40 from the volume's third dimension and 40 / 2 =
    // 20 from the centred crosshair.
    app.slice_busy = true;
    app.slice_index = 3;
    apply_volume_loaded(app, c.event_path, SharedStudy{volume_of({8, 6, 40}), nullptr});
    EXPECT_EQ(app.mpr.volume != nullptr, c.current);
    EXPECT_EQ(app.slice_count, c.current ? 40u : 23u);
    EXPECT_EQ(app.slice_index, c.current ? 20u : 3u);  // the crosshair's axial index
    EXPECT_EQ(app.slice_busy, !c.current);
  }
}

// The steps build on each other: a load with a mask, a failed load that drops both, a failed
// comparison, a successful one, and an empty event.
TEST(MprEvents, FailedLoadClosesTheViewAndComparisonsSetTheStatus) {
  CortexaAppGui app;
  app.mri_path = "/s/a.nii";
  apply_volume_loaded(app, "/s/a.nii", SharedStudy{volume_of({4, 4, 4}), volume_of({4, 4, 4})});
  ASSERT_TRUE(app.mpr.volume && app.mpr.lesion_mask);
  apply_volume_loaded(app, "/s/a.nii", make_error("Volume path does not exist: /s/a.nii"));
  EXPECT_FALSE(app.mpr.volume || app.mpr.lesion_mask);

  app.mpr.diff_running = true;
  apply_longitudinal_diff_done(app, PendingDiffOutcome(make_error("Визит 1: Не найдена маска очагов (*LesionSeg*) для томограммы")));
  EXPECT_FALSE(app.mpr.diff_running);
  EXPECT_EQ(app.status, "Визит 1: Не найдена маска очагов (*LesionSeg*) для томограммы");

  // The failed load left no volume on screen, so applying this result must also bring in the
  // payload's baseline volume.
  LongitudinalDiffPayload payload;
  payload.baseline_volume.dims = {4, 4, 4};
  payload.baseline_volume.data.assign(64, 0.0f);
  payload.baseline_mask = payload.baseline_volume;
  payload.diff.dims = {4, 4, 4};
  apply_longitudinal_diff_done(app, PendingDiffOutcome(std::make_shared<LongitudinalDiffPayload>(std::move(payload))));
  EXPECT_EQ(app.status, "Продольное сравнение очагов завершено");
  EXPECT_TRUE(app.mpr.volume && app.mpr.longitudinal_result);

  // An event without its payload is a failed comparison, never a crash.
  app.mpr.diff_running = true;
  apply_longitudinal_diff_done(app, PendingDiffOutcome(std::shared_ptr<LongitudinalDiffPayload>()));
  EXPECT_FALSE(app.mpr.diff_running);
  EXPECT_TRUE(app.mpr.longitudinal_result);  // the earlier result stays
}

}  // namespace
}  // namespace cortexa::gui
