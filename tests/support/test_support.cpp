/*
 * Gives tests their paths, scratch folders, file access, shell commands and a memory measurement.
 * Outside tools go through run_command, which hands a line to the shell and collects what it
 * prints; callers build that line with shell_quote so that each argument stays one word. File
 * helpers throw on failure, whereas command and memory helpers report it in their return value.
 * The memory measurement runs its work in a forked child and passes one number back through a
 * pipe.
 */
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
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
  // and it holds the real folder name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "cortexa-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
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
  // A command ended by a signal has no exit status of its own and also yields -1.
  result.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool have_program(std::string_view program) {
  return run_command("command -v " + shell_quote(program) + " >/dev/null 2>&1").exit_code == 0;
}

namespace {

// VmHWM (peak resident set) of this process in bytes, or 0.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the six-character label, strtoull skips the blanks, and the kB
    // figure becomes bytes: 2048 kB gives 2097152.
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  return 0;
}

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  return 0;
}

}  // namespace

std::optional<std::size_t> peak_memory_growth(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    // All bits set means "not measured", which keeps it distinct from a true growth of 0.
    std::uint64_t growth = ~std::uint64_t{0};
    {
      // The inner scope closes the stream, flushing the reset before the starting size is read.
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // resets VmHWM to the current VmRSS
    }
    const std::size_t start = resident_bytes();
    if (start != 0) {
      // Runs on the child's copy of memory, so variables changed by the work keep their old values
      // in the parent.
      work();
      const std::size_t peak = peak_resident_bytes();
      growth = peak > start ? peak - start : 0;
    }
    const auto written = ::write(fds[1], &growth, sizeof growth);
    ::_exit(written == sizeof growth ? 0 : 1);
  }
  ::close(fds[1]);
  std::uint64_t growth = ~std::uint64_t{0};
  // Returns 0 bytes if the child dies before writing, since the parent has already closed its own
  // write end.
  const auto got = ::read(fds[0], &growth, sizeof growth);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != sizeof growth || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || growth == ~std::uint64_t{0})
    return std::nullopt;
  return static_cast<std::size_t>(growth);
}

std::filesystem::path fhir_schema() { return source_dir() / ".deps/fhir/fhir.schema.json"; }

CommandResult check_fhir_documents(const std::vector<std::filesystem::path>& documents) {
  std::string command = std::string(kPython) + " " + shell_quote(test_data("fhir/validate_fhir.py").string()) + " " +
                        shell_quote(fhir_schema().string());
  for (const auto& document : documents) command += " " + shell_quote(document.string());
  // Merges standard error into the captured output, which run_command alone would not collect.
  return run_command(command + " 2>&1");
}

}  // namespace cortexa::test
