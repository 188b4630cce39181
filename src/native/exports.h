#pragma once
// The frame of every exported function: argument decoding and the
// conversion of a reply text into a caller-owned C buffer.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ombrasil::Exports {

// NULL stays missing; other bytes up to the NUL become a string with
// malformed UTF-8 replaced by U+FFFD.
std::optional<std::string> Decode(const char* utf8);

// A malloc buffer of exactly text.size() + 1 bytes, or NULL.
char* ToBuffer(std::string_view text) noexcept;

// Runs the whole export, decoding and lookup included; nothing unwinds
// across the C boundary: any escaping failure gives NULL.
template <class Operation>
char* Reply(Operation&& operation) noexcept {
  try {
    return ToBuffer(std::forward<Operation>(operation)());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace ombrasil::Exports
