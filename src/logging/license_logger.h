#pragma once
// The logging interface every component writes through. Components never
// decide where lines go; the client that runs them hands them a logger.
//
// Loggers are shared (std::shared_ptr) and called from any thread. Logging
// never fails towards its caller: every implementation swallows its own
// failures and drops the entry.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrasil {

enum class LicenseLogLevel : int32_t {
  Trace = 0,
  Debug = 1,
  Information = 2,
  Warning = 3,
  Error = 4,
  Critical = 5,
};

// "Trace", "Debug", ... as the level is named.
std::string_view LevelName(LicenseLogLevel level);

// One template argument, already rendered as text independent of the
// locale. An absent argument (std::nullopt) renders as the empty text.
struct LogArg {
  std::optional<std::string> text;
  LogArg(std::nullopt_t) {}
  LogArg(const char* s) { if (s) text = s; }
  LogArg(std::string_view s) : text(std::string(s)) {}
  LogArg(const std::string& s) : text(s) {}
  LogArg(const std::optional<std::string>& s) : text(s) {}
  LogArg(int v) : text(std::to_string(v)) {}
  LogArg(long v) : text(std::to_string(v)) {}
  LogArg(long long v) : text(std::to_string(v)) {}
  LogArg(unsigned v) : text(std::to_string(v)) {}
  LogArg(unsigned long v) : text(std::to_string(v)) {}
  LogArg(unsigned long long v) : text(std::to_string(v)) {}
};

class ILicenseLogger {
 public:
  virtual ~ILicenseLogger() = default;

  // Records one entry; `failure` may be null.
  virtual void Log(LicenseLogLevel level, std::string_view message,
                   const std::exception_ptr& failure) = 0;

  // Formats the template with LicenseLogMessageFormatter::Format and records
  // it without a failure. Skips the formatting when the level is dropped.
  void Log(LicenseLogLevel level, std::string_view message_template,
           std::initializer_list<LogArg> args);
  void Log(LicenseLogLevel level, std::string_view message_template,
           std::span<const LogArg> args);

  // Whether an entry of this level would be recorded at all.
  virtual bool IsEnabled(LicenseLogLevel level) const { return true; }
};

using LoggerPtr = std::shared_ptr<ILicenseLogger>;

// LicenseLoggerExtensions.
void LogWarning(ILicenseLogger& logger, std::string_view message_template,
                std::initializer_list<LogArg> args = {});
void LogError(ILicenseLogger& logger, std::string_view message_template,
              std::initializer_list<LogArg> args = {});
void LogError(ILicenseLogger& logger, const std::exception_ptr& failure,
              std::string_view message);

// The full description of a failure: its kind and its message.
std::string DescribeFailure(const std::exception_ptr& failure);

}  // namespace ombrasil
