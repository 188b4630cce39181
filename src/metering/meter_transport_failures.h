#pragma once
// How the metering operations word the failures of an exchange that are
// not answers. Internal to the metering layer.
#include <exception>
#include <string>

#include "transport/http_errors.h"

namespace ombrasil::metering_detail {

// A header the transport refused to send (a line break or NUL in a key):
// the request never left, and sending it again cannot help, so it is told
// as a fault of the key rather than as an unreachable service.
struct RefusedHeader {
  std::string message;
  std::string error_code;
};
RefusedHeader DescribeRefusedHeader(const InvalidHeaderValueError& failure);

}  // namespace ombrasil::metering_detail
