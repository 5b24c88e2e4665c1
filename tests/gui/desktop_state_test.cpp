// The state's actions, the worker's events and the session recording,
// without a window and without a worker thread: commands are read from the
// channel the actions write to, events are applied by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/core_actions.hpp"
#include "cortexa/documents/history.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

namespace fs = std::filesystem;

// What each queued command is, in a word and its main field.
std::string describe(const WorkerCmd& command) {
  // std::visit compiles only if the visitor accepts each alternative of WorkerCmd, so a new
  // command type needs an overload here. The text covers only the fields named in it: tests that
  // compare these strings say nothing about the rest, for example the output path of a
  // GeneratePdf.
  struct {
    std::string operator()(const InspectMri& c) const { return "InspectMri " + c.path; }
    // The number after # is the request id, so a comparison also pins the request sequence: slice
    // 7 asked for first reads "RenderSlice study/file1.nii.gz axial 7 #1".
    std::string operator()(const RenderSlice& c) const {
      return "RenderSlice " + c.path + " " + c.axis + " " + std::to_string(c.slice_index) + " #" +
             std::to_string(c.request_id);
    }
    std::string operator()(const GeneratePdf& c) const { return "GeneratePdf " + c.patient_id; }
    std::string operator()(const Generate3dBrain& c) const { return "Generate3dBrain " + c.path; }
    std::string operator()(const LoadVolume& c) const { return "LoadVolume " + c.path; }
    std::string operator()(const LongitudinalDiff& c) const { return "LongitudinalDiff " + c.baseline_path; }
  } visitor;
  return std::visit(visitor, command);
}

// The fixture installs no engine, so the events and start-up requests tested here run without a
// prediction. Tests that need a result put a ClinicalResult into app.result themselves.
class DesktopState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user data root (history file, reports) goes to a fresh folder.
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // The state gets the sending end and the fixture keeps the receiving end. Whatever an action
    // queues stays in the channel until a test reads it, since no worker takes it.
    auto [tx, rx] = make_channel<WorkerCmd>();
    app.cmd_tx = std::move(tx);
    commands = std::move(rx);
  }

  // Empties the queue without waiting and returns the descriptions in the order sent. Each call
  // consumes what it reports, so a bare sent() discards earlier commands, and a test that checks
  // one batch twice must store it first.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto c = commands.try_recv()) out.push_back(describe(*c));
    return out;
  }

  fs::path history_file() const { return data / "cortexa" / "patient_history.json"; }

  // An inspection of `files` study files, each with the class label given.
  static MriInspectionResponse inspection(std::vector<std::string> labels, std::string path = "study") {
    // Volumetry stays unset here, so an inspection built this way changes the form through its
    // label alone. Tests that need measurements add them to the returned value.
    MriInspectionResponse r;
    r.success = true;
    r.input_path = path;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      InspectedMriFile f;
      // Files are numbered from 0 in label order: two labels under "study" give study/file0.nii.gz
      // and study/file1.nii.gz, the paths expected in the slice commands.
      f.path = path + "/file" + std::to_string(i) + ".nii.gz";
      f.diagnosis = labels[i];
      r.files.push_back(f);
    }
    r.total_files = r.files.size();
    return r;
  }

  static SliceRenderResponse rendered(std::size_t index, std::size_t total, std::string image = "slice.png") {
    SliceRenderResponse r;
    r.success = true;
    r.slice_index = index;
    r.total_slices = total;
    r.image_path = std::move(image);
    return r;
  }

  static Brain3DResponse brain(std::size_t vertices, std::vector<std::size_t> lesion_ids) {
    Brain3DResponse r;
    r.success = true;
    // Normals match the vertices one for one, and there is one face for every three vertices, so 9
    // vertices give 3 faces. All faces use vertices 0, 1 and 2, so a model with any face has the
    // vertices it points to. The stated counts are left alone, which makes the status line fall
    // back to the list lengths.
    r.vertices.assign(vertices, Vec3f{0, 0, 0});
    r.normals.assign(vertices, Vec3f{0, 0, 1});
    r.faces.assign(vertices / 3, MeshFace{0, 1, 2});
    // The order of the ids matters: the first lesion in the list is the one selected when a model
    // arrives and nothing is selected yet.
    for (std::size_t id : lesion_ids) {
      Lesion3D l;
      l.id = id;
      r.lesions.push_back(l);
    }
    return r;
  }

  // Members are destroyed in reverse order, so declaring the folder first keeps its object alive
  // until the state that writes into it is gone.
  test::TempDir data;
  CortexaAppGui app;
  Receiver<WorkerCmd> commands;
};

// ---------------------------------------------------------------------------
// Actions

TEST_F(DesktopState, FormInputSendsVolumesInCubicMillimetresAndNothingElse) {
  // The form holds volumes in cm³ and the model input wants mm³: 4.5 becomes 4500 and 25.7 becomes
  // 25700. The other values pass through unscaled.
  const PatientInput input = form_patient_input(app);
  EXPECT_EQ(input.hippocampus_vol, 4500.0f);
  EXPECT_EQ(input.ventricles_vol, 25700.0f);
  EXPECT_EQ(input.age, 34.0f);
  EXPECT_EQ(input.oligoclonal_bands, 1.0f);
  EXPECT_EQ(input.n_wbv, 0.85f);
  // Inputs the form has no value for must stay absent. A zero here would be passed on as if it had
  // been measured.
  EXPECT_FALSE(input.periventricular_lesions.has_value());
  EXPECT_FALSE(input.asf.has_value());
  EXPECT_FALSE(input.voice_features.has_value());
}

TEST_F(DesktopState, InspectionNeedsAPathAndLoadsEachStudyOnce) {
  struct Case {
    const char* path;
    bool sends;
  };
  // A path made only of spaces, tabs or line breaks counts as empty. The request must stop before
  // the busy flag is set, because no answer would come to clear it.
  for (const Case c : {Case{"", false}, Case{"   ", false}, Case{"\t\n", false}}) {
    SCOPED_TRACE(c.path);
    app.mri_path = c.path;
    app.inspect_mri();
    EXPECT_EQ(app.inspect_error, "Укажите путь к файлу или папке МРТ");
    EXPECT_FALSE(app.inspect_busy);
    EXPECT_TRUE(sent().empty());
  }

  app.mri_path = " data/study ";  // sent as typed
  app.inspect_mri();
  app.inspect_mri();
  EXPECT_TRUE(app.inspect_busy);
  EXPECT_FALSE(app.inspect_error.has_value());
  EXPECT_EQ(app.status, "Выполняется фоновый анализ томограммы и 3D волюметрии...");
  // The volume load goes out before the inspection and only once for the same path, while the
  // inspection is repeated on each request. The double spaces are one from describe() and one from
  // the untrimmed path.
  EXPECT_EQ(sent(), (std::vector<std::string>{"LoadVolume  data/study ", "InspectMri  data/study ",
                                              "InspectMri  data/study "}));
}

TEST_F(DesktopState, ReconstructionRemembersTheStudyItAskedFor) {
  // As with the inspection, a blank path queues nothing and leaves the busy flag down.
  app.mri_path = "  ";
  app.generate_3d_brain();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(app.brain3d_busy);

  app.mri_path = "study-A";
  // An error from an earlier attempt must vanish when a new build is requested, or it would stand
  // beside the running one.
  app.brain3d_error = "old";
  app.generate_3d_brain();
  EXPECT_TRUE(app.brain3d_busy);
  EXPECT_FALSE(app.brain3d_error.has_value());
  EXPECT_EQ(app.brain3d_request_path, "study-A");
  EXPECT_EQ(sent(), (std::vector<std::string>{"Generate3dBrain study-A"}));
}

TEST_F(DesktopState, SliceRequestsUseTheCacheAndKeepTheSequenceOnAHit) {
  app.request_slice_render();  // no inspection yet
  EXPECT_TRUE(sent().empty());

  app.mri_inspection = inspection({"Unassessed", "Unassessed"});
  // Two files allow the indices 0 and 1, so 2 is the first value past the end.
  app.selected_file_index = 2;  // out of range
  app.request_slice_render();
  EXPECT_TRUE(sent().empty());

  app.selected_file_index = 1;
  app.slice_index = 7;
  app.request_slice_render();
  // The counter starts at 0 and is raised before sending, so the first request carries id 1. The
  // two refused calls above did not use up a number.
  EXPECT_EQ(app.slice_request_seq, 1u);
  EXPECT_TRUE(app.slice_busy);
  EXPECT_EQ(sent(), (std::vector<std::string>{"RenderSlice study/file1.nii.gz axial 7 #1"}));

  // Back to a slice rendered before: shown at once, nothing sent.
  app.slice_cache[SliceCacheKey{"study/file1.nii.gz", 3, "axial"}] = rendered(3, 40, "cached.png");
  // The cache key is file, index and axis together, so this index finds the entry stored above.
  // The slice count comes from the cached response, 40, as it would from a fresh render.
  app.slice_index = 3;
  app.request_slice_render();
  EXPECT_EQ(app.slice_request_seq, 1u);
  EXPECT_FALSE(app.slice_busy);
  EXPECT_EQ(app.slice_count, 40u);
  ASSERT_TRUE(app.slice_render.has_value());
  EXPECT_EQ(app.slice_render->image_path, "cached.png");
  EXPECT_TRUE(sent().empty());

  // Same index on another axis is another key.
  app.slice_axis = "coronal";
  app.request_slice_render();
  // The id is 2 and not 3 because the cache hit in between took no number.
  EXPECT_EQ(sent(), (std::vector<std::string>{"RenderSlice study/file1.nii.gz coronal 3 #2"}));
}

TEST_F(DesktopState, StartUpAsksForTheStudyOnlyWhenThereIsOne) {
  // Without an engine and without a path, both halves of start-up have nothing to do, and the call
  // must return quietly.
  run_startup_requests(app);  // no engine, no study
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(app.brain3d_busy);

  app.mri_path = "data/archive/Patient-1";
  run_startup_requests(app);
  // The order is part of the check: the volume load first, then the inspection, then the
  // reconstruction. No slice is asked for yet, since that needs the files an inspection lists.
  EXPECT_EQ(sent(), (std::vector<std::string>{"LoadVolume data/archive/Patient-1", "InspectMri data/archive/Patient-1",
                                              "Generate3dBrain data/archive/Patient-1"}));
  EXPECT_TRUE(app.brain3d_busy);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(DesktopState, InspectionFillsTheFormFromVolumetryAndTheFirstLabel) {
  // The columns after the label are the values expected once the event is applied. A known label
  // sets all three fields, so "Parkinsons" gives 1, 0 and 4 and also clears the motor cortex
  // value.
  struct Case {
    const char* label;
    float swi;
    float motor;
    int class_index;
  };
  const Case cases[] = {
      {"Control", 0, 0, 0},    {"Alzheimers", 0, 0, 1}, {"MCI", 0, 0, 2},
      {"Multiple_Sclerosis", 0, 0, 3}, {"Parkinsons", 1, 0, 4}, {"ALS", 0, 1, 5},
      {"Unassessed", 0.5f, 0.5f, 9},  // changes nothing
      {"Unavailable", 0.5f, 0.5f, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The state lives on between cases, so the three fields are reset each time. 0.5 and 9 are
    // values no recognised label produces, which makes an untouched field distinguishable from one
    // that was set.
    app.swi_swallow_tail_loss = 0.5f;
    app.motor_cortex_atrophy = 0.5f;
    app.mri_class_index = 9;
    // Only the first file's label counts.
    apply_worker_event(app, MriInspected{inspection({c.label, "ALS"})});
    EXPECT_EQ(app.swi_swallow_tail_loss, c.swi);
    EXPECT_EQ(app.motor_cortex_atrophy, c.motor);
    EXPECT_EQ(app.mri_class_index, c.class_index);
  }

  // Volumetry: volumes from mm³ to cm³; a record that is not available, or
  // an absent value, changes nothing.
  auto measured = inspection({"Unassessed"});
  // The two volumes are divided by 1000, so 31000 mm³ reads 31.0 and 3900 mm³ reads 3.9. The brain
  // fraction is copied as it is, and the lesion count becomes a float.
  VolumetryResult v;
  v.available = true;
  v.brain_parenchymal_fraction = 0.812f;
  v.ventricle_volume_mm3 = 31000.0f;
  v.hippocampal_volume_mm3 = 3900.0f;
  v.lesion_count = 11;
  measured.volumetry = v;
  apply_worker_event(app, MriInspected{measured});
  EXPECT_EQ(app.n_wbv, 0.812f);
  EXPECT_EQ(app.ventricles_vol_cm3, 31.0f);
  EXPECT_EQ(app.hippocampus_vol_cm3, 3.9f);
  EXPECT_EQ(app.t2_lesions_count, 11.0f);

  // The count changes to 2 while the record is marked unavailable. The form staying at 11 shows
  // that the flag decides, not the presence of numbers.
  v.available = false;
  v.lesion_count = 2;
  measured.volumetry = v;
  apply_worker_event(app, MriInspected{measured});
  EXPECT_EQ(app.t2_lesions_count, 11.0f);
  measured.volumetry.reset();
  apply_worker_event(app, MriInspected{measured});
  EXPECT_EQ(app.n_wbv, 0.812f);
}

TEST_F(DesktopState, InspectionReplacesTheStudyAndAsksForItsSlice) {
  app.mri_path = "study";
  app.inspect_busy = true;
  // Leftovers of an earlier study: file index 1 would be past the end of the new one-file list,
  // and the cached slice belongs to files no longer shown. The slice index 4 is kept and reused in
  // the next request.
  app.selected_file_index = 1;
  app.slice_cache[SliceCacheKey{"old", 1, "axial"}] = rendered(1, 2);
  app.slice_index = 4;
  EXPECT_TRUE(apply_worker_event(app, MriInspected{inspection({"MCI"})}));
  EXPECT_FALSE(app.inspect_busy);
  EXPECT_EQ(app.selected_file_index, 0u);
  EXPECT_TRUE(app.slice_cache.empty());
  EXPECT_EQ(app.status, "МРТ исследована • 3D волюметрия рассчитана");
  // The slice, then a reconstruction of this study (none exists yet).
  EXPECT_EQ(sent(), (std::vector<std::string>{"RenderSlice study/file0.nii.gz axial 4 #1", "Generate3dBrain study"}));
}

TEST_F(DesktopState, FailedInspectionsKeepThePreviousStudy) {
  app.mri_inspection = inspection({"MCI"}, "previous");
  app.inspect_busy = true;
  // There are three ways to fail. An error in place of a response gets the prefix, a refused
  // response shows its own text unchanged, and a refused response without text falls back to a
  // fixed message.
  apply_worker_event(app, MriInspected{make_error("no such file")});
  EXPECT_EQ(app.inspect_error, "Ошибка анализа: no such file");
  EXPECT_FALSE(app.inspect_busy);

  MriInspectionResponse refused;
  refused.error = "Файлы не найдены по указанному пути: x";
  apply_worker_event(app, MriInspected{refused});
  EXPECT_EQ(app.inspect_error, "Файлы не найдены по указанному пути: x");
  refused.error.reset();
  apply_worker_event(app, MriInspected{refused});
  EXPECT_EQ(app.inspect_error, "Ошибка инспекции МРТ");
  // The earlier study stays usable after all three failures, and no slice or reconstruction is
  // requested for it.
  EXPECT_EQ(app.mri_inspection->input_path, "previous");
  EXPECT_TRUE(sent().empty());
}

TEST_F(DesktopState, InspectionOfAnotherStudyDropsTheOldModelAndAsksForOneBuild) {
  app.mri_path = "study-A";
  app.generate_3d_brain();
  // This result gives the state a mesh and selects lesion 4, the first in the list. Both must go
  // when another study is inspected.
  apply_worker_event(app, Brain3dGenerated{brain(9, {4, 7}), "study-A"});
  ASSERT_TRUE(app.brain3d.has_value());
  // Dropping a model raises the version just as a new model does, so a reader that compares
  // versions also notices that the old one is gone.
  const std::uint64_t version = app.brain3d_version;
  app.hovered_lesion = 7;
  // Discards the build request for study-A, so that the later count covers only what the
  // inspection of study-B sends.
  sent();

  app.mri_path = "study-B";
  apply_worker_event(app, MriInspected{inspection({"MCI"}, "study-B")});
  EXPECT_FALSE(app.brain3d.has_value());
  EXPECT_EQ(app.brain3d_mesh, nullptr);
  EXPECT_FALSE(app.selected_lesion.has_value());
  EXPECT_FALSE(app.hovered_lesion.has_value());
  EXPECT_EQ(app.brain3d_version, version + 1);
  const auto commands_sent = sent();
  EXPECT_EQ(std::count(commands_sent.begin(), commands_sent.end(), "Generate3dBrain study-B"), 1);
  EXPECT_EQ(commands_sent.size(), 2u);  // and the slice

  // Inspecting the same study again keeps its model.
  apply_worker_event(app, Brain3dGenerated{brain(6, {}), "study-B"});
  ASSERT_TRUE(app.brain3d.has_value());
  apply_worker_event(app, MriInspected{inspection({"MCI"}, "study-B")});
  EXPECT_TRUE(app.brain3d.has_value());
  for (const auto& c : sent()) EXPECT_EQ(c.find("Generate3dBrain"), std::string::npos) << c;
}

TEST_F(DesktopState, StartUpInspectionAsksForNoSecondBuild) {
  app.mri_path = "data/archive/Patient-1";
  run_startup_requests(app);
  // Clears the three start-up commands from the queue. The build among them is still unanswered,
  // and an inspection of that same path must not queue another.
  sent();
  apply_worker_event(app, MriInspected{inspection({"Multiple_Sclerosis"}, app.mri_path)});
  for (const auto& c : sent()) EXPECT_EQ(c.find("Generate3dBrain"), std::string::npos) << c;
  EXPECT_TRUE(app.brain3d_busy);
  // The version is still 0 because no model has arrived and there was none to drop.
  EXPECT_EQ(app.brain3d_version, 0u);
}

TEST_F(DesktopState, ReconstructionResults) {
  app.mri_path = "study";
  app.generate_3d_brain();

  // Nine vertices give the 3 faces in the status line, while the vertex figure there is the stated
  // 1200. The mesh itself is still built from the lists, hence 9 vertices below. The time 1.234 is
  // printed with two decimals as 1.23.
  auto built = brain(9, {5, 2});
  built.processing_time_s = 1.234f;
  built.vertex_count = 1200;  // a stated count wins over the list's length
  EXPECT_TRUE(apply_worker_event(app, Brain3dGenerated{built, "study"}));
  EXPECT_FALSE(app.brain3d_busy);
  EXPECT_EQ(app.status, "3D модель мозга готова: 1200 вершин, 3 полигонов, 2 очагов (1.23с)");
  // The first lesion in list order is selected, not the one with the lowest id: 5 comes before 2.
  EXPECT_EQ(app.selected_lesion, 5u);
  EXPECT_EQ(app.brain3d_version, 1u);
  ASSERT_NE(app.brain3d_mesh, nullptr);
  EXPECT_EQ(app.brain3d_mesh->vertices.size(), 9u);
  EXPECT_EQ(app.brain3d_mesh->faces.size(), 3u);

  // A failure keeps the model and says why.
  struct Case {
    // Holding the Result itself lets one table cover both a failed call and a response that
    // reports failure, with or without a text.
    Result<Brain3DResponse> outcome;
    const char* message;
  };
  Brain3DResponse failed;
  failed.error = "no brain tissue";
  Brain3DResponse failed_silently;
  Case cases[] = {{make_error("crashed"), "crashed"},
                  {failed, "no brain tissue"},
                  {failed_silently, "Ошибка реконструкции 3D модели"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each result clears the flag, so it is raised again to make the check below mean something
    // for every case.
    app.brain3d_busy = true;
    apply_worker_event(app, Brain3dGenerated{std::move(c.outcome), "study"});
    EXPECT_FALSE(app.brain3d_busy);
    EXPECT_EQ(app.brain3d_error, c.message);
    EXPECT_EQ(app.status, std::string("Ошибка 3D: ") + c.message);
    EXPECT_TRUE(app.brain3d.has_value());
  }

  // Without a stated time the seconds read 0; the list lengths count.
  app.selected_lesion = 2;
  apply_worker_event(app, Brain3dGenerated{brain(3, {8}), "study"});
  EXPECT_EQ(app.status, "3D модель мозга готова: 3 вершин, 1 полигонов, 1 очагов (0.00с)");
  EXPECT_EQ(app.selected_lesion, 2u);  // a selection is kept
  EXPECT_FALSE(app.brain3d_error.has_value());
}

TEST_F(DesktopState, StaleReconstructionShowsNothing) {
  app.mri_path = "study-A";
  app.generate_3d_brain();
  // The user moves to another study while the build is running. The result names the path it was
  // made for, and that no longer matches.
  app.mri_path = "study-B";
  app.status = "before";
  // The build is over, so the wait ends even though its model is dropped. The version stays at 0
  // because nothing on show was replaced.
  EXPECT_TRUE(apply_worker_event(app, Brain3dGenerated{brain(9, {1}), "study-A"}));
  EXPECT_FALSE(app.brain3d_busy);
  EXPECT_FALSE(app.brain3d.has_value());
  EXPECT_FALSE(app.selected_lesion.has_value());
  EXPECT_EQ(app.brain3d_version, 0u);
  EXPECT_EQ(app.status, "before");
  // A late failure is dropped like a late model: its error would otherwise appear under a study it
  // does not concern.
  apply_worker_event(app, Brain3dGenerated{make_error("x"), "study-A"});
  EXPECT_FALSE(app.brain3d_error.has_value());
}

TEST_F(DesktopState, SliceRendersFillTheCacheAndOnlyTheCurrentOneShows) {
  app.slice_request_seq = 6;
  app.slice_busy = true;
  // The last two values are the request id and the requested index. Id 5 is behind the current 6,
  // so the image is only stored for later; the wait goes on until the answer to request 6 arrives.
  EXPECT_FALSE(apply_worker_event(app, SliceRendered{rendered(5, 30, "five.png"), "f", "axial", 5, 5}));
  EXPECT_TRUE(app.slice_busy);
  EXPECT_FALSE(app.slice_render.has_value());
  EXPECT_TRUE(apply_worker_event(app, SliceRendered{rendered(6, 30, "six.png"), "f", "axial", 6, 6}));
  EXPECT_EQ(app.slice_cache.size(), 2u);
  EXPECT_EQ(app.slice_cache.at(SliceCacheKey{"f", 5, "axial"}).image_path, "five.png");
  ASSERT_TRUE(app.slice_render.has_value());
  EXPECT_EQ(app.slice_render->image_path, "six.png");
  EXPECT_FALSE(app.slice_busy);
  EXPECT_EQ(app.slice_count, 30u);

  // The core capped the index: the view follows it; the cache keeps the
  // requested index as its key.
  app.slice_request_seq = 7;
  // Slice 99 was requested and the core rendered 29, the last of 30. Keeping 99 as the key means
  // the same request finds its entry again.
  apply_worker_event(app, SliceRendered{rendered(29, 30), "f", "axial", 7, 99});
  EXPECT_EQ(app.slice_index, 29u);
  EXPECT_EQ(app.slice_cache.count(SliceCacheKey{"f", 99, "axial"}), 1u);
}

TEST_F(DesktopState, FailedRenderStopsTheWaitOnlyWhenCurrent) {
  app.slice_request_seq = 3;
  app.slice_busy = true;
  app.status = "before";
  SliceRenderResponse refused;
  refused.error = "unreadable";
  // Both kinds of failure, a refused response and an error in place of one, carry id 2 while 3 is
  // awaited. They must neither end that wait nor overwrite the status.
  EXPECT_FALSE(apply_worker_event(app, SliceRendered{refused, "f", "axial", 2, 2}));
  EXPECT_FALSE(apply_worker_event(app, SliceRendered{make_error("thrown"), "f", "axial", 2, 2}));
  EXPECT_TRUE(app.slice_busy);
  EXPECT_EQ(app.status, "before");

  EXPECT_TRUE(apply_worker_event(app, SliceRendered{refused, "f", "axial", 3, 3}));
  EXPECT_FALSE(app.slice_busy);
  EXPECT_EQ(app.status, "Ошибка рендера среза: unreadable");
  app.slice_busy = true;
  apply_worker_event(app, SliceRendered{make_error("thrown"), "f", "axial", 3, 3});
  EXPECT_EQ(app.status, "Ошибка рендера среза: thrown");
  // No failure leaves an entry behind, so asking for the slice again sends a new request and does
  // not return an empty picture.
  EXPECT_TRUE(app.slice_cache.empty());
}

TEST_F(DesktopState, VolumeLoadsForAnotherStudyAreIgnored) {
  app.mri_path = "study";
  app.slice_busy = true;
  auto volume = std::make_shared<MriVolume>();
  // The default axis is axial, so the slice count comes from the third dimension, 6. The data
  // holds 4 × 5 × 6 = 120 values to agree with the dimensions.
  volume->dims = {4, 5, 6};
  volume->data.assign(4 * 5 * 6, 1.0f);
  EXPECT_FALSE(apply_worker_event(app, VolumeLoaded{"other", SharedStudy{volume, nullptr}}));
  EXPECT_TRUE(app.slice_busy);
  // 23 is the count the state starts with; the load for the other study must leave it in place.
  EXPECT_EQ(app.slice_count, 23u);
  EXPECT_TRUE(apply_worker_event(app, VolumeLoaded{"study", SharedStudy{volume, nullptr}}));
  EXPECT_FALSE(app.slice_busy);
  EXPECT_EQ(app.slice_count, 6u);
}

// ---------------------------------------------------------------------------
// Recording

TEST_F(DesktopState, RecordWithoutAResultClaimsNothing) {
  app.patient_id = "PAT-X";
  app.mri_path = "study";
  app.prediction_mode = 2;
  const std::size_t before = app.history.size();
  ASSERT_TRUE(app.record_current_session(false, false).has_value());
  ASSERT_EQ(app.history.size(), before + 1);
  // This refers into the history itself, so nothing may be added to the history while r is in use.
  const PatientHistoryRecord& r = app.history.front();
  EXPECT_EQ(r.id, "AUDIT-PAT-X");
  EXPECT_EQ(r.patient_id, "PAT-X");
  // The time comes from the clock, so only its form can be checked.
  EXPECT_TRUE(std::regex_match(r.timestamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << r.timestamp;
  EXPECT_EQ(r.pathology, "Unknown");
  EXPECT_EQ(r.verdict_text, "Ожидание инференса");
  EXPECT_TRUE(r.conformal_set.empty());
  // Without a result, the confidence is zero, the set is empty and the subclass is absent, so the
  // record cannot be mistaken for a finding.
  EXPECT_EQ(r.confidence_level, 0.0f);
  EXPECT_FALSE(r.primary_subclass.has_value());
  EXPECT_EQ(r.diagnostic_mode, "Только клинические шкалы (Опросники)");
  EXPECT_EQ(r.brain_parenchymal_fraction, 0.85f);
  // The record keeps the form's units, unlike the model input, where the same volume is 4500.
  EXPECT_EQ(r.hippocampus_vol, 4.5f);  // cm³, as in the form
  EXPECT_EQ(r.ventricles_vol, 25.7f);
  EXPECT_EQ(r.clinical_scores.edss_score, 3.5f);
  EXPECT_EQ(r.mri_path, "study");
  // The file holds what memory holds (the identifier is already clean).
  EXPECT_EQ(load_history_from_file(history_file()), app.history);
}

TEST_F(DesktopState, RecordWithAResultTakesItsDiagnosis) {
  ClinicalResult result;
  result.diagnosis = "Parkinsons";
  result.severity = "Умеренная";
  result.confidence_pct = 71.25f;
  result.conformal.prediction_set = {"Parkinsons", "Control"};
  // The subclass is optional, so it has to be created before its field can be set.
  result.ms_subclass = MsSubclassInfo{};
  result.ms_subclass->primary_subclass = "RRMS";
  app.result = result;
  ASSERT_TRUE(app.record_current_session(false, false).has_value());
  const PatientHistoryRecord& r = app.history.front();
  // The pathology field uses a short code, while the verdict keeps the full label followed by the
  // severity.
  EXPECT_EQ(r.pathology, "PD");
  EXPECT_EQ(r.verdict_text, "Parkinsons: Умеренная");
  EXPECT_EQ(r.conformal_set, (std::vector<std::string>{"Parkinsons", "Control"}));
  EXPECT_EQ(r.confidence_level, 71.25f);
  EXPECT_EQ(r.primary_subclass, "RRMS");
  EXPECT_EQ(r.diagnostic_mode, "Комплексный консилиум (МРТ + Тесты)");
}

TEST_F(DesktopState, RecordingUpdatesThisRunsVisitAndNeverAnOlderOne) {
  // The older visit has the very id the default patient gets now. Matching on the id alone would
  // overwrite it, so the state has to know which record belongs to this run.
  PatientHistoryRecord older;
  older.id = "AUDIT-PAT-2024-MS-01";
  older.patient_id = "PAT-2024-MS-01";
  older.timestamp = "2025-01-01 10:00";
  app.history = {older};
  // The first call adds a visit at the front and the next two update it. The last one passes false
  // for both exports, yet the FHIR mark set by the second remains: a mark is added, never taken
  // back by a later recording.
  ASSERT_TRUE(app.record_current_session(false, false).has_value());
  app.mmse = 21.0f;
  ASSERT_TRUE(app.record_current_session(true, false).has_value());
  ASSERT_TRUE(app.record_current_session(false, false).has_value());
  ASSERT_EQ(app.history.size(), 2u);
  EXPECT_EQ(app.history[0].clinical_scores.mmse, 21.0f);
  EXPECT_TRUE(app.history[0].fhir_exported);
  EXPECT_EQ(app.history[1], older);
}

TEST_F(DesktopState, RecordingReturnsAFailedSave) {
  // A directory at this path makes writing the file fail without relying on permissions, which
  // would not stop a privileged user.
  fs::create_directories(history_file());  // a folder where the file goes
  const std::size_t before = app.history.size();
  const Result<void> saved = app.record_current_session(false, false);
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(app.history.size(), before + 1);  // memory keeps it for the next save
}

TEST_F(DesktopState, PdfRequestRecordsNowAndMarksWhenTheReportIsWritten) {
  // With no result there is nothing to report on: no command, no record, and the initial status
  // text stays.
  app.export_pdf();  // no result: nothing at all
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(app.history.empty());
  EXPECT_EQ(app.status, "Рабочая станция Cortexa готова к работе");

  ClinicalResult result;
  result.diagnosis = "Multiple_Sclerosis";
  app.result = result;
  app.export_pdf();
  EXPECT_EQ(sent(), (std::vector<std::string>{"GeneratePdf PAT-2024-MS-01"}));
  EXPECT_EQ(app.status, "Генерация векторного PDF-протокола (Korvan)...");
  ASSERT_EQ(app.history.size(), 1u);
  // The visit is recorded at the request, but the mark has to wait for the worker's answer, as the
  // report may still fail.
  EXPECT_FALSE(app.history[0].pdf_exported);

  // Two requests, then another patient: the answers arrive in order.
  app.export_pdf();
  // A different patient starts a new visit at the front, so the first patient's record moves to
  // index 1.
  app.patient_id = "PAT-OTHER";
  app.export_pdf();
  ASSERT_EQ(app.history.size(), 2u);
  // The answer names no patient, so order is the only link to a record. Three requests are
  // waiting: two for the first patient, one for PAT-OTHER. The failure must use up the first of
  // them; otherwise the third answer would be matched to the first patient and PAT-OTHER would
  // stay unmarked.
  apply_worker_event(app, PdfGenerated{make_error("disk full")});
  EXPECT_EQ(app.status, "Ошибка генерации PDF: disk full");
  EXPECT_FALSE(app.history[1].pdf_exported);
  EXPECT_FALSE(app.last_pdf_path.has_value());
  apply_worker_event(app, PdfGenerated{std::string("/r/clinical_protocol.pdf")});
  EXPECT_EQ(app.status, "PDF протокол сгенерирован: /r/clinical_protocol.pdf");
  EXPECT_EQ(app.last_pdf_path, "/r/clinical_protocol.pdf");
  EXPECT_TRUE(app.history[1].pdf_exported);
  EXPECT_FALSE(app.history[0].pdf_exported);
  // The mark must reach the file as well as memory, so the answer saves the history again.
  EXPECT_TRUE(load_history_from_file(history_file())[1].pdf_exported);
  apply_worker_event(app, PdfGenerated{std::string("/r/clinical_protocol.pdf")});
  EXPECT_TRUE(app.history[0].pdf_exported);
}

TEST_F(DesktopState, PdfCommandCarriesCopiesOfResultInputAndVolumetry) {
  ClinicalResult result;
  result.diagnosis = "MCI";
  app.result = result;
  app.export_pdf();
  // Read straight from the channel because describe() would reduce the command to its patient
  // identifier.
  auto command = commands.try_recv();
  ASSERT_TRUE(command.has_value());
  // This is a reference into command, so the first request is checked completely before command is
  // assigned again below.
  auto& pdf = std::get<GeneratePdf>(*command);
  EXPECT_EQ(pdf.output_path, data / "cortexa" / "reports" / "clinical_protocol.pdf");
  ASSERT_NE(pdf.result, nullptr);
  EXPECT_EQ(pdf.result->diagnosis, "MCI");
  EXPECT_EQ(pdf.input->hippocampus_vol, 4500.0f);
  // A null pointer stands for no measurements, so the report side can tell that apart from
  // measurements that are all zero.
  EXPECT_EQ(pdf.volumetry, nullptr);  // no inspection

  app.mri_inspection = inspection({"MCI"});
  VolumetryResult v;
  v.available = true;
  v.lesion_count = 3;
  app.mri_inspection->volumetry = v;
  app.export_pdf();
  command = commands.try_recv();
  ASSERT_TRUE(command.has_value());
  ASSERT_NE(std::get<GeneratePdf>(*command).volumetry, nullptr);
  EXPECT_EQ(std::get<GeneratePdf>(*command).volumetry->lesion_count, 3u);
}

}  // namespace
}  // namespace cortexa::gui
