#pragma once
// Per-user folders: the cache root (previews, heat maps, meshes; files that
// can be made again) and the data root (patient history, reports, models).
// Found from the environment alone on every call; each call creates the
// folder it returns (errors ignored) and never fails.

#include <filesystem>
#include <functional>
#include <optional>

#include "cortexa/common/paths.hpp"

namespace cortexa {

// Where the roots come from; the default reads the process environment, the
// account database and the system's temporary folder.
struct DataFolderSources {
  EnvLookup env = process_env();
  // The user's home folder (HOME, else the account database), if any.
  std::function<std::optional<std::filesystem::path>()> home;
  // The system's temporary folder, used only when no home folder exists.
  std::function<std::filesystem::path()> temp_dir;
};

// The sources of the running process.
DataFolderSources process_data_folder_sources();

// Cache root: LOCALAPPDATA/Cortexa/cache, else XDG_CACHE_HOME/cortexa, else
// $HOME/.cache/cortexa (when the home is an existing folder), else a private
// per-user folder under the temporary folder (mode 0700): the first of
// "cortexa_cache-{uid}", "cortexa_cache-{uid}-1" ... "-9" that is ours or can
// be made, else one random folder made once per process. Variables that are
// empty, relative or not valid UTF-8 are skipped.
std::filesystem::path cache_root_dir();
std::filesystem::path cache_root_dir(const DataFolderSources& sources);

// Data root: LOCALAPPDATA/Cortexa, else XDG_DATA_HOME/cortexa, else
// $HOME/.local/share/cortexa, else "cortexa_data-{uid}" (mode 0700) under the
// temporary folder, with the same fall-backs and variable rules as
// cache_root_dir.
std::filesystem::path app_data_root_dir();
std::filesystem::path app_data_root_dir(const DataFolderSources& sources);

}  // namespace cortexa
