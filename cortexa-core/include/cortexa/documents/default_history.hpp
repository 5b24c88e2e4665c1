#pragma once
// The built-in sample archive: seven examinations of four patients, used when
// the history file yields no records.

#include <vector>

#include "cortexa/documents/history.hpp"

namespace cortexa {

// A fresh list of the seven sample records (not anonymised; saving them
// anonymises the written copy). Never fails; every call gives equal content.
std::vector<PatientHistoryRecord> default_clinical_history();

}  // namespace cortexa
