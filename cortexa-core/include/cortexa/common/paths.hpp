#pragma once
// The executable's folder, environment look-ups and whole-file reading and
// writing.
// Look-ups go through EnvLookup so that code which depends on the environment
// can be tested with a fake one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cortexa/common/result.hpp"

namespace cortexa {

// An environment look-up: the value of a variable, or nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
EnvLookup process_env();

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> env_var(std::string_view name);

// The folder that holds the running executable (from /proc/self/exe), or
// nullopt when it cannot be determined.
std::optional<std::filesystem::path> executable_dir();

// Reads a whole file into memory. Error: "Failed to read {path}: {reason}".
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Creates or truncates a file and writes all of `bytes` (no parent folders
// are created). Error: the operating system's reason, e.g. "Is a directory".
[[nodiscard]] Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace cortexa
