#include "common/uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "common/fork_safety.h"

namespace ombrasil {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string RandomV4(bool hyphens) {
  unsigned char b[16];
  const bool drawn = [&] {
    const ForkSafety::Section in_openssl;
    return RAND_bytes(b, sizeof b) == 1;
  }();
  if (!drawn) throw std::runtime_error("The random number generator failed.");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string NewUuid() { return RandomV4(true); }

std::string NewUuidHex() { return RandomV4(false); }

bool IsUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

}  // namespace ombrasil
