#pragma once
// The patient history file: one PatientHistoryRecord per examination, kept as
// a pretty-printed JSON array whose objects list the fields in declaration
// order. Identifiers and verdicts are anonymised on the way out.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"

namespace cortexa {

// The clinical scale values of one examination (as in PatientInput).
struct ClinicalScores {
  float mmse = 0.0f;
  float moca = 0.0f;
  float updrs_motor = 0.0f;
  float edss_score = 0.0f;
  float alsfrs_r = 0.0f;
  float fatigue_score = 0.0f;
  float symptom_duration_months = 0.0f;

  friend bool operator==(const ClinicalScores&, const ClinicalScores&) = default;
};

// One examination of a patient as kept in the history file.
struct PatientHistoryRecord {
  std::string id;                  // e.g. "AUDIT-2024-MS-001"
  std::string patient_id;          // e.g. "PAT-2024-MS-01"
  std::string timestamp;           // as the caller writes it, e.g. "2024-11-15 14:32"
  std::string pathology;           // short code: "MS", "AD", "PD", "ALS", "Control", "MCI", "Unknown"
  std::string verdict_text;        // free clinical text
  std::vector<std::string> conformal_set;
  float confidence_level = 0.0f;   // percent
  ClinicalScores clinical_scores;
  std::optional<float> brain_parenchymal_fraction;  // 0 to 1
  bool fhir_exported = false;
  bool pdf_exported = false;
  float age = 0.0f;
  float gender = 0.0f;
  float hippocampus_vol = 0.0f;    // cm^3
  float ventricles_vol = 0.0f;     // cm^3
  float t2_lesions_count = 0.0f;
  float swi_swallow_tail_loss = 0.0f;
  float motor_cortex_atrophy = 0.0f;
  float oligoclonal_bands = 0.0f;
  std::string mri_path;            // empty when there was no study
  std::optional<std::string> primary_subclass;
  std::optional<std::string> diagnostic_mode;

  friend bool operator==(const PatientHistoryRecord&, const PatientHistoryRecord&) = default;
};

// The history file's text for `records` exactly as given (no anonymising):
// two-space indentation, fields in declaration order, floats in their
// shortest round-trip form with ".0" on integral values, null for absent
// optionals and for non-finite floats, no final line break.
// Error: "invalid UTF-8 in JSON string" when a text is not valid UTF-8.
[[nodiscard]] Result<std::string> write_history_json(std::span<const PatientHistoryRecord> records);

// Parses a history file's text strictly: one array of record objects, no
// duplicate keys, no wrong types, required keys present, unknown keys
// skipped. null reads as absent for the optional fields and as NaN for the
// plain float fields (the writer's form of a non-finite value).
// Error: the reason, e.g. "record 2: missing key \"pdf_exported\"".
[[nodiscard]] Result<std::vector<PatientHistoryRecord>> parse_history_json(std::string_view text);

// Writes the anonymised records to `path` (parent folders created, failures
// of that ignored). `patient_id` goes through sanitize_patient_id,
// `verdict_text` through anonymize_clinical_text, and an `id` starting with
// "AUDIT-" keeps that prefix before the sanitised rest. The file is replaced
// atomically: a 0600 temporary file in the same folder, named
// ".{name}.tmp-{writer's process id}-XXXXXX" and locked (flock) while it is
// written, renamed over it. Before writing, stale temporary copies that a
// killed save left are removed (remove_stale_history_temporaries).
// Errors: "JSON serialization error: {}", "File write error: {}".
[[nodiscard]] Result<void> save_history_to_file(std::span<const PatientHistoryRecord> records,
                                                const std::filesystem::path& path);

// Reads the history file; never fails: a missing, unreadable, empty or
// refused file gives an empty list. A refused file that exists and is not
// empty is first renamed, in its folder, to "{name}.unreadable-{UTC
// yyyymmddThhmmssZ}" (with "-2", "-3", ... appended if that name is taken),
// so that no later save overwrites it. `now` is the time used in that name
// and the time against which temporary copies are aged: stale ones are
// removed first, as by a save.
std::vector<PatientHistoryRecord> load_history_from_file(const std::filesystem::path& path);
std::vector<PatientHistoryRecord> load_history_from_file(const std::filesystem::path& path,
                                                         std::chrono::system_clock::time_point now);

// Removes the temporary copies of `path` (".{name}.tmp-*" in its folder)
// that a killed save left behind: a copy no writer holds locked whose
// process no longer runs, or that is older than an hour. A copy a live
// writer holds is never touched. Returns how many were removed.
std::size_t remove_stale_history_temporaries(const std::filesystem::path& path,
                                             std::chrono::system_clock::time_point now);

}  // namespace cortexa
