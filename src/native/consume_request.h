#pragma once
// The argument of lp_client_meter_consume read in one SAX pass, with the
// rules of argument JSON: strict syntax, a root object, keys compared
// exactly with the last of duplicates winning, a value of the wrong type
// taken as absent, unknown keys ignored. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

struct ConsumeRequestArgs {
  std::string feature;       // "" when absent
  std::string operation_id;  // "" when absent
  int32_t quantity = 1;      // 1 unless "quantity" is a number
};

// Fills `out` and returns nullopt, or returns what is wrong with the text
// (the parser's description; the root not being an object; a "quantity"
// number that is not a 32-bit integer).
std::optional<std::string> ReadConsumeRequest(std::string_view text, ConsumeRequestArgs& out);

}  // namespace ombrasil
