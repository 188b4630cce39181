#pragma once
// HOME, the per-user data folder and the folder beside the program all
// point into a folder of this run, so nothing lands in the user's home.
#include <stdlib.h>

#include <filesystem>

#include "config/sdk_folders.h"
#include "support/temp_dir.h"

namespace ombrasil::bench {

class PrivateHome {
 public:
  PrivateHome() {
    std::filesystem::create_directories(dir_ / "data");
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ombrasil::SdkFolders::SetBaseDirectoryForTesting(dir_.path().string() + "/");
  }

 private:
  ombrasil::test::TempDir dir_{"ombrasil-bench"};
};

}  // namespace ombrasil::bench
