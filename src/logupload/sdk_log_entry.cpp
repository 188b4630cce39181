#include "logupload/sdk_log_entry.h"

#include "common/host_name.h"
#include "common/text.h"

namespace ombrasil {

std::optional<std::string> SdkLogEntry::PrefixOf(std::string_view hardware_id) {
  if (text::IsBlank(hardware_id)) return std::nullopt;
  size_t end = 0;
  for (int characters = 0; end < hardware_id.size() && characters < 12; ++characters) {
    ++end;
    // Continuation bytes belong to the character before them.
    while (end < hardware_id.size() &&
           (static_cast<unsigned char>(hardware_id[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  return std::string(hardware_id.substr(0, end));
}

std::string SdkLogEntry::DeviceName() {
  std::optional<std::string> name = host::RawHostName();
  if (!name) return std::string();
  const size_t dot = name->find('.');
  if (dot != std::string::npos) name->resize(dot);
  return std::move(*name);
}

void WriteJson(json::Writer& w, const SdkLogEntry& e) {
  w.StartObject();
  w.Key("TimestampUtc");
  w.String(e.TimestampUtc);
  w.Key("Level");
  w.String(e.Level);
  w.Key("Message");
  w.String(e.Message);
  w.Key("Exception");
  w.OptionalString(e.Exception);
  w.Key("LicenseKeyMasked");
  w.OptionalString(e.LicenseKeyMasked);
  w.Key("App");
  w.OptionalString(e.App);
  w.Key("Device");
  w.String(e.Device);
  w.Key("HardwareIdPrefix");
  w.OptionalString(e.HardwareIdPrefix);
  w.EndObject();
}

}  // namespace ombrasil
