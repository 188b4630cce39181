#pragma once
// Random (version 4) UUIDs from OpenSSL's generator.
#include <string>
#include <string_view>

namespace ombrasil {

// 36 characters, lower-case hexadecimal in the 8-4-4-4-12 form with hyphens.
// Throws std::runtime_error when the random generator fails.
std::string NewUuid();
// The same 32 hexadecimal digits without hyphens.
std::string NewUuidHex();

// True for a GUID written as 36 characters in the 8-4-4-4-12 form with
// hyphens, hexadecimal digits of either case.
bool IsUuidText(std::string_view text);

}  // namespace ombrasil
