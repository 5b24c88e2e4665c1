#pragma once
// Filling the message templates of the clinical texts. A template marks each
// value with a brace pair ("{}", "{:.1}"); the caller formats the values (the
// precision in the braces documents what it must pass) and they replace the
// pairs in order.

#include <initializer_list>
#include <string>
#include <string_view>

namespace cortexa::detail {

inline std::string fill_template(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 32);
  auto value = values.begin();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string_view::npos && value != values.end()) {
        out += *value++;
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace cortexa::detail
