// PBKDF2 against published vectors; the protected blob format and its
// failures.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "store/local_data_protector.h"
#include "store/sdk_compat.h"
#include "store_test_util.h"

namespace ombrasil {
namespace {

using store_test::View;

// Writes the high four bits first, so 0x1f becomes "1f". Comparing hex text instead of raw bytes
// keeps a failed expectation readable.
std::string Hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

struct Pbkdf2Vector {
  std::string password;
  std::string salt;
  int iterations;
  std::string expected_hex;
};

TEST(SdkCompatTest, Pbkdf2Sha256MatchesPublishedVectors) {
  using namespace std::string_literals;
  // The expected outputs are 16, 32, 40 and 64 bytes long, so a result cut from one 32-byte
  // SHA-256 block is covered as well as one joined from two. The s suffix keeps the embedded NULs:
  // "pass\0word"s has 9 characters, while a plain literal would end at 4.
  const Pbkdf2Vector vectors[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
      // RFC 7914, section 11.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Pbkdf2Vector& v : vectors) {
    SCOPED_TRACE(v.password + " / " + std::to_string(v.iterations));
    // Two hex digits make one byte, so the vector itself sets the length to ask for: 80 digits
    // request 40 bytes.
    const int length = static_cast<int>(v.expected_hex.size() / 2);
    EXPECT_EQ(Hex(SdkCompat::Pbkdf2Sha256(View(v.password), View(v.salt), v.iterations, length)),
              v.expected_hex);
  }
}

// Zero iterations and a negative length are refused with the name of the offending parameter,
// while a length of zero is valid and gives an empty result.
TEST(SdkCompatTest, Pbkdf2Sha256RejectsBadCounts) {
  try {
    SdkCompat::Pbkdf2Sha256(View("p"), View("s"), 0, 32);
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.param_name(), "iterations");
  }
  try {
    SdkCompat::Pbkdf2Sha256(View("p"), View("s"), 1, -1);
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.param_name(), "length");
  }
  EXPECT_TRUE(SdkCompat::Pbkdf2Sha256(View("p"), View("s"), 1, 0).empty());
}

// Store files on disk depend on the password form and the salt; any change
// to them makes every existing file unreadable, so pin them.
TEST(LocalDataProtectorTest, KeyIsDerivedFromHostAndLoginName) {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  std::string password(host);
  // Only the part before the first dot counts: "box.example.org" gives "box", so a changed domain
  // suffix keeps the key. Without a dot, find returns npos and the whole name stays.
  password = password.substr(0, password.find('.'));
  if (password.empty()) password = "machine";
  // The name comes from the effective user id, not from environment variables, so changing USER
  // does not change the key. The finished password has the form "box:login".
  const passwd* pw = getpwuid(geteuid());
  password += ':';
  password += (pw && pw->pw_name && *pw->pw_name) ? pw->pw_name : "user";

  // The password, salt, round count and length are spelled out here instead of being taken from
  // the class, so a change to one of them there fails this test.
  const Bytes expected = SdkCompat::Pbkdf2Sha256(View(password), View("OmbrasilStoreKDF"), 100000, 32);
  const ProtectionKey key = LocalDataProtector::DeriveKey();
  EXPECT_EQ(Hex(key.bytes()), Hex(expected));

  // Entropy changes the salt to SHA-256(constant + entropy).
  const std::string salted = std::string("OmbrasilStoreKDF") + "extra";
  // The salt is the raw 32-byte digest, not its 64-character hex text, so the loop below turns
  // each pair of digits back into a byte: "ba" becomes 0xba.
  const std::string digest_hex = SdkCompat::Sha256Hex(std::string_view(salted));
  Bytes digest;
  for (size_t i = 0; i < digest_hex.size(); i += 2) {
    digest.push_back(static_cast<uint8_t>(std::stoi(digest_hex.substr(i, 2), nullptr, 16)));
  }
  const Bytes expected_with_entropy = SdkCompat::Pbkdf2Sha256(View(password), digest, 100000, 32);
  EXPECT_EQ(Hex(LocalDataProtector::DeriveKey(View("extra")).bytes()), Hex(expected_with_entropy));
}

TEST(LocalDataProtectorTest, RoundTripKeepsTheBlobFormat) {
  Bytes binary(1000);
  // The cast keeps the value modulo 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, 256 steps run
  // through every byte value, and 1000 bytes cover them all.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 7);
  const Bytes plaintexts[] = {Bytes{}, Bytes{'a'}, Bytes{0, 0xff, 0}, binary};
  for (const Bytes& plain : plaintexts) {
    SCOPED_TRACE(plain.size());
    const Bytes blob = LocalDataProtector::Protect(ByteView(plain));
    // The fixed part is 29 bytes: 1 version byte, a 12-byte nonce and a 16-byte tag. The
    // ciphertext adds exactly the plaintext's length, so an empty value still takes 29 bytes.
    ASSERT_EQ(blob.size(), 29 + plain.size());
    EXPECT_EQ(blob[0], 0x01);
    EXPECT_EQ(LocalDataProtector::Unprotect(ByteView(blob)), plain);
  }
}

TEST(LocalDataProtectorTest, SameValueTwiceGivesTwoBlobsThatBothOpen) {
  const Bytes plain{'h', 'w', 'i', 'd'};
  const Bytes first = LocalDataProtector::Protect(ByteView(plain));
  const Bytes second = LocalDataProtector::Protect(ByteView(plain));
  EXPECT_NE(first, second);
  // Bytes 1 to 12 are the nonce. It must be new for each call, even for the same value under the
  // same key.
  EXPECT_NE(Bytes(first.begin() + 1, first.begin() + 13), Bytes(second.begin() + 1, second.begin() + 13));
  EXPECT_EQ(LocalDataProtector::Unprotect(ByteView(first)), plain);
  EXPECT_EQ(LocalDataProtector::Unprotect(ByteView(second)), plain);
}

// The 28-byte blob is one short of the fixed part, the longest length that must be refused on size
// alone. The message is checked too, because a failed tag throws the same exception type.
TEST(LocalDataProtectorTest, ShortOrForeignVersionBlobsAreUnrecognized) {
  Bytes valid = LocalDataProtector::Protect(ByteView(Bytes{'x', 'y'}));
  Bytes version2 = valid;
  version2[0] = 0x02;
  Bytes version0 = valid;
  version0[0] = 0x00;
  const Bytes blobs[] = {Bytes{}, Bytes{0x01}, Bytes(valid.begin(), valid.begin() + 28), version2, version0};
  for (const Bytes& blob : blobs) {
    SCOPED_TRACE(blob.size());
    try {
      LocalDataProtector::Unprotect(ByteView(blob));
      FAIL() << "no error";
    } catch (const CryptographicError& e) {
      EXPECT_STREQ(e.what(), "Unrecognized protected data format.");
    }
  }
}

TEST(LocalDataProtectorTest, DamagedBlobOrOtherEntropyFailsTheTag) {
  const Bytes plain{'v', 'a', 'l', 'u', 'e'};
  const Bytes blob = LocalDataProtector::Protect(ByteView(plain));
  // These are the first and last bytes of the nonce, the tag and the ciphertext; the blob has 29 +
  // 5 = 34 bytes, so the last offset is 33. Offset 0 is left out because a changed version byte is
  // refused as an unknown format.
  for (size_t offset : {size_t{1}, size_t{12}, size_t{13}, size_t{28}, size_t{29}, blob.size() - 1}) {
    SCOPED_TRACE(offset);
    Bytes damaged = blob;
    damaged[offset] ^= 0x01;
    EXPECT_THROW(LocalDataProtector::Unprotect(ByteView(damaged)), CryptographicError);
  }
  // Entropy is part of the key, so it has to match in both directions: leaving it out fails for a
  // blob made with it, and supplying it fails for one made without.
  const Bytes with_entropy = LocalDataProtector::Protect(ByteView(plain), View("e"));
  EXPECT_EQ(LocalDataProtector::Unprotect(ByteView(with_entropy), View("e")), plain);
  EXPECT_THROW(LocalDataProtector::Unprotect(ByteView(with_entropy)), CryptographicError);
  EXPECT_THROW(LocalDataProtector::Unprotect(ByteView(blob), View("e")), CryptographicError);
}

// Missing data differs from empty data: Protect accepts an empty value, and Unprotect reports an
// empty blob as an unrecognized format.
TEST(LocalDataProtectorTest, MissingDataIsAnArgumentNullError) {
  for (bool protect : {true, false}) {
    try {
      protect ? LocalDataProtector::Protect(std::nullopt) : LocalDataProtector::Unprotect(std::nullopt);
      FAIL() << "no error";
    } catch (const ArgumentNullError& e) {
      EXPECT_EQ(e.param_name(), "data");
    }
  }
}

}  // namespace
}  // namespace ombrasil
