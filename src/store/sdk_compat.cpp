#include "store/sdk_compat.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <climits>

#include "common/fork_safety.h"

namespace ombrasil {

Bytes SdkCompat::Pbkdf2Sha256(ByteView password, ByteView salt, int iterations, int length) {
  if (length < 0) throw ArgumentError("The length must not be negative.", "length");
  Bytes out(static_cast<size_t>(length));
  Pbkdf2Sha256Into(password, salt, iterations, out);
  return out;
}

void SdkCompat::Pbkdf2Sha256Into(ByteView password, ByteView salt, int iterations,
                                 std::span<uint8_t> out) {
  if (iterations < 1) throw ArgumentError("The iteration count must be positive.", "iterations");
  if (out.size() > static_cast<size_t>(INT_MAX)) throw ArgumentError("The length is too large.", "length");
  if (password.size() > static_cast<size_t>(INT_MAX) || salt.size() > static_cast<size_t>(INT_MAX)) {
    throw ArgumentError("The password or salt is too large.", "password");
  }
  if (out.empty()) return;
  // OpenSSL reads a null pointer with length 0 as "no bytes"; a span of an
  // empty vector may hand one out.
  static const uint8_t kNothing = 0;
  const char* pass = password.empty() ? reinterpret_cast<const char*>(&kNothing)
                                      : reinterpret_cast<const char*>(password.data());
  const uint8_t* salt_bytes = salt.empty() ? &kNothing : salt.data();
  const ForkSafety::Section in_openssl;
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes,
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    throw CryptographicError("The key derivation failed.");
  }
}

std::string SdkCompat::Sha256Hex(ByteView data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  static const uint8_t kNothing = 0;
  const ForkSafety::Section in_openssl;
  if (EVP_Digest(data.empty() ? &kNothing : data.data(), data.size(), digest, nullptr,
                 EVP_sha256(), nullptr) != 1) {
    throw CryptographicError("SHA-256 failed.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * sizeof(digest), '\0');
  for (size_t i = 0; i < sizeof(digest); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return hex;
}

std::string SdkCompat::Sha256Hex(std::string_view data) {
  return Sha256Hex(ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace ombrasil
