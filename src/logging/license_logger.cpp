#include "logging/license_logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "logging/license_log_message_formatter.h"

namespace ombrasil {
namespace {

// Deep enough for any real chain of nested failures, small enough that a
// cycle-like chain built on purpose cannot run away.
constexpr int kMaxNestedFailures = 8;

std::string Demangle(const char* name) {
  if (name == nullptr) return "unknown";
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && readable != nullptr) ? readable : name;
  std::free(readable);
  return out;
}

void Describe(const std::exception_ptr& failure, int depth, std::string& out) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out += Demangle(typeid(e).name());
    out += ": ";
    out += e.what();
    if (depth + 1 < kMaxNestedFailures) {
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
        if (nested->nested_ptr()) {
          out += " ---> ";
          Describe(nested->nested_ptr(), depth + 1, out);
        }
      }
    }
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    out += Demangle(type ? type->name() : nullptr);
  }
}

}  // namespace

std::string_view LevelName(LicenseLogLevel level) {
  switch (level) {
    case LicenseLogLevel::Trace: return "Trace";
    case LicenseLogLevel::Debug: return "Debug";
    case LicenseLogLevel::Information: return "Information";
    case LicenseLogLevel::Warning: return "Warning";
    case LicenseLogLevel::Error: return "Error";
    case LicenseLogLevel::Critical: return "Critical";
  }
  return {};
}

void ILicenseLogger::Log(LicenseLogLevel level, std::string_view message_template,
                         std::initializer_list<LogArg> args) {
  Log(level, message_template, std::span<const LogArg>(args.begin(), args.size()));
}

void ILicenseLogger::Log(LicenseLogLevel level, std::string_view message_template,
                         std::span<const LogArg> args) {
  try {
    if (!IsEnabled(level)) return;
    const std::string message = LicenseLogMessageFormatter::Format(message_template, args);
    Log(level, message, std::exception_ptr());
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void LogWarning(ILicenseLogger& logger, std::string_view message_template,
                std::initializer_list<LogArg> args) {
  logger.Log(LicenseLogLevel::Warning, message_template, args);
}

void LogError(ILicenseLogger& logger, std::string_view message_template,
              std::initializer_list<LogArg> args) {
  logger.Log(LicenseLogLevel::Error, message_template, args);
}

void LogError(ILicenseLogger& logger, const std::exception_ptr& failure,
              std::string_view message) {
  try {
    logger.Log(LicenseLogLevel::Error, message, failure);
  } catch (...) {
  }
}

std::string DescribeFailure(const std::exception_ptr& failure) {
  std::string out;
  try {
    Describe(failure, 0, out);
  } catch (...) {
    // what() or the allocation failed; keep what was built.
  }
  return out;
}

}  // namespace ombrasil
