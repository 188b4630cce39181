#pragma once
// How the metering operations word the failures of an exchange that are
// not answers. Internal to the metering layer.
#include "transport/refused_key.h"

namespace ombrasil::metering_detail {

// A header the transport refused to send (a line break or NUL in a key).
// Metering sends no header but the two keys, so any other is told as the
// API key.
RefusedKey DescribeRefusedHeader(const InvalidHeaderValueError& failure);

}  // namespace ombrasil::metering_detail
