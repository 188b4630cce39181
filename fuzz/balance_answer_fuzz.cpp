// The balance answer read in one pass gives exactly what the tree-based
// reader gives, for every text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meter_answer_check.h"
#include "metering/meter_answer_reader.h"
#include "metering/meter_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrasil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::CheckSame(ReadBalanceAnswer(text),
                  MeterManager::TryDeserialize<ApiEnvelope<BalancePayload>>(text));
  return 0;
}
