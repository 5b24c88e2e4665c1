#pragma once
// De-identification of what the system writes out: patient identifiers and
// free clinical text. Every pattern is a hand-written scanner over Unicode
// scalar values; invalid UTF-8 in an input decodes as U+FFFD. None of these
// functions fails: text that matches no pattern passes through unchanged.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cortexa/common/paths.hpp"
#include "cortexa/common/result.hpp"

namespace cortexa {

// Replaces, in this order: names after patient labels ("[PATIENT_NAME]"),
// names after clinician labels ("[CLINICIAN_NAME]"), e-mail addresses (also
// inside "<...>" or "«...»" and right after "E-mail:" or "e-mail:"),
// telephone numbers, SNILS numbers, passport numbers and dates with their
// bracketed tokens. Empty text gives empty text.
std::string anonymize_clinical_text(std::string_view text);

// Finds each of `labels` (lowercase; tried in list order, matched against the
// per-character lowercase of the text) that starts a word and is followed by
// ":" or white space, skips every ":" and white space after it, and
// replaces the name group there: two or three capitalised name words
// separated by single spaces, or a surname with one or two initials after
// or before it ("Иванов И.И.", "Иванов И. И.", "И.И. Иванов"). A name word
// is a capital and lowercase letters, hyphenated parts included
// ("Петров-Водкин"). The label keeps its original letters, then ": " and
// `replacement`. The patient labels of anonymize_clinical_text include
// their declined forms ("пациента", "больной", "пациенткой", ...).
std::string redact_labeled_names(std::string_view text, std::span<const std::string_view> labels,
                                 std::string_view replacement);

// The trimmed identifier when no anonymiser stage changes it and it holds no
// "@", no space and no Cyrillic letter (U+0400-U+04FF); otherwise its
// pseudonym. Empty or all-blank identifiers give "ANON-0000".
std::string sanitize_patient_id(std::string_view identifier);

// "ANON-" + eight uppercase hex digits: the low 32 bits of SipHash-1-3 of the
// trimmed identifier's UTF-8 bytes followed by one 0xFF byte, under the
// process's pseudonym key (see pseudonym_key). Deterministic for one key.
std::string pseudonymize_identifier(std::string_view identifier);

// The 128-bit SipHash key as two little-endian words: k0 from key bytes 0-7,
// k1 from bytes 8-15. The built-in key is all zeros.
struct PseudonymKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// The same pseudonym under an explicit key.
std::string pseudonymize_identifier(std::string_view identifier, const PseudonymKey& key);

// Parses 32 hexadecimal digits (either case) as the 16 key bytes in order.
// Error: "Invalid CORTEXA_PSEUDONYM_KEY: expected 32 hexadecimal digits".
[[nodiscard]] Result<PseudonymKey> parse_pseudonym_key(std::string_view hex);

// The key named by CORTEXA_PSEUDONYM_KEY in `env`, else the built-in key.
// A malformed value yields the built-in key and sets `*warning` (when given)
// to a message that does not repeat the value.
PseudonymKey pseudonym_key_from_env(const EnvLookup& env, std::string* warning = nullptr);

// The process-wide key: read from the environment once, on first use; a
// malformed value is reported once on standard error.
const PseudonymKey& pseudonym_key();

}  // namespace cortexa
