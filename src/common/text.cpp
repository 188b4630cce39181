#include "common/text.h"

#include <utf8.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace ombrasil::text {

namespace {

bool IsWhiteCodePoint(uint32_t cp) {
  switch (cp) {
    case 0x20: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length in bytes of the white space character that starts at s[i], or 0.
size_t WhiteAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return IsWhiteCodePoint(c) ? 1 : 0;
  auto it = s.begin() + static_cast<std::ptrdiff_t>(i);
  uint32_t cp = 0;
  if (utf8::internal::validate_next(it, s.end(), cp) != utf8::internal::UTF8_OK) return 0;
  return IsWhiteCodePoint(cp) ? static_cast<size_t>(it - s.begin()) - i : 0;
}

// Start of the last character of s[0, end) when it is white space, else end.
size_t WhiteEndingAt(std::string_view s, size_t end) {
  // A UTF-8 character is at most 4 bytes: try each possible start.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    const size_t start = end - len;
    const auto c = static_cast<unsigned char>(s[start]);
    if ((c & 0xC0) == 0x80) continue;  // a trail byte: the start lies further back
    const size_t w = WhiteAt(s, start);
    return (w == len) ? start : end;
  }
  return end;
}

// Whether `bytes` is well-formed UTF-8. Runs of ASCII, the common case, are
// stepped over eight bytes at a time.
bool ValidUtf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    uint32_t cp = 0;
    if (utf8::internal::validate_next(p, end, cp) != utf8::internal::UTF8_OK) return false;
  }
  return true;
}

}  // namespace

std::string SanitizeUtf8(std::string_view bytes) {
  if (ValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out), 0xFFFD);
  return out;
}

bool IsValidUtf8(std::string_view bytes) { return ValidUtf8(bytes); }

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

std::string_view Trim(std::string_view s) {
  // Printable ASCII at both ends, the usual case: nothing to trim.
  if (!s.empty()) {
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    if (first > 0x20 && first < 0x7f && last > 0x20 && last < 0x7f) return s;
  }
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t w = WhiteAt(s, begin);
    if (w == 0) break;
    begin += w;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t start = WhiteEndingAt(s, end);
    if (start == end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view WithoutByteOrderMark(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

}  // namespace ombrasil::text
