#include "store/persisted_hardware_identifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/host_name.h"
#include "common/text.h"
#include "store/sdk_compat.h"

namespace ombrasil {
namespace {

// Fresh identifiers depend on this text: changing it gives every device a
// new identifier wherever its stored one is lost. Never change it.
constexpr std::string_view kIdentifierPrefix = "Ombrasil.SDK device identifier v1\n";

// The machine id is a random 128-bit value fixed at installation: unique and
// stable, unlike the host name, which users, DHCP and image cloning change
// and which is often "localhost". It is meant to stay on the machine, so
// only a hash of it under our own prefix is used, which no other program
// can match against its own use of the id. The host name is used only where
// no machine id exists at all (some containers).
std::optional<std::string> ReadMachineId(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  size_t total = 0;
  while (total < sizeof(buffer)) {
    ssize_t got = ::read(fd, buffer + total, sizeof(buffer) - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  ::close(fd);
  std::string_view id = text::Trim(std::string_view(buffer, total));
  // An empty file (an image not yet booted) is no id: hashing nothing would
  // give every such device the same identifier.
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> HostName() {
  std::optional<std::string> raw = host::RawHostName();
  if (!raw) return std::nullopt;
  std::string_view name = text::Trim(*raw);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

PersistedHardwareIdentifier::PersistedHardwareIdentifier()
    : PersistedHardwareIdentifier(Sources{}) {}

PersistedHardwareIdentifier::PersistedHardwareIdentifier(Sources sources)
    : store_(sources.data_folder ? SecureLocalStore(kStoreName, *sources.data_folder)
                                 : SecureLocalStore(kStoreName)),
      machine_id_files_(std::move(sources.machine_id_files)) {}

std::string PersistedHardwareIdentifier::DeriveFreshIdentifier(
    const std::vector<std::string>& machine_id_files) {
  for (const std::string& path : machine_id_files) {
    if (std::optional<std::string> id = ReadMachineId(path)) {
      return SdkCompat::Sha256Hex(std::string(kIdentifierPrefix) + "machine-id:" + *id);
    }
  }
  if (std::optional<std::string> host = HostName()) {
    return SdkCompat::Sha256Hex(std::string(kIdentifierPrefix) + "host-name:" + *host);
  }
  throw std::runtime_error(
      "The device identifier cannot be derived: this machine has neither a machine id nor a "
      "host name.");
}

std::string PersistedHardwareIdentifier::GetHardwareIdentifier() {
  std::lock_guard<std::mutex> guard(lock_);
  if (cached_) return *cached_;

  std::string stored;
    // TryGetString reports a blank value as missing.
  if (store_.TryGetString(kStoreKey, stored)) {
    cached_ = stored;
    return stored;
  }

  std::string fresh = DeriveFreshIdentifier(machine_id_files_);
  try {
    store_.SetString(kStoreKey, fresh);
  } catch (...) {
    // A store that cannot be written still gets an identifier; being
    // derived, it is the same one the next instance derives again.
  }
  cached_ = fresh;
  return fresh;
}

PersistedHardwareIdentifier& PersistedHardwareIdentifier::Shared() {
  // Never destroyed: a request still running at exit may ask for it.
  static auto* shared = new PersistedHardwareIdentifier();
  return *shared;
}

std::string GetOrCreateHardwareIdentifier() {
  PersistedHardwareIdentifier identifier;
  return identifier.GetHardwareIdentifier();
}

}  // namespace ombrasil
