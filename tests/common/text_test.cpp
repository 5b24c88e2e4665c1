/*
 * Covers the text helpers: UTF-8 decoding, validation and repair, Unicode lower-casing, character
 * classes, trimming and path text. Malformed bytes turn into U+FFFD in the lossy functions, while
 * is_valid_utf8 reports them.
 */
#include "cortexa/common/text.hpp"

#include <gtest/gtest.h>

namespace cortexa {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string scalars;
  };
  // E2 86 is a proper start of a three-byte sequence, so the pair yields one U+FFFD. C0 can start
  // nothing, and A0 may not follow ED, so those bytes are replaced one by one. The split literal
  // after \x80 keeps "b" from being read as another hex digit.
  const Case cases[] = {
      {"ascii", "ab", U"ab"},
      {"cyrillic", "Рс", U"Рс"},
      {"lone continuation", "a\x80" "b", U"a\uFFFDb"},
      {"truncated 3-byte", "\xE2\x86", U"\uFFFD"},
      {"truncated then ascii", "\xE2\x86z", U"\uFFFDz"},
      {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"four-byte", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"real U+FFFD", "\xEF\xBF\xBD", U"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8(c.bytes), c.scalars);
  }
  // A genuine, correctly encoded U+FFFD is valid input, so its presence alone does not prove
  // damage.
  EXPECT_TRUE(is_valid_utf8("Рс → τ \xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x86"));
  EXPECT_FALSE(is_valid_utf8("\xF0\x90\x80"));
  EXPECT_EQ(sanitize_utf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(U"τ→ё"), "τ→ё");
}

TEST(Unicode, LowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Sigma at the end of a word becomes σ, not the final form ς. "İ" turns into i plus a combining
  // dot, so lower-casing can lengthen the text.
  const Case cases[] = {
      {"РС", "рс"},
      {"ABC xyz", "abc xyz"},
      {"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
      {"ĀĞŁŒŽ", "āğłœž"},
      {"ΑΒΓ ΣΟΦΟΣ", "αβγ σοφος"},
      {"ЁЖИК Ї", "ёжик ї"},
      {"İ", "i\xCC\x87"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
  EXPECT_EQ(to_lower_ascii("AbЁ"), "abЁ");
  EXPECT_EQ(to_lower_char(U'Ж'), U'ж');
}

TEST(Unicode, ClassesAndTrim) {
  EXPECT_TRUE(is_whitespace(U'\u00A0'));
  EXPECT_TRUE(is_whitespace(U'\u2003'));
  EXPECT_TRUE(is_whitespace(U'\n'));
  EXPECT_FALSE(is_whitespace(U'x'));
  EXPECT_TRUE(is_alphabetic(U'ж'));
  EXPECT_FALSE(is_alphabetic(U'7'));
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_alphanumeric(U'Ⅻ'));
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_EQ(trim("\u00A0 \tРс мс\u2003\n"), "Рс мс");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(forward_slashes("a\\b/c"), "a/b/c");
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/\xFF.nii")), "/tmp/\xEF\xBF\xBD.nii");
}

}  // namespace
}  // namespace cortexa
