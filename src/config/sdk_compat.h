#pragma once
// Small platform pieces the store is built on: the error kinds its callers
// tell apart, and PBKDF2 over OpenSSL.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrasil {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A bad argument; `param_name()` names the parameter at fault.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(const std::string& message, std::string param_name)
      : std::invalid_argument(message), param_name_(std::move(param_name)) {}
  const std::string& param_name() const noexcept { return param_name_; }

 private:
  std::string param_name_;
};

// A required argument that was not given.
class ArgumentNullError : public ArgumentError {
 public:
  explicit ArgumentNullError(std::string param_name)
      : ArgumentError("Value cannot be null. (Parameter '" + param_name + "')", param_name) {}
};

// Data that cannot be decrypted or authenticated, or a failing primitive.
class CryptographicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SdkCompat {
 public:
  // PBKDF2 with HMAC-SHA-256 (RFC 8018). Takes the password and salt bytes
  // (read, not kept), `iterations` >= 1 and `length` >= 0; returns `length`
  // bytes. Throws ArgumentError naming "iterations" or "length" when out of
  // range, CryptographicError when OpenSSL fails. Any thread.
  static Bytes Pbkdf2Sha256(ByteView password, ByteView salt, int iterations, int length);

  // The same into a buffer of the caller's (filled whole), so key material
  // can live in memory that the caller wipes.
  static void Pbkdf2Sha256Into(ByteView password, ByteView salt, int iterations,
                               std::span<uint8_t> out);

  // SHA-256 of `data` as 64 lower-case hexadecimal digits.
  static std::string Sha256Hex(ByteView data);
  static std::string Sha256Hex(std::string_view data);
};

}  // namespace ombrasil
