/*
 * Implements the helpers the commands share: building the engine, reading input and writing
 * answers. Output passes through write_stdout and flush_stdout, which record a failure in
 * file-level state instead of returning it, so a command can print freely and finish_stdout,
 * called last, turns a recorded failure into the exit status. Input readers return a Result whose
 * error text the caller puts into its own message.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "console.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/inference/onnx_runtime.hpp"

namespace cortexa::cli {

namespace {

std::string os_message(int error_number) { return std::system_category().message(error_number); }

// Whether a write to standard output failed, and the errno of the first
// failure (0 when the stream gave none).
int stdout_error = 0;
bool stdout_failed = false;

// Keeps the errno of the first failure only; later failures are often mere consequences of it.
void note_stdout_failure() {
  if (!stdout_failed) stdout_error = errno;
  stdout_failed = true;
}

}  // namespace

std::optional<std::filesystem::path> resolve_models_dir() { return find_installed_models_dir(); }

Result<ClinicalEngine> create_engine(const std::optional<std::filesystem::path>& models_dir) {
  return models_dir ? ClinicalEngine::create(*models_dir) : ClinicalEngine::create_embedded();
}

std::string models_source(const std::optional<std::filesystem::path>& models_dir) {
  return models_dir ? quoted_path(*models_dir) : std::string("the embedded models");
}

void write_stdout(std::string_view text) {
  // Cleared first, so that a failure which sets no errno is not reported with a stale one from an
  // earlier call.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_stdout_failure();
}

void flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0) note_stdout_failure();
}

int finish_stdout(int status) {
  flush_stdout();
  // Catches an error flagged on the stream by output that did not go through the helpers above.
  if (std::ferror(stdout) != 0 && !stdout_failed) note_stdout_failure();
  if (!stdout_failed) return status;
  const std::string reason = stdout_error != 0 ? os_message(stdout_error) : std::string("output stream failed");
  std::fprintf(stderr, "Write error: %s\n", reason.c_str());
  return 1;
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
  // The end check refuses trailing text: "12x" parses as 12 but stops before the x. It comes
  // before the range check, so an overlong number followed by letters is reported as not a number.
  if (text.empty() || ec == std::errc::invalid_argument || end != last) {
    return make_error(shown + " is not a non-negative whole number");
  }
  // A number too big for 64 bits and one merely above the limit get the same message; zero is
  // accepted.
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
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
    // the c < 0x20 test.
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
          // Bytes of longer UTF-8 sequences are copied one by one and so stay intact.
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
      // A signal interrupted the read before any data arrived; the read is simply tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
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
  // The error_code overload returns false instead of throwing, so inline JSON that is no usable
  // path, for instance one too long for a file name, falls through to the parser.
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
    // The caller still gets one JSON line, this time a failure object, but no sign that its own
    // value was not printed.
    report_failure("JSON serialization error: " + text.error());
    return;
  }
  write_stdout(text.value() + "\n");
  flush_stdout();
}

int report_failure(std::string_view message) {
  // The message may quote outside text; keep the answer valid UTF-8.
  const Json failure = {{"error", sanitize_utf8(message)}, {"success", false}};
  const auto text = write_json(failure, JsonStyle::compact);
  if (text) {
    write_stdout(text.value() + "\n");
    flush_stdout();
  }
  // Zero on purpose in the JSON protocol: the failure is told by "success": false, and callers
  // return this value directly as their status.
  return 0;
}

}  // namespace cortexa::cli
