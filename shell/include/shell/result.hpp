/*
 * Holds either a value or a `Failure` in one variant, and `ok()` is true exactly when the value
 * side is held. `Result<void>` keeps a flag beside an empty-by-default `Failure`. `fail()` builds
 * the `Failure` that converts into any `Result`, so `return fail("...")` works whatever `T` is.
 */
#pragma once
// A value or the bare failure text that crosses module boundaries.
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Failure {
  std::string message;
};

template <typename T>
class Result {
 public:
  // Both constructors are implicit, so a function can return a plain `T` or a `Failure` directly.
  Result(T value) : data_(std::move(value)) {}
  Result(Failure failure) : data_(std::move(failure)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // `std::get` throws `std::bad_variant_access` when a failure is held, so check `ok()` first.
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Throws on a successful result for the same reason.
  const std::string& error() const { return std::get<1>(data_).message; }

 private:
  std::variant<T, Failure> data_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  // A default-built `Result<void>` is a success, and its `error()` is then an empty string.
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return failure_.message; }

 private:
  Failure failure_;
  bool ok_ = true;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

}  // namespace shell
