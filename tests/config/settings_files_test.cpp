// The settings reader and the API key reader over fixture files placed next
// to the program that reads them (a child host copied into a fresh folder).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultEndpoint = "https://api.ombrasil.tech/api";

enum class Kind { File, Directory, Fifo };

struct Fixture {
  std::string name;
  std::string content;
  Kind kind = Kind::File;
};

// Log lines are written "Level: message"; "$DIR" stands for the folder.
struct HostCase {
  std::string name;
  std::vector<Fixture> files = {};
  std::string endpoint = kDefaultEndpoint;
  bool tracking = false;
  int interval = 30;
  std::optional<std::string> file_key = std::nullopt;
  std::string loaded_key = "";  // "LicensingSecrets:ApiKey" as the first use loads it
  std::vector<std::string> log = {};
  bool no_base = false;
};

// Keeps test names short and stable.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

struct HostOutput {
  int status = -1;
  std::string out;
};

HostOutput RunHost(const fs::path& dir, const fs::path& program, bool no_base) {
  HostOutput result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const std::string path = program.string();
    char* args[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--no-base"), nullptr};
    if (!no_base) args[1] = nullptr;
    ::execv(path.c_str(), args);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

std::string Section(const std::string& members) { return "{\"Ombrasil\":{" + members + "}}"; }

std::string Loaded(const std::string& file) { return "Information: SDK configuration loaded from file: $DIR/" + file; }
std::string Applied(const std::string& endpoint = kDefaultEndpoint) {
  return "Debug: SDK settings applied. Endpoint: " + endpoint;
}
const std::string kUnusable = "Error: Failed to load settings from file";
const std::string kDefaults = "Information: SDK initialized with default settings";
const std::string kMain = "ombrasil.settings.json";
const std::string kApp = "appsettings.json";

std::vector<HostCase> SettingsCases() {
  std::vector<HostCase> cases;
  auto add = [&](HostCase c) { cases.push_back(std::move(c)); };

  add({.name = "no files", .log = {kDefaults}});
  add({.name = "section with every member",
       .files = {{kMain, Section(R"("ServerBaseEndpoint":"https://a.test/api//","EnableUsageTracking":false,)"
                                 R"("UsageSyncIntervalMinutes":5)")}},
       .endpoint = "https://a.test/api",
       .interval = 5,
       .log = {Loaded(kMain), Applied("https://a.test/api")}});
  add({.name = "member names ignore case",
       .files = {{kMain, Section(R"("serverbaseendpoint":"http://b.test/api/","USAGESYNCINTERVALMINUTES":7)")}},
       .endpoint = "http://b.test/api",
       .interval = 7,
       .log = {Loaded(kMain), Applied("http://b.test/api")}});
  add({.name = "section name is case-sensitive",
       .files = {{kMain, R"({"ombrasil":{"ServerBaseEndpoint":"http://c.test/api"}})"}},
       .log = {Loaded(kMain), Applied()}});
  add({.name = "whole root without a section",
       .files = {{kMain, R"({"ServerBaseEndpoint":"http://d.test/api","LicensingSecrets":{"ApiKey":"SECRET-d"}})"}},
       .endpoint = "http://d.test/api",
       .file_key = "SECRET-d",
       .loaded_key = "SECRET-d",
       .log = {Loaded(kMain), Applied("http://d.test/api")}});
  add({.name = "last section counts, earlier ones unread",
       .files = {{kMain, R"({"Ombrasil":5,"Ombrasil":{"ServerBaseEndpoint":"http://second/api"}})"}},
       .endpoint = "http://second/api",
       .log = {Loaded(kMain), Applied("http://second/api")}});
  add({.name = "repeated member takes its last value",
       .files = {{kMain, Section(R"("ServerBaseEndpoint":"http://x/api","SERVERBASEENDPOINT":"http://y/api")")}},
       .endpoint = "http://y/api",
       .log = {Loaded(kMain), Applied("http://y/api")}});
  add({.name = "unknown members ignored",
       .files = {{kMain, Section(R"("Other":[1,{"a":null}],"ServerBaseEndpoint":"http://z/api")")}},
       .endpoint = "http://z/api",
       .log = {Loaded(kMain), Applied("http://z/api")}});
  add({.name = "null section gives defaults",
       .files = {{kMain, R"({"Ombrasil":null})"}},
       .log = {Loaded(kMain), Applied()}});
  add({.name = "null endpoint stores the empty text",
       .files = {{kMain, Section(R"("ServerBaseEndpoint":null)")}},
       .endpoint = "",
       .log = {Loaded(kMain), Applied("")}});
  add({.name = "byte-order mark",
       .files = {{kMain, "\xEF\xBB\xBF" + Section(R"("ServerBaseEndpoint":"http://bom/api")")}},
       .endpoint = "http://bom/api",
       .log = {Loaded(kMain), Applied("http://bom/api")}});
  for (const auto& [label, members] : std::vector<std::pair<std::string, std::string>>{
           {"interval as a string", R"("UsageSyncIntervalMinutes":"30")"},
           {"interval with a fraction", R"("UsageSyncIntervalMinutes":1.5)"},
           {"interval beyond 32 bits", R"("UsageSyncIntervalMinutes":2147483648)"},
           {"endpoint as a number", R"("ServerBaseEndpoint":42)"},
           {"switch as a string", R"("EnableUsageTracking":"true")"},
           {"switch as null", R"("EnableUsageTracking":null)"},
           {"earlier occurrence of the wrong type", R"("UsageSyncIntervalMinutes":"x","UsageSyncIntervalMinutes":3)"},
       }) {
    add({.name = label,
         .files = {{kMain, Section(R"("ServerBaseEndpoint":"http://never/api",)" + members)}},
         .log = {kUnusable, Applied()}});
  }
  add({.name = "section that is not an object",
       .files = {{kMain, R"({"Ombrasil":[1]})"}},
       .log = {kUnusable, Applied()}});
  add({.name = "comment: settings unused, key still found",
       .files = {{kMain, "{\n// settings\n\"Ombrasil\":{\"ServerBaseEndpoint\":\"http://never/api\"},"
                         "\"LicensingSecrets\":{\"ApiKey\":\"SECRET-c\"}}"}},
       .file_key = "SECRET-c",
       .loaded_key = "SECRET-c",
       .log = {kUnusable, Applied()}});
  add({.name = "trailing comma",
       .files = {{kMain, Section(R"("ServerBaseEndpoint":"http://never/api",)")}},
       .log = {kUnusable, Applied()}});
  add({.name = "root array", .files = {{kMain, "[]"}}, .log = {kUnusable, Applied()}});
  add({.name = "root null", .files = {{kMain, "null"}}, .log = {kUnusable, Applied()}});
  add({.name = "both files: settings from the first, key overridden by the second",
       .files = {{kMain, R"({"Ombrasil":{"ServerBaseEndpoint":"http://main/api"},"LicensingSecrets":{"ApiKey":"SECRET-1"}})"},
                 {kApp, R"({"Ombrasil":{"ServerBaseEndpoint":"http://app/api"},"LicensingSecrets":{"ApiKey":"SECRET-2"}})"}},
       .endpoint = "http://main/api",
       .file_key = "SECRET-2",
       .loaded_key = "SECRET-2",
       .log = {Loaded(kMain), Applied("http://main/api")}});
  add({.name = "only the second file",
       .files = {{kApp, Section(R"("ServerBaseEndpoint":"http://app/api","EnableUsageTracking":true)")}},
       .endpoint = "http://app/api",
       .tracking = true,
       .log = {Loaded(kApp), Applied("http://app/api")}});
  add({.name = "a directory under the first name is no file",
       .files = {{kMain, "", Kind::Directory}, {kApp, Section(R"("ServerBaseEndpoint":"http://app/api")")}},
       .endpoint = "http://app/api",
       .log = {Loaded(kApp), Applied("http://app/api")}});
  add({.name = "a refused period moves on to the next file",
       .files = {{kMain, Section(R"("EnableUsageTracking":true,"UsageSyncIntervalMinutes":-1)")},
                 {kApp, Section(R"("ServerBaseEndpoint":"http://app/api")")}},
       .endpoint = "http://app/api",
       .log = {Loaded(kMain),
               "Warning: Failed to load settings from $DIR/ombrasil.settings.json: "
               "The usage tracking period must not be negative.",
               Loaded(kApp), Applied("http://app/api")}});
  add({.name = "a refused period falls back to the defaults",
       .files = {{kMain, Section(R"("EnableUsageTracking":true,"UsageSyncIntervalMinutes":-1)")}},
       .log = {Loaded(kMain),
               "Warning: Failed to load settings from $DIR/ombrasil.settings.json: "
               "The usage tracking period must not be negative.",
               kDefaults}});
  add({.name = "no base directory: nothing read, not even from the working directory",
       .files = {{kMain, R"({"Ombrasil":{"ServerBaseEndpoint":"http://cwd/api"},"LicensingSecrets":{"ApiKey":"SECRET-w"}})"}},
       .log = {kDefaults},
       .no_base = true});
  return cases;
}

std::vector<HostCase> ApiKeyCases() {
  auto secrets = [](const std::string& value) { return R"({"LicensingSecrets":{"ApiKey":)" + value + "}}"; };
  std::vector<HostCase> cases;
  // These files hold no settings: the first one present is read as the
  // defaults, unless it is no strict JSON.
  auto add = [&](std::string name, std::vector<Fixture> files, std::optional<std::string> file_key,
                 std::string loaded_key, bool strict = true) {
    HostCase c;
    c.name = std::move(name);
    const std::string first = files.front().name;
    c.files = std::move(files);
    c.file_key = std::move(file_key);
    c.loaded_key = std::move(loaded_key);
    c.log = {strict ? Loaded(first) : kUnusable, Applied()};
    cases.push_back(std::move(c));
  };
  add("secrets key", {{kApp, secrets(R"("SECRET-a")")}}, "SECRET-a", "SECRET-a");
  add("second file overrides the first",
      {{kMain, secrets(R"("SECRET-1")")}, {kApp, secrets(R"("SECRET-2")")}}, "SECRET-2", "SECRET-2");
  add("first file kept when the second lacks the key",
      {{kMain, secrets(R"("SECRET-1")")}, {kApp, R"({"Other":1})"}}, "SECRET-1", "SECRET-1");
  add("settings key when the secrets key is blank",
      {{kMain, R"({"LicensingSecrets":{"ApiKey":"  "},"LicensingSettings":{"ApiKey":"SECRET-s"}})"}},
      "SECRET-s", "  ");
  add("names ignore case", {{kApp, R"({"licensingsecrets":{"APIKEY":"SECRET-i"}})"}}, "SECRET-i", "SECRET-i");
  add("comments and trailing commas",
      {{kApp, "{/* a */ \"LicensingSecrets\": {\n// b\n\"ApiKey\": \"SECRET-t\",},}"}}, "SECRET-t", "SECRET-t",
      false);
  add("blanks kept", {{kApp, secrets(R"(" SECRET-b ")")}}, " SECRET-b ", " SECRET-b ");
  add("number as its text", {{kApp, secrets("12345.50")}}, "12345.50", "12345.50");
  add("boolean as its text", {{kApp, secrets("true")}}, "true", "true");
  add("null is no key", {{kApp, secrets("null")}}, std::nullopt, "");
  add("object is no key",
      {{kApp, R"({"LicensingSecrets":{"ApiKey":{"x":"SECRET-o"}},"LicensingSettings":{"ApiKey":"SECRET-f"}})"}},
      "SECRET-f", "");
  add("duplicate key spoils everything",
      {{kMain, secrets(R"("SECRET-1")")},
       {kApp, R"({"LicensingSecrets":{"ApiKey":"SECRET-2","ApiKey":"SECRET-3"}})"}},
      std::nullopt, "");
  add("duplicate differing in case", {{kApp, R"({"LicensingSecrets":{"ApiKey":"A","apikey":"B"}})"}},
      std::nullopt, "");
  add("a file that is not JSON spoils everything",
      {{kMain, secrets(R"("SECRET-1")")}, {kApp, "{\"LicensingSecrets\":"}}, std::nullopt, "");
  add("root that is not an object", {{kMain, secrets(R"("SECRET-1")")}, {kApp, "[1]"}}, std::nullopt, "");
  return cases;
}

std::vector<HostCase> BadFileCases() {
  std::string binary;
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>(i * 7));
  std::string deep_arrays(100000, '[');
  std::string deep_objects;
  for (int i = 0; i < 200; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(200, '}');
  const std::string padding(50u << 20, 'p');
  std::vector<HostCase> cases;
  cases.push_back({.name = "empty", .files = {{kMain, ""}}, .log = {kUnusable, Applied()}});
  cases.push_back({.name = "binary", .files = {{kMain, binary}}, .log = {kUnusable, Applied()}});
  cases.push_back({.name = "deeply nested arrays", .files = {{kMain, deep_arrays}}, .log = {kUnusable, Applied()}});
  cases.push_back({.name = "deeply nested objects", .files = {{kMain, deep_objects}}, .log = {kUnusable, Applied()}});
  cases.push_back({.name = "a FIFO does not hang the host",
                   .files = {{kMain, "", Kind::Fifo}},
                   .log = {kUnusable, Applied()}});
  // Malformed UTF-8 reads as U+FFFD for the settings; for the key reader
  // such a file is not JSON at all.
  cases.push_back({.name = "not UTF-8",
                   .files = {{kMain, R"({"Ombrasil":{"ServerBaseEndpoint":"http://a)" "\xFF"
                                     R"(.test/api"},"LicensingSecrets":{"ApiKey":"SECRET-u"}})"}},
                   .endpoint = "http://a\xEF\xBF\xBD.test/api",
                   .log = {Loaded(kMain), Applied("http://a\xEF\xBF\xBD.test/api")}});
  cases.push_back({.name = "50 MB",
                   .files = {{kMain, R"({"Ombrasil":{"ServerBaseEndpoint":"http://big/api"},"pad":")" + padding +
                                         R"(","LicensingSecrets":{"ApiKey":"SECRET-big"}})"}},
                   .endpoint = "http://big/api",
                   .file_key = "SECRET-big",
                   .loaded_key = "SECRET-big",
                   .log = {Loaded(kMain), Applied("http://big/api")}});
  cases.push_back({.name = "50 MB of junk", .files = {{kMain, padding}}, .log = {kUnusable, Applied()}});
  return cases;
}

class SettingsFilesTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(SettingsFilesTest, HostReads) {
  const HostCase& c = GetParam();
  test::TempDir dir("ombrasil-settings");
  const fs::path program = dir / "host";
  fs::copy_file(SETTINGS_HOST_PATH, program);
  for (const Fixture& f : c.files) {
    switch (f.kind) {
      case Kind::File: dir.WriteFile(f.name, f.content); break;
      case Kind::Directory: fs::create_directory(dir / f.name); break;
      case Kind::Fifo: ASSERT_EQ(::mkfifo((dir / f.name).c_str(), 0600), 0); break;
    }
  }
  const HostOutput run = RunHost(dir.path(), program, c.no_base);
  ASSERT_EQ(run.status, 0) << run.out;

  json::Value out;
  json::ParseError error;
  ASSERT_TRUE(json::Parse(run.out, json::Syntax::Strict, out, error)) << error.message << "\n" << run.out.substr(0, 2000);
  EXPECT_EQ(out.Find("endpoint")->text(), c.endpoint);
  EXPECT_EQ(out.Find("tracking")->as_bool(), c.tracking);
  EXPECT_EQ(out.Find("interval")->as_int32(), c.interval);
  const json::Value* file_key = out.Find("fileKey");
  EXPECT_EQ(file_key->is_null() ? std::nullopt : std::optional<std::string>(file_key->text()), c.file_key);
  EXPECT_EQ(out.Find("loadedKey")->text(), c.loaded_key);

  const std::string folder = fs::canonical(dir.path()).string();
  std::vector<std::string> log;
  for (const json::Value& e : out.Find("log")->items()) {
    log.push_back(e.Find("level")->text() + ": " + e.Find("message")->text());
    // An unusable file is logged with the failure itself.
    EXPECT_EQ(!e.Find("failure")->is_null(), e.Find("level")->text() == "Error") << log.back();
    // No key ever reaches the log, not even inside a failure.
    const std::string failure = e.Find("failure")->is_null() ? "" : e.Find("failure")->text();
    EXPECT_EQ((log.back() + failure).find("SECRET"), std::string::npos) << log.back() << failure;
  }
  std::vector<std::string> expected;
  for (const std::string& line : c.log) expected.push_back(Replace(line, "$DIR", folder));
  EXPECT_EQ(log, expected);
}

std::string CaseName(const ::testing::TestParamInfo<HostCase>& info) {
  std::string name;
  for (char ch : info.param.name) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsFilesTest, ::testing::ValuesIn(SettingsCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(ApiKey, SettingsFilesTest, ::testing::ValuesIn(ApiKeyCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(BadFiles, SettingsFilesTest, ::testing::ValuesIn(BadFileCases()), CaseName);

}  // namespace
}  // namespace ombrasil
