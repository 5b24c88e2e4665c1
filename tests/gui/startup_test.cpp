// Start-up folders on temporary trees: workspace root, models folder,
// default study and pair, history seeding.

#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cortexa/documents/default_history.hpp"
#include "cortexa/common/text.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  test::write_file(file, "x");
}

// Chains from the same base share their folders, so the 8-level chain ends one folder below the
// 7-level one.
fs::path nested(const fs::path& base, int levels) {
  fs::path p = base;
  for (int i = 0; i < levels; ++i) p /= "level" + std::to_string(i);
  fs::create_directories(p);
  return p;
}

TEST(WorkspaceRoot, MarkersAndTheirKinds) {
  struct Case {
    const char* name;
    const char* marker;
    bool folder;  // create the marker as a folder (else as a file)
    bool is_root;
  };
  // The kind counts as much as the name: classifier.onnx must be a file, while data/archive and
  // docs/ru must be folders.
  const Case cases[] = {
      {"models classifier", "models/classifier.onnx", false, true},
      {"desktop models classifier", "desktop/models/classifier.onnx", false, true},
      {"data archive folder", "data/archive", true, true},
      {"docs ru folder", "docs/ru", true, true},
      {"data archive as a file", "data/archive", false, false},
      {"docs ru as a file", "docs/ru", false, false},
      {"classifier as a folder", "models/classifier.onnx", true, false},
      {"data without archive", "data", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh folder, or a marker left by an earlier case would make later ones a
    // root.
    TempDir dir;
    if (c.folder) {
      fs::create_directories(dir.path() / c.marker);
    } else {
      touch(dir.path() / c.marker);
    }
    EXPECT_EQ(is_workspace_root(dir.path()), c.is_root);
  }
}

TEST(WorkspaceRoot, StartAndSevenAncestorsAreSearched) {
  TempDir dir;
  fs::create_directories(dir.path() / "docs" / "ru");
  const fs::path seven = nested(dir.path(), 7);
  const fs::path eight = nested(dir.path(), 8);

  // From level6 the marked folder is the seventh ancestor, the last one looked at. From level7 it
  // is the eighth and stays out of reach.
  auto found = find_workspace_root(seven, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, dir.path());
  EXPECT_FALSE(found->from_executable);

  EXPECT_FALSE(find_workspace_root(eight, std::nullopt));
  // Eight levels below from the working folder, but the executable's folder
  // still finds it.
  found = find_workspace_root(eight, seven);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, dir.path());
  EXPECT_TRUE(found->from_executable);
  // The working folder is tried first.
  TempDir other;
  fs::create_directories(other.path() / "data" / "archive");
  found = find_workspace_root(other.path(), seven);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, other.path());
  EXPECT_FALSE(found->from_executable);

  EXPECT_FALSE(find_workspace_root(std::nullopt, std::nullopt));
  // The root folder is its own parent, so the upward walk has to end there. The expected value is
  // computed because the machine running the test may itself have a marker in that folder.
  EXPECT_EQ(find_workspace_root(fs::path("/"), std::nullopt).has_value(), is_workspace_root("/"));
}

TEST(ModelsFolder, FindAndResolve) {
  TempDir dir;
  const fs::path exe = dir / "bin";
  const fs::path root = dir / "root";
  const fs::path data = dir / "data_root";
  fs::create_directories(exe);
  fs::create_directories(root / "data" / "archive");

  // The data/archive folder makes this a workspace root, yet without classifier.onnx it offers no
  // models. Once both places are filled, models wins over desktop/models.
  EXPECT_FALSE(find_models_dir(root));
  touch(root / "desktop" / "models" / "classifier.onnx");
  EXPECT_EQ(find_models_dir(root), root / "desktop" / "models");
  touch(root / "models" / "classifier.onnx");
  EXPECT_EQ(find_models_dir(root), root / "models");

  // A root found from the working folder never supplies the models: it may
  // be any folder the program was started from.
  EXPECT_EQ(resolve_models_dir(exe, WorkspaceRoot{root, false}, data), data / "models");
  EXPECT_EQ(resolve_models_dir(exe, WorkspaceRoot{root, true}, data), root / "models");
  // The fallback is returned although no classifier was put there, so a caller cannot conclude
  // from the result that models are present.
  EXPECT_EQ(resolve_models_dir(std::nullopt, std::nullopt, data), data / "models");
  // The executable's own folders come first: "desktop/models", then the
  // installed folder beside its parent, then beside the program itself.
  touch(exe / "desktop" / "models" / "classifier.onnx");
  // The places are filled from the weakest to the strongest and nothing is removed, so each new
  // file has to win over the earlier ones. The resulting order is exe/models, models beside exe,
  // exe/desktop/models, then the root found from the executable.
  EXPECT_EQ(resolve_models_dir(exe, WorkspaceRoot{root, true}, data), exe / "desktop" / "models");
  touch(dir / "models" / "classifier.onnx");
  EXPECT_EQ(resolve_models_dir(exe, WorkspaceRoot{root, true}, data), dir / "models");
  touch(exe / "models" / "classifier.onnx");
  EXPECT_EQ(resolve_models_dir(exe, WorkspaceRoot{root, true}, data), exe / "models");
}

TEST(DefaultStudy, PatientOneAndThePair) {
  TempDir dir;
  const fs::path archive = dir / "data" / "archive";
  const WorkspaceRoot root{dir.path(), false};
  fs::create_directories(archive);
  EXPECT_EQ(default_study_path(root), "");

  fs::create_directories(archive / "Patient-1");
  EXPECT_EQ(default_study_path(root), path_to_text(archive / "Patient-1"));
  // Only Patient-1: a default study but no pair.
  StudyPair pair = default_longitudinal_pair(root);
  // The pair is all or nothing: with Patient-10 absent the baseline stays empty too, although
  // Patient-1 exists.
  EXPECT_EQ(pair.baseline, "");
  EXPECT_EQ(pair.followup, "");

  fs::create_directories(archive / "Patient-10");
  pair = default_longitudinal_pair(root);
  EXPECT_EQ(pair.baseline, path_to_text(archive / "Patient-1"));
  EXPECT_EQ(pair.followup, path_to_text(archive / "Patient-10"));
  EXPECT_EQ(default_longitudinal_pair(std::nullopt).baseline, "");
}

TEST(DefaultStudy, WithoutARootTheWorkingFolderServesTheStudyOnly) {
  TempDir dir;
  fs::create_directories(dir / "data" / "archive" / "Patient-1");
  // The working folder belongs to the whole process, so it is put back on the last line, before
  // dir is destroyed. EXPECT_ checks let the test go on after a mismatch, so that line is still
  // reached; an ASSERT_ in between would skip it.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(default_study_path(std::nullopt), "data/archive/Patient-1");
  EXPECT_EQ(default_longitudinal_pair(std::nullopt).baseline, "");
  fs::current_path(previous);
}

TEST(HistoryFile, MissingOrRefusedFilesGiveTheDefaultsAndKeepTheOriginal) {
  const std::size_t defaults = default_clinical_history().size();
  // The count is pinned because the checks below compare sizes alone: with an empty default list,
  // a load that returned nothing would pass them.
  ASSERT_EQ(defaults, 7u);
  {
    SCOPED_TRACE("missing file and folder");
    TempDir dir;
    // Asking for the path also creates the missing folders, which the first save needs.
    const fs::path path = history_file_path(dir / "nested" / "root");
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
    EXPECT_EQ(load_history_or_defaults(path).size(), defaults);
    EXPECT_EQ(load_history_from_file(path).size(), defaults);  // written at once
  }
  {
    SCOPED_TRACE("truncated file");
    TempDir dir;
    const fs::path path = history_file_path(dir.path());
    const std::string truncated = "[{\"patient_id\": \"PAT-1\", \"timest";
    test::write_file(path, truncated);
    EXPECT_EQ(load_history_or_defaults(path).size(), defaults);
    // The defaults have taken the place of the truncated file under its own name, so a second load
    // reads them normally.
    EXPECT_EQ(load_history_from_file(path).size(), defaults);
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // The rest of the name after the dash is left open. Exactly one copy with the old bytes must
      // exist, so the broken text can still be recovered by hand.
      if (name.rfind("patient_history.json.unreadable-", 0) == 0) {
        ++kept;
        EXPECT_EQ(test::read_file(entry.path()), truncated);
      }
    }
    EXPECT_EQ(kept, 1);
  }
  {
    SCOPED_TRACE("unwritable folder: defaults still served");
    TempDir dir;
    // A file where a folder is needed blocks writing for every user, even root, whom permission
    // bits would not stop.
    test::write_file(dir / "blocker", "a file where the folder should be");
    EXPECT_EQ(load_history_or_defaults(dir / "blocker" / "patient_history.json").size(), defaults);
  }
}

TEST(ReportsFolder, CreatedWithItsAncestors) {
  TempDir dir;
  const fs::path reports = reports_output_dir(dir / "a" / "b");
  EXPECT_EQ(reports, dir / "a" / "b" / "reports");
  EXPECT_TRUE(fs::is_directory(reports));
  test::write_file(dir / "file", "x");
  // The path comes back even though the file in the way keeps the folder from being made, so a
  // caller learns of the failure when it writes there.
  EXPECT_EQ(reports_output_dir(dir / "file"), dir / "file" / "reports");  // failure ignored
}

TEST(InitialiseState, FillsStudyPairHistoryAndKnowledgeFromTheRoot) {
  TempDir dir;
  const fs::path archive = dir / "ws" / "data" / "archive";
  fs::create_directories(archive / "Patient-1");
  fs::create_directories(archive / "Patient-10");
  StartupEnvironment env;
  env.working_dir = dir / "ws";
  // The data root lies apart from the workspace and does not exist yet. Study paths are expected
  // from ws and the history file in user, and the seven records are the defaults, since no history
  // has been saved there.
  env.data_root = dir / "user";
  CortexaAppGui app;
  initialise_app_state(app, env);
  EXPECT_EQ(app.mri_path, path_to_text(archive / "Patient-1"));
  EXPECT_EQ(app.longitudinal_baseline_path, path_to_text(archive / "Patient-1"));
  EXPECT_EQ(app.longitudinal_followup_path, path_to_text(archive / "Patient-10"));
  EXPECT_EQ(app.history.size(), 7u);
  EXPECT_TRUE(fs::exists(dir / "user" / "patient_history.json"));
  EXPECT_FALSE(app.rag.chunks.empty());  // the embedded corpus serves without docs/ru
  EXPECT_FALSE(app.brain3d_busy);
}

}  // namespace
}  // namespace cortexa::gui
