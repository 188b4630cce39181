// The consume argument read in one pass gives exactly the fields, or the
// fault, that reading it as a tree gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "native/consume_request.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The argument rules over a document tree.
std::optional<std::string> ReadAsTree(std::string_view text, ombrasil::ConsumeRequestArgs& out) {
  using namespace ombrasil;
  // ReadAsTree assigns only the fields it finds, so the reset keeps values already in `out` from
  // passing as read ones.
  out = ConsumeRequestArgs{};
  json::Value root;
  json::ParseError error;
  // The parser's own message becomes the fault, so the one-pass reader has to report the same
  // wording, not merely refuse the same texts.
  if (!json::Parse(text, json::Syntax::Strict, root, error)) return error.message;
  if (!root.is_object()) return std::string("The request must be a JSON object.");
  if (const std::string* s = root.FindString("feature")) out.feature = *s;
  if (const std::string* s = root.FindString("operationId")) out.operation_id = *s;
  const json::Value* q = root.Find("quantity");
  // A missing quantity, or one that is not a number, keeps the default without a fault. A number
  // that does not fit is a fault: 2147483648 is one past the 32-bit maximum.
  if (q != nullptr && q->is_number()) {
    const std::optional<int32_t> value = q->as_int32();
    if (!value) {
      return std::string(
          "The value of \"quantity\" is not a whole number within the 32-bit signed range.");
    }
    out.quantity = *value;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ombrasil::ConsumeRequestArgs a, b;
  const std::optional<std::string> fault_a = ombrasil::ReadConsumeRequest(text, a);
  const std::optional<std::string> fault_b = ReadAsTree(text, b);
  Check(fault_a == fault_b);
  // After a fault the fields are not compared: the tree reader has already stored feature and
  // operationId when it refuses a quantity.
  if (!fault_a) {
    Check(a.feature == b.feature && a.operation_id == b.operation_id && a.quantity == b.quantity);
  }
  return 0;
}
