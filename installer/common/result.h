// Errors are values: a function returns either its result or an error text that
// already carries its context prefix ("tls: ...", "CA setup: ..."). Only main turns
// an error into an exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace brenlo {

struct Error {
  std::string message;
};

// Returns "context: message", the one way errors gain their prefix.
inline Error Wrap(std::string_view context, const Error& inner) {
  return Error{std::string(context) + ": " + inner.message};
}

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

  const std::string& error() const { return error_; }
  Error AsError() const { return Error{error_}; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// The result of an operation that yields nothing but may fail.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.message)), failed_(true) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error AsError() const { return Error{error_}; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace brenlo
