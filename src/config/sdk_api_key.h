#pragma once
// The process-wide API key sent in the "X-API-KEY" header. Every client of
// the process shares it; the last configuration step of any client decides.
#include <memory>
#include <string>

namespace ombrasil {

class SdkApiKey {
 public:
  // The key in force; empty means that no key is sent. Before any key has
  // been stored, the first call loads it once from the settings files.
  // The snapshot stays valid for as long as the caller holds it.
  static std::shared_ptr<const std::string> Current();

  // Replaces the key in force (one atomic swap; last writer wins).
  static void Store(std::string key);

  // Test seam: forget the key and load it again on next use.
  static void ResetForTesting();
};

}  // namespace ombrasil
