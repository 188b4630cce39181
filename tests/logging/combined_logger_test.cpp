/*
 * Checks what CombinedLicenseLogger leaves on disk and what it passes to its upload hook, using
 * real files below a temporary root. A typical test builds a logger on a folder that does not
 * exist yet, logs through it, then reads the file back as raw bytes and inspects the byte-order
 * mark, the line count and the shape of the lines. Others put something awkward at the log path
 * first, such as a symlink, a FIFO or a regular file in place of a parent folder, and require Log
 * to return without throwing. The upload hook is static state shared by all loggers, so the
 * fixture clears it after each test.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/combined_license_logger.h"
#include "logging/log_output.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBom = "\xEF\xBB\xBF";

// Replaces any earlier content. Binary mode keeps the bytes exactly as given, and the stream's
// destructor closes the file, so a reader sees the data once this returns.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Splits on '\n' without adding an empty entry for a final newline: "a\nb\n" and "a\nb" both give
// two lines, while "a\n\nb" gives three. A '\r' stays in its line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class CombinedLoggerTest : public ::testing::Test {
 protected:
  // Hooks set by the tests capture locals of the test body by reference. Left in place, such a
  // hook would be called by a later test's logger after those locals are gone.
  void TearDown() override { CombinedLicenseLogger::SetUploadHook(nullptr); }

  // Returns a shared_ptr because weak_from_this, which the upload test locks, yields an owner only
  // for an object that a shared_ptr manages.
  std::shared_ptr<CombinedLicenseLogger> MakeLogger(
      LicenseLogLevel minimum = LicenseLogLevel::Debug,
      LicenseLogLevel upload = LicenseLogLevel::Error) {
    return std::make_shared<CombinedLicenseLogger>(folder_, minimum, upload);
  }

  // Must stay declared before folder_, whose initializer reads it; members are initialized in
  // declaration order.
  test::TempDir root_{"ombrasil-log"};
  // Only the path is formed here. The folder is left uncreated so that tests can observe when the
  // logger makes it.
  std::string folder_ = (root_ / "Logs").string();
};

// Groups are 1 timestamp with milliseconds, 2 level with its padding, 3 source, 4 message. The
// tests use regex_match, which must consume the whole line, so stray text before or after an entry
// fails. The dot does not match '\r' or '\n', so a raw carriage return fails too.
const std::regex kLineShape(
    R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] \[([A-Z]+ *)\] (Ombrasil|Exception): (.*))");

TEST_F(CombinedLoggerTest, FileIsNamedByTheUtcDateOfConstruction) {
  // The clock is read on both sides of construction because UTC midnight may pass in between;
  // either date is then a correct name.
  const auto before = std::chrono::system_clock::now();
  auto logger = MakeLogger();
  const auto after = std::chrono::system_clock::now();
  const std::string a = folder_ + "/" + CombinedLicenseLogger::FileNameFor(before);
  const std::string b = folder_ + "/" + CombinedLicenseLogger::FileNameFor(after);
  EXPECT_TRUE(logger->log_file_path() == a || logger->log_file_path() == b)
      << logger->log_file_path();
  EXPECT_FALSE(fs::exists(folder_)) << "construction creates nothing";

  const struct {
    std::chrono::sys_days day;
    const char* name;
  } cases[] = {
      {std::chrono::year(2025) / 3 / 7, "ombrasil-20250307.log"},
      {std::chrono::year(2024) / 2 / 29, "ombrasil-20240229.log"},
      {std::chrono::year(1999) / 12 / 31, "ombrasil-19991231.log"},
  };
  for (const auto& c : cases) {
    // The last millisecond of the day must still give that day's name, so rounding up or applying
    // a local time zone would show, the latter wherever the zone is ahead of UTC.
    EXPECT_EQ(CombinedLicenseLogger::FileNameFor(c.day + 23h + 59min + 59s + 999ms), c.name);
  }
}

TEST_F(CombinedLoggerTest, KeepsItsFileAfterMidnight) {
  const auto late = std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + 23h + 59min + 59s;
  // Passing the start time explicitly fixes the name at 2025-03-07, while Log runs at the real,
  // much later time. The entry must still land in the file named at construction.
  CombinedLicenseLogger logger(folder_, late, LicenseLogLevel::Debug, LicenseLogLevel::Error,
                               std::nullopt);
  logger.Log(LicenseLogLevel::Information, "after midnight", nullptr);
  const fs::path file = fs::path(folder_) / "ombrasil-20250307.log";
  EXPECT_EQ(logger.log_file_path(), file.string());
  EXPECT_NE(test::ReadFileText(file).find("Ombrasil: after midnight\n"), std::string::npos);
}

TEST_F(CombinedLoggerTest, WritesBomThenOneLinePerEntry) {
  auto logger = MakeLogger();
  logger->Log(LicenseLogLevel::Information, "SDK initialized. Endpoint: {0}", {"X"});
  logger->Log(LicenseLogLevel::Warning, "second", nullptr);
  const std::string text = test::ReadFileText(logger->log_file_path());
  ASSERT_EQ(text.substr(0, 3), kBom);
  // Searching from offset 3 skips the mark at the start, so a hit would mean the second Log call
  // wrote another.
  EXPECT_EQ(text.find(kBom, 3), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_EQ(text.back(), '\n');
  const auto lines = Lines(text.substr(3));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLineShape)) << lines[0];
  EXPECT_EQ(m[2].str(), "INFORMATION");
  EXPECT_EQ(m[4].str(), "SDK initialized. Endpoint: X");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLineShape)) << lines[1];
  // Levels are padded to 11 characters, the length of INFORMATION, so WARNING is followed by four
  // spaces.
  EXPECT_EQ(m[2].str(), "WARNING    ");
  EXPECT_EQ(m[3].str(), "Ombrasil");
  // The timestamp is UTC: its date is the file's date (or the next day).
  const std::string date = m[1].str().substr(0, 4) + m[1].str().substr(5, 2) +
                           m[1].str().substr(8, 2);
  // The path ends in a form like "20250307.log", 12 characters, of which the first 8 are the date.
  // Both sides are YYYYMMDD, so comparing them as strings orders them by time.
  EXPECT_GE(date, logger->log_file_path().substr(logger->log_file_path().size() - 12, 8));
}

TEST_F(CombinedLoggerTest, NewFileIsPrivate) {
  auto logger = MakeLogger();
  logger->Log(LicenseLogLevel::Error, "x", nullptr);
  struct stat st;
  ASSERT_EQ(stat(logger->log_file_path().c_str(), &st), 0);
  // The mask 077 selects the group and other permission bits; none may be set, on the file or on
  // the folder checked below.
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(CombinedLoggerTest, FailureGivesSecondLineWithSameTimestamp) {
  auto logger = MakeLogger();
  logger->Log(LicenseLogLevel::Error, "call failed",
              std::make_exception_ptr(std::runtime_error("boom")));
  // substr(3) drops the byte-order mark, which would otherwise stop the first line from matching.
  // It throws when the text is shorter than three bytes, so an empty file fails the test.
  const auto lines = Lines(test::ReadFileText(logger->log_file_path()).substr(3));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(lines[0], first, kLineShape));
  ASSERT_TRUE(std::regex_match(lines[1], second, kLineShape));
  EXPECT_EQ(first[1].str(), second[1].str());
  EXPECT_EQ(second[2].str(), "ERROR      ");
  EXPECT_EQ(second[3].str(), "Exception");
  EXPECT_EQ(second[4].str(), "std::runtime_error: boom");
}

TEST_F(CombinedLoggerTest, ControlCharactersCannotForgeLines) {
  auto logger = MakeLogger();
  logger->Log(LicenseLogLevel::Error,
              "user said\n[2025-01-01 00:00:00.000] [CRITICAL   ] Ombrasil: forged\r",
              std::make_exception_ptr(std::runtime_error("multi\nline\x07")));
  const auto lines = Lines(test::ReadFileText(logger->log_file_path()).substr(3));
  ASSERT_EQ(lines.size(), 2u);
  // The doubled backslash in this literal means the file holds a backslash followed by the letter
  // n, not a line break. That keeps the entry on one line; the count of two above covers the
  // message and its failure.
  EXPECT_NE(lines[0].find("user said\\n[2025-01-01 00:00:00.000] [CRITICAL   ] Ombrasil: forged\\r"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("std::runtime_error: multi\\nline\\u0007"), std::string::npos)
      << lines[1];
}

TEST_F(CombinedLoggerTest, MinimumLevelDropsEntriesButWriteToFileDoesNot) {
  auto logger = MakeLogger(LicenseLogLevel::Warning);
  logger->Log(LicenseLogLevel::Information, "dropped", nullptr);
  logger->Log(LicenseLogLevel::Debug, "dropped {0}", {"too"});
  // The level check comes before any file work: dropped entries must not even create the file.
  EXPECT_FALSE(fs::exists(logger->log_file_path()));
  // Trace lies below the Warning minimum, yet WriteToFile writes it, since the minimum is applied
  // by Log alone.
  logger->WriteToFile(LicenseLogLevel::Trace, "kept", nullptr);
  const auto lines = Lines(test::ReadFileText(logger->log_file_path()).substr(3));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] [TRACE      ] Ombrasil: kept"), std::string::npos);
}

TEST_F(CombinedLoggerTest, BomOnlyForNewOrEmptyFiles) {
  auto logger = MakeLogger();
  fs::create_directories(folder_);
  WriteFile(logger->log_file_path(), "");
  logger->Log(LicenseLogLevel::Information, "into empty", nullptr);
  EXPECT_EQ(test::ReadFileText(logger->log_file_path()).substr(0, 3), kBom);

  // The same logger has already written a mark, and now finds other content. The choice therefore
  // has to follow the file's state at each write, not a flag remembered from the first one.
  WriteFile(logger->log_file_path(), "earlier\n");
  logger->Log(LicenseLogLevel::Information, "appended", nullptr);
  const std::string text = test::ReadFileText(logger->log_file_path());
  // rfind with position 0 can match only at the start, so this is a prefix test: the old line is
  // intact and the new entry begins right after it.
  EXPECT_EQ(text.rfind("earlier\n[", 0), 0u);
  EXPECT_EQ(text.find(kBom), std::string::npos);
}

TEST_F(CombinedLoggerTest, LoggersSharingAFileWriteOneBomAndWholeEntries) {
  constexpr int kLoggers = 3, kThreadsPerLogger = 3, kEntries = 150;
  std::vector<std::shared_ptr<CombinedLicenseLogger>> loggers;
  for (int i = 0; i < kLoggers; ++i) loggers.push_back(MakeLogger());
  // A second spelling of the same folder must still share the lock.
  loggers.push_back(std::make_shared<CombinedLicenseLogger>(
      (root_ / "." / "Logs" / "").string(), LicenseLogLevel::Debug, LicenseLogLevel::Error));
  std::vector<std::thread> threads;
  for (size_t l = 0; l < loggers.size(); ++l) {
    for (int t = 0; t < kThreadsPerLogger; ++t) {
      // l and t are captured by value because the loops change them while threads run. The rest is
      // captured by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, l, t] {
        for (int i = 0; i < kEntries; ++i) {
          loggers[l]->Log(LicenseLogLevel::Warning, "entry {0}-{1}-{2}",
                          {static_cast<int>(l), t, i});
          loggers[l]->Log(LicenseLogLevel::Information, "failed",
                          std::make_exception_ptr(std::runtime_error("why")));
        }
      });
    }
  }
  for (auto& th : threads) th.join();

  const std::string text = test::ReadFileText(loggers[0]->log_file_path());
  ASSERT_EQ(text.substr(0, 3), kBom);
  EXPECT_EQ(text.find(kBom, 3), std::string::npos) << "byte-order mark written twice";
  const auto lines = Lines(text.substr(3));
  // Each pass writes three lines: the warning, "failed" and its exception line. With 4 loggers, 3
  // threads each and 150 passes that makes 5400; a lost or split entry changes the count or breaks
  // the pattern.
  ASSERT_EQ(lines.size(), loggers.size() * kThreadsPerLogger * kEntries * 3);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kLineShape)) << "line " << i << ": " << lines[i];
    if (m[3].str() == "Exception") {
      // The failure line follows its own log line directly.
      ASSERT_GT(i, 0u);
      EXPECT_NE(lines[i - 1].find("] Ombrasil: failed"), std::string::npos) << lines[i - 1];
    }
  }
}

TEST_F(CombinedLoggerTest, LoggersOfOneFileShareOneLockWhateverThePathSpelling) {
  // Two loggers of one file that took separate locks could both find the
  // file empty and both write the byte-order mark. Holding the lock of one
  // spelling must hold back a logger that names the file another way.
  CombinedLicenseLogger a(folder_, LicenseLogLevel::Debug, LicenseLogLevel::Error, std::nullopt);
  CombinedLicenseLogger b((root_ / "." / "Logs" / "").string(), LicenseLogLevel::Debug,
                          LicenseLogLevel::Error, std::nullopt);
  // Guards the premise: if both loggers reported the same string, sharing a lock would prove
  // nothing about different spellings.
  ASSERT_NE(a.log_file_path(), b.log_file_path());
  std::atomic<bool> done{false};
  std::thread writer;
  {
    // Taken before anything is logged, so the shared lock has to be found while the log file does
    // not exist yet.
    std::lock_guard<std::mutex> held(logging::LogFileLock(a.log_file_path()));
    writer = std::thread([&] {
      b.Log(LicenseLogLevel::Information, "waited", nullptr);
      done = true;
    });
    // Gives the writer time to reach the lock. A thread that starts late cannot cause a false
    // failure, because the checks below expect no progress.
    std::this_thread::sleep_for(200ms);
    // Non-fatal checks are needed in this block: a fatal one would return with the thread still
    // joinable, and destroying it then calls std::terminate.
    EXPECT_FALSE(done.load()) << "the other spelling took a lock of its own";
    EXPECT_FALSE(fs::exists(a.log_file_path()));
  }
  // Joining must wait until the block above has released the lock, or both threads would wait for
  // each other.
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_NE(test::ReadFileText(a.log_file_path()).find("Ombrasil: waited"), std::string::npos);
}

TEST_F(CombinedLoggerTest, RecreatesAMissingFolderBeforeEachWrite) {
  auto logger = MakeLogger();
  logger->Log(LicenseLogLevel::Information, "first", nullptr);
  // Removes the file along with the folder, so the next write has to recreate both and begin with
  // a new mark.
  fs::remove_all(folder_);
  logger->Log(LicenseLogLevel::Information, "second", nullptr);
  const std::string text = test::ReadFileText(logger->log_file_path());
  EXPECT_EQ(text.substr(0, 3), kBom);
  EXPECT_NE(text.find("Ombrasil: second\n"), std::string::npos);
}

TEST_F(CombinedLoggerTest, PlantedSymlinkIsRefusedAndItsTargetUntouched) {
  auto logger = MakeLogger();
  fs::create_directories(folder_);
  const fs::path target = root_ / "precious.txt";
  WriteFile(target, "keep me\n");
  fs::create_symlink(target, logger->log_file_path());
  EXPECT_NO_THROW(logger->Log(LicenseLogLevel::Error, "redirected?", nullptr));
  EXPECT_EQ(test::ReadFileText(target), "keep me\n");
  // The link must also survive: refusing the write does not mean deleting or replacing what sits
  // at the path.
  EXPECT_TRUE(fs::is_symlink(logger->log_file_path()));

  // A dangling link must not make the logger create its target either.
  fs::remove(logger->log_file_path());
  const fs::path missing = root_ / "created-by-link";
  fs::create_symlink(missing, logger->log_file_path());
  logger->Log(LicenseLogLevel::Error, "redirected?", nullptr);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CombinedLoggerTest, PlantedFifoDoesNotHangTheLogger) {
  auto logger = MakeLogger();
  fs::create_directories(folder_);
  ASSERT_EQ(mkfifo(logger->log_file_path().c_str(), 0600), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, and none does here. Logging
  // in a child process confines a hang to the child, where the alarm can end it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a hang ends the child with SIGALRM
    logger->Log(LicenseLogLevel::Error, "to a fifo", nullptr);
    // _exit ends the child without returning into the test framework, which would otherwise run
    // the teardown and the remaining tests a second time.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST_F(CombinedLoggerTest, UnwritableFolderDropsTheLineButStillUploads) {
  // A regular file as parent makes creating the folder fail for every user, even root, which
  // permission bits would not guarantee.
  WriteFile(root_ / "file", "a regular file\n");
  CombinedLicenseLogger logger((root_ / "file" / "Logs").string(), LicenseLogLevel::Debug,
                               LicenseLogLevel::Error, std::nullopt);
  int uploads = 0;
  CombinedLicenseLogger::SetUploadHook(
      [&](CombinedLicenseLogger&, LicenseLogLevel, std::string_view, const std::exception_ptr&) {
        ++uploads;
      });
  EXPECT_NO_THROW(logger.Log(LicenseLogLevel::Error, "lost line", nullptr));
  // The count is read straight after Log with no waiting, so the hook must have run by the time
  // Log returns.
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(test::ReadFileText(root_ / "file"), "a regular file\n");
}

TEST_F(CombinedLoggerTest, UploadsEntriesAtOrAboveTheUploadLevel) {
  struct Upload {
    CombinedLicenseLogger* logger;
    LicenseLogLevel level;
    std::string message;
    std::exception_ptr failure;
  };
  std::vector<Upload> uploads;
  CombinedLicenseLogger::SetUploadHook([&](CombinedLicenseLogger& l, LicenseLogLevel level,
                                           std::string_view message,
                                           const std::exception_ptr& failure) {
    // The message is copied because a string_view does not own its text, and the entries are
    // examined after the calls have ended.
    uploads.push_back({&l, level, std::string(message), failure});
  });
  auto logger = MakeLogger(LicenseLogLevel::Debug, LicenseLogLevel::Error);
  const auto failure = std::make_exception_ptr(std::runtime_error("boom"));
  // Level 0 is dropped, 1 to 3 reach the file only, and 4 and 5 are uploaded as well. The Critical
  // entry with a failure makes the third upload; WriteToFile adds none.
  for (int level = 0; level <= 5; ++level) {
    logger->Log(static_cast<LicenseLogLevel>(level), "level {0}", {level});
  }
  logger->Log(LicenseLogLevel::Critical, "with failure", failure);
  logger->WriteToFile(LicenseLogLevel::Critical, "file only", nullptr);

  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].level, LicenseLogLevel::Error);
  EXPECT_EQ(uploads[0].message, "level 4");
  EXPECT_EQ(uploads[1].level, LicenseLogLevel::Critical);
  EXPECT_EQ(uploads[1].message, "level 5");
  // Equal exception_ptr values refer to the same exception object, so this checks that the failure
  // is passed on itself rather than rebuilt from its text.
  EXPECT_EQ(uploads[2].failure, failure);
  for (const auto& u : uploads) EXPECT_EQ(u.logger, logger.get());
  // The hook can keep the logger alive beyond the call.
  EXPECT_EQ(uploads[0].logger->weak_from_this().lock(), logger);

  // Trace is below the minimum: neither written nor uploaded.
  const std::string text = test::ReadFileText(logger->log_file_path());
  EXPECT_EQ(text.find("level 0"), std::string::npos);
  EXPECT_NE(text.find("level 1"), std::string::npos);
  EXPECT_NE(text.find("file only"), std::string::npos);
}

TEST_F(CombinedLoggerTest, NoHookOrAThrowingHookIsHarmless) {
  auto logger = MakeLogger();
  EXPECT_NO_THROW(logger->Log(LicenseLogLevel::Critical, "no hook", nullptr));
  CombinedLicenseLogger::SetUploadHook(
      [](CombinedLicenseLogger&, LicenseLogLevel, std::string_view, const std::exception_ptr&) {
        throw std::runtime_error("upload broke");
      });
  EXPECT_NO_THROW(logger->Log(LicenseLogLevel::Critical, "throwing hook", nullptr));
  // The entry is in the file although the hook threw, so a failing upload does not cost the log
  // line.
  EXPECT_NE(test::ReadFileText(logger->log_file_path()).find("throwing hook"), std::string::npos);
}

// Records each message before throwing, so a test can see both that the override was reached and
// that Log contains its exception. The list has no lock and suits a single logging thread.
class OverridingLogger : public CombinedLicenseLogger {
 public:
  using CombinedLicenseLogger::CombinedLicenseLogger;
  void SendToServerAsync(LicenseLogLevel, std::string_view message,
                         const std::exception_ptr&) override {
    sent.emplace_back(message);
    throw std::runtime_error("override broke");
  }
  std::vector<std::string> sent;
};

TEST_F(CombinedLoggerTest, SendToServerAsyncCanBeOverridden) {
  // Only the folder is given, so the default levels apply: Error must be sent and Warning must
  // not.
  OverridingLogger logger(folder_);
  EXPECT_NO_THROW(logger.Log(LicenseLogLevel::Error, "sent", nullptr));
  EXPECT_NO_THROW(logger.Log(LicenseLogLevel::Warning, "not sent", nullptr));
  EXPECT_EQ(logger.sent, std::vector<std::string>{"sent"});
}

TEST_F(CombinedLoggerTest, HasNoAppNameUnlessGivenOne) {
  EXPECT_EQ(CombinedLicenseLogger::GetAppName(), std::nullopt);
  EXPECT_EQ(MakeLogger()->application_name(), std::nullopt);
  // The name given at construction belongs to this logger alone, whereas GetAppName above is
  // static and asked without one.
  CombinedLicenseLogger named(folder_, LicenseLogLevel::Debug, LicenseLogLevel::Error, "Tool");
  EXPECT_EQ(named.application_name(), "Tool");
}

}  // namespace
}  // namespace ombrasil
