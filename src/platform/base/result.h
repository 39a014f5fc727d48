// Result<T>: a value or an Error that carries a display text; the one error channel of the project.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace halvix {

struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// Holds the value at variant index 0 or the Error at index 1; the implicit constructors let a
// function return a T or make_error(...) directly. value(), -> and * on a failed Result, or
// error() on a successful one, throw std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  const std::string& error_text() const { return error().text; }

 private:
  std::variant<T, Error> v_;
};

// Default construction means success; only the Error constructor sets failed_. error() on a
// success returns an empty Error instead of throwing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  const std::string& error_text() const { return error_.text; }

 private:
  Error error_;
  bool failed_ = false;
};

// Spelled ok() so that a function returning Result<void> can end with "return ok();".
inline Result<void> ok() { return {}; }

}  // namespace halvix
