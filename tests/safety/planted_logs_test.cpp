// Log folders and files that another local user made in advance never
// receive the host's log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "config/sdk_folders.h"
#include "logging/combined_license_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

namespace fs = std::filesystem;

// Any uid but ours; changing owners needs root, so those rows skip otherwise.
constexpr uid_t kOtherUser = 65534;

using test::ScopedEnv;

void MakeDir(const fs::path& p, mode_t mode, uid_t owner) {
  fs::create_directories(p);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  if (owner != ::geteuid()) {
    ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
  }
}

struct PlantedFolderCase {
  const char* name;
  mode_t top_mode;   // of TMPDIR/Ombrasil; 0 = missing
  uid_t top_owner;
  mode_t logs_mode;  // of TMPDIR/Ombrasil/Logs; 0 = missing
  uid_t logs_owner;
  bool top_is_link;  // TMPDIR/Ombrasil is a link to a folder of ours
  bool shared_name_kept;
};

class PlantedFolderTest : public ::testing::TestWithParam<PlantedFolderCase> {};

TEST_P(PlantedFolderTest, TemporaryFallbackTakesTheSharedNameOnlyWhenPrivate) {
  const PlantedFolderCase& c = GetParam();
  const uid_t me = ::geteuid();
  if ((c.top_owner != me || c.logs_owner != me) && me != 0) GTEST_SKIP() << "needs root";
  test::TempDir root("ombrasil-planted");
  // Base directory and user folder both below a regular file: neither can
  // be created, so the temporary folder is the one left.
  root.WriteFile("blocker", "x");
  SdkFolders::ResetForTesting();
  SdkFolders::SetBaseDirectoryForTesting((root / "blocker" / "app/").string());
  ScopedEnv xdg("XDG_DATA_HOME", (root / "blocker" / "data").string());
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  if (c.top_is_link) {
    MakeDir(root / "elsewhere", 0700, me);
    fs::create_directory_symlink(root / "elsewhere", tmp / "Ombrasil");
  } else if (c.top_mode != 0) {
    MakeDir(tmp / "Ombrasil", c.top_mode, c.top_owner);
    if (c.logs_mode != 0) MakeDir(tmp / "Ombrasil" / "Logs", c.logs_mode, c.logs_owner);
  }
  const std::string shared = (tmp / "Ombrasil" / "Logs").string();
  const std::string own = (tmp / ("Ombrasil-" + std::to_string(me)) / "Logs").string();
  EXPECT_EQ(SdkFolders::LogsFolder(), c.shared_name_kept ? shared : own);
  SdkFolders::ResetBaseDirectoryForTesting();
  SdkFolders::ResetForTesting();
}

const uid_t kMe = ::geteuid();
const PlantedFolderCase kPlantedFolders[] = {
    {"Missing", 0, kMe, 0, kMe, false, true},
    {"Private", 0700, kMe, 0700, kMe, false, true},
    {"PrivateReadable", 0755, kMe, 0755, kMe, false, true},
    {"WorldWritable", 0777, kMe, 0, kMe, false, false},
    {"GroupWritable", 0770, kMe, 0, kMe, false, false},
    {"StickyWorldWritable", 01777, kMe, 0, kMe, false, false},
    {"LogsWorldWritable", 0700, kMe, 0777, kMe, false, false},
    {"OtherOwner", 0755, kOtherUser, 0, kMe, false, false},
    {"LogsOtherOwner", 0700, kMe, 0755, kOtherUser, false, false},
    {"Link", 0, kMe, 0, kMe, true, false},
};
INSTANTIATE_TEST_SUITE_P(Table, PlantedFolderTest, ::testing::ValuesIn(kPlantedFolders),
                         [](const auto& info) { return std::string(info.param.name); });

// What sits at the day's file name before the first line is written.
enum class Planted { Nothing, OtherOwnersFile, HardLink, SymbolicLink };

struct PlantedFileCase {
  const char* name;
  Planted planted;
  bool written;
};

class PlantedFileTest : public ::testing::TestWithParam<PlantedFileCase> {};

TEST_P(PlantedFileTest, LinesGoOnlyIntoAFileOfOurOwn) {
  const PlantedFileCase& c = GetParam();
  if (c.planted == Planted::OtherOwnersFile && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempDir root("ombrasil-planted-file");
  const fs::path logs = root / "Logs";
  fs::create_directories(logs);
  const auto now = std::chrono::system_clock::now();
  const fs::path file = logs / CombinedLicenseLogger::FileNameFor(now);
  const fs::path target = root.WriteFile("target", "");  // what a link points at
  switch (c.planted) {
    case Planted::Nothing: break;
    case Planted::OtherOwnersFile:
      root.WriteFile("Logs/" + file.filename().string(), "");
      ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
      ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
      break;
    case Planted::HardLink: fs::create_hard_link(target, file); break;
    case Planted::SymbolicLink: fs::create_symlink(target, file); break;
  }
  CombinedLicenseLogger logger(logs.string(), now, LicenseLogLevel::Debug,
                               LicenseLogLevel::Critical, std::nullopt);
  logger.Log(LicenseLogLevel::Information, "line for the host only", nullptr);
  const std::string in_file = test::ReadFileText(file);
  EXPECT_EQ(in_file.find("line for the host only") != std::string::npos, c.written) << in_file;
  EXPECT_EQ(test::ReadFileText(target), "");
}

const PlantedFileCase kPlantedFiles[] = {
    {"Nothing", Planted::Nothing, true},
    {"OtherOwnersFile", Planted::OtherOwnersFile, false},
    {"HardLink", Planted::HardLink, false},
    {"SymbolicLink", Planted::SymbolicLink, false},
};
INSTANTIATE_TEST_SUITE_P(Table, PlantedFileTest, ::testing::ValuesIn(kPlantedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrasil
