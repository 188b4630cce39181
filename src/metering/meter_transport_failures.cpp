#include "metering/meter_transport_failures.h"

#include "common/json.h"

namespace ombrasil::metering_detail {

RefusedHeader DescribeRefusedHeader(const InvalidHeaderValueError& failure) {
  if (json::EqualsIgnoreCase(failure.header_name(), "X-License-Key")) {
    return {"The license key holds a line break or NUL character and cannot be sent.",
            "InvalidLicense"};
  }
  return {"The API key holds a line break or NUL character and cannot be sent. Please check "
          "your API key.",
          "Unauthorized"};
}

}  // namespace ombrasil::metering_detail
