#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/sdk_folders.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

namespace fs = std::filesystem;

// Saves and restores one environment variable.
class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvVar() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void Set(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

std::string PasswdHome() {
  const struct passwd* pw = getpwuid(geteuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return "/";
  return pw->pw_dir;
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

bool HasWriteCheckLeftovers(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(".ombrasil-write-check-", 0) == 0) return true;
  }
  return false;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class SdkFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SdkFolders::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
    // A regular file: every directory path below it fails, also for root.
    blocker_ = tmp_.WriteFile("blocker", "not a directory\n");
    base_ = tmp_ / "app";
    fs::create_directories(base_);
    xdg_.Set(std::nullopt);
    home_.Set((tmp_ / "home").string());
    tmpdir_.Set((tmp_ / "tmp").string());
    old_cwd_ = fs::current_path();
    fs::create_directories(tmp_ / "cwd");
    fs::current_path(tmp_ / "cwd");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    SdkFolders::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
  }

  void UseWritableBase() { SdkFolders::SetBaseDirectoryForTesting(WithSlash(base_.string())); }
  void UseReadOnlyBase() {
    SdkFolders::SetBaseDirectoryForTesting((blocker_ / "app" / "").string());
  }

  test::TempDir tmp_{"ombrasil-folders"};
  fs::path blocker_, base_, old_cwd_;
  EnvVar xdg_{"XDG_DATA_HOME"}, home_{"HOME"}, tmpdir_{"TMPDIR"};
};

TEST_F(SdkFoldersTest, BaseDirectoryIsTheExecutablesDirectory) {
  const std::optional<std::string> base = SdkFolders::BaseDirectory();
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->back(), '/');
  EXPECT_EQ(fs::path(*base) / fs::read_symlink("/proc/self/exe").filename(),
            fs::read_symlink("/proc/self/exe"));
}

TEST_F(SdkFoldersTest, WritableBaseHoldsTheLogsAndNoWriteCheckFile) {
  UseWritableBase();
  EXPECT_TRUE(SdkFolders::AppFolderWritable());
  EXPECT_EQ(SdkFolders::WritableFolder(), WithSlash(base_.string()));
  const std::string logs = SdkFolders::LogsFolder();
  EXPECT_EQ(logs, (base_ / "Logs").string());
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(ModeOf(logs) & 077, 0u);
  EXPECT_FALSE(HasWriteCheckLeftovers(base_));
  EXPECT_FALSE(fs::exists(tmp_ / "home" / ".local")) << "user folder touched needlessly";
}

TEST_F(SdkFoldersTest, CanCreateFileInAnswersWithoutLeavingFiles) {
  const fs::path read_only = tmp_ / "ro";
  fs::create_directories(read_only);
  chmod(read_only.c_str(), 0500);
  const struct {
    std::string dir;
    bool expected;
    bool meaningless_for_root;
  } cases[] = {
      {base_.string(), true, false},
      {WithSlash(base_.string()), true, false},
      {(tmp_ / "missing").string(), false, false},
      {(blocker_ / "below").string(), false, false},
      {blocker_.string(), false, false},
      {"", false, false},
      {std::string("/tm\0p", 5), false, false},
      {read_only.string(), false, true},
  };
  for (const auto& c : cases) {
    if (c.meaningless_for_root && geteuid() == 0) continue;
    EXPECT_EQ(SdkFolders::CanCreateFileIn(c.dir), c.expected) << c.dir;
  }
  EXPECT_FALSE(HasWriteCheckLeftovers(base_));
  EXPECT_EQ(fs::directory_iterator(base_), fs::directory_iterator());
  chmod(read_only.c_str(), 0700);
}

TEST_F(SdkFoldersTest, NoBaseDirectoryMeansNotWritable) {
  SdkFolders::SetBaseDirectoryForTesting(std::nullopt);
  xdg_.Set((tmp_ / "data").string());
  EXPECT_FALSE(SdkFolders::AppFolderWritable());
  EXPECT_EQ(SdkFolders::WritableFolder(), SdkFolders::UserFolder());
  EXPECT_EQ(SdkFolders::LogsFolder(), (tmp_ / "data" / "Ombrasil" / "OmbrasilApp" / "Logs").string());
}

struct DataFolderCase {
  const char* name;
  std::optional<std::string> xdg;   // "@" is replaced by the test's folder
  std::optional<std::string> home;  // "@" likewise; "~" = the passwd home
  std::string expected;
};

void PrintTo(const DataFolderCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string s, const std::string& root) {
  if (!s.empty() && s[0] == '@') return root + s.substr(1);
  if (!s.empty() && s[0] == '~') return PasswdHome() == "/" ? s.substr(1) : PasswdHome() + s.substr(1);
  return s;
}

class PerUserDataFolderTest : public SdkFoldersTest,
                              public ::testing::WithParamInterface<DataFolderCase> {};

TEST_P(PerUserDataFolderTest, FollowsXdgThenHome) {
  const DataFolderCase& c = GetParam();
  const std::string root = tmp_.path().string();
  xdg_.Set(c.xdg ? std::optional<std::string>(Expand(*c.xdg, root)) : std::nullopt);
  home_.Set(c.home ? std::optional<std::string>(Expand(*c.home, root)) : std::nullopt);
  const std::string folder = SdkFolders::PerUserDataFolder();
  EXPECT_EQ(folder, Expand(c.expected, root));
  EXPECT_EQ(folder.front(), '/') << "never empty, never relative";
  if (c.expected[0] == '@') {
    EXPECT_FALSE(fs::exists(folder)) << "not created here";
  }
}

const DataFolderCase kDataFolderCases[] = {
    {"XdgAbsolute", "@/xdg", "@/home", "@/xdg"},
    {"XdgMissingIsStillUsed", "@/not-there", "@/home", "@/not-there"},
    {"XdgRelativeIgnored", "relative/xdg", "@/home", "@/home/.local/share"},
    {"XdgEmptyIgnored", "", "@/home", "@/home/.local/share"},
    {"HomeWithTrailingSlash", std::nullopt, "@/home/", "@/home/.local/share"},
    {"HomeIsRoot", std::nullopt, "/", "/.local/share"},
    {"HomeEmptyUsesPasswd", std::nullopt, "", "~/.local/share"},
    {"HomeUnsetUsesPasswd", std::nullopt, std::nullopt, "~/.local/share"},
    {"HomeRelativeUsesPasswd", std::nullopt, "rel/home", "~/.local/share"},
};

INSTANTIATE_TEST_SUITE_P(Table, PerUserDataFolderTest, ::testing::ValuesIn(kDataFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkFoldersTest, UserFolderIsBuiltOnTheDataFolderAndNotCreated) {
  xdg_.Set((tmp_ / "xdg" / "").string());
  EXPECT_EQ(SdkFolders::UserFolder(), (tmp_ / "xdg" / "Ombrasil" / "OmbrasilApp").string());
  EXPECT_FALSE(fs::exists(tmp_ / "xdg"));
}

TEST_F(SdkFoldersTest, ReadOnlyBaseUsesXdgDataHome) {
  UseReadOnlyBase();
  const fs::path data = tmp_ / "data";
  fs::create_directories(data);
  xdg_.Set(data.string());
  EXPECT_FALSE(SdkFolders::AppFolderWritable());
  EXPECT_EQ(SdkFolders::WritableFolder(), (data / "Ombrasil" / "OmbrasilApp").string());
  const std::string logs = SdkFolders::LogsFolder();
  EXPECT_EQ(logs, (data / "Ombrasil" / "OmbrasilApp" / "Logs").string());
  EXPECT_TRUE(fs::is_directory(logs));
}

TEST_F(SdkFoldersTest, ReadOnlyBaseWithMissingDataFolderCreatesItPrivately) {
  // Without XDG_DATA_HOME and with no ~/.local/share yet, the folder is
  // made under the home directory, never under the working directory.
  UseReadOnlyBase();
  const fs::path home = tmp_ / "fresh-home";
  fs::create_directories(home);
  home_.Set(home.string());
  const std::string logs = SdkFolders::LogsFolder();
  EXPECT_EQ(logs, (home / ".local" / "share" / "Ombrasil" / "OmbrasilApp" / "Logs").string());
  EXPECT_TRUE(fs::is_directory(logs));
  for (const fs::path& made : {home / ".local", home / ".local" / "share",
                               home / ".local" / "share" / "Ombrasil", fs::path(logs)}) {
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  }
  EXPECT_EQ(fs::directory_iterator(tmp_ / "cwd"), fs::directory_iterator())
      << "something was written under the working directory";
}

struct TmpCase {
  const char* name;
  std::optional<std::string> tmpdir;  // "@" is replaced by the test's folder
  std::string expected;
};

void PrintTo(const TmpCase& c, std::ostream* os) { *os << c.name; }

class LogsFallbackTest : public SdkFoldersTest,
                         public ::testing::WithParamInterface<TmpCase> {};

TEST_P(LogsFallbackTest, UncreatableUserFolderFallsBackToTemporaryFolder) {
  const TmpCase& c = GetParam();
  const std::string root = tmp_.path().string();
  UseReadOnlyBase();
  xdg_.Set((blocker_ / "data").string());
  tmpdir_.Set(c.tmpdir ? std::optional<std::string>(Expand(*c.tmpdir, root)) : std::nullopt);
  const std::string logs = SdkFolders::LogsFolder();
  EXPECT_EQ(logs, Expand(c.expected, root));
  if (c.expected[0] == '@') {
    EXPECT_FALSE(fs::exists(logs)) << "the fallback is not created here";
  }
}

const TmpCase kTmpCases[] = {
    {"Tmpdir", "@/t", "@/t/Ombrasil/Logs"},
    {"TmpdirWithSlash", "@/t/", "@/t/Ombrasil/Logs"},
    {"TmpdirEmpty", "", "/tmp/Ombrasil/Logs"},
    {"TmpdirUnset", std::nullopt, "/tmp/Ombrasil/Logs"},
};

INSTANTIATE_TEST_SUITE_P(Table, LogsFallbackTest, ::testing::ValuesIn(kTmpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkFoldersTest, WriteCheckIsAnsweredOncePerProcess) {
  // Writable first: turning the base directory into a file changes nothing.
  UseWritableBase();
  ASSERT_TRUE(SdkFolders::AppFolderWritable());
  fs::remove_all(base_);
  tmp_.WriteFile("app", "now a file\n");
  EXPECT_TRUE(SdkFolders::AppFolderWritable());
  EXPECT_EQ(SdkFolders::WritableFolder(), WithSlash(base_.string()));

  // Not writable first: making it a directory later changes nothing either.
  SdkFolders::ResetForTesting();
  fs::remove(base_);
  tmp_.WriteFile("app", "a file\n");
  ASSERT_FALSE(SdkFolders::AppFolderWritable());
  fs::remove(base_);
  fs::create_directories(base_);
  EXPECT_FALSE(SdkFolders::AppFolderWritable());
  SdkFolders::ResetForTesting();
  EXPECT_TRUE(SdkFolders::AppFolderWritable());
}

TEST_F(SdkFoldersTest, ConcurrentFirstChecksAgree) {
  UseWritableBase();
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { answers[i] = SdkFolders::AppFolderWritable() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 1);
  EXPECT_FALSE(HasWriteCheckLeftovers(base_));
}

TEST_F(SdkFoldersTest, EnsureDirectoryCreatesPrivateParents) {
  const fs::path deep = tmp_ / "a" / "b" / "c";
  EXPECT_TRUE(SdkFolders::EnsureDirectory(deep.string()));
  for (const fs::path& p : {tmp_ / "a", tmp_ / "a" / "b", deep}) EXPECT_EQ(ModeOf(p), 0700u) << p;
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {deep.string(), true},                      // exists already
      {(tmp_ / "x//y/").string(), true},          // doubled and trailing slashes
      {"relative/dir", true},                     // under the working directory
      {blocker_.string(), false},                 // a regular file
      {(blocker_ / "sub" / "dir").string(), false},
      {"", false},
      {std::string("/tm\0p/x", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(SdkFolders::EnsureDirectory(c.path), c.expected) << c.path;
  EXPECT_TRUE(fs::is_directory(tmp_ / "cwd" / "relative" / "dir"));
}

}  // namespace
}  // namespace ombrasil
