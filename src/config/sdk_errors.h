#pragma once
// Failures raised by the configuration layer. what() is the exact message
// a caller sees in an "Exception" reply.
#include <stdexcept>
#include <string>

namespace ombrasil {

// The object is not in a state that allows the call (for example no
// endpoint configured, or an endpoint that cannot be used).
class InvalidOperationError : public std::logic_error {
 public:
  explicit InvalidOperationError(const std::string& message) : std::logic_error(message) {}
};

// An argument was refused; `param_name` names it.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(const std::string& message, std::string param_name)
      : std::invalid_argument(message), param_name_(std::move(param_name)) {}
  const std::string& param_name() const noexcept { return param_name_; }

 private:
  std::string param_name_;
};

// A required argument was absent.
class ArgumentNullError : public ArgumentError {
 public:
  explicit ArgumentNullError(std::string param_name)
      : ArgumentError("Value cannot be null. (Parameter '" + param_name + "')", param_name) {}
};

}  // namespace ombrasil
