/*
 * Pins the exact text the JSON writer produces and the inputs the strict readers accept or refuse.
 * Numbers are checked alone through format_json_number, then inside trees passed to write_json,
 * where Json emits sorted keys and OrderedJson keeps insertion order. Writers and parsers return a
 * result that tests as true on success, so the tests check it before dereferencing it or reading
 * error().
 */
#include "cortexa/common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cortexa {
namespace {

TEST(JsonNumber, ShortestDigitsAndLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // A float widens to double before its digits are chosen, so 0.1f shows as 0.10000000149011612.
  // Plain notation covers 1e-5 up to just below 1e16; 9.9e-6 and 1e16 fall outside and take an
  // exponent. JSON has no NaN or infinity, hence null.
  const Case cases[] = {
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {static_cast<double>(87.65f), "87.6500015258789"},
      {29.0, "29.0"},
      {2500000000.0, "2500000000.0"},
      {1e-07, "1e-07"},
      {1.5e+20, "1.5e+20"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-06"},
      {-0.5, "-0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0005874633789062, "1.0005874633789062"},
      {123.456, "123.456"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_json_number(c.value), c.text);
  }
}

TEST(JsonWriter, SortedKeysCompactAndIndented) {
  Json tree;
  tree["b"] = 1;
  tree["a"] = Json::array({true, nullptr, 0.5f});
  // Upper-case ASCII sorts before lower-case, so "C" comes out ahead of "a". An empty object stays
  // "{}" in the indented style too.
  tree["C"] = Json::object();
  auto compact = write_json(tree);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, R"({"C":{},"a":[true,null,0.5],"b":1})");
  auto pretty = write_json(tree, JsonStyle::indented);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, "{\n  \"C\": {},\n  \"a\": [\n    true,\n    null,\n    0.5\n  ],\n  \"b\": 1\n}");
}

TEST(JsonWriter, OrderedTreeKeepsInsertionOrderAndFloatsWidenExactly) {
  OrderedJson rec;
  rec["zeta"] = 87.65f;
  rec["alpha"] = std::numeric_limits<float>::quiet_NaN();
  rec["mid"] = -3;
  auto text = write_json(rec);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"zeta":87.6500015258789,"alpha":null,"mid":-3})");
}

TEST(JsonWriter, StringEscapes) {
  Json tree = "q\"b\\s\n\t\x01 Рс →";
  auto text = write_json(tree);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\"q\\\"b\\\\s\\n\\t\\u0001 Рс →\"");
}

TEST(JsonWriter, InvalidUtf8IsAnError) {
  Json tree;
  // 0xC3 opens a two-byte sequence, but "(" is no continuation byte. The writer reports an error
  // instead of substituting a character.
  tree["k"] = std::string("bad \xC3(");
  auto text = write_json(tree);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid UTF-8 in JSON string");
  EXPECT_FALSE(quote_json_string("\xFF"));
}

TEST(JsonReader, Strictness) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;
  };
  // Duplicates are judged per object: "a" may recur in a nested object and "x" in sibling array
  // elements.
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2}})", true, ""},
      {R"({"a":1,"a":2})", false, "duplicate key \"a\""},
      {R"({"o":{"x":1,"x":1}})", false, "duplicate key \"x\""},
      {R"([{"x":1},{"x":2}])", true, ""},
      {R"({"a":1} x)", false, "syntax error"},
      {R"({"a":1}   )", true, ""},
      {R"({"a":)", false, "syntax error"},
      {"", false, "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_strict(c.text);
    EXPECT_EQ(static_cast<bool>(parsed), c.ok);
    // EXPECT does not stop the loop, so error() is read only once the parse is known to have
    // failed.
    if (!c.ok && !parsed) {
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
  }
  auto ordered = parse_ordered_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->begin().key(), "z");
  EXPECT_FALSE(parse_ordered_json_strict(R"({"z":1,"z":2})"));
}

TEST(JsonReader, BooleanIsNotANumber) {
  auto parsed = parse_json_strict(R"({"v":true})");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE((*parsed)["v"].is_number());
}

}  // namespace
}  // namespace cortexa
