// A host that unloads the library while its usage-tracking timer runs
// lives on past the timer's next tick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/loopback_service.h"
#include "support/temp_dir.h"

namespace ombrasil {
namespace {

using test::LoopbackService;
using test::ScriptedAnswer;

TEST(HostUnload, TimerTickAfterDlcloseFindsTheLibraryStillMapped) {
  LoopbackService service;
  service.SetDefault("POST", "/api/meter/consume",
                     ScriptedAnswer::Json(200, R"({"success":true,"data":{"success":true,"balance":7}})"));
  // The settings are read next to the host program: run a copy of it in a
  // folder with a settings file that switches tracking on, one minute apart.
  test::TempDir dir("ombrasil-unload");
  const std::filesystem::path host = dir / "unload_host";
  std::filesystem::copy_file(UNLOAD_HOST_PATH, host);
  dir.WriteFile("ombrasil.settings.json",
                R"({"Ombrasil":{"EnableUsageTracking":true,"UsageSyncIntervalMinutes":1}})");
  // One tick is a minute after the first consume; live on a few seconds past it.
  const test::ChildResult result = test::RunChild(
      {host.string(), OMBRASIL_LIBRARY_PATH, service.BaseUrl(), "64000"},
      {{"HOME", dir.path().string()}, {"XDG_DATA_HOME", dir.path().string()}},
      std::chrono::seconds(120));
  EXPECT_TRUE(result.exited && result.status == 0) << result.Describe();
  EXPECT_NE(result.output.find("\"ok\":true,\"result\":{\"success\":true"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\nmapped\n"), std::string::npos) << result.output;
  EXPECT_EQ(service.RequestCount(), 1u);
}

}  // namespace
}  // namespace ombrasil
