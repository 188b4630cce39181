#pragma once
// Process-wide map from handle to client. Handles start at 1 and are never
// reused within a process.
#include <cstdint>
#include <memory>

namespace ombrasil {

class LicenseClient;

class ClientRegistry {
 public:
  // Draws the next handle: an atomic increment of the process-wide counter.
  static int64_t NextHandle();
  static void Add(int64_t handle, std::shared_ptr<LicenseClient> client);
  // The registered client, or null. The caller's reference keeps the client
  // alive even if the handle is disposed meanwhile.
  static std::shared_ptr<LicenseClient> Find(int64_t handle);
  // Removes the entry in one atomic step; null when there was none, so of
  // two concurrent removals exactly one gets the client.
  static std::shared_ptr<LicenseClient> Remove(int64_t handle);
};

}  // namespace ombrasil
