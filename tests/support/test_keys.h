#pragma once
// Keys for tests whose log files and console output the log scan reads
// (tests/scan). Each starts with a marker that the masked form of a key
// (first 4 characters, "...", last 4) never shows, so the scan finds any
// key that was logged whole or nearly whole. Give them to clients that
// log; never print them from a test.
#include <string_view>

namespace ombrasil::test {

inline constexpr std::string_view kScanApiKeyMarker = "scan-api-key-";
inline constexpr std::string_view kScanLicenseKeyMarker = "LK-SCAN-";

inline constexpr std::string_view kScanApiKey = "ombrasil-scan-api-key-9f3c2a7d41e8b65c";
inline constexpr std::string_view kScanLicenseKey = "LK-SCAN-7D41E8B65C9F3C2A-0001";

}  // namespace ombrasil::test
