#pragma once
// A logger for tests: keeps every entry it is given (level, rendered
// message, failure). Safe to call from any thread.
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/license_logger.h"

namespace ombrasil::test {

struct RecordedEntry {
  LicenseLogLevel level;
  std::string message;
  std::exception_ptr failure;  // null when none was given
  std::string failure_text;    // DescribeFailure(failure), empty when none
};

class RecordingLogger final : public ILicenseLogger {
 public:
  explicit RecordingLogger(LicenseLogLevel minimum_level = LicenseLogLevel::Trace)
      : minimum_level_(minimum_level) {}

  static std::shared_ptr<RecordingLogger> Make(LicenseLogLevel minimum_level = LicenseLogLevel::Trace) {
    return std::make_shared<RecordingLogger>(minimum_level);
  }

  void Log(LicenseLogLevel level, std::string_view message,
           const std::exception_ptr& failure) override {
    if (!IsEnabled(level)) return;
    RecordedEntry entry{level, std::string(message), failure,
                        failure ? DescribeFailure(failure) : std::string()};
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(std::move(entry));
  }
  using ILicenseLogger::Log;

  bool IsEnabled(LicenseLogLevel level) const override { return level >= minimum_level_; }

  std::vector<RecordedEntry> Entries() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }

  // The messages in order, optionally of one level only.
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const RecordedEntry& e : entries_) out.push_back(e.message);
    return out;
  }
  std::vector<std::string> Messages(LicenseLogLevel level) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const RecordedEntry& e : entries_) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  // Whether any message (or failure text) contains `needle`.
  bool Contains(std::string_view needle) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const RecordedEntry& e) {
      return e.message.find(needle) != std::string::npos ||
             e.failure_text.find(needle) != std::string::npos;
    });
  }

  size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
  }

 private:
  const LicenseLogLevel minimum_level_;
  mutable std::mutex lock_;
  std::vector<RecordedEntry> entries_;
};

}  // namespace ombrasil::test
