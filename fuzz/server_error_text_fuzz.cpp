// The service's error texts: the extractions never fail, the core one
// gives only non-blank texts, and every status gets a message. The first
// two bytes choose the status, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "transport/sdk_http_helper.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int status = 100 + (data[0] << 8 | data[1]) % 500;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  using ombrasil::SdkHttpHelper;
  const std::optional<std::string> core = SdkHttpHelper::TryExtractServerTextCore(body);
  if (core) Check(!ombrasil::text::IsBlank(*core));
  (void)SdkHttpHelper::TryExtractServerMessage(body);
  const std::string message = SdkHttpHelper::GetFriendlyError(status, body, true);
  Check(!message.empty());
  if (core) Check(message == *core);
  // The plain variant may give an empty text (an empty "errorCode" counts).
  (void)SdkHttpHelper::GetFriendlyError(status, body, false);
  Check(!SdkHttpHelper::StatusName(status).empty());
  return 0;
}
