/*
 * Turns JSON trees into text and text into JSON trees, with one template for each direction
 * serving both the sorted and the ordered tree type. Writing walks the tree recursively and
 * appends to a single buffer; a string that is not valid UTF-8 stops the walk, and the caller gets
 * an error instead of partial text. Reading leaves the grammar to nlohmann and adds a check for
 * repeated keys through its parse callback. Failures in both directions come back as error
 * results.
 */
#include "cortexa/common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa {

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

std::string format_json_number(double x) {
  // JSON has no spelling for NaN or infinity, so both become null and do not read back as numbers.
  if (!std::isfinite(x)) return "null";
  const ShortestDigits d = shortest_digits(x);
  const double ax = std::fabs(x);
  // Zero needs its own test because it lies below the lower bound. 1e-5 gives "0.00001" and
  // 1234567 gives "1234567.0", while 1e16 is already in exponent form; the ".0" keeps whole values
  // recognisable as floats.
  if (ax == 0.0 || (ax >= 1e-5 && ax < 1e16)) return plain_notation(d, /*point_zero=*/true);
  // Exponent form: "1e-07", "1.5e+20" (at least two exponent digits).
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  // A lone digit gets no point: digits "15" with exponent 20 give "1.5e+20", but "1" with exponent
  // -7 gives "1e-07".
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  char exp_buf[16];
  std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", d.exponent < 0 ? '-' : '+', d.exponent < 0 ? -d.exponent : d.exponent);
  out += exp_buf;
  return out;
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

namespace {

// Appends text as a quoted JSON string. Validity is checked before anything is written, so a false
// return leaves out unchanged.
bool append_quoted(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return true;
}

constexpr const char* kInvalidUtf8 = "invalid UTF-8 in JSON string";

// ---------------------------------------------------------------------------
// Tree writer (shared by the sorted and the ordered tree types)
// ---------------------------------------------------------------------------

template <class J>
class Writer {
 public:
  explicit Writer(JsonStyle style) : indented_(style == JsonStyle::indented) {}

  // Appends v to the buffer, where depth is the number of containers around it. On false the
  // buffer holds a partial document that must not be used.
  bool write(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::detail::value_t::null: out_ += "null"; return true;
      case nlohmann::detail::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; return true;
      case nlohmann::detail::value_t::number_integer: out_ += std::to_string(v.template get<std::int64_t>()); return true;
      case nlohmann::detail::value_t::number_unsigned: out_ += std::to_string(v.template get<std::uint64_t>()); return true;
      case nlohmann::detail::value_t::number_float: out_ += format_json_number(v.template get<double>()); return true;
      case nlohmann::detail::value_t::string: return append_quoted(out_, v.template get_ref<const std::string&>());
      case nlohmann::detail::value_t::array: {
        // Empty containers return early, so the indented style does not split their brackets over
        // two lines.
        if (v.empty()) { out_ += "[]"; return true; }
        out_.push_back('[');
        bool first = true;
        for (const auto& item : v) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          if (!write(item, depth + 1)) return false;
        }
        newline(depth);
        out_.push_back(']');
        return true;
      }
      case nlohmann::detail::value_t::object: {
        if (v.empty()) { out_ += "{}"; return true; }
        out_.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          if (!append_quoted(out_, it.key())) return false;
          out_ += indented_ ? ": " : ":";
          if (!write(it.value(), depth + 1)) return false;
        }
        newline(depth);
        out_.push_back('}');
        return true;
      }
      case nlohmann::detail::value_t::binary:
      case nlohmann::detail::value_t::discarded:
        error_ = "JSON value has no text form";
        return false;
    }
    return false;
  }

  // Moves the buffer out, so call it once, after write has succeeded.
  std::string take() { return std::move(out_); }
  const char* error() const { return error_; }

 private:
  // Does nothing in compact style. When indented, each level adds two spaces: in {"a":[1]} the 1
  // is written at depth 2, four spaces in, and its closing bracket at depth 1.
  void newline(int depth) {
    if (!indented_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::string out_;
  bool indented_;
  // Starts as the UTF-8 message because append_quoted reports failure only by returning false; the
  // branch for types without a text form replaces it.
  const char* error_ = kInvalidUtf8;
};

template <class J>
Result<std::string> write_any(const J& value, JsonStyle style) {
  Writer<J> w(style);
  if (!w.write(value, 0)) return make_error(w.error());
  return w.take();
}

// ---------------------------------------------------------------------------
// Strict reader
// ---------------------------------------------------------------------------

struct DuplicateKey {
  std::string key;
};

std::string clean_parse_message(const char* what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
  std::string_view s(what);
  // Cuts at the first "] " only, so brackets later in the message survive; text without such a
  // prefix is returned whole.
  if (!s.empty() && s.front() == '[') {
    if (auto close = s.find("] "); close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

template <class J>
Result<J> parse_any(std::string_view text) {
  // A stack with one key set for each object still open. The same key may therefore appear in
  // nested or sibling objects, as in {"a":{"a":1}}, but not twice in one object.
  std::vector<std::set<std::string>> keys_by_depth;
  auto callback = [&](int /*depth*/, typename J::parse_event_t event, J& parsed) {
    using E = typename J::parse_event_t;
    if (event == E::object_start) {
      keys_by_depth.emplace_back();
    } else if (event == E::object_end) {
      if (!keys_by_depth.empty()) keys_by_depth.pop_back();
    } else if (event == E::key) {
      const auto& key = parsed.template get_ref<const std::string&>();
      // insert reports false when the key is already in the innermost open object. Without this
      // check the parser would accept the repeat and keep just one of the values.
      if (!keys_by_depth.empty() && !keys_by_depth.back().insert(key).second) throw DuplicateKey{key};
    }
    // Returning false would make the parser drop the element, so the callback keeps everything and
    // rejects only by throwing.
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DuplicateKey& dup) {
    std::string msg = "duplicate key ";
    // The key is sanitised first because append_quoted writes nothing for invalid UTF-8, which
    // would leave the message without a name.
    append_quoted(msg, sanitize_utf8(dup.key));
    return make_error(std::move(msg));
  } catch (const nlohmann::json::exception& e) {
    return make_error(clean_parse_message(e.what()));
  }
}

}  // namespace

Result<std::string> quote_json_string(std::string_view text) {
  std::string out;
  if (!append_quoted(out, text)) return make_error(kInvalidUtf8);
  return out;
}

Result<std::string> write_json(const Json& value, JsonStyle style) { return write_any(value, style); }
Result<std::string> write_json(const OrderedJson& value, JsonStyle style) { return write_any(value, style); }

Result<Json> parse_json_strict(std::string_view text) { return parse_any<Json>(text); }
Result<OrderedJson> parse_ordered_json_strict(std::string_view text) { return parse_any<OrderedJson>(text); }

}  // namespace cortexa
