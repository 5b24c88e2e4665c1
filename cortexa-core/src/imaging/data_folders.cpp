// Cache and data roots on Linux: LOCALAPPDATA (kept for parity with the
// Windows layout), then the XDG base directories with their defaults under
// the home folder, then a private per-user folder under the temporary folder.

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/data_folders.hpp"

namespace cortexa {

namespace {

// A variable usable as a folder: set, valid UTF-8, non-empty and absolute
// (the XDG base directory rules ignore relative values).
std::optional<std::filesystem::path> folder_variable(const EnvLookup& env, std::string_view name) {
  const auto value = env(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

void create_quietly(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

// A folder under the temporary folder that is ours: a real folder (not a
// link) owned by this user, made with mode 0700 when missing (lax modes of
// our own folder are tightened).
bool own_private_folder(const std::filesystem::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
  return true;
}

// The private root under the temporary folder. Another user's folder or a
// link planted at a name is never used. The names are fixed ("{base}-{uid}",
// then "{base}-{uid}-1" to "-9"), so that every call and every process of
// the user finds the same folder, and what one call saved the next one reads.
// Only when all ten are refused is a random folder made, once per process.
std::filesystem::path private_temp_folder(const std::filesystem::path& temp, const std::string& base) {
  const std::string name = base + "-" + std::to_string(::getuid());
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string candidate = name;
    if (attempt > 0) candidate.append("-").append(std::to_string(attempt));
    const std::filesystem::path folder = temp / candidate;
    if (own_private_folder(folder)) return folder;
  }
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> made;  // by the first name
  const std::lock_guard<std::mutex> lock(mutex);
  const std::filesystem::path first = temp / name;
  if (const auto it = made.find(first); it != made.end()) return it->second;
  std::string pattern = (temp / (name + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return first;  // nothing safe could be made; writes there will fail
  return made.emplace(first, std::filesystem::path(buffer.data())).first->second;
}

// A home folder counts only if it is an existing folder: roots under a home
// such as "/nonexistent" could never be created.
bool usable_home(const std::optional<std::filesystem::path>& home) {
  std::error_code ec;
  return home && home->is_absolute() && std::filesystem::is_directory(*home, ec);
}

std::filesystem::path choose_root(const DataFolderSources& sources, bool cache) {
  if (const auto local = folder_variable(sources.env, "LOCALAPPDATA")) {
    auto root = *local / "Cortexa";
    if (cache) root /= "cache";
    create_quietly(root);
    return root;
  }
  if (const auto xdg = folder_variable(sources.env, cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME")) {
    auto root = *xdg / "cortexa";
    create_quietly(root);
    return root;
  }
  if (const auto home = sources.home ? sources.home() : std::nullopt; usable_home(home)) {
    auto root = cache ? *home / ".cache" / "cortexa" : *home / ".local" / "share" / "cortexa";
    create_quietly(root);
    return root;
  }
  std::filesystem::path temp = sources.temp_dir ? sources.temp_dir() : std::filesystem::path("/tmp");
  if (temp.empty()) temp = "/tmp";
  return private_temp_folder(temp, cache ? "cortexa_cache" : "cortexa_data");
}

std::optional<std::filesystem::path> account_home() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

DataFolderSources process_data_folder_sources() {
  DataFolderSources s;
  s.env = process_env();
  s.home = []() -> std::optional<std::filesystem::path> {
    if (const auto home = folder_variable(process_env(), "HOME")) return home;
    return account_home();
  };
  s.temp_dir = []() {
    std::error_code ec;
    auto t = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : t;
  };
  return s;
}

std::filesystem::path cache_root_dir() { return cache_root_dir(process_data_folder_sources()); }
std::filesystem::path cache_root_dir(const DataFolderSources& sources) { return choose_root(sources, true); }
std::filesystem::path app_data_root_dir() { return app_data_root_dir(process_data_folder_sources()); }
std::filesystem::path app_data_root_dir(const DataFolderSources& sources) { return choose_root(sources, false); }

}  // namespace cortexa
