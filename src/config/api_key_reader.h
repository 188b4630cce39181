#pragma once
// Reads the settings files next to the host program as layered key-value
// configuration: nested objects become "Section:Key" names, compared
// ignoring case; "appsettings.json" overrides "ombrasil.settings.json".
// Comments and trailing commas are tolerated. A file that is not JSON, whose
// root is not an object, or that holds one key twice, makes the whole
// reading yield nothing.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ombrasil {

// Case-insensitive (ASCII) ordering of configuration keys.
struct ConfigKeyLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Flattened keys and their texts; nullopt stands for a JSON null or an empty
// object or array.
using LayeredConfiguration = std::map<std::string, std::optional<std::string>, ConfigKeyLess>;

// Adds the keys of one JSON text to `into` (later layers override). Returns
// false, leaving `into` unchanged, when the text cannot be read as
// configuration.
bool AddJsonConfigurationLayer(std::string_view text, LayeredConfiguration& into);

// Reads the files in order as layers; missing files are skipped. nullopt
// when any present file cannot be read or used.
std::optional<LayeredConfiguration> ReadLayeredConfiguration(const std::vector<std::string>& paths);

// Both settings files of the base directory as layers; nullopt when there
// is no base directory or a present file cannot be used. Never throws.
std::optional<LayeredConfiguration> ReadSettingsFilesConfiguration();

// The value of one key from the settings files in the base directory, or
// nothing when it is absent, null, or the files cannot be used, or when
// there is no base directory. Never throws.
std::optional<std::string> ReadApiKeyFromSettingsFiles(std::string_view key);

}  // namespace ombrasil
