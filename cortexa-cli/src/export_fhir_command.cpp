#include "console.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/fhir.hpp"

namespace cortexa::cli {

namespace {

// A result that names no diagnosis (for example the console's own failure
// object) must not become a final report that concludes "Normal".
bool holds_diagnosis(const Json& result) {
  if (!result.is_object()) return false;
  const auto diagnosis = result.find("diagnosis");
  if (diagnosis == result.end() || !diagnosis->is_string()) return false;
  const auto success = result.find("success");
  return !(success != result.end() && success->is_boolean() && !success->get<bool>());
}

// The output path as reported: on Windows the backslash is the separator and
// is shown as "/"; elsewhere it is an ordinary file-name character.
std::string reported_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return forward_slashes(path_to_text(path));
#else
  return path_to_text(path);
#endif
}

}  // namespace

int run_export_fhir(const ExportFhirOptions& options) {
  const auto result = load_json_or_file(options.result);
  if (!result) return report_failure("Failed to read result: " + result.error());
  if (!holds_diagnosis(result.value())) {
    return report_failure("Failed to read result: the result holds no diagnosis");
  }
  const auto data = load_json_or_file(options.data);
  if (!data) return report_failure("Failed to read data: " + data.error());

  const Json document = generate_fhir_diagnostic_report(result.value(), data.value(), options.patient_id);

  // A folder that cannot be created shows up as the write error below.
  if (const auto parent = options.output.parent_path(); !parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  const auto text = write_json(document, JsonStyle::indented);
  if (!text) return report_failure("Write error: " + text.error());
  if (const auto written = write_file_bytes(options.output, text.value()); !written) {
    return report_failure("Write error: " + written.error());
  }
  print_json_line(Json{{"output_path", reported_path(options.output)}, {"success", true}});
  return 0;
}

}  // namespace cortexa::cli
