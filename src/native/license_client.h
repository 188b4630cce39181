#pragma once
// One client per handle: its options, its logger and its one-time
// configuration. Shared by the registry and every operation running on it;
// it has no lock of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/shared_slot.h"
#include "logging/license_logger.h"

namespace ombrasil {

struct MeterConsumeResult;
struct MeterBalanceResult;
struct UsageEvent;
struct UsageReportResult;
struct LicenseUsageResult;
class MeterExchange;

struct LicenseClientOptions {
  std::string LicenseKey;                     // as given, not trimmed
  std::optional<std::string> ServerEndpoint;  // resolved by the configuration step
  std::optional<std::string> ApiKey;          // resolved by the configuration step
  LoggerPtr Logger;                           // null: the client makes its own
};

class LicenseClient {
 public:
  // `logger` is the client's logger; never null.
  LicenseClient(LicenseClientOptions options, LoggerPtr logger);
  ~LicenseClient();
  LicenseClient(const LicenseClient&) = delete;
  LicenseClient& operator=(const LicenseClient&) = delete;

  const LicenseClientOptions& options() const { return options_; }
  const LoggerPtr& logger() const { return logger_; }

  // The API key chosen by this client's configuration step; null until then.
  std::shared_ptr<const std::string> api_key() const { return api_key_.load(); }
  bool configured() const { return configured_.load(std::memory_order_acquire); }

  std::string ResolveLicenseKey() const { return options_.LicenseKey; }

  // Runs the configuration step once (it may fail with a settings
  // validation error, which travels to the caller), then hands the
  // client's logger to the metering component. Called before each service
  // call, once the licence key is known to be non-blank.
  void EnsureMeterConfigured();

  // The configuration step: merges this client's options, the settings
  // files and the defaults into the process-wide endpoint and API key.
  void ConfigureSdk();
  static std::string ResolveServerEndpoint(const std::optional<std::string>& requested,
                                           const std::string& in_force);
  static std::optional<std::string> TryReadDefaultSettingsFile();
  static std::optional<std::string> TryGetLoadedApiKey();

  // Service wrappers; they block the calling thread until the operation has
  // ended. Cancellation and the transport's time-out are thrown; every
  // other failure is described by the result.
  // `retry_delay` absent: 500 ms, then 1000 ms between attempts.
  MeterConsumeResult ConsumeMeterWithRetryAsync(
      std::string_view feature, std::string_view operation_id, int32_t quantity,
      int max_attempts, std::stop_token cancel = {},
      std::optional<std::chrono::milliseconds> retry_delay = std::nullopt);
  MeterBalanceResult GetBalanceAsync(std::stop_token cancel = {});
  // Usage: the report goes in batches of 100 with 3 attempts each; the
  // query is sent once.
  UsageReportResult ReportUsageAsync(const std::vector<UsageEvent>& events,
                                     std::stop_token cancel = {});
  LicenseUsageResult GetUsageAsync(const std::optional<DateTime>& from,
                                   const std::optional<DateTime>& to,
                                   std::stop_token cancel = {});

  // Ends the client's life; never fails.
  void Dispose() noexcept;

 private:
  friend class LicenseClientConfigurator;
  void MarkConfigured(std::shared_ptr<const std::string> api_key) {
    api_key_.store(std::move(api_key));
    configured_.store(true, std::memory_order_release);
  }

  const LicenseClientOptions options_;
  const LoggerPtr logger_;
  // Two first operations may configure at once; both give the same result,
  // and the slots keep it free of data races.
  SharedSlot<const std::string> api_key_;
  std::atomic<bool> configured_{false};
  // The metering requests prepared for this client (made once, kept fresh
  // against later configurations).
  const std::unique_ptr<MeterExchange> meter_exchange_;
};

}  // namespace ombrasil
