#pragma once
// The log upload: each Error or Critical entry of a client's logger is
// posted to the service's "/sdk/logs" in the background, and its outcome is
// written to that logger's file only, never uploaded itself.
//
// Threads: the logging thread only copies the entry into a process-wide
// queue and returns; it never waits for the protected store (the device
// identifier costs a key derivation) or the network. At most kMaxWorkers
// detached threads, started on demand and ended when the queue is empty,
// prepare and send the entries; several uploads may be in flight at once
// and finish in any order. At most kMaxPending entries are in flight or
// waiting; beyond that an entry is not uploaded, and the first entry
// dropped in a burst says so in its logger's file.
//
// Lifetime: the queue is made on first use and never destroyed, and the
// threads are never joined, so an upload still in flight when the host
// exits is abandoned: it cannot touch freed state and does not hold up
// the exit.
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "logging/combined_license_logger.h"

namespace ombrasil {

class LogUploader {
 public:
  static constexpr size_t kMaxPending = 64;
  static constexpr size_t kMaxWorkers = 4;
  // How much of a refused upload's answer body the Warning line quotes.
  static constexpr size_t kMaxQuotedBodyBytes = 2048;

  static constexpr std::string_view kSentMessage = "Log successfully sent to dashboard server.";
  static constexpr std::string_view kRefusedMessage =
      "Failed to send log to dashboard server. Status: ";
  static constexpr std::string_view kFailedMessage =
      "Exception occurred while sending log to dashboard server.";
  static constexpr std::string_view kDroppedMessage =
      "Log upload skipped: 64 uploads are already in flight or waiting; further entries are "
      "not uploaded until they drain.";

  // Makes CombinedLicenseLogger::SendToServerAsync start uploads here.
  // Idempotent; any thread.
  static void Install();

  // Queues the upload of one entry of `logger` and returns at once. The
  // upload keeps the logger alive until it ends; a logger not owned by a
  // std::shared_ptr cannot be kept and is not uploaded for. False when the
  // entry was not queued. Never throws.
  static bool Start(CombinedLicenseLogger& logger, LicenseLogLevel level,
                    std::string_view message, const std::exception_ptr& failure);

  // The answer body as a refused upload's Warning line quotes it: whole up
  // to kMaxQuotedBodyBytes, else cut there (never inside a UTF-8 sequence)
  // and marked with the full length.
  static std::string QuoteBody(std::string_view body);

  // Test seams, not part of the library's behaviour: where the device
  // identifier comes from (empty function: the protected store); wait
  // until nothing is in flight or waiting (false on time-out).
  static void SetHardwareIdSourceForTesting(std::function<std::string()> source);
  static bool WaitUntilIdleForTesting(std::chrono::milliseconds timeout);
};

}  // namespace ombrasil
