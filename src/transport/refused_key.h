#pragma once
// How a service operation words a key the transport refused to send.
#include <optional>
#include <string>

#include "transport/http_errors.h"

namespace ombrasil {

// A key the transport refused to send (a line break or NUL): the request
// never left and sending it again cannot help, so it is told as a fault of
// the key rather than as an unreachable service.
struct RefusedKey {
  std::string message;
  std::string error_code;
};

// "InvalidLicense" for "X-License-Key", "Unauthorized" for "X-API-KEY"
// (header names compared ignoring case); absent for another header.
std::optional<RefusedKey> DescribeRefusedKey(const InvalidHeaderValueError& failure);

// The API key's wording on its own.
RefusedKey RefusedApiKey();

}  // namespace ombrasil
