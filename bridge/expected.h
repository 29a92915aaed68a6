// SPDX-License-Identifier: MIT
// A value or an error. GCC 12 has no std::expected in C++20, and the host
// needs only this much of it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quirelle {

// `message` is for the user: Japanese, what happened and what to do.
// `detail` is the technical reason (an errno name, a size), for a report.
struct Error {
  std::string message;
  std::string detail;
};

template <typename T>
class Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const std::string& error() const { return failure().message; }
  const Error& failure() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace quirelle
