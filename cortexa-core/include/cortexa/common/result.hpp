#pragma once
// Result<T>: a value or an error text. Expected failures (a missing runtime, a
// bad file) travel as values; the library never throws them and never exits.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace cortexa {

// The error side of a Result: one human-readable message.
struct Error {
  std::string message;
};

// Builds the error side: `return make_error("Failed to read " + path);`.
inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value() && "value() on an error Result");
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value() && "value() on an error Result");
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value() && "value() on an error Result");
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error text; only meaningful when !has_value().
  const std::string& error() const {
    assert(!has_value() && "error() on a successful Result");
    return std::get<1>(state_).message;
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const {
    assert(failed_ && "error() on a successful Result");
    return error_;
  }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace cortexa
