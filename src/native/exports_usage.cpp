// Usage reporting and the usage query.
#include "native/exports.h"
#include "native/license_client.h"
#include "native/native_api.h"
#include "ombrasil/ombrasil.h"

using namespace ombrasil;

extern "C" {

// The event text is decoded before the handle is looked up. WithClient finishes the operation
// before it returns, so the decoded text captured by reference outlives its use.
LP_API char* lp_client_report_usage(int64_t handle, const char* events_json) {
  return Exports::Reply([&] {
    const std::optional<std::string> events = Exports::Decode(events_json);
    return NativeApi::WithClient(
        handle, [&](LicenseClient& client) { return NativeApi::ReportUsage(client, events); });
  });
}

// A blank query is accepted: Usage reads it as an empty object and asks with both bounds absent.
LP_API char* lp_client_usage(int64_t handle, const char* query_json) {
  return Exports::Reply([&] {
    const std::optional<std::string> query = Exports::Decode(query_json);
    return NativeApi::WithClient(
        handle, [&](LicenseClient& client) { return NativeApi::Usage(client, query); });
  });
}

}  // extern "C"
