// A host program for the settings tests: the settings files are looked up
// next to the executable, so a test copies this program into a fresh folder
// with its fixture files and runs it there.
//
// It reads the settings once as the first use in the process does, then
// prints one JSON object on stdout: what was read and every SDK log line.
//   settings_host [--no-base]
// --no-base: behave as if the executable's path could not be found.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/json.h"
#include "config/api_key_reader.h"
#include "config/sdk_api_key.h"
#include "config/sdk_configuration.h"
#include "config/sdk_folders.h"
#include "native/license_client.h"
#include "support/recording_logger.h"

using namespace ombrasil;

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--no-base") == 0) {
    SdkFolders::SetBaseDirectoryForTesting(std::nullopt);
  }
  auto log = test::RecordingLogger::Make();
  SdkConfiguration::SetLogger(log);

  const std::shared_ptr<const SdkSettings> settings = SdkConfiguration::Settings();
  const std::optional<std::string> file_key = LicenseClient::TryReadDefaultSettingsFile();
  const std::shared_ptr<const std::string> loaded_key = SdkApiKey::Current();

  json::Writer w;
  w.StartObject();
  w.Key("endpoint");
  w.String(settings->ServerBaseEndpoint());
  w.Key("tracking");
  w.Bool(settings->EnableUsageTracking);
  w.Key("interval");
  w.Int64(settings->UsageSyncIntervalMinutes);
  w.Key("fileKey");
  w.OptionalString(file_key);
  w.Key("loadedKey");
  w.String(loaded_key ? *loaded_key : std::string());
  w.Key("log");
  w.StartArray();
  for (const test::RecordedEntry& e : log->Entries()) {
    w.StartObject();
    w.Key("level");
    w.String(LevelName(e.level));
    w.Key("message");
    w.String(e.message);
    w.Key("failure");
    if (e.failure) w.String(e.failure_text);
    else w.Null();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  const std::string out = w.Take();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
