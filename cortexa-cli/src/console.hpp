#pragma once
// The console program's commands and the helpers they share: input loading,
// the models folder, quoted paths and the one-line JSON answers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cortexa/common/json.hpp"
#include "cortexa/common/result.hpp"
#include "cortexa/inference/clinical_engine.hpp"

namespace cortexa::cli {

// Options of "predict".
struct PredictOptions {
  std::optional<std::string> data;            // inline patient JSON
  std::optional<std::filesystem::path> file;  // patient JSON file
};

// Options of "export-fhir".
struct ExportFhirOptions {
  std::string result;                // result JSON text or file path
  std::string data = "{}";           // patient JSON text or file path
  std::filesystem::path output;      // file to write
  std::string patient_id = "PAT-001";
};

// Options of "benchmark".
struct BenchmarkOptions {
  std::uint64_t iterations = 50;
};

// The largest accepted --iterations, so that the sample list can always be
// reserved up front.
inline constexpr std::uint64_t kMaxIterations = 10000000;

// Command handlers; each returns the process exit status. `models_dir`:
// the installed models folder, or nullopt for the embedded models alone.
int run_predict(const PredictOptions& options, const std::optional<std::filesystem::path>& models_dir);
int run_export_fhir(const ExportFhirOptions& options);
int run_benchmark(const BenchmarkOptions& options, const std::optional<std::filesystem::path>& models_dir);

// The models folder beside the executable (find_installed_models_dir):
// never one under the working folder, so a model planted where the program
// happens to start changes nothing. nullopt: the embedded models serve.
std::optional<std::filesystem::path> resolve_models_dir();

// The engine from that folder, or from the embedded models alone.
[[nodiscard]] Result<ClinicalEngine> create_engine(const std::optional<std::filesystem::path>& models_dir);
// The folder as the prediction's failure names it: quoted, or "the embedded
// models".
std::string models_source(const std::optional<std::filesystem::path>& models_dir);

// A decimal count: digits only (no sign, no blanks), at most kMaxIterations.
// Error: the reason, for the parser's message.
[[nodiscard]] Result<std::uint64_t> parse_iterations(std::string_view text);

// A path in double quotes, with backslash, double quote and control
// characters (C0, DEL and C1) escaped by a backslash (\t, \n, \r, \0, others
// \u{XX}); bytes
// that are not UTF-8 become U+FFFD.
std::string quoted_path(const std::filesystem::path& path);

// Reads a whole file as UTF-8 text. Errors: the operating system's message, or
// "file is not valid UTF-8".
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// The file's JSON when `text` names an existing regular file, else `text`
// itself parsed as JSON. Errors: the read or parse message.
[[nodiscard]] Result<Json> load_json_or_file(const std::string& text);

// Writes text to standard output. A failed write is remembered (with its
// reason) for finish_stdout.
void write_stdout(std::string_view text);
// Flushes standard output, remembering a failure the same way.
void flush_stdout();
// Flushes standard output at the end of a command. When any write failed:
// "Write error: {reason}" on standard error and exit status 1; otherwise
// `status`.
int finish_stdout(int status);

// Prints one compact JSON line on standard output.
void print_json_line(const Json& value);
// Prints {"error": message, "success": false} and returns exit status 0.
int report_failure(std::string_view message);

}  // namespace cortexa::cli
