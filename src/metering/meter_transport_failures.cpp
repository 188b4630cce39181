#include "metering/meter_transport_failures.h"

namespace ombrasil::metering_detail {

RefusedKey DescribeRefusedHeader(const InvalidHeaderValueError& failure) {
  return DescribeRefusedKey(failure).value_or(RefusedApiKey());
}

}  // namespace ombrasil::metering_detail
