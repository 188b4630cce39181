#pragma once
#include <string>

namespace ombrasil {

// The device identifier, stable across runs once stored.
std::string DeviceIdentifier();

}  // namespace ombrasil
