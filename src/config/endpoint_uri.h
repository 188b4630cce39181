#pragma once
// Reading service endpoints as absolute URIs.
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

struct AbsoluteUri {
  std::string scheme;  // as written
  bool has_authority = false;
  std::string_view userinfo;  // without the "@"
  std::string_view host;      // may be empty when has_authority
};

// Parses `text` as an absolute URI (RFC 3986: scheme ":" hier-part
// ["?" query] ["#" fragment]); nullopt when it is not one. Views point
// into `text`.
std::optional<AbsoluteUri> ParseAbsoluteUri(std::string_view text);

// The endpoint as it may appear in a log line: the whole user-info part
// (user name and password) and the whole query are replaced with "****".
// Anything else is returned as given.
std::string MaskEndpointForLog(std::string_view endpoint);

// The host of an endpoint written "scheme://[userinfo@]host[:port]...", read
// textually (also from an endpoint that is no valid URI); empty when it has
// no "://". An IP literal keeps its brackets.
std::string_view EndpointHostText(std::string_view endpoint);

}  // namespace ombrasil
