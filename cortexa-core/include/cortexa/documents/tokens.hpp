#pragma once
// Normalised tokens for the knowledge engine: the document index and every
// query go through the same three functions, so one word gives one token on
// both sides.

#include <string>
#include <string_view>
#include <vector>

namespace cortexa {

// Splits `text` (UTF-8) into tokens, in text order with repeats: lower-cased
// (full Unicode, "ё" folded to "е"), cut into maximal runs of letters and
// digits, runs shorter than 2 characters and stop words dropped, each run
// stemmed with stem_token. Invalid UTF-8 is decoded lossily. Never fails.
std::vector<std::string> tokenize(std::string_view text);

// Removes the first suffix of the fixed Russian/English list that `token`
// ends with and whose removal leaves at least 4 characters; otherwise returns
// the token unchanged. At most one suffix is removed.
std::string stem_token(std::string_view token);

// True for the 35 short English and Russian function words, compared exactly
// with an already lower-cased token.
bool is_stopword(std::string_view token);

}  // namespace cortexa
