// A value or the error that took its place, for every native layer: one shape
// for system calls, connections, regions and rings alike.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zv::base {

// A failed system call with its errno, or a failure told by a text of its own.
class Error {
 public:
  enum class Kind {
    system,      // a system call failed: os_code() holds its errno
    other,       // any other failure
    wrong_type,  // a value was not of the type asked for (JavaScript gets a TypeError)
  };
  static Error system(int code) { return Error(Kind::system, code, {}); }
  static Error other(std::string text) { return Error(Kind::other, 0, std::move(text)); }
  static Error wrong_type(std::string text) { return Error(Kind::wrong_type, 0, std::move(text)); }

  Kind kind() const { return kind_; }
  bool is_system() const { return kind_ == Kind::system; }
  // The errno of a system error; 0 for any other.
  int os_code() const { return code_; }
  // The system's text for the errno, or the error's own text.
  std::string message() const;
  // "<system text> (os error N)" for a system error, the error's own text otherwise.
  std::string describe() const;

 private:
  Error(Kind kind, int code, std::string text) : kind_(kind), code_(code), text_(std::move(text)) {}
  Kind kind_;
  int code_;
  std::string text_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success carries nothing: `return {};`.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace zv::base
