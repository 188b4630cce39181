#include "transport/refused_key.h"

#include "common/json.h"

namespace ombrasil {

RefusedKey RefusedApiKey() {
  return {"The API key holds a line break or NUL character and cannot be sent. Please check "
          "your API key.",
          "Unauthorized"};
}

std::optional<RefusedKey> DescribeRefusedKey(const InvalidHeaderValueError& failure) {
  if (json::EqualsIgnoreCase(failure.header_name(), "X-License-Key")) {
    return RefusedKey{"The license key holds a line break or NUL character and cannot be sent.",
                      "InvalidLicense"};
  }
  if (json::EqualsIgnoreCase(failure.header_name(), "X-API-KEY")) return RefusedApiKey();
  return std::nullopt;
}

}  // namespace ombrasil
