/*
 * Checks the redaction of clinical text and the replacement of patient identifiers by pseudonyms.
 * The table tests send whole strings through anonymize_clinical_text, so an expected value
 * reflects the combined effect of the name, e-mail, phone, SNILS, passport and date rules. Near
 * misses that must survive unchanged sit beside the matches and mark where a pattern ends. The
 * later tests cover sanitize_patient_id, the keyed hash behind pseudonymize_identifier, which is
 * compared with Python's, and the reading of the key from an environment lookup.
 */
#include "cortexa/documents/anonymizer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "cortexa/common/text.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

// The name appears only in the failure trace. Input and expected are UTF-8 literals, compared in
// full, so spacing and punctuation around a token count as well.
struct TextCase {
  const char* name;
  const char* input;
  const char* expected;
};

// Goes through the public entry point rather than a single rule, so a change to one pattern can
// break a case listed under another. EXPECT lets the remaining cases run after a mismatch.
void run_cases(std::span<const TextCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(anonymize_clinical_text(c.input), c.expected);
  }
}

TEST(AnonymizeClinicalText, LabelledNames) {
  // A match is rewritten as the label in its original letters, then ": ", then the token, whatever
  // separators stood there: "доктор :: Иван Петров." becomes "доктор: [CLINICIAN_NAME].". Without
  // initials a group needs two capitalised words and takes at most three, so "Jones" stays after
  // "John Paul Smith". Name words are joined by one space; two spaces break the group. A letter or
  // digit directly before the label prevents the match.
  const TextCase cases[] = {
      {"cyrillic label with colon", "ФИО: Иванов Пётр Сергеевич, 45 лет", "ФИО: [PATIENT_NAME], 45 лет"},
      {"latin clinician label with period", "Dr. John Smith", "Dr.: [CLINICIAN_NAME]"},
      {"one name word is kept", "пациент Иванов", "пациент Иванов"},
      {"lowercase words are kept", "пациент иванов пётр", "пациент иванов пётр"},
      {"initials after the surname go with it", "Пациент Иванов И.П.", "Пациент: [PATIENT_NAME]"},
      {"longer label first", "пациентка Анна Петрова", "пациентка: [PATIENT_NAME]"},
      {"label inside a word", "субпациент Анна Петрова", "субпациент Анна Петрова"},
      {"digit before label", "1пациент Анна Петрова", "1пациент Анна Петрова"},
      {"fourth name word stays", "Patient John Paul Smith Jones", "Patient: [PATIENT_NAME] Jones"},
      {"hyphenated lowercase tail is a name word", "больной Римский-корсаков Николай",
       "больной: [PATIENT_NAME]"},
      {"hyphenated capital tail is one surname", "больной Римский-Корсаков Николай", "больной: [PATIENT_NAME]"},
      {"two spaces between words", "subject John  Smith", "subject John  Smith"},
      {"label at the very end", "врач", "врач"},
      {"label followed by other char", "врач,Иван Петров", "врач,Иван Петров"},
      {"label then only separators", "врач: ", "врач: "},
      {"many separators collapse", "доктор :: Иван Петров.", "доктор: [CLINICIAN_NAME]."},
      {"uppercase label keeps its letters", "ВРАЧ Иван Петров", "ВРАЧ: [CLINICIAN_NAME]"},
      {"both kinds", "Пациент Анна Петрова, врач Иван Сидоров",
       "Пациент: [PATIENT_NAME], врач: [CLINICIAN_NAME]"},
      {"name word ends at a digit", "patient John Smith2", "patient: [PATIENT_NAME]2"},
      {"nothing to redact", "Ремиттирующий рассеянный склероз (RRMS).", "Ремиттирующий рассеянный склероз (RRMS)."},
      {"empty", "", ""},
  };
  run_cases(cases);
}

// The forms clinicians write every day, each with its text before and after:
// declined patient labels, "ФИО" in any letter case, any white space after a
// label, surnames with initials after or before them, hyphenated surnames,
// and addresses in brackets or right after "E-mail:".
TEST(AnonymizeClinicalText, EverydayForms) {
  // Initials let a single surname qualify, and the period of the last one belongs to the group:
  // "Иванов И.И., 45 лет" leaves ", 45 лет". White space is flexible between label and name but
  // not inside the name. In "Пациент:\nИванов Иван\nДиагноз" the first line break is swallowed,
  // while the second ends the group, so the capitalised "Диагноз" is not taken as a third name
  // word.
  const TextCase cases[] = {
      // Declined labels, masculine and feminine.
      {"genitive", "Осмотр пациента Иванова Петра: жалоб нет", "Осмотр пациента: [PATIENT_NAME]: жалоб нет"},
      {"dative", "Назначено пациенту Сидорову Олегу", "Назначено пациенту: [PATIENT_NAME]"},
      {"instrumental", "Беседа с пациентом Петровым Иваном", "Беседа с пациентом: [PATIENT_NAME]"},
      {"prepositional", "о пациенте Кузнецове Игоре", "о пациенте: [PATIENT_NAME]"},
      {"feminine genitive", "у пациентки Смирновой Анны", "у пациентки: [PATIENT_NAME]"},
      {"feminine dative", "пациентке Смирновой Анне", "пациентке: [PATIENT_NAME]"},
      {"feminine accusative", "осмотрели пациентку Смирнову Анну", "осмотрели пациентку: [PATIENT_NAME]"},
      {"feminine instrumental", "с пациенткой Смирновой Анной", "с пациенткой: [PATIENT_NAME]"},
      {"adjective noun, genitive", "Жалобы больного Федорова Ивана", "Жалобы больного: [PATIENT_NAME]"},
      {"adjective noun, dative", "больному Федорову Ивану", "больному: [PATIENT_NAME]"},
      {"adjective noun, instrumental", "с больным Федоровым Иваном", "с больным: [PATIENT_NAME]"},
      {"adjective noun, prepositional", "о больном Федорове Иване", "о больном: [PATIENT_NAME]"},
      {"adjective noun, feminine", "Больная Орлова Мария, 60 лет", "Больная: [PATIENT_NAME], 60 лет"},
      {"adjective noun, feminine accusative", "больную Орлову Марию", "больную: [PATIENT_NAME]"},
      {"adjective noun, feminine genitive", "у больной Орловой Марии", "у больной: [PATIENT_NAME]"},
      {"ФИО in capitals", "ФИО Орлова Мария", "ФИО: [PATIENT_NAME]"},
      {"фио in lowercase", "фио: Орлова Мария", "фио: [PATIENT_NAME]"},
      {"Фио capitalised", "Фио Орлова Мария", "Фио: [PATIENT_NAME]"},
      {"ФИО before a declined label", "ФИО пациента: Орлова Мария Петровна",
       "ФИО пациента: [PATIENT_NAME]"},
      // White space after a label.
      {"tab after the label", "ФИО:\tИванов Иван", "ФИО: [PATIENT_NAME]"},
      {"line break after the label", "Пациент:\nИванов Иван\nДиагноз", "Пациент: [PATIENT_NAME]\nДиагноз"},
      {"several spaces after the label", "Пациент   Иванов Иван", "Пациент: [PATIENT_NAME]"},
      {"tab before the colon", "Врач\t:\tПетров Пётр", "Врач: [CLINICIAN_NAME]"},
      // Surnames with initials.
      {"initials after", "Пациент Иванов И.И., 45 лет", "Пациент: [PATIENT_NAME], 45 лет"},
      {"spaced initials after", "Пациент Иванов И. И., 45 лет", "Пациент: [PATIENT_NAME], 45 лет"},
      {"one initial after", "пациентка Иванова А. поступила", "пациентка: [PATIENT_NAME] поступила"},
      {"initials before", "Пациент И.И. Иванов, 45 лет", "Пациент: [PATIENT_NAME], 45 лет"},
      {"spaced initials before", "Пациент И. И. Иванов", "Пациент: [PATIENT_NAME]"},
      {"initials before, no space", "пациента И.И.Иванова", "пациента: [PATIENT_NAME]"},
      {"clinician with initials", "Врач Петров П.П.; подпись", "Врач: [CLINICIAN_NAME]; подпись"},
      {"hyphenated surname with initials", "больной Петров-Водкин К.С.", "больной: [PATIENT_NAME]"},
      {"hyphenated surname and a name", "Пациент Петров-Водкин Кузьма", "Пациент: [PATIENT_NAME]"},
      // E-mail addresses.
      {"in angle brackets", "почта <ivan.petrov@clinic.ru>, далее", "почта <[EMAIL_REDACTED]>, далее"},
      {"in guillemets", "почта «ivan@clinic.ru».", "почта «[EMAIL_REDACTED]»."},
      {"after E-mail: without a space", "E-mail:ivan@clinic.ru", "E-mail:[EMAIL_REDACTED]"},
      {"after e-mail: without a space", "(e-mail:ivan@clinic.ru)", "(e-mail:[EMAIL_REDACTED])"},
      {"an unpaired closing bracket goes with the domain", "<ivan@clinic.ru»", "<[EMAIL_REDACTED]"},
      {"after e-mail: in brackets", "e-mail:<ivan@clinic.ru>", "e-mail:<[EMAIL_REDACTED]>"},
  };
  run_cases(cases);
}

// The rule's own examples, with made-up words. A given name followed by
// initials is a name group now: no initial is left behind the token.
TEST(AnonymizeClinicalText, RuleExamples) {
  // A date uses the same separator twice, so "05.03-2024" stays. "1.2.3" has no two- or four-digit
  // year, and the letters after "12.03.2024abc" rule that one out.
  const TextCase cases[] = {
      {"label with colon and three words", "ФИО: Абв Где Жзи, 45 лет", "ФИО: [PATIENT_NAME], 45 лет"},
      {"clinician label with a period", "Dr. Abc Def", "Dr.: [CLINICIAN_NAME]"},
      {"one name word", "пациент Абв", "пациент Абв"},
      {"words not capitalised", "пациент абв где", "пациент абв где"},
      {"a name and initials", "Пациент Абв Г.Д.", "Пациент: [PATIENT_NAME]"},
      {"dates", "05.03.2024 5/3/24 2024-03-05", "[DATE_REDACTED] [DATE_REDACTED] [DATE_REDACTED]"},
      {"not dates", "05.03-2024 1.2.3 12.03.2024abc", "05.03-2024 1.2.3 12.03.2024abc"},
  };
  run_cases(cases);
}

// What the widened forms still leave alone.
TEST(AnonymizeClinicalText, EverydayFormsStayNarrow) {
  // These inputs must come back unchanged, which guards against widening a pattern too far. An
  // initial needs a surname beside it: neither "И. поступил" nor "И.И., 45 лет" has one. The
  // accepted prefix is spelled with a hyphen, so "E-mail:" frees the address that follows but
  // "Email:" does not.
  const TextCase cases[] = {
      {"a lone initial and a lowercase word", "Пациент И. поступил", "Пациент И. поступил"},
      {"initials without a surname", "пациент И.И., 45 лет", "пациент И.И., 45 лет"},
      {"one capitalised word and no initials", "пациента Иванова осмотрели", "пациента Иванова осмотрели"},
      {"a declined form inside a word", "непациента Иванова Петра", "непациента Иванова Петра"},
      {"a plural form is not a label", "пациенты Иванов Петров", "пациенты Иванов Петров"},
      {"two spaces between name words", "пациентом Иванов  Иван", "пациентом Иванов  Иван"},
      {"other labels before the colon", "Email:ivan@clinic.ru", "Email:ivan@clinic.ru"},
      {"not an address in brackets", "<ivan@localhost>", "<ivan@localhost>"},
  };
  run_cases(cases);
}

TEST(AnonymizeClinicalText, Emails) {
  // Surrounding punctuation is not part of the address: parentheses, the comma and the sentence's
  // final period stay outside the token. A semicolon separates two addresses, giving two tokens.
  // The domain must contain a period but not start with one, and the local part is ASCII.
  const TextCase cases[] = {
      {"plain", "почта ivan.petrov@clinic.ru сегодня", "почта [EMAIL_REDACTED] сегодня"},
      {"in parentheses before comma", "связь (a.b+c@mail.example.org), далее", "связь ([EMAIL_REDACTED]), далее"},
      {"sentence end", "Write to x_y@host.com.", "Write to [EMAIL_REDACTED]."},
      {"colon before at", "mailto:ivan@clinic.ru", "mailto:ivan@clinic.ru"},
      {"starts with at", "@clinic.ru", "@clinic.ru"},
      {"domain starts with period", "ivan@.clinic.ru", "ivan@.clinic.ru"},
      {"no period in domain", "ivan@localhost", "ivan@localhost"},
      {"cyrillic local part", "иван@clinic.ru", "иван@clinic.ru"},
      {"semicolon list", "a@b.cd;e@f.gh", "[EMAIL_REDACTED];[EMAIL_REDACTED]"},
  };
  run_cases(cases);
}

TEST(AnonymizeClinicalText, Phones) {
  // The redacted numbers hold eleven digits, counted across spaces, hyphens and parentheses, and
  // begin with +7, +1 or an 8 followed by 9. "8 912 345 67 8" has ten and is kept; "891234567890"
  // has twelve and is kept as well. The match ends at its last digit, so a trailing hyphen
  // survives. An ASCII letter directly before blocks the match, a Cyrillic one does not.
  const TextCase cases[] = {
      {"eight with parentheses", "тел. 8 (912) 345-67-89 звонить", "тел. [PHONE_REDACTED] звонить"},
      {"plus seven", "+7 912 345 67 89", "[PHONE_REDACTED]"},
      {"plus one", "call +1 212 555 0123 now", "call [PHONE_REDACTED] now"},
      {"eight followed by nine", "89123456789", "[PHONE_REDACTED]"},
      {"trailing separator stays", "8-912-345-67-89-", "[PHONE_REDACTED]-"},
      {"twelve digits in a row", "891234567890", "891234567890"},
      {"after a letter", "x89123456789", "x89123456789"},
      {"after a digit", "189123456789", "189123456789"},
      {"ten digits", "8 912 345 67 8", "8 912 345 67 8"},
      {"eight followed by other digit", "81234567890", "81234567890"},
      {"cyrillic letter before is not ascii", "т89123456789", "т[PHONE_REDACTED]"},
  };
  run_cases(cases);
}

TEST(AnonymizeClinicalText, SnilsPassportsDates) {
  // The left boundaries differ by rule: a letter may touch a SNILS, as in "N123-456-789 01", but
  // the same position blocks a date, as in "v12.03.2024". A SNILS ends in exactly two digits, so
  // "012" fails. A passport is four digits, a space and six digits with no digit on either side. A
  // year has two or four digits, which excludes "202"; scores such as "3.5" lack a third part.
  const TextCase cases[] = {
      {"snils with space", "СНИЛС 123-456-789 01", "СНИЛС [SNILS_REDACTED]"},
      {"snils with hyphen", "123-456-789-01.", "[SNILS_REDACTED]."},
      {"snils with three final digits", "123-456-789 012", "123-456-789 012"},
      {"snils right after a letter", "N123-456-789 01", "N[SNILS_REDACTED]"},
      {"passport", "паспорт 4510 123456 выдан", "паспорт [PASSPORT_REDACTED] выдан"},
      {"passport with digit before", "94510 123456", "94510 123456"},
      {"passport with digit after", "4510 1234567", "4510 1234567"},
      {"dotted date", "от 05.03.2024 г.", "от [DATE_REDACTED] г."},
      {"slashed short date", "5/3/24", "[DATE_REDACTED]"},
      {"iso date", "2024-03-05", "[DATE_REDACTED]"},
      {"iso date with one-digit parts", "2024-3-5", "[DATE_REDACTED]"},
      {"mixed separators", "05.03-2024", "05.03-2024"},
      {"three single digits", "1.2.3", "1.2.3"},
      {"ascii letter after", "12.03.2024abc", "12.03.2024abc"},
      {"cyrillic letter after", "12.03.2024г", "[DATE_REDACTED]г"},
      {"missing year", "12.03.", "12.03."},
      {"three-digit year", "12.03.202", "12.03.202"},
      {"letter before", "v12.03.2024", "v12.03.2024"},
      {"decimal numbers are kept", "EDSS 3.5, nWBV 0.812", "EDSS 3.5, nWBV 0.812"},
  };
  run_cases(cases);
}

TEST(AnonymizeClinicalText, TokensDoNotTriggerLaterStages) {
  // The tokens contain no digit and no "@", so one rule's output gives the number and address
  // patterns nothing to match. The phone is followed by ", 01.02.2020", whose digits must not be
  // counted into the eleven of the phone.
  EXPECT_EQ(anonymize_clinical_text("Пациент Анна Петрова, a@b.ru, +7 912 345 67 89, 01.02.2020"),
            "Пациент: [PATIENT_NAME], [EMAIL_REDACTED], [PHONE_REDACTED], [DATE_REDACTED]");
}

TEST(AnonymizeClinicalText, InvalidUtf8DecodesAsReplacementCharacter) {
  // 0xFF cannot occur in UTF-8. There is nothing to redact here, yet the output still differs from
  // the input, because the text is decoded and encoded again.
  EXPECT_EQ(anonymize_clinical_text("a\xff b"), "a\xEF\xBF\xBD b");
}

TEST(RedactLabeledNames, UsesTheGivenLabelsInOrder) {
  // The caller supplies both the labels and the token, so this function is not tied to the
  // built-in patient and clinician lists.
  const std::array<std::string_view, 2> labels = {"ab", "abc"};
  // "ab" is tried first and fails the right boundary ("c" follows), so "abc" matches.
  EXPECT_EQ(redact_labeled_names("abc Foo Bar", labels, "[X]"), "abc: [X]");
  EXPECT_EQ(redact_labeled_names("", labels, "[X]"), "");
}

TEST(SanitizePatientId, KeepsOrPseudonymises) {
  struct Case {
    const char* input;
    bool kept;
  };
  // Allowed characters alone do not decide: "89123456789" is plain digits but reads as a phone
  // number, and "05.03.2024" reads as a date, so both are replaced. "a@b" goes too, although the
  // e-mail rule needs a period in the domain. Identifiers with an inner space or Cyrillic letters
  // are replaced as well.
  const Case cases[] = {
      {"PAT-2024-MS-01", true},
      {"  PAT-2024-MS-01\t", true},
      {"AUDIT-2024-AD-002A", true},
      {"ivan@clinic.ru", false},
      {"PAT 01", false},
      {"ПАЦ-01", false},
      {"05.03.2024", false},
      {"89123456789", false},
      {"a@b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = sanitize_patient_id(c.input);
    if (c.kept) {
      // A kept identifier loses its outer blanks and nothing else.
      EXPECT_EQ(out, std::string(trim(c.input)));
    } else {
      // Both functions must agree, so that an identifier maps to the same pseudonym whichever of
      // them handled it.
      EXPECT_EQ(out, pseudonymize_identifier(c.input));
      EXPECT_EQ(out.rfind("ANON-", 0), 0u);
    }
  }
  // Blank identifiers share one fixed value. With four digits after the dash it cannot equal a
  // hashed pseudonym, which has eight.
  EXPECT_EQ(sanitize_patient_id(""), "ANON-0000");
  EXPECT_EQ(sanitize_patient_id(" \t\n "), "ANON-0000");
}

TEST(PseudonymizeIdentifier, FormIsStableAndIgnoresSurroundingBlanks) {
  const std::string a = pseudonymize_identifier("Иванов Иван");
  // Five characters of prefix plus eight hex digits, that is 32 bits of hash. The assertion must
  // stop the test on a wrong length, since substr(5) throws on a string shorter than five.
  ASSERT_EQ(a.size(), 13u);
  EXPECT_EQ(a.substr(0, 5), "ANON-");
  for (char c : a.substr(5)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a;
  // Trimming happens before hashing, so stray blanks around a copied identifier do not split one
  // patient into two pseudonyms. Inner characters do count, as the next check shows.
  EXPECT_EQ(pseudonymize_identifier("  Иванов Иван \n"), a);
  EXPECT_NE(pseudonymize_identifier("Иванов Иван2"), a);
}

// Python's bytes hash is SipHash-1-3; PYTHONHASHSEED=0 zeroes its key, which
// is our built-in key. The test process must not have a key setting of its own.
TEST(PseudonymizeIdentifier, MatchesPythonSipHashUnderTheZeroKey) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no " << test::kPython;
  // The lengths straddle SipHash's eight-byte blocks once the extra 0xFF byte is added: seven
  // characters fill one block exactly, eight spill into a second and fifteen fill two. The
  // Cyrillic entries add multi-byte text.
  const char* ids[] = {"PAT-2024-MS-01", "Иванов Иван Иванович", "a", "ivan.petrov@clinic.ru",
                       "1234567", "12345678", "123456789012345", "ёжик → τ"};
  // The script appends 0xFF to each line before hashing, which the C++ side has to match. The mask
  // turns Python's signed hash into its low 32 bits, and %08X pads them to eight upper-case
  // digits.
  std::string script = "import sys\nfor line in sys.stdin.buffer.read().split(b'\\n'):\n"
                       "    print('ANON-%08X' % (hash(line + b'\\xff') & 0xffffffff))\n";
  std::string input;
  // Newlines go between identifiers but not after the last one. A trailing newline would make
  // Python's split return an extra empty line and print a ninth pseudonym.
  for (std::size_t i = 0; i < std::size(ids); ++i) input += (i ? "\n" : "") + std::string(ids[i]);
  // "printf %s" copies its argument without interpreting backslashes or percent signs and adds no
  // newline. The hash seed is set for the Python process alone.
  const test::CommandResult py = test::run_command("printf %s " + test::shell_quote(input) +
                                                   " | PYTHONHASHSEED=0 " + test::kPython + " -c " +
                                                   test::shell_quote(script));
  ASSERT_EQ(py.exit_code, 0);
  std::string expected;
  // The key is passed explicitly, so the comparison does not depend on the environment of the test
  // process. The added newline mirrors the one Python's print writes.
  for (const char* id : ids) expected += pseudonymize_identifier(id, PseudonymKey{}) + "\n";
  EXPECT_EQ(py.output, expected);
  EXPECT_EQ(pseudonymize_identifier("PAT-2024-MS-01", PseudonymKey{}), "ANON-5946DD14");
}

TEST(PseudonymKeySetting, ParsesOrFallsBack) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::uint64_t k0, k1;
    bool warned;
  };
  // The setting is 32 hex digits read as sixteen bytes, the first eight for k0 and the rest for
  // k1, lowest byte first. So 00 01 .. 07 gives 0x0706050403020100, and a final 01 lands in the
  // top byte of k1. A malformed value falls back with a warning, whereas an unset one falls back
  // silently.
  const Case cases[] = {
      {"unset", std::nullopt, 0, 0, false},
      {"bytes in order, little-endian words", "000102030405060708090a0b0c0d0e0f", 0x0706050403020100ull,
       0x0f0e0d0c0b0a0908ull, false},
      {"upper case digits", "FF000000000000000000000000000001", 0xffull, 0x0100000000000000ull, false},
      {"too short", "0011", 0, 0, true},
      {"not hex", "zz0102030405060708090a0b0c0d0e0f", 0, 0, true},
      {"empty", "", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning;
    // The lookup is injected, so the cases run without touching the real environment. It answers
    // to one name only; asking for another would look like an unset variable and fail the cases
    // that expect a key or a warning.
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "CORTEXA_PSEUDONYM_KEY") return c.value;
      return std::nullopt;
    };
    const PseudonymKey key = pseudonym_key_from_env(env, &warning);
    EXPECT_EQ(key.k0, c.k0);
    EXPECT_EQ(key.k1, c.k1);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    // The warning must not repeat the rejected value, because it may be a mistyped key and
    // warnings tend to end up in logs. The emptiness check is needed because searching for an
    // empty string succeeds at position 0.
    if (c.value && !c.value->empty()) {
      EXPECT_EQ(warning.find(*c.value), std::string::npos);
    }
  }
  // A different key gives a different pseudonym.
  EXPECT_NE(pseudonymize_identifier("PAT-1", PseudonymKey{1, 2}), pseudonymize_identifier("PAT-1", PseudonymKey{}));
}

}  // namespace
}  // namespace cortexa
