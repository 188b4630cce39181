// The API key reader adds a text as one configuration layer or refuses it
// and leaves the layers it was given untouched; a layer read twice reads
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/api_key_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ombrasil::LayeredConfiguration base;
  base["LicensingSecrets:ApiKey"] = "base-key";
  base["Other"] = std::nullopt;
  ombrasil::LayeredConfiguration layered = base;
  if (!ombrasil::AddJsonConfigurationLayer(text, layered)) {
    Check(layered == base);
    return 0;
  }
  ombrasil::LayeredConfiguration alone;
  Check(ombrasil::AddJsonConfigurationLayer(text, alone));
  for (const auto& [key, value] : alone) {
    const auto found = layered.find(key);
    Check(found != layered.end() && found->second == value);
  }
  // Keys compare ignoring case: looking one up in upper case finds it.
  for (const auto& [key, value] : alone) {
    std::string upper(key);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    Check(alone.count(upper) == 1);
  }
  return 0;
}
