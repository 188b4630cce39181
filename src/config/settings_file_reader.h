#pragma once
// The settings reader: one strict JSON text into an SdkSettings record.
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/sdk_settings.h"

namespace ombrasil {

// The text cannot give settings: invalid JSON, a root that is not an
// object, or a member of the wrong type. The message names no value read.
class SettingsFormatError : public std::runtime_error {
 public:
  explicit SettingsFormatError(const std::string& message) : std::runtime_error(message) {}
};

// Names of the files next to the host program, in the order they are tried.
inline constexpr std::string_view kSettingsFileName = "ombrasil.settings.json";
inline constexpr std::string_view kAppSettingsFileName = "appsettings.json";

// The settings object is the root's last member named exactly "Ombrasil"
// when there is one, else the root itself. Its members are matched ignoring
// case, the last of a repeated member counts, unknown members are ignored.
// A settings object that is null gives the defaults. Throws
// SettingsFormatError.
SdkSettings ParseSettingsText(std::string_view text);

// Whether `path` names something that is not a directory (following links).
bool SettingsFileExists(const std::string& path);

// The whole file as bytes. Throws std::system_error when it cannot be read or
// is not a regular file.
std::string ReadWholeFile(const std::string& path);

}  // namespace ombrasil
