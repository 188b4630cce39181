#include "config/api_key_reader.h"

namespace ombrasil {

// Placeholder until the settings reader lands: no files are read.
std::optional<std::string> ReadApiKeyFromSettingsFiles(std::string_view) { return std::nullopt; }

}  // namespace ombrasil
