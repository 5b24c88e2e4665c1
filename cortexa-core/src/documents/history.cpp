// Patient history file.
//
//   1. Writing the JSON text (by hand: field order and float form are fixed)
//   2. Reading the JSON text (strict)
//   3. Saving: anonymised copy, atomic replace
//   4. Loading: refused files are set aside, never lost

#include "cortexa/documents/history.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>

#include "cortexa/common/json.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/anonymizer.hpp"

namespace cortexa {
namespace {

// ===========================================================================
// 1. Writing
// ===========================================================================

// The keys of `clinical_scores` in file order, all required floats.
constexpr std::pair<std::string_view, float ClinicalScores::*> kScoreFields[] = {
    {"mmse", &ClinicalScores::mmse},
    {"moca", &ClinicalScores::moca},
    {"updrs_motor", &ClinicalScores::updrs_motor},
    {"edss_score", &ClinicalScores::edss_score},
    {"alsfrs_r", &ClinicalScores::alsfrs_r},
    {"fatigue_score", &ClinicalScores::fatigue_score},
    {"symptom_duration_months", &ClinicalScores::symptom_duration_months},
};

// The patient values of a record (fields 12-19) in file order: plain
// floats that read as 0.0 when absent.
constexpr std::pair<std::string_view, float PatientHistoryRecord::*> kMarkerFields[] = {
    {"age", &PatientHistoryRecord::age},
    {"gender", &PatientHistoryRecord::gender},
    {"hippocampus_vol", &PatientHistoryRecord::hippocampus_vol},
    {"ventricles_vol", &PatientHistoryRecord::ventricles_vol},
    {"t2_lesions_count", &PatientHistoryRecord::t2_lesions_count},
    {"swi_swallow_tail_loss", &PatientHistoryRecord::swi_swallow_tail_loss},
    {"motor_cortex_atrophy", &PatientHistoryRecord::motor_cortex_atrophy},
    {"oligoclonal_bands", &PatientHistoryRecord::oligoclonal_bands},
};

class HistoryWriter {
 public:
  explicit HistoryWriter(std::string& out) : out_(out) {}

  void open(char bracket) { out_.push_back(bracket); ++depth_; first_ = true; }
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts one member ("key": ) or one array element.
  void key(std::string_view name) {
    element();
    out_.push_back('"');
    out_.append(name);
    out_.append("\": ");
  }
  void element() {
    if (!first_) out_.push_back(',');
    newline();
    first_ = false;
  }
  // After open(): nothing was written inside, so close() puts the bracket
  // right after the opening one ("[]").
  void number(float value) {
    if (!std::isfinite(value)) {
      out_.append("null");
    } else {
      out_.append(format_float_point(value));
    }
  }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void null() { out_.append("null"); }
  [[nodiscard]] bool text(std::string_view value) {
    Result<std::string> quoted = quote_json_string(value);
    if (!quoted) {
      error_ = quoted.error();
      return false;
    }
    out_.append(*quoted);
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
  std::string error_;
};

bool write_record(HistoryWriter& w, const PatientHistoryRecord& r) {
  w.open('{');
  w.key("id");
  if (!w.text(r.id)) return false;
  w.key("patient_id");
  if (!w.text(r.patient_id)) return false;
  w.key("timestamp");
  if (!w.text(r.timestamp)) return false;
  w.key("pathology");
  if (!w.text(r.pathology)) return false;
  w.key("verdict_text");
  if (!w.text(r.verdict_text)) return false;
  w.key("conformal_set");
  w.open('[');
  for (const auto& label : r.conformal_set) {
    w.element();
    if (!w.text(label)) return false;
  }
  w.close(']');
  w.key("confidence_level");
  w.number(r.confidence_level);
  w.key("clinical_scores");
  w.open('{');
  for (const auto& [name, field] : kScoreFields) {
    w.key(name);
    w.number(r.clinical_scores.*field);
  }
  w.close('}');
  w.key("brain_parenchymal_fraction");
  if (r.brain_parenchymal_fraction) {
    w.number(*r.brain_parenchymal_fraction);
  } else {
    w.null();
  }
  w.key("fhir_exported");
  w.boolean(r.fhir_exported);
  w.key("pdf_exported");
  w.boolean(r.pdf_exported);
  for (const auto& [name, field] : kMarkerFields) {
    w.key(name);
    w.number(r.*field);
  }
  w.key("mri_path");
  if (!w.text(r.mri_path)) return false;
  w.key("primary_subclass");
  if (r.primary_subclass) {
    if (!w.text(*r.primary_subclass)) return false;
  } else {
    w.null();
  }
  w.key("diagnostic_mode");
  if (r.diagnostic_mode) {
    if (!w.text(*r.diagnostic_mode)) return false;
  } else {
    w.null();
  }
  w.close('}');
  return true;
}

// ===========================================================================
// 2. Reading
// ===========================================================================

// Reads the members of one object against a fixed schema. Each getter looks
// the key up; a missing key is an error unless a default applies.
class ObjectReader {
 public:
  ObjectReader(const OrderedJson& object, std::string context) : object_(object), context_(std::move(context)) {}

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  std::string text(std::string_view key, std::optional<std::string> fallback = std::nullopt) {
    const OrderedJson* v = find(key, fallback.has_value());
    if (v == nullptr) return fallback.value_or(std::string());
    if (!v->is_string()) return fail(key, "a text"), std::string();
    return v->get<std::string>();
  }
  std::optional<std::string> optional_text(std::string_view key) {
    const OrderedJson* v = find(key, true);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) return fail(key, "a text or null"), std::nullopt;
    return v->get<std::string>();
  }
  // null reads as NaN: the writer stores non-finite floats as null.
  float number(std::string_view key, std::optional<float> fallback = std::nullopt) {
    const OrderedJson* v = find(key, fallback.has_value());
    if (v == nullptr) return fallback.value_or(0.0f);
    if (v->is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!v->is_number()) return fail(key, "a number"), 0.0f;
    return narrow_to_float(v->get<double>());
  }
  std::optional<float> optional_number(std::string_view key) {
    const OrderedJson* v = find(key, true);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_number()) return fail(key, "a number or null"), std::nullopt;
    return narrow_to_float(v->get<double>());
  }
  bool boolean(std::string_view key) {
    const OrderedJson* v = find(key, false);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return fail(key, "true or false"), false;
    return v->get<bool>();
  }
  std::vector<std::string> text_list(std::string_view key) {
    std::vector<std::string> out;
    const OrderedJson* v = find(key, false);
    if (v == nullptr) return out;
    if (!v->is_array()) return fail(key, "a list of texts"), out;
    for (const auto& item : *v) {
      if (!item.is_string()) return fail(key, "a list of texts"), std::vector<std::string>();
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  const OrderedJson* object(std::string_view key) {
    const OrderedJson* v = find(key, false);
    if (v != nullptr && !v->is_object()) return fail(key, "an object"), nullptr;
    return v;
  }

 private:
  const OrderedJson* find(std::string_view key, bool optional) {
    if (!ok()) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) {
      if (!optional) error_ = context_ + ": missing key \"" + std::string(key) + "\"";
      return nullptr;
    }
    return &*it;
  }
  void fail(std::string_view key, std::string_view expected) {
    if (ok()) error_ = context_ + ": \"" + std::string(key) + "\" must be " + std::string(expected);
  }

  const OrderedJson& object_;
  std::string context_;
  std::string error_;
};

Result<PatientHistoryRecord> read_record(const OrderedJson& value, std::size_t index) {
  std::string context = "record ";
  context += std::to_string(index + 1);
  if (!value.is_object()) return make_error(context + ": not an object");
  ObjectReader in(value, context);
  PatientHistoryRecord r;
  r.id = in.text("id");
  r.patient_id = in.text("patient_id");
  r.timestamp = in.text("timestamp");
  r.pathology = in.text("pathology");
  r.verdict_text = in.text("verdict_text");
  r.conformal_set = in.text_list("conformal_set");
  r.confidence_level = in.number("confidence_level");
  if (const OrderedJson* scores = in.object("clinical_scores")) {
    ObjectReader s(*scores, context + " clinical_scores");
    for (const auto& [name, field] : kScoreFields) r.clinical_scores.*field = s.number(name);
    if (!s.ok()) return make_error(s.error());
  }
  r.brain_parenchymal_fraction = in.optional_number("brain_parenchymal_fraction");
  r.fhir_exported = in.boolean("fhir_exported");
  r.pdf_exported = in.boolean("pdf_exported");
  for (const auto& [name, field] : kMarkerFields) r.*field = in.number(name, 0.0f);
  r.mri_path = in.text("mri_path", std::string());
  r.primary_subclass = in.optional_text("primary_subclass");
  r.diagnostic_mode = in.optional_text("diagnostic_mode");
  if (!in.ok()) return make_error(in.error());
  return r;
}

// ===========================================================================
// 3. Saving
// ===========================================================================

std::string errno_text(int error) { return std::system_category().message(error); }

PatientHistoryRecord anonymised_copy(const PatientHistoryRecord& record) {
  constexpr std::string_view kAuditPrefix = "AUDIT-";
  PatientHistoryRecord copy = record;
  copy.patient_id = sanitize_patient_id(record.patient_id);
  copy.verdict_text = anonymize_clinical_text(record.verdict_text);
  // Record ids are made as "AUDIT-" + the raw patient identifier, so the
  // rest is an identifier too.
  if (std::string_view(record.id).starts_with(kAuditPrefix)) {
    copy.id = std::string(kAuditPrefix) + sanitize_patient_id(std::string_view(record.id).substr(kAuditPrefix.size()));
  }
  return copy;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// ".{name}.tmp-": the start of every temporary copy's name.
std::string temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".tmp-";
}

// Writes `bytes` to a fresh 0600 file next to `path` and renames it over
// `path`, so readers see either the old or the new history, never a part.
// The copy carries the writer's process id in its name and stays locked
// until it has been renamed, so a cleaner can tell a live writer's copy
// from one that a killed save left.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::string pattern =
      (folder_of(path) / (temporary_prefix(path) + std::to_string(::getpid()) + "-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return make_error("File write error: " + errno_text(errno));
  // Locks are released when the process dies, however it dies.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto fail = [&](int error) -> Result<void> {
    ::close(fd);
    ::unlink(pattern.c_str());
    return make_error("File write error: " + errno_text(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  // Renamed while still locked; the data is on disk already (fsync).
  if (::rename(pattern.c_str(), path.c_str()) != 0) return fail(errno);
  if (::close(fd) != 0) return make_error("File write error: " + errno_text(errno));
  return {};
}

// The writer's process id in a temporary copy's name ("{pid}-XXXXXX" after
// the prefix), or nullopt for a name without one.
std::optional<pid_t> writer_of(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (char ch : rest.substr(0, dash)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    pid = pid * 10 + (ch - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

bool process_runs(pid_t pid) {
  // EPERM: it runs, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// ===========================================================================
// 4. Loading
// ===========================================================================

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

// Renames without replacing an existing file: renameat2(RENAME_NOREPLACE),
// or link + unlink where the file system lacks it.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, bool& exists) {
  exists = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    exists = true;
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) {
    exists = errno == EEXIST;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

void set_aside_refused_file(const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
  const std::string base = path.filename().string() + ".unreadable-" + utc_stamp(now);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    bool exists = false;
    if (rename_no_replace(path, path.parent_path() / name, exists)) return;
    if (!exists) return;
  }
}

}  // namespace

std::size_t remove_stale_history_temporaries(const std::filesystem::path& path,
                                             std::chrono::system_clock::time_point now) {
  constexpr std::int64_t kStaleAfterSeconds = 3600;
  const std::string prefix = temporary_prefix(path);
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_of(path), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path entry = it->path();
    const std::string name = entry.filename().string();
    if (!name.starts_with(prefix)) continue;
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    // A lock held means a writer is at work on it: never touched.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    const std::optional<pid_t> writer = writer_of(std::string_view(name).substr(prefix.size()));
    // A copy whose writer runs but has not locked it yet, or has just
    // renamed it, is young; an hour covers a process id used again.
    const bool old = now_seconds - static_cast<std::int64_t>(opened.st_mtime) > kStaleAfterSeconds;
    const bool orphaned = writer && *writer != ::getpid() && !process_runs(*writer);
    struct stat named {};
    // Removed only if the name still leads to the file that was checked.
    if ((old || orphaned) && ::lstat(entry.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && ::unlink(entry.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

Result<std::string> write_history_json(std::span<const PatientHistoryRecord> records) {
  std::string out;
  out.reserve(1024 * (records.size() + 1));
  HistoryWriter w(out);
  w.open('[');
  for (const auto& record : records) {
    w.element();
    if (!write_record(w, record)) return make_error(w.error());
  }
  w.close(']');
  return out;
}

Result<std::vector<PatientHistoryRecord>> parse_history_json(std::string_view text) {
  // Only space, tab, line feed and carriage return may precede the array;
  // the JSON parser would skip a UTF-8 byte order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return make_error("a byte order mark precedes the history array");
  Result<OrderedJson> tree = parse_ordered_json_strict(text);
  if (!tree) return make_error(tree.error());
  if (!tree->is_array()) return make_error("the history is not a JSON array");
  std::vector<PatientHistoryRecord> records;
  records.reserve(tree->size());
  for (std::size_t i = 0; i < tree->size(); ++i) {
    Result<PatientHistoryRecord> record = read_record((*tree)[i], i);
    if (!record) return make_error(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

Result<void> save_history_to_file(std::span<const PatientHistoryRecord> records, const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  (void)remove_stale_history_temporaries(path, std::chrono::system_clock::now());
  std::vector<PatientHistoryRecord> copy;
  copy.reserve(records.size());
  for (const auto& record : records) copy.push_back(anonymised_copy(record));
  Result<std::string> text = write_history_json(copy);
  if (!text) return make_error("JSON serialization error: " + text.error());
  return replace_file_atomically(path, *text);
}

std::vector<PatientHistoryRecord> load_history_from_file(const std::filesystem::path& path) {
  return load_history_from_file(path, std::chrono::system_clock::now());
}

std::vector<PatientHistoryRecord> load_history_from_file(const std::filesystem::path& path,
                                                         std::chrono::system_clock::time_point now) {
  (void)remove_stale_history_temporaries(path, now);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return {};
  Result<std::string> bytes = read_file_bytes(path);
  if (bytes) {
    if (is_valid_utf8(*bytes)) {
      Result<std::vector<PatientHistoryRecord>> records = parse_history_json(*bytes);
      if (records) return std::move(*records);
    }
  }
  // The desktop writes the sample history when loading gives nothing; keep
  // the refused archive under another name so that save cannot replace it.
  set_aside_refused_file(path, now);
  return {};
}

}  // namespace cortexa
