/*
 * Checks the engine that cuts Russian Markdown notes into titled pieces, indexes their tokens,
 * ranks them with BM25 and returns short snippets. The stages are tested one by one with small
 * inputs and then together over the real corpus, including a comparison with a separate Python
 * ranking. Corpus tests share one embedded engine that is built on first use and only read; loader
 * tests write their own temporary folders. Scores depend on counts over the whole collection, so a
 * change to cutting or tokenising also moves the ranking results.
 */
#include "cortexa/documents/knowledge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/json.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/tokens.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The corpus in its fixed table order (entries 13 and 14 are not in byte order).
const std::vector<std::string> kCorpusNames = {
    "00_Главный_Узел_Неврология.md",
    "Аутоиммунные_Заболевания_ЦНС.md",
    "Аутоиммунные_Энцефалиты.md",
    "Боковой_Амиотрофический_Склероз.md",
    "Болезнь_Альцгеймера.md",
    "Болезнь_Гентингтона.md",
    "Болезнь_Паркинсона.md",
    "Заболевания_Спектра_Оптиконейромиелита.md",
    "Исследование_Обнаружение_Рассеянного_Склероза_и_Классификация_Субтипов.md",
    "Клинические_Опросники_и_Шкалы.md",
    "Лабораторные_Биомаркеры_ЦСЖ.md",
    "Лобно_Височная_Деменция.md",
    "Миастения_Гравис.md",
    "МРТ_Биомаркеры_и_Нейровизуализация.md",
    "Мультимодальный_ИИ_в_Неврологии.md",
    "Нейродегенеративные_Заболевания.md",
    "Рассеянный_Склероз.md",
    "Синдром_Гийена_Барре.md",
};

// The base query that the tests expect for Multiple_Sclerosis. Subtype words are appended to it,
// and the results are then compared with those of the engine's own query.
const char kMsQuery[] = "рассеянный склероз McDonald DIS DIT демиелинизация EDSS олигоклональные T2 очаги ПИТРС";

// The local static is built once, on the first call, and shared by the tests that need the corpus.
// It is const, so no test can change what another one sees.
const MedRagEngine& embedded() {
  static const MedRagEngine engine = MedRagEngine::load_embedded_ru();
  return engine;
}

// Drops only neighbouring repeats. A document whose chunks were not stored together would appear
// twice, so comparing the result with a list of names also proves that each document's chunks are
// contiguous.
std::vector<std::string> sources_in_order(const MedRagEngine& engine) {
  std::vector<std::string> names;
  for (const ChunkEntry& chunk : engine.chunks) {
    if (names.empty() || names.back() != chunk.source) names.push_back(chunk.source);
  }
  return names;
}

// Scores are compared exactly, because both sides come from the same engine and should go through
// the same arithmetic. The ASSERT on the size protects the indexing below, but it returns only
// from this helper and the calling test goes on.
void expect_same_snippets(const std::vector<RagSnippet>& got, const std::vector<RagSnippet>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("snippet " + std::to_string(i));
    EXPECT_EQ(got[i].source, want[i].source);
    EXPECT_EQ(got[i].title, want[i].title);
    EXPECT_EQ(got[i].section, want[i].section);
    EXPECT_EQ(got[i].snippet, want[i].snippet);
    EXPECT_EQ(got[i].score, want[i].score);
  }
}

// Keeps just the texts, for tests about where pieces are cut and not how they are labelled.
std::vector<std::string> piece_texts(std::string_view name, std::string_view markdown) {
  std::vector<std::string> texts;
  for (const MarkdownChunk& chunk : parse_markdown_chunks(name, markdown)) texts.push_back(chunk.text);
  return texts;
}

// Counts characters and not bytes: one Cyrillic letter takes two bytes in UTF-8 but counts as 1
// here, as the limits for pieces and snippets do.
std::size_t chars(std::string_view text) { return decode_utf8(text).size(); }

// `n` words of nine letters separated by blanks (10 characters per word).
std::string words(int n) {
  // There is no blank after the last word, so the length is 10n - 1: words(65) has 649 characters
  // and words(150) has 1499.
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text.append(9, 'w');
  }
  return text;
}

// ---------------------------------------------------------------------------
// Retrieval over the corpus
// ---------------------------------------------------------------------------

TEST(KnowledgeRetrieval, EachDiagnosisFindsItsOwnDocuments) {
  // Shared by all the multiple sclerosis rows: a subtype may change which passages win, but not
  // which documents they come from.
  const std::set<std::string> ms = {"Рассеянный_Склероз.md",
                                    "Исследование_Обнаружение_Рассеянного_Склероза_и_Классификация_Субтипов.md"};
  struct Case {
    const char* diagnosis;
    std::optional<std::string> subtype;
    std::set<std::string> documents;  // every one of the top 3 must come from these
  };
  const Case cases[] = {
      {"Control", std::nullopt, {"МРТ_Биомаркеры_и_Нейровизуализация.md"}},
      {"ALS", std::nullopt, {"Боковой_Амиотрофический_Склероз.md"}},
      {"Parkinsons", std::nullopt, {"Болезнь_Паркинсона.md"}},
      {"MCI", std::nullopt, {"Болезнь_Альцгеймера.md", "Нейродегенеративные_Заболевания.md"}},
      {"Alzheimers", std::nullopt, {"Болезнь_Альцгеймера.md"}},
      {"Multiple_Sclerosis", std::nullopt, ms},
      {"Multiple_Sclerosis", "CIS", ms},
      {"Multiple_Sclerosis", "RRMS", ms},
      {"Multiple_Sclerosis", "SPMS", ms},
      {"Multiple_Sclerosis", "PPMS", ms},
  };
  // The folder the desktop reads and the embedded copy are the same files.
  const MedRagEngine folder = MedRagEngine::load_from_docs_dir(test::source_dir() / "docs" / "ru");
  // Both engines must pass, although they hold the documents in a different order, which could
  // change how equal scores are ranked.
  for (const MedRagEngine* engine : {&embedded(), &folder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.diagnosis) + " " + c.subtype.value_or("-") +
                   (engine == &folder ? " (folder)" : " (embedded)"));
      const std::vector<RagSnippet> found = engine->retrieve_for_diagnosis(c.diagnosis, c.subtype, 3);
      ASSERT_EQ(found.size(), 3u);
      for (const RagSnippet& s : found) {
        // Asks only that each hit comes from an allowed document. A listed document may be absent
        // from the results.
        EXPECT_TRUE(c.documents.count(s.source)) << s.source << " / " << s.section;
        EXPECT_GT(s.score, 0.0f);
        // At most 320 characters of text plus the three dots of a shortened snippet.
        EXPECT_LE(chars(s.snippet), 323u);
      }
      EXPECT_GE(found[0].score, found[1].score);
      EXPECT_GE(found[1].score, found[2].score);
    }
  }
}

TEST(KnowledgeRetrieval, SubtypeSelectsThePassageAboutIt) {
  struct Case {
    const char* subtype;
    const char* section_word;  // the best passage of the study note is about this subtype
  };
  // The three passages the desktop shows hold the one about the subtype.
  const Case cases[] = {{"CIS", "Клинически изолированный"},
                        {"RRMS", "Ремиттирующий"},
                        {"PPMS", "Первично прогрессирующий"},
                        {"SPMS", "Вторично прогрессирующий"}};
  const MedRagEngine folder = MedRagEngine::load_from_docs_dir(test::source_dir() / "docs" / "ru");
  for (const MedRagEngine* engine : {&embedded(), &folder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.subtype);
      // One match among the three passages is enough; the passage about the subtype need not come
      // first.
      bool seen = false;
      for (const RagSnippet& s : engine->retrieve_for_diagnosis("Multiple_Sclerosis", std::string(c.subtype), 3)) {
        if (s.section.find(c.section_word) != std::string::npos) seen = true;
      }
      EXPECT_TRUE(seen);
    }
  }
}

// Facts of the corpus as a neurologist reads them, in the passages the
// engine indexes: each document's corrected statement is there, and the
// statement it replaced is gone.
TEST(KnowledgeCorpus, CorrectedFactsReadAsIntended) {
  struct Case {
    const char* source;
    const char* section;  // the passage's section label holds this
    const char* present;  // its text holds this
    const char* absent;   // and no passage of the document holds this
  };
  // An empty section matches any passage, because searching for an empty string succeeds at
  // position 0.
  const Case cases[] = {
      {"Аутоиммунные_Энцефалиты.md", "", "GAD65 также направлены против внутриклеточного антигена, но относятся к "
                                         "антигенам низкого риска",
       "(Hu, Ma2, GAD65) указывают на паранеопластический"},
      {"Аутоиммунные_Энцефалиты.md", "", "в большинстве случаев не паранеопластический", "GAD65)"},
      {"Клинические_Опросники_и_Шкалы.md", "EDSS",
       "принимает значение 0 (норма), затем от 1,0 до 9,5 с шагом 0,5 и 10", "от 0 до 10 с шагом 0,5"},
      {"Клинические_Опросники_и_Шкалы.md", "EDSS", "значения 0,5 на шкале нет", "EDSS принимает значения от 0"},
      {"Клинические_Опросники_и_Шкалы.md", "EDSS",
       "рост на 1,5 балла при исходном EDSS 0, на 1,0 балл при исходном от 1,0 до 5,5 или на 0,5 при исходном выше 5,5",
       "рост на 1,0 балл (при исходном EDSS до 5,5)"},
      {"Болезнь_Альцгеймера.md", "Пересмотр критериев NIA-AA 2024 года",
       "лёгкие цепи нейрофиламентов (NfL) в плазме и ЦСЖ", "в ЦСЖ или плазме, тау-ПЭТ"},
      {"Болезнь_Альцгеймера.md", "Пересмотр критериев NIA-AA 2024 года", "p-tau217 в плазме",
       "ФДГ-ПЭТ, лёгкие цепи нейрофиламентов"},
      {"Болезнь_Альцгеймера.md", "Биологическое определение NIA-AA",
       "плазменные биомаркеры в неё ещё не входили", "Пересмотренные критерии Alzheimer's Association 2024"},
      {"МРТ_Биомаркеры_и_Нейровизуализация.md", "", "около 3800–4500 мм³ (3,8–4,5 см³) с каждой стороны",
       "около 3–4 см³"},
      {"Нейродегенеративные_Заболевания.md", "",
       "TDP-43 почти при всех случаях БАС и примерно при половине случаев лобно-височной дегенерации",
       "большинстве других форм ЛВД"},
      {"Лобно_Височная_Деменция.md", "", "TDP-43 (около половины случаев)", "тау, TDP-43 или FUS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.present);
    bool found = false;
    for (const ChunkEntry& chunk : embedded().chunks) {
      // The two conditions differ in reach. The old wording must be missing from all passages of
      // the document, while the corrected wording and the section label have to meet in one and
      // the same passage.
      if (chunk.source != c.source) continue;
      EXPECT_EQ(chunk.text.find(c.absent), std::string::npos) << chunk.section;
      if (chunk.section.find(c.section) != std::string::npos && chunk.text.find(c.present) != std::string::npos) {
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

// The engine's query text is not visible, so it is tested by effect: retrieval for a diagnosis
// must give the same list, scores included, as a plain search with the expected query.
TEST(KnowledgeRetrieval, DiagnosisQueryIsBaseQueryPlusSubtypeAndExpansion) {
  const MedRagEngine& engine = embedded();
  struct Case {
    const char* diagnosis;
    std::optional<std::string> subtype;
    std::string query;
  };
  // An unknown subtype adds a blank, its own text and another blank where the expansion would
  // stand, hence the trailing blank in "миелит ". The lower-case "rrms" falls under the same rule,
  // since subtype keys are case-sensitive too.
  const Case cases[] = {
      {"Multiple_Sclerosis", "RRMS", std::string(kMsQuery) + " RRMS ремиттирующий РРС"},
      {"Multiple_Sclerosis", "CIS", std::string(kMsQuery) + " CIS клинически изолированный синдром КИС"},
      {"Multiple_Sclerosis", "SPMS", std::string(kMsQuery) + " SPMS вторично прогрессирующий ВПРС"},
      {"Multiple_Sclerosis", "PPMS", std::string(kMsQuery) + " PPMS первично прогрессирующий ППРС"},
      // An unknown subtype adds only its own text.
      {"Multiple_Sclerosis", "миелит", std::string(kMsQuery) + " миелит "},
      {"Multiple_Sclerosis", std::nullopt, kMsQuery},
      // Keys match exactly and case-sensitively; other text is the query.
      {"multiple_sclerosis", std::nullopt, "multiple_sclerosis"},
      {"Болезнь Гентингтона", std::nullopt, "Болезнь Гентингтона"},
      {"ALS", "rrms", "боковой амиотрофический склероз БАС ALSFRS моторная кора мотонейрон Gold Coast ФЖЕЛ rrms "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.diagnosis) + " " + c.subtype.value_or("-"));
    expect_same_snippets(engine.retrieve_for_diagnosis(c.diagnosis, c.subtype, 10), engine.search(c.query, 10));
  }
}

// The ranking next to an independent BM25 written in Python: the same
// tokens (checked by the reference's own tokenizer) and the same scores.
TEST(KnowledgeRetrieval, RankingMatchesIndependentBm25) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no " << test::kPython;
  const MedRagEngine& engine = embedded();
  // Mixes full diagnosis queries with single words, punctuation, mixed alphabets, a word with "ё"
  // and a repeated word, so the tokenisers as well as the scores are compared on varied text.
  const std::vector<std::string> queries = {
      "норма МРТ волюметрия биомаркеры гиппокамп MMSE",
      "боковой амиотрофический склероз БАС ALSFRS моторная кора мотонейрон Gold Coast ФЖЕЛ",
      "болезнь Паркинсона черная субстанция UPDRS нигросома ласточкин хвост SWI MDS брадикинезия",
      "умеренные когнитивные нарушения MCI MMSE MoCA гиппокамп риск деменции",
      "болезнь Альцгеймера гиппокамп деменция NIA-AA ATN амилоид тау MMSE MoCA MTA",
      std::string(kMsQuery) + " RRMS ремиттирующий РРС",
      "McDonald",
      "лечение рассеянного склероза: ПИТРС, окрелизумаб",
      "конформное предсказание покрытие Mondrian",
      "антитела AQP4 и MOG при неврите зрительного нерва",
      "Чёрная субстанция SWI",
      "плазмообмен плазмообмен иммуноглобулин",
  };

  // Sends the raw text together with the tokens made here. The script can then compare them with
  // its own, which separates a difference in tokenising from a difference in scoring.
  Json input;
  input["chunks"] = Json::array();
  for (const ChunkEntry& chunk : engine.chunks) {
    input["chunks"].push_back({{"title", chunk.title},
                               {"section", chunk.section},
                               {"text", chunk.text},
                               {"tokens", tokenize(chunk.title + " " + chunk.section + " " + chunk.text)}});
  }
  input["queries"] = Json::array();
  for (const std::string& q : queries) input["queries"].push_back({{"text", q}, {"tokens", tokenize(q)}});

  TempDir dir;
  write_file(dir / "input.json", write_json(input).value());
  const test::CommandResult run =
      test::run_command(std::string(test::kPython) + " " +
                        test::shell_quote((test::source_dir() / "tests/documents/bm25_reference.py").string()) + " " +
                        test::shell_quote((dir / "input.json").string()));
  ASSERT_EQ(run.exit_code, 0);
  const Result<Json> output = parse_json_strict(run.output);
  ASSERT_TRUE(output.has_value()) << output.error();
  // Any mismatch fails the test, but at most 2000 characters of the list are printed.
  EXPECT_EQ((*output)["token_mismatches"].size(), 0u) << (*output)["token_mismatches"].dump().substr(0, 2000);

  for (std::size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE(queries[q]);
    const Json& reference = (*output)["rankings"][q];
    // Asking for as many results as there are chunks returns all that match, so the two lists must
    // agree in length and not only at the top.
    const std::vector<RagSnippet> found = engine.search(queries[q], engine.chunks.size());
    ASSERT_EQ(found.size(), reference.size());
    ASSERT_FALSE(found.empty());
    for (std::size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE("rank " + std::to_string(i));
      // Each reference entry is a pair of chunk index and unrounded score. The index refers to the
      // order in which the chunks were sent.
      const std::size_t index = reference[i][0].get<std::size_t>();
      const double score = reference[i][1].get<double>();
      // 32-bit sums against 64-bit ones, then rounding to 3 decimals.
      EXPECT_NEAR(found[i].score, score, 1.5e-3);
      // Where the reference scores of neighbours are this close, 32-bit
      // rounding may order them either way; elsewhere the chunk must match.
      const bool near_tie = (i > 0 && reference[i - 1][1].get<double>() - score < 1e-4) ||
                            (i + 1 < reference.size() && score - reference[i + 1][1].get<double>() < 1e-4);
      // The score was checked above; only the identity of the chunk is left open at a near tie.
      if (near_tie) continue;
      const ChunkEntry& chunk = engine.chunks[index];
      EXPECT_EQ(found[i].source, chunk.source);
      EXPECT_EQ(found[i].section, chunk.section);
      EXPECT_EQ(found[i].snippet, make_concise_snippet(chunk.text, 320));
    }
  }
}

// Each way to get nothing must give an empty list: no results asked for, no chunks, no usable
// query token, or a token that no chunk holds.
TEST(KnowledgeSearch, EmptyResults) {
  const MedRagEngine& engine = embedded();
  EXPECT_TRUE(engine.search("рассеянный склероз", 0).empty());
  EXPECT_TRUE(MedRagEngine{}.search("рассеянный склероз", 3).empty());
  EXPECT_TRUE(engine.search("", 3).empty());
  EXPECT_TRUE(engine.search("и в с the of и а я 7 x", 3).empty());  // stop words and single characters
  EXPECT_TRUE(engine.search("зюзюкабракадабра", 3).empty());          // no chunk has the token
}

// The query acts as a set of tokens. The capitalised form is the same token as the others, so
// naming a word three times must not triple its weight.
TEST(KnowledgeSearch, RepeatedQueryWordsCountOnce) {
  const MedRagEngine& engine = embedded();
  expect_same_snippets(engine.search("нигросома нигросома Нигросома", 5), engine.search("нигросома", 5));
  // Different inflections with one stem are one token too.
  expect_same_snippets(engine.search("очаги очагов", 5), engine.search("очаг", 5));
}

TEST(KnowledgeSearch, OnlyMatchingChunksEqualScoresInChunkOrder) {
  TempDir dir;
  const std::string same = "---\ntitle: Общий\n---\nальфа бета гамма дельта\n";
  // The two files with the same content surround the different one, so equal scores come from
  // chunks 0 and 2, and the result must keep that order.
  write_file(dir / "a.md", same);
  write_file(dir / "b.md", "---\ntitle: Другой\n---\nэпсилон дзета эта тета\n");
  write_file(dir / "c.md", same);
  const MedRagEngine engine = MedRagEngine::load_from_docs_dir(dir.path());
  ASSERT_EQ(engine.chunks.size(), 3u);

  const std::vector<RagSnippet> found = engine.search("гамма", 10);
  ASSERT_EQ(found.size(), 2u);  // b.md never appears, though k is 10
  EXPECT_EQ(found[0].source, "a.md");
  EXPECT_EQ(found[1].source, "c.md");
  // Both chunks have the same length and hold the word once, so their scores are identical: ln
  // 1.6, which rounds to 0.47.
  EXPECT_EQ(found[0].score, found[1].score);
  EXPECT_EQ(found[0].title, "Общий");
  EXPECT_EQ(found[0].section, "Общий");
  EXPECT_EQ(found[0].snippet, "альфа бета гамма дельта");

  // By hand: N 3, df 2, idf ln(1 + 1.5/2.5); every chunk has 6 tokens, so
  // K = 1.5 and the score is idf * 2.5 / 2.5.
  EXPECT_NEAR(found[0].score, round_to(std::log(1.6f), 3), 1e-6);
  // The limit applies even between equal scores, so just one of the two is returned.
  EXPECT_EQ(engine.search("гамма", 1).size(), 1u);
}

TEST(KnowledgeSearch, TinyScoresRoundToZeroButStayListed) {
  // 2000 chunks that all hold the query word: idf = ln(1 + 0.5 / 2000.5),
  // about 0.00025, below the rounding step.
  std::string markdown;
  // Each heading closes the piece before it, so repeating the same label still gives 2000 separate
  // chunks and not one long section.
  for (int i = 0; i < 2000; ++i) markdown += "## Р\nобщий текст раздела\n";
  TempDir dir;
  write_file(dir / "big.md", markdown);
  const MedRagEngine engine = MedRagEngine::load_from_docs_dir(dir.path());
  ASSERT_EQ(engine.chunks.size(), 2000u);
  const std::vector<RagSnippet> found = engine.search("общий", 3);
  ASSERT_EQ(found.size(), 3u);
  // A chunk is listed because it holds a query token, not because its rounded score is above zero.
  // Filtering on the rounded value would empty this list.
  for (const RagSnippet& s : found) EXPECT_EQ(s.score, 0.0f);
}

// ---------------------------------------------------------------------------
// Snippets
// ---------------------------------------------------------------------------

TEST(ConciseSnippet, CollapsesWhiteSpaceAndCutsAtABlank) {
  // With the blank and the 99 letters that follow it, the text has 400 characters and must be
  // shortened.
  const std::string x300(300, 'x');
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // Text within the limit is only tidied. Longer text is cut at the last blank at or before the
  // limit, provided that blank lies beyond half of it; otherwise it is cut at the limit, so one
  // early blank cannot shrink a snippet to a few words. The dots come on top of the limit, which
  // is why "ab" with limit 1 becomes the longer "a...".
  const Case cases[] = {
      {"  Шкала \t EDSS\n\n(0–10)  ", 320, "Шкала EDSS (0–10)"},
      {std::string(320, 'a'), 320, std::string(320, 'a')},
      // First blank at or below 320 is at 300.
      {x300 + " " + std::string(99, 'y'), 320, x300 + "..."},
      // A blank exactly at the limit.
      {std::string(320, 'x') + " " + std::string(79, 'y'), 320, std::string(320, 'x') + "..."},
      // A blank at 161 still counts (above 320 / 2)...
      {std::string(161, 'x') + " " + std::string(238, 'y'), 320, std::string(161, 'x') + "..."},
      // ...one at 160 does not: cut at the limit.
      {std::string(160, 'x') + " " + std::string(239, 'y'), 320,
       std::string(160, 'x') + " " + std::string(159, 'y') + "..."},
      {std::string(100, 'x') + " " + std::string(299, 'y'), 320,
       std::string(100, 'x') + " " + std::string(219, 'y') + "..."},
      {"abc", 0, "..."},
      {"ab", 1, "a..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " / " + std::to_string(c.limit));
    EXPECT_EQ(make_concise_snippet(c.text, c.limit), c.expected);
  }
}

TEST(ConciseSnippet, CountsCharactersNotBytes) {
  // 330 letters take 660 bytes and contain no blank, so the cut falls exactly at the limit of 320
  // characters. Counting bytes would cut after 160 letters.
  std::string cyrillic;
  for (int i = 0; i < 330; ++i) cyrillic += "ж";
  std::string expected;
  for (int i = 0; i < 320; ++i) expected += "ж";
  EXPECT_EQ(make_concise_snippet(cyrillic, 320), expected + "...");
  // 320 Cyrillic letters (640 bytes) are within the limit.
  EXPECT_EQ(make_concise_snippet(expected, 320), expected);
}

// ---------------------------------------------------------------------------
// Cutting documents
// ---------------------------------------------------------------------------

TEST(MarkdownChunks, TitlesSectionsAndMinimumLength) {
  using Triples = std::vector<std::array<std::string, 3>>;
  struct Case {
    const char* what;
    const char* name;
    const char* markdown;
    Triples expected;
  };
  // Each expected triple is title, section and text. The title starts as the file stem with blanks
  // for underscores, and a front matter title or a level 1 heading replaces it. The section equals
  // the title until a level 2 or 3 heading appears; both together are joined by a dash. In the
  // case that starts with a blank line, the "---" lines are mere breaks, so "title: Т" stays as
  // text.
  const Case cases[] = {
      {"file stem with blanks", "Болезнь_Паркинсона.md", "Текст достаточно длинный.",
       {{"Болезнь Паркинсона", "Болезнь Паркинсона", "Текст достаточно длинный."}}},
      {"last component, last extension", "docs/ru/a_b.c.md", "Текст достаточно длинный.",
       {{"a b.c", "a b.c", "Текст достаточно длинный."}}},
      {"no extension", "Заметка", "Текст достаточно длинный.",
       {{"Заметка", "Заметка", "Текст достаточно длинный."}}},
      {"double-quoted title", "x.md", "---\ntitle: \"Рассеянный склероз\"\ntags: [a]\n---\nТекст раздела здесь.",
       {{"Рассеянный склероз", "Рассеянный склероз", "Текст раздела здесь."}}},
      {"single-quoted title, padded markers", "x.md", "  ---  \n  title:   'Шкалы'  \n ---\nТекст раздела здесь.",
       {{"Шкалы", "Шкалы", "Текст раздела здесь."}}},
      {"empty title keeps the default", "a_b.md", "---\ntitle: \"\"\n---\nТекст раздела здесь.",
       {{"a b", "a b", "Текст раздела здесь."}}},
      {"front matter never closed", "x.md", "---\ntitle: Т\nТекст раздела здесь.\n", {}},
      {"front matter only where the first line opens it", "x.md", "\n---\ntitle: Т\n---\nТекст раздела здесь.",
       {{"x", "x", "title: Т\nТекст раздела здесь."}}},
      {"level 3 right after level 1", "x.md", "# Заголовок\n### Подраздел\nТекст длиной более десяти.",
       {{"Заголовок", "Подраздел", "Текст длиной более десяти."}}},
      {"level 2 and level 3 joined, level 1 resets level 2", "x.md",
       "## Критерии\n### DIS\nТекст раздела один.\n## Лечение\nТекст раздела два.\n# Новый\n### Итог\nТекст раздела три.",
       {{"x", "Критерии — DIS", "Текст раздела один."},
        {"x", "Лечение", "Текст раздела два."},
        {"Новый", "Итог", "Текст раздела три."}}},
      {"headings lose bold marks and wiki links", "x.md", "## **Жирный** [[Ссылка_на|метка]] \nТекст раздела здесь.",
       {{"x", "Жирный метка", "Текст раздела здесь."}}},
      {"an empty heading flushes but changes nothing", "x.md", "## Раздел\nТекст раздела один.\n## **\nТекст раздела два.",
       {{"x", "Раздел", "Текст раздела один."}, {"x", "Раздел", "Текст раздела два."}}},
      {"deeper headings and '#' without blank are text", "x.md", "#### Четвёртый уровень\n#Хештег",
       {{"x", "x", "#### Четвёртый уровень\n#Хештег"}}},
      {"thematic breaks are dropped", "x.md", "Первая строка\n---\n***\n___\nВторая строка",
       {{"x", "x", "Первая строка\nВторая строка"}}},
      {"9 characters make no chunk", "x.md", "## A\n123456789\n## B\n1234567890",
       {{"x", "B", "1234567890"}}},
      {"table: header and rows, rule dropped", "x.md", "| A | B |\n|---|:---:|\n| 1 | 2 |\n| 3 | 4 |",
       {{"x", "x", "A — B\n1 — 2\n3 — 4"}}},
      {"CRLF line ends", "x.md", "# Т1\r\n\r\nСтрока один\r\nСтрока два\r\n",
       {{"Т1", "Т1", "Строка один\nСтрока два"}}},
      {"blank lines collapse", "x.md", "абзац один\n\n\n   \nабзац два", {{"x", "x", "абзац один\nабзац два"}}},
      {"wiki links in text", "x.md", "См. [[Болезнь_Паркинсона]] и [[МРТ|протоколы]].",
       {{"x", "x", "См. Болезнь Паркинсона и протоколы."}}},
      {"empty document", "x.md", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<MarkdownChunk> got = parse_markdown_chunks(c.name, c.markdown);
    // Stops before the loop if the counts differ, as the index runs over both lists.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].title, c.expected[i][0]);
      EXPECT_EQ(got[i].section, c.expected[i][1]);
      EXPECT_EQ(got[i].text, c.expected[i][2]);
    }
  }
}

TEST(MarkdownChunks, ShortLinesPackIntoBoundedPieces) {
  // 40 lines of 49 characters, about 2000 in all: 13 lines (649 characters)
  // fill a piece; the fourteenth would pass 650. The one line left at the
  // end (under 120 characters) joins the last piece, which may then pass
  // 650 as long as it stays below 771.
  std::string markdown;
  std::vector<std::string> lines;
  // Starting at 10 keeps the number at two digits, so all 40 lines have the same 49 characters and
  // the piece lengths can be worked out.
  for (int i = 10; i < 50; ++i) {
    lines.push_back("Строка номер " + std::to_string(i) + " с текстом примерно сорока знаков.");
    markdown += lines.back();
    markdown += '\n';
  }
  const std::vector<std::string> pieces = piece_texts("x.md", markdown);
  std::vector<std::size_t> lengths;
  std::string rejoined;
  for (const std::string& piece : pieces) {
    lengths.push_back(chars(piece));
    // Lines inside a packed piece are joined by one blank. Using the same separator between pieces
    // rebuilds the whole text, whichever places were chosen for the cuts.
    if (!rejoined.empty()) rejoined += ' ';
    rejoined += piece;
  }
  // 13 lines give 13 * 49 + 12 = 649 characters. Two such pieces use 26 lines, the third takes 13
  // more, and the last line merges into it: 649 + 1 + 49 = 699, which is below 771.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{649, 649, 699}));
  std::string expected;
  for (const std::string& line : lines) {
    if (!expected.empty()) expected += ' ';
    expected += line;
  }
  EXPECT_EQ(rejoined, expected);  // nothing lost, nothing repeated, in order
}

TEST(MarkdownChunks, PackingRulesAtTheirBoundaries) {
  // The letters are ASCII, so lengths in bytes and in characters agree here.
  auto line = [](std::size_t n, char c) { return std::string(n, c); };
  struct Case {
    const char* what;
    std::string markdown;
    std::vector<std::string> expected;
  };
  // For the 150 words, 65 of them make 649 characters and a 66th would make 659, so pieces close
  // after 65. The last 20 words have 199 characters, too many for the short tail that merges back,
  // and stand alone. The 700-letter word stays whole, because packing splits only at blanks.
  const Case cases[] = {
      // A piece under 120 characters takes the next line even past 650; the
      // 50-character tail then merges back (701 + 1 + 50 < 771).
      {"short piece takes a long line, tail merges", line(100, 'a') + "\n" + line(600, 'b') + "\n" + line(50, 'c'),
       {line(100, 'a') + " " + line(600, 'b') + " " + line(50, 'c')}},
      // 701 + 1 + 70 = 772 is not below 771: the tail stands alone.
      {"tail too long to merge", line(100, 'a') + "\n" + line(600, 'b') + "\n" + line(70, 'c'),
       {line(100, 'a') + " " + line(600, 'b'), line(70, 'c')}},
      // 400 + 1 + 300 > 650 and 400 >= 120: close before the line.
      {"close at 650", line(400, 'a') + "\n" + line(300, 'b'), {line(400, 'a'), line(300, 'b')}},
      {"exactly 650 fits", line(400, 'a') + "\n" + line(249, 'b') + "\n" + line(300, 'c'),
       {line(400, 'a') + " " + line(249, 'b'), line(300, 'c')}},
      // A line over 650 closes the current piece even below 120 characters
      // and is packed word by word.
      {"overlong line packed by words", "короткая строка\n" + words(150),
       {"короткая строка", words(65), words(65), words(20)}},
      {"a single word over 650 is a piece", line(700, 'z') + "\n" + line(200, 'y'), {line(700, 'z'), line(200, 'y')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(piece_texts("x.md", c.markdown), c.expected);
  }
}

TEST(MarkdownChunks, PackingCountsCharactersNotBytes) {
  // 400 + 1 + 249 Cyrillic letters = 650 characters (1300 bytes): one piece
  // each line would be without packing; with it, lines of 400 and 249 fit.
  auto cyr = [](int n) {
    // Each letter takes two bytes, so a count in bytes would treat the 400-letter line as 800 long
    // and send it to word-by-word packing.
    std::string s;
    for (int i = 0; i < n; ++i) s += "ю";
    return s;
  };
  // The three lines together exceed 650 characters, so packing applies and joins the first two
  // with a blank. Text that fits as a whole keeps its newline, as the last check of this test
  // shows.
  EXPECT_EQ(piece_texts("x.md", cyr(400) + "\n" + cyr(249) + "\n" + cyr(300)),
            (std::vector<std::string>{cyr(400) + " " + cyr(249), cyr(300)}));
  // 650 characters in all: a single piece, lines kept apart by "\n".
  EXPECT_EQ(piece_texts("x.md", cyr(400) + "\n" + cyr(249)), (std::vector<std::string>{cyr(400) + "\n" + cyr(249)}));
}

TEST(WikiLinks, LabelsPageNamesAndUnclosedLinks) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A link runs from the first "[[" to the next "]]", which is why "[[a[[b]]" keeps the inner
  // brackets as text. The part after the last bar is shown, and underscores become blanks in
  // labels as well as in page names. Without a closing pair after the opening one, the text stays
  // as it was.
  const Case cases[] = {
      {"[[Страница|Метка]]", "Метка"},
      {"[[Болезнь_Паркинсона]]", "Болезнь Паркинсона"},
      {"[[a|b|c_d]]", "c d"},
      {"начало [[незакрытая", "начало [[незакрытая"},
      {"[[a]] и [[b_c|d_e]] конец", "a и d e конец"},
      {"[[]]", ""},
      {"x]] [[y", "x]] [[y"},
      {"[[a[[b]]", "a[[b"},
      {"[[ [[b]]", " [[b"},
      {"без ссылок", "без ссылок"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_wiki_links(c.text), c.expected);
  }
}

TEST(CleanMarkdown, MarksTablesAndBreaks) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A line that starts with a bar is a table row even without a closing bar. Empty cells are
  // dropped and the rest joined by a dash; rows made only of dashes and colons vanish, and so does
  // any line left empty once its marks are gone. List markers are kept as text.
  const Case cases[] = {
      {"**жирный** __подчёркнутый__ `код`", "жирный подчёркнутый код"},
      {"строка<br>вторая", "строка; вторая"},
      {"| a || b |", "a — b"},
      {"| | |\n|:--|--:|\n| - |", ""},
      {"|**|", ""},
      {"**\n``", ""},
      {"  a  \n\n  b", "a\nb"},
      {"|a|b", "a — b"},
      {"| **Маркер** | `Aβ42` |", "Маркер — Aβ42"},
      {"- пункт\n1. пункт", "- пункт\n1. пункт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_markdown_text(c.text), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void expect_empty_engine(const MedRagEngine& engine, float avg) {
  // The expected mean length tells two empty results apart: 0 when no Markdown file was found, 1
  // when files were found but none gave a chunk.
  EXPECT_TRUE(engine.chunks.empty());
  EXPECT_TRUE(engine.doc_freqs.empty());
  EXPECT_EQ(engine.doc_count, 0u);
  EXPECT_EQ(engine.avg_chunk_len, avg);
}

TEST(KnowledgeLoading, MissingOrUselessFolderFallsBackToTheCorpus) {
  TempDir dir;
  expect_empty_engine(MedRagEngine::load_from_docs_dir(dir / "missing"), 0.0f);
  write_file(dir / "file.md", "Текст раздела здесь.");
  expect_empty_engine(MedRagEngine::load_from_docs_dir(dir / "file.md"), 0.0f);  // not a folder
  fs::create_directories(dir / "no_markdown");
  write_file(dir / "no_markdown" / "notes.txt", "Текст раздела здесь.");
  expect_empty_engine(MedRagEngine::load_from_docs_dir(dir / "no_markdown"), 0.0f);

  // Files found, none usable: empty, whitespace only, never-closed front
  // matter, invalid UTF-8, a dangling link (unreadable).
  const fs::path useless = dir / "useless";
  fs::create_directories(useless);
  write_file(useless / "empty.md", "");
  write_file(useless / "blank.md", " \n\t\n");
  write_file(useless / "open.md", "---\ntitle: Т\nТекст раздела здесь.");
  // 0xE9 opens a three-byte UTF-8 sequence, but no continuation byte follows, so the file is not
  // valid UTF-8.
  write_file(useless / "latin1.md", "Текст \xE9\xE9 раздела здесь.");
  // The link has a matching name but no target, so it can be listed and then fails to open.
  fs::create_symlink(dir / "nowhere.md", useless / "dangling.md");
  expect_empty_engine(MedRagEngine::load_from_docs_dir(useless), 1.0f);

  // All three kinds of empty result must lead to the embedded corpus, including the folder whose
  // files exist but yield nothing.
  for (const fs::path& folder : {dir / "missing", dir / "no_markdown", useless}) {
    SCOPED_TRACE(folder.string());
    const MedRagEngine engine = MedRagEngine::load_from_docs_dir_or_embedded(folder);
    EXPECT_EQ(engine.doc_count, 18u);
    EXPECT_EQ(sources_in_order(engine), kCorpusNames);
  }

  // One usable file is enough to keep the folder.
  write_file(useless / "good.md", "Текст раздела здесь.");
  // The folder replaces the corpus as a whole: with one usable file the engine holds that file
  // alone, and nothing embedded is mixed in.
  const MedRagEngine kept = MedRagEngine::load_from_docs_dir_or_embedded(useless);
  EXPECT_EQ(kept.doc_count, 1u);
  EXPECT_EQ(sources_in_order(kept), std::vector<std::string>{"good.md"});
}

TEST(KnowledgeLoading, CountsFrequenciesAndMeanLength) {
  TempDir dir;
  write_file(dir / "a.md", "# Заголовок\nальфа бета гамма дельта\n");  // 2 + 4 tokens
  write_file(dir / "b.md", "бета гамма");                              // title "b" too short: 2 tokens
  write_file(dir / "c.md", "---\ntitle: x\n---\n!!!!!!!!!!!!");       // a triple without tokens
  // The text of b.md has exactly 10 characters, just enough for a chunk. The twelve marks of c.md
  // pass the length rule too, but they give no token, so its piece is not indexed.
  const MedRagEngine engine = MedRagEngine::load_from_docs_dir(dir.path());
  ASSERT_EQ(engine.chunks.size(), 2u);
  EXPECT_EQ(engine.doc_count, 3u);  // c.md yielded a triple, though no chunk
  // Taken over indexed chunks and not documents: (6 + 2) / 2 = 4.
  EXPECT_EQ(engine.avg_chunk_len, 4.0f);
  EXPECT_EQ(engine.chunks[0].token_count, 6u);
  // The heading counts twice because it is both the title and the section of the chunk, and both
  // are indexed with the text.
  EXPECT_EQ(engine.chunks[0].term_freqs.at("заголовок"), 2u);
  EXPECT_EQ(engine.chunks[1].token_count, 2u);
  // Document frequency counts chunks and not occurrences. "бета" is in both chunks and gives 2,
  // while "заголовок" occurs twice in one chunk and still gives 1. Keys are stems, hence "гамм"
  // and "альф".
  EXPECT_EQ(engine.doc_freqs.at("бета"), 2u);
  EXPECT_EQ(engine.doc_freqs.at("гамм"), 2u);
  EXPECT_EQ(engine.doc_freqs.at("альф"), 1u);
  EXPECT_EQ(engine.doc_freqs.at("заголовок"), 1u);
  EXPECT_EQ(engine.doc_freqs.size(), 5u);

  // Only c.md: documents found, no chunk.
  TempDir only;
  write_file(only / "c.md", "---\ntitle: x\n---\n!!!!!!!!!!!!");
  const MedRagEngine tokenless = MedRagEngine::load_from_docs_dir(only.path());
  EXPECT_EQ(tokenless.doc_count, 1u);
  EXPECT_TRUE(tokenless.chunks.empty());
  // With no chunks to average, the mean is 1 and not 0.
  EXPECT_EQ(tokenless.avg_chunk_len, 1.0f);
}

TEST(KnowledgeLoading, CollectsMarkdownByExtensionInPathOrder) {
  TempDir dir;
  const fs::path root = dir.path();
  // Only the extension "md", in any letter case, is accepted. The file named just ".md" has no
  // extension by the rules of std::filesystem and is left out. "j.md" is a folder: it is not
  // listed itself, but the file inside it is.
  for (const char* name : {"a.md", "b.MD", "c.Md", "d.markdown", "e.m", "f.mdx", "g.md.bak", ".md", "h.txt",
                           "a-b.md", "a/z.md", "nested/deeper/i.md", "j.md/k.md"}) {
    fs::create_directories((root / name).parent_path());
    write_file(root / name, "Текст раздела здесь.");
  }
  std::vector<std::string> found;
  // Paths are made relative because the temporary folder has a different name on each run.
  for (const fs::path& p : collect_markdown_files(root)) found.push_back(p.lexically_relative(root).string());
  // Component order: "a/z.md" sorts before "a-b.md" ("a" < "a-b"), although
  // '/' > '-' byte-wise.
  const std::vector<std::string> expected = {"a/z.md", "a-b.md", "a.md", "b.MD", "c.Md", "j.md/k.md",
                                             "nested/deeper/i.md"};
  EXPECT_EQ(found, expected);
  // A missing folder gives an empty list and no exception.
  EXPECT_TRUE(collect_markdown_files(root / "missing").empty());
}

TEST(KnowledgeLoading, LinkedFoldersAreWalkedOnce) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(dir / "other");
  write_file(root / "y.md", "Текст раздела здесь.");
  write_file(root / "sub" / "x.md", "Текст раздела здесь.");
  write_file(dir / "other" / "o.md", "Текст раздела здесь.");
  // Without a record of folders already visited, this link would lead the walk back to the root
  // again and again.
  fs::create_directory_symlink(root, root / "sub" / "loop");  // back to an ancestor
  fs::create_directory_symlink(dir / "other", root / "l1");   // two links, one folder
  fs::create_directory_symlink(dir / "other", root / "l2");

  const std::vector<fs::path> files = collect_markdown_files(root);
  // A multiset keeps duplicates, so a second visit to the linked folder would show up as another
  // "o.md". Only file names are compared, which leaves open through which of the two links the
  // file was reached.
  std::multiset<std::string> names;
  for (const fs::path& p : files) names.insert(p.filename().string());
  EXPECT_EQ(names, (std::multiset<std::string>{"o.md", "x.md", "y.md"}));
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  EXPECT_EQ(MedRagEngine::load_from_docs_dir(root).doc_count, 3u);
}

TEST(KnowledgeLoading, FileNameThatIsNotUtf8BecomesUnknown) {
  TempDir dir;
  // Neither 0xFF nor 0xFE can occur in UTF-8. The content is valid, so the file is still indexed
  // and only its displayed name is replaced.
  write_file(dir / "\xFF\xFE.md", "Текст раздела здесь.");
  const MedRagEngine engine = MedRagEngine::load_from_docs_dir(dir.path());
  ASSERT_EQ(engine.chunks.size(), 1u);
  EXPECT_EQ(engine.chunks[0].source, "unknown.md");
}

// ---------------------------------------------------------------------------
// The corpus
// ---------------------------------------------------------------------------

TEST(KnowledgeCorpus, EighteenDocumentsInTableOrderEachWithSeveralChunks) {
  const MedRagEngine& engine = embedded();
  EXPECT_EQ(engine.doc_count, 18u);
  EXPECT_EQ(sources_in_order(engine), kCorpusNames);
  std::map<std::string, int> per_document;
  // Starts from zero for each new name, and the lookup below also yields 0 for a document without
  // chunks, so a missing one fails the check instead of throwing.
  for (const ChunkEntry& chunk : engine.chunks) ++per_document[chunk.source];
  for (const std::string& name : kCorpusNames) {
    SCOPED_TRACE(name);
    EXPECT_GE(per_document[name], 4);
    const std::optional<std::string_view> text = find_asset_text("docs/ru/" + name);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(is_valid_utf8(*text));
    // Eleven bytes: three dashes, a newline and "title: ". All are ASCII, so the cut cannot split
    // a letter, and a file that does not open with a front matter title fails here.
    EXPECT_EQ(text->substr(0, 11), "---\ntitle: ");
    EXPECT_GE(text->size(), 3000u);
  }
  EXPECT_GT(engine.avg_chunk_len, 20.0f);
}

TEST(KnowledgeCorpus, FolderCopyIndexesTheSameChunksInPathOrder) {
  const MedRagEngine folder = MedRagEngine::load_from_docs_dir(test::source_dir() / "docs" / "ru");
  const MedRagEngine& stored = embedded();
  ASSERT_EQ(folder.chunks.size(), stored.chunks.size());
  // Frequencies and mean length are totals over all chunks, so they must match exactly even though
  // the documents are read in another order.
  EXPECT_EQ(folder.doc_freqs, stored.doc_freqs);
  EXPECT_EQ(folder.avg_chunk_len, stored.avg_chunk_len);
  // The folder is read in byte order, where "МРТ" precedes "Миастения".
  std::vector<std::string> byte_order = kCorpusNames;
  std::sort(byte_order.begin(), byte_order.end());
  EXPECT_EQ(sources_in_order(folder), byte_order);
  // Guards the test itself: if the table were in byte order, the two engines could not show a
  // difference in order.
  EXPECT_NE(byte_order, kCorpusNames);
  // Grouping by source removes the order of documents but keeps the order of chunks within each
  // one, so the final comparison covers section, text and position in the document.
  std::map<std::string, std::vector<std::string>> a, b;
  for (const ChunkEntry& c : folder.chunks) a[c.source].push_back(c.section + "\n" + c.text);
  for (const ChunkEntry& c : stored.chunks) b[c.source].push_back(c.section + "\n" + c.text);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace cortexa
