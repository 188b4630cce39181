#include "native/device_info.h"

#include "config/persisted_hardware_identifier.h"

namespace ombrasil {

std::string DeviceIdentifier() { return GetOrCreateHardwareIdentifier(); }

}  // namespace ombrasil
