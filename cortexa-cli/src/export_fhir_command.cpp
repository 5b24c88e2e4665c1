#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "console.hpp"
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

// Creates or truncates the file and writes all bytes. Error: the operating
// system's message.
Result<void> write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::system_category().message(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return make_error(std::system_category().message(error_number));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return make_error(std::system_category().message(errno));
  return {};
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
  if (const auto written = write_whole_file(options.output, text.value()); !written) {
    return report_failure("Write error: " + written.error());
  }
  print_json_line(Json{{"output_path", reported_path(options.output)}, {"success", true}});
  return 0;
}

}  // namespace cortexa::cli
