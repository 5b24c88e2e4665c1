#include "cortexa/documents/tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cortexa {
namespace {

using Tokens = std::vector<std::string>;

TEST(Tokenize, SplitsLowerCasesFiltersAndStems) {
  struct Case {
    const char* text;
    Tokens expected;
  };
  const Case cases[] = {
      // Single letters and digits are too short, "the" is a stop word, the
      // hyphen separates, and "елка" keeps its "а" (only 3 letters would remain).
      {"Ёлка, и, the, MRI-scan и 7", {"елка", "mri", "scan"}},
      {"", {}},
      {" \t\n—–,.;:!?", {}},
      // Stop words are checked after lower-casing.
      {"THE And FOR при Для ЧТО", {}},
      // Stems of the same word in the document and the query meet.
      {"гиппокампа гиппокамп гиппокампом", {"гиппокамп", "гиппокамп", "гиппокамп"}},
      {"Рассеянный склероз", {"рассеян", "склероз"}},
      {"олигоклональные олигоклональных", {"олигоклональ", "олигоклональ"}},
      // Latin and Cyrillic abbreviations; "s" goes only when 4 letters remain.
      {"EDSS UPDRS ALSFRS-R NIA-AA", {"edss", "updr", "alsfr", "nia", "aa"}},
      // Digits belong to the run: T2, 2017; Greek letters are letters.
      {"T2-очаги 2017 Aβ42/40 APOE ε4", {"t2", "очаг", "2017", "aβ42", "40", "apoe", "ε4"}},
      // Superscript digits are numeric characters, so "см³" is one run.
      {"3–4 см³", {"см³"}},
      // An apostrophe separates; the lone "s" is dropped, "er" is a suffix.
      {"Alzheimer's", {"alzheim"}},
      // Full Unicode lower-casing beyond ASCII and Cyrillic.
      {"ÉCOLE Ärzte ΣΟΦΙΑ", {"école", "ärzte", "σοφια"}},
      // "ё" folds to "е" after lower-casing, also inside words.
      {"ЧЁРНАЯ чёрная черная", {"черн", "черн", "черн"}},
      // Repeats are kept, in text order.
      {"очаг очаг очаг", {"очаг", "очаг", "очаг"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(c.text), c.expected);
  }
}

TEST(Tokenize, InvalidUtf8SeparatesTokens) {
  // A stray byte decodes to U+FFFD, which is not a letter.
  EXPECT_EQ(tokenize("abc\xFF" "def"), (Tokens{"abc", "def"}));
}

TEST(StemToken, FirstFittingSuffixLeavingFourCharacters) {
  struct Case {
    const char* token;
    const char* expected;
  };
  const Case cases[] = {
      {"ость", "ость"},         // four letters ending in "ость": nothing would remain
      {"радость", "радост"},    // "ость" would leave 3; the later "ь" leaves 6
      {"болезнями", "болезн"},  // "ями" after six letters
      {"новостями", "новост"},  // "остями" would leave 3; "ями" fits
      {"большими", "больш"},    // "ими" before "и"
      {"активного", "актив"},   // "ного" before "ого"
      {"нарушения", "нарушен"}, // "ия"
      {"нарушений", "нарушен"}, // "ий"
      {"тау", "тау"},           // too short for anything
      {"mass", "mass"},         // "s" would leave 3
      {"masses", "mass"},       // "es"
      {"activations", "activ"}, // "ations" before "ation" and "s"
      {"cities", "citi"},       // "ities" and "ies" leave too little; "es" leaves 4
      {"scanning", "scann"},
      {"quickly", "quick"},
      {"treatments", "treat"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(stem_token(c.token), c.expected);
  }
}

TEST(IsStopword, ExactlyTheListedWords) {
  const char* stop[] = {"in",  "on",  "of",  "to",  "at",  "by",  "is",  "or",   "as",   "an",  "the", "and",
                        "for", "with", "from", "that", "на", "по", "из", "от", "до", "за", "не", "но",
                        "то",  "во",  "со",  "ко",  "об",  "при", "для", "или", "как", "что", "это"};
  EXPECT_EQ(std::size(stop), 35u);
  for (const char* word : stop) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(is_stopword(word));
  }
  const char* not_stop[] = {"The", "НА", "и", "a", "into", "в", "этот", "", "then"};
  for (const char* word : not_stop) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(is_stopword(word));
  }
}

}  // namespace
}  // namespace cortexa
