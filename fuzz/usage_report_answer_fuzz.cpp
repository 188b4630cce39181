// The service's answers to a usage report: reading one never fails, the
// error code and message of a failed status are never empty, and a status
// word counts at most once. The first byte picks the status, the rest is
// the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "usage/usage_report_manager.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrasil;
  if (size == 0) return 0;
  const int status = 200 + data[0] * 2;  // 200 to 710
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)UsageReportManager::TryDeserialize<ApiEnvelope<RecordPayload>>(body);
  const std::string code = UsageReportManager::ErrorCode(status, body);
  Check(!code.empty());
  Check(!UsageReportManager::Message(status, body, code).empty());
  std::vector<UsageEventResult> results(1);
  results[0].Status = std::string(body.substr(0, 12));
  const UsageReportResult counted = UsageReportResult::Counted(std::move(results));
  Check(counted.Accepted + counted.Duplicates + counted.Quarantined + counted.Rejected <= 1);
  return 0;
}
