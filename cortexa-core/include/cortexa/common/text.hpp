#pragma once
// UTF-8 and Unicode helpers: decoding, lower-casing, character classes,
// white-space trimming and path text.

#include <filesystem>
#include <string>
#include <string_view>

namespace cortexa {

// Decodes UTF-8 into scalar values; each maximal invalid subsequence becomes
// one U+FFFD (the usual "lossy" decoding).
std::u32string decode_utf8(std::string_view text);
// The lossy decoding re-encoded: valid text unchanged, invalid bytes -> U+FFFD.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of one scalar value (surrogates and values past
// U+10FFFF are written as U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);

// Full Unicode lower-casing (ASCII, Latin, Greek, Cyrillic, ...: "РС" -> "рс").
// Invalid UTF-8 is decoded lossily first.
std::string to_lower(std::string_view text);
// Lower-cases ASCII letters only; other bytes unchanged.
std::string to_lower_ascii(std::string_view text);
// Lower-case mapping of one character (the first scalar of its full mapping).
char32_t to_lower_char(char32_t cp);

// Unicode character classes: White_Space; Alphabetic; numeric (general
// categories Nd, Nl, No); alphanumeric = alphabetic or numeric.
bool is_whitespace(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
bool is_alphanumeric(char32_t cp);

// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// `text` with every '\\' turned into '/'.
std::string forward_slashes(std::string_view text);

}  // namespace cortexa
