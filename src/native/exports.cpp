#include "native/exports.h"

#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace ombrasil::Exports {

std::optional<std::string> Decode(const char* utf8) {
  if (utf8 == nullptr) return std::nullopt;
  return text::SanitizeUtf8(std::string_view(utf8, std::strlen(utf8)));
}

char* ToBuffer(std::string_view text) noexcept {
  auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

}  // namespace ombrasil::Exports
