#include "native/device_info.h"

#include <stdexcept>

namespace ombrasil {

std::string DeviceIdentifier() {
  throw std::runtime_error("lp_hardware_id is not available in this build.");
}

}  // namespace ombrasil
