#include "support/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cortexa::test {

std::filesystem::path source_dir() { return CORTEXA_SOURCE_DIR; }
std::filesystem::path binary_dir() { return CORTEXA_BINARY_DIR; }
std::filesystem::path test_data(std::string_view relative) {
  return source_dir() / "tests" / "data" / std::filesystem::path(relative);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cortexa-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  const int status = pclose(pipe);
  result.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool have_program(std::string_view program) {
  return run_command("command -v " + shell_quote(program) + " >/dev/null 2>&1").exit_code == 0;
}

std::filesystem::path fhir_schema() { return source_dir() / ".deps/fhir/fhir.schema.json"; }

CommandResult check_fhir_documents(const std::vector<std::filesystem::path>& documents) {
  std::string command = std::string(kPython) + " " + shell_quote(test_data("fhir/validate_fhir.py").string()) + " " +
                        shell_quote(fhir_schema().string());
  for (const auto& document : documents) command += " " + shell_quote(document.string());
  return run_command(command + " 2>&1");
}

}  // namespace cortexa::test
