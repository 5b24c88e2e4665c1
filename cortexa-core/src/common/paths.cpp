#include "cortexa/common/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cortexa/common/text.hpp"

namespace cortexa {

std::optional<std::string> env_var(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EnvLookup process_env() {
  return [](std::string_view name) { return env_var(name); };
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    return make_error("Failed to read " + path_to_text(path) + ": " +
                      (err != 0 ? std::string(std::strerror(err)) : std::string("cannot open file")));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return make_error("Failed to read " + path_to_text(path) + ": read error");
  return std::move(buffer).str();
}

}  // namespace cortexa
