#include "config/endpoint_uri.h"

#include <cstdint>

namespace ombrasil {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every character is one of `extra` or unreserved / sub-delims, and every
// "%" starts a pct-encoded triple.
bool AllOf(std::string_view s, std::string_view extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool IsPath(std::string_view s) { return AllOf(s, ":@/"); }

bool IsIpLiteral(std::string_view inside) {
  if (inside.empty()) return false;
  if (inside[0] == 'v' || inside[0] == 'V') {  // IPvFuture
    const size_t dot = inside.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
    for (size_t i = 1; i < dot; ++i) {
      if (!IsHex(inside[i])) return false;
    }
    const std::string_view rest = inside.substr(dot + 1);
    return rest.find('%') == std::string_view::npos && AllOf(rest, ":");
  }
  bool colon = false;
  for (char c : inside) {
    if (c == ':') colon = true;
    else if (!IsHex(c) && c != '.') return false;
  }
  return colon;
}

bool IsPort(std::string_view s) {
  if (s.size() > 5) {
    // Leading zeros do not change the number.
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    if (s.size() > 5) return false;
  }
  uint32_t value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

std::optional<AbsoluteUri> ParseAbsoluteUri(std::string_view text) {
  AbsoluteUri uri;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  uri.scheme = std::string(text.substr(0, colon));

  std::string_view rest = text.substr(colon + 1);
  // An absolute URI carries no fragment.
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  std::string_view query;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!AllOf(query, ":@/?")) return std::nullopt;

  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    uri.has_authority = true;
    rest.remove_prefix(2);
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (const size_t at = authority.find('@'); at != std::string_view::npos) {
      uri.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (!AllOf(uri.userinfo, ":")) return std::nullopt;
    }
    std::string_view port;
    bool has_port = false;
    if (!authority.empty() && authority[0] == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos || !IsIpLiteral(authority.substr(1, close - 1))) {
        return std::nullopt;
      }
      uri.host = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        has_port = true;
        port = after.substr(1);
      }
    } else {
      const size_t c = authority.find(':');
      uri.host = authority.substr(0, c);
      if (c != std::string_view::npos) {
        has_port = true;
        port = authority.substr(c + 1);
      }
      if (!AllOf(uri.host, "")) return std::nullopt;
    }
    if (has_port && !IsPort(port)) return std::nullopt;
  }
  if (!IsPath(path)) return std::nullopt;
  return uri;
}

std::string MaskEndpointForLog(std::string_view endpoint) {
  // Read textually, so that endpoints which are no valid URI are masked
  // too. A user name alone is often a token, and a query often holds keys:
  // neither is shown, only that there was one.
  std::string_view query;
  if (const size_t q = endpoint.find('?'); q != std::string_view::npos) {
    query = endpoint.substr(q);
    endpoint = endpoint.substr(0, q);
  }
  std::string out(endpoint);
  if (const size_t sep = endpoint.find("://"); sep != std::string_view::npos) {
    const size_t start = sep + 3;
    size_t end = endpoint.find_first_of("/#", start);
    if (end == std::string_view::npos) end = endpoint.size();
    const size_t at = endpoint.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      out = std::string(endpoint.substr(0, start)) + "****" + std::string(endpoint.substr(start + at));
    }
  }
  if (!query.empty()) out += "?****";
  return out;
}

std::string_view EndpointHostText(std::string_view endpoint) {
  const size_t sep = endpoint.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view authority = endpoint.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority[0] == '[') {
    return authority.substr(0, authority.find(']') + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace ombrasil
