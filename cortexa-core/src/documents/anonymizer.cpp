// Clinical text anonymiser.
//
//   1. Character classes
//   2. Labelled names
//   3. E-mail, telephone, SNILS, passport and date stages
//   4. Identifiers and pseudonyms (key setting)
//
// All stages work on decoded scalar values (std::u32string), so look-ahead
// and look-behind are by character index; the text is decoded once and
// encoded once.

#include "cortexa/documents/anonymizer.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "cortexa/common/hashing.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa {
namespace {

// ===========================================================================
// 1. Character classes
// ===========================================================================

// The patient labels with the declined forms clinicians write ("больного",
// "пациенткой"): every case of "пациентка", "пациент" and "больной" (the
// masculine and the feminine adjective noun). A form ends a word, so no
// form can pass where a longer one matches; the order only keeps the
// longer label first within a family, as with "пациентка" and "пациент".
constexpr std::array<std::string_view, 22> kPatientLabels = {
    "пациентка", "пациентки", "пациентке", "пациентку", "пациенткой", "пациенткою", "пациент", "пациента",
    "пациенту",  "пациентом", "пациенте",  "фио",       "больной",    "больного",   "больному", "больным",
    "больном",   "больная",   "больную",   "больною",   "patient",    "subject"};
constexpr std::array<std::string_view, 5> kClinicianLabels = {"врач", "доктор", "исследователь",
                                                              "physician", "dr."};
constexpr std::u32string_view kPatientToken = U"[PATIENT_NAME]";
constexpr std::u32string_view kClinicianToken = U"[CLINICIAN_NAME]";
constexpr std::u32string_view kEmailToken = U"[EMAIL_REDACTED]";
constexpr std::u32string_view kPhoneToken = U"[PHONE_REDACTED]";
constexpr std::u32string_view kSnilsToken = U"[SNILS_REDACTED]";
constexpr std::u32string_view kPassportToken = U"[PASSPORT_REDACTED]";
constexpr std::u32string_view kDateToken = U"[DATE_REDACTED]";

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_alnum(char32_t c) { return is_digit(c) || is_ascii_letter(c); }
bool is_letter(char32_t c) { return is_ascii_letter(c) || is_alphabetic(c); }
// Unicode Uppercase / Lowercase properties (ICU), with ASCII first.
bool is_upper_letter(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return is_alphabetic(c) && u_isUUppercase(static_cast<UChar32>(c));
}
bool is_lower_letter(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

// ===========================================================================
// 2. Labelled names
// ===========================================================================

// One label, decoded, with its length in characters.
std::u32string decode_label(std::string_view label) { return decode_utf8(label); }

bool label_matches_at(const std::u32string& text, std::size_t pos, const std::u32string& label) {
  if (pos + label.size() > text.size()) return false;
  for (std::size_t k = 0; k < label.size(); ++k) {
    if (to_lower_char(text[pos + k]) != label[k]) return false;
  }
  return true;
}

// The end of the word (a run of letters and hyphens) at `pos` when it is a
// name word: a capital, then lowercase letters and hyphens, where a capital
// may also follow a hyphen, so that "Петров-Водкин" is one surname.
std::optional<std::size_t> name_word_end(const std::u32string& text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && (is_letter(text[end]) || text[end] == U'-')) ++end;
  if (end == pos || !is_upper_letter(text[pos])) return std::nullopt;
  for (std::size_t k = pos + 1; k < end; ++k) {
    if (!(text[k] == U'-' || is_lower_letter(text[k]) || (text[k - 1] == U'-' && is_upper_letter(text[k])))) {
      return std::nullopt;
    }
  }
  return end;
}

// The end of one or two initials at `pos`: a capital letter and a period,
// then optionally a second one, right after it or after one space
// ("И.", "И.И.", "И. И.").
std::optional<std::size_t> initials_end(const std::u32string& text, std::size_t pos) {
  auto initial_at = [&](std::size_t k) {
    return k + 1 < text.size() && is_upper_letter(text[k]) && text[k + 1] == U'.';
  };
  if (!initial_at(pos)) return std::nullopt;
  const std::size_t first = pos + 2;
  if (initial_at(first)) return first + 2;
  if (first < text.size() && text[first] == U' ' && initial_at(first + 1)) return first + 3;
  return first;
}

// A surname with its initials, before or after it ("И.И. Иванов",
// "Иванов И. И."): the end of the whole group, or nullopt.
std::optional<std::size_t> initials_group_end(const std::u32string& text, std::size_t pos) {
  if (const std::optional<std::size_t> initials = initials_end(text, pos)) {
    std::size_t surname = *initials;
    if (surname < text.size() && text[surname] == U' ') ++surname;
    if (const std::optional<std::size_t> end = name_word_end(text, surname); end && *end - surname > 1) return end;
    return std::nullopt;
  }
  const std::optional<std::size_t> surname = name_word_end(text, pos);
  if (!surname || *surname - pos < 2 || *surname >= text.size() || text[*surname] != U' ') return std::nullopt;
  return initials_end(text, *surname + 1);
}

// Reads up to three name words from `pos`; returns how many were read and
// sets `end` to just after the last one.
int read_name_words(const std::u32string& text, std::size_t pos, std::size_t& end) {
  int names = 0;
  std::size_t cursor = pos;
  while (names < 3) {
    const std::optional<std::size_t> name_end = name_word_end(text, cursor);
    if (!name_end) break;
    const std::size_t word_end = *name_end;
    ++names;
    end = word_end;
    if (names == 3) break;
    if (word_end < text.size() && text[word_end] == U' ') {
      cursor = word_end + 1;
    } else {
      break;
    }
  }
  return names;
}

std::u32string redact_names(const std::u32string& text, const std::vector<std::u32string>& labels,
                            std::u32string_view replacement) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool left_ok = i == 0 || !is_alphanumeric(text[i - 1]);
    const std::u32string* found = nullptr;
    if (left_ok) {
      for (const auto& label : labels) {
        if (!label_matches_at(text, i, label)) continue;
        const std::size_t after = i + label.size();
        if (after < text.size() && (text[after] == U':' || is_whitespace(text[after]))) {
          found = &label;
          break;
        }
      }
    }
    if (found != nullptr) {
      // Any run of colons and white space (tabs, line breaks) after the label.
      std::size_t name_start = i + found->size();
      while (name_start < text.size() && (text[name_start] == U':' || is_whitespace(text[name_start]))) {
        ++name_start;
      }
      std::size_t name_end = name_start;
      const std::optional<std::size_t> group = name_start < text.size()
                                                   ? initials_group_end(text, name_start)
                                                   : std::nullopt;
      if (group) name_end = *group;
      if (group || (name_start < text.size() && read_name_words(text, name_start, name_end) >= 2)) {
        out.append(text, i, found->size());
        out += U": ";
        out += replacement;
        i = name_end;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

template <std::size_t N>
std::vector<std::u32string> decode_labels(const std::array<std::string_view, N>& labels) {
  std::vector<std::u32string> out;
  out.reserve(N);
  for (auto label : labels) out.push_back(decode_label(label));
  return out;
}

// ===========================================================================
// 3. E-mail, telephone, SNILS, passport and date stages
// ===========================================================================

bool is_email_core(std::u32string_view core) {
  const std::size_t at = core.find(U'@');
  if (at == std::u32string_view::npos || at == 0) return false;
  const std::u32string_view domain = core.substr(at + 1);
  if (domain.find(U'.') == std::u32string_view::npos || domain.front() == U'.') return false;
  if (core.back() == U'.') return false;
  for (std::size_t k = 0; k < at; ++k) {
    const char32_t c = core[k];
    if (!(is_ascii_alnum(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-')) return false;
  }
  return true;
}

// The head of a piece that an address may follow: the label "E-mail:" or
// "e-mail:" written without a space, then an opening "<" or "«", each
// optional. Returns the head's length and the closing bracket to expect.
std::size_t email_head(std::u32string_view piece, char32_t& closer) {
  std::size_t head = 0;
  for (std::u32string_view label : {U"E-mail:", U"e-mail:"}) {
    if (piece.starts_with(label)) head = label.size();
  }
  closer = 0;
  if (head < piece.size() && piece[head] == U'<') closer = U'>';
  if (head < piece.size() && piece[head] == U'«') closer = U'»';
  return closer != 0 ? head + 1 : head;
}

std::u32string redact_emails(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    // A piece ends just after a delimiter: white space or one of "(),;".
    std::size_t end = start;
    while (end < text.size()) {
      const char32_t c = text[end++];
      if (is_whitespace(c) || c == U'(' || c == U')' || c == U',' || c == U';') break;
    }
    const std::u32string_view piece(text.data() + start, end - start);
    char32_t closer = 0;
    const std::size_t head = email_head(piece, closer);
    std::size_t core_len = piece.size();
    while (core_len > head) {
      const char32_t c = piece[core_len - 1];
      if (!(is_whitespace(c) || c == U')' || c == U',' || c == U'.' || c == U';' || (closer != 0 && c == closer))) {
        break;
      }
      --core_len;
    }
    if (is_email_core(piece.substr(head, core_len - head))) {
      out += piece.substr(0, head);
      out += kEmailToken;
      out += piece.substr(core_len);
    } else {
      out += piece;
    }
    start = end;
  }
  return out;
}

// Copies `text` with every match replaced by `token`. `match_end(j)` gives
// the end of a match that starts at index j (always past j), or nothing;
// scanning continues at that end, else one character further.
template <class MatchEnd>
std::u32string replace_matches(const std::u32string& text, std::u32string_view token, MatchEnd match_end) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t j = 0;
  while (j < text.size()) {
    if (const std::optional<std::size_t> end = match_end(j)) {
      out += token;
      j = *end;
      continue;
    }
    out.push_back(text[j]);
    ++j;
  }
  return out;
}

bool is_phone_separator(char32_t c) { return c == U' ' || c == U'(' || c == U')' || c == U'+' || c == U'-'; }

std::u32string redact_phones(const std::u32string& text) {
  const std::size_t n = text.size();
  return replace_matches(text, kPhoneToken, [&](std::size_t j) -> std::optional<std::size_t> {
    if (!((j == 0 || !is_ascii_alnum(text[j - 1])) && j + 1 < n)) return std::nullopt;
    const char32_t c = text[j];
    const char32_t next = text[j + 1];
    const bool may_start =
        (c == U'8' && (next == U' ' || next == U'(' || next == U'-' || next == U'4' || next == U'8' || next == U'9')) ||
        (c == U'+' && (next == U'7' || next == U'1'));
    if (!may_start) return std::nullopt;
    std::size_t k = j;
    int digits = 0;
    while (k < n) {
      const char32_t d = text[k];
      if (is_digit(d)) {
        ++digits;
      } else if (is_phone_separator(d)) {
        if (digits > 10 || k - j > 19) break;
      } else {
        break;
      }
      ++k;
    }
    if (digits == 11) return k;
    return std::nullopt;
  });
}

bool digits_at(const std::u32string& text, std::size_t pos, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (!is_digit(text[pos + k])) return false;
  }
  return true;
}

std::u32string redact_snils(const std::u32string& text) {
  const std::size_t n = text.size();
  return replace_matches(text, kSnilsToken, [&](std::size_t j) -> std::optional<std::size_t> {
    // ddd-ddd-ddd dd or ddd-ddd-ddd-dd, not followed by a digit.
    if (n - j >= 14 && digits_at(text, j, 3) && text[j + 3] == U'-' && digits_at(text, j + 4, 3) &&
        text[j + 7] == U'-' && digits_at(text, j + 8, 3) && (text[j + 11] == U'-' || text[j + 11] == U' ') &&
        digits_at(text, j + 12, 2) && (j + 14 == n || !is_digit(text[j + 14]))) {
      return j + 14;
    }
    return std::nullopt;
  });
}

std::u32string redact_passports(const std::u32string& text) {
  const std::size_t n = text.size();
  return replace_matches(text, kPassportToken, [&](std::size_t j) -> std::optional<std::size_t> {
    // dddd dddddd, with no digit on either side.
    if ((j == 0 || !is_digit(text[j - 1])) && n - j >= 11 && digits_at(text, j, 4) && text[j + 4] == U' ' &&
        digits_at(text, j + 5, 6) && (j + 11 == n || !is_digit(text[j + 11]))) {
      return j + 11;
    }
    return std::nullopt;
  });
}

bool is_date_separator(char32_t c) { return c == U'-' || c == U'.' || c == U'/'; }

std::u32string redact_dates(const std::u32string& text) {
  const std::size_t n = text.size();
  return replace_matches(text, kDateToken, [&](std::size_t j) -> std::optional<std::size_t> {
    if (!((j == 0 || !is_ascii_alnum(text[j - 1])) && is_digit(text[j]))) return std::nullopt;
    std::array<std::size_t, 3> groups{0, 0, 0};
    std::array<char32_t, 2> separators{0, 0};
    std::size_t taken = 0;
    std::size_t k = j;
    while (k < n) {
      const char32_t c = text[k];
      if (is_digit(c)) {
        ++groups[taken];
      } else if (is_date_separator(c) && groups[taken] > 0 && taken < 2) {
        separators[taken++] = c;
      } else {
        break;
      }
      ++k;
    }
    const auto [a, b, c] = groups;
    const bool shape_ok = ((a == 1 || a == 2) && (b == 1 || b == 2) && (c == 2 || c == 4)) ||
                          (a == 4 && (b == 1 || b == 2) && (c == 1 || c == 2));
    if (taken == 2 && separators[0] == separators[1] && (k == n || !is_ascii_letter(text[k])) && shape_ok) return k;
    return std::nullopt;
  });
}

std::u32string anonymize_chars(const std::u32string& text) {
  static const std::vector<std::u32string> patient_labels = decode_labels(kPatientLabels);
  static const std::vector<std::u32string> clinician_labels = decode_labels(kClinicianLabels);
  std::u32string out = redact_names(text, patient_labels, kPatientToken);
  out = redact_names(out, clinician_labels, kClinicianToken);
  out = redact_emails(out);
  out = redact_phones(out);
  out = redact_snils(out);
  out = redact_passports(out);
  return redact_dates(out);
}

// ===========================================================================
// 4. Identifiers and pseudonyms
// ===========================================================================

constexpr std::string_view kKeySetting = "CORTEXA_PSEUDONYM_KEY";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string anonymize_clinical_text(std::string_view text) {
  if (text.empty()) return {};
  return encode_utf8(anonymize_chars(decode_utf8(text)));
}

std::string redact_labeled_names(std::string_view text, std::span<const std::string_view> labels,
                                 std::string_view replacement) {
  if (text.empty()) return {};
  std::vector<std::u32string> decoded;
  decoded.reserve(labels.size());
  for (auto label : labels) decoded.push_back(decode_label(label));
  return encode_utf8(redact_names(decode_utf8(text), decoded, decode_utf8(replacement)));
}

std::string sanitize_patient_id(std::string_view identifier) {
  const std::string clean = sanitize_utf8(identifier);
  const std::string_view trimmed = trim(clean);
  if (trimmed.empty()) return "ANON-0000";
  const std::u32string chars = decode_utf8(trimmed);
  bool keep = anonymize_chars(chars) == chars;
  for (char32_t c : chars) {
    if (c == U'@' || c == U' ' || (c >= 0x0400 && c <= 0x04FF)) keep = false;
  }
  if (keep) return std::string(trimmed);
  return pseudonymize_identifier(trimmed);
}

std::string pseudonymize_identifier(std::string_view identifier) {
  return pseudonymize_identifier(identifier, pseudonym_key());
}

std::string pseudonymize_identifier(std::string_view identifier, const PseudonymKey& key) {
  const std::string clean = sanitize_utf8(identifier);
  SipHasher13 hasher(key.k0, key.k1);
  hasher.write(trim(clean));
  hasher.write_u8(0xFF);
  const auto low = static_cast<std::uint32_t>(hasher.finish() & 0xFFFFFFFFu);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "ANON-%08X", static_cast<unsigned>(low));
  return buffer;
}

Result<PseudonymKey> parse_pseudonym_key(std::string_view hex) {
  if (hex.size() != 32) return make_error("Invalid CORTEXA_PSEUDONYM_KEY: expected 32 hexadecimal digits");
  PseudonymKey key;
  for (std::size_t byte = 0; byte < 16; ++byte) {
    const int hi = hex_value(hex[2 * byte]);
    const int lo = hex_value(hex[2 * byte + 1]);
    if (hi < 0 || lo < 0) return make_error("Invalid CORTEXA_PSEUDONYM_KEY: expected 32 hexadecimal digits");
    const auto value = static_cast<std::uint64_t>(hi * 16 + lo);
    // SipHash key words are little-endian: byte 0 is the low byte of k0.
    if (byte < 8) {
      key.k0 |= value << (8 * byte);
    } else {
      key.k1 |= value << (8 * (byte - 8));
    }
  }
  return key;
}

PseudonymKey pseudonym_key_from_env(const EnvLookup& env, std::string* warning) {
  const std::optional<std::string> value = env(kKeySetting);
  if (!value) return PseudonymKey{};
  Result<PseudonymKey> parsed = parse_pseudonym_key(*value);
  if (parsed) return *parsed;
  if (warning != nullptr) *warning = parsed.error() + "; using the built-in key";
  return PseudonymKey{};
}

const PseudonymKey& pseudonym_key() {
  // Function-local static: initialised exactly once, even with concurrent
  // first callers, so the warning is printed at most once per process.
  static const PseudonymKey key = [] {
    std::string warning;
    PseudonymKey k = pseudonym_key_from_env(process_env(), &warning);
    if (!warning.empty()) std::cerr << warning << '\n';
    return k;
  }();
  return key;
}

}  // namespace cortexa
