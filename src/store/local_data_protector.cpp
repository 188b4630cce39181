#include "store/local_data_protector.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/fork_safety.h"
#include "common/host_name.h"

namespace ombrasil {
namespace {

// Key-derivation constants. Every store file ever written was encrypted
// under a key made from these values: changing any of them makes all
// existing files unreadable. Never change them.
//
// They are not secrets in any real sense (they ship in every build); the
// key only binds a file to this machine and user.
constexpr std::string_view kSalt = "OmbrasilStoreKDF";  // 16 printable ASCII bytes
constexpr char kSeparator = ':';  // cannot occur in a host name or a login name
constexpr std::string_view kUnknownHost = "machine";  // 7 letters
constexpr std::string_view kUnknownUser = "user";     // 4 letters
constexpr int kIterations = 100000;
static_assert(kSalt.size() == 16);
static_assert(kUnknownHost.size() == 7 && kUnknownUser.size() == 4);

constexpr char kUnrecognizedFormat[] = "Unrecognized protected data format.";
constexpr char kTagMismatch[] =
    "The computed authentication tag did not match the input authentication tag.";

// Wipes a buffer on every way out of a scope.
class Wiper {
 public:
  Wiper(void* data, size_t size) : data_(data), size_(size) {}
  ~Wiper() { if (size_ != 0) OPENSSL_cleanse(data_, size_); }
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;

 private:
  void* data_;
  size_t size_;
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext NewContext() {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptographicError("The cipher context cannot be created.");
  return ctx;
}

std::string HostNamePart() {
  std::optional<std::string> raw = host::RawHostName();
  if (!raw) return std::string(kUnknownHost);
  std::string_view name(*raw);
  name = name.substr(0, name.find('.'));
  return name.empty() ? std::string(kUnknownHost) : std::string(name);
}

std::string LoginNamePart() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 16384;
  for (int attempt = 0; attempt < 5; ++attempt, size *= 4) {
    std::unique_ptr<char[]> buffer(new char[size]);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    {
      // The password database keeps locks of its own; a fork must not
      // leave one held by this thread.
      const ForkSafety::Section in_libc_lookup;
      rc = getpwuid_r(geteuid(), &entry, buffer.get(), size, &found);
    }
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') break;
    return std::string(found->pw_name);
  }
  return std::string(kUnknownUser);
}

void CheckSizeForCipher(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) throw ArgumentError("The data is too large.", "data");
}

}  // namespace

ProtectionKey::ProtectionKey(ProtectionKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

ProtectionKey::~ProtectionKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

ProtectionKey LocalDataProtector::DeriveKey(ByteView entropy) {
  std::string password = HostNamePart();
  password += kSeparator;
  password += LoginNamePart();
  Wiper wipe_password(password.data(), password.size());

  uint8_t salt_digest[SHA256_DIGEST_LENGTH];
  ByteView salt(reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size());
  if (!entropy.empty()) {
    const ForkSafety::Section in_openssl;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(md, kSalt.data(), kSalt.size()) == 1 &&
              EVP_DigestUpdate(md, entropy.data(), entropy.size()) == 1 &&
              EVP_DigestFinal_ex(md, salt_digest, nullptr) == 1;
    EVP_MD_CTX_free(md);
    if (!ok) throw CryptographicError("SHA-256 failed.");
    salt = ByteView(salt_digest, sizeof(salt_digest));
  }

  ProtectionKey key;
  SdkCompat::Pbkdf2Sha256Into(
      ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()), salt,
      kIterations, key.bytes());
  return key;
}

Bytes LocalDataProtector::Protect(std::optional<ByteView> data, ByteView entropy) {
  if (!data) throw ArgumentNullError("data");
  CheckSizeForCipher(data->size());
  const size_t n = data->size();

  ProtectionKey key = DeriveKey(entropy);
  Bytes blob(kHeaderSize + n);
  uint8_t* nonce = blob.data() + 1;
  uint8_t* tag = nonce + kNonceSize;
  uint8_t* cipher = tag + kTagSize;
  blob[0] = kFormatVersion;
  const ForkSafety::Section in_openssl;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    throw CryptographicError("The random number generator failed.");
  }

  CipherContext ctx = NewContext();
  int out_len = 0;
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce) == 1;
  if (ok && n > 0) {
    ok = EVP_EncryptUpdate(ctx.get(), cipher, &out_len, data->data(), static_cast<int>(n)) == 1;
  }
  int final_len = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + out_len, &final_len) == 1 &&
       static_cast<size_t>(out_len + final_len) == n &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) throw CryptographicError("The encryption failed.");
  return blob;
}

Bytes LocalDataProtector::Unprotect(std::optional<ByteView> data, ByteView entropy) {
  if (!data) throw ArgumentNullError("data");
  if (data->size() < kHeaderSize || (*data)[0] != kFormatVersion) {
    throw CryptographicError(kUnrecognizedFormat);
  }
  CheckSizeForCipher(data->size());
  const uint8_t* nonce = data->data() + 1;
  const uint8_t* tag = nonce + kNonceSize;
  const uint8_t* cipher = tag + kTagSize;
  const size_t n = data->size() - kHeaderSize;

  ProtectionKey key = DeriveKey(entropy);
  Bytes plain(n);
  const ForkSafety::Section in_openssl;
  CipherContext ctx = NewContext();
  int out_len = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce) == 1;
  if (ok && n > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &out_len, cipher, static_cast<int>(n)) == 1;
  }
  if (!ok) throw CryptographicError("The decryption failed.");
  // OpenSSL keeps its own copy of the tag; the cast only satisfies the C API.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<uint8_t*>(tag)) != 1) {
    throw CryptographicError("The decryption failed.");
  }
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + out_len, &final_len) != 1) {
    // Never hand out, nor leave lying in freed memory, unauthenticated plaintext.
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    throw CryptographicError(kTagMismatch);
  }
  return plain;
}

}  // namespace ombrasil
