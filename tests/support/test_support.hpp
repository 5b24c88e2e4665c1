#pragma once
// Helpers shared by every test: temporary folders, file bytes, running an
// outside tool (Debian's /usr/bin/python3, qpdf, ...) and the repository paths.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cortexa::test {

// The repository root and the build folder (bin/ holds the programs and the
// runtime).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// tests/data/<relative>
std::filesystem::path test_data(std::string_view relative = "");

// Debian's interpreter with its python3-* modules; never the first python3 on PATH.
inline constexpr const char* kPython = "/usr/bin/python3";

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::string read_file(const std::filesystem::path& path);

struct CommandResult {
  int exit_code = -1;    // the exit status, or -1 when the command could not run
  std::string output;    // standard output (standard error is passed through)
};
// Runs a shell command line and captures its standard output.
CommandResult run_command(const std::string& command_line);

// Single-quotes a text for a POSIX shell command line.
std::string shell_quote(std::string_view text);

// True when `program` (an absolute path or a name on PATH) can be run.
bool have_program(std::string_view program);

// How far the resident memory of a forked child rises above what it had at
// the fork while it runs `work` (the peak, from /proc/self/status VmHWM after
// resetting it through /proc/self/clear_refs), in bytes; nothing when the
// child cannot be run or measured.
std::optional<std::size_t> peak_memory_growth(const std::function<void()>& work);

// The official FHIR R4 JSON schema, fetched by tools/setup.sh.
std::filesystem::path fhir_schema();
// Checks FHIR R4 JSON documents against that schema with python3-jsonschema
// (tests/data/fhir/validate_fhir.py): exit code 0 when every document
// passes; the output (standard error included) names each violation.
CommandResult check_fhir_documents(const std::vector<std::filesystem::path>& documents);

}  // namespace cortexa::test
