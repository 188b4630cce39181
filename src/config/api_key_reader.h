#pragma once
// Reads the settings files next to the host program as layered key-value
// configuration ("Section:Key" names, compared ignoring case).
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

// The value of one configuration key from "ombrasil.settings.json" and then
// "appsettings.json" (the later file overrides), or nothing when it is
// absent or the files cannot be read as configuration.
std::optional<std::string> ReadApiKeyFromSettingsFiles(std::string_view key);

}  // namespace ombrasil
