#pragma once
// Contrast audit of an MRI study: whether it was acquired with a gadolinium
// agent, as the clinician chose or, in automatic mode, from words in its path.

#include <optional>
#include <string>
#include <string_view>

namespace cortexa {

struct ContrastInfo {
  std::string mode;                    // "native" or "contrast_enhanced"
  std::string label;                   // Russian label shown with the study
  std::optional<std::string> warning;  // Russian warning, native series only
  bool enhanced = false;               // true for "contrast_enhanced"
};

// `contrast_mode` "native" or "contrast" (exact, case-sensitive) sets the
// verdict; anything else detects it from substrings of the lower-cased
// `path` (native markers win over contrast markers). Never fails.
ContrastInfo audit_contrast_status(std::string_view path, std::string_view contrast_mode);

}  // namespace cortexa
