/*
 * Turns text into a list of normalized word stems. Text is lowercased and decoded, cut into runs
 * of alphanumeric characters, and each finished run is filtered and then stemmed. Stopwords are
 * tested before stemming, so that table must hold whole lowercase words rather than stems.
 */
#include "cortexa/documents/tokens.hpp"

#include <algorithm>
#include <array>

#include "cortexa/common/text.hpp"

namespace cortexa {

namespace {

constexpr std::array<std::string_view, 35> kStopwords = {
    // English
    "in", "on", "of", "to", "at", "by", "is", "or", "as", "an", "the", "and", "for", "with", "from",
    "that",
    // Russian
    "на", "по", "из", "от", "до", "за", "не", "но", "то", "во", "со", "ко", "об", "при", "для", "или",
    "как", "что", "это"};

// Tried in this order; the first one that fits wins, so longer endings sit
// before the shorter endings they contain ("ями" before "ям" before "я").
constexpr std::array<std::string_view, 80> kSuffixes = {
    "остями", "иями", "ами", "ями", "ного", "ной", "ную", "ных", "ным", "ными",
    "ого", "его", "ому", "ему", "ими", "ыми", "ный", "ная", "ное", "ные",
    "ость", "ение", "ание", "иях", "иям", "ах", "ях", "ов", "ев", "ей",
    "ий", "ый", "ой", "ая", "яя", "ое", "ее", "ые", "ие", "ом",
    "ем", "ам", "ям", "их", "ых", "им", "ым", "ую", "юю", "ию",
    "ия", "ии", "ations", "ation", "ities", "ity", "ingly", "edly", "ments", "ment",
    "ness", "ings", "ing", "ies", "ied", "ers", "er", "es", "ed", "ly",
    "а", "я", "о", "е", "у", "ю", "ы", "и", "ь", "s"};

// Number of scalar values of valid UTF-8 (every byte that is not a
// continuation byte starts one).
std::size_t scalar_count(std::string_view text) {
  // Cyrillic letters take two bytes in UTF-8, so byte sizes would make length limits differ
  // between Russian and English.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

bool is_stopword(std::string_view token) {
  return std::find(kStopwords.begin(), kStopwords.end(), token) != kStopwords.end();
}

std::string stem_token(std::string_view token) {
  const std::size_t length = scalar_count(token);
  for (std::string_view suffix : kSuffixes) {
    if (token.size() < suffix.size() || token.substr(token.size() - suffix.size()) != suffix) continue;
    // At least four characters must remain. A match that leaves fewer does not end the search:
    // "nations" minus "ations" leaves one, so the loop goes on to "s" and returns "nation".
    if (length - scalar_count(suffix) >= 4) return std::string(token.substr(0, token.size() - suffix.size()));
  }
  return std::string(token);
}

std::vector<std::string> tokenize(std::string_view text) {
  std::u32string lowered = decode_utf8(to_lower(text));
  // Both spellings of a word must give the same token, and the tables above are written without
  // "ё".
  std::replace(lowered.begin(), lowered.end(), U'ё', U'е');

  std::vector<std::string> tokens;
  std::string run;
  std::size_t run_length = 0;
  auto finish_run = [&] {
    // The length is in characters, so a lone Cyrillic letter is dropped although it fills two
    // bytes.
    if (run_length >= 2 && !is_stopword(run)) tokens.push_back(stem_token(run));
    run.clear();
    run_length = 0;
  };
  for (char32_t cp : lowered) {
    if (is_alphanumeric(cp)) {
      append_utf8(run, cp);
      ++run_length;
    } else {
      finish_run();
    }
  }
  // Text that ends in a letter or digit has no separator after it, so the last run is flushed
  // here.
  finish_run();
  return tokens;
}

}  // namespace cortexa
