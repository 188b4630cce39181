#pragma once
// A private home for a test program, made before any of its tests runs.
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string_view>

#include "support/temp_dir.h"

namespace ombrasil::test {

// Points HOME and XDG_DATA_HOME into a folder of this process, so nothing
// the library keeps per user lands in the real home. The machine's zone is
// fixed at UTC+3 so local dates read the same everywhere. TempDir keeps no
// static state of its own, so this is safe to use while globals are still
// being constructed.
class PrivateHome {
 public:
  explicit PrivateHome(std::string_view prefix) : root_(prefix) {
    std::filesystem::create_directories(root_ / "data");
    setenv("HOME", root_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("TZ", "<+03>-3", 1);
    tzset();
  }

 private:
  TempDir root_;
};

}  // namespace ombrasil::test
