#pragma once
// Encrypts and authenticates small values under a key derived from this
// machine and user, so a protected blob copied to another machine or read
// as another user cannot be opened. Nothing is cached: every call runs the
// whole key derivation (100,000 PBKDF2 rounds).
//
// Blob: 0x01 | nonce (12) | GCM tag (16) | ciphertext (as long as the
// plaintext). AES-256-GCM, no associated data.
//
// Stateless; every function may be called from any thread at once.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "store/sdk_compat.h"

namespace ombrasil {

// 32 bytes of key material, wiped when it goes out of scope.
class ProtectionKey {
 public:
  static constexpr size_t kSize = 32;
  ProtectionKey() = default;
  ProtectionKey(ProtectionKey&& other) noexcept;
  ProtectionKey& operator=(ProtectionKey&&) = delete;
  ProtectionKey(const ProtectionKey&) = delete;
  ProtectionKey& operator=(const ProtectionKey&) = delete;
  ~ProtectionKey();

  std::span<uint8_t, kSize> bytes() { return bytes_; }
  std::span<const uint8_t, kSize> bytes() const { return bytes_; }

 private:
  std::array<uint8_t, kSize> bytes_{};
};

class LocalDataProtector {
 public:
  static constexpr uint8_t kFormatVersion = 0x01;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  static constexpr size_t kHeaderSize = 1 + kNonceSize + kTagSize;  // 29

  // Returns the protected blob of `data` (29 + size bytes, a new nonce every
  // time). `entropy` of one byte or more changes the key; empty means none.
  // Throws ArgumentNullError naming "data" when `data` is absent,
  // CryptographicError when a primitive fails.
  static Bytes Protect(std::optional<ByteView> data, ByteView entropy = {});

  // Returns the plaintext of a blob made by Protect with the same entropy on
  // this machine as this user. Throws ArgumentNullError naming "data" when
  // `data` is absent; CryptographicError "Unrecognized protected data
  // format." when the blob is 28 bytes or shorter or not of version 0x01
  // (no key is derived then); CryptographicError when the tag does not
  // verify (another machine or user, other entropy, damaged blob).
  static Bytes Unprotect(std::optional<ByteView> data, ByteView entropy = {});

  // The protection key for this machine, user and entropy. The caller owns
  // it; it wipes itself when destroyed.
  static ProtectionKey DeriveKey(ByteView entropy = {});
};

}  // namespace ombrasil
