#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "console.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::cli {

namespace {

constexpr const char* kModelMarker = "classifier.onnx";

bool holds_marker(const std::filesystem::path& dir) {
  std::error_code ec;
  // Any kind of entry counts; only a failing status query rules it out.
  const auto status = std::filesystem::status(dir / kModelMarker, ec);
  return !ec && std::filesystem::exists(status);
}

std::string os_message(int error_number) { return std::system_category().message(error_number); }

}  // namespace

std::filesystem::path resolve_models_dir() {
  std::vector<std::filesystem::path> candidates = {"models", "../models", "../../models"};
  if (const auto exe_dir = executable_dir()) {
    candidates.push_back(*exe_dir / "models");
    if (exe_dir->has_relative_path()) candidates.push_back(exe_dir->parent_path() / "models");
  }
  for (const auto& candidate : candidates) {
    if (holds_marker(candidate)) return candidate;
  }
  return "models";
}

Result<std::uint64_t> parse_iterations(std::string_view text) {
  // std::from_chars takes no sign and no blanks, reads decimal only and
  // reports overflow, unlike strtoull ("-1" wraps, "010" is octal).
  std::uint64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  std::string shown = "'";
  shown += sanitize_utf8(text);
  shown += "'";
  if (text.empty() || ec == std::errc::invalid_argument || end != last) {
    return make_error(shown + " is not a non-negative whole number");
  }
  if (ec == std::errc::result_out_of_range || value > kMaxIterations) {
    return make_error(shown + " is more than " + std::to_string(kMaxIterations));
  }
  return value;
}

std::string quoted_path(const std::filesystem::path& path) {
  const std::string text = path_to_text(path);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const unsigned char c = static_cast<unsigned char>(ch);
    // The C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F) are control
    // characters too; the text is valid UTF-8, so C2 starts a two-byte form.
    if (c == 0xC2 && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", next);
        out += escaped;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(os_message(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return make_error(os_message(error_number));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(bytes)) return make_error("file is not valid UTF-8");
  return bytes;
}

Result<Json> load_json_or_file(const std::string& text) {
  std::error_code ec;
  const std::filesystem::path path(text);
  if (std::filesystem::is_regular_file(path, ec)) {
    auto content = read_text_file(path);
    if (!content) return make_error(content.error());
    return parse_json_strict(content.value());
  }
  return parse_json_strict(text);
}

void print_json_line(const Json& value) {
  const auto text = write_json(value, JsonStyle::compact);
  if (!text) {
    report_failure("JSON serialization error: " + text.error());
    return;
  }
  std::fwrite(text.value().data(), 1, text.value().size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int report_failure(std::string_view message) {
  // The message may quote outside text; keep the answer valid UTF-8.
  const Json failure = {{"error", sanitize_utf8(message)}, {"success", false}};
  const auto text = write_json(failure, JsonStyle::compact);
  if (text) {
    std::fwrite(text.value().data(), 1, text.value().size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace cortexa::cli
