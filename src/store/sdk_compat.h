#pragma once
// Small platform pieces the store is built on: byte views, the
// cryptographic error, PBKDF2 and SHA-256 over OpenSSL.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/sdk_errors.h"

namespace ombrasil {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// ArgumentError and ArgumentNullError come from sdk_errors.h.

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
