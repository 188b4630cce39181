#pragma once
// The body of one log upload. Member names start with a capital letter,
// unlike the other request bodies.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ombrasil {

struct SdkLogEntry {
  std::string TimestampUtc;  // "yyyy-MM-ddTHH:mm:ss[.f{1,7}]Z", trailing zeros left out
  std::string Level;         // "Error", "Critical", ... (not upper-cased)
  std::string Message;
  std::optional<std::string> Exception;  // the failure's description, or null
  std::optional<std::string> LicenseKeyMasked;  // no process-wide licence key exists: null
  std::optional<std::string> App;
  std::string Device;  // host name before its first "."
  std::optional<std::string> HardwareIdPrefix;

  // The device identifier's first 12 characters (code points), the whole
  // identifier when shorter, nullopt when it is blank.
  static std::optional<std::string> PrefixOf(std::string_view hardware_id);
  // The host name cut before its first "."; empty when it cannot be read.
  static std::string DeviceName();
};

// All eight members, in the order above, absent ones as null.
void WriteJson(json::Writer& writer, const SdkLogEntry& entry);

}  // namespace ombrasil
