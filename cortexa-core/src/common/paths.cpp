/*
 * Turns environment lookups, the executable's location and whole-file reads and writes into return
 * values, so a caller tests a result instead of catching an exception for a missing variable or
 * file. The functions keep no state between calls and need no order. Absence comes back as
 * nullopt, a failed file operation as an error with the system's message where one is known.
 */
#include "cortexa/common/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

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
  // An empty file sets failbit on buffer, which is not tested, so it yields an empty string.
  buffer << in.rdbuf();
  if (in.bad()) return make_error("Failed to read " + path_to_text(path) + ": read error");
  return std::move(buffer).str();
}

Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::system_category().message(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // One call may take fewer bytes than asked: if 4 of 10 go out, the next starts at offset 4.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error_number = errno;
      ::close(fd);
      return make_error(std::system_category().message(error_number));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return make_error(std::system_category().message(errno));
  return {};
}

}  // namespace cortexa
