#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/host_name.h"
#include "common/json.h"
#include "config/sdk_api_key.h"
#include "config/sdk_configuration.h"
#include "config/sdk_folders.h"
#include "config/sdk_settings.h"
#include "logging/combined_license_logger.h"
#include "logging/null_license_logger.h"
#include "logupload/log_uploader.h"
#include "logupload/sdk_log_entry.h"
#include "native/client_factory.h"
#include "support/loopback_service.h"
#include "support/temp_dir.h"
#include "transport/http_client.h"

namespace ombrasil {
namespace {

using namespace std::chrono_literals;
using test::LoopbackService;
using test::ScriptedAnswer;

constexpr const char* kApiKey = "upload-api-key-0123456789";
const std::string kHardwareId(64, 'a');
// Long enough for any upload of these tests, short of a hang.
constexpr auto kPatience = 60s;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class LogUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SdkFolders::SetBaseDirectoryForTesting(base_.path().string() + "/");
    SdkConfiguration::ResetForTesting();
    SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
    UseEndpoint(service_.BaseUrl() + "/");
    SdkApiKey::Store(kApiKey);
    LogUploader::SetHardwareIdSourceForTesting([] { return kHardwareId; });
    LogUploader::Install();
    service_.SetDefault("POST", "/sdk/logs", ScriptedAnswer::Status(200));
  }
  void TearDown() override {
    service_.OpenHold();
    EXPECT_TRUE(LogUploader::WaitUntilIdleForTesting(kPatience));
    LogUploader::SetHardwareIdSourceForTesting({});
    SdkConfiguration::ResetForTesting();
    SdkApiKey::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
  }

  static void UseEndpoint(const std::string& endpoint) {
    auto settings = std::make_shared<SdkSettings>();
    settings->SetServerBaseEndpoint(endpoint);
    SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(settings));
  }

  // Each logger gets a folder of its own, so its file holds its own lines.
  std::shared_ptr<CombinedLicenseLogger> MakeLogger() {
    return std::make_shared<CombinedLicenseLogger>(
        (root_ / ("Logs" + std::to_string(++loggers_))).string());
  }

  // The log file's lines once every upload has ended.
  static std::vector<std::string> SettledLines(const CombinedLicenseLogger& logger) {
    EXPECT_TRUE(LogUploader::WaitUntilIdleForTesting(kPatience));
    return Lines(test::ReadFileText(logger.log_file_path()));
  }

  static std::vector<std::string> LinesContaining(const std::vector<std::string>& lines,
                                                  std::string_view needle) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  LoopbackService service_;
  test::TempDir root_{"ombrasil-upload"};
  test::TempDir base_{"ombrasil-upload-base"};
  int loggers_ = 0;
};

TEST_F(LogUploadTest, ErrorAndCriticalEntriesArePostedWithTheEightMembersInOrder) {
  const auto failure = std::make_exception_ptr(std::runtime_error("disk gone"));
  const struct {
    LicenseLogLevel level;
    std::exception_ptr failure;
    const char* level_name;
  } cases[] = {
      {LicenseLogLevel::Error, nullptr, "Error"},
      {LicenseLogLevel::Critical, failure, "Critical"},
  };
  std::optional<std::string> host = host::RawHostName();
  ASSERT_TRUE(host);
  const std::string device = host->substr(0, host->find('.'));
  const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,6}[1-9])?Z)");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.level_name);
    service_.ClearRequests();
    auto logger = MakeLogger();
    logger->Log(LicenseLogLevel::Warning, "only in the file", nullptr);
    const std::string before = FormatUtcTrimmed(DateTime::UtcNow());
    logger->Log(c.level, std::string("entry ") + c.level_name, c.failure);
    const std::string after = FormatUtcTrimmed(DateTime::UtcNow());
    const std::vector<std::string> lines = SettledLines(*logger);

    const std::vector<test::RecordedRequest> requests = service_.Requests();
    ASSERT_EQ(requests.size(), 1u) << "the Warning entry and the outcome are never uploaded";
    const test::RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/sdk/logs") << "the endpoint's trailing \"/\" is removed";
    EXPECT_EQ(r.Header("X-API-KEY"), kApiKey);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Header("Authorization"), std::nullopt);

    json::Value body;
    json::ParseError error;
    ASSERT_TRUE(json::Parse(r.body, json::Syntax::Strict, body, error)) << r.body;
    ASSERT_TRUE(body.is_object());
    std::vector<std::string> names;
    for (const json::Member& m : body.members()) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"TimestampUtc", "Level", "Message", "Exception",
                                               "LicenseKeyMasked", "App", "Device",
                                               "HardwareIdPrefix"}));
    const std::string* stamp = body.FindString("TimestampUtc");
    ASSERT_NE(stamp, nullptr);
    EXPECT_TRUE(std::regex_match(*stamp, timestamp)) << *stamp;
    // Same width up to the seconds, so text order is time order there.
    EXPECT_GE(stamp->substr(0, 19), before.substr(0, 19));
    EXPECT_LE(stamp->substr(0, 19), after.substr(0, 19));
    EXPECT_EQ(*body.FindString("Level"), c.level_name);
    EXPECT_EQ(*body.FindString("Message"), std::string("entry ") + c.level_name);
    if (c.failure) {
      ASSERT_NE(body.FindString("Exception"), nullptr);
      EXPECT_EQ(*body.FindString("Exception"), DescribeFailure(c.failure));
    } else {
      EXPECT_TRUE(body.Find("Exception")->is_null());
    }
    EXPECT_TRUE(body.Find("LicenseKeyMasked")->is_null());
    EXPECT_TRUE(body.Find("App")->is_null());
    EXPECT_EQ(*body.FindString("Device"), device);
    EXPECT_EQ(*body.FindString("HardwareIdPrefix"), kHardwareId.substr(0, 12));

    EXPECT_EQ(LinesContaining(lines, "only in the file").size(), 1u);
    const std::vector<std::string> sent = LinesContaining(lines, LogUploader::kSentMessage);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("] [DEBUG      ] Ombrasil: "), std::string::npos) << sent[0];
  }
}

TEST_F(LogUploadTest, HardwareIdPrefixIsTwelveCharactersOrNothing) {
  const struct {
    std::string id;
    std::optional<std::string> prefix;
  } cases[] = {
      {kHardwareId, kHardwareId.substr(0, 12)},
      {"0123456789ab", "0123456789ab"},
      {"short", "short"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      // Characters, not bytes: "é" is two bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SdkLogEntry::PrefixOf(c.id), c.prefix) << c.id;
}

TEST_F(LogUploadTest, RefusedUploadIsNotedOnceInTheFileWithTheAnswerQuoted) {
  const std::string big(5000, 'x');
  const struct {
    int status;
    std::string body;
    std::string line_end;
  } cases[] = {
      {401, "", "Status: Unauthorized, Details: "},
      {502, "bad\r\ngateway", "Status: BadGateway, Details: bad\\r\\ngateway"},
      {500, big,
       "Status: InternalServerError, Details: " + std::string(2048, 'x') +
           "... (cut, 5000 bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service_.ClearRequests();
    service_.Enqueue("POST", "/sdk/logs", ScriptedAnswer::Json(c.status, c.body));
    auto logger = MakeLogger();
    logger->Log(LicenseLogLevel::Error, "refused", nullptr);
    const std::vector<std::string> lines = SettledLines(*logger);
    EXPECT_EQ(service_.RequestCount(), 1u) << "the outcome is not uploaded";
    const std::vector<std::string> refused = LinesContaining(lines, LogUploader::kRefusedMessage);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("] [WARNING    ] Ombrasil: "), std::string::npos) << refused[0];
    EXPECT_TRUE(EndsWith(refused[0], c.line_end)) << refused[0];
    EXPECT_TRUE(LinesContaining(lines, LogUploader::kSentMessage).empty());
  }
}

TEST_F(LogUploadTest, QuotedBodyIsNeverCutInsideACharacter) {
  // 2047 ASCII bytes, then a two-byte character across the limit.
  const std::string body = std::string(2047, 'y') + "\xC3\xA9" + "tail";
  EXPECT_EQ(LogUploader::QuoteBody(body),
            std::string(2047, 'y') + "... (cut, " + std::to_string(body.size()) +
                " bytes in all)");
  EXPECT_EQ(LogUploader::QuoteBody(std::string(2048, 'z')), std::string(2048, 'z'));
}

TEST_F(LogUploadTest, FailuresBeforeAnAnswerGiveAWarningAndAFailureLine) {
  const struct {
    const char* name;
    std::optional<std::string> endpoint;
    bool identifier_fails;
    size_t requests;
  } cases[] = {
      {"unreachable service", "http://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()),
       false, 0},
      {"no identifier", std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearRequests();
    if (c.endpoint) {
      SdkConfiguration::ResetForTesting();
      UseEndpoint(*c.endpoint);
    }
    if (c.identifier_fails) {
      LogUploader::SetHardwareIdSourceForTesting(
          []() -> std::string { throw std::runtime_error("no machine id"); });
    }
    auto logger = MakeLogger();
    logger->Log(LicenseLogLevel::Error, "first entry", nullptr);
    const std::vector<std::string> lines = SettledLines(*logger);

    ASSERT_EQ(lines.size(), 3u) << test::ReadFileText(logger->log_file_path());
    EXPECT_NE(lines[0].find("Ombrasil: first entry"), std::string::npos);
    EXPECT_TRUE(EndsWith(lines[1], std::string("] [WARNING    ] Ombrasil: ") +
                                       std::string(LogUploader::kFailedMessage)))
        << lines[1];
    EXPECT_NE(lines[2].find("] [WARNING    ] Exception: "), std::string::npos) << lines[2];
    EXPECT_EQ(service_.RequestCount(), c.requests);

    LogUploader::SetHardwareIdSourceForTesting([] { return kHardwareId; });
    SdkConfiguration::ResetForTesting();
    UseEndpoint(service_.BaseUrl());
  }
}

TEST_F(LogUploadTest, WithoutAnApiKeyTheEntryIsSentWithoutTheHeader) {
  SdkApiKey::Store("");
  auto logger = MakeLogger();
  logger->Log(LicenseLogLevel::Error, "no key", nullptr);
  SettledLines(*logger);
  const std::vector<test::RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-API-KEY"), std::nullopt);
  EXPECT_EQ(requests[0].HeaderNames(),
            (std::vector<std::string>{"content-length", "content-type", "host"}));
}

TEST_F(LogUploadTest, LoggingReturnsWhileTheServiceStillHoldsTheUpload) {
  service_.SetDefault("POST", "/sdk/logs", ScriptedAnswer::Status(200).Held());
  auto logger = MakeLogger();
  // Were the logging thread to wait for the answer, this call would only
  // return at the transport's time-out, and the outcome would be a failure.
  logger->Log(LicenseLogLevel::Error, "held", nullptr);
  ASSERT_TRUE(service_.WaitForRequests(1, kPatience));
  EXPECT_TRUE(LinesContaining(Lines(test::ReadFileText(logger->log_file_path())),
                              LogUploader::kSentMessage)
                  .empty());
  service_.OpenHold();
  const std::vector<std::string> lines = SettledLines(*logger);
  EXPECT_EQ(LinesContaining(lines, LogUploader::kSentMessage).size(), 1u);
  EXPECT_TRUE(LinesContaining(lines, LogUploader::kFailedMessage).empty());
}

TEST_F(LogUploadTest, BeyondTheBoundEntriesAreDroppedAndNotedOncePerBurst) {
  service_.SetDefault("POST", "/sdk/logs", ScriptedAnswer::Status(200).Held());
  auto logger = MakeLogger();
  constexpr size_t kExtra = 10;
  for (size_t i = 0; i < LogUploader::kMaxPending + kExtra; ++i) {
    logger->Log(LicenseLogLevel::Error, "burst {0}", {static_cast<unsigned long>(i)});
  }
  ASSERT_TRUE(service_.WaitForRequests(LogUploader::kMaxWorkers, kPatience));
  EXPECT_EQ(LinesContaining(Lines(test::ReadFileText(logger->log_file_path())),
                            LogUploader::kDroppedMessage)
                .size(),
            1u);
  service_.OpenHold();
  std::vector<std::string> lines = SettledLines(*logger);
  EXPECT_EQ(service_.RequestCount(), LogUploader::kMaxPending);
  EXPECT_EQ(LinesContaining(lines, LogUploader::kSentMessage).size(), LogUploader::kMaxPending);

  // Once there is room again, entries are uploaded again.
  logger->Log(LicenseLogLevel::Error, "after the burst", nullptr);
  lines = SettledLines(*logger);
  EXPECT_EQ(service_.RequestCount(), LogUploader::kMaxPending + 1);
  EXPECT_EQ(LinesContaining(lines, LogUploader::kDroppedMessage).size(), 1u);
}

TEST_F(LogUploadTest, AClientsOwnLoggerUploads) {
  LoggerPtr logger = MakeClientFileLogger();
  logger->Log(LicenseLogLevel::Error, "from a client's logger", nullptr);
  ASSERT_TRUE(LogUploader::WaitUntilIdleForTesting(kPatience));
  const std::vector<test::RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"Message\":\"from a client's logger\""), std::string::npos);
}

// A host that exits while its upload is in flight ends normally: the
// upload's thread is abandoned, not joined, and meets no destroyed state.
TEST_F(LogUploadTest, HostExitsCleanlyWithAnUploadInFlight) {
  for (const auto scheme : {LoopbackService::Scheme::Http, LoopbackService::Scheme::Https}) {
    LoopbackService service(scheme);
    SCOPED_TRACE(service.BaseUrl());
    service.SetDefault("POST", "/sdk/logs", ScriptedAnswer::Status(200).Held());
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const std::string logs = (root_ / "HostLogs").string();
    const std::string endpoint = service.BaseUrl();
    const std::string pem = service.CertificatePemPath();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<const char*> args{LOG_UPLOAD_HOST_PATH, endpoint.c_str(), logs.c_str()};
      if (!pem.empty()) args.push_back(pem.c_str());
      args.push_back(nullptr);
      execv(LOG_UPLOAD_HOST_PATH, const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    char said[16] = {};
    EXPECT_GT(read(from_child[0], said, sizeof(said) - 1), 0);
    EXPECT_STREQ(said, "logged\n");
    EXPECT_TRUE(service.WaitForRequests(1, kPatience));
    EXPECT_EQ(write(to_child[1], "exit\n", 5), 5);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "host ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    close(to_child[1]);
    close(from_child[0]);
    service.OpenHold();
  }
}

}  // namespace
}  // namespace ombrasil
