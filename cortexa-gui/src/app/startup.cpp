// Folders and state of the desktop program at start-up.

#include "app/startup.hpp"

#include <system_error>

#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/default_history.hpp"
#include "cortexa/imaging/data_folders.hpp"
#include "cortexa/inference/onnx_runtime.hpp"

namespace cortexa::gui {

namespace fs = std::filesystem;

namespace {

// The error_code overloads make an unreadable or missing path answer false instead of throwing, so
// probing folders cannot abort start-up. The two helpers below work the same way.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The start folder and at most seven ancestors.
constexpr int kFoldersSearched = 8;

// Returns the nearest matching folder, testing the start folder itself before its ancestors.
std::optional<fs::path> search_up(fs::path folder) {
  for (int i = 0; i < kFoldersSearched; ++i) {
    if (is_workspace_root(folder)) return folder;
    fs::path parent = folder.parent_path();
    // The parent of a file-system root is the root itself, and the parent of a single relative
    // name is empty; either one ends the climb early.
    if (parent.empty() || parent == folder) break;
    folder = std::move(parent);
  }
  return std::nullopt;
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // a later write fails on its own terms
}

}  // namespace

bool is_workspace_root(const fs::path& folder) {
  return is_file(folder / "models" / "classifier.onnx") || is_file(folder / "desktop" / "models" / "classifier.onnx") ||
         is_dir(folder / "data" / "archive") || is_dir(folder / "docs" / "ru");
}

// The executable's folder is searched only when the working folder and its ancestors give nothing.
// The flag records which search succeeded, and resolve_models_dir depends on it.
std::optional<WorkspaceRoot> find_workspace_root(const std::optional<fs::path>& working_dir,
                                                 const std::optional<fs::path>& executable_dir) {
  if (working_dir) {
    if (auto found = search_up(*working_dir)) return WorkspaceRoot{*found, false};
  }
  if (executable_dir) {
    if (auto found = search_up(*executable_dir)) return WorkspaceRoot{*found, true};
  }
  return std::nullopt;
}

StartupEnvironment process_startup_environment() {
  StartupEnvironment env;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // When the current folder cannot be read, working_dir stays empty and the search for the root
  // goes straight to the executable's folder.
  if (!ec) env.working_dir = cwd;
  env.executable_dir = cortexa::executable_dir();
  env.data_root = app_data_root_dir();
  return env;
}

std::optional<WorkspaceRoot> find_workspace_root() {
  const StartupEnvironment env = process_startup_environment();
  return find_workspace_root(env.working_dir, env.executable_dir);
}

// Only classifier.onnx is checked; the result says nothing about other files in the folder.
std::optional<fs::path> find_models_dir(const fs::path& base) {
  if (is_file(base / "models" / "classifier.onnx")) return base / "models";
  if (is_file(base / "desktop" / "models" / "classifier.onnx")) return base / "desktop" / "models";
  return std::nullopt;
}

// The first match wins, from the folders nearest the program to the data folder.
fs::path resolve_models_dir(const std::optional<fs::path>& executable_dir, const std::optional<WorkspaceRoot>& root,
                            const fs::path& data_root) {
  // The installed folder the console uses too (beside the program or beside
  // its folder), then the program folder's "desktop/models".
  if (auto installed = find_installed_models_dir(executable_dir)) return *installed;
  if (executable_dir) {
    if (auto found = find_models_dir(*executable_dir)) return *found;
  }
  // A root found from the working folder is passed over, so the choice of models does not change
  // with the folder the program is started from.
  if (root && root->from_executable) {
    if (auto found = find_models_dir(root->path)) return *found;
  }
  // This path is returned without a check, so it may name a folder that does not exist.
  return data_root / "models";
}

// Creates the folder but not the file; a missing file is dealt with by load_history_or_defaults.
fs::path history_file_path(const fs::path& data_root) {
  fs::path path = data_root / "patient_history.json";
  create_folder(path.parent_path());
  return path;
}

fs::path history_file_path() { return history_file_path(app_data_root_dir()); }

fs::path reports_output_dir(const fs::path& data_root) {
  fs::path folder = data_root / "reports";
  create_folder(folder);
  return folder;
}

fs::path reports_output_dir() { return reports_output_dir(app_data_root_dir()); }

// Under a root the path is built from root->path; the fallback is relative and so resolves against
// the current working folder. An empty string means no study, which should_generate_3d_on_open
// treats as nothing to reconstruct.
std::string default_study_path(const std::optional<WorkspaceRoot>& root) {
  if (root) {
    const fs::path study = root->path / "data" / "archive" / "Patient-1";
    if (path_exists(study)) return path_to_text(study);
  }
  const fs::path relative = fs::path("data") / "archive" / "Patient-1";
  if (path_exists(relative)) return path_to_text(relative);
  return {};
}

StudyPair default_longitudinal_pair(const std::optional<WorkspaceRoot>& root) {
  if (!root) return {};
  const fs::path archive = root->path / "data" / "archive";
  const fs::path baseline = archive / "Patient-1";
  const fs::path followup = archive / "Patient-10";
  // The pair is all or nothing: if only Patient-1 exists, both paths stay empty, so a comparison
  // never starts with one side filled in.
  if (!path_exists(baseline) || !path_exists(followup)) return {};
  return {path_to_text(baseline), path_to_text(followup)};
}

// An empty history counts the same as a missing one, so a user who removes every record and saves
// finds the default records again at the next start.
std::vector<PatientHistoryRecord> load_history_or_defaults(const fs::path& path) {
  std::vector<PatientHistoryRecord> history = load_history_from_file(path);
  if (!history.empty()) return history;
  history = default_clinical_history();
  (void)save_history_to_file(history, path);  // a failed write is ignored: the defaults still serve
  return history;
}

// The root is found first because the models, the default study, the pair and the documents folder
// all depend on it. Everything is taken from env except the relative fallbacks, which follow the
// process's working folder.
void initialise_app_state(CortexaAppGui& app, const StartupEnvironment& env) {
  const std::optional<WorkspaceRoot> root = find_workspace_root(env.working_dir, env.executable_dir);
  if (root) app.workspace_root = root->path;
  const fs::path models = resolve_models_dir(env.executable_dir, root, env.data_root);
  // A failed creation leaves app.engine as it was and start-up goes on, so code using the engine
  // must check that it is there.
  if (auto engine = ClinicalEngine::create(models)) {
    app.engine.emplace(std::move(engine).value());
  }
  app.mri_path = default_study_path(root);
  const StudyPair pair = default_longitudinal_pair(root);
  app.longitudinal_baseline_path = pair.baseline;
  app.longitudinal_followup_path = pair.followup;
  app.history = load_history_or_defaults(history_file_path(env.data_root));
  // Without a root the documents are looked for in the relative docs/ru.
  app.rag = MedRagEngine::load_from_docs_dir_or_embedded(root ? root->path / "docs" / "ru" : fs::path("docs") / "ru");
}

}  // namespace cortexa::gui
