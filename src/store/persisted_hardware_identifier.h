#pragma once
// The device identifier: found in the protected store "hwid" under
// "device-fingerprint", or derived from the machine and stored there the
// first time. A derived identifier is 64 lower-case hexadecimal digits and
// the same on every derivation on one device, so separate instances (and
// processes) racing on an empty store write and return the same text.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/secure_local_store.h"

namespace ombrasil {

class PersistedHardwareIdentifier {
 public:
  static constexpr std::string_view kStoreName = "hwid";
  static constexpr std::string_view kStoreKey = "device-fingerprint";

  // Test seam: where the store lives and which machine-id files are read.
  struct Sources {
    std::optional<std::string> data_folder;  // per-user data folder when absent
    std::vector<std::string> machine_id_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  };

  // Opens the store "hwid"; touches no file.
  PersistedHardwareIdentifier();
  explicit PersistedHardwareIdentifier(Sources sources);

  PersistedHardwareIdentifier(const PersistedHardwareIdentifier&) = delete;
  PersistedHardwareIdentifier& operator=(const PersistedHardwareIdentifier&) = delete;

  // Returns the device identifier: the cached one, else the stored one when
  // not blank, else a freshly derived one that is then stored (a failed
  // write is ignored). Blocks on this instance's lock and on file I/O (one
  // or two key derivations, some tens of ms). Throws only when no
  // identifier can be derived at all. Any thread.
  std::string GetHardwareIdentifier();

  // A process-wide instance, made on first use and never destroyed; it asks
  // the store once per process.
  static PersistedHardwareIdentifier& Shared();

  // The fresh identifier of this device: SHA-256 of a fixed prefix and the
  // machine id (first of `machine_id_files` that holds one), else of the
  // host name; 64 lower-case hex digits. Throws std::runtime_error when
  // neither is available.
  static std::string DeriveFreshIdentifier(const std::vector<std::string>& machine_id_files);

 private:
  std::mutex lock_;
  SecureLocalStore store_;
  std::vector<std::string> machine_id_files_;
  std::optional<std::string> cached_;  // guarded by lock_
};

// A new PersistedHardwareIdentifier asked once: consults the store on every
// call (what lp_hardware_id and the log upload want). Blocks on file I/O.
// Throws only when no identifier can be derived at all. Any thread.
std::string GetOrCreateHardwareIdentifier();

}  // namespace ombrasil
