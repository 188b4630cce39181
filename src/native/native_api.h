#pragma once
// Builds the reply envelopes and guards the operations behind the exports:
//   {"ok":true, payload...}  or  {"ok":false,"error":{"code":..,"message":..}}
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/json.h"

namespace ombrasil {

class LicenseClient;
struct UsageEvent;
struct UsageTotals;

namespace NativeApi {

using PayloadWriter = std::function<void(json::Writer&)>;

// A compact top-level object filled by `payload`. A failing payload writer
// leaves no partial text: its failure travels on.
std::string Json(const PayloadWriter& payload);
// "ok": true first, then the payload's properties.
std::string Ok(const PayloadWriter& payload = {});
std::string Error(const std::optional<std::string>& code,
                  const std::optional<std::string>& message);
// Runs `operation`; any failure becomes the "Exception" reply carrying the
// failure's description.
std::string Run(const std::function<std::string()>& operation);
// Looks the handle up (outside the guard), then runs the operation under
// Run with the client held for its whole duration.
std::string WithClient(int64_t handle,
                       const std::function<std::string(LicenseClient&)>& operation);
std::string InvalidHandle(int64_t handle);
// An optional string property of argument JSON: present only when
// `element` is an object whose last member of exactly that name is a string.
std::optional<std::string> Text(const json::Value& element, std::string_view name);

std::string CreateClient(const std::optional<std::string>& options_json);
std::string Dispose(int64_t handle);

// Usage. ParseUsageEvents and Date throw std::invalid_argument carrying the
// description that follows "Invalid usage events: " or "Invalid usage
// query: " in the reply; neither talks to the service.
std::vector<UsageEvent> ParseUsageEvents(const std::optional<std::string>& events_json);
// An optional date argument: absent for a missing, non-string or empty
// value; otherwise read as UTC (a text without zone counts as UTC).
std::optional<DateTime> Date(const json::Value& element, std::string_view name);
void WriteTotals(json::Writer& writer, const UsageTotals& totals);
// The operations behind lp_client_report_usage and lp_client_usage.
std::string ReportUsage(LicenseClient& client, const std::optional<std::string>& events_json);
std::string Usage(LicenseClient& client, const std::optional<std::string>& query_json);

}  // namespace NativeApi
}  // namespace ombrasil
