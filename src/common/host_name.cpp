#include "common/host_name.h"

#include <unistd.h>

#include <cstring>

namespace ombrasil::host {

std::optional<std::string> RawHostName() {
  // One byte more than gethostname may fill, so the text always ends.
  char buffer[257] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return std::nullopt;
  return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

}  // namespace ombrasil::host
