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

// Command handlers; each returns the process exit status.
int run_predict(const PredictOptions& options, const std::filesystem::path& models_dir);
int run_export_fhir(const ExportFhirOptions& options);
int run_benchmark(const BenchmarkOptions& options, const std::filesystem::path& models_dir);

// The models folder: the first of "models", "../models", "../../models",
// <exe dir>/models and <exe dir>/../models that holds "classifier.onnx", else
// the relative "models".
std::filesystem::path resolve_models_dir();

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

// Prints one compact JSON line on standard output.
void print_json_line(const Json& value);
// Prints {"error": message, "success": false} and returns exit status 0.
int report_failure(std::string_view message);

}  // namespace cortexa::cli
