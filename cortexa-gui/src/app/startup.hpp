#pragma once
// Start-up of the desktop program: the folders it works with (workspace
// root, models, history file, reports), the default study and longitudinal
// pair, and filling the state before the first frame.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"

namespace cortexa::gui {

// The workspace root and where it was found from.
struct WorkspaceRoot {
  std::filesystem::path path;
  bool from_executable = false;  // found from the executable's folder, not the working folder
};

// A folder is a workspace root when one of these exists below it, in this
// order: "models/classifier.onnx", "desktop/models/classifier.onnx", the
// folder "data/archive", the folder "docs/ru".
bool is_workspace_root(const std::filesystem::path& folder);

// Searches each start folder and then its ancestors, eight folders in all
// (the start and seven ancestors), stopping at the file-system root: first
// the working folder (when known), then the executable's folder (when known).
std::optional<WorkspaceRoot> find_workspace_root(const std::optional<std::filesystem::path>& working_dir,
                                                 const std::optional<std::filesystem::path>& executable_dir);
// The same for the running process.
std::optional<WorkspaceRoot> find_workspace_root();

// base/"models" when it holds "classifier.onnx", else base/"desktop"/"models"
// when that does, else nullopt.
std::optional<std::filesystem::path> find_models_dir(const std::filesystem::path& base);

// The models folder the engine is built from: the installed folder beside
// the executable or beside its folder (find_installed_models_dir, as the
// console searches), else find_models_dir over the executable's folder; then
// find_models_dir over the workspace root, but only a root found
// from the executable's folder (a root found from wherever the program was
// started could plant a replacement diagnosis model); else
// data_root/"models", which the engine treats as empty when it lacks the
// files (the embedded models serve).
std::filesystem::path resolve_models_dir(const std::optional<std::filesystem::path>& executable_dir,
                                         const std::optional<WorkspaceRoot>& root,
                                         const std::filesystem::path& data_root);

// data_root/"patient_history.json", its folder created (failure ignored).
std::filesystem::path history_file_path(const std::filesystem::path& data_root);
std::filesystem::path history_file_path();
// data_root/"reports", created with its ancestors (failure ignored).
std::filesystem::path reports_output_dir(const std::filesystem::path& data_root);
std::filesystem::path reports_output_dir();

// The default study: root/"data/archive/Patient-1" when it exists, else the
// relative "data/archive/Patient-1" when that exists, else "".
std::string default_study_path(const std::optional<WorkspaceRoot>& root);

// The longitudinal pair (baseline Patient-1, follow-up Patient-10) under the
// root's "data/archive"; both empty unless both exist. No relative fallback.
struct StudyPair {
  std::string baseline;
  std::string followup;
};
StudyPair default_longitudinal_pair(const std::optional<WorkspaceRoot>& root);

// Loads the history through the core; when that gives no record (missing,
// empty or refused file: the core keeps a refused file under another name),
// the default clinical history, written to `path` at once (a failed write is
// ignored).
std::vector<PatientHistoryRecord> load_history_or_defaults(const std::filesystem::path& path);

// What start-up draws from the process; tests supply their own.
struct StartupEnvironment {
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> executable_dir;
  std::filesystem::path data_root;
};
StartupEnvironment process_startup_environment();

// Fills a fresh state: workspace root, engine, default study and pair,
// history (seeded when empty), knowledge engine. The renderer slot, the
// worker and the first prediction are the window layer's and the worker's.
void initialise_app_state(CortexaAppGui& app, const StartupEnvironment& env);

}  // namespace cortexa::gui
