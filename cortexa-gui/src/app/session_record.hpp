#pragma once
// The rules that turn one examination into a patient-history record: the
// recording time as a UTC civil date, the short pathology code, the label of
// the diagnostic mode, and which record a new recording updates. The state's
// record_current_session puts them together; they are kept apart here so
// that each rule can be tested on its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/documents/history.hpp"
#include "cortexa/inference/modality.hpp"

namespace cortexa::gui {

// "YYYY-MM-DD HH:MM" of a moment in UTC on the proleptic Gregorian calendar
// (seconds truncated); a moment before 1970-01-01 00:00 UTC reads as that
// moment. The text sorts in time order, as the history charts need.
std::string history_timestamp(std::chrono::system_clock::time_point moment);
std::string history_timestamp(std::int64_t seconds_since_epoch);

// "MS", "AD", "PD", "ALS", "MCI" or "Control" for the six class names
// (compared exactly), "Unknown" for anything else.
std::string pathology_code(std::string_view diagnosis);

// The Russian label the history file keeps for a diagnostic mode.
std::string diagnostic_mode_label(DiagnosticMode mode);

// The records this run has written, one per patient identifier, each kept as
// it was last written. A record is this run's when the history holds a record
// equal to that copy: a record deleted, cleared away or replaced by a restore
// is no longer found, and its mark lapses with it. Neither the position nor
// the id of a record can serve, since the history tab reorders and removes
// records and ids repeat across visits.
class SessionRecordMarks {
 public:
  // Index in `history` of the record this run wrote for `patient_id`, if it
  // is still there.
  std::optional<std::size_t> find(const std::vector<PatientHistoryRecord>& history,
                                  std::string_view patient_id) const;
  // Index of the record written under `serial` (see record_session), if it
  // is still there.
  std::optional<std::size_t> find_serial(const std::vector<PatientHistoryRecord>& history,
                                         std::uint64_t serial) const;
  // Remembers `record` as this run's record for its patient, under `serial`.
  void remember(const PatientHistoryRecord& record, std::uint64_t serial);
  // The serial a record of `patient_id` carries, if this run wrote one.
  std::optional<std::uint64_t> serial_of(std::string_view patient_id) const;
  // A serial no record of this run carries yet.
  std::uint64_t next_serial() { return ++last_serial_; }

 private:
  struct Mark {
    std::uint64_t serial = 0;
    PatientHistoryRecord written;
  };
  std::vector<Mark> marks_;
  std::uint64_t last_serial_ = 0;
};

// Puts `fresh` (a complete new record) into `history`: when this run already
// wrote a record for its patient and it is still there, that record takes
// every field of `fresh` except `id` and `patient_id`, and its export marks
// only ever turn true; otherwise `fresh` goes in at the front. Returns the
// serial of the record written (stable across updates of the same record).
std::uint64_t record_session(std::vector<PatientHistoryRecord>& history, SessionRecordMarks& marks,
                             PatientHistoryRecord fresh);

// Sets `pdf_exported` on the record written under `serial`; false when that
// record is gone.
bool mark_pdf_exported(std::vector<PatientHistoryRecord>& history, SessionRecordMarks& marks,
                       std::uint64_t serial);

}  // namespace cortexa::gui
