#pragma once
// JSON text for value trees and records.
//
// Writing: keys come out in the tree's own order, which is ascending byte order
// for Json (nlohmann's std::map) and insertion order for OrderedJson (records
// written field by field, such as the history file). Numbers go through
// format_json_number below, never through nlohmann's dump: floats are stored
// widened exactly to double, so 0.1f prints 0.10000000149011612.
//
// Reading: strict. A key given twice, trailing non-blank text and malformed
// text are errors; type checks (a boolean is not a number) belong to the
// caller, which knows the schema.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cortexa/common/result.hpp"

namespace cortexa {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

enum class JsonStyle {
  compact,   // no white space at all
  indented,  // two spaces per level, one member per line, "key": value
};

// Serialises a tree. Errors: invalid UTF-8 in a key or string value
// ("invalid UTF-8 in JSON string").
[[nodiscard]] Result<std::string> write_json(const Json& value, JsonStyle style = JsonStyle::compact);
[[nodiscard]] Result<std::string> write_json(const OrderedJson& value, JsonStyle style = JsonStyle::compact);

// The JSON text of one double: shortest digits that read back (round trip),
// plain notation when 1e-5 <= |x| < 1e16 with ".0" on integral values
// (29.0, 2500000000.0), exponent form otherwise (1e-07, 1.5e+20); 0 is "0.0";
// NaN and infinities are "null".
std::string format_json_number(double x);

// A JSON string literal with quotes. `"`, `\` and control characters are
// escaped; other characters stay UTF-8. Error on invalid UTF-8.
[[nodiscard]] Result<std::string> quote_json_string(std::string_view text);

// Parses one JSON document strictly (see above). Errors carry the parser's
// message, e.g. "duplicate key \"age\"".
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text);
[[nodiscard]] Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

}  // namespace cortexa
