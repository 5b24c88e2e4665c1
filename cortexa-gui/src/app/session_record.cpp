/*
 * Writes a session's result into the patient history and finds that row again later.
 * SessionRecordMarks ties a serial number to a copy of the row as last written, and a row is found
 * only while it still compares equal to that copy. record_session uses this to overwrite its
 * earlier row or insert a new one, and mark_pdf_exported uses the returned serial to flag it. Any
 * change made to a row here must therefore be followed by remember, or the next lookup misses it.
 * The other functions produce time stamps and display texts.
 */
#include "app/session_record.hpp"

#include <algorithm>
#include <cstdio>

namespace cortexa::gui {

// The result is in UTC, with no local-time conversion. Seconds are cut off, so 90 gives
// "1970-01-01 00:01", and negative input is raised to 0.
std::string history_timestamp(std::int64_t seconds_since_epoch) {
  using namespace std::chrono;
  // Whole seconds throughout: system_clock's own ticks would overflow long
  // before the calendar's range ends.
  const sys_seconds at{seconds{std::max<std::int64_t>(seconds_since_epoch, 0)}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()));
  return text;
}

std::string history_timestamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  return history_timestamp(static_cast<std::int64_t>(floor<seconds>(moment).time_since_epoch().count()));
}

// The match is exact and case-sensitive; any other text, including an empty one, becomes
// "Unknown".
std::string pathology_code(std::string_view diagnosis) {
  if (diagnosis == "Multiple_Sclerosis") return "MS";
  if (diagnosis == "Alzheimers") return "AD";
  if (diagnosis == "Parkinsons") return "PD";
  if (diagnosis == "ALS") return "ALS";
  if (diagnosis == "MCI") return "MCI";
  if (diagnosis == "Control") return "Control";
  return "Unknown";
}

std::string diagnostic_mode_label(DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MultimodalAll:
      return "Комплексный консилиум (МРТ + Тесты)";
    case DiagnosticMode::MriOnly:
      return "Только снимок МРТ (Нейровизуализация)";
    case DiagnosticMode::ClinicalTestsOnly:
      return "Только клинические шкалы (Опросники)";
  }
  // Reached only by a value outside the three enumerators, which gets the multimodal label.
  return "Комплексный консилиум (МРТ + Тесты)";
}

std::optional<std::size_t> SessionRecordMarks::find(const std::vector<PatientHistoryRecord>& history,
                                                    std::string_view patient_id) const {
  const auto serial = serial_of(patient_id);
  if (!serial) return std::nullopt;
  return find_serial(history, *serial);
}

std::optional<std::size_t> SessionRecordMarks::find_serial(const std::vector<PatientHistoryRecord>& history,
                                                           std::uint64_t serial) const {
  const auto mark = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.serial == serial; });
  if (mark == marks_.end()) return std::nullopt;
  // Searches by content because an index would go stale: new records are inserted at the front and
  // shift the rest. Among equal rows the first is returned.
  const auto record = std::find(history.begin(), history.end(), mark->written);
  if (record == history.end()) return std::nullopt;
  return static_cast<std::size_t>(record - history.begin());
}

// The record must not refer into marks_, since the erasure runs before the copy is taken.
void SessionRecordMarks::remember(const PatientHistoryRecord& record, std::uint64_t serial) {
  // One mark per patient: a new record of the same patient replaces the mark
  // of one that is gone.
  std::erase_if(marks_, [&](const Mark& m) { return m.serial == serial || m.written.patient_id == record.patient_id; });
  marks_.push_back(Mark{serial, record});
}

std::optional<std::uint64_t> SessionRecordMarks::serial_of(std::string_view patient_id) const {
  for (const Mark& m : marks_) {
    if (m.written.patient_id == patient_id) return m.serial;
  }
  return std::nullopt;
}

std::uint64_t record_session(std::vector<PatientHistoryRecord>& history, SessionRecordMarks& marks,
                             PatientHistoryRecord fresh) {
  if (const auto serial = marks.serial_of(fresh.patient_id)) {
    if (const auto index = marks.find_serial(history, *serial)) {
      PatientHistoryRecord& record = history[*index];
      // The row keeps its identity, and an export flag once set stays set when the session is
      // recorded again. These values must be taken before the move overwrites the old row.
      fresh.id = record.id;
      fresh.patient_id = record.patient_id;
      fresh.fhir_exported = fresh.fhir_exported || record.fhir_exported;
      fresh.pdf_exported = fresh.pdf_exported || record.pdf_exported;
      record = std::move(fresh);
      marks.remember(record, *serial);
      return *serial;
    }
  }
  // Also reached when the patient has a mark but its row is gone or was changed elsewhere; the new
  // mark then replaces the old one, whose serial no longer finds anything.
  const std::uint64_t serial = marks.next_serial();
  history.insert(history.begin(), std::move(fresh));
  // Reads the inserted row because fresh has already been moved from.
  marks.remember(history.front(), serial);
  return serial;
}

bool mark_pdf_exported(std::vector<PatientHistoryRecord>& history, SessionRecordMarks& marks,
                       std::uint64_t serial) {
  const auto index = marks.find_serial(history, serial);
  if (!index) return false;
  PatientHistoryRecord& record = history[*index];
  record.pdf_exported = true;
  marks.remember(record, serial);
  return true;
}

}  // namespace cortexa::gui
