#ifndef HOSTPREP_COMMON_RESULT_H_
#define HOSTPREP_COMMON_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace hostprep {

// An error as users see it: `text` is printed unchanged. `code` keeps the errno of a system
// failure (0 otherwise) so that callers can tell "missing" from other failures without
// parsing the text.
struct Error {
  std::string text;
  int code = 0;
};

// The value of an operation that can fail. Nothing is thrown across modules; every fallible
// operation returns one of these instead.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_RESULT_H_
